// The small text helpers every room cuts and joins words with: one home
// each, so that a separator, a limit or an empty piece means the same
// thing wherever text is taken apart or put together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The words from index `from` on, with `sep` between each two; "" when
// there are none.
std::string join(const std::vector<std::string>& words, std::string_view sep, size_t from = 0);

// Every piece between separators, empty ones included: "a,,b" gives "a",
// "", "b", and "" gives one empty piece. With `max_splits` positive, at
// most that many cuts are made and the last piece holds the rest. An
// empty separator cuts nothing.
std::vector<std::string> split(std::string_view text, std::string_view sep, int max_splits = 0);

// The names between slashes of a path, "." and empty ones left out:
// "/a//./b/" gives "a", "b". ".." is kept for the caller to judge.
std::vector<std::string> path_components(std::string_view path);

// The words between runs of white space (blank, tab, line feed, carriage
// return, vertical tab, form feed); never an empty word.
std::vector<std::string> split_words(std::string_view text);

// White space as trimming takes it: blank, tab, line feed, carriage return,
// vertical tab, form feed.
inline constexpr std::string_view kBlankChars = " \t\n\r\v\f";
// The text without the given characters at either end (white space by
// default); trim_end_view only at its end. Views into `s`.
std::string_view trim_view(std::string_view s, std::string_view chars = kBlankChars);
std::string_view trim_end_view(std::string_view s, std::string_view chars = kBlankChars);
// trim_view as a text of its own.
std::string trimmed(std::string_view s, std::string_view chars = kBlankChars);

// ASCII letters in lower case; every other byte unchanged.
std::string lower(std::string_view s);
// Whether lower(s) is `lower_word`, without making the text.
bool equals_lower(std::string_view s, std::string_view lower_word) noexcept;
// ASCII letters in upper case; every other byte unchanged.
std::string upper(std::string_view s);

// Outside text made safe for a terminal: every control character (C0, DEL,
// C1 both as a UTF-8 character and as a stray byte) is shown as \xNN per
// byte, so a name or a line from a server or a file cannot move the
// cursor, clear the screen or restyle what follows. LineBreaks::keep
// leaves line feeds and tabs alone, for messages of several lines.
enum class LineBreaks { escape, keep };
std::string make_control_visible(std::string_view s, LineBreaks line_breaks = LineBreaks::escape);
// Whether make_control_visible would change `s`.
bool has_control_characters(std::string_view s, LineBreaks line_breaks = LineBreaks::escape);

}  // namespace zv
