// Starting "bash -c <line>" with both output streams on pipes: the one way
// the program runs local commands, blocking or on the event loop.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zv {

struct SpawnedProcess {
    pid_t pid = -1;
    int out_fd = -1;  // read ends, owned by the caller
    int err_fd = -1;
};

// Standard input is inherited. Nothing when bash cannot be started.
std::optional<SpawnedProcess> spawn_bash(const std::string& line);
// Waits for the process; its exit status, or minus the signal that ended it.
int wait_for_exit(pid_t pid);
// The exit status when the process has ended, without waiting.
std::optional<int> poll_exit(pid_t pid);
void kill_process(pid_t pid);

}  // namespace zv
