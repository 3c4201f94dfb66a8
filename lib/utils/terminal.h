// Terminal styling and size: the one process-wide colour state that turns
// named styles into ANSI SGR sequences while colour is on and into empty
// text while it is off, so callers never test the switch themselves.
#pragma once

#include <string>
#include <utility>

namespace zv::terminal {

void enable_color(bool on);
bool color_enabled();

std::string bold();
std::string dim();
std::string underline();
std::string inverse();
std::string fg_black();
std::string fg_red();
std::string fg_green();
std::string fg_yellow();
std::string fg_blue();
std::string fg_magenta();
std::string fg_cyan();
std::string fg_white();
std::string bg_black();
std::string bg_red();
std::string bg_green();
std::string bg_yellow();
std::string bg_blue();
std::string bg_magenta();
std::string bg_cyan();
std::string bg_white();

std::string unbold();
std::string undim();
std::string ununderline();
std::string uninverse();
std::string fg_not_red();
std::string fg_not_green();
std::string fg_not_yellow();
std::string fg_not_blue();
std::string fg_not_magenta();
std::string fg_not_cyan();

std::string fg_clear();
std::string bg_clear();
std::string reset();

using StyleFn = std::string (*)();
// Applies every function in order; returns only what the last returned.
template <class... Fns>
std::string style(Fns... fns) {
    std::string last;
    ((last = fns()), ...);
    return last;
}

// The descriptor whose window size counts: the standard output the process
// started with, even after -o replaced fd 1.
void set_original_stdout_fd(int fd);
int original_stdout_fd();

// (columns, lines): COLUMNS/LINES when positive, else the terminal's window,
// else 160 x 48. Queried afresh on every call.
std::pair<int, int> get_terminal_size();

}  // namespace zv::terminal
