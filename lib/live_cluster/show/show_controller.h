// The live `show` group: its sub-command table. The pieces its commands
// share live in their base (live_cluster_command_controller.h), so the
// sub-controllers need not include each other or their parent.
#pragma once

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class ShowController : public LiveClusterCommandController {
public:
    ShowController();
};

}  // namespace zv
