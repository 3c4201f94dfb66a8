/*
 * Reads the six inputs of the feature finder from the selected nodes in one concurrent round, then
 * hands them to it as they came, so that the getter itself keeps no data between calls.
 */
#include "lib/live_cluster/get_features_controller.h"

#include <utility>
#include <vector>

#include "lib/live_cluster/fan_out.h"
#include "lib/utils/async.h"
#include "lib/utils/common/features.h"

namespace zv {

asio::awaitable<FeatureInputs> fetch_feature_inputs(Cluster& cluster, NodeSelector nodes) {
    using Call = Cluster::NodeCall;
    // The order is fixed: replies are moved into FeatureInputs by position, so the first call must
    // fill service_stats and the last security_configs. A call added in the middle would shift
    // those after it into the wrong member without a compile error.
    std::vector<Call> calls = {
        [](Node& n) { return n.info_statistics(); },
        [](Node& n) { return n.info_all_namespace_statistics(); },
        [](Node& n) { return n.info_all_dc_statistics(); },
        [](Node& n) { return n.info_get_config("service"); },
        [](Node& n) { return n.info_get_config("namespace"); },
        [](Node& n) { return n.info_get_config("security"); },
    };
    std::vector<asio::awaitable<Value>> fetches;
    for (Call& call : calls) fetches.push_back(fan_out_value(cluster, nodes, std::move(call)));
    std::vector<Value> r = co_await gather(std::move(fetches));
    co_return FeatureInputs{std::move(r[0]), std::move(r[1]), std::move(r[2]),
                            std::move(r[3]), std::move(r[4]), std::move(r[5])};
}

GetFeaturesController::GetFeaturesController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

asio::awaitable<Value> GetFeaturesController::get_features(NodeSelector nodes) {
    FeatureInputs in = co_await fetch_feature_inputs(*cluster_, std::move(nodes));
    co_return find_nodewise_features(in.service_stats, in.ns_stats, in.xdr_dc_stats, in.service_configs,
                                     in.ns_configs, in.security_configs);
}

}  // namespace zv
