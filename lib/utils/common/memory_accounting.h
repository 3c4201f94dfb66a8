// Node memory accounting behind "info memory", live and offline: coercing
// raw server figures into bounded whole numbers, the cgroup limit, the
// namespace memory aggregated per node, the allocation-statistics gate and
// the headline rows. Nothing here raises on bad values: an unusable figure
// counts as 0 or absent. Figures are texts, as the sheets read them: whole
// numbers in decimal, percentages in their shortest exact form ("37.5").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

// Statistics outside plus or minus 2^70 are garbage, not memory.
inline constexpr Int MEMORY_STAT_BOUND = static_cast<Int>(1) << 70;
// A cgroup limit at or above 2^62 means the cgroup has no limit.
inline constexpr Int CGROUP_NO_LIMIT_THRESHOLD = static_cast<Int>(1) << 62;

// A whole number, else a finite decimal cut toward zero, else 0; 0 outside
// the statistic bound. "12.9" gives 12, "1e3" 1000, "max" 0.
Int int_or_zero(const Value& value);
// The coerced limit when it is above 0 and below 2^62, else 0 (no limit).
Int cgroup_limit_or_zero(const Value& value);

// "a, b, c"; more than `limit` names: "all <total> nodes" when they cover
// all `total` (not 0), else the first `limit` sorted and " and <n> more".
std::string summarize_nodes(std::vector<std::string> names, size_t total, size_t limit = 3);

// {node: {namespace: statistics}} and {node: short edition} to {node:
// aggregate}: the RAM-backed memory of each node's namespaces summed, each
// key present only when some namespace contributed to it.
Value aggregate_ns_memory_stats(const Value& ns_stats, const Value& editions = Value());

// Whether the build reports the allocation statistics (8.2 and later); false
// for a missing, failed or unreadable build.
bool node_reports_memory_alloc_stats(const Value& build);
// The nodes of {node: build} whose build does not.
std::vector<std::string> nodes_missing_memory_alloc_stats(const Value& builds);

// Adds the byte and percentage figures derived from each node's service
// statistics, in place, and returns the map.
Value& derive_memory_stats(Value& stats);

struct MemoryHeadline {
    Value headline = Value::empty_map();      // {node: row}
    std::vector<std::string> untracked_limits;  // a cgroup limit that is not tracked
    std::vector<std::string> no_capacity;       // allocation known, capacity 0
    std::vector<std::string> missing_ns_stats;  // no namespace aggregate
};

// The headline row of each node of `nodes` (every node of `stats` when
// absent); `builds` absent means every node reports allocation.
MemoryHeadline derive_memory_headline(const Value& stats, const Value& configs, const Value& ns_agg,
                                      const std::optional<Value>& builds = std::nullopt,
                                      const std::optional<std::vector<std::string>>& nodes = std::nullopt);

}  // namespace zv
