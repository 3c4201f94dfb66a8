// The collectinfo bundle: the snapshot file (every snapshot of every
// selected node) and the metadata sidecar recording how the bundle was made
// and what failed while it was made.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/live_cluster/client/host/sys_stats.h"
#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {
class Cluster;
}

namespace zv::collectinfo {

inline constexpr double COLLECTINFO_NODE_TIMEOUT = 5;
// The least node time-out of a run: COLLECTINFO_NODE_TIMEOUT, or the
// seconds in ZVSH_COLLECTINFO_TIMEOUT_FLOOR (tests shorten it).
double collectinfo_node_timeout();
inline constexpr int SNAPSHOT_TIMESTAMP_RETRIES = 3;

// What one run was asked to do.
struct CollectionContext {
    SSHOptions ssh;
    int snp_count = 1;
    int wait_time = 5;
    double requested_timeout = 0;
    double effective_timeout = 0;
    std::string output_prefix;
    std::string zvconfig_file;
    bool ignore_errors = false;
    NodeSelector selection = NodeSelector::all();
    std::vector<std::string> with_words;  // the `with` words as typed ("all" when none)
    bool get_pmap = false;
};

// The clock and the pause between snapshots; tests replace both.
struct CollectionClock {
    std::function<std::string()> now_text;  // "%Y-%m-%d %H:%M:%S UTC"
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
    static CollectionClock real();
};

// Per-node statistics and configuration moved under their namespaces.
Value reshape_statistics(const Value& node);
Value reshape_config(const Value& node);

// Writes "<prefix>zvcinfo.json" (when any snapshot was collected) and
// "<prefix>collectinfo_meta.json", also when a snapshot failed; that error
// then reaches the caller.
asio::awaitable<void> collect_bundle(std::shared_ptr<Cluster> cluster, std::string file_prefix,
                                     CollectionContext ctx, CollectionClock clock = CollectionClock::real());

// One JSON file of the bundle, written new.
void write_bundle_json(const std::string& path, const Value& data);

}  // namespace zv::collectinfo
