/*
 * Exercises stdout capture and shell commands that run as coroutines. The capture tests check that
 * text goes to the innermost capture, also after a suspension, and that a throwing function gives
 * the sink back to the outer one. The shell tests check exit status, both streams, the time limit
 * and several programs at once. The last one cancels a command at different moments while it
 * starts, then probes the process ids that the programs wrote to files.
 */
#include "lib/utils/async_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "lib/utils/async.h"
#include "lib/utils/util.h"
#include "tests/support/process.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace async_util_test {

using test::run_sync;

TEST(CaptureStdout, CollectsPlainAndAsynchronousOutputAndNests) {
    auto plain = run_sync(capture_stdout([](int n) { write_stdout("n=" + std::to_string(n)); }, 4));
    EXPECT_EQ(plain, "n=4");
    auto nested = [&]() -> asio::awaitable<void> {
        write_stdout("outer ");
        std::string inner = co_await capture_stdout([]() -> asio::awaitable<void> {
            // The post suspends this coroutine and resumes it on a later turn of the loop, so the
            // inner capture has to stay in place across a suspension.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            write_stdout("inner");
        });
        // The inner capture has ended by now, so this text goes to the outer one, after "outer ".
        write_stdout("[" + inner + "]");
    };
    EXPECT_EQ(run_sync(capture_stdout(nested)), "outer [inner]");
}

TEST(CaptureStdout, RestoresTheSinkWhenTheFunctionFails) {
    // This capture surrounds the failing one. Finding just "after" in it shows both that "lost"
    // did not leak out and that the sink was put back.
    StdoutCapture outside;
    EXPECT_THROW(run_sync(capture_stdout([] {
                     write_stdout("lost");
                     throw std::runtime_error("boom");
                 })),
                 std::runtime_error);
    write_stdout("after");
    EXPECT_EQ(outside.text(), "after");
}

TEST(AsyncShellCommand, ReturnsStatusAndBothStreams) {
    // The blank, the quote and the dollar sign would each be read by the shell if shell_quote let
    // them through. printf adds no newline, so stdout must equal the path exactly.
    std::string path = "/tmp/a b's $x";
    auto done = run_sync(async_shell_command("printf %s " + shell_quote(path) + "; echo err >&2; exit 3"));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->returncode, 3);
    EXPECT_EQ(done->stdout_bytes, path);
    EXPECT_EQ(done->stderr_bytes, "err\n");
    EXPECT_FALSE(done->timed_out);
}

TEST(AsyncShellCommand, TimeLimitKillsTheProgram) {
    // With exec the shell itself becomes sleep, so no child is left holding the output pipe once
    // the process is killed. What was echoed before the limit must still be returned.
    auto done = run_sync(async_shell_command("echo begun; exec sleep 30", std::chrono::milliseconds(200)));
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->timed_out);
    EXPECT_EQ(done->stdout_bytes, "begun\n");
    EXPECT_LT(done->returncode, 0);  // ended by a signal
}

TEST(AsyncShellCommand, ConcurrentProgramsThroughGather) {
    std::vector<asio::awaitable<std::optional<FinishedProcess>>> tasks;
    for (int i = 0; i < 3; ++i) tasks.push_back(async_shell_command("echo " + std::to_string(i)));
    auto results = run_sync(gather(std::move(tasks)));
    ASSERT_EQ(results.size(), 3u);
    // Result i belongs to task i, whichever program ended first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i]->stdout_bytes, std::to_string(i) + "\n");
}

// The program is started off the loop; a caller cancelled meanwhile, early
// or late, leaves no program running. Each program names itself in a file
// as it starts (a program ended before that writes nothing), and must be
// gone soon after: left alone it would sleep for a minute.
TEST(AsyncShellCommand, CancelledWhileStartingLeavesNoProgramBehind) {
    using Clock = std::chrono::steady_clock;
    test::TempDir dir;
    std::vector<std::string> pid_files;
    // Cancelled after `turns` turns of the loop, or once the program has
    // written its file.
    auto cancelled = [&](int turns, bool once_running) {
        pid_files.push_back(dir.path() + "/pid-" + std::to_string(pid_files.size()));
        const std::string file = pid_files.back();
        asio::io_context ctx;
        asio::cancellation_signal cancel;
        bool done = false;
        std::exception_ptr result;
        // $$ is the pid of the shell, and exec keeps that pid for sleep, so the file names the
        // very process that would go on sleeping.
        asio::co_spawn(ctx, async_shell_command("echo $$ > " + shell_quote(file) + "; exec sleep 60"),
                       asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, auto) {
                           result = e;
                           done = true;
                       }));
        asio::steady_timer timer(ctx);
        const auto give_up = Clock::now() + std::chrono::seconds(5);
        std::function<void(int)> later = [&](int left) {
            // Each post costs one turn of the loop: 2 means two posts and then the signal. With 0
            // and no wait for the file, the signal is emitted before ctx.run() has begun.
            if (left > 0) return asio::post(ctx, [&later, left] { later(left - 1); });
            if (once_running && !std::filesystem::exists(file) && Clock::now() < give_up) {
                timer.expires_after(std::chrono::milliseconds(10));
                return timer.async_wait([&](std::error_code) { later(0); });
            }
            cancel.emit(asio::cancellation_type::terminal);
        };
        later(turns);
        ctx.run();
        EXPECT_TRUE(done);
        // A set exception means the command ended as cancelled or failed, not with a finished
        // process.
        EXPECT_TRUE(result);
    };
    for (int turns : {0, 1, 2, 8}) cancelled(turns, false);
    cancelled(0, true);
    EXPECT_TRUE(std::filesystem::exists(pid_files.back()));
    // A program left running writes its file soon after it starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const auto& file : pid_files) {
        const std::string text = test::read_file(file);
        if (text.empty()) continue;
        const pid_t pid = std::stoi(text);
        // Signal 0 is not delivered; it only tests whether the pid exists. A dead child that has
        // not been reaped still counts as existing, so the loop allows up to five seconds for that
        // too.
        const auto gone_by = Clock::now() + std::chrono::seconds(5);
        while (::kill(pid, 0) == 0 && Clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(::kill(pid, 0), 0) << file;
    }
}

}  // namespace async_util_test
}  // namespace zv
