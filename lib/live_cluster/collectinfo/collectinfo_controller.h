// The live `collectinfo` command: writes a diagnostic bundle of the cluster
// (snapshots, the metadata sidecar, text logs of the shell's own commands,
// a summary and a health report, local system data when this host is a
// node) and archives it.
#pragma once

#include <string>
#include <vector>

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class CollectinfoController : public LiveClusterCommandController {
public:
    CollectinfoController();
    asio::awaitable<CommandResult> _do_default(Words words) override;

    // The host command lines the last run's sysinfo log could not run.
    std::vector<std::string> failed_cmds;
};

}  // namespace zv
