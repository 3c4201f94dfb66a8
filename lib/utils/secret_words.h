// Which words of a command are secrets: the values of the access-control
// password words and of the SSH secret options. One rule serves the command
// headers, the history, the watch header and the log lines, so a secret
// shown masked in one place is never shown plain in another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// What a masked secret shows as.
inline constexpr std::string_view kMaskedSecret = "****";

// The positions of the secret values among a command's words. The rule looks
// at the words wherever they stand, so a command inside another one (watch)
// is judged like the command itself.
std::vector<size_t> secret_positions(const std::vector<std::string>& words);

// Whether the words carry a secret (such a line stays out of the history).
bool line_carries_secret(const std::vector<std::string>& words);

// The words with every secret value replaced by kMaskedSecret.
std::vector<std::string> mask_secrets(const std::vector<std::string>& words);

// The secret values themselves, for the log lines to hide.
std::vector<std::string> secret_values(const std::vector<std::string>& words);

// For a line that cannot be split into words (an unbalanced quote): whether
// its raw text holds a password word anywhere.
bool raw_line_carries_secret(std::string_view line);

}  // namespace zv
