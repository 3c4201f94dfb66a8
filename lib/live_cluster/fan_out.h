// A fan-out of one node method over a selection as a plain map {node: reply
// or error}. The awaitable is made in a statement of its own: a call object
// built inside a co_await expression is destroyed twice by g++ 12.
#pragma once

#include <asio/awaitable.hpp>

#include <string>
#include <utility>

#include "lib/live_cluster/client/cluster.h"

namespace zv {

inline asio::awaitable<Value> fan_out_value(Cluster& cluster, NodeSelector nodes, Cluster::NodeCall call) {
    auto pending = cluster.call_node_method_async(std::move(nodes), std::move(call));
    co_return to_value(co_await std::move(pending));
}

// The raw info request of every selected node, likewise.
inline asio::awaitable<Value> raw_info_value(Cluster& cluster, std::string command, NodeSelector nodes) {
    auto pending = cluster.info(std::move(command), std::move(nodes));
    co_return to_value(co_await std::move(pending));
}

}  // namespace zv
