// The health input tree: per-node data re-keyed by a key plan into levels
// of (name, TYPE) pairs under text levels (snapshot, component,
// sub-component), then typed once so the rules compare numbers and
// booleans rather than the texts the servers sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/value.h"

namespace zv::health {

// One entry of a key plan: a typed level, or a separator that ends the
// group of levels one raw level turns into.
struct PlanEntry {
    std::string type;                 // empty for a separator
    std::string name;                 // a fixed name, the same for every raw key
    std::vector<std::string> fields;  // else named by the first of these fields the raw value holds
    bool is_separator() const { return type.empty(); }
};
using KeyPlan = std::vector<PlanEntry>;

namespace plan {
// (raw key, TYPE)
PlanEntry level(std::string type);
// (name, TYPE) for every raw key
PlanEntry fixed(std::string type, std::string name);
// (the raw value's first present field, or the raw key, TYPE)
PlanEntry named_by(std::string type, std::vector<std::string> fields);
PlanEntry separator();
// The fixed cluster level ("C1", "CLUSTER") and the node level (node key, "NODE").
PlanEntry cluster();
PlanEntry node();
}  // namespace plan

// Whether a leaf met where the plan would add typed levels gets them (the
// last one naming it) or stays a plain (name, "KEY") leaf at that level.
enum class ForceNewKeys { No, Yes };

// SNAPSHOT000, SNAPSHOT012, SNAPSHOT1234.
std::string create_snapshot_key(uint64_t id, std::string_view prefix = "SNAPSHOT");
// The same from the decimal digits of any length (leading zeros dropped).
std::string create_snapshot_key(std::string_view digits, std::string_view prefix);
// Whether the text is "SNAPSHOT" followed by one or more digits.
bool is_snapshot_key(std::string_view text);

// Merges one raw result into the tree under the text path `component_keys`
// (created as far as missing) and returns the tree. An empty raw result
// changes nothing.
Value& create_health_input_dict(const Value& raw, Value& tree, const KeyPlan& key_plan,
                                const std::vector<std::string>& component_keys,
                                ForceNewKeys forced = ForceNewKeys::Yes);
// The same, taking the raw result's leaves instead of copying them.
Value& create_health_input_dict(Value&& raw, Value& tree, const KeyPlan& key_plan,
                                const std::vector<std::string>& component_keys,
                                ForceNewKeys forced = ForceNewKeys::Yes);
// Joins into `tree` what create_health_input_dict made of one raw result
// in an empty tree, as though it had merged the result there: a leaf takes
// the place of what stands under its key; a map joins the map there, fills
// an absent value's place or goes in where nothing stands, and is left out
// where a leaf stands. So results can be made into trees of their own as
// they come in, and joined in their order later.
void merge_input_part(Value&& part, Value& tree);
// The re-keying merge of one raw map into one target map.
void merge_dicts_with_new_tuple_keys(const Value& raw, Value& target, const KeyPlan& key_plan,
                                     ForceNewKeys forced = ForceNewKeys::Yes);

// Types the leaves in place: a trailing "%" goes, true/false (any case)
// become booleans, n/e (any case) is removed, integer text a whole number,
// finite decimal or exponent text a float; maps lose entries that become
// absent or empty maps.
Value& h_eval(Value& tree);
// The typing of one leaf value (a rule constant is typed the same way).
Value h_eval_value(const Value& leaf);

}  // namespace zv::health
