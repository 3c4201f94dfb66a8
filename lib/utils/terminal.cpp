#include "lib/utils/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zv::terminal {

namespace {

struct State {
    bool enabled = ::isatty(STDOUT_FILENO) == 1;
    std::vector<std::string_view> active;  // a set: each code at most once
    int stdout_fd = STDOUT_FILENO;
};

State& state() {
    static State s;
    return s;
}

std::string sequence(std::string_view head) {
    std::string out = "\x1b[";
    out += head;
    bool first = true;
    for (std::string_view c : state().active) {
        if (!first) out += ';';
        first = false;
        out += c;
    }
    out += 'm';
    return out;
}

std::string add(std::string_view code) {
    State& s = state();
    if (!s.enabled) return {};
    if (std::find(s.active.begin(), s.active.end(), code) != s.active.end()) return {};
    s.active.push_back(code);
    return sequence({});
}

bool remove_code(std::string_view code) {
    State& s = state();
    auto it = std::find(s.active.begin(), s.active.end(), code);
    if (it == s.active.end()) return false;
    s.active.erase(it);
    return true;
}

std::string remove(std::string_view code) {
    if (!state().enabled || !remove_code(code)) return {};
    return sequence("0;");
}

constexpr std::string_view kFg[] = {"30;90", "31;91", "32;92", "33;93", "34;94", "35;95", "36;96"};
constexpr std::string_view kFgWhite = "37;97";
constexpr std::string_view kBg[] = {"40;100", "41;101", "42;102", "43;103", "44;104", "45;105", "46;106"};
constexpr std::string_view kBgWhite = "47;107";

std::string clear_kind(const std::string_view (&codes)[7], std::string_view white) {
    if (!state().enabled) return {};
    for (std::string_view c : codes) remove_code(c);
    std::string out = "\x1b[0m";
    out += remove(white);
    return out;
}

int env_int(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    while (end && *end == ' ') ++end;
    if (!end || *end != '\0') return 0;
    return static_cast<int>(n);
}

}  // namespace

void enable_color(bool on) {
    state().enabled = on;
    state().active.clear();
}
bool color_enabled() { return state().enabled; }

std::string bold() { return add("1"); }
std::string dim() { return add("2"); }
std::string underline() { return add("4"); }
std::string inverse() { return add("7"); }
std::string fg_black() { return add(kFg[0]); }
std::string fg_red() { return add(kFg[1]); }
std::string fg_green() { return add(kFg[2]); }
std::string fg_yellow() { return add(kFg[3]); }
std::string fg_blue() { return add(kFg[4]); }
std::string fg_magenta() { return add(kFg[5]); }
std::string fg_cyan() { return add(kFg[6]); }
std::string fg_white() { return add(kFgWhite); }
std::string bg_black() { return add(kBg[0]); }
std::string bg_red() { return add(kBg[1]); }
std::string bg_green() { return add(kBg[2]); }
std::string bg_yellow() { return add(kBg[3]); }
std::string bg_blue() { return add(kBg[4]); }
std::string bg_magenta() { return add(kBg[5]); }
std::string bg_cyan() { return add(kBg[6]); }
std::string bg_white() { return add(kBgWhite); }

std::string unbold() { return remove("1"); }
std::string undim() { return remove("2"); }
std::string ununderline() { return remove("4"); }
std::string uninverse() {
    if (!state().enabled || !remove_code("7")) return {};
    return "\x1b[27m";
}
std::string fg_not_red() { return remove(kFg[1]); }
std::string fg_not_green() { return remove(kFg[2]); }
std::string fg_not_yellow() { return remove(kFg[3]); }
std::string fg_not_blue() { return remove(kFg[4]); }
std::string fg_not_magenta() { return remove(kFg[5]); }
std::string fg_not_cyan() { return remove(kFg[6]); }

std::string fg_clear() { return clear_kind(kFg, kFgWhite); }
std::string bg_clear() { return clear_kind(kBg, kBgWhite); }
std::string reset() {
    if (!state().enabled) return {};
    state().active.clear();
    return "\x1b[0m";
}

void set_original_stdout_fd(int fd) { state().stdout_fd = fd; }
int original_stdout_fd() { return state().stdout_fd; }

std::pair<int, int> get_terminal_size() {
    int cols = env_int("COLUMNS");
    int lines = env_int("LINES");
    if (cols > 0 && lines > 0) return {cols, lines};
    int qc = 160, ql = 48;
    struct winsize ws {};
    if (::ioctl(state().stdout_fd, TIOCGWINSZ, &ws) == 0) {
        qc = ws.ws_col;
        ql = ws.ws_row;
    }
    return {cols > 0 ? cols : qc, lines > 0 ? lines : ql};
}

}  // namespace zv::terminal
