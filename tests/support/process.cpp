/*
 * Starts programs with pipes as their standard streams and gathers output, status and peak memory.
 * ExecImage builds the argument and environment arrays, RunningProgram spawns from them and owns
 * the pipe ends and the process id, and wait() drains both outputs before it reaps the process.
 * Input is written in the constructor, ahead of any reading. A process id or descriptor of -1
 * means there is nothing left to kill or close, which is how wait() and the destructor share the
 * cleanup.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zv::test {

ExecImage::ExecImage(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
    // Overridden names are left out here, so each appears once: with A=1 inherited and A=2 in env,
    // only A=2 is stored.
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        if (!env.count(key)) env_store_.push_back(kv);
    }
    for (const auto& [k, v] : env) env_store_.push_back(k + "=" + v);
    // Pointers are taken only once the store is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling. The same holds for the arguments below.
    for (auto& s : env_store_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
    argv_store_.push_back(path);
    argv_store_.insert(argv_store_.end(), args.begin(), args.end());
    for (auto& s : argv_store_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
}

void ExecImage::exec() {
    execve(argv_[0], argv_.data(), envp_.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers that a
    // forked child shares with its parent.
    _exit(127);
}

pid_t ExecImage::spawn(int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which is what lets kill(-pid_) reach its
    // descendants too.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv_[0], &actions, &attr, argv_.data(), envp_.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot start " + std::string(argv_[0]) + ": " + std::strerror(rc));
    return pid;
}

RunningProgram::RunningProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& opts)
    : timeout_seconds_(opts.timeout_seconds) {
    // Close-on-exec, so the program holds only its own ends as 0, 1 and 2.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    ExecImage image(path, args, opts.env);
    pid_ = image.spawn(in_pipe[0], out_pipe[1], err_pipe[1]);
    // The parent must drop the child's ends: while it held a write end, reading the outputs would
    // never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!opts.input.empty()) {
        ::signal(SIGPIPE, SIG_IGN);
        ssize_t ignored = write(in_pipe[1], opts.input.data(), opts.input.size());
        (void)ignored;
    }
    if (opts.keep_input_open)
        in_fd_ = in_pipe[1];
    else
        close(in_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        // The negative pid kills the whole group; waitpid then reaps the program so that no zombie
        // stays behind.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_, in_fd_})
        if (fd >= 0) close(fd);
}

std::string RunningProgram::read_output_until(const std::string& text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches everything gathered so far, since the text may arrive split over two reads.
    while (out_fd_ >= 0 && early_out_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{out_fd_, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to go on.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        early_out_.append(buf, static_cast<size_t>(n));
    }
    return early_out_;
}

void RunningProgram::send_input(const std::string& text) {
    if (in_fd_ < 0) return;
    ::signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = write(in_fd_, text.data(), text.size());
    (void)ignored;
}

void RunningProgram::close_input() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

void RunningProgram::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

RunResult RunningProgram::wait() {
    RunResult r;
    if (pid_ <= 0) return r;  // already collected
    // A program that reads its input to the end could otherwise wait for more until the time
    // limit.
    close_input();
    r.out = std::move(early_out_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
    // Both streams are polled together: reading one to its end first could leave the program
    // blocked on a full pipe for the other.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Output read so far is kept, and a program ended by this signal reports status 137
            // (128 + 9).
            kill(-pid_, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    out_fd_ = err_fd_ = -1;
    int status = 0;
    struct rusage usage {};
    // wait4 reaps like waitpid but also returns this child's resource usage, whose ru_maxrss Linux
    // counts in KiB.
    wait4(pid_, &status, 0, &usage);
    r.max_rss_kib = usage.ru_maxrss;
    // Makes a second wait() return an empty result and keeps the destructor from signalling a pid
    // that may have been reused.
    pid_ = -1;
    r.signalled = WIFSIGNALED(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult run_program(const std::string& path, const std::vector<std::string>& args, const RunOptions& opts) {
    return RunningProgram(path, args, opts).wait();
}

std::vector<std::string> by_header(const std::string& out) {
    std::vector<std::string> parts;
    // Text before the first header is dropped: "x\n~~~ a\n1\n~~~ b\n2" gives "\n~~~ a\n1" and
    // "\n~~~ b\n2".
    for (size_t at = out.find("\n~~~ "); at != std::string::npos;) {
        size_t next = out.find("\n~~~ ", at + 1);
        parts.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return parts;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

RunResult run_zvsh(const std::vector<std::string>& args, const RunOptions& opts) {
    return run_program(ZVSH_BINARY, args, opts);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zvsh-test-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(path_) / name;
    // The name may hold subdirectories, which are made on the way.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

}  // namespace zv::test
