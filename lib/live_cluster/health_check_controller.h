// The live `health` command: gathers snapshots of statistics,
// configuration, start-up configuration, metadata and host data from every
// node into the health input tree, runs the shared checker over the
// built-in rules or a rule file, and prints the report. The tree the
// checker holds is reused for a minute while the snapshot count stays.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lib/health/input_dump.h"
#include "lib/live_cluster/live_cluster_command_controller.h"
#include "lib/utils/value.h"

namespace zv {

struct SSHOptions;

class HealthCheckController : public LiveClusterCommandController {
public:
    HealthCheckController();

    asio::awaitable<CommandResult> _do_default(Words words) override;

    // When the mode's last gathering ended and how many snapshots it took
    // (none and 0 at start).
    std::optional<std::chrono::steady_clock::time_point>& last_snapshot_collection_time() const {
        return mode_state().live.last_snapshot_collection_time;
    }
    int& last_snapshot_count() const { return mode_state().live.last_snapshot_count; }

    // The file FEATKEY asks for, in the current directory.
    static constexpr const char* INPUT_DUMP_FILE = "live_health_input.txt";

private:
    // The raw tree of `count` snapshots, `pause` seconds apart.
    asio::awaitable<Value> gather(int count, int pause, SSHOptions ssh);
    asio::awaitable<void> gather_snapshot(int number, Value& tree, const SSHOptions& ssh);
};

}  // namespace zv
