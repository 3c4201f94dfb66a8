// A node's host statistics, collected by the host-statistics room locally
// or over SSH; an SSH or key-file failure of the operating-system kind
// marks the node not alive.
#include "lib/live_cluster/client/node.h"
#include "lib/utils/logger.h"

namespace zv {

asio::awaitable<Value> Node::info_system_statistics(std::vector<std::string> commands, EnableSSH enable_ssh,
                                                    SSHConnectionConfig ssh) {
    Value result = co_await sys_stats_->info_system_statistics(std::move(commands), enable_ssh, std::move(ssh));
    if (result.is_error()) {
        if (marks_node_dead(result.as_error().cause)) alive_ = false;
        get_logger("lib.live_cluster.client.node")
            .debug("info call info_system_statistics on " + sock_name() +
                   " returned exception: " + result.as_error().message);
    }
    co_return result;
}

}  // namespace zv
