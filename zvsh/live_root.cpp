#include "zvsh/live_root.h"

#include <asio.hpp>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/live_cluster_root_controller.h"
#include "lib/utils/async.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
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
    std::vector<std::string> command_words() override {
        root_->_init();
        return root_->commands.keys();
    }
    asio::awaitable<void> close() override { return root_->close(); }
    std::string greeting() override {
        auto& c = LiveClusterRootController::cluster();
        return c ? c->str() + "\n" : std::string();
    }
    bool has_admin_nodes() override {
        auto& c = LiveClusterRootController::cluster();
        return c && c->has_admin_nodes();
    }

    LiveClusterRootController& root() { return *root_; }

private:
    std::unique_ptr<LiveClusterRootController> root_;
};

std::string user_agent(const ShellOptions& o) {
    return std::string(USER_AGENT_FORMAT_VERSION) + ",zvsh-" + o.version + "," +
           (o.user ? *o.user : std::string(ZVSH_APP_ID));
}

ClusterSettings cluster_settings(const ShellOptions& o) {
    ClusterSettings s;
    s.user = o.user;
    s.password = o.password;
    s.auth_mode = o.auth_mode;
    s.use_services_alumni = o.use_services_alumni;
    s.use_services_alt = o.use_services_alt;
    s.ssl_context = o.ssl_context;
    // With a TLS context the connections never fall back to the clear.
    s.tls_required = static_cast<bool>(o.ssl_context);
    s.only_connect_seed = o.only_connect_seed;
    s.timeout = o.timeout;
    s.user_agent = user_agent(o);
    return s;
}

// What the operator should know about the cluster before the first prompt.
// The down-node check asks every node; when it fails the shell still
// starts, since the check only informs.
asio::awaitable<void> log_cluster_warnings(Cluster& cluster) {
    bool warned = false;
    std::vector<std::string> invisible = cluster.get_visibility_error_nodes();
    if (!invisible.empty()) {
        log().warning(yellow("Some nodes are unable to connect to other nodes in the cluster. " + join(invisible, ", ")));
        warned = true;
    }
    std::vector<std::string> down;
    std::exception_ptr failure;
    try {
        down = co_await cluster.get_down_nodes();
    } catch (const std::system_error& e) {
        if (is_cancellation(e)) throw;
        failure = std::current_exception();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log().warning(std::string("Could not check which nodes the cluster reports down: ") + e.what());
        }
    } else if (!down.empty()) {
        log().warning(yellow("Some nodes have become unreachable by other nodes in the cluster. Check their peers lists: " +
                             join(down, ", ")));
        warned = true;
    }
    if (warned) {
        write_stdout("\n");
        flush_stdout();
    }
}

asio::awaitable<std::unique_ptr<ShellRoot>> build_live_root(ZorvanShell& shell) {
    const ShellOptions& o = shell.options();
    auto root = co_await async_create<LiveClusterRootController>(o.seeds, cluster_settings(o), o.version, o.build);
    auto live = std::make_unique<LiveShellRoot>(std::move(root));
    Cluster& cluster = *LiveClusterRootController::cluster();
    if (cluster.get_live_nodes().empty()) {
        std::vector<std::string> parked;
        for (const auto& n : cluster.get_parked_nodes()) parked.push_back(n->key());
        if (parked.empty()) {
            co_await live->close();
            log().error("Not able to connect any cluster with " + format_seed_list(o.seeds) + ".");
            co_return nullptr;
        }
        log().warning("Parked by checkpoint-save: " + join(parked, ", ") +
                      ". Only 'manage checkpoint status' and 'manage checkpoint save' will answer.");
    }
    if (o.execute_only_mode) {
        if (o.privileged_mode) live->root().do_enable({});
    } else if (!cluster.get_live_nodes().empty()) {
        co_await log_cluster_warnings(cluster);
    }
    co_return live;
}

}  // namespace

void register_live_cluster_root() { register_root_factory("LIVE_CLUSTER", build_live_root); }

}  // namespace zv
