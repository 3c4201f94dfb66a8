// Job kills end to end: by transaction id on the nodes that run the job, and
// all of a kind behind the version gate.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/manage_harness.h"

namespace zv {
namespace manage_jobs_test {

// Query 456 runs on both nodes, 789 on n2 only; nothing runs as 123.
std::string jobs_fixture(const std::string& build = "7.2.0.0") {
    // Both nodes get the same build, so one argument moves the whole cluster to either side of a
    // version gate. The string is spliced in unescaped and must hold no quote or backslash.
    return R"({"nodes": [
      {"name": "n1", "build": ")" + build + R"(", "statistics": {"cluster_size": 2},
       "jobs": [{"module": "query", "trid": "456", "ns": "test", "job-type": "basic", "status": "active"}]},
      {"name": "n2", "build": ")" + build + R"(", "statistics": {"cluster_size": 2},
       "jobs": [{"module": "query", "trid": "456", "ns": "test", "job-type": "basic", "status": "active"},
                {"module": "query", "trid": "789", "ns": "bar", "job-type": "basic", "status": "active"}]}
    ]})";
}

class ManageJobs : public test::ManageHarness {
protected:
    void SetUp() override {
        test::ManageHarness::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to look for it
        // and leave as well.
        if (IsSkipped()) return;
        // The fixture lists no users, so these runs go without a login.
        login.clear();
    }
    std::string kills(size_t from) const {
        std::string out;
        // Keeps the log's order and names the node, so comparing the whole string also catches a
        // kill sent twice or to the wrong node.
        for (const auto& q : commands_since(from))
            if (q.request.find("abort") != std::string::npos || q.request.find("kill") != std::string::npos)
                out += q.node + " " + q.request + "\n";
        return out;
    }
};

TEST_F(ManageJobs, KillTridsKillsEachFoundJobOnTheNodesThatRunIt) {
    fc.start(jobs_fixture());
    size_t mark = log_size();
    auto r = confirmed("manage jobs kill trids 123 456");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("You're about to kill the following transactions: 123, 456\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kill Jobs ("), std::string::npos) << r.out;
    // 123 is named in the warning but runs nowhere, so it adds no request and no failure: 456
    // alone is aborted, once on each of its two nodes.
    EXPECT_EQ(kills(mark), "n1 query-abort:trid=456\nn2 query-abort:trid=456\n");

    mark = log_size();
    r = enabled("manage jobs kill trids 123");
    EXPECT_NE(r.err.find("ERROR: The provided trid(s) could not be found."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Kill Jobs"), std::string::npos) << r.out;
    EXPECT_EQ(kills(mark), "");

    mark = log_size();
    // 789 runs on n2, so there is a job to kill and the wrong answer is what keeps the log empty.
    r = answered("manage jobs kill trids 789", [](std::string) { return std::optional<std::string>("no"); });
    EXPECT_EQ(kills(mark), "");
}

TEST_F(ManageJobs, KillAllFollowsTheServerVersion) {
    fc.start(jobs_fixture("5.7.0.0"));
    size_t mark = log_size();
    auto r = enabled("manage jobs kill all queries with " + fc.seed("n1"));
    EXPECT_NE(r.err.find("ERROR: Killing all queries is only supported on server v. 6.0 and later."), std::string::npos)
        << r.err;
    EXPECT_EQ(kills(mark), "");
    r = confirmed("manage jobs kill all scans");
    EXPECT_NE(r.out.find("You're about to kill all scan jobs on all nodes.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kill Jobs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok - number of scans killed"), std::string::npos) << r.out;
    // mark still dates from before the refused query kill, so this comparison covers that command
    // too.
    EXPECT_EQ(kills(mark), "n1 scan-abort-all:\nn2 scan-abort-all:\n");
    fc.stop();

    fc.start(jobs_fixture("6.3.0.0"));
    // Taken once for both commands below: the refused scan kill must add nothing, and "with" keeps
    // n1 out of the query kill.
    mark = log_size();
    r = enabled("manage jobs kill all scans");
    EXPECT_NE(r.err.find("ERROR: Killing scans is not supported on server v. 6.0 and later."), std::string::npos) << r.err;
    r = enabled("manage jobs kill all queries with " + fc.seed("n2"));
    EXPECT_NE(r.out.find("ok - number of queries killed"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(kills(mark), "n2 query-abort-all:\n");
}

}  // namespace manage_jobs_test
}  // namespace zv
