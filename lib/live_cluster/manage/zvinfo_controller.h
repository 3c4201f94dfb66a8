// `zvinfo`, the raw info command of privileged mode: one info request, sent
// as typed (quote characters removed), to the `with` nodes, and the replies
// printed as they came.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class ZVInfoController : public LiveClusterCommandController {
public:
    ZVInfoController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

}  // namespace zv
