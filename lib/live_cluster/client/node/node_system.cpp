// A node's host statistics, collected by the host-statistics room locally
// or over SSH; an SSH failure of the operating-system kind (the host cannot
// be reached) marks the node not alive, a missing key file does not.
#include "lib/live_cluster/client/node/node.h"
#include "lib/utils/logger.h"

namespace zv {

namespace {

// A missing key file is the operator's, not the node's: the node's info
// service answers as before, and the command's other requests still go to it.
bool host_failure_marks_dead(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SSHKeyFileNotFoundError&) {
        return false;
    } catch (...) {
    }
    return marks_node_dead(error);
}

}  // namespace

asio::awaitable<Value> Node::info_system_statistics(std::vector<std::string> commands, EnableSSH enable_ssh,
                                                    SSHConnectionConfig ssh) {
    Value result = co_await sys_stats_->info_system_statistics(std::move(commands), enable_ssh, std::move(ssh));
    if (result.is_error()) {
        if (host_failure_marks_dead(result.as_error().cause)) alive_ = false;
        get_logger("lib.live_cluster.client.node")
            .debug("info call info_system_statistics on " + sock_name() +
                   " returned exception: " + result.as_error().message);
    }
    co_return result;
}

}  // namespace zv
