/*
 * Keeps data as a tree of shared nodes: map nodes hold ordered entries under interned keys, and
 * leaves hold a value with the named values saved beside it. A tree comes in through from_value,
 * grows through set, append and merge_into, and goes out through to_value. SavedList gathers the
 * saved entries of several operands, and finish folds them into one list with a single entry per
 * name. Names and joined paths live in process-wide tables that nothing here erases from, so equal
 * texts share one address. Nodes, saved lists and larger values are shared between owners rather
 * than copied.
 */
#include "lib/health/health_tree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "lib/utils/text.h"

namespace zv::health {

// ---------------------------------------------------------------- keys

namespace {

// The transparent tag, together with std::equal_to<>, lets find take a string_view, so a text
// already interned is looked up without building a std::string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

}  // namespace

// Returns the address of the one stored copy of the text. An unordered_set does not move its
// elements when it rehashes, so the address stays good as the table grows, and two interned Names
// are the same pointer exactly when their texts are equal.
Name intern(std::string_view text) {
    static std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
    auto it = texts.find(text);
    if (it == texts.end()) it = texts.emplace(text).first;
    return &*it;
}

namespace types {
// The local static interns the text on the first call; later calls return the kept pointer without
// a table lookup.
Name KEY() {
    static const Name name = intern("KEY");
    return name;
}
Name NODE() {
    static const Name name = intern("NODE");
    return name;
}
Name CLUSTER() {
    static const Name name = intern("CLUSTER");
    return name;
}
Name SNAPSHOT() {
    static const Name name = intern("SNAPSHOT");
    return name;
}
// The type that text_key gives to a key made of one text, as against the two texts of pair_key.
Name TEXT() {
    static const Name name = intern("");
    return name;
}
}  // namespace types

// Orders by the text of the name, then of the type, not by address, so the order does not depend
// on where the texts were allocated. Equal pointers skip the text comparison.
bool key_less(const Key& a, const Key& b) {
    if (a.name != b.name) {
        int c = a.name->compare(*b.name);
        if (c != 0) return c < 0;
    }
    return a.type != b.type && *a.type < *b.type;
}

// Remembers each joined pair, so "a" and "b" build the text "a/b" once and later calls only look
// it up. Both names must be non-null, since they are dereferenced on first use.
Name joined_path(Name a, Name b) {
    struct PairHash {
        size_t operator()(const std::pair<Name, Name>& p) const noexcept {
            return KeyHash()(Key{p.first, p.second});
        }
    };
    static std::unordered_map<std::pair<Name, Name>, Name, PairHash> paths;
    // One lookup serves both cases: a new pair enters with a null result, which is filled in below
    // before anyone can read it.
    auto [it, fresh] = paths.try_emplace({a, b}, nullptr);
    if (fresh) {
        std::string text(*a);
        text += '/';
        text += *b;
        it->second = intern(text);
    }
    return it->second;
}

Key pair_key(std::string_view name, std::string_view type) { return Key{intern(name), intern(type)}; }
Key text_key(std::string_view name) { return Key{intern(name), types::TEXT()}; }

// ---------------------------------------------------------------- saved entries

struct SavedName::Made {
    // Header of a text that is not interned; the characters follow it in the same allocation. The
    // count is a plain number, so copies sharing one block must not be made or dropped on two
    // threads at once.
    size_t refs;
    size_t size;
    char* text() { return reinterpret_cast<char*>(this + 1); }
};

// Puts header and characters in one block owned by a count of 1. bits_ holds either an interned
// Name or this block's address; the kMade bit tells them apart, so it must be a bit that alignment
// leaves zero in both.
SavedName::SavedName(std::string_view text) {
    void* room = ::operator new(sizeof(Made) + text.size());
    Made* m = new (room) Made{1, text.size()};
    text.copy(m->text(), text.size());
    bits_ = reinterpret_cast<uintptr_t>(m) | kMade;
}

// Shares the text of the given name and only changes the path: path "a" before a name with path
// "b" and text "x" reads "a/b/x".
SavedName::SavedName(Name path, const SavedName& name) : bits_(name.bits_) {
    retain();
    path_ = name.path_ ? joined_path(path, name.path_) : path;
}

// The text without its path; a null bits_ reads as empty.
std::string_view SavedName::own() const noexcept {
    if (bits_ & kMade) return {made()->text(), made()->size};
    return bits_ ? std::string_view(*reinterpret_cast<Name>(bits_)) : std::string_view();
}

void SavedName::append_to(std::string& out) const {
    if (path_) {
        out += *path_;
        out += '/';
    }
    out += own();
}

std::string SavedName::text() const {
    std::string out;
    append_to(out);
    return out;
}

// A name with a path is never blank, even when its own text is empty.
bool SavedName::blank() const noexcept { return !path_ && trim_view(own()).empty(); }

// Compares against path, slash and own text piece by piece, without building the whole. With path
// "a/b" and own text "x" the size must be 5 and text[3] a slash; checking the size first keeps
// that index in range.
bool SavedName::equals(std::string_view text) const noexcept {
    if (!path_) return own() == text;
    const std::string& path = *path_;
    return text.size() == path.size() + 1 + own().size() && text.starts_with(path) && text[path.size()] == '/' &&
           text.substr(path.size() + 1) == own();
}

// Equality is of the whole text, however it is split. Only two different paths need both texts
// built: "a" with "b/c" and "a/b" with "c" are both "a/b/c".
bool operator==(const SavedName& a, const SavedName& b) {
    if (a.path_ == b.path_) return a.bits_ == b.bits_ || a.own() == b.own();
    if (!a.path_) return b.equals(a.own());
    if (!b.path_) return a.equals(b.own());
    return a.text() == b.text();
}

void SavedName::retain() const noexcept {
    if (bits_ & kMade) ++made()->refs;
}

// Frees the block when the last sharer lets go; an interned text is left alone. bits_ is not
// cleared, so the object must not read its text afterwards.
void SavedName::release() noexcept {
    if (!(bits_ & kMade) || --made()->refs != 0) return;
    ::operator delete(made());
}

// The kinds held directly inside a SavedValue; the others go through a shared pointer.
bool SavedValue::kept_in_place(const Value& v) noexcept {
    return v.is_none() || v.is_bool() || v.is_int() || v.is_double();
}

// Takes only kinds that kept_in_place accepts. For none, the kind alone is the whole state.
void SavedValue::take_scalar(const Value& v) noexcept {
    kind_ = v.kind();
    if (v.is_bool()) {
        flag_ = v.as_bool();
    } else if (v.is_int()) {
        Int i = v.as_int();
        std::memcpy(whole_, &i, sizeof i);
    } else if (v.is_double()) {
        real_ = v.as_double();
    }
}

SavedValue::SavedValue(const Value& v) {
    if (kept_in_place(v)) {
        take_scalar(v);
        return;
    }
    // Kind Map marks "held through shared_", whatever the value's real kind: a text is stored this
    // way too, and get returns the value pointed at.
    kind_ = Value::Kind::Map;
    new (&shared_) std::shared_ptr<const Value>(std::make_shared<const Value>(v));
}

// Like the constructor, but a larger value is not copied.
SavedValue SavedValue::of(const NodePtr& leaf) {
    const Value& v = leaf->value();
    SavedValue out;
    if (kept_in_place(v)) {
        out.take_scalar(v);
    } else {
        out.kind_ = Value::Kind::Map;
        // The aliasing constructor points at the value while owning the leaf, so the leaf lives as
        // long as any saved entry that refers to it.
        new (&out.shared_) std::shared_ptr<const Value>(leaf, &v);
    }
    return out;
}

// The members overlay each other, so kind_ decides how to copy: a shared pointer must be
// constructed, while the scalars travel as the bytes of whole_.
SavedValue::SavedValue(const SavedValue& o) : kind_(o.kind_) {
    if (kind_ == Value::Kind::Map) new (&shared_) std::shared_ptr<const Value>(o.shared_);
    else std::memcpy(whole_, o.whole_, sizeof whole_);
}

SavedValue::SavedValue(SavedValue&& o) noexcept : kind_(o.kind_) {
    if (kind_ == Value::Kind::Map) new (&shared_) std::shared_ptr<const Value>(std::move(o.shared_));
    else std::memcpy(whole_, o.whole_, sizeof whole_);
}

// The argument is already a separate object, so assigning a value to itself works. Destroying and
// rebuilding is needed because the active member may change.
SavedValue& SavedValue::operator=(SavedValue o) noexcept {
    this->~SavedValue();
    new (this) SavedValue(std::move(o));
    return *this;
}

SavedValue::~SavedValue() {
    if (kind_ == Value::Kind::Map) shared_.~shared_ptr();
    kind_ = Value::Kind::None;
}

Value SavedValue::get() const {
    switch (kind_) {
        case Value::Kind::Bool: return Value(flag_);
        case Value::Kind::Int: {
            Int i;
            std::memcpy(&i, whole_, sizeof i);
            return Value(i);
        }
        case Value::Kind::Double: return Value(real_);
        case Value::Kind::Map: return *shared_;
        default: return Value();
    }
}

// A marker recognised by its address, not its content: saved_to_value turns it into none, whereas
// a null or otherwise empty list becomes an empty list.
const SavedPtr& absent_saved() {
    static const SavedPtr absent = std::make_shared<const SavedEntries>();
    return absent;
}

// ---------------------------------------------------------------- nodes

// The members of each kind, by the two overlays: a map's entries and
// index; a leaf's value (or a shared one's origin) and its saved list (or
// a selected one's name).
Node::Node(Kind kind) : kind_(kind) {
    // Members are constructed by placement according to the kind; the destructor must follow
    // exactly the same branches, or it would destroy a member that was never made.
    if (kind == Kind::Map) {
        new (&entries_) std::vector<Entry>();
        new (&index_) std::unique_ptr<uint32_t[]>();
        return;
    }
    if (kind == Kind::Shared) new (&origin_) NodePtr();
    else new (&value_) Value();
    if (kind == Kind::Leaf) new (&saved_) SavedPtr();
    else new (&name_) SavedName(Name{});
}

Node::~Node() {
    if (kind_ == Kind::Map) {
        entries_.~vector();
        index_.~unique_ptr();
        return;
    }
    if (kind_ == Kind::Shared) origin_.~NodePtr();
    else value_.~Value();
    if (kind_ == Kind::Leaf) saved_.~SavedPtr();
    else name_.~SavedName();
}

NodePtr Node::leaf(Value value, SavedPtr saved) {
    auto n = std::make_shared<Node>(Kind::Leaf);
    n->value_ = std::move(value);
    n->saved_ = std::move(saved);
    return n;
}

// Makes a leaf that carries one saved name for its own value instead of a list. Scalars are copied
// into it; a larger value stays in the origin leaf.
NodePtr Node::selected_leaf(const NodePtr& origin, SavedName name, bool formatted) {
    const Value& v = origin->value();
    bool copied = SavedValue::kept_in_place(v);
    auto n = std::make_shared<Node>(copied ? Kind::Selected : Kind::Shared);
    if (copied) n->value_ = v;
    else n->origin_ = origin->kind_ == Kind::Shared ? origin->origin_ : origin;
    n->name_ = std::move(name);
    n->formatted_ = formatted;
    return n;
}

// A Shared leaf hands out its origin's value by reference count, with no copy.
SavedValue Node::selected_value() const {
    if (kind_ == Kind::Shared) return SavedValue::of(origin_);
    return SavedValue(value_);
}

std::shared_ptr<Node> Node::map() { return std::make_shared<Node>(Kind::Map); }

// A selected leaf counts as one saved entry, so it never saves nothing; maps and leaves with a
// null or empty list do.
bool Node::saves_nothing() const {
    if (is_selected()) return false;
    return kind_ == Kind::Map || !saved_ || saved_->empty();
}

namespace {
// Maps of up to this many entries are searched in order and need no index.
constexpr size_t kScan = 8;
}

// Linear probing over a power-of-two table; a slot holds position + 1, and 0 means free. The loop
// ends only at a free slot, so the table must never be full.
void Node::index_insert(uint32_t i) const {
    size_t mask = index_size_ - 1;
    for (size_t slot = KeyHash()(entries_[i].first) & mask;; slot = (slot + 1) & mask) {
        if (index_[slot] == 0) {
            index_[slot] = i + 1;
            return;
        }
    }
}

// Returns the entry's position, or -1 for a missing key or a node that is not a map. The index is
// built by the first search that needs it.
std::ptrdiff_t Node::index_of(const Key& k) const {
    if (kind_ != Kind::Map) return -1;
    if (entries_.size() <= kScan) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == k) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    // Rebuilds when the index is missing or more than half full. Nine entries with room for nine
    // need at least 36 slots, so 64 are made, and these serve until the 33rd entry.
    if (index_size_ < entries_.size() * 2) {
        // Made for the entries the map has room for: a map being built
        // was made with room for what it will hold.
        size_t capacity = 16;
        while (capacity < std::max(entries_.size(), entries_.capacity()) * 4) capacity *= 2;
        // make_unique zeroes the array, which makes each slot free.
        index_ = std::make_unique<uint32_t[]>(capacity);
        index_size_ = static_cast<uint32_t>(capacity);
        for (size_t i = 0; i < entries_.size(); ++i) index_insert(static_cast<uint32_t>(i));
    }
    size_t mask = index_size_ - 1;
    for (size_t slot = KeyHash()(k) & mask;; slot = (slot + 1) & mask) {
        uint32_t at = index_[slot];
        if (at == 0) return -1;
        if (entries_[at - 1].first == k) return static_cast<std::ptrdiff_t>(at - 1);
    }
}

// The result points into the entry vector, so it is good only until an append makes the vector
// grow.
const NodePtr* Node::find(const Key& k) const {
    auto i = index_of(k);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

// Tries the position of an earlier hit first, which costs one comparison when several maps hold
// the key at the same place. An outdated hint falls back to the full search, and a miss leaves it
// unchanged.
const NodePtr* Node::find(const Key& k, size_t& hint) const {
    if (kind_ == Kind::Map && hint < entries_.size() && entries_[hint].first == k) return &entries_[hint].second;
    auto i = index_of(k);
    if (i < 0) return nullptr;
    hint = static_cast<size_t>(i);
    return &entries_[hint].second;
}

// Replaces the child of a present key in its old position, else appends.
void Node::set(const Key& k, NodePtr child) {
    auto i = index_of(k);
    if (i < 0) {
        append(k, std::move(child));
        return;
    }
    NodePtr& slot = entries_[static_cast<size_t>(i)].second;
    // maps_ counts the children that are maps, so the old child is taken off and the new one
    // added. This must come before the move, which empties child.
    maps_ = maps_ - slot->is_map() + child->is_map();
    slot = std::move(child);
}

// Does not look for the key: the caller must know it is absent, or the map holds it twice.
void Node::append(const Key& k, NodePtr child) {
    maps_ += child->is_map();
    entries_.emplace_back(k, std::move(child));
    // Past half full the index is made again, larger, when next searched.
    if (index_size_ != 0 && index_size_ >= entries_.size() * 2) index_insert(static_cast<uint32_t>(entries_.size() - 1));
}

NodePtr constant_leaf(Value typed) { return Node::leaf(std::move(typed)); }

// Adds what the target lacks; where both have a leaf, or a leaf meets a map, the target's child
// stays. {a: {x: 1}} merged with {a: {x: 2, y: 3}, b: 4} gives {a: {x: 1, y: 3}, b: 4}. Added
// children are shared with the source.
void merge_into(Node& target, const NodePtr& source) {
    if (!source || source->is_leaf()) return;
    for (const auto& [k, child] : source->entries()) {
        const NodePtr* existing = target.find(k);
        if (!existing) {
            target.set(k, child);
        } else if ((*existing)->is_map() && child->is_map()) {
            if ((*existing)->empty()) {
                target.set(k, child);
                continue;
            }
            // The joined map is a new node, because the existing child may also belong to another
            // tree, which must not change.
            auto joined = Node::map();
            for (const auto& e : (*existing)->entries()) joined->set(e.first, e.second);
            merge_into(*joined, child);
            target.set(k, std::move(joined));
        }
    }
}

// ---------------------------------------------------------------- conversions

NodePtr from_value(Value tree) {
    // Anything but a map becomes a leaf, including lists and tuples.
    if (!tree.is_map()) return Node::leaf(std::move(tree));
    auto n = Node::map();
    n->reserve(tree.size());
    // A text is read where it is; other kinds by their text form.
    auto text_of = [](const Value& v, std::string& room) -> std::string_view {
        if (v.is_text()) return v.as_text();
        room = v.str();
        return room;
    };
    // Two buffers, because both views of a pair key must be alive at once when pair_key reads
    // them.
    std::string first, second;
    for (auto& [k, v] : tree.as_map()) {
        // Only a tuple of exactly two parts becomes a pair key; other keys are read as one text.
        bool pair = k.is_tuple() && k.size() == 2;
        Key key = pair ? pair_key(text_of(k.as_list()[0], first), text_of(k.as_list()[1], second))
                       : text_key(text_of(k, first));
        // Distinct texts make distinct keys; other kinds could meet their text form.
        bool distinct = pair ? k.as_list()[0].is_text() && k.as_list()[1].is_text() : k.is_text();
        if (distinct) n->append(key, from_value(std::move(v)));
        else n->set(key, from_value(std::move(v)));
    }
    return n;
}

namespace {

// The outward form of a saved entry: a tuple of name, value and formatted flag.
Value saved_entry(std::string name, Value value, bool formatted) {
    List t;
    t.reserve(3);
    t.emplace_back(std::move(name));
    t.push_back(std::move(value));
    t.emplace_back(formatted);
    return Value::tuple(std::move(t));
}

}  // namespace

Value saved_to_value(const SavedPtr& saved) {
    if (saved == absent_saved()) return Value();
    List out;
    if (saved) {
        out.reserve(saved->size());
        for (const auto& e : *saved) out.push_back(saved_entry(e.name.text(), e.value.get(), e.formatted));
    }
    return Value(std::move(out));
}

// A selected leaf has no list, so its one entry is built from its name and value.
Value saved_to_value(const Node& leaf) {
    if (!leaf.is_selected()) return saved_to_value(leaf.saved_list());
    List out;
    out.push_back(saved_entry(leaf.selected_name().text(), leaf.value(), leaf.selected_formatted()));
    return Value(std::move(out));
}

// A leaf becomes a tuple of its value and its saved list, a map becomes a map, and pair keys
// become two-part tuples. from_value would read such a leaf tuple back as one plain value.
Value to_value(const Node& node) {
    if (node.is_leaf()) {
        List t;
        t.reserve(2);
        t.push_back(node.value());
        t.push_back(saved_to_value(node));
        return Value::tuple(std::move(t));
    }
    Map out;
    for (const auto& [k, child] : node.entries()) {
        Value key = k.is_pair() ? Value::tuple(List{Value(*k.name), Value(*k.type)}) : Value(*k.name);
        out.set(std::move(key), to_value(*child));
    }
    return Value(std::move(out));
}

Value to_value(const NodePtr& node) { return node ? to_value(*node) : Value(); }

// ---------------------------------------------------------------- saved lists

std::string VectorElement::path() const {
    if (!name) return " ";
    if (!parent || parent->empty()) return *name;
    std::string p(*parent);
    p += '/';
    p += *name;
    return p;
}

// Null and map operands add nothing. Parts point at the operand or its list without owning them,
// so operands must stay alive and unchanged until finish.
SavedList& SavedList::add(const Node* operand) {
    if (!operand || !operand->is_leaf()) return *this;
    if (operand->is_selected()) add_part(Part{nullptr, operand, {}, nullptr});
    else add_list(operand->saved_list());
    return *this;
}

SavedList& SavedList::add(const VectorElement& e) {
    if (!e.name) return add(e.leaf);
    // A key-level element puts only its parent in front of the saved names, leaving its own name
    // out.
    Name leaf = e.key_level ? nullptr : e.name;
    if (e.leaf->is_selected()) add_part(Part{nullptr, e.leaf, e.parent, leaf});
    else add_part(Part{&e.leaf->saved_list(), nullptr, e.parent, leaf});
    return *this;
}

SavedList& SavedList::add(const Vector& v) {
    for (const auto& e : v) add(e);
    return *this;
}

SavedList& SavedList::add_list(const SavedPtr& list) {
    add_part(Part{&list, nullptr, {}, nullptr});
    return *this;
}

void SavedList::add_part(const Part& p) {
    // Empty lists are dropped here, so count_ tells finish whether there is anything to fold. A
    // selected part stays, having one entry.
    if (!p.selected && (!*p.list || (*p.list)->empty())) return;
    // The first two parts need no extra storage. more_ is used only once both are taken, which
    // keeps the parts in the order they were added.
    if (count_ < 2) first_[count_++] = p;
    else more_.get().push_back(p);
}

namespace {

constexpr size_t kScanNames = 16;

// The path in front of a part's names, interned; null for none.
Name prefix_of(Name parent, Name leaf) {
    if (parent && parent->empty()) parent = nullptr;
    if (!leaf) return parent;
    if (!parent) return leaf->empty() ? nullptr : leaf;
    return joined_path(parent, leaf);
}

// The entries of a list being made, one per name: a scan while they are
// few, then open addressing over their positions (position + 1; 0 is free).
class NamedEntries {
public:
    // most must be at least the number of distinct names to come, since the table never grows. For
    // 20 names it gets 64 slots, so free ones remain to end each probe.
    explicit NamedEntries(size_t most) : out_(std::make_shared<SavedEntries>()) {
        out_->reserve(most);
        if (most <= kScanNames) return;
        size_t capacity = 32;
        while (capacity < most * 2) capacity *= 2;
        slots_.get().assign(capacity, 0);
    }

    // A name already present keeps its position and takes the value.
    void put(SavedName name, const SavedValue& value, bool formatted) {
        SavedEntries& out = *out_;
        const std::vector<uint32_t>& slots = slots_.view();
        if (slots.empty()) {
            for (SavedEntry& o : out)
                if (o.name == name) return replace(o, value, formatted);
            out.push_back(SavedEntry{std::move(name), value, formatted});
            return;
        }
        // Hashes the whole text, because equal names may be split differently between path and own
        // text.
        text_.clear();
        name.append_to(text_);
        size_t mask = slots.size() - 1;
        for (size_t slot = std::hash<std::string_view>()(text_) & mask;; slot = (slot + 1) & mask) {
            uint32_t at = slots[slot];
            if (at == 0) {
                out.push_back(SavedEntry{std::move(name), value, formatted});
                // The size after the push is the new entry's position + 1, the form the slots use.
                slots_.get()[slot] = static_cast<uint32_t>(out.size());
                return;
            }
            if (out[at - 1].name.equals(text_)) return replace(out[at - 1], value, formatted);
        }
    }

    SavedPtr take() { return std::move(out_); }

private:
    static void replace(SavedEntry& o, const SavedValue& value, bool formatted) {
        o.value = value;
        o.formatted = formatted;
    }

    std::shared_ptr<SavedEntries> out_;
    Scratch<uint32_t> slots_;
    std::string text_;  // the name being put, whole
};

}  // namespace

// Folds the parts in order, later values replacing earlier ones of the same name, then puts the
// result itself if it is to be saved. Parts [a=1, b=2] and [a=3], saving 5 as "b", give [a=3,
// b=5].
SavedPtr SavedList::finish(const SaveParam& save, std::string_view key, const Value& value, bool formatted) const {
    auto for_parts = [&](auto&& f) {
        for (size_t i = 0; i < count_; ++i) f(first_[i]);
        for (const Part& p : more_.view()) f(p);
    };
    if (!save) {
        // With nothing to save, no parts give null, and a single list without a prefix is returned
        // as it is, shared with its operand.
        if (count_ == 0) return nullptr;
        // Lists are kept with one entry per name.
        if (count_ == 1 && first_[0].list && !prefix_of(first_[0].parent, first_[0].leaf)) return *first_[0].list;
    }
    // Counts repeated names too, so it is an upper bound, as NamedEntries needs.
    size_t total = save ? 1 : 0;
    for_parts([&](const Part& p) { total += p.size(); });
    NamedEntries out(total);
    for_parts([&](const Part& p) {
        Name prefix = prefix_of(p.parent, p.leaf);
        // A blank name becomes the path alone.
        auto put = [&](const SavedName& name, const SavedValue& value, bool formatted) {
            if (!prefix) return out.put(name, value, formatted);
            if (name.blank()) return out.put(SavedName(prefix), value, formatted);
            out.put(SavedName(prefix, name), value, formatted);
        };
        if (p.selected) {
            put(p.selected->selected_name(), p.selected->selected_value(), p.selected->selected_formatted());
            return;
        }
        for (const SavedEntry& e : **p.list) put(e.name, e.value, e.formatted);
    });
    // An empty save name falls back to the key.
    if (save) out.put(SavedName(intern(save->empty() ? key : std::string_view(*save))), SavedValue(value), formatted);
    return out.take();
}

namespace {

// How often each value has been seen: by a scan of the few distinct values
// there mostly are, then by hash.
class Tally {
public:
    // Returns the count including this sighting. Values are kept by address, so they must stay in
    // place while the tally lives.
    size_t count(const Value& v) {
        if (!large_.empty()) return ++large_[&v];
        for (auto& [seen, n] : few_.get())
            if (*seen == v) return ++n;
        few_.get().push_back({&v, 1});
        // The 17th distinct value copies the counts into the hash table; from then on large_ is
        // not empty and few_ is no longer read.
        if (few_.view().size() > kFew) {
            for (const auto& [seen, n] : few_.view()) large_.emplace(seen, n);
        }
        return 1;
    }

private:
    static constexpr size_t kFew = 16;
    struct Hash {
        size_t operator()(const Value* v) const noexcept { return v->hash(); }
    };
    // Compares the values, not the addresses, so equal values at different places share one count.
    struct Same {
        bool operator()(const Value* a, const Value* b) const noexcept { return *a == *b; }
    };
    Scratch<std::pair<const Value*, size_t>> few_;
    std::unordered_map<const Value*, size_t, Hash, Same> large_;
};

}  // namespace

// Returns the most frequent value, which need not be a majority, or none for an empty input. On a
// tie the first to reach the top count wins: in [a, b, b, a], b reaches 2 first, and a's later 2
// is not greater.
Value find_majority_element(const std::vector<const Value*>& values) {
    if (values.empty()) return Value();
    Tally tally;
    const Value* leader = values.front();
    size_t leader_count = 0;
    for (const Value* v : values) {
        size_t c = tally.count(*v);
        if (*v == *leader) leader_count = c;
        else if (c > leader_count) {
            leader = v;
            leader_count = c;
        }
    }
    return *leader;
}

}  // namespace zv::health
