// The getters: the one road by which live commands read cluster state. Each
// is a small stateless object over the shared `Cluster` that fans a request
// out, drops, blanks or keeps the nodes that failed (by a fixed rule per
// kind of data), narrows the result by the command's `for` words and hands
// back a map of one of a few fixed shapes, node-first or, flipped, key-first.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base_get_controller.h"
#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {

class Cluster;
struct FanOut;

// Whether a getter keeps a failed node's error object (collectinfo does,
// for the sections it reports per node) or applies its own failure rule.
enum class KeepExceptions { No, Yes };

using ForMods = std::vector<std::string>;

// Told of every node call the configuration and statistics getters fan out:
// the node method's name (say "info_namespace_statistics"), the
// configuration stanza a configuration call asks for, and what each node
// answered, errors included. The getters' own failure rules drop or blank
// failed nodes; an observer sees them first, so collectinfo can record each
// one against the call it belongs to. Live commands give none.
class FanOutObserver {
public:
    virtual ~FanOutObserver() = default;
    virtual void on_replies(std::string_view call, const std::optional<std::string>& stanza,
                            const NodeDict<Value>& replies) = 0;
};
using FanOutObserverPtr = std::shared_ptr<FanOutObserver>;

// Configuration. Failed nodes become {} (logging, security, service,
// network, the XDR forms) or are dropped (namespaces, sets, roster, rack ids,
// racks). The overrides of the abstract interface take its argument order
// and forward to the full forms below them.
class GetConfigController : public BaseGetConfigController {
public:
    explicit GetConfigController(std::shared_ptr<Cluster> cluster, FanOutObserverPtr observer = nullptr);

    // {node: {log sink: {context: level}}}
    asio::awaitable<Value> get_logging(NodeSelector nodes = NodeSelector::all()) override;
    // {node: {parameter: value}}
    asio::awaitable<Value> get_security(NodeSelector nodes = NodeSelector::all()) override;
    asio::awaitable<Value> get_service(NodeSelector nodes = NodeSelector::all()) override;
    asio::awaitable<Value> get_service(NodeSelector nodes, KeepExceptions keep);
    asio::awaitable<Value> get_network(NodeSelector nodes = NodeSelector::all()) override;
    asio::awaitable<Value> get_network(NodeSelector nodes, KeepExceptions keep);

    // {node: {namespace: {parameter: value}}}; flip: {namespace: {node: ...}}.
    // for_mods: namespace patterns.
    asio::awaitable<Value> get_namespace(ForMods for_mods = {}, NodeSelector nodes = NodeSelector::all()) override;
    asio::awaitable<Value> get_namespace(Flip flip, NodeSelector nodes = NodeSelector::all(), ForMods for_mods = {});

    // {node: {(namespace, set): {key: value}}}; flip: set-first.
    // for_mods: [namespace pattern, set pattern].
    asio::awaitable<Value> get_sets(ForMods for_mods = {}, Flip flip = Flip::No,
                                    NodeSelector nodes = NodeSelector::all()) override;
    asio::awaitable<Value> get_sets(Flip flip, NodeSelector nodes = NodeSelector::all(), ForMods for_mods = {});

    // {node: {parameter: value}}
    asio::awaitable<Value> get_xdr(NodeSelector nodes = NodeSelector::all()) override;

    // {node: {dc: {parameter: value}}}; flip: {dc: {node: ...}}. for_mods:
    // datacenter patterns. Failed nodes and datacenters become {}.
    asio::awaitable<Value> get_xdr_dcs(Flip flip = Flip::No, ForMods for_mods = {},
                                       NodeSelector nodes = NodeSelector::all()) override;
    // {node: {dc: {namespace: {parameter: value}}}}. for_mods: [namespace
    // pattern, datacenter pattern]. Failures at any level become {}.
    asio::awaitable<Value> get_xdr_namespaces(ForMods for_mods = {}, NodeSelector nodes = NodeSelector::all()) override;
    asio::awaitable<Value> get_xdr_namespaces(NodeSelector nodes, ForMods for_mods = {});
    // {node: {dc: {namespace: {filter field: value}}}}. for_mods:
    // [datacenter pattern, namespace pattern]; without a datacenter pattern
    // every datacenter of each node is asked.
    asio::awaitable<Value> get_xdr_filters(ForMods for_mods = {},
                                           NodeSelector nodes = NodeSelector::principal()) override;
    asio::awaitable<Value> get_xdr_filters(NodeSelector nodes, ForMods for_mods = {});

    // {node: {namespace: {roster field: value}}}; flip: namespace-first.
    // Empty and failed nodes dropped.
    asio::awaitable<Value> get_roster(Flip flip = Flip::No, NodeSelector nodes = NodeSelector::all());
    // {node: {namespace: {rack id: {"rack-id", "nodes"}}}}; failed nodes
    // dropped, an empty map kept.
    asio::awaitable<Value> get_racks(Flip flip = Flip::No, NodeSelector nodes = NodeSelector::all());
    // {node: {namespace: rack id}}; empty and failed nodes dropped.
    asio::awaitable<Value> get_rack_ids(NodeSelector nodes = NodeSelector::all()) override;
    asio::awaitable<Value> get_rack_ids(Flip flip, NodeSelector nodes = NodeSelector::all());

    // The thirteen sections, fetched concurrently: {"security", "service",
    // "namespace", "set", "network", "xdr", "dc", "xdr_ns", "xdr_filter",
    // "roster", "racks", "rack-ids", "logging"}. `keep` reaches the service
    // and network sections only.
    asio::awaitable<Value> get_all(NodeSelector nodes = NodeSelector::all(), KeepExceptions keep = KeepExceptions::No);

private:
    asio::awaitable<Value> get_stanza(std::string stanza, NodeSelector nodes, KeepExceptions keep);
    FanOut fan() const;

    std::shared_ptr<Cluster> cluster_;
    FanOutObserverPtr observer_;
};

// Statistics. Failed nodes are dropped (service, namespaces, sets, bins,
// indexes) or become {} (the XDR forms).
class GetStatisticsController {
public:
    explicit GetStatisticsController(std::shared_ptr<Cluster> cluster, FanOutObserverPtr observer = nullptr);

    // {node: {statistic: value}}; failed nodes dropped unless kept.
    asio::awaitable<Value> get_service(NodeSelector nodes = NodeSelector::all(),
                                       KeepExceptions keep = KeepExceptions::No);
    // {node: {namespace: {statistic: value}}}; flip: {namespace: {node: ...}}.
    asio::awaitable<Value> get_namespace(Flip flip = Flip::No, NodeSelector nodes = NodeSelector::all(),
                                         ForMods for_mods = {});
    // As get_namespace, keeping only entries whose "strong-consistency" is true.
    asio::awaitable<Value> get_strong_consistency_namespace(Flip flip = Flip::No,
                                                            NodeSelector nodes = NodeSelector::all(),
                                                            ForMods for_mods = {});
    // As the configuration's get_sets: one reply carries both.
    asio::awaitable<Value> get_sets(Flip flip = Flip::No, NodeSelector nodes = NodeSelector::all(),
                                    ForMods for_mods = {});
    // {node: {namespace: {statistic: value}}}; flip: namespace-first.
    asio::awaitable<Value> get_bins(Flip flip = Flip::No, NodeSelector nodes = NodeSelector::all(),
                                    ForMods for_mods = {});
    // {node: {"<ns> <set> <indexname>": {statistic: value}}}; flip:
    // index-first. for_mods: [namespace pattern, index-name pattern]. Each
    // node's statistics carry the fields of its own listing of the index; a
    // node that did not list it, those of the last node (in reply order)
    // that did.
    asio::awaitable<Value> get_sindex(Flip flip = Flip::No, NodeSelector nodes = NodeSelector::all(),
                                      ForMods for_mods = {});
    // {node: {statistic: value}} of the older XDR statistics; failed nodes {}.
    asio::awaitable<Value> get_xdr(NodeSelector nodes = NodeSelector::all());
    // {node: {dc: {statistic: value}}}; flip: dc-first. for_mods:
    // datacenter patterns. Failed nodes and datacenters become {}.
    asio::awaitable<Value> get_xdr_dcs(Flip flip = Flip::No, ForMods for_mods = {},
                                       NodeSelector nodes = NodeSelector::all());
    // {node: {dc: {namespace: {statistic: value}}}}. for_mods: [namespace
    // pattern, datacenter pattern]. Failures at any level become {}.
    asio::awaitable<Value> get_xdr_namespaces(NodeSelector nodes = NodeSelector::all(), ForMods for_mods = {});
    // The eight sections, fetched concurrently: {"service", "namespace",
    // "set", "bin", "sindex", "xdr", "dc", "xdr_ns"}; `keep` reaches the
    // service section only.
    asio::awaitable<Value> get_all(NodeSelector nodes = NodeSelector::all(), KeepExceptions keep = KeepExceptions::No);
private:
    asio::awaitable<Value> namespace_statistics(Flip flip, NodeSelector nodes, ForMods for_mods,
                                                bool strong_consistency_only);
    FanOut fan() const;

    std::shared_ptr<Cluster> cluster_;
    FanOutObserverPtr observer_;
};

// Builds of the nodes, for the version gates of the commands.
class GetClusterMetadataController {
public:
    explicit GetClusterMetadataController(std::shared_ptr<Cluster> cluster);
    // {node: build text}; failed nodes dropped.
    asio::awaitable<Value> get_builds(NodeSelector nodes = NodeSelector::all());

private:
    std::shared_ptr<Cluster> cluster_;
};

// The security-administration queries, passed through with error objects
// left in place.
class GetAclController {
public:
    explicit GetAclController(std::shared_ptr<Cluster> cluster);
    asio::awaitable<Value> get_users(NodeSelector nodes = NodeSelector::all());
    asio::awaitable<Value> get_user(std::string username, NodeSelector nodes = NodeSelector::all());
    asio::awaitable<Value> get_roles(NodeSelector nodes = NodeSelector::all());
    asio::awaitable<Value> get_role(std::string role_name, NodeSelector nodes = NodeSelector::all());
    // {"users": {node: users}, "roles": {node: roles}}; flip: node-first.
    asio::awaitable<Value> get_all(NodeSelector nodes = NodeSelector::all(), Flip flip = Flip::No);

private:
    std::shared_ptr<Cluster> cluster_;
};

// User-defined function modules, passed through with errors kept.
class GetUdfController {
public:
    explicit GetUdfController(std::shared_ptr<Cluster> cluster);
    // {node: {file name: {"filename", "hash", "type"}}}
    asio::awaitable<Value> get_udfs(NodeSelector nodes = NodeSelector::all());
    // {node: {"content", "type", ...}}, the content as the server sends it.
    asio::awaitable<Value> get_udf(NodeSelector nodes, std::string filename);

private:
    std::shared_ptr<Cluster> cluster_;
};

// Data-masking rules, passed through with errors kept.
class GetMaskingRulesController {
public:
    explicit GetMaskingRulesController(std::shared_ptr<Cluster> cluster);
    // {node: [rule map, ...]}, narrowed by namespace and set when given.
    asio::awaitable<Value> get_masking_rules(NodeSelector nodes = NodeSelector::all(),
                                             std::optional<std::string> namespace_ = std::nullopt,
                                             std::optional<std::string> set_ = std::nullopt);

private:
    std::shared_ptr<Cluster> cluster_;
};

// The secondary-index listing, passed through with errors kept.
class GetSIndexController {
public:
    explicit GetSIndexController(std::shared_ptr<Cluster> cluster);
    // {node: [index-list entry, ...] or error}
    asio::awaitable<Value> get_sindexs(NodeSelector nodes = NodeSelector::all());

private:
    std::shared_ptr<Cluster> cluster_;
};

// The clients' user agents, passed through with errors kept.
class GetUserAgentsController {
public:
    explicit GetUserAgentsController(std::shared_ptr<Cluster> cluster);
    // {node: [user-agent entry map, ...] or error}
    asio::awaitable<Value> get_user_agents(NodeSelector nodes = NodeSelector::all());

private:
    std::shared_ptr<Cluster> cluster_;
};

// The union of the namespace lists of the selected nodes, failed nodes
// skipped, in the order first seen.
asio::awaitable<std::vector<std::string>> get_all_namespaces(Cluster& cluster, NodeSelector nodes,
                                                             FanOutObserverPtr observer = nullptr);
// The union of the datacenter lists, likewise.
asio::awaitable<std::vector<std::string>> get_all_dcs(Cluster& cluster, NodeSelector nodes,
                                                      FanOutObserverPtr observer = nullptr);

}  // namespace zv
