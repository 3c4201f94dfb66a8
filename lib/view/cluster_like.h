// What the output layer reads from the cluster it is handed: display names
// and ids of a node selection, the expected principal, the node on this
// host, and the nodes' addresses. The live `Cluster` and the analyzer's
// snapshot both implement it, so every output method serves both modes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/types.h"

namespace zv {

// A command's `with` value as the output methods receive it: no value, an
// empty list, the one-word list {"all"}, or node words.
using OutputNodeSelection = std::optional<std::vector<std::string>>;

class ClusterLike {
public:
    virtual ~ClusterLike() = default;

    // Node key -> display name, narrowed to the selection (the snapshot
    // ignores it).
    virtual NodeDict<std::string> get_node_names(const OutputNodeSelection& selection) = 0;
    // Node key -> node id, narrowed like the names.
    virtual NodeDict<std::string> get_node_ids(const OutputNodeSelection& selection) = 0;
    // The id of the node expected to be principal.
    virtual std::string get_expected_principal() = 0;
    // The id of the node running on this host; empty when there is none.
    virtual std::string get_self_node() = 0;
    // Node key -> "<ip>:<port>" of every known node (its socket name
    // without the host name).
    virtual NodeDict<std::string> get_node_sock_names() = 0;
    // The `ip` of each node that the key selects (`get_node(key)`).
    virtual std::vector<std::string> get_node_ips(const std::string& key) = 0;
};

}  // namespace zv
