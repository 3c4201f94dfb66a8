// The features getter: the six fan-outs the feature finder reads, gathered
// concurrently, failed nodes left as their error objects for the finder to
// skip.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {

class Cluster;

class GetFeaturesController {
public:
    explicit GetFeaturesController(std::shared_ptr<Cluster> cluster);
    // {node: {feature: "YES" or "NO"}}, every feature in display order.
    asio::awaitable<Value> get_features(NodeSelector nodes = NodeSelector::all());

private:
    std::shared_ptr<Cluster> cluster_;
};

// The six raw inputs of the feature finder, in its argument order: service,
// namespace and datacenter statistics, then the service, namespace and
// security configurations; each {node: reply or error}. The summary reads
// the same fan-outs.
struct FeatureInputs {
    Value service_stats, ns_stats, xdr_dc_stats, service_configs, ns_configs, security_configs;
};
asio::awaitable<FeatureInputs> fetch_feature_inputs(Cluster& cluster, NodeSelector nodes);

}  // namespace zv
