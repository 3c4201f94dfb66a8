#include "lib/utils/async_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/utils/async.h"
#include "lib/utils/util.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace {

using test::run_sync;

TEST(CaptureStdout, CollectsPlainAndAsynchronousOutputAndNests) {
    auto plain = run_sync(capture_stdout([](int n) { write_stdout("n=" + std::to_string(n)); }, 4));
    EXPECT_EQ(plain, "n=4");
    auto nested = [&]() -> asio::awaitable<void> {
        write_stdout("outer ");
        std::string inner = co_await capture_stdout([]() -> asio::awaitable<void> {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            write_stdout("inner");
        });
        write_stdout("[" + inner + "]");
    };
    EXPECT_EQ(run_sync(capture_stdout(nested)), "outer [inner]");
}

TEST(CaptureStdout, RestoresTheSinkWhenTheFunctionFails) {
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
    std::string path = "/tmp/a b's $x";
    auto done = run_sync(async_shell_command("printf %s " + shell_quote(path) + "; echo err >&2; exit 3"));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->returncode, 3);
    EXPECT_EQ(done->stdout_bytes, path);
    EXPECT_EQ(done->stderr_bytes, "err\n");
    EXPECT_FALSE(done->timed_out);
}

TEST(AsyncShellCommand, TimeLimitKillsTheProgram) {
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
    for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i]->stdout_bytes, std::to_string(i) + "\n");
}

}  // namespace
}  // namespace zv
