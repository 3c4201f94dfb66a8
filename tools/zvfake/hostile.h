// The hostile node's replies: a header that declares far more than follows, a
// value of a great many fields, a reply sent a byte at a time, and names
// that a terminal would act on. Kept apart
// from the ordinary dispatch so that the well-behaved node stays plain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::fake {

// Just under the client's 1 GiB reply cap.
constexpr std::uint64_t HUGE_DECLARED_SIZE = (std::uint64_t{1} << 30) - 1;

// `count` statistics fields "f_<i>=<i>" joined by ";", as one info value.
std::string many_fields(std::size_t count);
// The message with its 48-bit size field replaced by `declared` (arg text, or the
// default above when empty or not a number).
std::string with_declared_size(std::string message, const std::string& declared);

// The `escapes` fault: the value's "name=value" list with names added that a
// terminal printing them raw would act on (clear the screen, reset itself,
// open a C1 control sequence, switch screens and ring), and one with a NUL.
std::string with_escape_laden_names(const std::string& value);

}  // namespace zv::fake
