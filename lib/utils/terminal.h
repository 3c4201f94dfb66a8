// Terminal styling and size. Styled text is built whole: `styled` puts a
// text between the sequences that switch its styles on and off, worked out
// on a code set of its own, so the bytes never depend on what else is open
// or on the order in which the operands of an expression run. The one
// process-wide active set (the named adding and removing calls) stays for
// output that opens and closes styles around text it does not own, such as
// watch highlighting; those calls append to a string they are given, so
// they cannot be chained with `+`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zv::terminal {

// The switch: while off, every sequence below is empty text.
void enable_color(bool on);
bool color_enabled();

enum class Style : std::uint8_t {
    bold, dim, underline, inverse,
    fg_black, fg_red, fg_green, fg_yellow, fg_blue, fg_magenta, fg_cyan, fg_white,
    bg_black, bg_red, bg_green, bg_yellow, bg_blue, bg_magenta, bg_cyan, bg_white,
};

// How a styled piece switches its styles off again.
enum class Off : std::uint8_t {
    each,   // each style's own removing sequence, the last style first (unbold, fg_not_red, ...)
    reset,  // one full reset, which is also what clearing the colours prints here
};

// `text` after the sequences that switch `styles` on, in order, and before
// the ones that switch them off. Only the piece's own styles count: the
// process-wide active set is neither read nor changed.
std::string styled(std::string_view text, std::span<const Style> styles, Off off = Off::each);
std::string styled(std::string_view text, std::initializer_list<Style> styles, Off off = Off::each);
std::string styled(std::string_view text, Style style, Off off = Off::each);

// A set of active codes and the sequences that adding and removing styles
// print: adding a code prints every active code, removing one prints a
// clear followed by the codes that remain. Each call appends its sequence
// to `out`. The process-wide set is one of these; a prompt or a piece
// builds its own.
class CodeSet {
public:
    void add(Style s, std::string& out);
    void remove(Style s, std::string& out);
    void clear_fg(std::string& out);  // every foreground colour
    void clear_bg(std::string& out);  // every background colour
    void reset(std::string& out);

private:
    bool erase(Style s);
    void clear_kind(Style first, Style white, std::string& out);
    void print(std::string_view head, std::string& out) const;

    Style active_[static_cast<std::size_t>(Style::bg_white) + 1]{};  // in the order added, each at most once
    std::uint8_t size_ = 0;
};

// The process-wide active set: each call changes it and appends its
// sequence to `out`.
void bold(std::string& out);
void dim(std::string& out);
void underline(std::string& out);
void inverse(std::string& out);
void fg_black(std::string& out);
void fg_red(std::string& out);
void fg_green(std::string& out);
void fg_yellow(std::string& out);
void fg_blue(std::string& out);
void fg_magenta(std::string& out);
void fg_cyan(std::string& out);
void fg_white(std::string& out);
void bg_black(std::string& out);
void bg_red(std::string& out);
void bg_green(std::string& out);
void bg_yellow(std::string& out);
void bg_blue(std::string& out);
void bg_magenta(std::string& out);
void bg_cyan(std::string& out);
void bg_white(std::string& out);

void unbold(std::string& out);
void undim(std::string& out);
void ununderline(std::string& out);
void uninverse(std::string& out);
void fg_not_red(std::string& out);
void fg_not_green(std::string& out);
void fg_not_yellow(std::string& out);
void fg_not_blue(std::string& out);
void fg_not_magenta(std::string& out);
void fg_not_cyan(std::string& out);

void fg_clear(std::string& out);
void bg_clear(std::string& out);
void reset(std::string& out);

using StyleFn = void (*)(std::string&);
// Applies every function in order; appends only what the last one printed.
template <class... Fns>
void style(std::string& out, Fns... fns) {
    std::string last;
    ((last.clear(), fns(last)), ...);
    out += last;
}

// The descriptor whose window size counts: the standard output the process
// started with, even after -o replaced fd 1.
void set_original_stdout_fd(int fd);
int original_stdout_fd();

// (columns, lines): COLUMNS/LINES when positive, else the terminal's window,
// else 160 x 48. Queried afresh on every call.
std::pair<int, int> get_terminal_size();

}  // namespace zv::terminal
