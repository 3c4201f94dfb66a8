// Asking for a secret: a terminal prompt without echo that always gives the
// echo back (Ctrl-C included), or one stripped line when input is not a
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Throws Interrupted when Ctrl-C or SIGTERM ends the prompt and
// ShellException on end of input.
std::string prompt_password(std::string_view prompt);

}  // namespace zv
