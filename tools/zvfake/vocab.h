// The structured data of a fake node (statistics, configuration, namespaces, modules,
// jobs, XDR, ...) and the command families that answer from it and change it, so that
// fixtures give small data and every reply text is formed the way the server forms it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::fake {

struct Node;
struct Fixture;
struct NodeData;

// Takes the structured keys of one fixture node; throws std::runtime_error naming the
// offending key when one has the wrong shape.
std::shared_ptr<NodeData> parse_node_data(const nlohmann::ordered_json& node, const std::string& where);

// Builds compare the way the server's version gates do: digit runs as numbers, letter
// runs as text, dots separate, a prefix is lower. A number sorts below a text here
// instead of failing, so any build a fixture gives can be served.
int compare_builds(std::string_view a, std::string_view b);

// The reply of a node that a checkpoint save has parked, for every command but the
// status, until the park time-out elapses on the fake clock.
std::optional<std::string> parked_reply(const Node& node, const Fixture& fx, const std::string& command);

// One function per command family; nullopt when the node's build does not have the
// request form (the request is then an unknown command).
namespace vocab {
using Answer = std::optional<std::string>;
Answer statistics(Node&, const Fixture&, const std::string& command);
Answer namespaces(Node&, const Fixture&, const std::string& command);
Answer namespace_statistics(Node&, const Fixture&, const std::string& command);
Answer sets(Node&, const Fixture&, const std::string& command);
Answer health_outliers(Node&, const Fixture&, const std::string& command);
Answer best_practices(Node&, const Fixture&, const std::string& command);
Answer bins(Node&, const Fixture&, const std::string& command);
Answer get_config(Node&, const Fixture&, const std::string& command);
Answer set_config(Node&, const Fixture&, const std::string& command);
Answer logs(Node&, const Fixture&, const std::string& command);
Answer log_sink(Node&, const Fixture&, const std::string& command);
Answer log_set(Node&, const Fixture&, const std::string& command);
Answer latency(Node&, const Fixture&, const std::string& command);
Answer latencies(Node&, const Fixture&, const std::string& command);
Answer udf_list(Node&, const Fixture&, const std::string& command);
Answer udf_get(Node&, const Fixture&, const std::string& command);
Answer udf_put(Node&, const Fixture&, const std::string& command);
Answer udf_remove(Node&, const Fixture&, const std::string& command);
Answer roster(Node&, const Fixture&, const std::string& command);
Answer roster_set(Node&, const Fixture&, const std::string& command);
Answer cluster_stable(Node&, const Fixture&, const std::string& command);
Answer racks(Node&, const Fixture&, const std::string& command);
Answer rack_ids(Node&, const Fixture&, const std::string& command);
Answer hist_dump(Node&, const Fixture&, const std::string& command);
Answer histogram(Node&, const Fixture&, const std::string& command);
Answer truncate(Node&, const Fixture&, const std::string& command);
Answer recluster(Node&, const Fixture&, const std::string& command);
Answer quiesce(Node&, const Fixture&, const std::string& command);
Answer revive(Node&, const Fixture&, const std::string& command);
Answer jobs(Node&, const Fixture&, const std::string& command);
Answer job_show(Node&, const Fixture&, const std::string& command);
Answer job_abort(Node&, const Fixture&, const std::string& command);
Answer job_abort_all(Node&, const Fixture&, const std::string& command);
Answer masking(Node&, const Fixture&, const std::string& command);
Answer masking_show(Node&, const Fixture&, const std::string& command);
Answer checkpoint_save(Node&, const Fixture&, const std::string& command);
Answer checkpoint_status(Node&, const Fixture&, const std::string& command);
Answer sindex_list(Node&, const Fixture&, const std::string& command);
Answer sindex_stat(Node&, const Fixture&, const std::string& command);
Answer sindex_create(Node&, const Fixture&, const std::string& command);
Answer sindex_delete(Node&, const Fixture&, const std::string& command);
Answer partition_info(Node&, const Fixture&, const std::string& command);
Answer user_agents(Node&, const Fixture&, const std::string& command);
Answer user_agent_set(Node&, const Fixture&, const std::string& command);
Answer xdr_old(Node&, const Fixture&, const std::string& command);
Answer get_stats(Node&, const Fixture&, const std::string& command);
Answer xdr_filter(Node&, const Fixture&, const std::string& command);
Answer release(Node&, const Fixture&, const std::string& command);
Answer version(Node&, const Fixture&, const std::string& command);
Answer feature_key(Node&, const Fixture&, const std::string& command);
Answer edition(Node&, const Fixture&, const std::string& command);
Answer cluster_name(Node&, const Fixture&, const std::string& command);
}  // namespace vocab

}  // namespace zv::fake
