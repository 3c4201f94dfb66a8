/*
 * Reads one secret from standard input: byte by byte with echo off when that is a terminal, as one
 * trimmed line otherwise. On the terminal path the signal handler and the reading loop share the
 * saved settings and a flag: the handler restores the first and raises the second, which ends the
 * loop. The old signal handlers are back in place before the function returns or throws.
 */
#include "lib/utils/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "lib/utils/errors.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

struct termios g_saved;
volatile sig_atomic_t g_interrupted = 0;

// Only async-signal-safe work belongs here: tcsetattr qualifies, and the flag is a volatile
// sig_atomic_t.
void restore_and_note(int) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_interrupted = 1;
}

}  // namespace

std::string prompt_password(std::string_view prompt) {
    if (!::isatty(STDIN_FILENO)) {
        std::string line;
        if (!std::getline(std::cin, line) && line.empty()) throw ShellException("End of input while reading the password");
        return std::string(trim_view(line));
    }
    // The handlers are in place before the prompt shows: a Ctrl-C typed as
    // soon as it appears ends the prompt too.
    ::tcgetattr(STDIN_FILENO, &g_saved);
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline still shows with echo off, so output after Enter starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    g_interrupted = 0;
    struct sigaction sa {}, old_int {}, old_term {};
    sa.sa_handler = restore_and_note;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the read must end on Ctrl-C
    ::sigaction(SIGINT, &sa, &old_int);
    ::sigaction(SIGTERM, &sa, &old_term);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    FILE* tty = std::fopen("/dev/tty", "w");
    FILE* out = tty ? tty : stderr;
    std::fwrite(prompt.data(), 1, prompt.size(), out);
    std::fflush(out);

    std::string line;
    char ch;
    bool eof = false;
    while (!g_interrupted) {
        ssize_t n = ::read(STDIN_FILENO, &ch, 1);
        if (n == 1) {
            if (ch == '\n' || ch == '\r') break;
            line += ch;
        } else if (n == 0) {
            eof = true;
            break;
        } else if (!g_interrupted) {
            continue;  // another signal; keep reading
        }
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    if (g_interrupted) {
        std::fputc('\n', out);
        if (tty) std::fclose(tty);
        throw Interrupted();
    }
    if (tty) std::fclose(tty);
    // End of input after some typed text returns that text; an empty line ended by Enter is
    // returned as well.
    if (eof && line.empty()) throw ShellException("End of input while reading the password");
    return line;
}

}  // namespace zv
