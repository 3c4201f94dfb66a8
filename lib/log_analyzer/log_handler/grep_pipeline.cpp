/*
 * Chains the stages at construction, each one's input being the read end of the pipe before it,
 * and keeps the last read end for read_line(). Bytes gather in buf_, with start_ marking where the
 * next unread line begins, so a pause loses no partial line. When the output ends, the leftover
 * line goes out first, then finish() reaps the stages and judges their statuses. Dropping the
 * object earlier goes through stop() instead.
 */
#include "lib/log_analyzer/log_handler/grep_pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "lib/utils/process.h"

extern char** environ;

namespace zv::log_analyzer {

namespace {

// Starts one stage with `in` as its standard input, `out` as its standard
// output and `err` as its standard error; -1 when it cannot be started.
pid_t spawn_stage(const Argv& argv, int in, int out, int err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copies, so the stage keeps these and none of the parent's
    // other pipe ends.
    posix_spawn_file_actions_adddup2(&fa, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
    if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

GrepPipeline::GrepPipeline(const std::vector<Argv>& stages) {
    if (stages.empty()) return;
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    // A file, not a pipe: a stage that writes much there never blocks on it.
    err_fd_ = ::memfd_create("grep-stderr", MFD_CLOEXEC);
    bool ok = true;
    for (const Argv& argv : stages) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ok = false;
            break;
        }
        // The parent drops its write end right after the spawn: while it stayed open, the next
        // reader would never see end of file.
        pid_t pid = spawn_stage(argv, in, fds[1], err_fd_);
        ::close(in);
        ::close(fds[1]);
        in = fds[0];
        if (pid < 0) {
            ok = false;
            break;
        }
        pids_.push_back(pid);
    }
    // On either failure `in` is the one pipe end still open here; stop() ends the stages already
    // started.
    if (!ok) {
        ::close(in);
        stop();
        return;
    }
    out_fd_ = in;
    ::fcntl(out_fd_, F_SETFL, ::fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
}

GrepPipeline::~GrepPipeline() { stop(); }

// Harmless to repeat: descriptors go back to -1 and pids_ is emptied.
void GrepPipeline::stop() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    for (pid_t pid : pids_) {
        kill_process(pid);
        wait_for_exit(pid);
    }
    pids_.clear();
    if (err_fd_ >= 0) ::close(err_fd_);
    err_fd_ = -1;
}

void GrepPipeline::finish() {
    // The last stage's output has ended, so every stage has ended or is
    // ending: the waits are short. grep answers 1 for "no line matched".
    bool failed = false;
    for (pid_t pid : pids_) {
        int status = wait_for_exit(pid);
        // SIGPIPE is excused: a stage gets it when the one after it stops reading early.
        if (status > 1 || (status < 0 && status != -SIGPIPE)) failed = true;
    }
    // Emptied before the throw, so stop() never signals a reaped pid and a later read_line() just
    // reports the end.
    pids_.clear();
    if (!failed) return;
    std::string message;
    if (err_fd_ >= 0) {
        char chunk[4096];
        // Reads from offset 0 explicitly, as the stages share this descriptor's file position and
        // have moved it past their text.
        ssize_t n = ::pread(err_fd_, chunk, sizeof chunk, 0);
        if (n > 0) message.assign(chunk, static_cast<size_t>(n));
    }
    // One line: the first of grep's messages.
    message = message.substr(0, message.find('\n'));
    if (message.empty()) message = "grep failed";
    throw ExternalSearchError(message);
}

Step<std::string> GrepPipeline::read_line(Pacer* pacer) {
    if (out_fd_ < 0) return {};
    while (true) {
        size_t nl = buf_.find('\n', start_);
        if (nl != std::string::npos) {
            std::string line = buf_.substr(start_, nl + 1 - start_);
            start_ = nl + 1;
            return line;
        }
        if (eof_) {
            if (start_ >= buf_.size()) {
                if (!pids_.empty()) finish();
                return {};
            }
            std::string line = buf_.substr(start_);
            start_ = buf_.size();
            return line;
        }
        // Only an unfinished line is left: with "ab\ncd", "ab\n" has gone out, start_ is 3, and
        // "cd" moves to the front to be completed.
        if (start_ > 0) {
            buf_.erase(0, start_);
            start_ = 0;
        }
        char chunk[65536];
        ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        if (n > 0) {
            buf_.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            eof_ = true;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            eof_ = true;
            continue;
        }
        pollfd p{out_fd_, POLLIN, 0};
        // Without a pacer, -1 makes poll wait without limit.
        int wait_ms = pacer ? static_cast<int>(pacer->left().count()) : -1;
        int r = ::poll(&p, 1, wait_ms);
        if (r == 0) return pause;
    }
}

}  // namespace zv::log_analyzer
