// The show commands that read the expected principal's security and
// module catalogues: users (with the per-node user statistics), roles,
// user-defined function modules, secondary indexes and data-masking rules.
// Each prints at once.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class ShowUsersController : public LiveClusterCommandController {
public:
    ShowUsersController();

protected:
    // `show users [<user>]`.
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowUsersStatsController : public LiveClusterCommandController {
public:
    ShowUsersStatsController();

protected:
    // `show users statistics [<user>]`, on every node.
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowRolesController : public LiveClusterCommandController {
public:
    ShowRolesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowUdfsController : public LiveClusterCommandController {
public:
    ShowUdfsController();

protected:
    // `show udfs [<file name>] [like <pattern>]`.
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowSIndexController : public LiveClusterCommandController {
public:
    ShowSIndexController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowMaskingController : public LiveClusterCommandController {
public:
    ShowMaskingController();

protected:
    // `show masking [namespace <ns> [set <set>]]`.
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv
