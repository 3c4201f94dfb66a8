// The outputs of the manage commands: the per-node responses under the
// command's title, the checkpoint progress and the killed jobs.
#pragma once

#include <string_view>

#include "lib/utils/types.h"
#include "lib/utils/value.h"
#include "lib/view/cluster_like.h"
#include "lib/view/core_view.h"

namespace zv {

struct ManageView {
    // The per-node results of a manage command under its own title.
    static void print_info_responses(std::string_view title, const Value& responses, ClusterLike& cluster,
                                     const ModifierMap& mods = {});
    // Checkpoint progress: node key -> {is_parked, park_ms, namespaces}.
    // Uses with_ and timestamp.
    static void show_checkpoint_status(const Value& checkpoint_data, ClusterLike& cluster,
                                       const ViewOptions& o = {});
    // {node: {job id: record with "response"}}; timestamp.
    static void killed_jobs(ClusterLike& cluster, const Value& jobs_data, const ViewOptions& o = {});
};

}  // namespace zv
