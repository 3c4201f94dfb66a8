// `manage jobs kill`: aborting scan, query and index-builder jobs, one by
// transaction id on the nodes that run it, or all of a kind.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

class ManageJobsController : public LiveClusterManageCommandController {
public:
    ManageJobsController();
};

class ManageJobsKillController : public LiveClusterManageCommandController {
public:
    ManageJobsKillController();
};

class ManageJobsKillAllController : public LiveClusterManageCommandController {
public:
    ManageJobsKillAllController();
};

class ManageJobsKillTridController : public ManageLeafCommandController {
public:
    ManageJobsKillTridController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

class ManageJobsKillAllLeafCommandController : public ManageLeafCommandController {
protected:
    // Kills every job of the kind on the `with` nodes, behind the version gate.
    asio::awaitable<CommandResult> kill_all(bool queries);
};

class ManageJobsKillAllScansController : public ManageJobsKillAllLeafCommandController {
public:
    ManageJobsKillAllScansController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

class ManageJobsKillAllQueriesController : public ManageJobsKillAllLeafCommandController {
public:
    ManageJobsKillAllQueriesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

}  // namespace zv
