// Live cluster mode for the shell: builds the live root from the shell's
// options, decides whether the shell is connected, logs the start-up
// warnings about the cluster, and serves the root to the prompt loop.
#pragma once

namespace zv {

// Registers the live root as the shell's "LIVE_CLUSTER" mode. Called from
// the program entry: a registration inside a static library could be
// dropped by the linker.
void register_live_cluster_root();

}  // namespace zv
