// The show commands over cluster-wide state: stop-writes limits, with the
// others of their kind (mappings, partition map, roster, racks, best
// practices, user agents) beside them. Each prints at once unless its
// default runs several members.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class ShowStopWritesController : public LiveClusterCommandController {
public:
    ShowStopWritesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv
