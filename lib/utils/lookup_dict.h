// Text-keyed maps read loosely (by substring, prefix or suffix), returning
// every match so that the caller decides what several matches mean, and
// computing the shortest form of a key that still tells it apart.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zv {

// A read, removal or short-name request whose word matched nothing or was
// ambiguous; the message carries the quoted word.
class KeyLookupError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// Says which part of a key the word must match: anywhere, at its start or at its end.
enum class LookupMode { Lookup = 0, Prefix = 1, Suffix = 2 };
inline constexpr LookupMode LOOKUP_MODE = LookupMode::Lookup;
inline constexpr LookupMode PREFIX_MODE = LookupMode::Prefix;
inline constexpr LookupMode SUFFIX_MODE = LookupMode::Suffix;

namespace lookup_detail {
bool key_matches(std::string_view key, std::string_view word, LookupMode mode);
// Positions of the keys that match the word, in key order.
std::vector<size_t> matching(const std::vector<std::string>& keys, std::string_view word, LookupMode mode);
std::string shortest_prefix(const std::vector<std::string>& keys, std::string_view word, size_t minimum);
std::string shortest_suffix(const std::vector<std::string>& keys, std::string_view word, size_t minimum);
std::string shortname(const std::vector<std::string>& keys, LookupMode mode, std::string_view key,
                      size_t min_prefix, size_t min_suffix);
// The throwing functions are marked noreturn so that callers can go on to use a result, such as
// the first position, without a return after the call.
[[noreturn]] void throw_not_found(std::string_view word);
[[noreturn]] void throw_exact_not_found(std::string_view key);
[[noreturn]] void throw_ambiguous_removal(std::string_view word);

// Renders a value for str(), trying text first, then a repr() method, then numbers. Any other type
// gives a fixed placeholder, so LookupDict can hold types that have no text form. A bool counts as
// arithmetic and shows as 1 or 0.
template <class T>
std::string item_text(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        std::string out = "'";
        out += std::string_view(v);
        return out + "'";
    } else if constexpr (requires { v.repr(); }) {
        return v.repr();
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(v);
    } else {
        return "<value>";
    }
}
}  // namespace lookup_detail

// An insertion-ordered map held as two parallel vectors plus an index. Loose reads scan the keys
// in order, so their cost grows with the number of keys; exact reads go through the hash index.
// keys_[i] and values_[i] belong together and index_ maps keys_[i] to i, which each change must
// preserve.
template <class T>
class LookupDict {
public:
    explicit LookupDict(LookupMode mode = LOOKUP_MODE) : mode_(mode) {}

    LookupMode mode() const { return mode_; }

    // Stores or replaces the value of exactly this key; a replaced key keeps
    // its position.
    void add(const std::string& key, T value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            values_[it->second] = std::move(value);
            return;
        }
        // The size before the push is the position the new key is about to take, so this must come
        // before push_back.
        index_.emplace(key, keys_.size());
        keys_.push_back(key);
        values_.push_back(std::move(value));
    }

    // The keys that match the word, in order; empty when none does.
    std::vector<std::string> find_keys(std::string_view word) const {
        std::vector<std::string> out;
        for (size_t i : lookup_detail::matching(keys_, word, mode_)) out.push_back(keys_[i]);
        return out;
    }

    // Differs from find_keys only in throwing KeyLookupError when nothing matches, so the result
    // has at least one key.
    std::vector<std::string> get_key(std::string_view word) const {
        auto out = find_keys(word);
        if (out.empty()) lookup_detail::throw_not_found(word);
        return out;
    }

    // Returns copies in key order, so changing them leaves the dictionary as it was; the non-const
    // get_exact gives access to the stored value.
    std::vector<T> get(std::string_view word) const {
        auto pos = lookup_detail::matching(keys_, word, mode_);
        if (pos.empty()) lookup_detail::throw_not_found(word);
        std::vector<T> out;
        out.reserve(pos.size());
        for (size_t i : pos) out.push_back(values_[i]);
        return out;
    }

    // The reference points into values_, so an add of a new key, a remove or a clear can
    // invalidate it.
    const T& get_exact(std::string_view key) const {
        auto it = index_.find(std::string(key));
        if (it == index_.end()) lookup_detail::throw_exact_not_found(key);
        return values_[it->second];
    }
    T& get_exact(std::string_view key) {
        // Reuses the const lookup. Casting const away is allowed because this overload is only
        // called on a non-const object.
        return const_cast<T&>(static_cast<const LookupDict&>(*this).get_exact(key));
    }
    bool contains_exact(std::string_view key) const { return index_.count(std::string(key)) != 0; }

    // The word is matched by mode, not exactly, and must fit one key. In prefix mode with "show"
    // and "shower", removing "show" throws as ambiguous, although it is a full key.
    T remove(std::string_view word) {
        auto pos = lookup_detail::matching(keys_, word, mode_);
        if (pos.empty()) lookup_detail::throw_not_found(word);
        if (pos.size() > 1) lookup_detail::throw_ambiguous_removal(word);
        size_t i = pos.front();
        // Moved out before the erase destroys the element.
        T value = std::move(values_[i]);
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
        // Keys behind the removed one move down a position, so the index is rebuilt: after
        // removing the first of three keys, positions 1 and 2 become 0 and 1.
        index_.clear();
        for (size_t k = 0; k < keys_.size(); ++k) index_.emplace(keys_[k], k);
        return value;
    }

    // Matches loosely like get, so an empty word is contained in any dictionary that has keys;
    // contains_exact asks for the full key.
    bool contains(std::string_view word) const { return !lookup_detail::matching(keys_, word, mode_).empty(); }
    const std::vector<std::string>& keys() const { return keys_; }
    size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    void clear() {
        keys_.clear();
        values_.clear();
        index_.clear();
    }

    std::string str() const {
        std::string out = "{";
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (i) out += ", ";
            out += "'" + keys_[i] + "': " + lookup_detail::item_text(values_[i]);
        }
        return out + "}";
    }

    // The minimums are the least number of characters kept at each end. Prefix mode uses only
    // min_prefix and suffix mode only min_suffix. An unknown or ambiguous key throws
    // KeyLookupError.
    std::string get_shortname(std::string_view key, size_t min_prefix = 1, size_t min_suffix = 1) const {
        return lookup_detail::shortname(keys_, mode_, key, min_prefix, min_suffix);
    }

protected:
    LookupMode mode_;
    // Holds the insertion order that matching, keys() and str() follow.
    std::vector<std::string> keys_;
    std::vector<T> values_;
    std::unordered_map<std::string, size_t> index_;
};

// The prefix-mode dictionary of command tables and completion candidates.
template <class T>
class PrefixDict : public LookupDict<T> {
public:
    PrefixDict() : LookupDict<T>(PREFIX_MODE) {}
    // Prefix mode ignores the second minimum, so the result is the shortest distinguishing start,
    // at least one character long for a non-empty key.
    std::string get_prefix(std::string_view key) const { return this->get_shortname(key, 1, 1); }
};

}  // namespace zv
