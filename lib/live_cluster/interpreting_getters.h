// The getters whose replies need interpreting rather than reshaping:
// latency tables of clusters whose old and new servers answer different
// commands, the time-to-live and object-size distributions, the partition
// map counted from "partition-info", and the scan, query and index-builder
// jobs with their filters.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/live_cluster/get_controller.h"

namespace zv {

class Node;

class GetLatenciesController {
public:
    explicit GetLatenciesController(std::shared_ptr<Cluster> cluster);

    struct LatencyNodes {
        std::vector<std::string> latencies;  // answer "latencies:" (5.1 and later)
        std::vector<std::string> latency;    // answer only "latency:"
    };
    // Nodes whose build request failed fall in neither list.
    asio::awaitable<LatencyNodes> get_latencies_and_latency_nodes(NodeSelector nodes = NodeSelector::all());
    asio::awaitable<std::set<std::string>> get_namespace_set(NodeSelector nodes = NodeSelector::all());
    // {node: {histogram: {"total": table, "namespace": {ns: table}}}}, older
    // nodes brought into the newer nodes' layout. Failed nodes are removed,
    // or keep their error object with `keep`.
    asio::awaitable<Value> get_all(NodeSelector nodes = NodeSelector::all(), int buckets = 3,
                                   int exponent_increment = 3, bool verbose = false,
                                   std::optional<std::set<std::string>> ns_set = std::nullopt,
                                   KeepExceptions keep = KeepExceptions::No);

private:
    std::shared_ptr<Cluster> cluster_;
};

class GetDistributionController {
public:
    explicit GetDistributionController(std::shared_ptr<Cluster> cluster);

    // {namespace: {node: histogram with "percentiles"}}.
    asio::awaitable<Value> do_distribution(std::string histogram_name, NodeSelector nodes = NodeSelector::all());
    // The "objsz" percentiles, or byte-wise with the bucket count (which
    // must be at least 1: BucketCountError before anything is sent).
    asio::awaitable<Value> do_object_size(bool byte_distribution = false, Int bucket_count = 5,
                                          NodeSelector nodes = NodeSelector::all());

    std::vector<std::string> modifiers{"with", "for"};

private:
    std::shared_ptr<Cluster> cluster_;
};

class GetPmapController {
public:
    explicit GetPmapController(std::shared_ptr<Cluster> cluster);

    // {node: {namespace: {"master_partition_count", "prole_partition_count",
    // "cluster_key"[, "dead_partitions", "unavailable_partitions"]}}}; nodes
    // without service statistics, a node id or a reply are left out.
    asio::awaitable<Value> get_pmap(NodeSelector nodes = NodeSelector::all());

private:
    std::shared_ptr<Cluster> cluster_;
};

class GetJobsController {
public:
    explicit GetJobsController(std::shared_ptr<Cluster> cluster);

    // {node: {transaction id: job}}, failed nodes removed, then filtered:
    // for_mods [namespace pattern, set pattern], `where` clauses.
    asio::awaitable<Value> get_scans(NodeSelector nodes = NodeSelector::all(), ForMods for_mods = {},
                                     std::optional<std::vector<std::string>> where = std::nullopt);
    asio::awaitable<Value> get_query(NodeSelector nodes = NodeSelector::all(), ForMods for_mods = {},
                                     std::optional<std::vector<std::string>> where = std::nullopt);
    asio::awaitable<Value> get_sindex_builder(NodeSelector nodes = NodeSelector::all(), ForMods for_mods = {},
                                              std::optional<std::vector<std::string>> where = std::nullopt);
    // {"scan": ..., "query": ..., "sindex-builder": ...}; flip: node-first.
    asio::awaitable<Value> get_all(Flip flip = Flip::No, NodeSelector nodes = NodeSelector::all());

private:
    asio::awaitable<Value> jobs_of(NodeSelector nodes, std::function<asio::awaitable<Value>(Node&)> call, ForMods for_mods,
                                   std::optional<std::vector<std::string>> where);

    std::shared_ptr<Cluster> cluster_;
};

}  // namespace zv
