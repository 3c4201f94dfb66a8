/*
 * Builds the escape sequences for styles and finds the terminal's size. A CodeSet remembers which
 * styles are on, because switching one off usually means resetting everything and stating the rest
 * again. `styled` uses a fresh set for each piece, while the short named functions share the set
 * in state(), so what they append depends on the calls before them. The colour switch, that shared
 * set and the descriptor for size queries live together in one State, created on first use.
 */
#include "lib/utils/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zv::terminal {

namespace {

// SGR parameters by Style; each colour names its normal and its bright form.
constexpr std::string_view kCodes[] = {
    "1",     "2",     "4",     "7",                                                          // bold .. inverse
    "30;90", "31;91", "32;92", "33;93", "34;94", "35;95", "36;96", "37;97",                // foreground
    "40;100", "41;101", "42;102", "43;103", "44;104", "45;105", "46;106", "47;107",        // background
};
// code() indexes the table by the enum's value, so a style added to one must be added at the same
// place in the other.
static_assert(std::size(kCodes) == static_cast<size_t>(Style::bg_white) + 1);

std::string_view code(Style s) { return kCodes[static_cast<size_t>(s)]; }

struct State {
    // Decided once, when state() is first called; replacing fd 1 later does not change it, only
    // enable_color does.
    bool enabled = ::isatty(STDOUT_FILENO) == 1;
    CodeSet active;
    int stdout_fd = STDOUT_FILENO;
};

State& state() {
    static State s;
    return s;
}

// Gives 0 for a variable that is unset, empty or not wholly a number, which the caller treats as
// no value. Trailing spaces are accepted: "120 " gives 120, "120x" gives 0.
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
    // Forgets the open styles without printing anything, so a caller that wants them closed on the
    // terminal must reset before switching.
    state().active = CodeSet();
}
bool color_enabled() { return state().enabled; }

// ------------------------------------------------------------------ code sets

void CodeSet::print(std::string_view head, std::string& out) const {
    // `head` goes in front of the codes. With bold and fg_red active, an empty head gives
    // "\x1b[1;31;91m"; with only fg_red left, the head "0;" gives "\x1b[0;31;91m", a reset and the
    // remaining colour in one sequence.
    out += "\x1b[";
    out += head;
    for (std::uint8_t i = 0; i < size_; ++i) {
        if (i) out += ';';
        out += code(active_[i]);
    }
    out += 'm';
}

bool CodeSet::erase(Style s) {
    Style* end = active_ + size_;
    Style* it = std::find(active_, end, s);
    if (it == end) return false;
    // Closes the gap and keeps the order of adding, in which print lists the codes. Copying to the
    // left is allowed for these overlapping ranges.
    std::copy(it + 1, end, it);
    --size_;
    return true;
}

void CodeSet::add(Style s, std::string& out) {
    if (!color_enabled()) return;
    Style* end = active_ + size_;
    // A style already on prints nothing. This check also bounds the array, which has one slot for
    // each Style.
    if (std::find(active_, end, s) != end) return;
    active_[size_++] = s;
    print({}, out);
}

void CodeSet::remove(Style s, std::string& out) {
    // Removing a style that is not in the set prints nothing, so unmatched calls are harmless to
    // the output.
    if (!color_enabled() || !erase(s)) return;
    if (s == Style::inverse) out += "\x1b[27m";  // inverse has its own off code
    else print("0;", out);
}

void CodeSet::clear_kind(Style first, Style white, std::string& out) {
    if (!color_enabled()) return;
    // Relies on the enum listing each kind's colours in one run that ends with white; white itself
    // is left to the remove call below.
    for (auto s = static_cast<std::uint8_t>(first); s < static_cast<std::uint8_t>(white); ++s) erase(Style(s));
    out += "\x1b[0m";
    remove(white, out);
}

void CodeSet::clear_fg(std::string& out) { clear_kind(Style::fg_black, Style::fg_white, out); }
void CodeSet::clear_bg(std::string& out) { clear_kind(Style::bg_black, Style::bg_white, out); }

void CodeSet::reset(std::string& out) {
    if (!color_enabled()) return;
    size_ = 0;
    out += "\x1b[0m";
}

// ------------------------------------------------------------------ pieces

std::string styled(std::string_view text, std::span<const Style> styles, Off off) {
    if (!color_enabled()) return std::string(text);
    CodeSet set;
    std::string out;
    out.reserve(text.size() + 16 * styles.size());
    for (Style s : styles) set.add(s, out);
    // For "x" in bold and fg_red with Off::each the result is "\x1b[1m", "\x1b[1;31;91m", "x",
    // "\x1b[0;1m", "\x1b[0;m": each removal restates what is still on, hence the reverse order.
    out += text;
    if (off == Off::reset) set.reset(out);
    else
        for (auto it = styles.rbegin(); it != styles.rend(); ++it) set.remove(*it, out);
    return out;
}

std::string styled(std::string_view text, std::initializer_list<Style> styles, Off off) {
    return styled(text, std::span<const Style>(styles.begin(), styles.size()), off);
}

std::string styled(std::string_view text, Style style, Off off) {
    // The span points at the by-value parameter, which lives until the call has returned its own
    // string.
    return styled(text, std::span<const Style>(&style, 1), off);
}

// ------------------------------------------------------------------ the process-wide set

void bold(std::string& out) { state().active.add(Style::bold, out); }
void dim(std::string& out) { state().active.add(Style::dim, out); }
void underline(std::string& out) { state().active.add(Style::underline, out); }
void inverse(std::string& out) { state().active.add(Style::inverse, out); }
void fg_black(std::string& out) { state().active.add(Style::fg_black, out); }
void fg_red(std::string& out) { state().active.add(Style::fg_red, out); }
void fg_green(std::string& out) { state().active.add(Style::fg_green, out); }
void fg_yellow(std::string& out) { state().active.add(Style::fg_yellow, out); }
void fg_blue(std::string& out) { state().active.add(Style::fg_blue, out); }
void fg_magenta(std::string& out) { state().active.add(Style::fg_magenta, out); }
void fg_cyan(std::string& out) { state().active.add(Style::fg_cyan, out); }
void fg_white(std::string& out) { state().active.add(Style::fg_white, out); }
void bg_black(std::string& out) { state().active.add(Style::bg_black, out); }
void bg_red(std::string& out) { state().active.add(Style::bg_red, out); }
void bg_green(std::string& out) { state().active.add(Style::bg_green, out); }
void bg_yellow(std::string& out) { state().active.add(Style::bg_yellow, out); }
void bg_blue(std::string& out) { state().active.add(Style::bg_blue, out); }
void bg_magenta(std::string& out) { state().active.add(Style::bg_magenta, out); }
void bg_cyan(std::string& out) { state().active.add(Style::bg_cyan, out); }
void bg_white(std::string& out) { state().active.add(Style::bg_white, out); }

void unbold(std::string& out) { state().active.remove(Style::bold, out); }
void undim(std::string& out) { state().active.remove(Style::dim, out); }
void ununderline(std::string& out) { state().active.remove(Style::underline, out); }
void uninverse(std::string& out) { state().active.remove(Style::inverse, out); }
void fg_not_red(std::string& out) { state().active.remove(Style::fg_red, out); }
void fg_not_green(std::string& out) { state().active.remove(Style::fg_green, out); }
void fg_not_yellow(std::string& out) { state().active.remove(Style::fg_yellow, out); }
void fg_not_blue(std::string& out) { state().active.remove(Style::fg_blue, out); }
void fg_not_magenta(std::string& out) { state().active.remove(Style::fg_magenta, out); }
void fg_not_cyan(std::string& out) { state().active.remove(Style::fg_cyan, out); }

void fg_clear(std::string& out) { state().active.clear_fg(out); }
void bg_clear(std::string& out) { state().active.clear_bg(out); }
// Empties the shared set too, so a later removing call such as unbold appends nothing.
void reset(std::string& out) { state().active.reset(out); }

// ------------------------------------------------------------------ size

void set_original_stdout_fd(int fd) { state().stdout_fd = fd; }
int original_stdout_fd() { return state().stdout_fd; }

std::pair<int, int> get_terminal_size() {
    int cols = env_int("COLUMNS");
    int lines = env_int("LINES");
    // With both variables set the terminal is not asked at all. Otherwise each dimension falls
    // back separately: COLUMNS=100 with no LINES and a failed query gives {100, 48}.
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
