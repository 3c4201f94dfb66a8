/*
 * Pairs a print function with the shared cluster so that it can be called later.
 */
#include "lib/live_cluster/show_helpers.h"

#include "lib/live_cluster/live_cluster_command_controller.h"
#include "lib/live_cluster/live_cluster_like.h"

namespace zv {

std::shared_ptr<ClusterLike> live_cluster_like() {
    return std::make_shared<LiveClusterLike>(LiveClusterCommandController::shared_cluster());
}

Deferred show_output(std::function<void(ClusterLike&)> print) {
    // Made now and held by the closure, so it is still alive when the print runs.
    std::shared_ptr<ClusterLike> cluster = live_cluster_like();
    return [cluster, print = std::move(print)]() -> CommandResult {
        print(*cluster);
        return CommandResult();
    };
}

}  // namespace zv
