/*
 * Reads configuration, statistics, access-control records and metadata from the bundle handler and
 * narrows them to what a command asks for. A getter fetches a map, deletes the keys its `for`
 * patterns do not match, drops nodes left with nothing and, where asked, flips the levels; many
 * getters need just some of these steps. The order matters: the narrowing helpers expect nodes at
 * the second level, so they must run before a flip. These helpers change their argument in place
 * and return the same reference.
 */
#include "lib/collectinfo_analyzer/get_controller.h"

#include <optional>

#include "lib/utils/errors.h"
#include "lib/utils/regex.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

std::string text_of(const Value& v) { return v.is_text() ? v.as_text() : v.str(); }

// The expression of a `for` list; none keeps everything.
std::optional<Regex> patterns_of(const ForMods& patterns) {
    if (patterns.empty()) return std::nullopt;
    try {
        return compile_likes(patterns);
    } catch (const RegexError& e) {
        throw ShellException(std::string("Invalid pattern: ") + e.what());
    }
}

// Deletes the keys of a map that the expression does not find.
void keep_matching(Value& map, const std::optional<Regex>& re,
                   const std::function<std::string(const Value&)>& key_text = nullptr) {
    if (!re || !map.is_map()) return;
    for (const Value& key : map.as_map().keys())
        if (!re->search(key_text ? key_text(key) : text_of(key))) map.as_map().erase(key);
}

// One position of a `for` list as a list of its own, empty when the list is too short. With
// {"test"}, position 0 gives {"test"} and position 1 gives {}, which patterns_of turns into no
// filter.
ForMods position(const ForMods& for_mods, size_t i) {
    if (for_mods.size() <= i) return {};
    return {for_mods[i]};
}

// {ts: {node: {dc: {namespace: value}}}} narrowed by datacenter, then by
// namespace within each datacenter kept.
Value& narrow_dcs_and_namespaces(Value& d, const ForMods& dc_patterns, const ForMods& ns_patterns) {
    if (dc_patterns.empty() && ns_patterns.empty()) return d;
    // Both expressions are compiled before the first deletion, so a bad pattern throws while d is
    // still whole.
    std::optional<Regex> dcs = patterns_of(dc_patterns);
    std::optional<Regex> nss = patterns_of(ns_patterns);
    for (auto& [ts, per_node] : d.as_map()) {
        if (!per_node.is_map()) continue;
        for (auto& [node, per_dc] : per_node.as_map()) {
            // Datacenters go first so that the inner loop visits only those kept. One whose
            // namespaces are all deleted stays as an empty map.
            keep_matching(per_dc, dcs);
            if (!per_dc.is_map()) continue;
            for (auto& [dc, per_ns] : per_dc.as_map()) keep_matching(per_ns, nss);
        }
    }
    return d;
}

Value& narrow_sets(Value& stats, const ForMods& for_mods) {
    // Set keys are (namespace, set) sequences: ns_of reads element 0 and set_of element 1. A key
    // of another shape, or one too short, is matched by its whole text.
    auto ns_of = [](const Value& key) { return key.is_sequence() && key.size() > 0 ? text_of(key[0]) : text_of(key); };
    auto set_of = [](const Value& key) { return key.is_sequence() && key.size() > 1 ? text_of(key[1]) : text_of(key); };
    // Two passes over the same level, so a key must pass both filters. With {"test", "demo"},
    // ("test", "users") passes the first and is deleted by the second, while ("bar", "demo") is
    // gone after the first.
    filter_3rd_level_keys(stats, position(for_mods, 0), ns_of);
    return filter_3rd_level_keys(stats, position(for_mods, 1), set_of);
}

// The live getters never name a node that has nothing for them: they build
// their maps key first (namespace, set, index) or drop a node whose reply
// is empty, so such a node is absent rather than an empty map. The output
// layer shows an absent node of the selection as an error row, the way the
// live command shows it; an empty map would print no row at all.
Value& without_empty_nodes(Value& d) {
    if (!d.is_map()) return d;
    for (auto& [ts, per_node] : d.as_map()) {
        if (!per_node.is_map()) continue;
        for (const Value& node : per_node.as_map().keys()) {
            const Value& v = per_node.at(node);
            // Only empty maps and sequences count as nothing; a text or number stays. The
            // timestamp keeps its entry, possibly with no nodes left.
            if ((v.is_map() || v.is_sequence()) && v.empty()) per_node.as_map().erase(node);
        }
    }
    return d;
}

}  // namespace

Value& filter_3rd_level_keys(Value& stats, const ForMods& keys,
                             const std::function<std::string(const Value&)>& key_text) {
    // Compiled ahead of the shape test, so a bad pattern is reported even when stats is not a map.
    std::optional<Regex> re = patterns_of(keys);
    if (!re || !stats.is_map()) return stats;
    for (auto& [first, seconds] : stats.as_map()) {
        if (!seconds.is_map()) continue;
        for (auto& [second, thirds] : seconds.as_map()) keep_matching(thirds, re, key_text);
    }
    return stats;
}

Value& timestamp_flip_keys(Value& stats) {
    if (!stats.is_map()) return stats;
    // For one timestamp, {n1: {k: 1}, n2: {k: 2}} becomes {k: {n1: 1, n2: 2}}.
    for (auto& [ts, per_node] : stats.as_map()) per_node = flip_keys(per_node);
    return stats;
}

// ---------------------------------------------------------------- configuration

Value GetConfigController::get_service() const { return handler_.info_getconfig("service"); }

Value GetConfigController::get_namespace(const ForMods& for_mods) const {
    Value d = handler_.info_getconfig("namespace");
    filter_3rd_level_keys(d, for_mods);
    // Empty nodes are dropped after the filter, since the filter itself can delete a node's last
    // namespace.
    return without_empty_nodes(d);
}

Value GetConfigController::get_sets(const ForMods& for_mods, Flip flip) const {
    Value d = handler_.info_getconfig("set");
    // Both steps need nodes at the second level, so the flip comes last; after it the (namespace,
    // set) keys stand there.
    without_empty_nodes(narrow_sets(d, for_mods));
    if (flip == Flip::Yes) timestamp_flip_keys(d);
    return d;
}

Value GetConfigController::get_rack_ids() const {
    Value d = handler_.info_getconfig("rack-ids");
    return without_empty_nodes(d);
}

Value GetConfigController::get_roster() const {
    Value d = handler_.info_getconfig("roster");
    return without_empty_nodes(d);
}
Value GetConfigController::get_xdr() const { return handler_.info_getconfig("xdr"); }

Value GetConfigController::get_xdr_dcs(const ForMods& for_mods) const {
    Value d = handler_.info_getconfig("dc");
    filter_3rd_level_keys(d, for_mods);
    return d;
}

Value GetConfigController::get_xdr_namespaces(const ForMods& for_mods) const {
    Value d = handler_.info_getconfig("xdr_ns");
    // The helper takes datacenters first, but this list starts with the namespace, so the
    // positions are swapped: {"test", "dc1"} gives the datacenter pattern "dc1" and the namespace
    // pattern "test".
    narrow_dcs_and_namespaces(d, position(for_mods, 1), position(for_mods, 0));
    return d;
}

Value GetConfigController::get_xdr_filters(const ForMods& for_mods, const std::string& nodes) const {
    Value d = handler_.info_getconfig("xdr_filter", Flip::No, nodes);
    narrow_dcs_and_namespaces(d, position(for_mods, 0), position(for_mods, 1));
    return d;
}

// ---------------------------------------------------------------- statistics

Value GetStatisticsController::get_service() const { return handler_.info_statistics("service"); }

Value GetStatisticsController::get_namespace(const ForMods& for_mods) const {
    Value d = handler_.info_statistics("namespace");
    filter_3rd_level_keys(d, for_mods);
    return without_empty_nodes(d);
}

Value GetStatisticsController::get_strong_consistency_namespace(const ForMods& for_mods) const {
    Value d = get_namespace(for_mods);
    for (auto& [ts, per_node] : d.as_map())
        for (auto& [node, per_ns] : per_node.as_map()) {
            if (!per_ns.is_map()) continue;
            for (const Value& ns : per_ns.as_map().keys()) {
                const Value& stats = per_ns.at(ns);
                const Value& sc = stats.get(Value("strong-consistency"));
                // A namespace without the field reads as "false" and is deleted; lower() lets
                // "TRUE" or "True" count as enabled.
                if (!stats.truthy() || lower(sc.is_none() ? "false" : text_of(sc)) != "true")
                    per_ns.as_map().erase(ns);
            }
        }
    // get_namespace has dropped empty nodes once already; this second pass removes those that lost
    // their last namespace in the loop above.
    return without_empty_nodes(d);
}

Value GetStatisticsController::get_sets(const ForMods& for_mods, Flip flip) const {
    Value d = handler_.info_statistics("set");
    without_empty_nodes(narrow_sets(d, for_mods));
    if (flip == Flip::Yes) timestamp_flip_keys(d);
    return d;
}

Value GetStatisticsController::get_sindex() const {
    Value d = handler_.info_statistics("sindex");
    return without_empty_nodes(d);
}
Value GetStatisticsController::get_xdr() const { return handler_.info_statistics("xdr"); }

Value GetStatisticsController::get_xdr_dcs(const ForMods& for_mods) const {
    Value d = handler_.info_statistics("dc");
    filter_3rd_level_keys(d, for_mods);
    return d;
}

Value GetStatisticsController::get_xdr_namespaces(const ForMods& for_mods) const {
    Value d = handler_.info_statistics("xdr_ns");
    narrow_dcs_and_namespaces(d, position(for_mods, 1), position(for_mods, 0));
    return d;
}

// ---------------------------------------------------------------- access control and metadata

Value GetAclController::new_dict_with_key(const Value& d, const std::string& key) {
    Value out = Value::empty_map();
    if (!d.is_map()) return out;
    for (const auto& [ts, per_node] : d.as_map()) {
        Value& kept = out.as_map()[ts];
        // Set before the shape test below, so that a timestamp whose value is not a map still
        // appears, with no nodes.
        kept = Value::empty_map();
        if (!per_node.is_map()) continue;
        for (const auto& [node, records] : per_node.as_map()) {
            const Value* record = records.is_map() ? records.find(Value(key)) : nullptr;
            // The record stays under its key, so the result keeps the nesting of the full listing.
            // A node without the key gets no entry.
            if (record) kept.as_map().set(node, Value(Map{{Value(key), *record}}));
        }
    }
    return out;
}

Value GetAclController::get_users(const std::string& nodes) const { return handler_.admin_acl("users", nodes); }
Value GetAclController::get_user(const std::string& username, const std::string& nodes) const {
    // An unknown name is no error: each timestamp is kept with an empty map.
    return new_dict_with_key(get_users(nodes), username);
}
Value GetAclController::get_roles(const std::string& nodes) const { return handler_.admin_acl("roles", nodes); }
Value GetAclController::get_role(const std::string& role_name, const std::string& nodes) const {
    return new_dict_with_key(get_roles(nodes), role_name);
}

Value GetClusterMetadataController::get_builds() const {
    Value d = handler_.info_meta_data("zvd_build");
    filter_exceptions(d);
    return d;
}

Value GetUserAgentsController::get_user_agents() const {
    Value d = handler_.info_user_agents();
    filter_exceptions(d);
    return d;
}

Value GetMaskingRulesController::get_masking_rules() const {
    Value d = handler_.info_masking_rules();
    filter_exceptions(d);
    return d;
}

}  // namespace zv
