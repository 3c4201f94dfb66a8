// The root of the live command tree: its awaited construction builds the
// mode's Cluster and hands it to every live command below it; it owns the
// top-level words of live mode (watch, enable, disable, pager, ...), and
// privileged mode swaps two entries of its command table.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "lib/base_controller.h"
#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/live_cluster_command_controller.h"
#include "lib/utils/async.h"
#include "lib/utils/conf.h"

namespace zv {

class LiveClusterRootController : public BaseController, public AsyncObject {
public:
    explicit LiveClusterRootController(ConstructKey);
    ~LiveClusterRootController() override;

    // Awaited by async_create<LiveClusterRootController>(...): records the
    // program version and build, builds and crawls the Cluster (its errors
    // reach the caller), keeps it in the mode's state and builds the command
    // table.
    asio::awaitable<void> async_init(SeedList seeds, ClusterSettings settings, std::string zvsh_version,
                                     std::string zvsh_build);

    // The mode's cluster (the same one every live command below this root reads).
    std::shared_ptr<Cluster>& cluster() const { return mode_state().live.cluster; }

    // Whether manage commands ask for confirmation: set by "enable --warn",
    // cleared by a plain "enable"; the manage tree reads it.
    bool& manage_warn() const { return mode_state().live.manage_warn; }

    // Runs the command; then, when some of the nodes it asked did not answer
    // within the time-out, one warning says how many (and `--debug` lists them).
    asio::awaitable<CommandResult> execute(Words words) override;

    // Closes the cluster's connections; never fails.
    asio::awaitable<void> close();

    CommandResult do_exit(Words words);
    CommandResult do_help(Words words);
    asio::awaitable<CommandResult> do_watch(Words words);
    CommandResult do_enable(Words words);
    CommandResult do_disable(Words words);

private:
    void build_controller_map();
    // Puts the real (on) or the refusing (off) privileged controllers in place.
    void set_privileged_controllers(bool on);
};

}  // namespace zv
