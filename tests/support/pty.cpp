/*
 * Runs a program on a pseudo-terminal and gathers its raw output. The constructor forks with the
 * terminal attached; wait_for and wait_exit both read through read_some, which appends to one
 * buffer, so a text seen earlier still matches later. Each of the two waits has its own deadline.
 */
#include "tests/support/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/process.h"

namespace zv::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(10);

int left_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll would take that as waiting without limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtySession::PtySession(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, int columns, int rows) {
    // Built before the fork, so the child only has to exec.
    ExecImage image(path, args, env);
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) image.exec();
}

PtySession::~PtySession() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtySession::send(const std::string& bytes) const {
    ssize_t ignored = write(master_, bytes.data(), bytes.size());
    (void)ignored;
}

bool PtySession::read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    // A time-out is no end of output: the callers check their deadline themselves.
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the last writer closed its side
    out_.append(buf, static_cast<size_t>(n));
    return true;
}

bool PtySession::wait_for(const std::string& text) {
    auto deadline = Clock::now() + kLimit;
    while (out_.find(text) == std::string::npos) {
        if (left_ms(deadline) == 0 || !read_some(left_ms(deadline))) return out_.find(text) != std::string::npos;
    }
    return true;
}

int PtySession::wait_exit() {
    if (pid_ <= 0) return -1;
    auto deadline = Clock::now() + kLimit;
    // Drains the terminal first, as a program blocked on writing to it could not exit.
    while (left_ms(deadline) > 0 && read_some(left_ms(deadline))) {
    }
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        // pid_ stays set here, so the destructor still kills and reaps the program.
        if (left_ms(deadline) == 0) return -1;
        usleep(10000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zv::test
