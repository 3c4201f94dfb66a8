// Command lines that carry secrets: the SSH password and key pass phrase
// options, and the passwords of the access-control commands. Such a line
// stays out of the history, and wherever a line is shown (command headers,
// the watch header, logs) its secret values are masked.
#pragma once

#include <string>
#include <vector>

namespace zv {

bool line_carries_secret(const std::vector<std::string>& words);
// The words with every secret value replaced by "****".
std::vector<std::string> mask_secrets(const std::vector<std::string>& words);

}  // namespace zv
