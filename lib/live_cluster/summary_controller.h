// `summary`: the one-page overview of a live cluster. It gathers versions,
// host data and every node's statistics and configuration, then prints the
// summary record the shared computation makes of them.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class SummaryController : public LiveClusterCommandController {
public:
    SummaryController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv
