/*
 * Runs shell text through a forked bash and gathers both output streams and the exit status, or
 * answers from a table without starting a process. The real runner prepares pipes, environment and
 * arguments, forks, drains the two pipes in a poll loop and then reaps the shell. One deadline,
 * taken after the fork, covers both the draining and the reaping. A failed pipe or fork gives back
 * the default result, with started false and exit status -1.
 */
#include "lib/live_cluster/client/host/host_command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace zv {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
int64_t ms_left(std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so 0.7 ms left counts as 0 and the deadline as reached.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : left.count();
}

}  // namespace

BashCommandRunner::BashCommandRunner(std::vector<std::pair<std::string, std::string>> extra_env)
    : extra_env_(std::move(extra_env)) {}

HostCommandResult BashCommandRunner::run(const std::string& program_text, std::chrono::milliseconds time_limit) {
    HostCommandResult result;
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    // Everything the child needs is made before fork(): between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> env_entries;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        // The '=' must follow the name directly: an extra PATH drops "PATH=/bin" but keeps
        // "PATHEXT=x".
        for (const auto& [name, value] : extra_env_)
            replaced = replaced || (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                                    entry[name.size()] == '=');
        if (!replaced) env_entries.emplace_back(entry);
    }
    for (const auto& [name, value] : extra_env_) env_entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings of env_entries, which must not grow or change from here
    // until exec.
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string dash_c = "-c";
    std::string text = program_text;
    std::string bash = "bash";
    char* argv[] = {bash.data(), dash_c.data(), text.data(), nullptr};
    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        return result;
    }
    // Child and parent both set the process group, so it exists whichever runs first and the later
    // kill(-pid) finds it.
    if (pid == 0) {
        ::setpgid(0, 0);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execvpe("bash", argv, envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Set once the fork succeeds; if exec then fails, the child shows up as exit status 127.
    result.started = true;
    std::string out, err;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_streams = 2;
    char buf[16384];
    // A background process that inherited a stream keeps this loop going until the deadline, even
    // after bash itself has exited.
    while (open_streams > 0) {
        int64_t left = ms_left(deadline);
        if (left == 0) {
            result.timed_out = true;
            break;
        }
        int rc = ::poll(fds, 2, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, which takes any remaining bytes before it returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out : err).append(buf, n);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll() skips negative descriptors, so the other stream can be drained alone.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    if (result.timed_out) ::kill(-pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Streams closed does not mean the shell has ended: wait for it within
    // the same limit.
    int status = 0;
    while (true) {
        // After a timeout the group has been killed, so this may block; otherwise it checks about
        // every 10 ms.
        pid_t r = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (r == 0) {
            if (ms_left(deadline) == 0) {
                result.timed_out = true;
                ::kill(-pid, SIGKILL);
            } else {
                ::poll(nullptr, 0, 10);
            }
        }
    }
    if (result.timed_out) {
        ::kill(-pid, SIGKILL);
        result.exit_status = -1;
    } else {
        result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Decoding waits for the complete output, since a multibyte character may be split between two
    // reads.
    result.stdout_text = to_valid_utf8(out);
    result.stderr_text = to_valid_utf8(err);
    return result;
}

void FakeHostCommandRunner::answer(std::string program_text, std::string out, std::string err, int exit_status) {
    HostCommandResult r;
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    r.exit_status = exit_status;
    r.started = true;
    answers_[std::move(program_text)] = std::move(r);
}

HostCommandResult FakeHostCommandRunner::run(const std::string& program_text, std::chrono::milliseconds) {
    // Recorded before the lookup, so texts without an answer are listed too.
    calls_.push_back(program_text);
    auto it = answers_.find(program_text);
    if (it != answers_.end()) return it->second;
    HostCommandResult missing;
    missing.started = true;
    missing.exit_status = 127;
    missing.stderr_text = "bash: command not found\n";
    return missing;
}

}  // namespace zv
