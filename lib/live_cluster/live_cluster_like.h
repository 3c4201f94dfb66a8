// The live `Cluster` seen through the output layer's `ClusterLike`: a
// command's `with` words become the cluster's node selection.
#pragma once

#include <memory>

#include "lib/view/cluster_like.h"

namespace zv {

class Cluster;
struct NodeSelector;

// An absent or empty selection, or {"all"}, means every node.
NodeSelector to_node_selector(const OutputNodeSelection& selection);

class LiveClusterLike : public ClusterLike {
public:
    explicit LiveClusterLike(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

    NodeDict<std::string> get_node_names(const OutputNodeSelection& selection) override;
    NodeDict<std::string> get_node_ids(const OutputNodeSelection& selection) override;
    std::string get_expected_principal() override;
    std::string get_self_node() override;
    NodeDict<std::string> get_node_sock_names() override;
    std::vector<std::string> get_node_ips(const std::string& key) override;

private:
    std::shared_ptr<Cluster> cluster_;
};

}  // namespace zv
