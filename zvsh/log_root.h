// Log-analyzer mode for the shell: builds the log-analyzer root over the -f
// path and serves it to the prompt loop.
#pragma once

namespace zv {

// Registers the log-analyzer root as the shell's "LOG_ANALYZER" mode.
// Called from the program entry, as the live mode's registration is.
void register_log_analyzer_root();

}  // namespace zv
