/*
 * Finds keys by substring, prefix or suffix in a plain list and works out short forms that still
 * tell a key apart. matching scans the list with key_matches, and shortname picks the affix
 * searches by mode. These functions depend only on the keys, so they stay outside the LookupDict
 * template. Failures are reported as KeyLookupError.
 */
#include "lib/utils/lookup_dict.h"

#include <algorithm>

namespace zv::lookup_detail {

namespace {
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    // The size test must come first: the unsigned subtraction would wrap for a longer p and substr
    // would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
std::string quoted(std::string_view w) { return "'" + std::string(w) + "'"; }
}  // namespace

bool key_matches(std::string_view key, std::string_view word, LookupMode mode) {
    switch (mode) {
        case LookupMode::Prefix: return starts_with(key, word);
        case LookupMode::Suffix: return ends_with(key, word);
        case LookupMode::Lookup: break;
    }
    // An empty word is found in any key, and likewise counts as a prefix and suffix of it.
    return key.find(word) != std::string_view::npos;
}

std::vector<size_t> matching(const std::vector<std::string>& keys, std::string_view word, LookupMode mode) {
    std::vector<size_t> out;
    for (size_t i = 0; i < keys.size(); ++i)
        if (key_matches(keys[i], word, mode)) out.push_back(i);
    return out;
}

void throw_not_found(std::string_view word) {
    throw KeyLookupError("Unable to find keys with " + quoted(word));
}
void throw_exact_not_found(std::string_view key) { throw KeyLookupError("Unable to find key " + quoted(key)); }
void throw_ambiguous_removal(std::string_view word) {
    throw KeyLookupError("Prefix may not be ambiguous for removal: " + std::string(word));
}

namespace {
// One search for both ends: `from_end` mirrors every step.
std::string shortest_affix(const std::vector<std::string>& keys, std::string_view word, size_t minimum,
                           bool from_end) {
    auto fits = [&](std::string_view key, std::string_view part) {
        return from_end ? ends_with(key, part) : starts_with(key, part);
    };
    std::vector<const std::string*> targets;
    for (const auto& k : keys)
        if (fits(k, word)) targets.push_back(&k);
    if (targets.empty()) throw_not_found(word);
    if (targets.size() > 1)
        throw KeyLookupError(std::string("Unable to get ") + (from_end ? "suffix" : "prefix") +
                             " for an ambiguous key: " + quoted(word));
    // Tested after the checks above, so an unknown or ambiguous word still throws with a minimum
    // of 0.
    if (minimum == 0) return "";
    const std::string& target = *targets.front();

    std::vector<const std::string*> left;
    for (const auto& k : keys) left.push_back(&k);
    size_t p = 0;
    // Lengthens the affix until one key is left. With "alpha" and "alps" and the word "alpha",
    // "a", "al" and "alp" fit both, and "alph" leaves one, so p is 4. A single key skips the loop,
    // and minimum alone sets the length.
    while (left.size() > 1 && p < word.size()) {
        ++p;
        std::string_view part = from_end ? word.substr(word.size() - p) : word.substr(0, p);
        std::erase_if(left, [&](const std::string* k) { return !fits(*k, part); });
    }
    size_t n = std::max(p, minimum);
    if (n >= target.size()) return target;
    return from_end ? target.substr(target.size() - n) : target.substr(0, n);
}
}  // namespace

std::string shortest_prefix(const std::vector<std::string>& keys, std::string_view word, size_t minimum) {
    return shortest_affix(keys, word, minimum, false);
}
std::string shortest_suffix(const std::vector<std::string>& keys, std::string_view word, size_t minimum) {
    return shortest_affix(keys, word, minimum, true);
}

std::string shortname(const std::vector<std::string>& keys, LookupMode mode, std::string_view key,
                      size_t min_prefix, size_t min_suffix) {
    if (mode == LookupMode::Prefix) return shortest_prefix(keys, key, min_prefix);
    if (mode == LookupMode::Suffix) return shortest_suffix(keys, key, min_suffix);
    auto found = matching(keys, key, LookupMode::Lookup);
    if (found.empty()) throw_not_found(key);
    if (found.size() > 1) throw KeyLookupError("Unable to get shortname for an ambiguous key: " + quoted(key));
    // The two minimum parts would already cover the key, so shortening gains nothing.
    if (min_prefix + min_suffix >= key.size()) return std::string(key);
    std::string s = shortest_prefix(keys, key, min_prefix) + "..." + shortest_suffix(keys, key, min_suffix);
    // The dots cost three characters. With "alpha-northeast" and "alps-west" and minimums of 1,
    // "alph...ast" has 10 characters against 15 and is used; "alpha-east" would also need 10 and
    // stays whole.
    if (s.size() >= key.size()) return std::string(key);
    return s;
}

}  // namespace zv::lookup_detail
