// One loaded bundle snapshot: it stands in for the live cluster wherever the
// output layer takes one (node names, ids, the expected principal, node
// addresses), and it is the data selector that every offline read goes
// through. It never changes after construction and hands out copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"
#include "lib/view/cluster_like.h"

namespace zv {

inline constexpr std::string_view UNKNOWN_PRINCIPAL = "UNKNOWN_PRINCIPAL";

// What a bundle recorded of one node, where the output layer reads a node.
struct CollectinfoNode {
    std::string timestamp;
    std::string node_name;
    std::string node_id = "N/E";
    std::string ip = "N/E";  // "<address>:<port>" as collected
    std::string zvd_build = "N/E";
    std::string zvd_version = "N/E";  // the edition's short form
    std::string cluster_name = "null";

    // The recorded address, whatever the argument says.
    std::string sock_name(bool use_fqdn = false) const {
        (void)use_fqdn;
        return ip;
    }
    // A leading "*" (how some bundles mark the principal) is dropped.
    void set_node_id(std::string id);
};

class CollectinfoSnapshot : public ClusterLike {
public:
    // `node_map` is {node key: {"zv_stat": {...}, "sys_stat": {...}}}; it is
    // cleaned of namespaces and sets whose names hold a blank.
    CollectinfoSnapshot(std::string cluster_name, std::string timestamp, Value node_map, std::string cinfo_file);

    const std::string& cluster_name() const { return cluster_name_; }
    const std::string& timestamp() const { return timestamp_; }
    // The bundle's input path.
    const std::string& cinfo_file() const { return cinfo_file_; }

    // ---- the cluster-like operations (selections are ignored)
    NodeDict<std::string> get_node_names(const OutputNodeSelection& selection = std::nullopt) override;
    NodeDict<std::string> get_node_ids(const OutputNodeSelection& selection = std::nullopt) override;
    // The highest known node id, ids compared as texts padded with "0" to
    // 16 characters; the only node's id when none is known and there is one
    // node; else UNKNOWN_PRINCIPAL.
    std::string get_expected_principal() override;
    // A bundle has no local node.
    std::string get_self_node() override { return {}; }
    NodeDict<std::string> get_node_sock_names() override;
    std::vector<std::string> get_node_ips(const std::string& key) override;

    NodeDict<CollectinfoNode> nodes() const { return nodes_; }
    // The node's record, or a new one named and identified by the key.
    std::vector<CollectinfoNode> get_node(const std::string& key) const;

    // ---- data
    // {node key: data} of "zv_stat" -> <type> (-> <stanza>) for the nodes
    // that `nodes` selects, "all" or "principal"; anything else throws
    // std::invalid_argument. A node lacking the type has no entry; a node
    // whose data cannot be read gets an empty map.
    Value get_data(std::string_view type, std::string_view stanza = "", std::string_view nodes = "all") const;
    // Views, without copying, of "zv_stat" -> <type> of every node that
    // holds it, in bundle order, for readers that only look (a bundle of a
    // hundred nodes holds tens of megabytes). They live until release().
    std::vector<std::pair<std::string, const Value*>> data_views(std::string_view type) const;
    // {node key: "sys_stat" -> <stanza>} for the nodes that hold it.
    Value get_sys_data(std::string_view stanza) const;
    bool has_sys_data(const std::string& key) const;
    // Node keys, in text order, whose "zv_stat" holds nothing a server sent.
    std::vector<std::string> nodes_without_zv_stat() const;
    // {node key: endpoint keys} of the peers each node advertised, and of
    // its own addresses; nodes with none are left out.
    NodeDict<std::vector<std::string>> get_advertised_peers() const;
    NodeDict<std::vector<std::string>> get_own_endpoints() const;
    NodeDict<std::string> get_zvd_build() const;
    NodeDict<std::string> get_zvd_version() const;
    NodeDict<std::string> get_cluster_name() const;

    // Drops the data, records and maps (the handler is closing).
    void release();

private:
    std::string expected_principal() const;
    Value select(std::string_view type, std::string_view stanza, const std::optional<std::string>& only) const;
    NodeDict<std::vector<std::string>> endpoints(const char* stanza) const;

    std::string cluster_name_;
    std::string timestamp_;
    Value node_map_;
    std::string cinfo_file_;
    NodeDict<CollectinfoNode> nodes_;
    NodeDict<std::string> node_names_;
    NodeDict<std::string> node_ids_;
};

// Endpoint keys from a "services" or "endpoints" value: a ";"-separated
// text, or a sequence of texts or (address, port, ...) items.
std::vector<std::string> endpoint_keys(const Value& value);

}  // namespace zv
