// One line of standard input read without blocking the event loop, for
// prompts that wait on the operator while other work (time-outs of requests
// begun before the prompt) goes on, and that a cancellation (Ctrl-C) must
// end. A regular file cannot be waited on, so it is read plainly.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace zv {

// The next line without its line feed (a carriage return before it is
// dropped too); none at end of input. It takes no more than that line from
// the descriptor, so a later prompt or reader finds the rest. Cancellation
// ends it with the operation-aborted error.
asio::awaitable<std::optional<std::string>> read_stdin_line();

}  // namespace zv
