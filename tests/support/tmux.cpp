/*
 * Builds `tmux -L <socket>` command lines and runs them through the shell, so a session keeps no
 * handle, just its server's name. The constructor starts a detached pane, later calls type into it
 * or capture it, and the destructor kills the server. Nothing is signalled back, so the waits
 * poll.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/process.h"

namespace zv::test {

namespace {
// A server ended by `kill-server` may still hold its socket when the next
// session of the same test starts, so every session gets a socket of its own.
std::string unique_server_name(const std::string& name) {
    static int sessions = 0;
    return name + "-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
}
}  // namespace

TmuxSession::TmuxSession(const std::string& name, const std::string& command, int columns, int rows)
    : name_(unique_server_name(name)) {
    // The command sits inside double quotes: a double quote in it would end the argument early,
    // and the outer shell expands any `$`.
    ok_ = std::system(tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                           " \"TERM=xterm " + command + "\"")
                          .c_str()) == 0;
}

TmuxSession::~TmuxSession() { std::system(tmux("kill-server 2>/dev/null").c_str()); }

std::string TmuxSession::tmux(const std::string& args) const { return "tmux -L " + name_ + " " + args; }

void TmuxSession::keys(const std::string& keys) { std::system(tmux("send-keys -t t " + keys).c_str()); }

std::string TmuxSession::screen(bool escapes) {
    // The socket name is unique per session, so parallel test processes don't overwrite each
    // other's captures.
    std::string tmp = "/tmp/" + name_ + ".cap";
    std::system(tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t t > " + tmp).c_str());
    std::string s = read_file(tmp);
    std::remove(tmp.c_str());
    return s;
}

bool TmuxSession::wait_for(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
        if (screen().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool TmuxSession::gone() {
    for (int i = 0; i < 200; ++i) {
        // A non-zero status also covers a server that has exited with its last session.
        if (std::system(tmux("has-session -t t 2>/dev/null").c_str()) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace zv::test
