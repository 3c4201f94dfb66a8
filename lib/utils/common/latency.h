// Latency tables of a cluster whose older and newer servers answer with
// different commands, brought into one layout, for the live getter and the
// bundle collection alike. A table is {"columns": [...], "values": [[...]]};
// a node's tables are {histogram: {"total": table, "namespace": {ns: table}}}.
#pragma once

#include <string_view>

#include "lib/utils/value.h"

namespace zv {

// Whether the build answers the newer latencies command (5.1 and later);
// false for an empty or unreadable build.
bool is_new_latencies_version(std::string_view version);

// Merges the {node: tables or error} results of the older nodes into the
// newer nodes' layout: each older node gets a copy of the first newer
// node's tables (the first that has any) with every cell "N/A", then the cells of the columns whose
// titles its own tables share, row by row. The newer nodes come first, then
// the older ones, then the older and the newer failures.
Value merge_latency_results(const Value& new_result, const Value& old_result);

}  // namespace zv
