#include "zvsh/zvinfo_mode.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <exception>

#include "lib/live_cluster/client/constants.h"
#include "lib/live_cluster/client/zvsocket.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"
#include "lib/utils/password_prompt.h"
#include "lib/view/terminal/terminal.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh.zvinfo_mode"); }

std::string strip_string(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    return std::string(s);
}

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// The raw-info printer's form for one node without its header line: a text
// reply split at its delimiter, a map as numbered name and value lines, a
// missing reply as the red invalid-command error.
void print_reply(const std::string& command, const Value& reply, bool line_separator) {
    if (reply.is_none()) {
        print_line(terminal::fg_red() + "Error: Invalid command '" + command + "'" + terminal::reset());
        print_line("");
        print_line("");
    } else if (reply.is_text()) {
        std::string_view t = reply.as_text();
        while (!t.empty() && t.front() == ';') t.remove_prefix(1);
        while (!t.empty() && t.back() == ';') t.remove_suffix(1);
        char delim = ';';
        for (char d : {';', ':', ','})
            if (t.find(d) != std::string_view::npos) {
                delim = d;
                break;
            }
        std::string out(t);
        if (line_separator)
            for (char& c : out)
                if (c == delim) c = '\n';
        print_line(out);
    } else if (reply.is_map()) {
        int n = 0;
        for (const auto& [name, value] : reply.as_map()) {
            print_line(std::to_string(++n) + " :  " + name.str());
            print_line("     " + value.str());
        }
    }
    std::fflush(stdout);
}

asio::awaitable<void> run_commands(const std::vector<std::string>& commands, bool header_only, const Seed& seed,
                                   const std::optional<std::string>& user, const std::string& password,
                                   const std::string& auth_mode, SSLContextHandle tls, bool line_separator) {
    ZVSocket sock(seed.host, seed.port, seed.tls_name, user, password, auth_mode, std::move(tls),
                  DEFAULT_SOCKET_TIMEOUT);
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
        print_reply("", reply, line_separator);
    }
    for (const auto& c : commands) {
        std::string command = strip_string(c);
        Value reply = co_await sock.info(command);
        print_reply(command, reply, line_separator);
    }
    sock.close();
}

}  // namespace

std::vector<std::string> split_zvinfo_commands(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto finish = [&] {
        if (!strip_string(current).empty()) out.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ';' || c == '\n') {
            finish();
        } else if (c == '"' || c == '\'') {
            size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) {
                finish();  // a lone quote separates
            } else {
                current.append(text.substr(i, close - i + 1));
                i = close;
            }
        } else {
            current += c;
        }
    }
    finish();
    return out;
}

int execute_zvinfo_commands(const std::optional<std::string>& command_text, const Seed& seed,
                            const std::optional<std::string>& user, std::string password, std::string auth_mode,
                            SSLContextHandle tls, bool line_separator) {
    bool header_only = !command_text || command_text->empty();
    std::vector<std::string> commands;
    if (!header_only) {
        commands = split_zvinfo_commands(*command_text);
        if (commands.empty()) return get_exit_code();
    }
    std::exception_ptr failure;
    try {
        if (user && password == VBPIPQUZHXLLRWP) password = prompt_password("Enter Password:");
        asio::io_context io;
        asio::co_spawn(io, run_commands(commands, header_only, seed, user, password, auth_mode, std::move(tls),
                                        line_separator),
                       [&](std::exception_ptr e) { failure = e; });
        io.run();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log().error(failure);
        return 1;
    }
    return get_exit_code();
}

}  // namespace zv
