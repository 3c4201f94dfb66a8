/*
 * Starts five readings of the cluster together and hands the results to create_stop_writes_summary
 * by position. The yes-or-no query runs the same fetch with its default selectors and reduces the
 * summary it gets.
 */
#include "lib/live_cluster/live_stop_writes.h"

#include <utility>
#include <vector>

#include "lib/utils/async.h"
#include "lib/utils/common/stop_writes.h"

namespace zv {

namespace {

asio::awaitable<Value> nothing() { co_return Value::empty_map(); }

}  // namespace

asio::awaitable<StopWritesDict> get_stop_writes(std::shared_ptr<Cluster> cluster, NodeSelector nodes,
                                                ForMods for_mods) {
    GetStatisticsController stats(cluster);
    GetConfigController config(cluster);
    bool sets_only = for_mods.size() >= 2;
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(stats.get_service(nodes));
    // With two patterns given, both namespace slots get a reading that yields an empty map. The
    // slots still have to be filled, because r[0] to r[4] are matched to their meaning only by the
    // order of these pushes.
    tasks.push_back(sets_only ? nothing() : stats.get_namespace(Flip::No, nodes, for_mods));
    tasks.push_back(sets_only ? nothing() : config.get_namespace(Flip::No, nodes, for_mods));
    tasks.push_back(stats.get_sets(Flip::No, nodes, for_mods));
    tasks.push_back(config.get_sets(Flip::No, nodes, for_mods));
    std::vector<Value> r = co_await gather(std::move(tasks));
    co_return create_stop_writes_summary(r[0], r[1], r[2], r[3], r[4]);
}

asio::awaitable<bool> active_stop_writes(std::shared_ptr<Cluster> cluster) {
    StopWritesDict summary = co_await get_stop_writes(std::move(cluster));
    co_return active_stop_writes(summary);
}

}  // namespace zv
