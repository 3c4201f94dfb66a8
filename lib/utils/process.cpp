/*
 * Runs a bash command line as a child process whose output and error streams arrive through two
 * pipes. The caller gets the pid and the read ends, then collects the exit status by a blocking or
 * a polling wait. The wait that yields the status also reaps the child, so its pid must not be
 * used afterwards.
 */
#include "lib/utils/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zv {

namespace {
int status_of(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // Exit code 3 gives 3; death by SIGKILL, signal 9, gives -9.
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return -1;
}
}  // namespace

std::optional<SpawnedProcess> spawn_bash(const std::string& line) {
    int out[2], err[2];
    // Close-on-exec drops the original pipe ends in bash; the dup2 copies on descriptors 1 and 2
    // lack the flag and survive.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    std::string arg0 = "bash", arg1 = "-c";
    std::string arg2 = line;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "bash", &fa, nullptr, argv, environ);
    // A write end left open in the parent would keep the reader from seeing end of file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return std::nullopt;
    }
    return SpawnedProcess{pid, out[0], err[0]};
}

int wait_for_exit(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status_of(raw);
}

std::optional<int> poll_exit(pid_t pid) {
    int raw = 0;
    pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == 0) return std::nullopt;
    if (r < 0) return -1;
    return status_of(raw);
}

void kill_process(pid_t pid) {
    // A pid of 0 would signal the caller's own process group, and -1 every process it may signal.
    if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace zv
