// `manage checkpoint [save|status]`: index checkpoints of the `with` nodes,
// followed to their end. A saving node leaves the cluster and parks, so
// these commands resolve their nodes once and talk to the Node objects.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/manage_base.h"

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

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

// The error's text for a checkpoint line: its message, else its kind.
std::string checkpoint_error_text(const Value& error);

}  // namespace zv
