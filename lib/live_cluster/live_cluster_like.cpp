/*
 * Forwards the output layer's questions to the live cluster, turning a command's node words into a
 * selection on the way and copying per-node details into plain containers.
 */
#include "lib/live_cluster/live_cluster_like.h"

#include "lib/live_cluster/client/cluster.h"

namespace zv {

NodeSelector to_node_selector(const OutputNodeSelection& selection) {
    // An empty list must not reach from_with_group: here it means no restriction, the same as an
    // absent one.
    if (!selection || selection->empty()) return NodeSelector::all();
    return NodeSelector::from_with_group(*selection);
}

NodeDict<std::string> LiveClusterLike::get_node_names(const OutputNodeSelection& selection) {
    return cluster_->get_node_names(to_node_selector(selection));
}

NodeDict<std::string> LiveClusterLike::get_node_ids(const OutputNodeSelection& selection) {
    return cluster_->get_node_ids(to_node_selector(selection));
}

std::string LiveClusterLike::get_expected_principal() { return cluster_->get_expected_principal(); }

std::string LiveClusterLike::get_self_node() { return cluster_->get_self_node(); }

NodeDict<std::string> LiveClusterLike::get_node_sock_names() {
    NodeDict<std::string> out;
    for (const auto& [key, node] : cluster_->nodes()) out.set(key, node->sock_name(false));
    return out;
}

// Returns one address for each node the key matches, in the order get_node gives them.
std::vector<std::string> LiveClusterLike::get_node_ips(const std::string& key) {
    std::vector<std::string> ips;
    for (const auto& node : cluster_->get_node(key)) ips.push_back(node->ip());
    return ips;
}

}  // namespace zv
