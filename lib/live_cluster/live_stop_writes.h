// Reading the live cluster's stop-writes state: the five readings the
// stop-writes analysis needs, fetched together, for `show stop-writes` and
// for the shell's warning before its first prompt.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "lib/live_cluster/get_controller.h"
#include "lib/utils/types.h"

namespace zv {

// The stop-writes entries of the nodes. for_mods: [namespace pattern, set
// pattern]; with both, only set limits are read.
asio::awaitable<StopWritesDict> get_stop_writes(std::shared_ptr<Cluster> cluster,
                                                NodeSelector nodes = NodeSelector::all(), ForMods for_mods = {});

// Whether any node of the cluster is refusing writes now.
asio::awaitable<bool> active_stop_writes(std::shared_ptr<Cluster> cluster);

}  // namespace zv
