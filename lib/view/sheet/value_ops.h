// The conversions and comparisons sheet values go through: integer and float
// readings of loosely typed server values, arithmetic of sums and quotients,
// the value ordering of grouping and sorting, and the unit formatting of the
// size converters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/value.h"

namespace zv::sheet {

// An integer literal: optional sign, digits (single "_" between digits
// allowed), surrounding white space.
std::optional<Int> parse_int_text(std::string_view s);
// A float literal: decimal or exponent form, "inf", "infinity", "nan", any
// case, optional sign, surrounding white space.
std::optional<double> parse_float_text(std::string_view s);

// The value read as an integer: booleans and integers as they are, finite
// floats truncated toward zero, integer literals; nullopt otherwise.
std::optional<Int> to_int(const Value& v);
// The value read as a float: numbers and float literals; nullopt otherwise.
std::optional<double> to_float(const Value& v);

// The Number projector's reading: integers and integer texts as integers,
// floats and float texts truncated toward zero; anything else (infinities
// and not-a-number included) unchanged.
Value number_value(const Value& v);
// The Float projector's reading: finite numbers as floats, else unchanged.
Value float_value(const Value& v);

// a + b and a - b for numbers (integers stay integers); throws
// ValueTypeError for anything else.
Value value_add(const Value& a, const Value& b);
Value value_sub(const Value& a, const Value& b);
// a * b for numbers.
Value value_mul(const Value& a, const Value& b);
// a / b as a fraction; throws std::domain_error on a zero divisor.
double value_div(const Value& a, const Value& b);

// Value ordering: numbers (booleans included) numerically, texts by
// character code, sequences element by element. Values of kinds that do not
// compare throw SheetRenderError.
int order_compare(const Value& a, const Value& b);

enum class SizeUnits { Byte, SiFloat };
// The number with exactly three decimals and its unit: 1536 gives
// "1.500 KB", 0 gives "0.000 B ". Non-numbers give nullopt.
std::optional<std::string> format_size(const Value& v, SizeUnits units);

// Python's round(x, ndigits): correctly rounded from the exact binary value,
// exact ties to even.
double round_half_even(double x, int ndigits);

}  // namespace zv::sheet
