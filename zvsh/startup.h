// The start-up road: options, configuration, mode choice, the combination
// checks, and then the run of the chosen mode.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace zv {

// (version, build) from the version text baked in at build time: a text
// still beginning with "$$" gives ("development", ""); otherwise the part
// before the first "-" and the part after the last "-".
std::pair<std::string, std::string> get_version(std::string_view text);

// Runs the whole program and returns the process exit status.
int run_zvsh(int argc, char** argv);

// Ends the process with `status` once run_zvsh has returned: the output
// buffers are flushed and nothing else is torn down (see startup.cpp).
[[noreturn]] void end_process(int status);

}  // namespace zv
