// `manage checkpoint [save|status]`: index checkpoints of the `with` nodes,
// followed to their end. A saving node leaves the cluster and parks, so
// these commands resolve their nodes once and talk to the Node objects.
#pragma once

#include <asio/awaitable.hpp>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

inline constexpr int CHECKPOINT_POLL_MARGIN = 5;

class ManageCheckpointLeafController : public ManageLeafCommandController {
public:
    ManageCheckpointLeafController();

protected:
    std::vector<Cluster::NodePtr> _get_nodes(bool include_parked);
    bool _parked_in_scope();
    // {node key: status or error}, every node asked at once.
    asio::awaitable<Value> _get_checkpoint_status(const std::vector<Cluster::NodePtr>& nodes);
    asio::awaitable<void> _check_version_support(bool lenient);
    static void log_errors(const Value& replies);
    void show_status(const Value& statuses);
    // The status command: lenient gate, parked nodes included.
    asio::awaitable<CommandResult> status();

    GetClusterMetadataController meta_getter_;
};

class ManageCheckpointController : public ManageCheckpointLeafController {
public:
    ManageCheckpointController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

class ManageCheckpointStatusController : public ManageCheckpointLeafController {
public:
    ManageCheckpointStatusController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

class ManageCheckpointSaveController : public ManageCheckpointLeafController {
public:
    ManageCheckpointSaveController();

    // What the polling saw of the started nodes: each one's last status and
    // last error, the nodes it stopped waiting for, and a cancellation that
    // ended it (raised again once the nodes are reported).
    struct PollOutcome {
        std::map<std::string, Value> last_good, last_error;
        std::vector<std::string> timed_out;
        std::exception_ptr cancelled;

        void note(const Value& statuses);
    };

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;

private:
    struct SaveOptions {
        bool no_warn = false;
        bool no_wait = false;
        int timeout = 0;
        int interval = 0;
    };

    SaveOptions take_options(Words& words);
    // Saves on every target at once; the nodes that started.
    asio::awaitable<std::vector<Cluster::NodePtr>> save(const std::vector<Cluster::NodePtr>& targets, int timeout);
    asio::awaitable<PollOutcome> poll(const std::vector<Cluster::NodePtr>& started, int timeout, int interval);
    // The nodes not yet done; `any_copying` set when one still copies.
    static std::vector<Cluster::NodePtr> still_pending(const std::vector<Cluster::NodePtr>& pending,
                                                       const Value& statuses, bool& any_copying);
};

// The error's text for a checkpoint line: its message, else its kind.
std::string checkpoint_error_text(const Value& error);

}  // namespace zv
