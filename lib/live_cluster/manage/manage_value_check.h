// Checks on the values an operator types into a manage command before any
// of them is put into an info command: a ";" or a control character would
// end the value and start another parameter or command, and "=" or ":"
// inside a name the server reads as a key would shift its fields. Every
// manage leaf that builds an info request runs its values through here
// before the confirmation prompt, so a refused line sends nothing.
#pragma once

#include <string_view>

namespace zv {

// What the value becomes in the request; each role refuses more.
enum class InfoValueRole {
    Value,      // a parameter value: ";" and control characters
    Key,        // a name the server keys on (namespace, set, bin, ...): also "="
    IndexName,  // a secondary-index name: also ":"
};

// Throws ShellException "Invalid character '<c>' in <word>", a control
// character written as \xNN, for the first character the role refuses.
void check_info_value(std::string_view word, std::string_view value, InfoValueRole role = InfoValueRole::Value);

}  // namespace zv
