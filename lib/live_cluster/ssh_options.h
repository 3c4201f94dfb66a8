// The SSH options of the commands that read host data (--enable-ssh and
// the --ssh-* values), taken out of a command's words wherever they stand.
// The password and the key pass phrase travel only inside the returned
// config, to the SSH connection: nothing here logs them.
#pragma once

#include "lib/base_controller.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/live_cluster/client/host/sys_stats.h"

namespace zv {

// A value that is missing or does not read (a port that is no whole
// number, say) leaves its option unset.
SSHOptions take_ssh_options(Words& words, ModifierMap& mods, const std::vector<std::string>& modifiers);

}  // namespace zv
