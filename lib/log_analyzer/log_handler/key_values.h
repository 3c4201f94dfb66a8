// The four forms in which a key's numbers stand in a log line, shared by the
// key-value diff and the histogram reader's relative statistics:
//   P1 "<key> 45"            one number after the key
//   P2 "<key> (12, 3,4)"     the comma-separated numbers in parentheses
//   P3 "13(45) <key>"        two numbers written a(b) before the key
//   P4 "<key> (45"           the first number after an opening parenthesis
// The key goes into each form as a regular-expression fragment, as typed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/regex.h"
#include "lib/utils/value.h"

namespace zv::log_analyzer {

// Numbers that do not read (or do not fit in 128 bits) in a line that
// matched a form.
class UnreadableNumberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeyValueForms {
public:
    // Throws RegexError when the key does not make valid expressions.
    KeyValueForms(std::string_view key, bool ignore_case);

    // The first form (0 to 3) that matches the line, or none.
    std::optional<size_t> first_form(std::string_view line) const;
    // The numbers that `form` finds in the line, or none when it does not
    // match; throws UnreadableNumberError.
    std::optional<std::vector<Int>> numbers(size_t form, std::string_view line) const;

private:
    std::array<Regex, 4> forms_;
};

// The source location that wrote a line: the text in the parentheses after
// its level and context, such as "hist.c:137"; none without one.
std::optional<std::string> line_writer(std::string_view line);

}  // namespace zv::log_analyzer
