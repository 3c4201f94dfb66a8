// The key plans by which gathered per-node data becomes the health input
// tree: one row per data source (component, sub-component and plan) and
// one per host-statistics section under SYSTEM. The live health command
// fetches by these rows; `create_health_input_from_sections` builds a tree
// from data already arranged by snapshot, component and sub-component.
#pragma once

#include <string>
#include <vector>

#include "lib/health/input_tree.h"
#include "lib/utils/value.h"

namespace zv::health {

// One data source of a snapshot.
struct HealthSourceRow {
    std::string group;      // the sub-component in lower case: "statistics", "config", ...
    std::string source;     // the node or getter call: "info_statistics", "info_get_config", "info", "get_sindex", ...
    std::string argument;   // its argument (a stanza, an info command), or empty
    std::string component;  // "SERVICE", "NAMESPACE", ...
    KeyPlan plan;
    std::string sub_component() const;
};

// One host-statistics section, merged under ("SYSTEM", sub-component).
struct HealthSystemRow {
    std::string section;        // "free-m", "top", ...
    std::string sub_component;  // "FREE", "TOP", ...
    ForceNewKeys forced;
    KeyPlan plan;
};

const std::vector<HealthSourceRow>& health_source_rows();
const std::vector<HealthSystemRow>& health_system_rows();

// A typed input tree from a list of snapshots, each
// {component: {sub-component: raw per-node data}}. Where several sources
// share one sub-component (METADATA.CLUSTER), its raw data is keyed by
// each source's argument ("build", "edition", "node"). Throws
// std::invalid_argument for a component path no row names.
Value create_health_input_from_sections(const Value& snapshots);

}  // namespace zv::health
