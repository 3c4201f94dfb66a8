// Reading JSON text (bundles, fixtures, schema files) straight into the
// project-wide Value, keeping object member order. Files from outside are
// read as they are parsed, so that their text is never held whole.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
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

// A value longer than the caller's limit; `longest` is the longest value
// of the whole text, as longest_json_value measures it.
class JsonValueTooLong : public std::runtime_error {
public:
    explicit JsonValueTooLong(std::size_t longest)
        : std::runtime_error("JSON value of " + std::to_string(longest) + " bytes"), longest(longest) {}
    std::size_t longest;
};

// As parse_json, reading the text of the regular file `fd` from its start
// a block at a time, so that it is never held whole. Each object whose
// members are all (short) texts becomes a map kept as one text table: a
// bundle's statistics cost little more than their text. A value longer
// than `value_max_bytes` is refused with JsonValueTooLong before anything
// is parsed (the file is read twice). A failed read throws std::system_error.
Value parse_json_stream(int fd, std::size_t value_max_bytes);

}  // namespace zv
