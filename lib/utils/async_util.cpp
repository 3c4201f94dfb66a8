#include "lib/utils/async_util.h"

#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>
#include <vector>

#include "lib/utils/async.h"
#include "lib/utils/helper_threads.h"
#include "lib/utils/logger.h"
#include "lib/utils/process.h"

namespace zv {

namespace {

asio::awaitable<void> read_all(asio::posix::stream_descriptor& pipe, std::string& out) {
    char buf[65536];
    for (;;) {
        std::error_code ec;
        size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        out.append(buf, n);
        if (ec) co_return;  // end of stream, or closed by the time limit
    }
}

struct Watch {
    explicit Watch(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool fired = false;
    bool finished = false;  // the command's frame is gone: touch nothing
};

// A started process until its caller takes it: one that nobody took (the
// caller was cancelled, or the loop ended first) is ended, reaped and its
// pipes closed.
struct Unclaimed {
    std::optional<SpawnedProcess> proc;
    explicit Unclaimed(std::optional<SpawnedProcess> p) : proc(std::move(p)) {}
    Unclaimed(Unclaimed&& other) noexcept : proc(std::exchange(other.proc, std::nullopt)) {}
    Unclaimed& operator=(Unclaimed&&) = delete;
    ~Unclaimed() {
        if (!proc) return;
        kill_process(proc->pid);
        wait_for_exit(proc->pid);
        ::close(proc->out_fd);
        ::close(proc->err_fd);
    }
};

}  // namespace

asio::awaitable<std::optional<FinishedProcess>> async_shell_command(std::string line,
                                                                    std::chrono::milliseconds time_limit) {
    // Starting bash holds the starting thread until the new program is
    // loaded, which a busy machine stretches to milliseconds: a helper thread
    // waits for it instead of the loop.
    auto spawning = off_loop<Unclaimed>([line] { return Unclaimed(spawn_bash(line)); },
                                        std::chrono::hours(24));  // a start that never ends counts as one that failed
    std::optional<Unclaimed> started = co_await std::move(spawning);
    std::optional<SpawnedProcess> proc = started ? std::exchange(started->proc, std::nullopt) : std::nullopt;
    if (!proc) {
        get_logger("lib.utils.util").debug("Error running command: " + line);
        co_return std::nullopt;
    }
    auto ex = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor out_pipe(ex, proc->out_fd), err_pipe(ex, proc->err_fd);
    FinishedProcess result;

    // The watchdog kills the program at the time limit; the reads then see
    // the pipes close (or are cancelled when a child still holds them).
    auto watch = std::make_shared<Watch>(ex);
    watch->timer.expires_after(time_limit);
    pid_t pid = proc->pid;
    watch->timer.async_wait([watch, pid, &out_pipe, &err_pipe](std::error_code ec) {
        if (ec || watch->finished) return;
        watch->fired = true;
        kill_process(pid);
        std::error_code ignored;
        out_pipe.cancel(ignored);
        err_pipe.cancel(ignored);
    });

    std::vector<asio::awaitable<void>> reads;
    reads.push_back(read_all(out_pipe, result.stdout_bytes));
    reads.push_back(read_all(err_pipe, result.stderr_bytes));
    std::exception_ptr failure;
    try {
        co_await gather(std::move(reads));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {  // cancelled: do not leave the program behind
        watch->finished = true;
        watch->timer.cancel();
        kill_process(pid);
        wait_for_exit(pid);
        std::rethrow_exception(failure);
    }
    asio::steady_timer poll(ex);
    std::optional<int> status;
    while (!(status = poll_exit(pid))) {
        if (watch->fired) break;
        poll.expires_after(std::chrono::milliseconds(5));
        std::error_code ec;
        co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    watch->finished = true;
    watch->timer.cancel();
    if (!status) status = wait_for_exit(pid);
    result.returncode = *status;
    result.timed_out = watch->fired;
    co_return result;
}

}  // namespace zv
