// The operation kinds behind `do_operation`: binary operators per leaf
// (one table of which kinds of values combine), apply, simple, aggregate
// and complex operations over groups, and the assertion record. Per-leaf
// kinds turn a failing leaf into an absent value instead of failing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/health/health_tree.h"

namespace zv::health {

// A binary operator ("+", "-", "*", "/", "%%", "==", "!=", "<", ">", "<=",
// ">=", "&&", "||", "IN") over two plain values; nothing when their kinds
// do not combine. Numbers and booleans (as 0 and 1) combine
// arithmetically, whole numbers staying whole (past 128 bits a float)
// except under "/" and "%%"; "+" joins texts; texts compare by code point;
// "==" and "!=" take any two values, different kinds being unequal; "IN"
// is substring for texts and membership for lists.
std::optional<Value> binary_leaf(std::string_view op, const Value& a, const Value& b);
bool is_binary_operator(std::string_view op);
// The most bytes a text or list that "+" joins may hold: the setting
// ZVSH_HEALTH_MAX_VALUE_BYTES, else this default. A join past it fails its
// statement.
inline constexpr size_t kDefaultMaxHealthValueBytes = 16u << 20;
size_t max_health_value_bytes();

// Operands are null when absent; an absent or empty operand is the step's
// failure.
Step<> binary_operation(std::string_view op, const NodePtr& a, const NodePtr& b, bool on_common,
                        const SaveParam& save);
// APPLY_TO_ANY / APPLY_TO_ALL.
Step<> apply_operation(std::string_view op, const NodePtr& a, std::string_view comparison, const NodePtr& b,
                       const SaveParam& save);
// SPLIT / UNIQUE; `param` may be null.
Step<> simple_operation(std::string_view op, const NodePtr& a, const NodePtr& param, const SaveParam& save);
// SUM, MAX, MIN, AVG, AND, OR, EQUAL, FIRST, VALUE_UNIFORM, COUNT, COUNT_ALL.
Step<> aggregate_operation(std::string_view op, const NodePtr& a, const std::vector<std::string>& group_ids,
                           const SaveParam& save);
// DIFF, SD_ANOMALY, NO_MATCH.
Step<> complex_operation(std::string_view op, const NodePtr& a, std::string_view comparison, const NodePtr& value,
                         const std::vector<std::string>& group_ids, const SaveParam& save);

enum class OperationKind { None, Binary, Apply, Simple, Aggregate, Complex };
OperationKind operation_kind(std::string_view op);

}  // namespace zv::health
