/*
 * Holds two fixed tables that pair gathered node data with the key plan that re-keys it, and a
 * builder that runs arranged snapshots through them. For each sub-component the builder looks up
 * rows by component and sub-component text, hands the raw data with the row's plan to
 * create_health_input_dict, and so merges everything into one shared tree. Typing by h_eval comes
 * last, after all merges. Both tables are built on first use and stay constant, so references to
 * their rows stay valid for the rest of the run.
 */
#include "lib/health/key_plans.h"

#include <stdexcept>

#include "lib/utils/text.h"

namespace zv::health {

// The builder compares input against this upper-case form, so the group "original_config" answers
// only to "ORIGINAL_CONFIG".
std::string HealthSourceRow::sub_component() const { return upper(group); }

namespace {

using namespace plan;

// With no separator between them, both levels come from one raw level: the raw key n1 becomes
// ("C1", "CLUSTER") and below it ("n1", "NODE").
KeyPlan per_node() { return {cluster(), node()}; }
// The separator moves `e` to the next raw level: with level("NAMESPACE"), raw {n1: {test: ...}}
// puts ("test", "NAMESPACE") under the node.
KeyPlan per_node_then(PlanEntry e) { return {cluster(), node(), separator(), std::move(e)}; }
// For nodes that map straight to one value. The fixed level shares the node's group, so raw {n1:
// "x"} with the name "version" puts "x" at ("version", "KEY") under n1. This relies on
// ForceNewKeys::Yes, the default the builder uses for these rows.
KeyPlan node_value(std::string name) { return {cluster(), node(), fixed("KEY", std::move(name))}; }

}  // namespace

const std::vector<HealthSourceRow>& health_source_rows() {
    // Only the three "cluster" rows share a component and sub-component. A new row that repeats
    // such a pair changes the shape the builder expects for that raw data. In the SET and SINDEX
    // plans one raw key turns into several levels, named from fields inside its value.
    static const std::vector<HealthSourceRow> rows = {
        {"statistics", "info_statistics", "", "SERVICE", per_node()},
        {"statistics", "info_all_namespace_statistics", "", "NAMESPACE", per_node_then(level("NAMESPACE"))},
        {"statistics", "info_all_set_statistics", "", "SET",
         {cluster(), node(), separator(), named_by("NAMESPACE", {"ns_name", "ns"}), named_by("SET", {"set_name", "set"})}},
        {"statistics", "info_bin_statistics", "", "BIN", per_node_then(level("NAMESPACE"))},
        {"statistics", "info_XDR_statistics", "", "XDR", per_node()},
        {"statistics", "info_all_dc_statistics", "", "DC", per_node_then(level("DC"))},
        {"statistics", "get_sindex", "", "SINDEX",
         {cluster(), node(), separator(), named_by("NAMESPACE", {"ns"}), named_by("SET", {"set"}),
          named_by("SINDEX", {"indexname"})}},
        {"config", "info_get_config", "service", "SERVICE", per_node()},
        {"config", "info_get_config", "security", "SECURITY", per_node()},
        {"config", "info_xdr_config", "", "XDR", per_node()},
        {"config", "info_get_config", "network", "NETWORK", per_node()},
        {"config", "info_xdr_dcs_config", "", "DC", per_node_then(level("DC"))},
        {"config", "info_get_config", "namespace", "NAMESPACE", per_node_then(level("NAMESPACE"))},
        {"config", "get_roster", "", "ROSTER", per_node_then(level("NAMESPACE"))},
        {"config", "info_racks", "", "RACKS",
         {cluster(), node(), separator(), level("NAMESPACE"), separator(), level("RACKS")}},
        {"original_config", "info_get_originalconfig", "service", "SERVICE", per_node()},
        {"original_config", "info_get_originalconfig", "xdr", "XDR", per_node()},
        {"original_config", "info_get_originalconfig", "network", "NETWORK", per_node()},
        {"original_config", "info_get_originalconfig", "dc", "DC", per_node_then(level("DC"))},
        {"original_config", "info_get_originalconfig", "namespace", "NAMESPACE", per_node_then(level("NAMESPACE"))},
        {"cluster", "info", "build", "METADATA", node_value("version")},
        {"cluster", "info", "edition", "METADATA", node_value("edition")},
        {"cluster", "info", "node", "METADATA", node_value("node-id")},
        {"endpoints", "info_service_list", "", "METADATA", node_value("endpoints")},
        {"services", "info_peers_flat_list", "", "METADATA", node_value("services")},
        {"metadata", "info_udf_list", "", "UDF", per_node_then(level("FILENAME"))},
        {"health", "info_health_outliers", "", "METADATA", per_node_then(level("OUTLIER"))},
    };
    return rows;
}

const std::vector<HealthSystemRow>& health_system_rows() {
    static const std::vector<HealthSystemRow> rows = [] {
        using F = ForceNewKeys;
        // The leading separator closes an empty group, so the first raw level adds no typed level
        // and cluster and node come from the second one.
        KeyPlan kept_first = {separator(), cluster(), node()};
        return std::vector<HealthSystemRow>{
            {"free-m", "FREE", F::Yes, kept_first},
            {"top", "TOP", F::Yes, kept_first},
            {"iostat", "IOSTAT", F::No, {separator(), cluster(), node(), separator(), level("DEVICE")}},
            {"meminfo", "MEMINFO", F::Yes, per_node()},
            {"dmesg", "DMESG", F::Yes, per_node()},
            {"lscpu", "LSCPU", F::Yes, {cluster(), node(), level("LSCPU")}},
            {"iptables", "IPTABLES", F::Yes, per_node()},
            {"sysctlall", "SYSCTLALL", F::Yes, {cluster(), node(), level("SYSCTL")}},
            {"hdparm", "HDPARM", F::Yes, {cluster(), node(), level("HDPARM")}},
            {"limits", "LIMITS", F::Yes, {cluster(), node(), level("LIMITS")}},
            {"interrupts", "INTERRUPTS", F::No,
             {separator(), cluster(), node(), separator(), level("INTERRUPT_TYPE"), separator(),
              level("INTERRUPT_ID"), separator(), level("INTERRUPT_DEVICE")}},
            {"df", "DF", F::Yes, per_node_then(level("FILE_SYSTEM"))},
            {"lsb", "LSB", F::Yes, {cluster(), node(), level("LSB")}},
            {"environment", "ENVIRONMENT", F::Yes, {cluster(), node(), level("ENVIRONMENT")}},
            {"scheduler", "SCHEDULER", F::No, per_node_then(level("DEVICE"))},
        };
    }();
    return rows;
}

Value create_health_input_from_sections(const Value& snapshots) {
    Value tree = Value::empty_map();
    if (!snapshots.is_list()) throw std::invalid_argument("the health input must be a list of snapshots");
    for (size_t i = 0; i < snapshots.size(); ++i) {
        const Value& snapshot = snapshots[i];
        if (!snapshot.is_map()) throw std::invalid_argument("a snapshot must map components to sub-components");
        // The position in the list names the snapshot: index 0 gives SNAPSHOT000 and index 12
        // gives SNAPSHOT012.
        std::string key = create_snapshot_key(i);
        for (const auto& [component, subs] : snapshot.as_map()) {
            if (!component.is_text() || !subs.is_map())
                throw std::invalid_argument("component " + component.str() + " must map sub-components to data");
            const std::string& c = component.as_text();
            for (const auto& [sub, raw] : subs.as_map()) {
                std::string s = sub.str();
                bool found = false;
                // Host sections have a table of their own because their rows also choose how
                // leaves are keyed, and they have no argument to select by.
                if (c == "SYSTEM") {
                    for (const auto& row : health_system_rows()) {
                        if (row.sub_component != s) continue;
                        create_health_input_dict(raw, tree, row.plan, {key, c, s}, row.forced);
                        found = true;
                    }
                } else {
                    // Matches are collected before any merge because their number decides how
                    // `raw` is read. A single row takes it whole; several rows each take the part
                    // under their own argument, so METADATA.CLUSTER expects {"build": {n1: ...},
                    // "edition": {n1: ...}}.
                    std::vector<const HealthSourceRow*> rows;
                    for (const auto& row : health_source_rows())
                        if (row.component == c && row.sub_component() == s) rows.push_back(&row);
                    for (const HealthSourceRow* row : rows)
                        create_health_input_dict(rows.size() == 1 ? raw : raw.get(Value(row->argument)), tree, row->plan,
                                                 {key, c, s});
                    // Depends on the rows alone, so a known path with empty data is accepted.
                    found = !rows.empty();
                }
                if (!found) throw std::invalid_argument("no key plan for " + c + "." + s);
            }
        }
    }
    return h_eval(tree);
}

}  // namespace zv::health
