// The small readers and writers every bundle diagnostic shares: values read
// alike from numbers and texts, the checked sidecar accessors (a field of
// the wrong type fails the check that reads it), counts with their plurals,
// bounded summaries and node lists in numeric node order.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/value.h"

namespace zv::diag {

// "2.23.0-rc1" -> "2.23.0"; none without a leading digit.
std::optional<std::string> numeric_version(std::string_view text);
// 5 or " 5 "; none for 5.0, "5x", true or a map.
std::optional<Int> read_int(const Value& v);
// "true"/"yes"/"1" and "false"/"no"/"0", trimmed, in any case; a JSON
// boolean reads as its word.
bool is_true_word(const Value& v);
bool is_false_word(const Value& v);
// The text form a message shows: texts as they are, others as str().
std::string text_of(const Value& v);

std::string plural(size_t n, std::string_view singular, std::string_view plural_form = "");
// "<n> <singular|plural>".
std::string count_of(size_t n, std::string_view singular, std::string_view plural_form = "");
// The items joined by ", ", the first 6 and " (and <n> more)" beyond that.
std::string summary(const std::vector<std::string>& items);

// "10.0.0.2:3000" before "10.0.0.10:3000": parts split at ".", ":", "[" and
// "]", numbers before texts.
bool node_less(std::string_view a, std::string_view b);
void sort_nodes(std::vector<std::string>& keys);

// Why a dropped node is absent, or why a missing one was never collected.
std::string dropped_cause(const Value& entry);
std::string missing_cause(const Value& entry);
// "  <node key> (<cause>)" for the first 10 entries in node order, then
// "  (and <n> more; the full list is in collectinfo_meta.json)".
std::vector<std::string> node_list_lines(const std::vector<Value>& entries, std::string (*cause)(const Value&));

// Does a `collectinfo with` selector name this node key? Never by substring.
bool selector_matches(std::string_view selector, std::string_view key);

// "Traceback (most recent call last):" and the error's type and text, for
// the debug lines of a failed check.
std::string trace_of(const std::exception& e);

// A copy of one field of a statistics or configuration map, none when
// absent. A map read from a bundle is often kept as one text table: it is
// searched as it is, so that a look-up does not build all its values.
Value stat_of(const Value& map, std::string_view key);

// ---- checked accessors over the sidecar: absent (or null) reads as
// empty, a value of another type throws ValueTypeError naming the field.
const Value& member(const Value& map, std::string_view key);
const Value& map_field(const Value& map, std::string_view key);
const Value& list_field(const Value& map, std::string_view key);
std::string text_field(const Value& map, std::string_view key);
// Node keys of a field that should list texts, in node order.
std::vector<std::string> node_keys_field(const Value& map, std::string_view key);
// The object elements of a field that should be a sequence of objects;
// anything that is not a sequence gives none.
std::vector<Value> object_entries(const Value& map, std::string_view key);

}  // namespace zv::diag
