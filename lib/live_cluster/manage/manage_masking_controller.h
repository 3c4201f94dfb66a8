// `manage masking add|drop`: data-masking rules of one bin, sent to the
// expected principal after the version gate over every live node's build.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

class ManageMaskingController : public LiveClusterManageCommandController {
public:
    ManageMaskingController();
};

class ManageMaskingAddController : public ManageLeafCommandController {
public:
    ManageMaskingAddController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;

private:
    GetClusterMetadataController meta_getter_;
};

class ManageMaskingDropController : public ManageLeafCommandController {
public:
    ManageMaskingDropController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

}  // namespace zv
