#include "lib/utils/secret_words.h"

#include <algorithm>

namespace zv {

namespace {

bool is_prefix_of(const std::string& word, std::string_view full) {
    return !word.empty() && word.size() <= full.size() && full.compare(0, word.size(), word) == 0;
}

// The options whose next word is a secret, in any command.
bool is_secret_option(std::string_view w) { return w == "--ssh-pwd" || w == "--ssh-key-pwd"; }
// The words whose next word is a secret in an access-control command.
bool is_acl_secret_word(std::string_view w) { return w == "password" || w == "old" || w == "new"; }

// Where the first access-control command ("manage acl", shortened or not)
// begins, or words.size().
size_t acl_start(const std::vector<std::string>& words) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (is_prefix_of(words[i], "manage") && is_prefix_of(words[i + 1], "acl")) return i;
    return words.size();
}

}  // namespace

std::vector<size_t> secret_positions(const std::vector<std::string>& words) {
    std::vector<size_t> out;
    const size_t acl = acl_start(words);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        bool acl_word = acl < words.size() && i >= acl + 2 && is_acl_secret_word(words[i]);
        if (is_secret_option(words[i]) || acl_word) {
            out.push_back(i + 1);
            ++i;  // a value is never itself a secret word
        }
    }
    return out;
}

bool line_carries_secret(const std::vector<std::string>& words) { return !secret_positions(words).empty(); }

std::vector<std::string> mask_secrets(const std::vector<std::string>& words) {
    std::vector<std::string> masked = words;
    for (size_t i : secret_positions(words)) masked[i] = std::string(kMaskedSecret);
    return masked;
}

std::vector<std::string> secret_values(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (size_t i : secret_positions(words))
        if (!words[i].empty()) out.push_back(words[i]);
    return out;
}

bool raw_line_carries_secret(std::string_view line) {
    // Rough words: blanks apart, quotes and backslashes dropped.
    std::string word;
    auto holds = [&] { return is_secret_option(word) || is_acl_secret_word(word); };
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
            if (holds()) return true;
            word.clear();
        } else if (c != '"' && c != '\'' && c != '\\') {
            word += c;
        }
    }
    return holds();
}

}  // namespace zv
