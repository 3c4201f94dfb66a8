// The trees rule evaluation works on: immutable nodes shared by pointer, so
// that a selection, a regrouping or a variable passes subtrees and leaves on
// without copying them; keys are (name, TYPE) pairs of interned texts that
// compare by address. A leaf is a health value: the value and its saved
// list of (name, value, formatting flag) entries. Values appear only at the
// boundaries: the typed input tree comes in as a Value, and results go out
// as Values with (name, TYPE) tuple keys and (value, saved list) tuples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/health/scratch.h"
#include "lib/utils/value.h"

namespace zv::health {

// ---------------------------------------------------------------- keys

// One copy of each text, kept for the life of the process.
using Name = const std::string*;
Name intern(std::string_view text);

// A tree key: (name, TYPE), or a text level, whose type is "".
struct Key {
    Name name = nullptr;
    Name type = nullptr;
    bool operator==(const Key& o) const { return name == o.name && type == o.type; }
    bool is_pair() const { return !type->empty(); }
    bool has_type(Name t) const { return type == t; }
};
// Addresses are aligned, so their low bits are mixed in from above.
struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
        uint64_t x = reinterpret_cast<uintptr_t>(k.name) * 0x9E3779B97F4A7C15ULL ^ reinterpret_cast<uintptr_t>(k.type);
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ULL;
        return static_cast<size_t>(x ^ (x >> 32));
    }
};
// Sorted as the texts sort: by name, then type.
bool key_less(const Key& a, const Key& b);

// The interned "a/b", for paths of a tree's maps: joined once per pair.
Name joined_path(Name a, Name b);

Key pair_key(std::string_view name, std::string_view type);
Key text_key(std::string_view name);

// The level types the engine names itself, interned on first use rather
// than before main, so that a start which never checks health does not
// build the intern table.
namespace types {
Name KEY();
Name NODE();
Name CLUSTER();
Name SNAPSHOT();
Name TEXT();  // "", the type of a text level
}  // namespace types

class Node;
using NodePtr = std::shared_ptr<const Node>;

// ---------------------------------------------------------------- saved lists

// A saved entry's name: the interned text of the key that SELECT ... SAVE
// read, or a text of its own (a SAVE AS name) made once and shared by
// every list the entry is copied into; and, when a group takes its leaves'
// lists, the interned path put in front of it ("path/name"). Paths are the
// tree's, as few as its maps, so a group's names cost no text each. The
// count of a text of its own is not atomic: like the intern table, a rule
// run's trees belong to one thread at a time.
class SavedName {
public:
    explicit SavedName(Name interned) noexcept : bits_(reinterpret_cast<uintptr_t>(interned)) {}
    SavedName(std::string_view text);
    SavedName(const char* text) : SavedName(std::string_view(text)) {}
    SavedName(const std::string& text) : SavedName(std::string_view(text)) {}
    // `path`, "/" and `name`.
    SavedName(Name path, const SavedName& name);
    SavedName(const SavedName& o) noexcept : path_(o.path_), bits_(o.bits_) { retain(); }
    SavedName(SavedName&& o) noexcept : path_(o.path_), bits_(o.bits_) { o.bits_ = 0; }
    SavedName& operator=(SavedName o) noexcept {
        std::swap(path_, o.path_);
        std::swap(bits_, o.bits_);
        return *this;
    }
    ~SavedName() { release(); }

    std::string text() const;
    void append_to(std::string& out) const;
    // Whether the whole name is blank (a path in front is not).
    bool blank() const noexcept;
    bool equals(std::string_view text) const noexcept;
    friend bool operator==(const SavedName& a, const SavedName& b);
    friend bool operator==(const SavedName& a, std::string_view b) noexcept { return a.equals(b); }
    friend bool operator==(const SavedName& a, const char* b) noexcept { return a.equals(b); }

private:
    struct Made;
    static constexpr uintptr_t kMade = 1;
    Made* made() const noexcept { return reinterpret_cast<Made*>(bits_ & ~kMade); }
    std::string_view own() const noexcept;  // the name after the path
    void retain() const noexcept;
    void release() noexcept;

    Name path_ = nullptr;  // the path in front, or none
    uintptr_t bits_ = 0;   // a Name, or a Made with the low bit set; 0 once moved from
};

// A saved entry's value: a number, a boolean or none kept in place, any
// other value shared with the leaf it was read from, or made once. Values
// may be long lists (a node's peers), which copying per entry made the
// larger part of a run; and a number kept in place costs no count on the
// input tree's leaf, read when the entry is made and freed.
class SavedValue {
public:
    SavedValue() noexcept {}
    SavedValue(const Value& v);
    // Whether a value is kept in place rather than shared.
    static bool kept_in_place(const Value& v) noexcept;
    // The value of a leaf, shared with the leaf when it is not kept in place.
    static SavedValue of(const NodePtr& leaf);
    SavedValue(const SavedValue& o);
    SavedValue(SavedValue&& o) noexcept;
    SavedValue& operator=(SavedValue o) noexcept;
    ~SavedValue();

    Value get() const;
    friend bool operator==(const SavedValue& a, const Value& b) { return a.get() == b; }

private:
    void take_scalar(const Value& v) noexcept;

    Value::Kind kind_ = Value::Kind::None;  // Kind::Map (any other kind than those kept in place): shared
    union {
        uint64_t whole_[2];  // Int
        double real_;
        bool flag_;
        std::shared_ptr<const Value> shared_;
    };
};

struct SavedEntry {
    SavedName name;
    SavedValue value;
    bool formatted = true;
};
using SavedEntries = std::vector<SavedEntry>;
// Null for an empty list; `absent_saved()` for a list that is absent.
using SavedPtr = std::shared_ptr<const SavedEntries>;
const SavedPtr& absent_saved();

// SAVE clause: none without SAVE, "" for SAVE alone, else the SAVE AS name.
using SaveParam = std::optional<std::string>;

// ---------------------------------------------------------------- nodes

class Node {
public:
    using Entry = std::pair<Key, NodePtr>;

    static NodePtr leaf(Value value, SavedPtr saved = nullptr);
    // A leaf that SELECT ... SAVE took: it holds the value of the input
    // leaf `origin` (a copy of a number, a boolean or none, else shared),
    // and its saved list is the one entry (name, that value, formatted),
    // kept as those parts rather than made as a list.
    static NodePtr selected_leaf(const NodePtr& origin, SavedName name, bool formatted);
    static std::shared_ptr<Node> map();

    // Selected: a selected leaf with a copied value; Shared: one sharing it.
    enum class Kind : uint8_t { Map, Leaf, Selected, Shared };
    explicit Node(Kind kind);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    bool is_leaf() const { return kind_ != Kind::Map; }
    bool is_map() const { return kind_ == Kind::Map; }

    // Leaf: the plain value (none for a map).
    const Value& value() const;
    // Leaf: the saved list of a plain leaf (null for a selected leaf or a map).
    const SavedPtr& saved_list() const;
    // A selected leaf's one saved entry: its name, formatting and value.
    bool is_selected() const { return kind_ == Kind::Selected || kind_ == Kind::Shared; }
    const SavedName& selected_name() const { return name_; }
    bool selected_formatted() const { return formatted_; }
    SavedValue selected_value() const;
    // Leaf: whether its saved list has no entries (an absent list has none).
    bool saves_nothing() const;

    // Map: the entries in insertion order.
    const std::vector<Entry>& entries() const;
    size_t size() const { return entries().size(); }
    bool empty() const { return entries().empty(); }
    // Whether any child is a map (a map of leaves only needs no walking),
    // and whether any is a leaf (a map of maps holds no key to look up).
    bool has_maps() const { return maps_ > 0; }
    bool has_leaves() const { return size() > maps_; }
    const NodePtr* find(const Key& k) const;
    // The same, trying the position `hint` first and leaving there the
    // position found: maps made from the nodes' replies hold their keys in
    // the same order, so a key is mostly where it was in the last one.
    const NodePtr* find(const Key& k, size_t& hint) const;
    // Inserts or replaces (a replaced key keeps its position).
    void set(const Key& k, NodePtr child);
    // Adds a key the map does not hold yet (the caller knows it is new).
    void append(const Key& k, NodePtr child);
    void reserve(size_t n) { entries_.reserve(n); }

private:
    std::ptrdiff_t index_of(const Key& k) const;
    void index_insert(uint32_t i) const;

    // Each kind of node has its own members, overlaid: rule runs make and
    // drop nodes by the hundred thousand, and a node with its count fits
    // the allocator's fast bins.
    Kind kind_;
    bool formatted_ = true;  // Selected
    uint32_t maps_ = 0;      // Map: the children that are maps
    // Map: the size of the index, open addressing over entry positions
    // (position + 1; 0 is free), made when the map first holds more than
    // a few entries and is searched.
    mutable uint32_t index_size_ = 0;
    union {
        Value value_;                  // Leaf, Selected
        NodePtr origin_;               // Shared
        std::vector<Entry> entries_;   // Map
    };
    union {
        SavedPtr saved_;                                // Leaf
        SavedName name_;                                // Selected, Shared
        mutable std::unique_ptr<uint32_t[]> index_;     // Map
    };
};

inline const Value& Node::value() const {
    static const Value none;
    switch (kind_) {
        case Kind::Leaf:
        case Kind::Selected: return value_;
        case Kind::Shared: return origin_->value();
        case Kind::Map: break;
    }
    return none;
}

inline const SavedPtr& Node::saved_list() const {
    static const SavedPtr none;
    return kind_ == Kind::Leaf ? saved_ : none;
}

inline const std::vector<Node::Entry>& Node::entries() const {
    static const std::vector<Entry> none;
    return kind_ == Kind::Map ? entries_ : none;
}

// A health value made from a constant of the rule text.
NodePtr constant_leaf(Value typed);

// What a step of a rule's evaluation made, or the message of the health
// failure it found in its operands before it began (an absent or empty
// operand, a select that matches nothing). Those are the common failures
// of a run, a built-in rule failing so on every cluster that lacks its
// data, and they come back as data: throwing them cost more than the
// steps. What fails further in is thrown as a HealthException.
template <class T = NodePtr>
struct Step {
    T value{};
    std::string failure;  // empty: the step ran
    static Step failed(std::string message) { return Step{T{}, std::move(message)}; }
};

// Joins `source` into the map `target`: keys it lacks are added, maps are
// joined further down, and where both hold a leaf the target's stays. An
// empty target map takes the source's content. Shared maps are copied
// before they change.
void merge_into(Node& target, const NodePtr& source);

// ---------------------------------------------------------------- conversions

// The typed input tree (text levels and (name, TYPE) tuple keys).
NodePtr from_value(Value tree);
// Tuple keys, leaves as (value, saved list) tuples, saved entries as
// (name, value, formatting) tuples; none for a null node.
Value to_value(const NodePtr& node);
Value to_value(const Node& node);
Value saved_to_value(const SavedPtr& saved);
// A leaf's saved list as saved_to_value() gives it.
Value saved_to_value(const Node& leaf);

// ---------------------------------------------------------------- vectors and saved lists

// One element of a vector: a leaf and where it stands. Its path is the
// path of the map holding it, "/" and its key's name (the name alone at the
// top); the names of its saved list take the holding map's path in front
// when its key is a (name, KEY) pair, else its own path. Paths are made
// only where they are read: most groups read none of them.
struct VectorElement {
    const Node* leaf = nullptr;
    Name parent = nullptr;    // the holding map's path, interned; null at the top
    Name name = nullptr;      // the key's name; null for a vector of one bare leaf, whose path is " "
    bool key_level = false;   // whether the key is a (name, KEY) pair

    const Value& value() const { return leaf->value(); }
    std::string path() const;
};

// A vector's elements, in a list borrowed for its life.
class Vector {
public:
    using const_iterator = std::vector<VectorElement>::const_iterator;
    const_iterator begin() const { return elements_.view().begin(); }
    const_iterator end() const { return elements_.view().end(); }
    size_t size() const { return elements_.view().size(); }
    bool empty() const { return elements_.view().empty(); }
    const VectorElement& operator[](size_t i) const { return elements_.view()[i]; }

    void push_back(const VectorElement& e) { elements_.get().push_back(e); }
    void reserve(size_t n) { elements_.get().reserve(n); }

private:
    Scratch<VectorElement> elements_;
};

// Builds the saved list of a new health value from its operands' lists.
class SavedList {
public:
    SavedList& add(const Node* operand);  // a leaf's list; a map contributes nothing
    SavedList& add(const VectorElement& e);  // with the element's path in front of the names
    SavedList& add(const Vector& v);
    SavedList& add_list(const SavedPtr& list);
    // With SAVE, appends (save name or `key`, value, formatted); then keeps
    // one entry per name: the last value, at the first position.
    SavedPtr finish(const SaveParam& save, std::string_view key, const Value& value, bool formatted = true) const;

private:
    // A list, or a selected leaf's one entry, and the path in front of
    // its names: `parent`, then `leaf` when there is one (neither: the
    // names as they are).
    struct Part {
        const SavedPtr* list = nullptr;
        const Node* selected = nullptr;
        Name parent = nullptr;
        Name leaf = nullptr;
        size_t size() const { return selected ? 1 : (*list)->size(); }
    };
    void add_part(const Part& p);

    // Operations take one or two lists; groups take many.
    Part first_[2];
    size_t count_ = 0;
    Scratch<Part> more_;
};

// The most frequent value; among equally frequent ones, the one that first
// reached that count. None for no values.
Value find_majority_element(const std::vector<const Value*>& values);

}  // namespace zv::health
