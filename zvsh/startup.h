// The start-up road: options, configuration, mode choice and the run.
#pragma once

namespace zv {

// Runs the whole program and returns the process exit status.
int run_zvsh(int argc, char** argv);

}  // namespace zv
