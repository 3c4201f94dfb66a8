// The base of every live-mode command controller: the cluster of its mode,
// built by the live root and handed down with the mode's state (command
// controllers are made afresh for each command, without arguments, so the
// cluster cannot travel through their constructors).
#pragma once

#include <functional>
#include <memory>

#include "lib/base_controller.h"
#include "lib/utils/deferred.h"

namespace zv {

class Cluster;
class ClusterLike;

class LiveClusterCommandController : public CommandController {
public:
    // The mode's cluster; empty until the live root has built it.
    std::shared_ptr<Cluster>& shared_cluster() const { return mode_state().live.cluster; }
    // The run's last command has its replies: the cluster's sockets are
    // closed beside the making of its output.
    void final_data_gathered() override;
    Cluster& cluster() const { return *shared_cluster(); }

    // The mode's cluster as the output layer's cluster.
    std::shared_ptr<ClusterLike> live_cluster_like() const;
    // A deferred call of `print` with that cluster (the show commands' output).
    Deferred show_output(std::function<void(ClusterLike&)> print) const;
};

}  // namespace zv
