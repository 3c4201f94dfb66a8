// The node's configuration family against a fake node: set-command texts
// on both sides of the selector and prefix gates, set-then-get round
// trips, the exact "ok" rule, and the getters' requests.
#include <functional>

#include "tests/e2e/node_family_harness.h"

namespace zv::test {
namespace node_config_test {

// The expected texts depend on this shape. The nested heartbeat block comes back as dotted names,
// numbers come back as text, and the order of the two logging sinks gives them the ids 0 and 1.
const char* kData = R"("config": {"service": {"proto-fd-max": 15000},
            "network": {"heartbeat": {"mode": "mesh", "interval": 150}},
            "logging": {"/var/log/zv.log": {"misc": "info"}, "stderr": {"any": "critical"}}},
 "namespaces": {"test": {"config": {"replication-factor": 2, "p": 0}}})";

using Op = std::function<asio::awaitable<Value>(Node&)>;

// Nothing is added to the harness; the class gives these tests their own suite name.
class NodeConfig : public NodeFamilyHarness {};

// Each row checks only the text of the set command, since the build changes how the namespace is
// named and whether the parameter gets a prefix.
TEST_F(NodeConfig, NamespaceSetterRequestTextsAcrossGates) {
    struct Case {
        const char* build;
        Op op;
        // Needs to be among the requests sent, not the only one, because some setters must read
        // from the node first.
        const char* request;
    };
    const std::vector<Case> cases = {
        {"6.4.0.0", [](Node& n) { return n.info_set_config_namespace("p", "1", "test", std::nullopt, "index-type"); },
         "set-config:context=namespace;id=test;p=1"},
        {"7.0.0.1", [](Node& n) { return n.info_set_config_namespace("p", "1", "test", std::nullopt, "index-type"); },
         "set-config:context=namespace;id=test;index-type.p=1"},
        {"7.2.0.0", [](Node& n) { return n.info_set_config_namespace("p", "1", "test", std::nullopt, "index-type"); },
         "set-config:context=namespace;namespace=test;index-type.p=1"},
        {"7.1.0.0", [](Node& n) { return n.info_set_config_namespace("p", "1", "test", "demo"); },
         "set-config:context=namespace;id=test;p=1;set=demo"},
        {"7.1.0.0", [](Node& n) { return n.info_set_config_namespace("p", "1", "test", "", "geo2dsphere-within"); },
         "set-config:context=namespace;id=test;geo2dsphere-within-p=1"},
        {"7.2.0.0", [](Node& n) { return n.info_set_config_namespace("p", "1", "test", std::nullopt, "storage-engine"); },
         "set-config:context=namespace;namespace=test;p=1"},
        {"8.1.0.0", [](Node& n) { return n.info_set_config_service("proto-fd-max", "100"); },
         "set-config:context=service;proto-fd-max=100"},
        {"8.1.0.0", [](Node& n) { return n.info_set_config_network("interval", "10", "heartbeat"); },
         "set-config:context=network;heartbeat.interval=10"},
        {"8.1.0.0", [](Node& n) { return n.info_set_config_security("x", "1", "log"); },
         "set-config:context=security;log.x=1"},
        {"8.1.0.0", [](Node& n) { return n.info_set_config_security("x", "1"); }, "set-config:context=security;x=1"},
        {"8.1.0.0", [](Node& n) { return n.info_set_config_logging("stderr", "any", "info"); },
         "log-set:id=1;any=info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Node& node = start_node(c.build, kData);
        // The result is ignored on purpose: this table is about what is asked, not whether the
        // fake accepts it.
        call(c.op(node));
        auto s = sent();
        // A search is needed because the logging setter first sends "logs" to turn the sink's name
        // into its id.
        EXPECT_NE(std::find(s.begin(), s.end(), c.request), s.end()) << ::testing::PrintToString(s);
    }
}

TEST_F(NodeConfig, SetThenGetRoundTrips) {
    // The builds lie on both sides of the change from "id=" to "namespace=", and the round trip
    // must work with either.
    for (const char* build : {"7.1.0.0", "7.2.0.0"}) {
        SCOPED_TRACE(build);
        Node& node = start_node(build, kData);
        // Overwrites the fixture's 2, so the 3 read back can only come from this set; "p" must
        // keep its 0.
        EXPECT_EQ(call(node.info_set_config_namespace("replication-factor", "3", "test")), Value("ok"));
        EXPECT_EQ(call(node.info_get_config("namespace", "test")).str(),
                  "{'test': {'replication-factor': '3', 'p': '0'}}");
        // The getter has to switch its selector at the same build as the setter.
        EXPECT_EQ(sent(), std::vector<std::string>{std::string("get-config:context=namespace;") +
                                                   (std::string(build) == "7.2.0.0" ? "namespace=" : "id=") + "test"});
        EXPECT_EQ(call(node.info_set_config_service("proto-fd-max", "100")), Value("ok"));
        EXPECT_EQ(call(node.info_get_config("service")).str(), "{'proto-fd-max': '100'}");
        EXPECT_EQ(call(node.info_set_config_logging("/var/log/zv.log", "misc", "debug")), Value("ok"));
        // Only "misc" of the first sink may change; the other sink keeps its level.
        EXPECT_EQ(call(node.info_logging_config()).str(),
                  "{'/var/log/zv.log': {'misc': 'debug'}, 'stderr': {'any': 'critical'}}");
    }
}

TEST_F(NodeConfig, RefusalsAndErrors) {
    Node& node = start_node("8.1.0.0", kData);
    // Only an exact "ok" is success.
    ASSERT_EQ(fc_.control("set n1 set-config:context=namespace;namespace=test;p=1 OK"), "ok");
    // The reply is "OK" in capitals, which info_recluster would accept as success but a
    // configuration setter must not.
    Value v = call(node.info_set_config_namespace("p", "1", "test"));
    EXPECT_TRUE(v.is_error());
    // Finding the text at position 0 is a starts-with test, which leaves the server's part of the
    // message open.
    EXPECT_EQ(v.str().rfind("Failed to set namespace configuration parameter p to 1", 0), 0u) << v.str();
    // An unknown namespace is named as such.
    v = call(node.info_set_config_namespace("p", "1", "nope"));
    ASSERT_TRUE(v.is_error());
    EXPECT_NE(v.str().find("Namespace does not exist"), std::string::npos) << v.str();
    // A file that is no sink fails before any set is sent.
    v = call(node.info_set_config_logging("/nope.log", "misc", "info"));
    ASSERT_TRUE(v.is_error());
    EXPECT_NE(v.str().find("/nope.log does not exist"), std::string::npos) << v.str();
    // The lookup of sink ids is the single request; no "log-set" follows when the name isn't
    // found.
    EXPECT_EQ(sent(), std::vector<std::string>{"logs"});
    // A line feed in a value never reaches the server.
    v = call(node.info_set_config_service("proto-fd-max", "1\nstatistics"));
    EXPECT_TRUE(v.is_error());
    EXPECT_TRUE(sent().empty());
    // Getters: their request and message.
    EXPECT_EQ(call(node.info_get_config("network")).str(), "{'heartbeat.mode': 'mesh', 'heartbeat.interval': '150'}");
    // A getter for a context other than a namespace sends the context alone, without a selector.
    EXPECT_EQ(sent(), std::vector<std::string>{"get-config:context=network"});
    ASSERT_EQ(fc_.control("fault n1 get-config: error ERROR::x"), "ok");
    v = call(node.info_get_config());
    ASSERT_TRUE(v.is_error());
    EXPECT_EQ(v.str().rfind("Failed to get config", 0), 0u) << v.str();
    // These ids are the ones "log-set" uses: "stderr" is 1, which is why its request above reads
    // "log-set:id=1".
    EXPECT_EQ(call(node.info_logs_ids()).str(), "{'/var/log/zv.log': '0', 'stderr': '1'}");
}

// The original configuration is only looked for on the local host, so a remote node gives an empty
// map for each stanza and no error.
TEST_F(NodeConfig, OriginalConfigOfARemoteNodeIsEmptyAndSendsNothing) {
    Node& node = start_node("8.1.0.0", kData);
    // Guards the precondition: if the fake counted as local, the checks below would say nothing
    // about a remote node.
    ASSERT_FALSE(node.is_localhost());
    for (const char* stanza : {"service", "namespace", ""}) {
        EXPECT_EQ(call(node.info_get_originalconfig(stanza)).str(), "{}");
        EXPECT_TRUE(sent().empty());
    }
}

}  // namespace node_config_test
}  // namespace zv::test
