// The live `collectlogs` command: the server logs of the cluster's nodes
// gathered into one directory and archived.
#pragma once

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class CollectlogsController : public LiveClusterCommandController {
public:
    CollectlogsController();
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

}  // namespace zv
