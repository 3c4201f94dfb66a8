/*
 * Connects the shell to a running cluster and registers the factory that does so. The factory
 * prepares the heap, creates the controller from the seeds and then decides by the nodes it found:
 * live nodes or parked ones let the shell start, and neither makes it return null. An interactive
 * start with live nodes also runs the cluster checks, one after another, before the root is handed
 * over. The wrapper owns the controller and forwards the shell's calls to it.
 */
#include "zvsh/live_root.h"

#include <asio.hpp>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/live_cluster_root_controller.h"
#include "lib/live_cluster/live_stop_writes.h"
#include "lib/utils/async.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/small_heap.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "zvsh/shell.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh.shell"); }

std::string yellow(const std::string& text) {
    return terminal::styled(text, terminal::Style::fg_yellow, terminal::Off::reset);
}

class LiveShellRoot : public ShellRoot {
public:
    explicit LiveShellRoot(std::unique_ptr<LiveClusterRootController> root) : root_(std::move(root)) {}

    asio::awaitable<CommandResult> execute(Words words) override { return root_->execute(std::move(words)); }
    std::vector<std::string> complete(Words words) override { return root_->complete(std::move(words)); }
    // _init() has to run before the command table is read.
    std::vector<std::string> command_words() override {
        root_->_init();
        return root_->commands.keys();
    }
    asio::awaitable<void> close() override { return root_->close(); }
    std::string greeting() override {
        auto& c = root_->cluster();
        // The cluster pointer may be unset, in which case there is no greeting.
        return c ? c->str() + "\n" : std::string();
    }
    bool has_admin_nodes() override {
        auto& c = root_->cluster();
        return c && c->has_admin_nodes();
    }

    LiveClusterRootController& root() { return *root_; }

private:
    std::unique_ptr<LiveClusterRootController> root_;
};

// Hands its result back through the caller's variable, because failure_of is used only for the
// exception. The cluster and the variable must both outlive the await.
asio::awaitable<void> read_down_nodes(Cluster& cluster, std::vector<std::string>& down) {
    down = co_await cluster.get_down_nodes();
}

// Takes the shared pointer by value, so the coroutine holds its own share of the cluster while it
// is suspended.
asio::awaitable<void> read_stop_writes(std::shared_ptr<Cluster> cluster, bool& stopped) {
    stopped = co_await active_stop_writes(std::move(cluster));
}

// What the operator should know about the cluster before the first prompt.
// The down-node and stop-writes checks ask every node; when one fails the
// shell still starts, since the checks only inform.
asio::awaitable<void> log_cluster_warnings(std::shared_ptr<Cluster> cluster) {
    // Set only when a real cluster problem was reported, not when a check failed; it decides
    // whether a blank line follows the warnings.
    bool warned = false;
    std::vector<std::string> invisible = cluster->get_visibility_error_nodes();
    if (!invisible.empty()) {
        log().warning(yellow("Some nodes are unable to connect to other nodes in the cluster. " + join(invisible, ", ")));
        warned = true;
    }
    std::vector<std::string> down;
    auto reading_down = read_down_nodes(*cluster, down);
    // Turns an exception from the check into a value, so a failed query is logged and the next
    // check still runs.
    std::exception_ptr failure = co_await failure_of(std::move(reading_down));
    if (failure) {
        log().warning("Could not check which nodes the cluster reports down: " + exception_text(failure));
    } else if (!down.empty()) {
        log().warning(yellow("Some nodes have become unreachable by other nodes in the cluster. Check their peers lists: " +
                             join(down, ", ")));
        warned = true;
    }
    bool stopped = false;
    auto reading_stop_writes = read_stop_writes(cluster, stopped);
    failure = co_await failure_of(std::move(reading_stop_writes));
    if (failure) {
        log().warning("Could not check whether the cluster is in stop writes: " + exception_text(failure));
    } else if (stopped) {
        log().warning(yellow("This cluster is currently in stop writes. Run `show stop-writes` for more details."));
        warned = true;
    }
    if (warned) {
        write_stdout("\n");
        flush_stdout();
    }
}

// Room for a crawl's and a command's fan-outs over every node, faulted in
// ahead of the carving: a hundred nodes' info run carves some 11 MiB of the
// block heap (frames, replies, values), health 21, collectinfo 35.
constexpr size_t kBlocksFaultedIn = size_t{32} << 20;

asio::awaitable<std::unique_ptr<ShellRoot>> build_live_root(ZorvanShell& shell) {
    // Runs before the controller is created, so the heap is ready when connecting starts to
    // allocate.
    start_small_heap(kBlocksFaultedIn);
    const ShellOptions& o = shell.options();
    ClusterSettings settings;
    settings.connection = o.connection;
    auto root = co_await async_create<LiveClusterRootController>(o.seeds, std::move(settings), o.version, o.build);
    auto live = std::make_unique<LiveShellRoot>(std::move(root));
    // Relies on a created controller having its cluster set; the pointer is not tested here.
    Cluster& cluster = *live->root().cluster();
    // Having no live node is not yet a failure: parked nodes still answer some commands, so only a
    // cluster with neither kind ends the start.
    if (cluster.get_live_nodes().empty()) {
        std::vector<std::string> parked;
        for (const auto& n : cluster.get_parked_nodes()) parked.push_back(n->key());
        if (parked.empty()) {
            // The wrapper's destructor does not close the controller, so it is closed here before
            // it is dropped.
            co_await live->close();
            log().error("Not able to connect any cluster with " + format_seed_list(o.seeds) + ".");
            co_return nullptr;
        }
        log().warning("Parked by checkpoint-save: " + join(parked, ", ") +
                      ". Only 'manage checkpoint status' and 'manage checkpoint save' will answer.");
    }
    if (o.execute_only_mode) {
        // A single command leaves no prompt at which to enable privileged mode, so it is switched
        // on now. The cluster checks are skipped in this mode.
        if (o.privileged_mode) live->root().do_enable({});
    } else if (!cluster.get_live_nodes().empty()) {
        // With only parked nodes this branch is not taken, and the parked warning above is all
        // that is shown.
        auto warnings = log_cluster_warnings(live->root().cluster());
        co_await std::move(warnings);
    }
    co_return live;
}

}  // namespace

void register_live_cluster_root() { register_root_factory("LIVE_CLUSTER", build_live_root); }

}  // namespace zv
