// UTF-8 checks shared by the wire decoder, the host-command runner and the
// text helpers: replies and command output come from outside and may hold
// anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, no
// surrogates, nothing past U+10FFFF), or 0.
size_t utf8_sequence_length(std::string_view s, size_t i);
bool is_valid_utf8(std::string_view text);
// The text with every invalid byte replaced by U+FFFD, or by the given
// replacement ("" drops them).
std::string to_valid_utf8(std::string_view bytes, std::string_view replacement = "\xEF\xBF\xBD");

}  // namespace zv
