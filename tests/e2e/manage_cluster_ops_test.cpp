// Truncate, recluster, quiesce, revive and roster changes end to end: the
// real zvsh against fake nodes, the exact requests read back from their log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/manage_harness.h"

namespace zv {
namespace manage_cluster_ops_test {

// n2 has the higher node id: the principal. "sc" is a strong-consistency
// namespace with a roster; "test" is not. The set s1 has a replication
// factor of 0 on record, which counts as one copy.
std::string ops_fixture(const std::string& n2_key = "") {
    // The field brings its own trailing comma, so the JSON stays valid with or without it. For
    // "BBB" the piece is "cluster_key": "BBB", and for an empty key it vanishes, so the fixture
    // then names no cluster key for n2.
    std::string cluster_key = n2_key.empty() ? "" : R"("cluster_key": ")" + n2_key + R"(",)";
    // The expected texts below are derived from these numbers. The master objects of "test" are 5
    // + 4 = 9 and the objects of s1 are 7 + 6 = 13, the counts in the truncate challenges. In "sc"
    // only A1 is pending while A1 and B2 are observed, so B2 can be added without a complaint and
    // C3 cannot. The raw string is closed and reopened around the optional key.
    return R"({"nodes": [
      {"name": "n1", "build": "7.2.0.0", "statistics": {"cluster_size": 2}, "cluster_key": "AAA",
       "namespaces": {"test": {"statistics": {"master_objects": 5, "effective_repl_factor": 0},
                               "sets": {"s1": {"statistics": {"objects": 7}}}},
                      "sc": {"statistics": {"strong-consistency": "true"},
                             "roster": {"roster": [], "pending_roster": ["A1"], "observed_nodes": ["A1", "B2"]}}}},
      {"name": "n2", "build": "8.2.0.0", "statistics": {"cluster_size": 2}, )" + cluster_key + R"(
       "namespaces": {"test": {"statistics": {"master_objects": 4, "effective_repl_factor": 0},
                               "sets": {"s1": {"statistics": {"objects": 6}}}},
                      "sc": {"statistics": {"strong-consistency": "true"},
                             "roster": {"roster": [], "pending_roster": ["A1"], "observed_nodes": ["A1", "B2"]}}}}
    ]})";
}

// The cluster is started by the tests and not in SetUp, because the roster test needs a fresh one
// with a different key for n2 in its cases.
class ManageOps : public test::ManageHarness {
protected:
    void SetUp() override {
        test::ManageHarness::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        // The fixture defines no users, so the harness's default -U and -P arguments are dropped
        // from the command line.
        login.clear();
    }
    // The change requests after `from`, each ended by "\n".
    std::string changes(size_t from, const std::string& node = "") const {
        std::string out;
        // Requests are joined in log order across both nodes, so comparing the result with one
        // string checks the receivers, the wording, the number and the order at once.
        for (const auto& q : commands_since(from, node))
            for (const char* prefix : {"truncate", "recluster", "quiesce", "revive", "roster-set"})
                if (q.request.rfind(prefix, 0) == 0) out += q.node + " " + q.request + "\n";
        return out;
    }
};

// An empty `out` or `err` is not checked, but an empty `sent` is: it demands that no change
// request left the shell. A non-empty `err` also means that exit status 2 is expected.
struct OpsCase {
    std::string line;
    std::string sent;     // "<node> <request>\n" each
    std::string out;      // a part of standard output (the challenge included)
    std::string err;      // a part of standard error
    bool prompt = false;  // a challenge is asked and answered with its token
};

TEST_F(ManageOps, TruncateSendsTheTypedCutOffToThePrincipal) {
    fc.start(ops_fixture());
    // The cut-off goes out in nanoseconds: 1700000000.5 seconds becomes 1700000000 followed by
    // 500000000. 23:13:20+01:00 and 22:13:20Z are the same instant, so both give
    // 1700000000000000000. A time without a zone names no single instant and is refused. The cases
    // that succeed without a prompt carry --no-warn, since truncate asks for confirmation even
    // under a plain "enable".
    const std::vector<OpsCase> cases = {
        {"manage truncate ns test before 1700000000 unix-epoch --no-warn",
         "n2 truncate-namespace:namespace=test;lut=1700000000000000000\n", "Successfully started truncation for namespace test\n"},
        {"manage truncate ns test before 1700000000.5 unix-epoch --no-warn",
         "n2 truncate-namespace:namespace=test;lut=1700000000500000000\n", "Successfully started truncation for namespace test"},
        // Nine digits of the fraction, whatever floating point would make of them.
        {"manage truncate ns test before 1700000000.123456789 unix-epoch --no-warn",
         "n2 truncate-namespace:namespace=test;lut=1700000000123456789\n", ""},
        {"manage truncate ns test before iso-8601 2023-11-14T23:13:20+01:00 --no-warn",
         "n2 truncate-namespace:namespace=test;lut=1700000000000000000\n", ""},
        {"manage truncate ns test before 2023-11-14T22:13:20Z iso-8601", "n2 truncate-namespace:namespace=test;lut=1700000000000000000\n",
         "You're about to truncate up to 9 records from namespace test with LUT before 22:13:20.000000 UTC on November 14, 2023\n",
         "", true},
        {"manage truncate ns test set s1 before 1700000000.25 unix-epoch",
         "n2 truncate:namespace=test;set=s1;lut=1700000000250000000\n",
         "You're about to truncate up to 13 records from set s1 for namespace test with LUT before 22:13:20.250000 UTC on "
         "November 14, 2023\n",
         "", true},
        {"manage truncate ns test undo", "n2 truncate-namespace-undo:namespace=test\n",
         "Successfully triggered undoing truncation for namespace test on next cold restart", "", true},
        {"manage truncate ns test set s1 --no-warn", "n2 truncate:namespace=test;set=s1\n",
         "Successfully started truncation for set s1 of namespace test\n"},
        {"manage truncate ns test before 2023-11-14T22:13:20 iso-8601", "", "", "ERROR: iso-8601 format must contain a timezone."},
        {"manage truncate ns test before 99999 unix-epoch", "", "", "ERROR: Date provided is too far in the past."},
        {"manage truncate ns test before 12345678901 unix-epoch", "", "", "ERROR: Date provided is too far in the future."},
        {"manage truncate ns test before 1700000000", "", "", "ERROR: Unrecognized input: 1700000000\n"},
        {"manage truncate ns test before 1700000000 epoch", "", "",
         "ERROR: Last update time must be followed by \"unix-epoch\" or \"iso-8601\"."},
        {"manage truncate ns test before 17000x0000 unix-epoch", "", "", "ERROR: could not convert string to float"},
        {"manage truncate ns test undo before 1700000000 unix-epoch", "", "",
         "ERROR: \"undo\" and \"before\" are mutually exclusive."},
        {"manage truncate ns test other", "", "", "ERROR: Unrecognized input: test other\n"},
        {"manage truncate other ns test", "", "", "ERROR: Unrecognized input: other\n"},
        {"manage truncate ns test set s1 s2", "", "", "ERROR: Unrecognized input: s1 s2\n"},
        {"manage truncate set s1", "", "", "ERROR: ns is required"},
    };
    for (const auto& c : cases) {
        // One cluster serves the whole table and its log keeps growing, so the position before the
        // run separates this case's requests from the earlier ones.
        size_t mark = log_size();
        // A prompting case needs standard input held open until the token has been shown and typed
        // back. The others run straight through with empty input.
        auto r = c.prompt ? confirmed(c.line, "enable") : enabled(c.line);
        if (!c.out.empty()) { EXPECT_NE(r.out.find(c.out), std::string::npos) << c.line << "\n" << r.out; }
        if (!c.err.empty()) { EXPECT_NE(r.err.find(c.err), std::string::npos) << c.line << "\n" << r.err; }
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 2) << c.line << "\n" << r.err;
        // This is checked for the refused lines too, which shows that the input was rejected
        // before anything was sent. The node name in the string also proves that n1 got no
        // truncate request.
        EXPECT_EQ(changes(mark), c.sent) << c.line;
    }
    // A cancelled challenge sends nothing.
    size_t mark = log_size();
    // The answer ignores the token and types "no". Cancelling counts as a normal end, hence status
    // 0.
    auto r = answered("manage truncate ns test", [](std::string) { return std::optional<std::string>("no"); }, "enable");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(changes(mark), "");
}

// The steps run one after another on the same cluster, and a new mark before each one keeps their
// requests apart.
TEST_F(ManageOps, ReclusterQuiesceAndRevive) {
    fc.start(ops_fixture());
    size_t mark = log_size();
    auto r = enabled("manage recluster");
    EXPECT_EQ(r.out, "Successfully started recluster\n");
    // Recluster goes to the principal alone. The same comparison would fail if n1 had received it
    // as well.
    EXPECT_EQ(changes(mark), "n2 recluster:\n");

    mark = log_size();
    r = confirmed("manage quiesce with all");
    EXPECT_NE(r.out.find("You are about to quiesce node(s): all\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Quiesce Nodes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Run \"manage recluster\" for your changes to take effect.\n"), std::string::npos);
    // Quiesce goes to the nodes named by `with`, not just to the principal. The comparison also
    // expects n1's request to be logged before n2's.
    EXPECT_EQ(changes(mark), "n1 quiesce:\nn2 quiesce:\n");

    mark = log_size();
    // Run without --warn, so no challenge is waited for. The undo must reach n1 alone, although
    // both nodes were quiesced before.
    r = enabled("manage quiesce with " + fc.seed("n1") + " undo");
    EXPECT_NE(r.out.find("Undo Quiesce for Nodes"), std::string::npos) << r.out;
    EXPECT_EQ(changes(mark), "n1 quiesce-undo:\n");

    mark = log_size();
    // There is no default set of nodes for quiesce: without `with` the line is refused and neither
    // node is touched.
    r = enabled("manage quiesce");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ERROR: with is required"), std::string::npos) << r.err;
    EXPECT_EQ(changes(mark), "");

    mark = log_size();
    // The harness recognises tokens of six characters, so "x" cannot equal one and the revive is
    // cancelled.
    r = answered("manage revive ns sc", [](std::string) { return std::optional<std::string>("x"); });
    EXPECT_NE(r.out.find("You are about to revive namespace sc\n"), std::string::npos) << r.out;
    EXPECT_EQ(changes(mark), "");
    r = enabled("manage revive ns sc with " + fc.seed("n2"));
    EXPECT_NE(r.out.find("Revive Namespace Partitions"), std::string::npos) << r.out;
    EXPECT_EQ(changes(mark), "n2 revive:namespace=sc\n");
}

// A roster change sends the complete new list and not a difference, so the expected request
// depends on the pending roster that the case started from.
TEST_F(ManageOps, RosterChangesCheckConsistencyAndStability) {
    // The same value as n1's key in the fixture. With it both nodes agree on the cluster key; with
    // "BBB" they differ and the cluster counts as unstable.
    const std::string stable_key = "AAA";
    struct Case {
        std::string n2_key;  // the principal's cluster key ("AAA" as n1: stable)
        std::string line;
        std::string sent;
        std::string out;
        std::string err;
        // Prompting is the default here, unlike in OpsCase, so the refused lines and those that
        // ask nothing have to set it to false.
        bool prompt = true;
    };
    const char* advice = "It is advised that you do not manage the roster.";
    // From pending A1, adding C3 gives A1,C3 with a warning, as C3 is not observed. Adding A1
    // again gives A1,A1: duplicates are not merged. Removing the unknown X still sends the
    // unchanged A1, and removing A1 sends an empty list. Stage replaces the list instead of
    // extending it. Staging the observed nodes asks for confirmation only when the cluster keys
    // differ.
    const std::vector<Case> cases = {
        {stable_key, "manage roster add nodes B2 ns sc", "n2 roster-set:namespace=sc;nodes=A1,B2\n",
         "You are about to set the pending-roster for namespace sc to: A1, B2\n", ""},
        {"BBB", "manage roster add nodes C3 ns sc", "n2 roster-set:namespace=sc;nodes=A1,C3\n",
         "Node(s) successfully added to pending-roster.\nRun \"manage recluster\"",
         "The following node(s) are not found in the observed list or have a\ndifferent configured rack-id: C3"},
        {"BBB", "manage roster add nodes A1 --no-warn ns sc", "n2 roster-set:namespace=sc;nodes=A1,A1\n",
         "Node(s) successfully added to pending-roster.", "", false},
        {stable_key, "manage roster remove nodes X ns sc", "n2 roster-set:namespace=sc;nodes=A1\n",
         "Node(s) successfully removed from pending-roster.", "The following nodes are not in the pending-roster: X"},
        {stable_key, "manage roster remove nodes A1 ns sc", "n2 roster-set:namespace=sc;nodes=\n",
         "You are about to set the pending-roster for namespace sc to: \n", ""},
        {stable_key, "manage roster stage nodes A1 B2@1 ns sc", "n2 roster-set:namespace=sc;nodes=A1,B2@1\n",
         "Pending roster successfully set.", "rack-id: B2@1"},
        {stable_key, "manage roster stage observed ns sc", "n2 roster-set:namespace=sc;nodes=A1,B2\n",
         "Pending roster now contains observed nodes.", "", false},
        {"BBB", "manage roster stage observed ns sc", "n2 roster-set:namespace=sc;nodes=A1,B2\n",
         "Pending roster now contains observed nodes.", advice},
        {stable_key, "manage roster add nodes C3 ns test", "", "", "ERROR: namespace test is not in strong consistency mode",
         false},
        {stable_key, "manage roster add nodes C3 ns nons", "", "", "ERROR: namespace nons does not exist on this node", false},
        {stable_key, "manage roster add nodes C3,D4 ns sc", "", "", "ERROR: Invalid character ',' in node id", false},
    };
    for (const auto& c : cases) {
        // Each case starts from the fixture's roster.
        if (fc.running()) fc.stop();
        fc.start(ops_fixture(c.n2_key));
        // Taken after the restart, so that it is a position in the log as the new cluster presents
        // it.
        size_t mark = log_size();
        auto r = c.prompt ? confirmed(c.line, "enable") : enabled(c.line);
        if (!c.out.empty()) { EXPECT_NE(r.out.find(c.out), std::string::npos) << c.line << "\n" << r.out; }
        if (!c.err.empty()) { EXPECT_NE(r.err.find(c.err), std::string::npos) << c.line << "\n" << r.err; }
        // The advice belongs to the challenge of an unstable cluster, so it is expected only where
        // the keys differ and a prompt is shown.
        if (c.n2_key != stable_key && c.prompt) { EXPECT_NE(r.err.find(advice), std::string::npos) << c.line << r.err; }
        EXPECT_EQ(changes(mark), c.sent) << c.line << "\n" << r.err;
    }
}

}  // namespace manage_cluster_ops_test
}  // namespace zv
