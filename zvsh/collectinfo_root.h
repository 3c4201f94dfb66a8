// Collectinfo analyzer mode for the shell: builds the analyzer root over the
// -f path, greets with the bundle's snapshot, prints the diagnostics banner
// before a single command, and removes the extraction directory at the end.
#pragma once

namespace zv {

// Registers the analyzer root as the shell's "COLLECTINFO_ANALYZER" mode.
// Called from the program entry, like the other modes.
void register_collectinfo_analyzer_root();

}  // namespace zv
