// The process exit status: one value, written by the logger (and by a few
// commands) and read once when the run ends. Dependency-free on purpose.
#pragma once

namespace zv {

int get_exit_code();
void set_exit_code(int code);

}  // namespace zv
