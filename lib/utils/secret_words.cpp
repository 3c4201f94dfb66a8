#include "lib/utils/secret_words.h"

namespace zv {

namespace {

bool is_prefix_of(const std::string& word, const std::string& full) {
    return !word.empty() && full.compare(0, word.size(), word) == 0;
}

// The words after which the next word is a secret.
bool is_secret_option(const std::string& w) { return w == "--ssh-pwd" || w == "--ssh-key-pwd"; }
bool is_acl_command(const std::vector<std::string>& words) {
    return words.size() >= 2 && is_prefix_of(words[0], "manage") && is_prefix_of(words[1], "acl");
}
bool is_acl_secret_word(const std::string& w) { return w == "password" || w == "old" || w == "new"; }

}  // namespace

bool line_carries_secret(const std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        if (is_secret_option(words[i])) return true;
        if (i >= 2 && is_acl_command(words) && is_acl_secret_word(words[i]) && i + 1 < words.size()) return true;
    }
    return false;
}

std::vector<std::string> mask_secrets(const std::vector<std::string>& words) {
    std::vector<std::string> masked = words;
    bool acl = is_acl_command(words);
    for (size_t i = 0; i + 1 < masked.size(); ++i) {
        if (is_secret_option(masked[i]) || (acl && i >= 2 && is_acl_secret_word(masked[i]))) masked[i + 1] = "****";
    }
    return masked;
}

}  // namespace zv
