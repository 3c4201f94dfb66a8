// Turning one typed line into commands: shell-style words, ";" between
// commands, "#" starting a comment; and reading command files for -e.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/util.h"

namespace zv {

using Command = std::vector<std::string>;

// Splits a line into commands of words. Throws ShellException
// "<reason>. Check that quotes are balanced." on an unbalanced quote or a
// trailing backslash.
std::vector<Command> clean_line(std::string_view line);

namespace startup {
// The command text of a command file: every line that is not blank or a
// whole-line comment, unchanged with its line ending. Throws
// std::runtime_error when the file cannot be read.
std::string parse_commands(const std::string& path);
}  // namespace startup

}  // namespace zv
