// The info outputs: network, namespace usage and objects, sets, secondary
// indexes, releases, memory, transactions, and the XDR and datacenter
// tables. Each reads with_ and timestamp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/value.h"
#include "lib/view/cluster_like.h"
#include "lib/view/core_view.h"

namespace zv {

struct InfoView {
    // {node: service statistics}; cluster names (accepted, not shown),
    // versions and builds {node: text or error}.
    static void info_network(const Value& stats, const Value& cluster_names, const Value& versions,
                             const Value& builds, ClusterLike& cluster, const ViewOptions& o = {});
    // The same table as text, to be printed later; none when there is nothing to show.
    static std::optional<std::string> info_network_text(const Value& stats, const Value& versions, const Value& builds,
                                                        ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {namespace: statistics}} and {node: service statistics}.
    static void info_namespace_usage(const Value& ns_stats, const Value& service_stats, ClusterLike& cluster,
                                     const ViewOptions& o = {});
    // As above, with {node: {namespace: configured rack id}} (may be empty).
    static void info_namespace_object(const Value& stats, const Value& rack_ids, ClusterLike& cluster,
                                      const ViewOptions& o = {});
    // {node: {(namespace, set): statistics}}.
    static void info_set(const Value& stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {"<ns> <set> <index>": statistics}} and {node: {namespace: config}}.
    static void info_sindex(const Value& sindex_stats, const Value& ns_configs, ClusterLike& cluster,
                            const ViewOptions& o = {});
    // {node: {"arch", "edition", "version", "os", "sha", "ve-sha", "fips-sha"}}.
    static void info_release(const Value& release_data, ClusterLike& cluster, const ViewOptions& o = {});

    // Service statistics and configuration, the namespace aggregate and the
    // builds (none when absent), each {node: ...}: the warnings, then the
    // headline table, and with `verbose` the three detail tables.
    static void info_memory(const Value& stats, const Value& configs, const Value& ns_agg, ClusterLike& cluster,
                            const Value& builds, bool verbose, const ViewOptions& o = {});
    // Logs the warnings about nodes whose memory figures are missing or host-wide.
    static void _warn_memory_gaps(const Value& node_names, const Value& stats, const Value& headline,
                                  const std::vector<std::string>& untracked_limits,
                                  const std::vector<std::string>& no_capacity,
                                  const std::vector<std::string>& missing_ns_stats);
    // {node: {namespace: statistics}} of the strong-consistency namespaces.
    static void info_transactions_monitors(const Value& ns_stats, ClusterLike& cluster, const ViewOptions& o = {});
    static void info_transactions_provisionals(const Value& ns_stats, ClusterLike& cluster,
                                               const ViewOptions& o = {});

    // {node: {dc: statistics merged with the dc's configuration}}.
    static void info_dc(const Value& stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: XDR statistics}, {node: build}, {node: XDR enabled flag}.
    static void info_old_XDR(const Value& stats, const Value& builds, const Value& xdr_enable, ClusterLike& cluster,
                             const ViewOptions& o = {});
    // {node: {dc: statistics}}: one table per dc, every node; reads timestamp only.
    static void info_XDR(const Value& stats, const Value& xdr_enable, ClusterLike& cluster, const ViewOptions& o = {});
};

}  // namespace zv
