// The show outputs: configuration and statistics tables, the XDR tables,
// histograms and latencies, stop-writes, and the remaining show tables
// (mappings, the partition map, users and roles, modules, indexes, masking
// rules, the roster, best practices, jobs, racks and user agents).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"
#include "lib/view/cluster_like.h"
#include "lib/view/core_view.h"

namespace zv {

// A stop-writes map as a value: node -> {(namespace, set, metric): record}.
Value as_value(const StopWritesDict& data);

// {node: {a: {b: v}}} -> {node: {(a, b): v}}, in order; other node values kept.
Value squash_dict(const Value& data);

struct ShowView {
    // {namespace: {node: {"percentiles": [10 numbers]}}}; like, with_, timestamp.
    static void show_distribution(std::string_view title, const Value& histogram, std::string_view unit,
                                  std::string_view hist, ClusterLike& cluster, const ViewOptions& o = {});
    // {namespace: {node: {"values": {label: count}}, "columns": [...]}}.
    static void show_object_distribution(std::string_view title, const Value& histogram, std::string_view unit,
                                         std::string_view hist, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {hist: {"namespace": {ns: rows} | "total": rows}}} ->
    // {node: {(namespace, hist, slice): {column: value}}}.
    static Value format_latency(const Value& latency);
    static void show_latency(const Value& latency, ClusterLike& cluster, const ViewOptions& o = {});
    static void show_stop_writes(const StopWritesDict& stop_writes, ClusterLike& cluster, const ViewOptions& o = {});
    static void show_stop_writes(const Value& stop_writes, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {name: value}}; like, diff, with_, show_total, title_every_nth,
    // flip_output, timestamp.
    static void show_config(std::string_view title, const Value& configs, ClusterLike& cluster,
                            const ViewOptions& o = {});
    static void show_stats(std::string_view title, const Value& stats, ClusterLike& cluster,
                           const ViewOptions& o = {});
    // {node: {dc: {ns: config}}}: one table per namespace.
    static void show_xdr_ns_config(const Value& ns_configs, ClusterLike& cluster, const ViewOptions& o = {});
    // As above, or per datacenter with by_dc; no diff.
    static void show_xdr_ns_stats(const Value& ns_stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {dc: config}}: one show_config table per datacenter.
    static void show_xdr_dc_config(const Value& dc_configs, ClusterLike& cluster, const ViewOptions& o = {});
    static void show_xdr_dc_stats(const Value& dc_stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {dc: {ns: {"b64-exp", "exp"}}}}; no node column.
    static void show_xdr_filters(const Value& xdr_filters, const ViewOptions& o = {});

    // {IP: node id} ("IP", "NODE-ID") or {node id: addresses} ("NODE-ID",
    // "IPs"); like, timestamp.
    static void show_mapping(std::string_view col1, std::string_view col2, const Value& mapping,
                             const ViewOptions& o = {});
    // {node: {namespace: partition counts}}; with_, timestamp.
    static void show_pmap(const Value& pmap_data, ClusterLike& cluster, const ViewOptions& o = {});
    // {user: {"roles", "read-info", "write-info", "auth-mode", ...}}; like, timestamp.
    static void show_users(const Value& users_data, const ViewOptions& o = {});
    // {node: {user: record}}; like (over node keys), with_, timestamp.
    static void show_users_stats(ClusterLike& cluster, const Value& users_data, const ViewOptions& o = {});
    // {role: {"privileges", "whitelist", "read-quota", "write-quota"}}; like, timestamp.
    static void show_roles(const Value& roles_data, const ViewOptions& o = {});
    // {file name: {"hash", "type"}}; like, timestamp.
    static void show_udfs(const Value& udfs_data, const ViewOptions& o = {});
    // {"Filename", "Type", "Content"} as plain text; timestamp.
    static void show_single_udf(const Value& udf_info, std::string_view filename, const ViewOptions& o = {});
    // A list of index records; like (over "indexname"), timestamp.
    static void show_sindex(const Value& sindexes_data, const ViewOptions& o = {});
    // A list of masking rules as the server reports them; timestamp.
    static void show_masking_rules(const Value& masking_data, const ViewOptions& o = {});
    // {node: {namespace: {"roster", "pending_roster", "observed_nodes"}}};
    // diff, for_, with_, flip_output, timestamp.
    static void show_roster(const Value& roster_data, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: failed practice names or an error}; with_, timestamp.
    static void show_best_practices(ClusterLike& cluster, const Value& failed_practices, const ViewOptions& o = {});
    // {node: {job id: record}} or none; `trid` keeps only those job ids.
    // like (over the dynamic fields), with_, flip_output, timestamp.
    static void show_jobs(std::string_view title, ClusterLike& cluster, const Value& jobs_data,
                          const std::optional<std::vector<std::string>>& trid = std::nullopt,
                          const ViewOptions& o = {});
    // {node: {namespace: {rack id: {"nodes": [ids]}}}}; timestamp.
    static void show_racks(const Value& rack_data, const ViewOptions& o = {});
    // {node: [{"client_version", "app_id", "count"}] or an error}; with_, timestamp.
    static void show_user_agents(ClusterLike& cluster, const Value& user_agents_data, const ViewOptions& o = {});
};

}  // namespace zv
