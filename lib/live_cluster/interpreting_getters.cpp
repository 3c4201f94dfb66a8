/*
 * Asks the cluster's nodes for data and turns the replies into tables that commands can print.
 * Requests go through fan_out, which yields one Value map from node to reply, with a failed node
 * kept as an error entry until a getter drops it. Where several independent requests are needed,
 * they are collected in a task list, run together by gather and read back by position, so the push
 * order and the result indexes must change together. Each getter holds the cluster by shared
 * pointer and keeps nothing else between calls.
 */
#include "lib/live_cluster/interpreting_getters.h"

#include <utility>

#include "lib/live_cluster/client/cluster.h"
#include "lib/utils/async.h"
#include "lib/utils/common/histogram.h"
#include "lib/utils/common/jobs.h"
#include "lib/utils/common/latency.h"
#include "lib/utils/common/pmap.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

// The fan-out's awaitable, named before it is awaited (see CONTRIBUTING.md).
asio::awaitable<Value> fan_out(Cluster& cluster, NodeSelector nodes, Cluster::NodeCall call) {
    // The selection and the call are moved out of this coroutine's own by-value parameters, so a
    // caller may pass temporaries without keeping them alive.
    auto pending = cluster.call_node_method_async(std::move(nodes), std::move(call));
    co_return to_value(co_await std::move(pending));
}

// An absent set stays absent instead of becoming an empty list, so "no namespace filter given"
// remains distinct from "a filter naming no namespaces".
std::optional<std::vector<std::string>> as_list(const std::optional<std::set<std::string>>& ns_set) {
    if (!ns_set) return std::nullopt;
    return std::vector<std::string>(ns_set->begin(), ns_set->end());
}

// Takes the map by value so that the surviving replies can be moved, not copied. Input that is not
// a map gives an empty map, so callers can iterate over the result without a further check.
Value without_failed_nodes(Value data) {
    Map kept;
    if (data.is_map())
        for (auto& [node, value] : data.as_map())
            if (!value.is_error()) kept.set(node, std::move(value));
    return Value(std::move(kept));
}

}  // namespace

// ------------------------------------------------------------ latencies

GetLatenciesController::GetLatenciesController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

// Sorts the nodes by asking each for its build and testing that version. The selection is consumed
// by the request, so a caller that needs it again must pass a copy, as get_all does.
asio::awaitable<GetLatenciesController::LatencyNodes> GetLatenciesController::get_latencies_and_latency_nodes(
    NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes), [](Node& n) { return n.info_build(); });
    Value builds = co_await std::move(pending);
    LatencyNodes out;
    for (const auto& [node, build] : builds.as_map()) {
        if (build.is_error()) continue;
        (is_new_latencies_version(build.str()) ? out.latencies : out.latency).push_back(node.str());
    }
    co_return out;
}

// Passing the names through a set removes duplicates and leaves them in sorted order.
asio::awaitable<std::set<std::string>> GetLatenciesController::get_namespace_set(NodeSelector nodes) {
    std::vector<std::string> all = co_await get_all_namespaces(*cluster_, std::move(nodes));
    co_return std::set<std::string>(all.begin(), all.end());
}

// Finds out first which command each node understands, then sends one command to the whole
// selection or, in a mixed cluster, each command to its own group. With builds 5.0 and 5.1, for
// example, the first node is asked for "latency:" and the second for "latencies:", and the two
// replies are merged.
asio::awaitable<Value> GetLatenciesController::get_all(NodeSelector nodes, int buckets, int exponent_increment,
                                                       bool verbose, std::optional<std::set<std::string>> ns_set,
                                                       KeepExceptions keep) {
    LatencyNodes kinds = co_await get_latencies_and_latency_nodes(nodes);
    auto namespaces = as_list(ns_set);
    Node::Verbose verbosity = verbose ? Node::Verbose::Yes : Node::Verbose::No;
    // Everything is captured by value because the call is stored and run later, once for each node
    // addressed.
    Cluster::NodeCall latencies = [buckets, exponent_increment, verbosity, namespaces](Node& n) {
        return n.info_latencies(buckets, exponent_increment, verbosity, namespaces);
    };
    Cluster::NodeCall latency = [namespaces](Node& n) {
        return n.info_latency(Value(), Value(), Value(), namespaces);
    };
    Value result;
    // This also holds when both lists are empty because no build request succeeded: the newer
    // command then goes to the full selection. The two single-kind branches address the caller's
    // selection, not the name lists, so nodes without a known build are asked as well.
    if (kinds.latency.empty()) {
        auto pending = fan_out(*cluster_, nodes, latencies);
        result = co_await std::move(pending);
    } else if (kinds.latencies.empty()) {
        auto pending = fan_out(*cluster_, nodes, latency);
        result = co_await std::move(pending);
    } else {
        // Only nodes named in the two lists are asked here, so a node whose build is unknown has
        // no entry in the merged result.
        std::vector<asio::awaitable<Value>> tasks;
        tasks.push_back(fan_out(*cluster_, NodeSelector::of_names(kinds.latency), latency));
        tasks.push_back(fan_out(*cluster_, NodeSelector::of_names(kinds.latencies), latencies));
        std::vector<Value> results = co_await gather(std::move(tasks));
        // The arguments are in the reverse of the push order: the newer nodes' replies (index 1)
        // go first, then the older nodes' (index 0). Swapping the tasks above means swapping these
        // too.
        result = merge_latency_results(results[1], results[0]);
    }
    if (keep == KeepExceptions::No) filter_exceptions(result);
    co_return result;
}

// ------------------------------------------------------------ distributions

GetDistributionController::GetDistributionController(std::shared_ptr<Cluster> cluster)
    : cluster_(std::move(cluster)) {}

// The name is copied into the call because it is needed again after the replies arrive, when the
// output is built.
asio::awaitable<Value> GetDistributionController::do_distribution(std::string histogram_name, NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes),
                           [histogram_name](Node& n) { return n.info_histogram(histogram_name); });
    Value data = co_await std::move(pending);
    co_return create_histogram_output(histogram_name, data);
}

// Without byte distribution this is the ordinary "objsz" distribution and the bucket count is
// ignored, even if it is below 1. The byte-wise form needs the logarithmic histogram and each
// node's build, which are requested together.
asio::awaitable<Value> GetDistributionController::do_object_size(bool byte_distribution, Int bucket_count,
                                                                 NodeSelector nodes) {
    if (!byte_distribution) {
        auto reading = do_distribution("objsz", std::move(nodes));
        co_return co_await std::move(reading);
    }
    if (bucket_count < 1) throw BucketCountError();
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(fan_out(*cluster_, nodes,
                            [](Node& n) { return n.info_histogram("objsz", HistogramScale::Logarithmic); }));
    tasks.push_back(fan_out(*cluster_, nodes, [](Node& n) { return n.info("build"); }));
    std::vector<Value> results = co_await gather(std::move(tasks));
    std::optional<Value> builds = std::move(results[1]);
    co_return create_histogram_output("objsz", results[0], ByteDistribution::Yes, bucket_count, builds);
}

// ------------------------------------------------------------ partition map

namespace {

// The namespace statistics the partition map carries over when reported.
constexpr const char* PARTITION_HEALTH_KEYS[] = {"dead_partitions", "unavailable_partitions"};

// Nothing is returned when the node has no entry at all in the service statistics, and callers
// then skip it. An entry that is not a map, or has no "cluster_key", gives "N/E" instead, so that
// node still appears in the partition map under that key.
std::optional<std::string> cluster_key_of(const Value& service_stats, const Value& node) {
    const Value* stats = service_stats.find(node);
    if (!stats) return std::nullopt;
    const Value* key = stats->is_map() ? stats->find(Value("cluster_key")) : nullptr;
    return key ? key->str() : std::string("N/E");
}

}  // namespace

GetPmapController::GetPmapController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

// Joins four replies per node: service statistics for the cluster key, namespace statistics for
// partition health, the node id, and the partition table itself. Health is indexed first, then
// each partition table is counted and the matching health figures are added to its namespaces.
asio::awaitable<Value> GetPmapController::get_pmap(NodeSelector nodes) {
    // Lives in this coroutine's frame, so it outlasts the awaitables obtained from it below.
    GetStatisticsController stats(cluster_);
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(stats.get_service(nodes));
    // Flipped to put the namespace first, which is the nesting the health loop below relies on.
    tasks.push_back(stats.get_namespace(Flip::Yes, nodes));
    tasks.push_back(fan_out(*cluster_, nodes, [](Node& n) { return n.info("node"); }));
    tasks.push_back(fan_out(*cluster_, nodes, [](Node& n) { return n.info("partition-info"); }));
    std::vector<Value> results = co_await gather(std::move(tasks));
    const Value& service = results[0];
    const Value& ns_stats = results[1];
    const Value& node_ids = results[2];
    const Value& replies = results[3];

    // (cluster key, namespace, node) -> the partition-health statistics.
    Value health = Value::empty_map();
    for (const auto& [ns, per_node] : ns_stats.as_map())
        for (const auto& [node, s] : per_node.as_map()) {
            auto key = cluster_key_of(service, node);
            if (!key) continue;
            for (const char* stat : PARTITION_HEALTH_KEYS) {
                const Value* v = s.find(Value(stat));
                // Absent, none and empty-text values are not stored, so the output has no such key
                // instead of a blank one.
                if (v && !v->is_none() && !(v->is_text() && v->as_text().empty()))
                    health[Value::tuple({Value(*key), ns, node})][Value(stat)] = *v;
            }
        }

    Map pmap;
    for (const auto& [node, reply] : replies.as_map()) {
        auto key = cluster_key_of(service, node);
        const Value* id = node_ids.find(node);
        // The count needs both a text reply and the node's own id, so a node missing either gets
        // no entry, not one with zero counts.
        if (!key || !id || id->is_error() || reply.is_error() || !reply.is_text()) continue;
        PartitionCounts counts = count_partition_info(reply.as_text(), id->str());
        // Partition lines that were out of range are reported straight to standard output, while
        // the rest of the node's counts are still used.
        for (const auto& line : counts.out_of_range) write_stdout(line + "\n");
        for (auto& [ns, entry] : counts.namespaces.as_map()) {
            entry[Value("cluster_key")] = Value(*key);
            if (const Value* h = health.find(Value::tuple({Value(*key), ns, node})))
                for (const auto& [stat, v] : h->as_map()) entry[stat] = v;
        }
        pmap.set(node, std::move(counts.namespaces));
    }
    co_return Value(std::move(pmap));
}

// ------------------------------------------------------------ jobs

GetJobsController::GetJobsController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

// The shared path of the three job getters: ask, drop failed nodes, even out the reply shapes,
// filter.
asio::awaitable<Value> GetJobsController::jobs_of(NodeSelector nodes, std::function<asio::awaitable<Value>(Node&)> call,
                                                  ForMods for_mods, std::optional<std::vector<std::string>> where) {
    auto pending = fan_out(*cluster_, std::move(nodes), std::move(call));
    Value jobs = without_failed_nodes(co_await std::move(pending));
    // A node that answered with something other than a job map is kept with no jobs, so
    // filter_jobs gets a map for each node.
    for (auto& [node, value] : jobs.as_map())
        if (!value.is_map()) value = Value::empty_map();
    co_return filter_jobs(jobs, for_mods, where);
}

// Not a coroutine itself: it hands back the awaitable of jobs_of, whose by-value parameters own
// the moved arguments.
asio::awaitable<Value> GetJobsController::get_scans(NodeSelector nodes, ForMods for_mods,
                                                    std::optional<std::vector<std::string>> where) {
    return jobs_of(std::move(nodes), [](Node& n) { return n.info_scan_show(); }, std::move(for_mods),
                   std::move(where));
}

asio::awaitable<Value> GetJobsController::get_query(NodeSelector nodes, ForMods for_mods,
                                                    std::optional<std::vector<std::string>> where) {
    return jobs_of(std::move(nodes), [](Node& n) { return n.info_query_show(); }, std::move(for_mods),
                   std::move(where));
}

asio::awaitable<Value> GetJobsController::get_sindex_builder(NodeSelector nodes, ForMods for_mods,
                                                             std::optional<std::vector<std::string>> where) {
    return jobs_of(std::move(nodes), [](Node& n) { return n.info_jobs("sindex-builder"); }, std::move(for_mods),
                   std::move(where));
}

// The selection is copied into each request, and no filters are passed, so the jobs come back
// unrestricted. Flipping turns {"scan": {node: jobs}} into {node: {"scan": jobs}}.
asio::awaitable<Value> GetJobsController::get_all(Flip flip, NodeSelector nodes) {
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(get_scans(nodes));
    tasks.push_back(get_query(nodes));
    tasks.push_back(get_sindex_builder(nodes));
    std::vector<Value> results = co_await gather(std::move(tasks));
    Map all;
    all.set(Value("scan"), std::move(results[0]));
    all.set(Value("query"), std::move(results[1]));
    all.set(Value("sindex-builder"), std::move(results[2]));
    Value out(std::move(all));
    co_return flip == Flip::Yes ? flip_keys(out) : out;
}

}  // namespace zv
