/*
 * Helpers for reading diagnostic metadata and wording it for people. The field readers treat a
 * missing or none field as empty and throw ValueTypeError on a wrong shape, while object_entries()
 * and stat_of() let bad shapes pass as nothing. The text helpers build on them: node lists are
 * ordered by node_less(), cut to a limit and given a cause for each line shown. Version, number
 * and yes/no parsing reports "not understood" instead of guessing.
 */
#include "lib/collectinfo_analyzer/diagnostics_text.h"

#include "lib/collectinfo_analyzer/bundle_diagnostics.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <cctype>
#include <variant>

#include "lib/utils/constants.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv::diag {

namespace {

const Value kNone;
const Value kEmptyMap = Value::empty_map();
const Value kEmptyList = Value::empty_list();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using Part = std::variant<Int, std::string>;  // numbers sort before texts

std::vector<Part> node_parts(std::string_view key) {
    std::vector<Part> parts;
    size_t i = 0;
    while (i < key.size()) {
        size_t j = key.find_first_of(".:[]", i);
        if (j == std::string_view::npos) j = key.size();
        std::string_view piece = key.substr(i, j - i);
        if (!piece.empty()) {
            // The length limit bounds the number built below; a run of 30 or more digits is kept
            // as text.
            bool digits = std::all_of(piece.begin(), piece.end(), is_digit) && piece.size() < 30;
            if (digits) {
                Int n = 0;
                for (char c : piece) n = n * 10 + (c - '0');
                parts.emplace_back(n);
            } else {
                parts.emplace_back(std::string(piece));
            }
        }
        i = j + 1;
    }
    return parts;
}

[[noreturn]] void wrong_type(std::string_view key, std::string_view wanted, const Value& v) {
    throw ValueTypeError("field '" + std::string(key) + "' should be " + std::string(wanted) + ", not " + v.repr());
}

// Values of other kinds give an empty word, which matches neither the true words nor the false
// ones.
std::string word_of(const Value& v) {
    if (!v.is_text() && !v.is_bool() && !v.is_int()) return {};
    return lower(std::string(trim_view(v.str())));
}

}  // namespace

std::optional<std::string> numeric_version(std::string_view text) {
    std::string_view t = trim_view(text);
    size_t end = 0;
    while (end < t.size() && is_digit(t[end])) ++end;
    if (end == 0) return std::nullopt;
    // A dot is taken only when a digit follows it, so "6." gives "6".
    while (end + 1 < t.size() && t[end] == '.' && is_digit(t[end + 1])) {
        ++end;
        while (end < t.size() && is_digit(t[end])) ++end;
    }
    return std::string(t.substr(0, end));
}

std::optional<Int> read_int(const Value& v) {
    if (v.is_int()) return v.as_int();
    if (!v.is_text()) return std::nullopt;
    std::string_view t = trim_view(v.as_text());
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    // A lone sign is empty by now and is refused, as is anything with a non-digit. The length cap
    // is tested before the digits are added up.
    if (t.empty() || t.size() > 38 || !std::all_of(t.begin(), t.end(), is_digit)) return std::nullopt;
    Int n = 0;
    for (char c : t) n = n * 10 + (c - '0');
    return negative ? -n : n;
}

// Not the opposite of is_false_word(): for a word such as "maybe" both are false.
bool is_true_word(const Value& v) {
    std::string w = word_of(v);
    return w == "true" || w == "yes" || w == "1";
}

bool is_false_word(const Value& v) {
    std::string w = word_of(v);
    return w == "false" || w == "no" || w == "0";
}

std::string text_of(const Value& v) { return v.is_text() ? v.as_text() : v.str(); }

std::string plural(size_t n, std::string_view singular, std::string_view plural_form) {
    if (n == 1) return std::string(singular);
    return plural_form.empty() ? std::string(singular) + "s" : std::string(plural_form);
}

std::string count_of(size_t n, std::string_view singular, std::string_view plural_form) {
    return std::to_string(n) + " " + plural(n, singular, plural_form);
}

// With two items over the limit, the text ends in "(and 2 more)".
std::string summary(const std::vector<std::string>& items) {
    if (items.size() <= SUMMARY_LIMIT) return join(items, ", ");
    std::vector<std::string> head(items.begin(), items.begin() + SUMMARY_LIMIT);
    return join(head, ", ") + " (and " + std::to_string(items.size() - SUMMARY_LIMIT) + " more)";
}

bool node_less(std::string_view a, std::string_view b) {
    std::vector<Part> pa = node_parts(a), pb = node_parts(b);
    if (pa != pb) return pa < pb;
    return a < b;  // keys that split alike still sort one way
}

void sort_nodes(std::vector<std::string>& keys) { std::stable_sort(keys.begin(), keys.end(), node_less); }

// A recorded error class takes precedence over the free-text reason, which is used only when the
// class is blank.
std::string dropped_cause(const Value& entry) {
    std::string cls(trim_view(text_field(entry, "error_class")));
    if (!cls.empty()) return std::string(collectinfo_error_class_reason(cls));
    std::string reason(trim_view(text_field(entry, "reason")));
    return reason.empty() ? "returned no data" : reason;
}

std::string missing_cause(const Value& entry) {
    std::string by = text_field(entry, "advertised_by");
    if (!by.empty()) return "advertised by " + by;
    std::string reason(trim_view(text_field(entry, "reason")));
    return reason.empty() ? "not collected" : reason;
}

// The sort moves keys and pointers, not the entries, so `entries` must stay unchanged during the
// call. `cause` is called only for the lines that are shown.
std::vector<std::string> node_list_lines(const std::vector<Value>& entries, std::string (*cause)(const Value&)) {
    std::vector<std::pair<std::string, const Value*>> keyed;
    for (const Value& e : entries) {
        std::string key = text_field(e, "node_key");
        keyed.emplace_back(key.empty() ? "unknown" : key, &e);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return node_less(x.first, y.first); });
    std::vector<std::string> lines;
    for (size_t i = 0; i < keyed.size() && i < NODE_LIST_LIMIT; ++i)
        lines.push_back("  " + keyed[i].first + " (" + cause(*keyed[i].second) + ")");
    if (keyed.size() > NODE_LIST_LIMIT)
        lines.push_back("  (and " + std::to_string(keyed.size() - NODE_LIST_LIMIT) +
                        " more; the full list is in collectinfo_meta.json)");
    return lines;
}

bool selector_matches(std::string_view selector, std::string_view key) {
    if (!selector.empty() && selector.back() == '*') {
        std::string_view stem = selector;
        while (!stem.empty() && stem.back() == '*') stem.remove_suffix(1);
        // The stem must not be empty, so "*" alone matches nothing. "10.0.0.*" matches whatever
        // starts with "10.0.0.".
        return !stem.empty() && key.substr(0, stem.size()) == stem;
    }
    if (selector == key) return true;
    return key.size() > selector.size() && key.substr(0, selector.size()) == selector && key[selector.size()] == ':';
}

std::string trace_of(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string type = status == 0 && name ? name : typeid(e).name();
    // The demangled name is allocated with malloc, so it is freed here, after being copied. On
    // failure the pointer is null, which free() accepts.
    std::free(name);
    return "Traceback (most recent call last):\n  " + type + ": " + e.what();
}

Value stat_of(const Value& map, std::string_view key) {
    if (!map.is_map()) return Value();
    // A map backed by a text table is scanned in place, and a value is built just for the matching
    // key. That is why the result is returned by value, not by reference as in member().
    if (const TextTable* table = map.as_map().texts()) {
        for (size_t i = 0; i < table->size(); ++i)
            if (table->key(i) == key) return Value(table->value(i));
        return Value();
    }
    return member(map, key);
}

const Value& member(const Value& map, std::string_view key) {
    if (!map.is_map()) return kNone;
    const Value* v = map.find(Value(key));
    return v ? *v : kNone;
}

const Value& map_field(const Value& map, std::string_view key) {
    const Value& v = member(map, key);
    // None counts as absent here, so a null field reads as an empty map, and only a real value of
    // another kind throws.
    if (v.is_none()) return kEmptyMap;
    if (!v.is_map()) wrong_type(key, "an object", v);
    return v;
}

const Value& list_field(const Value& map, std::string_view key) {
    const Value& v = member(map, key);
    if (v.is_none()) return kEmptyList;
    if (!v.is_sequence()) wrong_type(key, "a list", v);
    return v;
}

std::string text_field(const Value& map, std::string_view key) {
    const Value& v = member(map, key);
    if (v.is_none()) return {};
    if (!v.is_text()) wrong_type(key, "a text", v);
    return v.as_text();
}

std::vector<std::string> node_keys_field(const Value& map, std::string_view key) {
    std::vector<std::string> out;
    for (const Value& v : list_field(map, key).as_list()) {
        // One entry that is not a text fails the whole field; nothing is skipped silently.
        if (!v.is_text()) wrong_type(key, "a list of node keys", v);
        out.push_back(v.as_text());
    }
    sort_nodes(out);
    return out;
}

// The lenient counterpart of list_field(): a field of the wrong shape gives no entries and items
// that are not maps are passed over. The entries are returned by value.
std::vector<Value> object_entries(const Value& map, std::string_view key) {
    std::vector<Value> out;
    const Value& v = member(map, key);
    if (!v.is_sequence()) return out;
    for (const Value& e : v.as_list())
        if (e.is_map()) out.push_back(e);
    return out;
}

}  // namespace zv::diag
