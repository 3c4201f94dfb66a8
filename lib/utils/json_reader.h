// Reading JSON text (bundles, fixtures, schema files) straight into the
// project-wide Value, keeping object member order.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "lib/utils/value.h"

namespace zv {

class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Objects become maps (member order kept, a repeated key keeps its first
// position and its last value), arrays lists, integers Int, other numbers
// double, null none. Throws JsonParseError naming the byte position and
// the offending token on a syntax error, and on nesting deeper than 512.
Value parse_json(std::string_view text);

// The length in bytes of the longest single value of `text` as written: a
// string between its quotes, or a number or literal. The parser holds a
// few copies of a value while it reads it, so callers that take files from
// outside bound this before parsing. Needs no valid JSON: an unclosed
// string runs to the end of the text.
std::size_t longest_json_value(std::string_view text);

}  // namespace zv
