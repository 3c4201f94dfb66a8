// `manage udfs add|remove`: user-defined function modules, uploaded to and
// removed from the expected principal.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

class ManageUdfsController : public LiveClusterManageCommandController {
public:
    ManageUdfsController();
};

class ManageUdfsAddController : public ManageLeafCommandController {
public:
    ManageUdfsAddController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

class ManageUdfsRemoveController : public ManageLeafCommandController {
public:
    ManageUdfsRemoveController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

}  // namespace zv
