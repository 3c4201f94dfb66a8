// Which resource limits can stop writes on each node, how close each is, and
// whether any is refusing writes now: one pure computation over a snapshot
// of statistics and configuration, shared by the live commands, the start-up
// warning and the bundle analyzer.
#pragma once

#include <span>
#include <string_view>

#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {

// One StopWritesEntry per node and limit, from the node-first maps the
// getters return: service statistics {node: {stat: value}}, namespace
// statistics and configuration {node: {ns: {key: value}}}, set statistics and
// configuration {node: {(ns, set): {key: value}}}. Every node named in any
// input gets a map, empty when no limit applies. The configurations are
// merged into the statistics maps in place; pass copies to keep them.
StopWritesDict create_stop_writes_summary(const Value& service_stats, Value& ns_stats, const Value& ns_config,
                                          Value& set_stats, const Value& set_config);

// Whether any entry of any node is stopping writes now.
bool active_stop_writes(const StopWritesDict& stop_writes_dict);

// Every statistic and parameter the summary reads, of the service, the
// namespaces and the sets alike. Inputs cut down to these keys (every node,
// namespace and set kept) give the same summary as the whole maps, so a
// caller that must copy its inputs copies only these.
std::span<const std::string_view> stop_writes_input_keys();

}  // namespace zv
