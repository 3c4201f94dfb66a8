// The one dynamically typed value that per-node data travels in, from node
// replies through getters, sheets, bundles and health trees.
//
// Servers send loosely typed text; the program reshapes it many times before
// printing, so a single small variant serves every subsystem. Maps keep
// insertion order (outputs follow it) with hashed lookup once they grow, and
// their keys are values themselves so that (namespace, set) tuples work.
// Integers are 128-bit because counters reach 2^64-1 and sums go past it.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/utils/errors.h"

namespace zv {

using Int = __int128;

class Value;
class Map;
using List = std::vector<Value>;

// A failure carried as data (a node that did not answer, a reply that did not
// parse). Keeps the original exception, and what callers ask of it, read
// once where the value is made: its kind, and the peer's own words for it.
struct ErrorValue {
    std::string message;
    std::exception_ptr cause;
    ErrorKind kind = ErrorKind::Other;
    std::string reason;
};

// A value of another kind than the one asked for: as_text() on an integer,
// the JSON form of an error value. A std::invalid_argument, which is what
// callers caught before it had a type of its own.
class ValueTypeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Value {
public:
    enum class Kind : uint8_t { None, Bool, Int, Double, Text, List, Tuple, Map, Error };

    Value() noexcept;
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept;
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Value(I i) noexcept : Value(static_cast<Int>(i), IntTag{}) {}
    Value(Int i) noexcept : Value(i, IntTag{}) {}
    Value(double d) noexcept;
    Value(const char* s);
    Value(std::string s);
    Value(std::string_view s);
    Value(List l);
    Value(Map m);
    Value(ErrorValue e);
    Value(std::initializer_list<Value> items);  // a list

    static Value tuple(List items);
    static Value error(std::string message, std::exception_ptr cause = nullptr);
    static Value from_exception(std::exception_ptr e);  // message from what()
    static Value empty_map();
    static Value empty_list();

    // Defined here, and only a value that owns memory leaves them: values
    // are moved and dropped at every step of every reshaping.
    Value(const Value& o) : kind_(o.kind_) {
        if (holds_memory()) copy_from(o);
        else take_bits(o);
    }
    Value(Value&& o) noexcept : kind_(o.kind_) {
        take_bits(o);
        o.kind_ = Kind::None;
        o.i_ = 0;
    }
    Value& operator=(const Value&);
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            if (holds_memory()) destroy();
            kind_ = o.kind_;
            take_bits(o);
            o.kind_ = Kind::None;
            o.i_ = 0;
        }
        return *this;
    }
    ~Value() {
        if (holds_memory()) destroy();
    }

    Kind kind() const noexcept { return kind_; }
    bool is_none() const noexcept { return kind_ == Kind::None; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_int() const noexcept { return kind_ == Kind::Int; }
    bool is_double() const noexcept { return kind_ == Kind::Double; }
    bool is_number() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Double; }
    bool is_text() const noexcept { return kind_ == Kind::Text; }
    bool is_list() const noexcept { return kind_ == Kind::List; }
    bool is_tuple() const noexcept { return kind_ == Kind::Tuple; }
    bool is_sequence() const noexcept { return kind_ == Kind::List || kind_ == Kind::Tuple; }
    bool is_map() const noexcept { return kind_ == Kind::Map; }
    bool is_error() const noexcept { return kind_ == Kind::Error; }

    // Checked accessors: a kind mismatch throws ValueTypeError. as_int()
    // also reads a bool, as_double() any number.
    bool as_bool() const;
    Int as_int() const;
    double as_double() const;  // Int or Double
    // (Defined here: the sheets and parsers call them once per cell.)
    const std::string& as_text() const {
        if (kind_ != Kind::Text) type_error("text");
        return *s_;
    }
    std::string& as_text() {
        if (kind_ != Kind::Text) type_error("text");
        return *s_;
    }
    const List& as_list() const {  // List or Tuple
        if (kind_ != Kind::List && kind_ != Kind::Tuple) type_error("list");
        return *l_;
    }
    List& as_list() {
        if (kind_ != Kind::List && kind_ != Kind::Tuple) type_error("list");
        return *l_;
    }
    const Map& as_map() const {
        if (kind_ != Kind::Map) type_error("map");
        return *m_;
    }
    Map& as_map() {
        if (kind_ != Kind::Map) type_error("map");
        return *m_;
    }
    const ErrorValue& as_error() const;

    // Python truthiness: none, false, 0, 0.0, "" and empty containers are false.
    bool truthy() const noexcept;

    // Map access (ValueTypeError on a value that is not a map). operator[]
    // turns a none value into an empty map first.
    Value& operator[](const Value& key);
    Value& operator[](Value&& key);
    Value& operator[](const char* key) { return (*this)[Value(key)]; }
    Value& operator[](const std::string& key) { return (*this)[Value(key)]; }
    const Value& at(const Value& key) const;  // throws std::out_of_range
    const Value* find(const Value& key) const noexcept;
    Value* find(const Value& key) noexcept;
    // As find with a text key, made into no value of its own: the look-ups
    // of fixed names that reading node replies is made of.
    const Value* find_text(std::string_view key) const noexcept;
    Value* find_text(std::string_view key) noexcept;
    bool contains(const Value& key) const noexcept { return find(key) != nullptr; }
    // The value at key, or `fallback` when this is not a map or lacks the key.
    const Value& get(const Value& key, const Value& fallback) const noexcept;
    // A temporary fallback would be returned by reference after its end:
    // with one, the value is returned as a copy.
    Value get(const Value& key, Value&& fallback) const;
    // The value at key, or a none value.
    const Value& get(const Value& key) const noexcept;

    // List access: push_back turns a none value into an empty list first;
    // an index past the end throws std::out_of_range.
    void push_back(Value v);
    const Value& operator[](size_t i) const;
    size_t size() const noexcept;  // items of a sequence/map, bytes of text, else 0
    bool empty() const noexcept { return size() == 0; }

    // The text form: texts as themselves, "True"/"False", "None", integers
    // in decimal, floats in their shortest round-trip form ("3.0", "1e-05"),
    // containers as "[...]", "(...)", "{k: v}" with quoted text items, and an
    // error as its message.
    std::string str() const;
    // Like str() but texts are quoted: the form items take inside containers.
    std::string repr() const;
    // JSON. indent < 0: one line with ", " and ": " separators; otherwise
    // members on their own lines indented by `indent`. Non-ASCII characters
    // are \u-escaped, non-finite floats written NaN/Infinity/-Infinity,
    // non-text keys quoted as their JSON text. An error value has no JSON
    // form: ValueTypeError.
    std::string to_json(int indent = -1) const;
    // The collectinfo bundle's form: two-blank indentation, "," and ":"
    // without blanks, NaN and infinities as null, invalid UTF-8 replaced by
    // U+FFFD before escaping, keys in insertion order.
    std::string to_bundle_json() const;

    size_t hash() const noexcept;

    friend bool operator==(const Value& a, const Value& b) noexcept;
    friend bool operator!=(const Value& a, const Value& b) noexcept { return !(a == b); }
    // A total order for sorting: numbers by value (bool counts as a number),
    // texts by bytes, sequences element-wise; different kinds by kind.
    friend bool operator<(const Value& a, const Value& b) noexcept;
    static int compare(const Value& a, const Value& b) noexcept;

private:
    struct IntTag {};
    Value(Int i, IntTag) noexcept;
    // The kinds from Text on own the memory their pointer points at.
    bool holds_memory() const noexcept { return kind_ >= Kind::Text; }
    // Frees the memory the value owns; the value is none after it.
    void destroy() noexcept;
    // The payload's bytes, whichever member is active: copied as bytes, no
    // inactive member is read. Pointers are shared, not copied.
    void take_bits(const Value& o) noexcept { std::memcpy(static_cast<void*>(&i_), &o.i_, sizeof i_); }
    // A deep copy of a value that holds memory, into this one of its kind.
    void copy_from(const Value& o);
    [[noreturn]] void type_error(const char* wanted) const;

    Kind kind_;
    union {
        bool b_;
        Int i_;
        double d_;
        std::string* s_;
        List* l_;
        Map* m_;
        ErrorValue* e_;
    };
};

struct ValueHash {
    size_t operator()(const Value& v) const noexcept { return v.hash(); }
};

// The texts of a map whose keys and values are all texts (a parsed
// "k=v;k=v" reply), in one buffer with their offsets: 8 bytes a field over
// the texts themselves, where a map of values costs several times the reply.
// Readers that only need texts use it as it is. Its maker sees to it that
// the keys differ, as a map's do.
class TextTable {
public:
    TextTable() = default;
    // Room for `entries` entries of `bytes` bytes of text in all.
    void reserve(size_t entries, size_t bytes);
    // False, with nothing added, when the buffer would outgrow its offsets.
    bool add(std::string_view key, std::string_view value);
    size_t size() const noexcept { return spans_.size(); }
    std::string_view key(size_t i) const noexcept {
        return {text_.data() + spans_[i].key_at, spans_[i].value_at - spans_[i].key_at};
    }
    std::string_view value(size_t i) const noexcept {
        size_t end = i + 1 < spans_.size() ? spans_[i + 1].key_at : text_.size();
        return {text_.data() + spans_[i].value_at, end - spans_[i].value_at};
    }
    // The position of `key`, or npos: a scan, fastest for the few keys of a
    // small reply (a large one is looked up through its map's index).
    size_t find(std::string_view key) const noexcept;

private:
    // Each key is followed by its value, and the value by the next key.
    struct Span {
        uint32_t key_at, value_at;
    };
    std::string text_;
    std::vector<Span> spans_;
};

// Insertion-ordered map with hashed lookup once it holds more than a few
// entries (small maps are scanned, which is faster and keeps them small).
//
// A map made from a TextTable keeps only the table until its entries are
// asked for as values: then they are built once, in order (the table stays,
// so texts() views taken before remain valid until the map is changed).
class Map {
public:
    using Entry = std::pair<Value, Value>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    Map();
    Map(std::initializer_list<Entry> entries);
    explicit Map(std::shared_ptr<const TextTable> texts);
    Map(const Map& o);
    Map(Map&&) noexcept;
    Map& operator=(const Map& o);
    Map& operator=(Map&&) noexcept;
    ~Map();

    size_t size() const noexcept { return texts_ ? texts_->size() : entries_.size(); }
    bool empty() const noexcept { return size() == 0; }
    iterator begin() { return changing().begin(); }
    iterator end() { return changing().end(); }
    const_iterator begin() const { return entries().begin(); }
    const_iterator end() const { return entries().end(); }
    // The table the entries come from, while the map is unchanged since it
    // was made from one; else nullptr.
    const TextTable* texts() const noexcept { return texts_.get(); }
    // Whether the entries exist as values (always, for a map not made from a table).
    bool values_built() const noexcept { return !texts_ || entries_.size() == texts_->size(); }

    // A look-up that misses builds no values of a table's entries.
    const Value* find(const Value& key) const noexcept;
    Value* find(const Value& key) noexcept;
    const Value* find_text(std::string_view key) const noexcept;
    Value* find_text(std::string_view key) noexcept;
    // The position of a text key among the entries, or npos: for readers of
    // a table's texts, whose values it builds none of.
    size_t position_of(std::string_view key) const noexcept;
    bool contains(const Value& key) const noexcept { return find(key) != nullptr; }
    const Value& at(const Value& key) const;  // throws std::out_of_range
    Value& operator[](const Value& key);      // inserts none when missing
    Value& operator[](Value&& key);           // the same, a missing key moved in
    // Inserts or replaces; a replaced key keeps its position.
    void set(Value key, Value value);
    bool erase(const Value& key);
    void clear();
    std::vector<Value> keys() const;
    const Entry& entry(size_t i) const { return entries()[i]; }

    friend bool operator==(const Map& a, const Map& b) noexcept;

private:
    static constexpr size_t kIndexThreshold = 8;
    std::ptrdiff_t index_of(const Value& key) const noexcept;
    // The hash the index files entry i under.
    size_t key_hash(size_t i) const noexcept;
    void rebuild_index() const;
    void index_last() const;  // files the entry just appended
    // The entries as values, built from the table on first use.
    const std::vector<Entry>& entries() const;
    // As entries(), for a change: the table no longer describes the map.
    std::vector<Entry>& changing();

    mutable std::vector<Entry> entries_;
    std::shared_ptr<const TextTable> texts_;
    struct Index;
    mutable std::unique_ptr<Index> index_;
};

// Decimal text of a 128-bit integer.
std::string int_to_string(Int v);
// The shortest round-trip text of a double, exponent form below 1e-4 and
// from 1e16 ("3.0", "0.0001", "1e-05", "1e+16", "nan", "inf").
std::string format_float(double d);
// Python-style quoted form of a text (single quotes unless it holds one and
// no double quote).
std::string quote_text(std::string_view s);
// A JSON string literal, ASCII only.
std::string json_quote(std::string_view s);

}  // namespace zv
