// Raw-info mode: send info commands as typed to the first seed node over one
// socket and print the raw replies, without building the shell.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/live_cluster/client/connection_settings.h"
#include "lib/live_cluster/client/types.h"

namespace zv {

// Cuts the -e text into commands: ";" and line feeds outside quotes
// separate them, quoted stretches (quotes kept) belong to their command, and
// a quote without a partner separates too. Commands that are empty once
// stripped are dropped.
std::vector<std::string> split_zvinfo_commands(std::string_view text);

// Runs the whole mode and returns the exit status: the recorded status (so
// 1 after its own critical "Not able to connect" or "Not able to login"
// message), or 1 after logging a failure raised while connecting, logging in
// or sending; a cancellation goes on to the caller. Without a command text
// one header-only request is sent. A password equal to the prompt sentinel
// (VBPIPQUZHXLLRWP) is asked for when a user is given. The mode keeps its own
// time-out of DEFAULT_SOCKET_TIMEOUT whatever the connection's is.
asio::awaitable<int> execute_zvinfo_commands(std::optional<std::string> command_text, Seed seed,
                                             ConnectionSettings connection, bool line_separator);

}  // namespace zv
