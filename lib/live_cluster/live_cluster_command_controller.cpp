/*
 * Links live commands to their mode's cluster: wraps it for the output layer, closes its
 * connections once the data is in, and packages printing for later.
 */
#include "lib/live_cluster/live_cluster_command_controller.h"

#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/live_cluster_like.h"

namespace zv {

std::shared_ptr<ClusterLike> LiveClusterCommandController::live_cluster_like() const {
    return std::make_shared<LiveClusterLike>(shared_cluster());
}

void LiveClusterCommandController::final_data_gathered() {
    if (const auto& cluster = shared_cluster()) cluster->close_connections_in_background();
}

Deferred LiveClusterCommandController::show_output(std::function<void(ClusterLike&)> print) const {
    // The returned closure shares ownership of this wrapper, which keeps the cluster alive until
    // printing.
    std::shared_ptr<ClusterLike> cluster = live_cluster_like();
    return [cluster, print = std::move(print)]() -> CommandResult {
        print(*cluster);
        return CommandResult();
    };
}

}  // namespace zv
