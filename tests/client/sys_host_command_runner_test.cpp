/*
 * Checks word quoting, UTF-8 repair and the two command runners. The quoting and repair tests
 * compare strings in memory, while the BashCommandRunner tests start a real shell and look at its
 * streams, exit status and time limit. One of those puts a quoted value into a command that really
 * runs, and the last test pins what the fake runner returns for a command it was given no answer
 * for.
 */
#include "lib/live_cluster/client/host/host_command_runner.h"

#include <gtest/gtest.h>

namespace zv {
namespace sys_host_command_runner_test {

TEST(ShellQuote, Table) {
    // An empty word must become '' or it would vanish from the command line. A single quote can't
    // be escaped inside single quotes, so the quoting closes, adds the quote in double quotes and
    // reopens.
    struct Row {
        const char* word;
        const char* quoted;
    } rows[] = {{"tar", "tar"},
                {"-czvf", "-czvf"},
                {"/tmp/a b.tgz", "'/tmp/a b.tgz'"},
                {"", "''"},
                {"it's", "'it'\"'\"'s'"},
                {"a;rm -rf /", "'a;rm -rf /'"},
                {"$(id)", "'$(id)'"},
                {"user@host:/p_%+=,.-", "user@host:/p_%+=,.-"}};
    for (const auto& r : rows) EXPECT_EQ(shell_quote(r.word), r.quoted) << r.word;
    EXPECT_EQ(shell_join({"tar", "-czvf", "/tmp/a b.tgz", "dir"}), "tar -czvf '/tmp/a b.tgz' dir");
}

TEST(ValidUtf8, ReplacesOnlyBadSequences) {
    EXPECT_EQ(to_valid_utf8("plain é ✓"), "plain é ✓");
    // The literal is split because a hex escape takes in every hex digit that follows, so the b
    // would otherwise become part of it.
    EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_valid_utf8("\xc3"), "\xEF\xBF\xBD");               // truncated sequence
    // After ED a valid second byte is at most 9F, so A0 can't continue the sequence and each of
    // the three bytes is replaced separately.
    EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(BashCommandRunner, CapturesBothStreamsAndStatus) {
    BashCommandRunner runner;
    auto r = runner.run("echo out; echo err >&2; exit 3", std::chrono::seconds(20));
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.stdout_text, "out\n");
    EXPECT_EQ(r.stderr_text, "err\n");
    EXPECT_EQ(r.exit_status, 3);
}

TEST(BashCommandRunner, OutsideValueStaysOneWord) {
    BashCommandRunner runner;
    // printf repeats its format for each argument, so splitting would show: unquoted, this would
    // print "a|b|" and then run the echo.
    auto r = runner.run("printf '%s|' " + shell_quote("a b; echo injected"), std::chrono::seconds(20));
    EXPECT_EQ(r.stdout_text, "a b; echo injected|");
}

TEST(BashCommandRunner, InvalidUtf8IsReplaced) {
    BashCommandRunner runner;
    auto r = runner.run("printf 'x\\377y'", std::chrono::seconds(20));
    EXPECT_EQ(r.stdout_text, "x\xEF\xBF\xBDy");
}

TEST(BashCommandRunner, TimeLimitKillsTheWholeGroup) {
    BashCommandRunner runner;
    // cat inherits the captured stdout, so killing the shell alone would leave that stream open
    // until sleep ends. Text written before the limit is still returned.
    auto r = runner.run("echo started; sleep 30 | cat; echo never", std::chrono::milliseconds(300));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.stdout_text, "started\n");
}

TEST(BashCommandRunner, ExtraEnvironmentReachesTheChildOnly) {
    BashCommandRunner runner(std::vector<std::pair<std::string, std::string>>{{"ZV_TEST_VALUE", "42"}});
    EXPECT_EQ(runner.run("echo $ZV_TEST_VALUE", std::chrono::seconds(20)).stdout_text, "42\n");
    EXPECT_EQ(std::getenv("ZV_TEST_VALUE"), nullptr);
}

TEST(FakeHostCommandRunner, UnknownCommandLooksMissing) {
    FakeHostCommandRunner fake;
    fake.answer("uname -a", "Linux h 6.1\n");
    EXPECT_EQ(fake.run("uname -a", std::chrono::seconds(1)).stdout_text, "Linux h 6.1\n");
    auto missing = fake.run("iostat -y -x 5 1", std::chrono::seconds(1));
    EXPECT_TRUE(missing.stdout_text.empty());
    EXPECT_FALSE(missing.stderr_text.empty());
    EXPECT_EQ(fake.calls().size(), 2u);
}

}  // namespace sys_host_command_runner_test
}  // namespace zv
