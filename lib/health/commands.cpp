#include "lib/health/commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "lib/health/constants.h"
#include "lib/health/exceptions.h"
#include "lib/health/input_tree.h"
#include "lib/health/operation.h"
#include "lib/utils/regex.h"
#include "lib/utils/util.h"

namespace zv::health {

namespace {

bool is_empty_map(const NodePtr& n) { return n && n->is_map() && n->empty(); }

// ---------------------------------------------------------------- select

Regex compile_pattern(const Value& key) {
    std::string p = key.str();
    try {
        return Regex(p);
    } catch (const RegexError& e) {
        throw std::runtime_error("Invalid pattern '" + p + "' in LIKE: " + e.what());
    }
}

struct CompiledSelectKey {
    const SelectKey* key;
    std::optional<Regex> pattern;
    bool all;
    std::optional<Key> exact;  // the (name, "KEY") a plain key looks up
    std::optional<Key> renamed;
    mutable size_t hint = 0;   // where the last map held `exact`
};

struct CompiledIgnoreKey {
    std::optional<Regex> pattern;
    Value key;
    bool matches(const std::string& name) const {
        return pattern ? pattern->search(name) : key.is_text() && key.as_text() == name;
    }
};

class Selection {
public:
    Selection(const std::vector<SelectKey>& keys, const std::vector<IgnoreKey>& ignore, const SaveParam& save,
              bool formatted, LeafNames& names)
        : save_(save), formatted_(formatted), names_(names) {
        if (save && !save->empty()) save_name_ = intern(*save);
        for (const auto& k : keys) {
            CompiledSelectKey c{&k, std::nullopt, false, std::nullopt, std::nullopt, 0};
            if (k.pattern) c.pattern = k.compiled ? *k.compiled : compile_pattern(k.key);
            else if (k.key.is_text() && k.key.as_text() == "*") c.all = true;
            else if (k.key.is_text()) c.exact = Key{intern(k.key.as_text()), types::KEY()};
            if (k.new_name.is_text()) c.renamed = Key{intern(k.new_name.as_text()), types::KEY()};
            plain_only_ = plain_only_ && !c.pattern && !c.all;
            if (c.exact) exact_names_.push_back(c.exact->name);
            keys_.push_back(std::move(c));
        }
        for (const auto& k : ignore)
            ignore_.push_back({k.pattern ? std::optional<Regex>(k.compiled ? *k.compiled : compile_pattern(k.key))
                                         : std::nullopt,
                               k.key});
    }

    // Null where nothing matches.
    std::shared_ptr<Node> walk(const Node& m, std::span<const std::string> from) const {
        Found result;
        if (!from.empty()) {
            walk_path(m, from, result);
        } else if (plain_only_) {
            walk_plain(m, result);
        } else {
            for (const auto& [k, child] : m.entries()) {
                if (child->is_map()) descend(k, *child, result);
                else if (k.has_type(types::KEY())) match_leaf(k, child, result);
            }
        }
        return result.take();
    }

private:
    // The map of what a level holds, made at its first match: most of what
    // a selection passes through holds none.
    class Found {
    public:
        Node& map() {
            if (!map_) map_ = Node::map();
            return *map_;
        }
        // Joins a text level's matches in, taking them whole when they are the first.
        void merge(std::shared_ptr<Node> sub) {
            if (!map_) map_ = std::move(sub);
            else merge_into(*map_, sub);
        }
        std::shared_ptr<Node> take() { return std::move(map_); }

    private:
        std::shared_ptr<Node> map_;
    };

    void walk_path(const Node& m, std::span<const std::string> from, Found& result) const {
        const std::string& f = from.front();
        for (const auto& [k, child] : m.entries()) {
            if (k.is_pair()) return;
            if (child->is_leaf()) continue;
            bool take = f == "ALL" || *k.name == f;
            std::span<const std::string> rest = take ? from.subspan(1) : from;
            // Only a leaf of one of the names can be found below.
            if (rest.empty() && plain_only_ && !names_.holds_any(child, exact_names_)) continue;
            auto sub = walk(*child, rest);
            if (!sub) continue;
            if (f == "ALL") result.map().set(Key{k.name, types::SNAPSHOT()}, std::move(sub));
            else result.merge(std::move(sub));
        }
    }

    void descend(const Key& k, const Node& child, Found& result) const {
        if (child.empty()) return;
        auto sub = walk(child, {});
        if (!sub) return;
        if (k.is_pair()) result.map().set(k, std::move(sub));
        else result.merge(std::move(sub));
    }

    // Only exact names: look them up instead of testing every leaf, and
    // keep the map's order by walking it once for the matches and maps.
    void walk_plain(const Node& m, Found& result) const {
        // A few keys are the rule; their hits need no allocation.
        using Hit = std::pair<const NodePtr*, size_t>;
        Hit small[8];
        std::vector<Hit> large(keys_.size() > 8 ? keys_.size() : 0);
        std::span<Hit> room(keys_.size() > 8 ? large.data() : small, keys_.size());
        size_t n = 0;
        for (size_t i = 0; i < keys_.size() && m.has_leaves(); ++i) {
            if (!keys_[i].exact) continue;
            const NodePtr* v = m.find(*keys_[i].exact, keys_[i].hint);
            if (v && !(*v)->is_map()) room[n++] = {v, i};
        }
        // In the map's order; a leaf that several keys name is taken once,
        // by the first of them. Sorting keeps this linear in the keys but
        // for a logarithm, where comparing each hit with the earlier ones
        // was quadratic (40,000 keys took most of a minute).
        std::span<Hit> hits = room.first(n);
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.first != b.first ? std::less<>()(a.first, b.first) : a.second < b.second;
        });
        hits = hits.first(static_cast<size_t>(
            std::unique(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.first == b.first; }) -
            hits.begin()));
        if (!m.has_maps()) {
            // Entries are contiguous: from a hit's address, its key.
            const Node::Entry* first = m.entries().data();
            for (const auto& [v, i] : hits) {
                auto at = reinterpret_cast<const char*>(v) - reinterpret_cast<const char*>(&first->second);
                const Node::Entry& e = first[static_cast<size_t>(at) / sizeof(Node::Entry)];
                store(e.first, e.second, keys_[i], result);
            }
            return;
        }
        auto next = hits.begin();
        const auto& entries = m.entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            const Node::Entry& e = entries[i];
            load_ahead(entries, i);
            if (next != hits.end() && next->first == &e.second) {
                store(e.first, e.second, keys_[next->second], result);
                ++next;
            } else if (e.second->is_map()) {
                descend(e.first, *e.second, result);
            }
        }
    }

    // A child map's look-up reads the map, then the entry where the first
    // key stood in the last map searched, then that entry's leaf, each
    // found through the one before and mostly out of the cache: the reads
    // are started for the next children ahead, so that theirs overlap.
    void load_ahead(const std::vector<Node::Entry>& entries, size_t i) const {
        const size_t hint = keys_.front().hint;
        if (i + 3 < entries.size()) __builtin_prefetch(entries[i + 3].second.get());
        if (i + 2 < entries.size()) {
            const Node& c = *entries[i + 2].second;
            if (hint < c.size()) __builtin_prefetch(&c.entries()[hint]);
        }
        if (i + 1 < entries.size()) {
            const Node& c = *entries[i + 1].second;
            if (hint < c.size()) __builtin_prefetch(c.entries()[hint].second.get());
        }
    }

    void match_leaf(const Key& k, const NodePtr& leaf, Found& result) const {
        const std::string& name = *k.name;
        for (const auto& c : keys_) {
            bool hit = c.all       ? std::none_of(ignore_.begin(), ignore_.end(),
                                                  [&](const CompiledIgnoreKey& i) { return i.matches(name); })
                       : c.pattern ? c.pattern->search(name)
                                   : c.exact && *c.exact == k;
            if (!hit) continue;
            store(k, leaf, c, result);
            return;
        }
    }

    // Without SAVE the selected leaf is the input's own (its saved list is
    // empty); with SAVE it gets one naming it, which shares the value.
    void store(const Key& k, const NodePtr& leaf, const CompiledSelectKey& by, Found& result) const {
        Key key = by.renamed ? *by.renamed : k;
        if (!save_) {
            result.map().set(key, leaf);
            return;
        }
        result.map().set(key, Node::selected_leaf(leaf, SavedName(save_name_ ? save_name_ : k.name), formatted_));
    }

    std::vector<CompiledSelectKey> keys_;
    std::vector<CompiledIgnoreKey> ignore_;
    const SaveParam& save_;
    Name save_name_ = nullptr;  // a SAVE AS name; null: the key's
    bool formatted_;
    bool plain_only_ = true;
    LeafNames& names_;
    std::vector<Name> exact_names_;
};

void add_leaf_names(const Node& m, std::vector<Name>& out) {
    for (const auto& [k, child] : m.entries()) {
        if (child->is_map()) add_leaf_names(*child, out);
        else out.push_back(k.name);
    }
}

}  // namespace

bool LeafNames::holds_any(const NodePtr& map, std::span<const Name> names) {
    auto [at, made] = below_.try_emplace(map.get());
    std::vector<Name>& found = at->second.second;
    if (made) {
        at->second.first = map;
        add_leaf_names(*map, found);
        std::sort(found.begin(), found.end(), std::less<>());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        found.shrink_to_fit();
    }
    return std::any_of(names.begin(), names.end(),
                       [&](Name n) { return std::binary_search(found.begin(), found.end(), n, std::less<>()); });
}

Step<> select_keys(const NodePtr& tree, const std::vector<SelectKey>& keys, std::vector<std::string> from_keys,
                   const std::vector<IgnoreKey>& ignore_keys, const SaveParam& save, LeafNames& names) {
    if (!tree || !tree->is_map() || tree->empty()) return Step<>::failed("Wrong Input Data for select operation.");
    if (keys.empty()) return Step<>::failed("No key provided for select operation.");
    if (from_keys.empty() || (from_keys.front() != "ALL" && !is_snapshot_key(from_keys.front())))
        from_keys.insert(from_keys.begin(), create_snapshot_key(tree->size() - 1));
    else if (from_keys.front() != "ALL")
        from_keys.front() = create_snapshot_key(std::string_view(from_keys.front()).substr(8), "SNAPSHOT");
    bool formatted = std::find(from_keys.begin(), from_keys.end(), "CONFIG") == from_keys.end();
    auto result = Selection(keys, ignore_keys, save, formatted, names).walk(*tree, from_keys);
    if (!result) return Step<>::failed("Wrong input for select operation, Nothing matches with input keys.");
    return {std::move(result), {}};
}

// ---------------------------------------------------------------- group by

namespace {

// The map under `k` in a map being built: made here when missing, with
// room for `expected` entries, and copied first when another tree shares
// it. Null where a leaf stands.
Node* child_map(Node& parent, const Key& k, size_t expected) {
    const NodePtr* existing = parent.find(k);
    if (!existing) {
        auto fresh = Node::map();
        fresh->reserve(expected);
        Node* p = fresh.get();
        parent.append(k, std::move(fresh));
        return p;
    }
    if ((*existing)->is_leaf()) return nullptr;
    // Only this tree holds it, so it was made here and may still change.
    if (existing->use_count() == 1) return const_cast<Node*>(existing->get());
    auto copy = Node::map();
    copy->reserve(std::max(expected, (*existing)->size()));
    for (const auto& e : (*existing)->entries()) copy->append(e.first, e.second);
    Node* p = copy.get();
    parent.set(k, std::move(copy));
    return p;
}

// The levels above a subtree being regrouped: their keys, and the size of
// the map each key was read from, which bounds the keys the regrouped
// level can take, so that it is made with room for them. And the route
// the last subtree took into the result, the keys and the map each led
// to: the subtrees of a walk mostly take the route of the one before.
struct Levels {
    std::vector<Key> keys;
    std::vector<size_t> sizes;
    std::vector<Key> route;
    std::vector<Node*> route_maps;
};

void put_at(Node& result, const Key& k, Levels& above, const NodePtr& subtree) {
    // The maps under (k), (k, keys[0]), ... (k, keys[0], ..., keys[n - 2]);
    // the subtree goes in the last under keys[n - 1], or under k alone.
    const size_t n = above.keys.size();
    auto key_at = [&](size_t i) -> const Key& { return i == 0 ? k : above.keys[i - 1]; };
    size_t same = 0;
    while (same < n && same < above.route.size() && above.route[same] == key_at(same)) ++same;
    above.route.resize(same);
    above.route_maps.resize(same);
    Node* parent = same ? above.route_maps[same - 1] : &result;
    for (size_t i = same; i < n; ++i) {
        parent = child_map(*parent, key_at(i), above.sizes[i]);
        if (!parent) return;
        above.route.push_back(key_at(i));
        above.route_maps.push_back(parent);
    }
    const Key& last = n ? above.keys[n - 1] : k;
    const NodePtr* existing = parent->find(last);
    if (!existing) {
        parent->append(last, subtree);
    } else if ((*existing)->is_map() && subtree->is_map()) {
        if (Node* target = child_map(*parent, last, 0)) {
            if (target->empty()) parent->set(last, subtree);
            else merge_into(*target, subtree);
        }
    }
}

void group_into(const Node& m, Name id, const std::string& id_text, Levels& above, Node& result) {
    for (const auto& [k, child] : m.entries()) {
        if (k.type == id) {
            put_at(result, k, above, child);
            continue;
        }
        if (child->is_leaf()) throw HealthException("Wrong group id " + id_text + " for group by operation.");
        above.keys.push_back(k);
        above.sizes.push_back(m.size());
        group_into(*child, id, id_text, above, result);
        above.keys.pop_back();
        above.sizes.pop_back();
    }
}

NodePtr group_levels(const NodePtr& tree, std::span<const std::string> ids) {
    if (!tree || tree->is_leaf() || tree->empty()) throw HealthException("Wrong Input Data for group by operation.");
    Name id = intern(ids.front());
    const auto& top = tree->entries();
    bool at_top = std::all_of(top.begin(), top.end(), [&](const Node::Entry& e) { return e.first.type == id; });
    NodePtr level = at_top ? tree : do_group_by(tree, ids.front());
    if (ids.size() == 1) return level;
    auto out = Node::map();
    bool changed = level != tree;
    for (const auto& [k, child] : level->entries()) {
        NodePtr g = group_levels(child, ids.subspan(1));
        changed = changed || g != child;
        out->set(k, std::move(g));
    }
    return changed ? NodePtr(out) : tree;
}

}  // namespace

NodePtr do_group_by(const NodePtr& tree, const std::string& id) {
    if (id.empty()) throw HealthException("No Group ID for group by operation");
    if (!tree || tree->is_leaf() || tree->empty()) throw HealthException("Wrong Input Data for group by operation.");
    auto result = Node::map();
    Levels above;
    group_into(*tree, intern(id), id, above, *result);
    return result;
}

NodePtr do_multiple_group_by(const NodePtr& tree, const std::vector<std::string>& group_ids) {
    if (group_ids.empty()) throw HealthException("No Group ID for group by operation");
    return group_levels(tree, group_ids);
}

// ---------------------------------------------------------------- vectors

namespace {

// The sorted order of the keys of the last few maps sorted, by their keys
// in the maps' order: a run sorts the same nodes' names group after group,
// and comparing the keys themselves costs no text comparison.
class SortedOrders {
public:
    // Puts the positions of `entries` in sorted key order at the end of `order`.
    void sort(const std::vector<Node::Entry>& entries, std::vector<const Node::Entry*>& order) {
        const size_t first = order.size();
        for (const auto& e : entries) order.push_back(&e);
        auto begin = order.begin() + static_cast<std::ptrdiff_t>(first);
        auto by_key = [](const Node::Entry* a, const Node::Entry* b) { return key_less(a->first, b->first); };
        if (entries.size() <= kScan || entries.size() > kLargest) {
            std::sort(begin, order.end(), by_key);
            return;
        }
        for (Memo& m : memos_) {
            if (m.keys.size() != entries.size() ||
                !std::equal(m.keys.begin(), m.keys.end(), entries.begin(),
                            [](const Key& k, const Node::Entry& e) { return k == e.first; }))
                continue;
            for (size_t i = 0; i < m.positions.size(); ++i)
                begin[static_cast<std::ptrdiff_t>(i)] = &entries[m.positions[i]];
            return;
        }
        std::sort(begin, order.end(), by_key);
        Memo& m = memos_[next_++ % memos_.size()];
        m.keys.clear();
        for (const auto& e : entries) m.keys.push_back(e.first);
        m.positions.clear();
        for (auto it = begin; it != order.end(); ++it)
            m.positions.push_back(static_cast<uint32_t>(*it - entries.data()));
    }

private:
    static constexpr size_t kScan = 8;       // fewer are sorted at once
    static constexpr size_t kLargest = 4096;  // more are not kept
    struct Memo {
        std::vector<Key> keys;
        std::vector<uint32_t> positions;
    };
    std::array<Memo, 4> memos_;
    size_t next_ = 0;
};

SortedOrders& sorted_orders() {
    thread_local SortedOrders orders;
    return orders;
}

void collect(Name prefix, const Node& m, Vector& out, std::vector<const Node::Entry*>& order) {
    // Each level sorts its entries at the end of one shared buffer.
    const size_t first = order.size(), last = first + m.size();
    sorted_orders().sort(m.entries(), order);
    for (size_t i = first; i < last; ++i) {
        const Node::Entry& e = *order[i];
        const Node& child = *e.second;
        if (child.is_leaf()) {
            out.push_back(VectorElement{&child, prefix, e.first.name, e.first.has_type(types::KEY())});
            continue;
        }
        // Paths are interned: they are the tree's own, as many as its maps,
        // and the names of a group's saved lists point at them.
        Name path = prefix && !prefix->empty() ? joined_path(prefix, e.first.name) : e.first.name;
        collect(path, child, out, order);
    }
    order.resize(first);
}

}  // namespace

Vector find_kv_vector(const NodePtr& data) {
    Vector out;
    if (!data) return out;
    if (data->is_leaf()) {
        out.push_back(VectorElement{data.get(), nullptr, nullptr, false});
        return out;
    }
    out.reserve(data->size());
    Scratch<const Node::Entry*> order;
    collect(nullptr, *data, out, order.get());
    return out;
}

NodePtr apply_operator(const NodePtr& data, const std::string& group_id, const GroupFn& fn, GroupOver over) {
    if (!data || data->is_leaf() || data->empty()) throw HealthException("Wrong Input Data ");
    if (group_id.empty()) throw HealthException("No Group Id ");
    Name id = intern(group_id);
    auto out = Node::map();
    out->reserve(data->size());
    for (const auto& [k, child] : data->entries()) {
        if (k.type != id) {
            out->append(k, apply_operator(child, group_id, fn, over));
            continue;
        }
        GroupInput in;
        if (over == GroupOver::AllLeaves) in.vector = find_kv_vector(child);
        else in.keys = child->is_map() ? child->size() : 1;
        out->append(k, fn(in));
    }
    return out;
}

// ---------------------------------------------------------------- operations and assertions

Step<> do_operation(const OperationCall& call) {
    switch (operation_kind(call.op)) {
        case OperationKind::Binary: return binary_operation(call.op, call.first, call.second, call.on_common, call.save);
        case OperationKind::Apply: return apply_operation(call.op, call.first, call.comparison, call.second, call.save);
        case OperationKind::Simple: return simple_operation(call.op, call.first, call.second, call.save);
        case OperationKind::Aggregate: return aggregate_operation(call.op, call.first, call.group_ids, call.save);
        case OperationKind::Complex:
            return complex_operation(call.op, call.first, call.comparison, call.comparison_value, call.group_ids,
                                     call.save);
        case OperationKind::None: break;
    }
    return {};
}

namespace {

Value category_levels(const Value& category) {
    if (!category.is_text()) return Value();
    List levels;
    for (auto& level : split(upper(category.as_text()), ".")) levels.emplace_back(std::move(level));
    return Value(std::move(levels));
}

}  // namespace

Step<Value> do_assert(const AssertCall& call) {
    if (call.op != "ASSERT") return {};
    const NodePtr& data = call.data;
    if (!data || is_empty_map(data)) return Step<Value>::failed("Wrong Input Data for ASSERT operation.");
    Map record;
    record.set(Value(AssertResultKey::FAIL_MSG), Value(call.fail_message));
    record.set(Value(AssertResultKey::DESCRIPTION), call.description);
    record.set(Value(AssertResultKey::SUCCESS_MSG), call.success_message);
    List keys;
    bool success = true;
    if (data->is_leaf()) {
        if (data->value() == call.expected) return {};
        success = false;
    } else {
        Vector vector = find_kv_vector(data);
        if (vector.empty()) return {};
        for (const auto& e : vector) {
            if (e.value() == call.expected) continue;
            success = false;
            // Built in place: a braced list would copy the saved list once more.
            List key;
            key.reserve(2);
            key.emplace_back(e.path());
            key.push_back(e.leaf->saves_nothing() ? Value() : saved_to_value(*e.leaf));
            keys.push_back(Value::tuple(std::move(key)));
        }
    }
    record.set(Value(AssertResultKey::KEYS), Value(std::move(keys)));
    record.set(Value(AssertResultKey::CATEGORY), category_levels(call.category));
    record.set(Value(AssertResultKey::LEVEL), Value(call.level));
    record.set(Value(AssertResultKey::SUCCESS), Value(success));
    return {Value(std::move(record)), {}};
}

bool is_data_true(const NodePtr& data) {
    if (!data) return false;
    if (data->is_leaf()) return data->value().truthy();
    const auto& e = data->entries();
    return std::any_of(e.begin(), e.end(), [](const Node::Entry& x) { return is_data_true(x.second); });
}

}  // namespace zv::health
