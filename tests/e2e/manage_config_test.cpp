// Configuration and XDR changes end to end: the real zvsh against fake
// nodes of different builds, each change read back from the nodes' request
// log and from the data the fake nodes changed; Tab completion on a
// terminal from each node's schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/utils/json_reader.h"
#include "lib/utils/value.h"
#include "tests/e2e/manage_harness.h"
#include "tests/support/tmux.h"

namespace zv {
namespace manage_config_test {

// n1 runs 7.2 (namespace=), n2 5.0 (id=); both have the namespace "test",
// only n1 has the DC "DC1".
std::string config_fixture() {
    // The differences between the nodes drive the expectations: the builds decide between
    // namespace=test and id=test, and creating DC1 is refused by n1 but accepted by n2. The single
    // log file on n1 is the one addressed as id=0.
    return R"({"nodes": [
      {"name": "n1", "build": "7.2.0.0",
       "statistics": {"cluster_size": 2},
       "config": {"service": {"proto-fd-max": 15000},
                  "network": {"heartbeat": {"interval": 150}},
                  "security": {"privilege-refresh-period": 300},
                  "logging": {"/var/log/zv.log": {"misc": "info"}}},
       "namespaces": {"test": {"config": {"rack-id": 0, "default-ttl": 0, "evict-pct": 0},
                               "sets": {"s1": {"statistics": {"objects": 1}}}}},
       "xdr": {"config": {"src-id": 1},
               "dcs": {"DC1": {"config": {"period-ms": 100}, "nodes": [],
                               "namespaces": {"test": {"config": {"ship-only-specified-sets": false}}}}}}},
      {"name": "n2", "build": "5.0.0.0",
       "statistics": {"cluster_size": 2},
       "config": {"service": {"proto-fd-max": 15000}},
       "namespaces": {"test": {"config": {"rack-id": 0, "default-ttl": 0}}},
       "xdr": {"config": {"src-id": 1}, "dcs": {}}}
    ]})";
}

// GoogleTest builds a new fixture object for each test, so a DC deleted or a parameter changed in
// one test is back in the next.
class ManageConfig : public test::ManageHarness {
protected:
    void SetUp() override {
        test::ManageHarness::SetUp();
        // Without this check a skipped test would go on to start the fake nodes, as the skip in
        // the base class ends only the base SetUp.
        if (IsSkipped()) return;
        login.clear();
        fc.start(config_fixture());
    }
    // Collects one node's changes at a time, so the expectations do not depend on how the requests
    // of the two nodes interleave in the log.
    std::string requests_of(const std::string& node, size_t from) const {
        std::string out;
        // Logging levels are changed by log-set and the other parameters by set-config, so both
        // prefixes count as changes.
        for (const auto& q : commands_since(from, node))
            if (q.request.rfind("set-config", 0) == 0 || q.request.rfind("log-set", 0) == 0) out += q.request + "\n";
        return out;
    }
};

// Empty `n1` and `n2` are real expectations: that node must get no change at all. An empty `err`
// leaves standard error unchecked.
struct ConfigCase {
    std::string line;  // "N2" stands for n2's key
    std::string n1;    // the set-commands n1 gets, each ended by "\n"
    std::string n2;
    std::vector<std::string> out;  // parts of standard output
    std::string err;               // a part of standard error
    int status = 0;
};

// The table runs against one cluster, so its order matters. DC1 is used by several lines before
// the one that deletes it, and the namespace is removed from the DC before it is added again with
// a rewind.
TEST_F(ManageConfig, EachLeafSendsItsSetCommandToTheWithNodes) {
    const std::string n2 = fc.seed("n2");
    // Without `with` a change goes to both nodes, as proto-fd-max to 100 shows. A subcontext
    // becomes part of the parameter name: heartbeat and interval are sent as
    // heartbeat.interval=200. A log file is sent by its number and not by its path. "manage c"
    // checks that a shortened word is accepted.
    const std::vector<ConfigCase> cases = {
        {"manage config namespace test param rack-id to 2 with N2", "",
         "set-config:context=namespace;id=test;rack-id=2\n",
         {"Set Namespace Param rack-id to 2", n2 + "|ok", "Run \"manage recluster\" for your changes to rack-id to take effect.\n"}},
        {"manage config service param proto-fd-max to 100", "set-config:context=service;proto-fd-max=100\n",
         "set-config:context=service;proto-fd-max=100\n", {"Set Service Param proto-fd-max to 100", "Number of rows: 2"}},
        {"manage c namespace test param default-ttl to 10 with N2", "",
         "set-config:context=namespace;id=test;default-ttl=10\n", {"Set Namespace Param default-ttl to 10"}},
        {"manage config namespace test set s1 param disable-eviction to true with " + fc.seed("n1"),
         "set-config:context=namespace;namespace=test;disable-eviction=true;set=s1\n", "",
         {"Set Namespace Set Param disable-eviction to true"}},
        {"manage config network heartbeat param interval to 200 with " + fc.seed("n1"),
         "set-config:context=network;heartbeat.interval=200\n", "", {"Set Network Param interval to 200"}},
        {"manage config security param privilege-refresh-period to 30 with " + fc.seed("n1"),
         "set-config:context=security;privilege-refresh-period=30\n", "", {"Set Security Param privilege-refresh-period to 30"}},
        {"manage config logging file /var/log/zv.log param misc to debug with " + fc.seed("n1"), "log-set:id=0;misc=debug\n",
         "", {"Set Logging Context misc to debug"}},
        {"manage config xdr param src-id to 3 with " + fc.seed("n1"), "set-config:context=xdr;src-id=3\n", "",
         {"Set XDR Param src-id to 3"}},
        // A refused row shows the node layer's reason, whole.
        {"manage config xdr create dc DC1", "", "set-config:context=xdr;dc=DC1;action=create\n",
         {"Create XDR DC DC1", "|DC already exists\n", "|ok"}},
        {"manage config xdr dc DC1 param period-ms to 50 with " + fc.seed("n1"),
         "set-config:context=xdr;period-ms=50;dc=DC1\n", "", {"Set XDR DC param period-ms to 50"}},
        {"manage config xdr dc DC1 namespace test param ship-only-specified-sets to true with " + fc.seed("n1"),
         "set-config:context=xdr;ship-only-specified-sets=true;dc=DC1;namespace=test\n", "",
         {"Set XDR Namespace Param ship-only-specified-sets to true"}},
        {"manage config xdr dc DC1 add node 127.0.0.9:3000 with " + fc.seed("n1"),
         "set-config:context=xdr;dc=DC1;node-address-port=127.0.0.9:3000;action=add\n", "",
         {"Add XDR Node 127.0.0.9:3000 to DC DC1"}},
        {"manage config xdr dc DC1 remove node 127.0.0.9:3000 with " + fc.seed("n1"),
         "set-config:context=xdr;dc=DC1;node-address-port=127.0.0.9:3000;action=remove\n", "",
         {"Remove XDR Node 127.0.0.9:3000 from DC DC1"}},
        {"manage config xdr dc DC1 remove namespace test with " + fc.seed("n1"),
         "set-config:context=xdr;dc=DC1;namespace=test;action=remove\n", "", {"Remove XDR Namespace test from DC DC1"}},
        {"manage config xdr dc DC1 add namespace test rewind all with " + fc.seed("n1"),
         "set-config:context=xdr;dc=DC1;namespace=test;action=add;rewind=all\n", "", {"Add XDR Namespace test to DC DC1"}},
        {"manage config xdr delete dc DC1 with " + fc.seed("n1"), "set-config:context=xdr;dc=DC1;action=delete\n", "",
         {"Delete XDR DC DC1"}},
        // Gates and missing words: nothing sent.
        {"manage config network param x to y", "", "", {}, "ERROR: Subcontext required.", 2},
        {"manage config namespace param x to y", "", "", {}, "ERROR: namespace is required", 2},
        {"manage config xdr dc", "", "", {}, "ERROR: dc is required", 2},
        {"manage config service param proto-fd-max", "", "", {"Usage:  manage config service"}, "ERROR: to is required", 2},
        {"manage config xdr create", "", "", {}, "ERROR: dc is required", 2},
        {"manage config service param proto-fd-max=1 to 1", "", "", {}, "ERROR: Invalid character '=' in param", 2},
        {"manage config namespace te=st param rack-id to 1", "", "", {}, "ERROR: Invalid character '=' in namespace", 2},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        // Replaces the first "N2" only, so a line may hold the placeholder once, and no other word
        // in it may contain those two letters.
        if (auto at = line.find("N2"); at != std::string::npos) line.replace(at, 2, n2);
        size_t mark = log_size();
        auto r = enabled(line);
        // A refusal by one node does not fail the run: creating DC1 shows n1's reason in the table
        // and still ends with status 0.
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.out << r.err;
        for (const auto& part : c.out) EXPECT_NE(r.out.find(part), std::string::npos) << line << ": " << part << "\n" << r.out;
        if (!c.err.empty()) { EXPECT_NE(r.err.find(c.err), std::string::npos) << line << ": " << r.err; }
        // Both nodes are compared for each line, so a `with` that names one node also proves that
        // the other was left alone.
        EXPECT_EQ(requests_of("n1", mark), c.n1) << line;
        EXPECT_EQ(requests_of("n2", mark), c.n2) << line;
    }
    // The fake nodes changed their data: the change reads back.
    auto r = enabled("zvinfo --no_node_name -v \"get-config:context=namespace;id=test\" with " + n2);
    // The fixture starts with rack-id 0 and the first case set it to 2 on n2, so this value can
    // come only from that change. A later case that sets n2's rack-id would break the check.
    EXPECT_NE(r.out.find("rack-id=2"), std::string::npos) << r.out;
}

// Covers both answers under "enable --warn": the token, which lets the change through, and another
// word, which stops it.
TEST_F(ManageConfig, UnderWarnOneChallengeNamesTheNodes) {
    size_t mark = log_size();
    auto r = confirmed("manage config xdr dc DC1 add namespace test rewind all");
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected text runs from the description straight into the confirmation line, so nothing
    // may be printed between them. Without `with` the target reads "all nodes" and no addresses
    // are listed.
    EXPECT_NE(r.out.find("Add namespace test to DC DC1 with rewind all on all nodes\nConfirm that you want to proceed"),
              std::string::npos)
        << r.out;
    // Equal first and last positions mean one occurrence. Both would also be equal if the text
    // were absent, which the check before this one rules out.
    EXPECT_EQ(r.out.find("Confirm that") , r.out.rfind("Confirm that")) << "one challenge only";
    EXPECT_EQ(count("set-config:context=xdr;dc=DC1;namespace=test;action=add;rewind=all", mark, "n1"), 1u);

    mark = log_size();
    r = answered("manage config service param proto-fd-max to 10 with " + fc.seed("n2"),
                 [](std::string) { return std::optional<std::string>("no"); });
    EXPECT_EQ(r.status, 0) << r.err;
    // The challenge shows the node's address, while the `with` clause was given its seed.
    EXPECT_NE(r.out.find("Change service param proto-fd-max to 10 on nodes: " + fc.address("n2") + "\n"),
              std::string::npos)
        << r.out;
    // A cancelled change must not print the result table either, so its title is looked for as
    // well as the request.
    EXPECT_EQ(r.out.find("Set Service Param"), std::string::npos) << r.out;
    // With no node given, the count covers both nodes, and the short prefix matches any set-config
    // request.
    EXPECT_EQ(count("set-config", mark), 0u);
}

// Completion needs a real terminal, so the shell runs in a tmux session and the checks read its
// screen. A step waits for its text to appear before the next keys are sent, because the answers
// arrive asynchronously.
TEST_F(ManageConfig, TabCompletesFromTheNodesSchemas) {
    // The command line is built by hand because the session takes one shell string instead of the
    // harness's argument list. HOME points to the temporary directory, which keeps the user's own
    // files out of the run.
    std::string command = "HOME='" + home.path() + "' " + std::string(ZVSH_BINARY) + " --no-config-file -h " + fc.seed("n1");
    test::TmuxSession t("zvsh-config", command, 200, 50);
    ASSERT_TRUE(t.ok());
    // Waiting for the prompt makes sure that the shell is reading input before the first keys
    // arrive.
    ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
    // The quoted part is typed as text and the bare word Tab is sent as a key.
    t.keys("'manage config namespace test stor' Tab");
    ASSERT_TRUE(t.wait_for("Admin> manage config namespace test storage-engine")) << t.screen();
    // Empties the input line, so that the next command starts right after the prompt, as the
    // expected "Admin> manage" texts require.
    t.keys("C-u");
    t.keys("'manage config service param proto-fd-m' Tab");
    ASSERT_TRUE(t.wait_for("Admin> manage config service param proto-fd-max")) << t.screen();
    // The parameter name is already complete, so another Tab moves on and fills in the next
    // keyword, "to".
    t.keys("Tab");
    ASSERT_TRUE(t.wait_for("Admin> manage config service param proto-fd-max to")) << t.screen();
    t.keys("C-u");
    t.keys("'manage config service param ' Tab Tab");
    ASSERT_TRUE(t.wait_for("migrate-threads")) << t.screen();
    // Looked up only once migrate-threads is visible, so the list has been drawn. The trailing
    // space keeps a longer name that begins with node-id from matching.
    EXPECT_EQ(t.screen().find("node-id "), std::string::npos) << "a static parameter is offered\n" << t.screen();
    t.keys("C-u");
    // After "to" the candidates are the values that the parameter accepts. Both policies must be
    // offered, so the second one is read from the same screen.
    t.keys("'manage config namespace test param conflict-resolution-policy to ' Tab Tab");
    ASSERT_TRUE(t.wait_for("last-update-time")) << t.screen();
    EXPECT_NE(t.screen().find("generation"), std::string::npos) << t.screen();
    t.keys("C-u");
    t.keys("'manage config namespace ' Tab");
    // A namespace name is free text here, so Tab shows the placeholder <ns> in its place.
    ASSERT_TRUE(t.wait_for("Admin> manage config namespace <ns>")) << t.screen();
    t.keys("C-u");
    t.keys("'exit' Enter");
    // The session disappears when its command ends, which shows that "exit" left the shell cleanly
    // after all the completions.
    ASSERT_TRUE(t.gone());
}

}  // namespace manage_config_test
}  // namespace zv
