// Reading the loosely typed per-node maps that the derived statistics work
// on: servers send every figure as text, bundles may carry numbers, and a
// missing key and a text that is no number count alike as absent.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/value.h"

namespace zv::stat_values {

// The entry of a map, or nothing when the value is not a map or lacks it.
const Value* entry(const Value& map, std::string_view key);
// The entry of the first listed key the map holds.
const Value* first_entry(const Value& map, std::initializer_list<std::string_view> keys);

// A whole number ("12", 12); nothing for "12.5", "max", "" or none.
std::optional<Int> as_int(const Value& v);
// A finite decimal number ("0.45", "1e3", 7); nothing for "inf", "nan",
// hexadecimal or any other text.
std::optional<double> as_float(const Value& v);

std::optional<Int> int_at(const Value& map, std::string_view key);
// The first listed key the map holds, read as a whole number.
std::optional<Int> first_int(const Value& map, std::initializer_list<std::string_view> keys);
std::optional<double> first_float(const Value& map, std::initializer_list<std::string_view> keys);
// The text form of the entry, "" when missing.
std::string text_at(const Value& map, std::string_view key);

// Whether an index backing ("index-type", "sindex-type") keeps the index
// out of memory.
bool flash_or_pmem(std::string_view backing);

// Half to even, as every rounded figure of the summaries.
Int round_half_even(double d);

}  // namespace zv::stat_values
