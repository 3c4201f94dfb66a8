/*
 * Evaluates the operators of health rules over trees of leaves, in five kinds: binary, apply,
 * simple, aggregate and complex. The entry points report a missing operand as a failed Step, then
 * walk the tree or, for aggregate and complex operators, regroup it and work on the leaves of each
 * group. binary_leaf holds the rules for two single values, and the comparisons inside the apply
 * and complex kinds reach it through holds. Operands that don't fit at one leaf mostly cost only
 * that leaf its value, while mismatched keys, oversized joins and empty groups throw
 * HealthException. Computed results carry a saved list built from the leaves behind them.
 */
#include "lib/health/operation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "lib/health/commands.h"
#include "lib/health/constants.h"
#include "lib/health/exceptions.h"
#include "lib/utils/bounded_read.h"
#include "lib/utils/utf8.h"
#include "lib/utils/util.h"

namespace zv::health {

// ---------------------------------------------------------------- the operator table

namespace {

// Booleans count as numbers throughout, so true + 2 is 3. Callers test with numeric or whole
// before they use as_real or as_whole.
bool numeric(const Value& v) { return v.is_bool() || v.is_int() || v.is_double(); }
bool whole(const Value& v) { return v.is_bool() || v.is_int(); }
Int as_whole(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }
double as_real(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.as_double(); }

// Two whole operands give a whole result as long as it fits: 7 - 10 is the whole number -3, while
// 7 - 2.5 is the float 4.5.
std::optional<Value> arithmetic(char op, const Value& a, const Value& b) {
    if (!numeric(a) || !numeric(b)) return std::nullopt;
    if (whole(a) && whole(b)) {
        Int x = as_whole(a), y = as_whole(b), r = 0;
        // The builtins report overflow where plain signed arithmetic would be undefined. Any
        // operator other than + and - multiplies here.
        bool overflow = op == '+'   ? __builtin_add_overflow(x, y, &r)
                        : op == '-' ? __builtin_sub_overflow(x, y, &r)
                                    : __builtin_mul_overflow(x, y, &r);
        if (!overflow) return Value(r);
    }
    // Reached with a fraction among the operands or after an overflow, so a result too large for
    // Int becomes an approximate float.
    double x = as_real(a), y = as_real(b);
    return Value(op == '+' ? x + y : op == '-' ? x - y : x * y);
}

std::optional<Value> ordering(std::string_view op, const Value& a, const Value& b) {
    int c;
    if (numeric(a) && numeric(b)) {
        // Not-a-number has no order, which the single int from compare can't express, so all four
        // orderings are false for it.
        if ((a.is_double() && std::isnan(a.as_double())) || (b.is_double() && std::isnan(b.as_double())))
            return Value(false);
        c = Value::compare(a, b);
    } else if (a.is_text() && b.is_text()) {
        // Texts compare byte by byte, not as numbers: "10" comes before "9".
        c = a.as_text().compare(b.as_text());
    } else {
        // A text against a number has no order. The empty result becomes a none leaf in operate
        // and false in holds.
        return std::nullopt;
    }
    if (op == "<") return Value(c < 0);
    if (op == ">") return Value(c > 0);
    if (op == "<=") return Value(c <= 0);
    return Value(c >= 0);
}

// Two booleans stay boolean; with a whole number on either side the bits are combined, so 4 ||
// true is 5. A fraction or a text gives no result.
std::optional<Value> bitwise(bool both, const Value& a, const Value& b) {
    if (!whole(a) || !whole(b)) return std::nullopt;
    if (a.is_bool() && b.is_bool()) return Value(both ? (a.as_bool() && b.as_bool()) : (a.as_bool() || b.as_bool()));
    Int x = as_whole(a), y = as_whole(b);
    return Value(both ? (x & y) : (x | y));
}

// `b` is the container: a text is searched for `a` as a substring, so an empty text is found in
// every text, and a list is searched for an equal item. A number can't be looked up in a text and
// gives no result.
std::optional<Value> contains(const Value& a, const Value& b) {
    if (b.is_text()) {
        if (!a.is_text()) return std::nullopt;
        return Value(b.as_text().find(a.as_text()) != std::string::npos);
    }
    if (b.is_sequence()) {
        const List& l = b.as_list();
        return Value(std::find(l.begin(), l.end(), a) != l.end());
    }
    return std::nullopt;
}

// How many bytes a leaf holds: a text its length, a list its items (one
// each, and their own).
size_t value_bytes(const Value& v) {
    if (v.is_text()) return v.as_text().size();
    if (!v.is_sequence()) return 1;
    size_t n = 0;
    // The extra one per item makes long lists of empty texts count too: ["ab", 7] is (1 + 2) + (1
    // + 1) = 5.
    for (const Value& item : v.as_list()) n += 1 + value_bytes(item);
    return n;
}

// A value an operation joins (a text or a list) grows only up to the
// setting: a statement such as `s = do s + s` doubles it every time.
void check_joined_size(const Value& a, const Value& b) {
    // Runs before the join, so an oversized result is never built. A result of exactly the limit
    // is allowed.
    const size_t limit = max_health_value_bytes();
    if (value_bytes(a) + value_bytes(b) > limit)
        throw HealthException("Value too large: the result would be larger than " + std::to_string(limit) +
                              " bytes (ZVSH_HEALTH_MAX_VALUE_BYTES)");
}

// An operator added here also needs a branch in binary_leaf; without one it is accepted as binary
// but has no result at any leaf.
constexpr std::array<std::string_view, 14> BINARY_OPERATORS = {"+",  "-",  "*",  "/",  "%%", "==", "!=",
                                                               "<",  ">",  "<=", ">=", "&&", "||", "IN"};

}  // namespace

size_t max_health_value_bytes() {
    return byte_limit_setting("ZVSH_HEALTH_MAX_VALUE_BYTES", kDefaultMaxHealthValueBytes);
}

bool is_binary_operator(std::string_view op) {
    return std::find(BINARY_OPERATORS.begin(), BINARY_OPERATORS.end(), op) != BINARY_OPERATORS.end();
}

// An empty optional means the operands don't fit the operator. The joins for texts and lists come
// first because arithmetic, which handles + after them, takes numbers only.
std::optional<Value> binary_leaf(std::string_view op, const Value& a, const Value& b) {
    if (op == "+" && a.is_text() && b.is_text()) {
        check_joined_size(a, b);
        return Value(a.as_text() + b.as_text());
    }
    // Lists join, so a node's own endpoints and its peers make one list.
    if (op == "+" && a.is_sequence() && b.is_sequence()) {
        check_joined_size(a, b);
        // Items of `a` come first, then those of `b`, and duplicates stay.
        List joined = a.as_list();
        joined.insert(joined.end(), b.as_list().begin(), b.as_list().end());
        return Value(std::move(joined));
    }
    if (op == "+" || op == "-" || op == "*") return arithmetic(op[0], a, b);
    if (op == "/") {
        if (!numeric(a) || !numeric(b)) return std::nullopt;
        // Dividing by zero gives 0, not an infinity or a failure, so a ratio over an empty total
        // can still be compared.
        if (as_real(b) == 0) return Value(0);
        // Division is done on reals even for whole operands: 6 / 4 is 1.5.
        return Value(as_real(a) / as_real(b));
    }
    if (op == "%%") {
        if (!numeric(a) || !numeric(b)) return std::nullopt;
        // Takes `a` percent of `b`: 30 %% 200 is 60.
        return Value(as_real(a) * as_real(b) / 100);
    }
    // Equality and inequality accept operands of every kind, so unlike the orderings they always
    // have a result.
    if (op == "==") return Value(a == b);
    if (op == "!=") return Value(a != b);
    if (op == "<" || op == ">" || op == "<=" || op == ">=") return ordering(op, a, b);
    if (op == "&&" || op == "||") return bitwise(op == "&&", a, b);
    if (op == "IN") return contains(a, b);
    return std::nullopt;
}

namespace {

// The comparison holds (a comparison that fails counts as not holding).
bool holds(std::string_view comparison, const Value& a, const Value& b) {
    auto r = binary_leaf(comparison, a, b);
    return r && r->truthy();
}

// Python's list notation of the group ids, as the messages show them.
std::string ids_text(const std::vector<std::string>& ids) {
    List l;
    for (const auto& id : ids) l.emplace_back(id);
    return Value(std::move(l)).str();
}

}  // namespace

// ---------------------------------------------------------------- binary

namespace {

// A leaf is never empty in this sense, even when its value is none.
bool is_empty_operand(const NodePtr& n) { return !n || (n->is_map() && n->empty()); }

// Marks a failure at one place in the tree: the value is none, and no saved list is attached.
NodePtr failed_leaf() { return Node::leaf(Value()); }

// Equal sizes and each key of `a` found in `b` are enough, given that no key occurs twice in one
// map.
bool same_keys(const Node& a, const Node& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries())
        if (!b.find(k)) return false;
    return true;
}

// Two maps are paired by key in the order of `a`, and a leaf facing a map is applied to each leaf
// below it. {x: 1, y: 2} + 10 gives {x: 11, y: 12}; {x: 1, y: 2} + {y: 5, z: 6} gives {y: 7} with
// on_common and throws without it.
NodePtr operate(std::string_view op, const Node& a, const Node& b, bool on_common, const SaveParam& save) {
    if (a.is_map() && b.is_map()) {
        // The recursion passes on_common down, so this check applies at each depth where two maps
        // meet.
        if (!on_common && !same_keys(a, b))
            throw HealthException("Wrong operands with non-matching keys for Binary operation.");
        auto out = Node::map();
        out->reserve(a.size());
        for (const auto& [k, v] : a.entries())
            if (const NodePtr* w = b.find(k)) out->append(k, operate(op, *v, **w, on_common, save));
        return out;
    }
    if (a.is_map() || b.is_map()) {
        // Only the map side is walked, but the operands keep their places, which matters for -, /
        // and the orderings.
        const Node& m = a.is_map() ? a : b;
        auto out = Node::map();
        out->reserve(m.size());
        for (const auto& [k, v] : m.entries())
            out->append(k, a.is_map() ? operate(op, *v, b, on_common, save) : operate(op, a, *v, on_common, save));
        return out;
    }
    auto r = binary_leaf(op, a.value(), b.value());
    if (!r) return failed_leaf();
    // The saved list reads the result, so it has to be finished before the next line moves the
    // result away.
    SavedPtr saved = SavedList().add(&a).add(&b).finish(save, " ", *r);
    return Node::leaf(std::move(*r), std::move(saved));
}

}  // namespace

Step<> binary_operation(std::string_view op, const NodePtr& a, const NodePtr& b, bool on_common,
                        const SaveParam& save) {
    // Only a missing operand fails here; an empty map passes and, against a leaf, yields an empty
    // map.
    if (!a || !b) return Step<>::failed("Wrong operands for Binary operation.");
    return {operate(op, *a, *b, on_common, save), {}};
}

// ---------------------------------------------------------------- apply

namespace {

// Tests each leaf of one tree against a set of leaves from the other and keeps the first tree's
// shape. It holds a view and a reference to the caller's arguments, so it must not outlive the
// call that makes it.
struct Apply {
    bool all;
    std::string_view comparison;
    const SaveParam& save;

    // Nested maps are reduced level by level with the same quantifier. For 5 with ">" against
    // leaves 3 and 7, any is true and all is false. An empty map gives true for all and false for
    // any.
    bool matches(const Value& x, const Node& y) const {
        if (y.is_leaf()) return holds(comparison, x, y.value());
        const auto& e = y.entries();
        auto test = [&](const Node::Entry& c) { return matches(x, *c.second); };
        return all ? std::all_of(e.begin(), e.end(), test) : std::any_of(e.begin(), e.end(), test);
    }

    NodePtr against(const Node& x, const Node& b) const {
        if (x.is_map()) {
            auto out = Node::map();
            out->reserve(x.size());
            for (const auto& [k, v] : x.entries()) out->append(k, against(*v, b));
            return out;
        }
        // The outcome is always a boolean: operands that can't be compared count as false, where
        // operate would leave a none leaf. The saved list names the tested leaf, not those it was
        // tested against.
        Value r(matches(x.value(), b));
        SavedPtr saved = SavedList().add(&x).finish(save, " ", r);
        return Node::leaf(std::move(r), std::move(saved));
    }

    static bool share_key(const Node& a, const Node& b) {
        const auto& e = a.entries();
        return std::any_of(e.begin(), e.end(), [&](const Node::Entry& x) { return b.find(x.first) != nullptr; });
    }

    // Goes down both maps together while they share at least one key, dropping keys of `a` that
    // `b` lacks. Once no key is shared, all of `b` at that point is the set to test against. With
    // a = {n1: {k: 5}} and b = {n1: {p: 3, q: 7}}, n1 pairs up, and 5 is then tested against both
    // 3 and 7.
    NodePtr walk(const Node& a, const Node& b) const {
        if (!a.is_map() || !b.is_map() || !share_key(a, b)) return against(a, b);
        auto out = Node::map();
        for (const auto& [k, v] : a.entries())
            if (const NodePtr* w = b.find(k)) out->append(k, walk(*v, **w));
        return out;
    }
};

}  // namespace

Step<> apply_operation(std::string_view op, const NodePtr& a, std::string_view comparison, const NodePtr& b,
                       const SaveParam& save) {
    if (!a || !b) return Step<>::failed("Wrong operands for Apply operation.");
    if (comparison.empty()) return Step<>::failed("Wrong operator for Apply operation.");
    // Any operator text but APPLY_TO_ALL is treated as APPLY_TO_ANY.
    return {Apply{op == "APPLY_TO_ALL", comparison, save}.walk(*a, *b), {}};
}

// ---------------------------------------------------------------- simple

namespace {

// Without a separator the text is split into words; with "," the text "a,b" becomes ["a", "b"]. An
// empty or non-text separator gives no result, as does a value that isn't text.
std::optional<Value> split_text(const Value& v, const Value& sep) {
    if (!v.is_text()) return std::nullopt;
    std::vector<std::string> pieces;
    if (sep.is_none()) pieces = split_words(v.as_text());
    else if (sep.is_text() && !sep.as_text().empty()) pieces = split(v.as_text(), sep.as_text());
    else return std::nullopt;
    List out;
    out.reserve(pieces.size());
    for (auto& p : pieces) out.emplace_back(std::move(p));
    return Value(std::move(out));
}

std::optional<Value> unique_items(const Value& v) {
    List items;
    if (v.is_sequence()) {
        items = v.as_list();
    } else if (v.is_text()) {
        // A text is checked character by character, so "abca" is not unique. The characters are
        // cut as UTF-8 sequences, since single bytes of different characters may coincide.
        const std::string& s = v.as_text();
        for (size_t i = 0; i < s.size();) {
            // At least one byte is taken, so the loop moves on even where no sequence length is
            // found.
            size_t n = std::max<size_t>(utf8_sequence_length(s, i), 1);
            items.emplace_back(s.substr(i, n));
            i += n;
        }
    } else {
        return std::nullopt;
    }
    // Sorting the local copy puts equal items side by side, so one pass over neighbours finds a
    // duplicate. No items at all count as unique.
    std::sort(items.begin(), items.end());
    return Value(std::adjacent_find(items.begin(), items.end()) == items.end());
}

NodePtr simple_leaf(std::string_view op, const Node& leaf, const Node* param, const SaveParam& save) {
    if (leaf.is_map()) {
        auto out = Node::map();
        out->reserve(leaf.size());
        for (const auto& [k, v] : leaf.entries()) out->append(k, simple_leaf(op, *v, param, save));
        return out;
    }
    // Static, so that the reference below has an object to bind to when there is no parameter.
    static const Value none;
    const Value& p = param ? param->value() : none;
    auto r = op == "SPLIT" ? split_text(leaf.value(), p) : unique_items(leaf.value());
    if (!r) return failed_leaf();
    SavedPtr saved = SavedList().add(&leaf).add(param).finish(save, " ", *r);
    return Node::leaf(std::move(*r), std::move(saved));
}

}  // namespace

Step<> simple_operation(std::string_view op, const NodePtr& a, const NodePtr& param, const SaveParam& save) {
    if (!a) return Step<>::failed("Wrong operands for Simple operation.");
    // simple_leaf reads the parameter as one value at each leaf, so a map is turned away before
    // the walk.
    if (param && param->is_map()) return Step<>::failed("Wrong parameter type (dictionary) for Simple operation.");
    return {simple_leaf(op, *a, param.get(), save), {}};
}

// ---------------------------------------------------------------- aggregate

namespace {

// A value that starts a fold: a number, a boolean, or text that reads as
// a float (the infinities and not-a-number included).
std::optional<double> fold_start(const Value& v) {
    if (numeric(v)) return as_real(v);
    if (!v.is_text()) return std::nullopt;
    if (auto d = convert_value(v, ValueType::Float)) return d->as_double();
    // Only texts that convert_value didn't take as a float get here. "-Infinity" is lowered, its
    // sign is noted and removed, and the rest matches "infinity", which gives minus infinity.
    std::string t = lower(trim_view(v.as_text()));
    bool neg = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
    if (t == "inf" || t == "infinity") return neg ? -INFINITY : INFINITY;
    if (t == "nan") return NAN;
    return std::nullopt;
}

// Collects addresses, not copies, so the vector must outlive the result.
Scratch<const Value*> plain_values(const Vector& vector) {
    Scratch<const Value*> out;
    out.get().reserve(vector.size());
    for (const auto& e : vector) out.get().push_back(&e.value());
    return out;
}

// Values that can't start a fold are skipped until one can; after that only real numbers and
// booleans join in, not numeric text. SUM over "x", "5", 3, "4" starts at 5, adds 3, skips "4" and
// gives 8.
Value numeric_fold(std::string_view op, const std::vector<const Value*>& values) {
    std::optional<double> res;
    size_t taken = 0;
    for (const Value* v : values) {
        if (!res) {
            res = fold_start(*v);
            // The starting value counts towards the average's divisor, while skipped ones do not.
            taken = res ? 1 : 0;
            continue;
        }
        if (!numeric(*v)) continue;
        double x = as_real(*v);
        if (op == "SUM" || op == "AVG") *res += x;
        else if (op == "MAX") *res = std::max(*res, x);
        else *res = std::min(*res, x);
        ++taken;
    }
    // No value could start the fold, so the group's result is none.
    if (!res) return Value();
    if (op != "AVG") return Value(*res);
    if (*res == 0) return Value();
    return Value(*res / static_cast<double>(taken));
}

Value logical_fold(bool both, const std::vector<const Value*>& values) {
    std::optional<Value> res;
    for (const Value* v : values) {
        if (!res) {
            // fold_start only decides whether the value may start; what is kept is its truth
            // value, not the number it read.
            if (fold_start(*v)) res = Value(v->truthy());
            continue;
        }
        // A value bitwise can't take, such as a text or a fraction, leaves the running result as
        // it was.
        if (auto r = bitwise(both, *res, *v)) res = std::move(*r);
    }
    return res ? *res : Value();
}

// Lists compare as sorted lists.
Value normalised(const Value& v) {
    // Only non-empty lists are reordered. A tuple keeps its order, so tuples with the same items
    // in another order stay different.
    if (!v.is_list() || v.empty()) return v;
    List l = v.as_list();
    std::sort(l.begin(), l.end());
    return Value(std::move(l));
}

// Items whose order as values tells equal ones only from unequal ones, and
// whose hashes agree with that: all of one kind, each a text, a whole
// number or none, or a tuple or list of those (a cluster's member lists).
bool hashes_in_order(const List& l) {
    auto plain = [](const Value& v) { return v.is_text() || v.is_int() || v.is_none(); };
    // The list must not be empty, since its first item sets the kind the others must have.
    const Value::Kind kind = l.front().kind();
    for (const Value& item : l) {
        // One kind throughout is required because values of different kinds may compare equal
        // without hashing alike.
        if (item.kind() != kind) return false;
        if (plain(item)) continue;
        if (!item.is_sequence()) return false;
        // Only one level of nesting is accepted; a sequence inside a sequence sends the whole list
        // to the sort by value.
        for (const Value& part : item.as_list())
            if (!plain(part)) return false;
    }
    return true;
}

std::vector<const Value*> sorted_as_values(const List& l) {
    std::vector<const Value*> sorted;
    sorted.reserve(l.size());
    for (const Value& item : l) sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const Value* a, const Value* b) { return *a < *b; });
    return sorted;
}

// A value as EQUAL compares it, normalised() without copying a list: its
// items are sorted by address, which puts them in the order sorting the
// items themselves would (the sort's steps follow only the comparisons).
// Items that hash in order are sorted by their hashes first: two lists
// hold the same items exactly when their items so sorted match one by one,
// and a hundred nodes' member lists then cost a hash per item and few
// comparisons of the items themselves.
class Normalised {
public:
    // Keeps a reference to `v` and pointers to its items, so `v` must stay alive and unchanged
    // while this object is in use. A value that isn't a non-empty list leaves sorted_ empty and is
    // later compared as it stands.
    explicit Normalised(const Value& v) : v_(v) {
        if (!v.is_list() || v.empty()) return;
        const List& l = v.as_list();
        by_hash_ = hashes_in_order(l);
        if (!by_hash_) {
            sorted_ = sorted_as_values(l);
            return;
        }
        // Each hash is computed once and stored beside its item, not again at each comparison of
        // the sort.
        std::vector<std::pair<size_t, const Value*>> keyed;
        keyed.reserve(l.size());
        for (const Value& item : l) keyed.emplace_back(item.hash(), &item);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            // Equal hashes fall back to the values, so different items with the same hash still
            // come in one fixed order in both lists.
            return a.first != b.first ? a.first < b.first : *a.second < *b.second;
        });
        sorted_.reserve(keyed.size());
        for (const auto& k : keyed) sorted_.push_back(k.second);
    }

    bool operator==(const Normalised& o) const {
        // A sorted list equals only a sorted list: no other value is a
        // non-empty list.
        if (sorted_.empty() || o.sorted_.empty()) return sorted_.empty() && o.sorted_.empty() && v_ == o.v_;
        // Must come before same(), which walks by the first list's length and indexes the second
        // with it.
        if (sorted_.size() != o.sorted_.size()) return false;
        // Lists sorted in different ways (whole numbers against fractions)
        // are compared as values: only the one sorted by hash is sorted again.
        if (by_hash_ != o.by_hash_) return same(as_values(), o.as_values());
        return same(sorted_, o.sorted_);
    }

private:
    // Gives the items in value order: sorted anew if they stand in hash order, else the order
    // already held.
    std::vector<const Value*> as_values() const { return by_hash_ ? sorted_as_values(v_.as_list()) : sorted_; }

    static bool same(const std::vector<const Value*>& a, const std::vector<const Value*>& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!(*a[i] == *b[i])) return false;
        return true;
    }

    const Value& v_;
    std::vector<const Value*> sorted_;  // a non-empty list's items; else empty
    // Stays false for values without sorted items, where equality returns before it looks at this.
    bool by_hash_ = false;
};

// True when the distinct values occur equally often, give or take one. Counts of 2 and 3 pass; 3
// and 1 do not. A single distinct value passes as well.
Value value_uniform(const std::vector<const Value*>& values) {
    std::unordered_map<Value, size_t, ValueHash> count;
    // Lists are sorted before they are counted, so the same items in another order add to one
    // count.
    for (const Value* v : values) ++count[normalised(*v)];
    size_t lo = SIZE_MAX, hi = 0;
    for (const auto& [v, c] : count) lo = std::min(lo, c), hi = std::max(hi, c);
    return Value(hi - lo <= 1);
}

Value group_function(std::string_view op, const GroupInput& in) {
    // Both counts are answered before the checks for missing input, so an empty group counts as 0
    // and does not throw.
    if (op == "COUNT") return Value(static_cast<Int>(in.keys));
    if (op == "COUNT_ALL") return Value(static_cast<Int>(in.vector.size()));
    Scratch<const Value*> plain = plain_values(in.vector);
    const std::vector<const Value*>& values = plain.view();
    // Has to run before a branch reads values.front(), which needs at least one value.
    auto insufficient = [&](const char* what) {
        if (values.empty()) throw HealthException(std::string("Insufficient input for ") + what + " operation ");
    };
    if (op == "SUM" || op == "MAX" || op == "MIN" || op == "AVG" || op == "AND" || op == "OR") {
        insufficient("vector");
        if (op == "AND" || op == "OR") return logical_fold(op == "AND", values);
        return numeric_fold(op, values);
    }
    if (op == "EQUAL") {
        insufficient("Equal");
        // The first value is prepared once and each value is compared with it, so a long group
        // costs one comparison per value rather than one per pair.
        Normalised first(*values.front());
        return Value(std::all_of(values.begin(), values.end(), [&](const Value* v) { return Normalised(*v) == first; }));
    }
    if (op == "FIRST") {
        insufficient("Random");
        return *values.front();
    }
    insufficient("Value Uniform");
    return value_uniform(values);
}

// Regroups by the ids (none: as it is) and applies at the last id, or at
// the cluster level, re-raising failures for the operation kind.
NodePtr per_group(const NodePtr& a, const std::vector<std::string>& group_ids, const char* kind, const GroupFn& fn,
                  GroupOver over) {
    // The regrouped tree may come out empty when the ids fit nothing in the data; that is reported
    // with the ids.
    NodePtr data = group_ids.empty() ? a : do_multiple_group_by(a, group_ids);
    if (is_empty_operand(data))
        throw HealthException("Invalid group ids " + ids_text(group_ids) + " for " + kind + " operation.");
    // Regrouping puts the last id innermost, so the function runs there. Without ids it runs once
    // for each cluster level.
    std::string at = group_ids.empty() ? "CLUSTER" : group_ids.back();
    try {
        return apply_operator(data, at, fn, over);
    } catch (const std::exception& e) {
        // Any standard exception from the grouping or the function leaves as a HealthException
        // whose message names the operation kind.
        throw HealthException(std::string(e.what()) + " for " + kind + " Operation");
    }
}

}  // namespace

Step<> aggregate_operation(std::string_view op, const NodePtr& a, const std::vector<std::string>& group_ids,
                           const SaveParam& save) {
    if (is_empty_operand(a)) return Step<>::failed("Wrong operand for Aggregation operation.");
    auto fn = [&](const GroupInput& in) {
        Value r = group_function(op, in);
        SavedPtr saved = SavedList().add(in.vector).finish(save, " ", r);
        return Node::leaf(std::move(r), std::move(saved));
    };
    // COUNT reads the number of keys and so asks for them; the other operators work on the group's
    // leaves.
    return {per_group(a, group_ids, "Aggregation", fn, op == "COUNT" ? GroupOver::Keys : GroupOver::AllLeaves), {}};
}

// ---------------------------------------------------------------- complex

namespace {

// True means that at least one value fails the comparison, and only the failing ones are saved.
// With "==" and an expected 5, the values 5, 5 and 6 give true and save just the 6.
NodePtr no_match(const Vector& vector, std::string_view comparison, const Value& value, const SaveParam& save) {
    if (vector.empty()) throw HealthException("Insufficient input for NO_MATCH operation ");
    // The MAJORITY text is a request, not a value to compare with: it is replaced by the element
    // find_majority_element picks from this group, so each group has its own expected value.
    bool majority = value.is_text() && value.as_text() == MAJORITY;
    Value match = majority ? find_majority_element(plain_values(vector).view()) : value;
    SavedList failing;
    bool any = false;
    for (const auto& e : vector) {
        // The group's value stands on the left, so "<" demands values below the expected one. A
        // pair that can't be compared counts as failing.
        if (holds(comparison, e.value(), match)) continue;
        failing.add(e);
        any = true;
    }
    SavedPtr saved = failing.finish(save, majority ? "Majority Value" : "Expected Value", match);
    return Node::leaf(Value(any), std::move(saved));
}

// Flags values further than multiplier standard deviations from the mean. For 1, 1, 1, 1, 11 the
// mean is 3 and the deviation sqrt(80 / 5) = 4; a multiplier of 1.5 allows -3 to 9, so the result
// is true and only the 11 is saved.
NodePtr sd_anomaly(const Vector& vector, const Value& multiplier, const SaveParam& save) {
    if (vector.empty() || !multiplier.truthy()) throw HealthException("Insufficient input for SD_ANOMALY operation ");
    if (!numeric(multiplier)) return Node::leaf(Value(false));
    NodePtr nothing = Node::leaf(Value(false), SavedList().finish(save, " ", Value(false)));
    // Two values always lie one deviation from their mean, whatever their distance, so fewer than
    // three say nothing.
    if (vector.size() < 3) return nothing;
    std::vector<double> x;
    for (const auto& e : vector) {
        // One value that isn't a number makes the whole group false instead of being left out. It
        // also keeps `x` and `vector` in step, which the indexing below relies on.
        if (!numeric(e.value())) return nothing;
        x.push_back(as_real(e.value()));
    }
    double mean = 0, var = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (double v : x) var += (v - mean) * (v - mean);
    double spread = as_real(multiplier) * std::sqrt(var / static_cast<double>(x.size()));
    SavedList outside;
    bool any = false;
    for (size_t i = 0; i < x.size(); ++i) {
        // The bounds themselves are inside, so a value exactly on one is not flagged.
        if (!(x[i] < mean - spread || x[i] > mean + spread)) continue;
        outside.add(vector[i]);
        any = true;
    }
    Value r(any);
    SavedPtr saved = outside.finish(save, " ", r);
    return Node::leaf(std::move(r), std::move(saved));
}

std::optional<Value> absolute_difference(const Value& a, const Value& b) {
    auto d = arithmetic('-', a, b);
    if (!d) return std::nullopt;
    if (d->is_int()) {
        Int i = d->as_int();
        if (i >= 0) return d;
        Int n = 0;
        // Negating by a checked subtraction catches the smallest Int, which has no positive
        // counterpart; its size is then returned as a float.
        if (!__builtin_sub_overflow(Int(0), i, &n)) return Value(n);
        return Value(-static_cast<double>(i));
    }
    return Value(std::fabs(d->as_double()));
}

// Compares each pair's absolute difference with `value` and marks both members when the comparison
// holds. For 1, 2, 10 with "> 8" only |1 - 10| = 9 qualifies, so 1 and 10 become true and 2 false.
// The number of pairs grows with the square of the group.
NodePtr diff(const Vector& vector, std::string_view comparison, const Value& value, const SaveParam& save) {
    if (vector.empty()) throw HealthException("Insufficient input for Diff operation ");
    std::vector<bool> mark(vector.size(), false);
    // A single value has no partner to differ from, so its result is none rather than false.
    bool failed = vector.size() < 2;
    for (size_t i = 0; i < vector.size() && !failed; ++i) {
        for (size_t j = i + 1; j < vector.size() && !failed; ++j) {
            auto d = absolute_difference(vector[i].value(), vector[j].value());
            // One pair without a difference, such as a text and a number, stops both loops and
            // turns the results for the whole group into none, even those already marked.
            if (!d) failed = true;
            else if (holds(comparison, *d, value)) mark[i] = mark[j] = true;
        }
    }
    auto out = Node::map();
    for (size_t i = 0; i < vector.size(); ++i) {
        Key key = pair_key(vector[i].path(), "KEY");
        if (failed) {
            out->set(key, Node::leaf(Value(), absent_saved()));
            continue;
        }
        // An element of vector<bool> is a proxy object, so the cast makes a plain bool for Value.
        Value m(static_cast<bool>(mark[i]));
        SavedPtr saved = SavedList().add(vector[i]).finish(save, " ", m);
        out->set(key, Node::leaf(std::move(m), std::move(saved)));
    }
    return out;
}

}  // namespace

Step<> complex_operation(std::string_view op, const NodePtr& a, std::string_view comparison, const NodePtr& value,
                         const std::vector<std::string>& group_ids, const SaveParam& save) {
    if (is_empty_operand(a)) return Step<>::failed("Wrong operand for Complex operation.");
    // Taken once for all groups: a missing operand becomes none, a leaf gives its value, and a map
    // is converted whole.
    Value v = !value ? Value() : value->is_leaf() ? value->value() : to_value(*value);
    auto fn = [&](const GroupInput& in) {
        if (op == "NO_MATCH") return no_match(in.vector, comparison, v, save);
        if (op == "SD_ANOMALY") return sd_anomaly(in.vector, v, save);
        // DIFF is what remains after the two named operators, so another complex operator needs
        // its own test above this.
        return diff(in.vector, comparison, v, save);
    };
    return {per_group(a, group_ids, "Complex", fn, GroupOver::AllLeaves), {}};
}

OperationKind operation_kind(std::string_view op) {
    static const std::unordered_map<std::string_view, OperationKind> kinds = {
        {"SUM", OperationKind::Aggregate},          {"MAX", OperationKind::Aggregate},
        {"MIN", OperationKind::Aggregate},          {"AVG", OperationKind::Aggregate},
        {"AND", OperationKind::Aggregate},          {"OR", OperationKind::Aggregate},
        {"EQUAL", OperationKind::Aggregate},        {"FIRST", OperationKind::Aggregate},
        {"VALUE_UNIFORM", OperationKind::Aggregate}, {"COUNT", OperationKind::Aggregate},
        {"COUNT_ALL", OperationKind::Aggregate},    {"DIFF", OperationKind::Complex},
        {"SD_ANOMALY", OperationKind::Complex},     {"NO_MATCH", OperationKind::Complex},
        {"APPLY_TO_ANY", OperationKind::Apply},     {"APPLY_TO_ALL", OperationKind::Apply},
        {"SPLIT", OperationKind::Simple},           {"UNIQUE", OperationKind::Simple},
    };
    // Binary operators are recognised from their own list, so they don't appear in the map. A text
    // found in neither gives None.
    if (is_binary_operator(op)) return OperationKind::Binary;
    auto it = kinds.find(op);
    return it == kinds.end() ? OperationKind::None : it->second;
}

}  // namespace zv::health
