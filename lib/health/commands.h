// The evaluation entry points the rule parser calls: SELECT over the input
// tree, GROUP BY, the operations of every kind and ASSERT, with the vector
// and per-group helpers they stand on. Everything reads trees of (name,
// TYPE) keys with health-value leaves and builds new trees that share what
// they did not change; no operand is modified.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/health/health_tree.h"
#include "lib/utils/regex.h"

namespace zv::health {

// A select-key: "*" matches every leaf; a pattern is a regular expression
// (anchored by the caller); the new name renames the selected leaves. A
// pattern may come compiled already (a statement read ahead compiles its
// patterns then); otherwise it is compiled where it is used.
struct SelectKey {
    bool pattern = false;
    Value key;       // text, or none (matches nothing)
    Value new_name;  // none: keep the leaf's name
    std::shared_ptr<const Regex> compiled;
};
struct IgnoreKey {
    bool pattern = false;
    Value key;
    std::shared_ptr<const Regex> compiled;
};

// The names of the leaves below each map a selection of plain names has
// reached at the end of its FROM path, found once: rules name many
// statistics that a server's version does not have, and a selection whose
// every name is missing below such a map is done there without looking
// into each node's maps. A map it holds is kept alive with it, so that no
// other map takes its address, and none changes: trees are never changed
// in place once another holds them.
class LeafNames {
public:
    bool holds_any(const NodePtr& map, std::span<const Name> names);
    void clear() { below_.clear(); }

private:
    std::unordered_map<const Node*, std::pair<NodePtr, std::vector<Name>>> below_;
};

// SELECT: the leaves matching `keys` below the FROM path (a snapshot key or
// "ALL" first, else the last snapshot), text levels merged away. `names`
// serves every selection over the same maps.
Step<> select_keys(const NodePtr& tree, const std::vector<SelectKey>& keys, std::vector<std::string> from_keys,
                    const std::vector<IgnoreKey>& ignore_keys, const SaveParam& save, LeafNames& names);

// Lifts the level of type `id` to the top, the levels above it kept below.
NodePtr do_group_by(const NodePtr& tree, const std::string& id);
// Grouped by the first id, the value under each top key by the rest. A
// level that is grouped already is passed on as it is.
NodePtr do_multiple_group_by(const NodePtr& tree, const std::vector<std::string>& group_ids);

// The leaves of a tree in sorted key order, depth first.
Vector find_kv_vector(const NodePtr& data);

// What a group function gets: the group's vector, or the number of keys
// directly below the group.
struct GroupInput {
    Vector vector;
    size_t keys = 0;
};
using GroupFn = std::function<NodePtr(const GroupInput&)>;
enum class GroupOver { Keys, AllLeaves };
// Replaces every subtree under a key of type `group_id` by `fn` of it;
// the levels above stay.
NodePtr apply_operator(const NodePtr& data, const std::string& group_id, const GroupFn& fn, GroupOver over);

// One operation statement as the parser hands it over.
struct OperationCall {
    std::string op;                // "+", "SUM", "NO_MATCH", "APPLY_TO_ANY", "SPLIT", ...
    NodePtr first;                 // operand (null: absent)
    NodePtr second;                // binary and apply: the other operand; simple: the parameter
    std::vector<std::string> group_ids;
    std::string comparison;        // complex and apply
    NodePtr comparison_value;      // complex
    bool on_common = false;
    SaveParam save;
};
// An unknown word gives null.
Step<> do_operation(const OperationCall& call);

struct AssertCall {
    std::string op;  // "ASSERT"
    NodePtr data;
    Value expected;  // plain value
    std::string fail_message;
    Value category;  // text or none
    int level = 0;
    Value description;      // text or none
    Value success_message;  // text or none
};
// The assert record, or none when there is no record.
Step<Value> do_assert(const AssertCall& call);

// Whether any leaf's plain value is true.
bool is_data_true(const NodePtr& data);

}  // namespace zv::health
