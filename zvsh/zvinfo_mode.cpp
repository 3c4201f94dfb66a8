/*
 * Splits a command text into raw info requests and sends them one at a time over a single socket
 * to one seed node, printing each reply before the next request goes out. The entry coroutine
 * picks between a header-only request and a command list, settles the password, then hands over to
 * run_commands. A failed connect or login there is logged and returns normally, so the status
 * comes from the recorded exit code, while a thrown failure is turned into status 1 at the entry.
 */
#include "zvsh/zvinfo_mode.h"

#include <exception>

#include "lib/live_cluster/client/wire/constants.h"
#include "lib/live_cluster/client/wire/info.h"
#include "lib/live_cluster/client/wire/zvsocket.h"
#include "lib/utils/async.h"
#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"
#include "lib/utils/password_prompt.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh.zvinfo_mode"); }

// One reply through the raw-info printer, as a one-entry map from the
// node's "<host>:<port>" to the reply; a missing reply is the invalid-command
// error, which the printer shows in red.
void print_reply(const Seed& seed, const std::string& command, const Value& reply, bool line_separator) {
    Value results;
    results[seed.host + ":" + std::to_string(seed.port)] =
        reply.is_none() ? Value::error("Error: Invalid command '" + command + "'") : reply;
    CoreView::zvinfo(results, line_separator, false, nullptr);
}

// The reference parameters are not copied into the coroutine frame, so the caller must keep them
// alive until this has finished.
asio::awaitable<void> run_commands(const std::vector<std::string>& commands, bool header_only, const Seed& seed,
                                   const ConnectionSettings& connection, bool line_separator) {
    ZVSocket sock(seed.host, seed.port, seed.tls_name, connection);
    if (!co_await sock.connect()) {
        log().critical("Not able to connect any cluster with " + format_seed(seed) + ".");
        co_return;
    }
    if (!co_await sock.login()) {
        log().critical("Not able to login and authenticate any cluster with " + format_seed(seed) + ".");
        co_return;
    }
    if (header_only) {
        Value reply = co_await sock.info();
        print_reply(seed, "", reply, line_separator);
    }
    for (const auto& c : commands) {
        // The splitter keeps surrounding blanks, so they are removed here before the text is sent
        // and echoed.
        std::string command = strip_string(c);
        Value reply = co_await sock.info(command);
        print_reply(seed, command, reply, line_separator);
    }
    sock.close();
}

}  // namespace

std::vector<std::string> split_zvinfo_commands(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto finish = [&] {
        // Stripping only decides whether to keep the piece; it is stored as typed.
        if (!strip_string(current).empty()) out.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ';' || c == '\n') {
            finish();
        } else if (c == '"' || c == '\'') {
            // With `a "b;c";d`, the quoted stretch is copied whole, giving `a "b;c"` and `d`. The
            // other kind of quote inside it is plain text.
            size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) {
                // The quote itself is dropped: `a"b` gives `a` and `b`.
                finish();  // a lone quote separates
            } else {
                current.append(text.substr(i, close - i + 1));
                i = close;
            }
        } else {
            current += c;
        }
    }
    // The last command needs no separator after it.
    finish();
    return out;
}

asio::awaitable<int> execute_zvinfo_commands(std::optional<std::string> command_text, Seed seed,
                                             ConnectionSettings connection, bool line_separator) {
    bool header_only = !command_text || command_text->empty();
    std::vector<std::string> commands;
    if (!header_only) {
        commands = split_zvinfo_commands(*command_text);
        // Text holding only separators or blanks, such as " ; ", ends here without connecting.
        if (commands.empty()) co_return get_exit_code();
    }
    connection.timeout = DEFAULT_SOCKET_TIMEOUT;
    // The closure is named because the coroutine reads its captures through it, so it must outlive
    // the await below.
    auto run = [&]() -> asio::awaitable<void> {
        // Asking inside the coroutine lets a failure in the prompt or password check reach the
        // same handler as a network failure.
        if (connection.user && connection.password == VBPIPQUZHXLLRWP)
            connection.password = prompt_password("Enter Password:");
        if (connection.user) check_password_hashable(connection.password);
        co_await run_commands(commands, header_only, seed, connection, line_separator);
    };
    asio::awaitable<void> running = run();
    std::exception_ptr failure = co_await failure_of(std::move(running));
    if (failure) {
        log().error(failure);
        co_return 1;
    }
    co_return get_exit_code();
}

}  // namespace zv
