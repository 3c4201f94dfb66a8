// Changes that fail on the way, end to end: the real zvsh against fake nodes
// that do not know a command, close the connection once the request reached
// them, or answer too late; and input that ends at a prompt. Each failure
// is one plain error line and an exit status that does not claim success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/manage_harness.h"
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

namespace zv {
namespace manage_failures_test {

// n2 has the higher node id: the principal.
std::string failures_fixture() {
    return R"({"users": [{"user": "admin", "roles": ["sys-admin", "user-admin"],
                          "password_hash": "$2a$10$Qm3Rt5Vx8Zb1Nd4Kp6Ls2enCTb5RXnp8CXRNMsGm.NHOR1UpoJ47m"}],
      "roles": [{"role": "r1", "privileges": ["read"]}],
      "nodes": [
      {"name": "n1", "build": "8.2.0.0", "statistics": {"cluster_size": 2},
       "config": {"service": {"proto-fd-max": 15000}},
       "jobs": [{"module": "query", "trid": "456", "ns": "test", "job-type": "basic", "status": "active"}],
       "namespaces": {"test": {"statistics": {"master_objects": 5},
                               "sindexes": {"idx_a": {"bin": "a", "statistics": {"entries": 3}}}}}},
      {"name": "n2", "build": "8.2.0.0", "statistics": {"cluster_size": 2},
       "config": {"service": {"proto-fd-max": 15000}},
       "jobs": [{"module": "query", "trid": "456", "ns": "test", "job-type": "basic", "status": "active"}],
       "namespaces": {"test": {"statistics": {"master_objects": 4},
                               "sindexes": {"idx_a": {"bin": "a", "statistics": {"entries": 3}}}}}}
    ]})";
}

class ManageFailures : public test::ManageHarness {
protected:
    void SetUp() override {
        test::ManageHarness::SetUp();
        if (IsSkipped()) return;
        fc.start(failures_fixture());
    }
    // Sets the faults of one case ("<node> <request> <kind> [arg]" each)
    // after dropping those of the case before.
    void faults(const std::vector<std::string>& lines) {
        ASSERT_EQ(fc.control("clear *"), "ok");
        for (const auto& line : lines) ASSERT_EQ(fc.control("fault " + line), "ok") << line;
    }
    static std::string lost(const std::string& node) {
        return "ERROR: Connection to node " + node + " lost after the request was sent; it may have been applied.\n";
    }
    static void expect_no_trace(const test::RunResult& r, const std::string& line) {
        for (const char* shown : {"Traceback", "std::", "zv::"})
            EXPECT_EQ(r.err.find(shown), std::string::npos) << line << ": " << shown << "\n" << r.err;
    }
};

// The ":" of a command the nodes do not know belong to the command: the row
// shows the whole refusal, not the piece between two of them.
TEST_F(ManageFailures, AnUnknownCommandShowsWholeInTheTable) {
    struct Case {
        std::string line, request;
    };
    const std::vector<Case> cases = {
        {"manage quiesce with all", "quiesce:"},
        {"manage jobs kill all queries", "query-abort-all:"},
        {"manage config service param service-threads to 9", "set-config:context=service;service-threads=9"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(fc.control("unset * " + c.request), "ok");
        auto r = enabled(c.line);
        for (const char* node : {"n1", "n2"}) {
            const std::string row = fc.seed(node) + "|Invalid command '" + c.request + "'.";
            EXPECT_NE(r.out.find(row), std::string::npos) << c.line << ": " << row << "\n" << r.out;
        }
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
    }
}

// The principal took the request and then closed the connection: the change
// may be in place, and the run says so instead of "could not connect".
TEST_F(ManageFailures, AChangeLostAfterSendingMayHaveBeenApplied) {
    struct Case {
        std::string line, request;  // the request that the principal drops the connection on
    };
    const std::vector<Case> cases = {
        {"manage truncate ns test --no-warn", "truncate-namespace:namespace=test"},
        {"manage truncate ns test undo --no-warn", "truncate-namespace-undo:namespace=test"},
        {"manage recluster", "recluster:"},
        {"manage sindex delete idx_a ns test", "sindex-delete:namespace=test;indexname=idx_a"},
        {"manage acl create user bob password pw roles r1", "CREATE_USER"},
    };
    for (const auto& c : cases) {
        faults({"n2 " + c.request + " close"});
        size_t mark = log_size();
        auto r = enabled(c.line);
        EXPECT_NE(r.err.find(lost(fc.address("n2"))), std::string::npos) << c.line << "\n" << r.err;
        EXPECT_EQ(r.err.find("Could not connect"), std::string::npos) << c.line << "\n" << r.err;
        expect_no_trace(r, c.line);
        EXPECT_EQ(r.out.find("Success"), std::string::npos) << c.line << "\n" << r.out;
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(count(c.request, mark, "n2"), 1u) << c.line;
    }
}

// One node of a `with` change drops the connection or answers too late: the
// table stays as it is, the node's failure gets its own line, and the run
// does not end as a success.
TEST_F(ManageFailures, ANodeLostInAWithChangeIsNamedAndFailsTheRun) {
    struct Case {
        std::string line, n1_fault;
        bool response_row = true;  // a "Node|Response" table
    };
    // Before the kill of all queries, which ends the job.
    const std::vector<Case> cases = {
        {"manage jobs kill trids 456", "query-abort:trid=456 close", false},
        {"manage quiesce with all", "quiesce: close"},
        {"manage quiesce with all undo", "quiesce-undo: delay 1500"},
        {"manage jobs kill all queries", "query-abort-all: close"},
        {"manage config service param proto-fd-max to 100", "set-config:context=service;proto-fd-max=100 close"},
        {"manage revive ns test", "revive:namespace=test close"},
    };
    for (const auto& c : cases) {
        faults({"n1 " + c.n1_fault});
        auto r = enabled(c.line);
        if (c.response_row) { EXPECT_NE(r.out.find(fc.seed("n1") + "|~~"), std::string::npos) << c.line << "\n" << r.out; }
        EXPECT_NE(r.err.find(lost(fc.seed("n1"))), std::string::npos) << c.line << "\n" << r.err;
        EXPECT_EQ(r.err.find(fc.seed("n2")), std::string::npos) << c.line << "\n" << r.err;
        expect_no_trace(r, c.line);
        EXPECT_EQ(r.status, 1) << c.line << "\n" << r.err;
    }
}

// Input that ends where a password or a lookup was due: one error line,
// never a trace or a type name.
TEST_F(ManageFailures, EndOfInputAndFailedLookupsAreOneLine) {
    size_t mark = log_size();
    auto r = run({"-e", "enable; manage acl create user bob roles r1"});
    EXPECT_NE(r.err.find("ERROR: End of input while reading the password\n"), std::string::npos) << r.err;
    expect_no_trace(r, "password");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(count("CREATE_USER", mark), 0u);

    test::RunOptions o;
    o.env["HOME"] = home.path();
    r = test::run_zvsh({"--no-config-file", "--zvinfo-mode", "-h", "no-such-host.invalid", "-e", "node; build"}, o);
    EXPECT_NE(r.err.find("ERROR: Error: Failed to resolve 'no-such-host.invalid'"), std::string::npos) << r.err;
    expect_no_trace(r, "lookup");
    EXPECT_EQ(r.status, 1) << r.err;
}

}  // namespace manage_failures_test
}  // namespace zv
