/*
 * Builds the typed input tree from raw results. A key plan turns the raw keys into (name, TYPE)
 * tuples while a result is merged under its text levels, and separately built parts can be joined
 * into one tree. A last pass, h_eval, turns texts into booleans and numbers and drops what ends up
 * absent. The merges change the caller's tree in place and treat a none value as a free place, so
 * results can arrive one after another.
 */
#include "lib/health/input_tree.h"

#include <cctype>
#include <cmath>
#include <span>
#include <type_traits>

#include "lib/utils/util.h"

namespace zv::health {

namespace plan {
PlanEntry level(std::string type) { return PlanEntry{std::move(type), {}, {}}; }
PlanEntry fixed(std::string type, std::string name) { return PlanEntry{std::move(type), std::move(name), {}}; }
PlanEntry named_by(std::string type, std::vector<std::string> fields) {
    return PlanEntry{std::move(type), {}, std::move(fields)};
}
PlanEntry separator() { return PlanEntry{}; }
PlanEntry cluster() { return fixed("CLUSTER", "C1"); }
PlanEntry node() { return level("NODE"); }
}  // namespace plan

std::string create_snapshot_key(uint64_t id, std::string_view prefix) {
    std::string digits = std::to_string(id);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return std::string(prefix) + digits;
}

// Leading zeros go first, so the result matches the numeric overload's: "0007" becomes "7" and
// then "007". Text that is empty or all zeros gives "000". No integer is parsed, so the digits may
// be of any length.
std::string create_snapshot_key(std::string_view digits, std::string_view prefix) {
    size_t first = digits.find_first_not_of('0');
    std::string d(first == std::string_view::npos ? std::string_view("0") : digits.substr(first));
    if (d.size() < 3) d.insert(0, 3 - d.size(), '0');
    return std::string(prefix) + d;
}

bool is_snapshot_key(std::string_view text) {
    constexpr std::string_view prefix = "SNAPSHOT";
    if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
    return text.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
}

namespace {

Value make_key(Value name, std::string_view type) {
    List k;
    k.reserve(2);
    k.push_back(std::move(name));
    k.emplace_back(type);
    return Value::tuple(std::move(k));
}

// Zero and false are values, so they count as adding something.
bool adds_nothing(const Value& raw) {
    if (raw.is_none()) return true;
    if (raw.is_map() || raw.is_sequence() || raw.is_text()) return raw.empty();
    return false;
}

// A fixed name wins, then the first of the entry's fields that the raw value holds, then the raw
// key itself.
Value plan_key(const PlanEntry& e, const Value& raw_key, const Value& raw_value) {
    if (!e.name.empty()) return make_key(Value(e.name), e.type);
    if (raw_value.is_map()) {
        for (const auto& f : e.fields)
            if (const Value* v = raw_value.find(Value(f))) return make_key(*v, e.type);
    }
    return make_key(raw_key, e.type);
}

// Steps into (creating) the map under `key`; null when `map` is no map.
Value* child(Value* map, Value key) {
    if (!map || !map->is_map()) return nullptr;
    return &map->as_map()[std::move(key)];
}

// `Raw` is const when the raw result is copied from, else its leaves are
// taken: a node's reply may hold long lists (its peers).
template <class Raw>
void merge_level(Raw& raw, Value& target, std::span<const PlanEntry> rest, ForceNewKeys forced) {
    // With a plan of cluster() and node(), raw {"n1": {"a": 5}} becomes {(C1, CLUSTER): {(n1,
    // NODE): {(a, KEY): 5}}}: one raw level opens both plan levels, and the leaf below gets a KEY
    // pair.
    if (adds_nothing(raw) || !target.is_map() || !raw.is_map()) return;
    size_t cut = 0;
    while (cut < rest.size() && !rest[cut].is_separator()) ++cut;
    // Entries up to the first separator all apply to this raw level, the rest to the levels below.
    // Once the plan is used up, map keys stay as they are.
    std::span<const PlanEntry> group = rest.subspan(0, cut);
    std::span<const PlanEntry> below = rest.subspan(cut < rest.size() ? cut + 1 : cut);

    for (auto& [k, v] : raw.as_map()) {
        Value* slot = nullptr;
        // A leaf takes the plan's keys only when forced; otherwise it goes straight into the
        // target under a KEY pair.
        if (!group.empty() && (v.is_map() || forced == ForceNewKeys::Yes)) {
            Value* cur = &target;
            for (size_t i = 0; i < group.size() && cur; ++i) {
                slot = child(cur, plan_key(group[i], k, v));
                // Only levels with another one below are made maps here; the last place is left
                // for the leaf or map handled after the loop. A leaf already standing in the way
                // makes the next step null, and the entry is skipped.
                if (slot && i + 1 < group.size() && slot->is_none()) *slot = Value::empty_map();
                cur = slot;
            }
        } else {
            slot = child(&target, v.is_map() ? k : make_key(k, "KEY"));
        }
        if (!slot) continue;
        // A leaf replaces whatever the place holds, while a map never replaces a leaf: the
        // recursion returns at once when its target is no map.
        if (!v.is_map()) {
            if constexpr (std::is_const_v<Raw>) *slot = v;
            else *slot = std::move(v);
            continue;
        }
        if (slot->is_none()) *slot = Value::empty_map();
        merge_level(v, *slot, below, forced);
    }
}

}  // namespace

void merge_dicts_with_new_tuple_keys(const Value& raw, Value& target, const KeyPlan& key_plan, ForceNewKeys forced) {
    merge_level(raw, target, key_plan, forced);
}

namespace {

template <class Raw>
Value& merge_under(Raw& raw, Value& tree, const KeyPlan& key_plan, const std::vector<std::string>& component_keys,
                   ForceNewKeys forced) {
    // A tree that is no map is replaced even when the raw result then adds nothing, so the caller
    // gets a map back either way.
    if (!tree.is_map()) tree = Value::empty_map();
    if (adds_nothing(raw)) return tree;
    Value* cur = &tree;
    for (const auto& k : component_keys) {
        cur = child(cur, Value(k));
        if (!cur) return tree;
        if (cur->is_none()) *cur = Value::empty_map();
    }
    merge_level(raw, *cur, key_plan, forced);
    return tree;
}

}  // namespace

Value& create_health_input_dict(const Value& raw, Value& tree, const KeyPlan& key_plan,
                                const std::vector<std::string>& component_keys, ForceNewKeys forced) {
    return merge_under(raw, tree, key_plan, component_keys, forced);
}

Value& create_health_input_dict(Value&& raw, Value& tree, const KeyPlan& key_plan,
                                const std::vector<std::string>& component_keys, ForceNewKeys forced) {
    // The named parameter is a non-const lvalue here, so merge_level moves the leaves out of it;
    // the overload above copies them.
    return merge_under(raw, tree, key_plan, component_keys, forced);
}

// Leaves of the part win over what the tree holds, and maps join recursively. A map meeting an
// existing leaf is dropped and the leaf stays.
void merge_input_part(Value&& part, Value& tree) {
    if (!part.is_map() || !tree.is_map()) return;
    Map& into = tree.as_map();
    for (auto& [k, v] : part.as_map()) {
        // A missing key's place is made absent, and filled as an absent value's is.
        Value& slot = into[std::move(k)];
        if (!v.is_map() || slot.is_none()) slot = std::move(v);
        else if (slot.is_map()) merge_input_part(std::move(v), slot);
    }
}

namespace {

// Only text that starts like a number can read as one, and none with two
// points (an address, a version) does.
bool may_be_number(std::string_view text) {
    std::string_view t = trim_view(text);
    if (t.empty()) return false;
    // isdigit is undefined for negative char values, hence the cast.
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (!std::isdigit(c) && c != '+' && c != '-' && c != '.') return false;
    size_t point = t.find('.');
    return point == std::string_view::npos || t.find('.', point + 1) == std::string_view::npos;
}

// Nullopt means the text stays as it is, while a none value inside the optional marks it absent.
// "45%" gives the integer 45, "4.5" a float, and "abc%" loses its sign but stays text.
std::optional<Value> typed_text(const Value& leaf) {
    std::string_view text = leaf.as_text();
    bool pct = !text.empty() && text.back() == '%';
    if (pct) text.remove_suffix(1);
    if (equals_lower(text, "true")) return Value(true);
    if (equals_lower(text, "false")) return Value(false);
    if (equals_lower(text, "n/e")) return Value();
    if (may_be_number(text)) {
        Value cut;
        const Value& t = pct ? (cut = Value(text)) : leaf;
        // Integers are tried first so that whole numbers do not become floats. The finite check
        // keeps a text such as "+inf", which passes the first-character test, from becoming a
        // number.
        if (auto i = convert_value(t, ValueType::Int)) return i;
        if (auto d = convert_value(t, ValueType::Float); d && std::isfinite(d->as_double())) return d;
    }
    if (pct) return Value(text);
    return std::nullopt;
}

bool removed(const Value& v) { return v.is_none() || (v.is_map() && v.empty()); }

void type_in_place(Value& v) {
    if (v.is_text()) {
        if (auto typed = typed_text(v)) v = std::move(*typed);
    } else if (v.is_sequence()) {
        // List items that become none stay in the list, so the others keep their positions.
        for (Value& item : v.as_list()) type_in_place(item);
    } else if (v.is_map()) {
        Map& m = v.as_map();
        bool drop = false;
        for (auto& [k, item] : m) {
            // Children are typed before they are tested, so removal works upwards: in {"a": {"b":
            // "n/e"}} the inner map empties and "a" goes with it. The outermost map itself stays,
            // even if empty.
            type_in_place(item);
            drop = drop || removed(item);
        }
        // The map is rebuilt only when something has to go.
        if (!drop) return;
        Map kept;
        for (auto& [k, item] : m)
            if (!removed(item)) kept.set(k, std::move(item));
        m = std::move(kept);
    }
}

}  // namespace

Value& h_eval(Value& tree) {
    type_in_place(tree);
    return tree;
}

Value h_eval_value(const Value& leaf) {
    Value v = leaf;
    type_in_place(v);
    return v;
}

}  // namespace zv::health
