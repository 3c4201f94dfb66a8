// Checkpoint save and status end to end: the real zvsh against fake nodes
// that copy, finish and park, followed by polling to the report.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/manage_harness.h"

namespace zv {
namespace manage_checkpoint_test {

// Two 8.2 nodes; `test` copies two files on n1, `extra` can be told to fail.
std::string checkpoint_fixture(const std::string& n1_checkpoint, const std::string& n1_build = "8.2.0.0") {
    return R"({"nodes": [
      {"name": "n1", "build": ")" + n1_build + R"(", "statistics": {"cluster_size": 2},
       "namespaces": {"test": {"statistics": {"effective_is_quiesced": "true"}}},
       "checkpoint": )" + n1_checkpoint + R"(},
      {"name": "n2", "build": "8.2.0.0", "statistics": {"cluster_size": 2},
       "namespaces": {"test": {"statistics": {"effective_is_quiesced": "false"}}}}
    ]})";
}

// Starts no cluster itself: each test calls fc.start with its own fixture before it runs a
// command.
class ManageCheckpoint : public test::ManageHarness {
protected:
    void SetUp() override {
        test::ManageHarness::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here before going on.
        if (IsSkipped()) return;
        login.clear();
    }
    // The argument is an earlier log_size(), which keeps requests logged before that point out of
    // the count.
    size_t saves(size_t from) const { return count("checkpoint-save", from); }
};

TEST_F(ManageCheckpoint, SaveFollowsEveryNodeToItsPark) {
    fc.start(checkpoint_fixture(R"({"namespaces": {"test": {"files_total": 2}}})"));
    // Taken before the command runs, so that the counts below cover this save alone.
    size_t mark = log_size();
    auto r = enabled("manage checkpoint save --timeout 3 --poll-interval 1 --no-warn with all");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Checkpoint Save"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Shared-Memory Checkpoint ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Checkpoint complete on " + fc.seed("n1") + ".\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Checkpoint complete on " + fc.seed("n2") + ".\n"), std::string::npos) << r.out;
    // n2 has a namespace that is not quiesced.
    EXPECT_NE(r.err.find("WARNING: Not quiesced: " + fc.seed("n2") + " (test). Departure will trigger migrations. "
                         "Recommended: 'manage quiesce with " + fc.seed("n2") + "', then 'manage recluster'"),
              std::string::npos)
        << r.err;
    // One request per node: following the save to its end must not send it again. The 3 is the
    // value of --timeout, carried into the request.
    EXPECT_EQ(count("checkpoint-save:timeout=3", mark, "n1"), 1u);
    EXPECT_EQ(count("checkpoint-save:timeout=3", mark, "n2"), 1u);

    // Both are parked now: the plain status still shows them.
    r = enabled("manage checkpoint");
    EXPECT_NE(r.out.find("Shared-Memory Checkpoint ("), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(fc.seed("n1")), std::string::npos) << r.out;
}

TEST_F(ManageCheckpoint, AFailedNamespaceIsAnErrorAndExitStatusTwo) {
    fc.start(checkpoint_fixture(R"({"namespaces": {"test": {"outcome": "failed"}}})"));
    // Names n1 alone, the node whose fixture makes the copy of test fail.
    auto r = enabled("manage checkpoint save --timeout 3 --poll-interval 1 --no-warn with " + fc.seed("n1"));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: Checkpoint FAILED on " + fc.seed("n1") + " for namespace(s): test. Retention is "
                         "single-copy, so no checkpoint exists and this node will cold-start."),
              std::string::npos)
        << r.err;
}

TEST_F(ManageCheckpoint, ACopyingNodeIsPolledPastTheFirstDeadline) {
    // Five files at one per poll, one poll a second, a park window of 1 s.
    fc.start(checkpoint_fixture(R"({"namespaces": {"test": {"files_total": 5}}})"));
    size_t mark = log_size();
    auto r = enabled("manage checkpoint save --timeout 1 --poll-interval 1 --no-warn with " + fc.seed("n1"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Checkpoint complete on " + fc.seed("n1") + "."), std::string::npos) << r.out << r.err;
    // Five files at one per poll need at least five status requests, which at one a second run
    // well past the 1 s given as --timeout. It is a lower bound, so extra polls do not fail the
    // test.
    EXPECT_GE(count("checkpoint-status", mark, "n1"), 5u);
}

TEST_F(ManageCheckpoint, FlagsAndGatesFailBeforeAnythingIsSent) {
    // Only n1 is older than 8.2, so the version case below shows that one such node is enough to
    // refuse a save with all.
    fc.start(checkpoint_fixture("{}", "8.1.0.0"));
    struct Case {
        std::string line, err;
    };
    // An interval of 20 breaks the upper limit of 10, the same number as the timeout on that line.
    // The last line expects the missing 'with' to be reported even though n1 is also too old.
    const std::vector<Case> cases = {
        {"manage checkpoint save with " + fc.seed("n2") + " --no-wait",
         "ERROR: Unrecognized input: --no-wait. Flags must come before 'with'."},
        {"manage checkpoint save --timeout 0 with all", "ERROR: --timeout must be between 1 and 3600."},
        {"manage checkpoint save --timeout x with all", "ERROR: --timeout must be an integer."},
        {"manage checkpoint save --timeout 10 --poll-interval 20 with all",
         "ERROR: --poll-interval must be between 1 and 10."},
        {"manage checkpoint save --bogus with all", "ERROR: Unrecognized input: --bogus. Flags must come before 'with'."},
        {"manage checkpoint save later with all", "ERROR: Unrecognized input: later"},
        {"manage checkpoint save --no-warn with all",
         "ERROR: The index checkpoint is not supported on one or more servers.  Requires v. 8.2 and later."},
        {"manage checkpoint save --no-warn", "ERROR: with is required"},
    };
    for (const auto& c : cases) {
        // The cases share one cluster and its log, so each takes its own mark.
        size_t mark = log_size();
        auto r = enabled(c.line);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.line << "\n" << r.err;
        EXPECT_EQ(saves(mark), 0u) << c.line;
    }
}

TEST_F(ManageCheckpoint, TheChallengeNamesTheTargetsAndACancelSendsNothing) {
    fc.start(checkpoint_fixture("{}"));
    size_t mark = log_size();
    // The callback ignores the text it is handed and answers "no" to whatever is asked.
    auto r = answered("manage checkpoint save with " + fc.seed("n1"),
                      [](std::string) { return std::optional<std::string>("no"); }, "enable");
    // No --timeout is given, so the 300s in the challenge is the default.
    EXPECT_NE(r.out.find("You are about to checkpoint node(s): " + fc.seed("n1") +
                         ". Each leaves the cluster, saves its shared-memory segments to durable storage, then parks "
                         "until it is stopped or the park timeout elapses (300s). This cannot be undone.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(saves(mark), 0u);
}

TEST_F(ManageCheckpoint, CtrlCWhilePollingReportsThePendingNodes) {
    // At one file per poll and one poll a second, 1000 files outlast the test, so the copy is
    // still in progress when the signal arrives.
    fc.start(checkpoint_fixture(R"({"namespaces": {"test": {"files_total": 1000}}})"));
    test::RunOptions o;
    o.env["HOME"] = home.path();
    // Started as a running program because the test has to signal it midway.
    test::RunningProgram p(ZVSH_BINARY,
                           args({"--enable", "-e", "manage checkpoint save --timeout 60 --poll-interval 1 --no-warn with " +
                                                       fc.seed("n1")}),
                           o);
    // Waits for the report's title first: an interrupt sent during start-up would not test the
    // polling.
    p.read_output_until("Shared-Memory Checkpoint (");
    p.signal(SIGINT);
    auto r = p.wait();
    EXPECT_NE(r.err.find("Stopped polling " + fc.seed("n1") + " while namespace(s) test were still in progress"),
              std::string::npos)
        << r.err;
}

}  // namespace manage_checkpoint_test
}  // namespace zv
