// The analyzer's getters: small read-side objects over the bundle handler
// that give the shapes of the live getters, with an outer snapshot
// timestamp level, {timestamp: {node key: data}} (or flipped,
// {timestamp: {key: {node key: data}}}). Everything is synchronous, and a
// node's data is what the bundle holds, never an error object. As live, the
// key-first getters (namespaces, sets, indexes, rosters, rack ids) leave out
// a node that has nothing for them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"
#include "lib/utils/value.h"

namespace zv {

using ForMods = std::vector<std::string>;

// stats is {first: {second: {third: value}}}: at every third level the
// keys (or `key_text` of each key) that the patterns do not keep are
// deleted. Changes stats in place and returns it; no patterns keep all.
// A pattern that does not compile throws ShellException.
Value& filter_3rd_level_keys(Value& stats, const ForMods& keys,
                             const std::function<std::string(const Value&)>& key_text = nullptr);
// Each timestamp's map from {node: {key: v}} to {key: {node: v}}, in place.
Value& timestamp_flip_keys(Value& stats);

class GetConfigController {
public:
    explicit GetConfigController(const CollectinfoLogHandler& handler) : handler_(handler) {}

    Value get_service() const;
    // Namespaces narrowed by every pattern of for_mods.
    Value get_namespace(const ForMods& for_mods = {}) const;
    // for_mods[0] narrows the (namespace, set) keys by namespace,
    // for_mods[1] by set name; flip makes them the outer level.
    Value get_sets(const ForMods& for_mods = {}, Flip flip = Flip::No) const;
    Value get_rack_ids() const;
    // {ts: {node: {namespace: roster fields}}}.
    Value get_roster() const;
    Value get_xdr() const;
    Value get_xdr_dcs(const ForMods& for_mods = {}) const;
    // {ts: {node: {dc: {namespace: {...}}}}}; for_mods[0] narrows
    // namespaces, for_mods[1] datacenters.
    Value get_xdr_namespaces(const ForMods& for_mods = {}) const;
    // For_mods[0] narrows datacenters, for_mods[1] namespaces; the
    // principal's filters unless another selection is given.
    Value get_xdr_filters(const ForMods& for_mods = {}, const std::string& nodes = "principal") const;

private:
    const CollectinfoLogHandler& handler_;
};

class GetStatisticsController {
public:
    explicit GetStatisticsController(const CollectinfoLogHandler& handler) : handler_(handler) {}

    Value get_service() const;
    Value get_namespace(const ForMods& for_mods = {}) const;
    // As get_namespace, keeping only namespaces whose "strong-consistency"
    // is "true" (in any case).
    Value get_strong_consistency_namespace(const ForMods& for_mods = {}) const;
    Value get_sets(const ForMods& for_mods = {}, Flip flip = Flip::No) const;
    // {ts: {node: {"<namespace> <set> <index>": {...}}}}.
    Value get_sindex() const;
    Value get_xdr() const;
    Value get_xdr_dcs(const ForMods& for_mods = {}) const;
    // for_mods[0] narrows namespaces, for_mods[1] datacenters.
    Value get_xdr_namespaces(const ForMods& for_mods = {}) const;

private:
    const CollectinfoLogHandler& handler_;
};

class GetAclController {
public:
    explicit GetAclController(const CollectinfoLogHandler& handler) : handler_(handler) {}

    // {ts: {node: {key: record}}} for the nodes whose map holds that key;
    // every timestamp keeps its entry.
    static Value new_dict_with_key(const Value& d, const std::string& key);
    Value get_users(const std::string& nodes = "all") const;
    Value get_user(const std::string& username, const std::string& nodes = "all") const;
    Value get_roles(const std::string& nodes = "all") const;
    Value get_role(const std::string& role_name, const std::string& nodes = "all") const;

private:
    const CollectinfoLogHandler& handler_;
};

class GetClusterMetadataController {
public:
    explicit GetClusterMetadataController(const CollectinfoLogHandler& handler) : handler_(handler) {}
    // {ts: {node: build}}.
    Value get_builds() const;

private:
    const CollectinfoLogHandler& handler_;
};

class GetUserAgentsController {
public:
    explicit GetUserAgentsController(const CollectinfoLogHandler& handler) : handler_(handler) {}
    // {ts: {node: [{"user-agent": Base64 text, "count": n}, ...]}}.
    Value get_user_agents() const;

private:
    const CollectinfoLogHandler& handler_;
};

class GetMaskingRulesController {
public:
    explicit GetMaskingRulesController(const CollectinfoLogHandler& handler) : handler_(handler) {}
    // {ts: {node: [rule, ...]}}; namespace and set filters are the command's.
    Value get_masking_rules() const;

private:
    const CollectinfoLogHandler& handler_;
};

}  // namespace zv
