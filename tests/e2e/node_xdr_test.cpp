// The node's XDR family against a fake node: request texts on both sides
// of the 5.0 layout change (and the 5.3 filter commands), parsed shapes,
// set-command round trips with the exact "ok" rule, refusals before
// sending, and how failures of the sub-readings travel.
#include <algorithm>
#include <functional>

#include "tests/e2e/node_family_harness.h"

namespace zv::test {
namespace node_xdr_test {

// east ships test and bar, west ships bar only.
const char* kData = R"("namespaces": {"test": {}, "bar": {}},
 "xdr": {"config": {"src-id": 1}, "statistics": {"lag": 0, "throughput": 9},
         "dcs": {
           "east": {"config": {"period-ms": 100}, "statistics": {"lag": 5}, "nodes": ["127.0.0.9:3000"],
                    "namespaces": {"test": {"config": {"compression": false}, "statistics": {"shipped": 7},
                                            "filter": {"exp": "filter-text", "b64_exp": "kAE="}},
                                   "bar": {"config": {"compression": true}, "statistics": {"shipped": 1}}}},
           "west": {"config": {"period-ms": 50}, "statistics": {"lag": 1}, "nodes": [],
                    "namespaces": {"bar": {"config": {"compression": true}, "statistics": {"shipped": 2}}}}}})";

using Op = std::function<asio::awaitable<Value>(Node&)>;
using Names = std::vector<std::string>;

class NodeXdr : public NodeFamilyHarness {
protected:
    // Concurrent requests may reach the fake in any order.
    Names sent_sorted() {
        // sent() returns the requests in the order of arrival; the sorted copy makes the
        // comparison independent of it. Tests in which the order is itself a rule use sent()
        // directly.
        Names s = sent();
        std::sort(s.begin(), s.end());
        return s;
    }
};

// The datacenter's configuration as read from 5.0 on, with nodes and namespaces joined into
// comma-separated strings.
const char* kEastConfig = "{'period-ms': '100', 'node-address-port': '127.0.0.9:3000', 'namespaces': 'test,bar'}";
// A datacenter without nodes keeps the key, with an empty value.
const char* kWestConfig = "{'period-ms': '50', 'node-address-port': '', 'namespaces': 'bar'}";

// Below 5.0 the readings use requests of their own, such as "dcs" and "dc/east"; from 5.0 they go
// through get-config and get-stats with an XDR context. Where a reading has no counterpart on one
// side, it sends nothing and returns an empty map.
TEST_F(NodeXdr, ReadingsAcrossTheLayoutGate) {
    struct Case {
        const char* name;
        const char* build;
        Op op;
        Names sent;  // sorted
        std::string value;
    };
    // An empty list of datacenters asks for nothing, while no list at all makes the method read
    // the names first. The namespace zzz is shipped nowhere and is not asked for, and west, which
    // ships only bar, stays in the result with an empty map. In the filter reading bar has no
    // filter and shows null in both forms.
    const std::vector<Case> cases = {
        {"dcs new layout (10.0 is above 5.0)", "10.0.0.0", [](Node& n) { return n.info_dcs(); },
         {"get-config:context=xdr"}, "['east', 'west']"},
        {"dcs old layout", "4.9.0.1", [](Node& n) { return n.info_dcs(); }, {"dcs"}, "['east', 'west']"},
        {"xdr statistics old", "4.9.0.1", [](Node& n) { return n.info_XDR_statistics(); }, {"statistics/xdr"},
         "{'lag': '0', 'throughput': '9'}"},
        {"xdr statistics new", "5.0.0.1", [](Node& n) { return n.info_XDR_statistics(); }, {}, "{}"},
        {"dc statistics old", "4.9.0.3", [](Node& n) { return n.info_dc_statistics("east"); }, {"dc/east"},
         "{'lag': '5'}"},
        {"dc statistics new", "5.0.0.1", [](Node& n) { return n.info_dc_statistics("east"); },
         {"get-stats:context=xdr;dc=east"}, "{'lag': '5'}"},
        {"all dc statistics", "5.0.0.1", [](Node& n) { return n.info_all_dc_statistics(); },
         {"get-config:context=xdr", "get-stats:context=xdr;dc=east", "get-stats:context=xdr;dc=west"},
         "{'east': {'lag': '5'}, 'west': {'lag': '1'}}"},
        {"all dc statistics of an empty list", "5.0.0.1", [](Node& n) { return n.info_all_dc_statistics(Names{}); },
         {}, "{}"},
        {"dcs config new", "5.0.0.1", [](Node& n) { return n.info_xdr_dcs_config(); },
         {"get-config:context=xdr", "get-config:context=xdr;dc=east", "get-config:context=xdr;dc=west"},
         std::string("{'east': ") + kEastConfig + ", 'west': " + kWestConfig + "}"},
        {"dcs config old keeps host:port values", "4.9.0.1", [](Node& n) { return n.info_xdr_dcs_config(); },
         {"dcs", "get-dc-config"},
         "{'east': {'dc-name': 'east', 'nodes': '127.0.0.9:3000', 'namespaces': 'test,bar', 'period-ms': '100'}, "
         "'west': {'dc-name': 'west', 'nodes': '', 'namespaces': 'bar', 'period-ms': '50'}}"},
        {"dcs config old, one dc given", "4.9.0.1", [](Node& n) { return n.info_xdr_dcs_config(Names{"west"}); },
         {"get-dc-config"}, "{'west': {'dc-name': 'west', 'nodes': '', 'namespaces': 'bar', 'period-ms': '50'}}"},
        {"namespace statistics, kept to the shipped ones", "5.0.0.1",
         [](Node& n) { return n.info_all_xdr_namespaces_statistics(Names{"test", "zzz"}); },
         {"get-config:context=xdr", "get-config:context=xdr;dc=east", "get-config:context=xdr;dc=west",
          "get-stats:context=xdr;dc=east;namespace=test"},
         "{'east': {'test': {'shipped': '7'}}, 'west': {}}"},
        {"namespace statistics old", "4.9.0.1", [](Node& n) { return n.info_all_xdr_namespaces_statistics(); }, {},
         "{}"},
        {"namespace config of one dc", "5.0.0.1",
         [](Node& n) { return n.info_xdr_namespaces_config(std::nullopt, Names{"east"}); },
         {"get-config:context=xdr;dc=east", "get-config:context=xdr;dc=east;namespace=bar",
          "get-config:context=xdr;dc=east;namespace=test"},
         "{'east': {'test': {'compression': 'false'}, 'bar': {'compression': 'true'}}}"},
        {"namespace config old", "4.9.0.1", [](Node& n) { return n.info_xdr_namespaces_config(); }, {}, "{}"},
        {"filters", "5.3.0.0", [](Node& n) { return n.info_get_xdr_filter(Names{"east"}); },
         {"xdr-get-filter:dc=east", "xdr-get-filter:dc=east;b64=true"},
         "{'east': {'test': {'namespace': 'test', 'exp': 'filter-text', 'b64-exp': 'kAE='}, "
         "'bar': {'namespace': 'bar', 'exp': 'null', 'b64-exp': 'null'}}}"},
    };
    // Grouped by build, so that one fake node serves a run of cases.
    std::vector<const Case*> order;
    // Pointers are enough because cases is const and outlives the loop.
    for (const auto& c : cases) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const Case* a, const Case* b) { return std::string(a->build) < b->build; });
    for (const Case* c : order) {
        SCOPED_TRACE(c->name);
        Node& node = start_node(c->build, kData);
        EXPECT_EQ(call(c->op(node)).str(), c->value);
        // The expected lists in the table have to be written in sorted order, or this fails even
        // with the right requests.
        EXPECT_EQ(sent_sorted(), c->sent);
    }
    // Below 5.3 the filter commands are unknown to the server.
    Node& node = start_node("5.2.0.0", kData);
    // Asked without a list, the reading gets its datacenters first, which 5.2 can answer; the
    // error comes from the filter request.
    EXPECT_TRUE(call(node.info_get_xdr_filter()).is_error());
}

TEST_F(NodeXdr, DatacenterListReplies) {
    Node& node = start_node("5.0.0.1", kData);
    // A missing dcs key and an empty dcs value both mean no datacenters; the empty value must not
    // turn into a list holding one empty name.
    for (const char* reply : {"src-id=1", "dcs=;src-id=1"}) {
        SCOPED_TRACE(reply);
        ASSERT_EQ(fc_.control(std::string("set n1 get-config:context=xdr ") + reply), "ok");
        EXPECT_EQ(call(node.info_dcs()).str(), "[]");
    }
    // The XDR context is read without the error-reply check.
    ASSERT_EQ(fc_.control("set n1 get-config:context=xdr ERROR:4:boom"), "ok");
    EXPECT_EQ(call(node.info_dcs()).str(), "[]");
    // A failed request fails the list, and the readings built on it.
    ASSERT_EQ(fc_.control("unset n1 get-config:context=xdr"), "ok");
    // After the unset the fake does not go back to its own data but answers the command as
    // unknown, which is what makes the request fail here.
    const std::string invalid = "Invalid command 'get-config:context=xdr'.";
    EXPECT_EQ(call(node.info_dcs()).str(), invalid);
    // Each caller puts its own words in front of the same reason, so the texts differ in wording
    // and capitals.
    EXPECT_EQ(call(node.info_all_dc_statistics()).str(), "Unable to get dcs : " + invalid);
    EXPECT_EQ(call(node.info_all_xdr_namespaces_statistics()).str(), "Could not retrieve dcs: " + invalid);
    EXPECT_TRUE(call(node.info_get_xdr_filter()).is_error());
    // Creating a datacenter starts by reading the existing names. When that fails, the set-config
    // request must not go out, and the check below finds only the read.
    EXPECT_TRUE(call(node.info_set_config_xdr_create_dc("north")).is_error());
    EXPECT_EQ(sent(), Names{"get-config:context=xdr"});
    fc_.control("unset n1 get-config:context=xdr");
}

TEST_F(NodeXdr, SetCommandRoundTrips) {
    // The old layout says "datacenter=" in the create request, where the 5.0 requests below say
    // "dc=".
    Node& old_node = start_node("4.9.0.1", kData);
    EXPECT_EQ(call(old_node.info_set_config_xdr_create_dc("north")), Value("ok"));
    EXPECT_EQ(sent(), (Names{"dcs", "set-config:context=xdr;datacenter=north;action=create"}));
    EXPECT_EQ(call(old_node.info_dcs()).str(), "['east', 'west', 'north']");
    // The name is found in the list just read, so the client refuses by itself: "dcs" is the only
    // request and no set-config follows.
    Value exists = call(old_node.info_set_config_xdr_create_dc("east"));
    EXPECT_EQ(exists.str(), "Failed to create XDR datacenter : DC already exists.");
    EXPECT_EQ(sent(), Names{"dcs"});

    Node& node = start_node("5.0.0.1", kData);
    struct Step {
        Op op;
        const char* request;
    };
    // The steps build on one another. Each changes the fake's configuration, and the readings
    // after the loop check the sum of them, so a new step may change those expected texts.
    const std::vector<Step> steps = {
        {[](Node& n) { return n.info_set_config_xdr_add_namespace("west", "test", "all"); },
         "set-config:context=xdr;dc=west;namespace=test;action=add;rewind=all"},
        {[](Node& n) { return n.info_set_config_xdr_remove_namespace("west", "bar"); },
         "set-config:context=xdr;dc=west;namespace=bar;action=remove"},
        {[](Node& n) { return n.info_set_config_xdr_add_node("west", "127.0.0.9:3001"); },
         "set-config:context=xdr;dc=west;node-address-port=127.0.0.9:3001;action=add"},
        {[](Node& n) { return n.info_set_config_xdr("period-ms", "70", "west"); },
         "set-config:context=xdr;period-ms=70;dc=west"},
        {[](Node& n) { return n.info_set_config_xdr("compression", "false", "east", "bar"); },
         "set-config:context=xdr;compression=false;dc=east;namespace=bar"},
        {[](Node& n) { return n.info_set_config_xdr("src-id", "2"); }, "set-config:context=xdr;src-id=2"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.request);
        EXPECT_EQ(call(s.op(node)), Value("ok"));
        // A set command that succeeds is a single request, with no reading before or after it.
        EXPECT_EQ(sent(), Names{s.request});
    }
    // The sum of the steps for west: period-ms went from 50 to 70, the node was added, test came
    // in and bar went out.
    EXPECT_EQ(call(node.info_xdr_single_dc_config("west")).str(),
              "{'period-ms': '70', 'node-address-port': '127.0.0.9:3001', 'namespaces': 'test'}");
    EXPECT_EQ(call(node.info_xdr_dc_single_namespace_config("east", "bar")).str(), "{'compression': 'false'}");
    EXPECT_EQ(call(node.info_xdr_config()).str(), "{'dcs': 'east,west', 'src-id': '2'}");
    EXPECT_EQ(call(node.info_set_config_xdr_remove_node("west", "127.0.0.9:3001")), Value("ok"));
    EXPECT_EQ(call(node.info_set_config_xdr_delete_dc("west")), Value("ok"));
    // Deleting reads the list of datacenters first, as creating does, and sends the command
    // second.
    EXPECT_EQ(sent(), (Names{"get-config:context=xdr", "set-config:context=xdr;dc=west;action=delete"}));
    EXPECT_EQ(call(node.info_dcs()).str(), "['east']");
    EXPECT_EQ(call(node.info_set_config_xdr_delete_dc("west")).str(),
              "Failed to delete XDR datacenter : DC does not exist.");
}

TEST_F(NodeXdr, SetCommandRefusals) {
    Node& node = start_node("5.0.0.1", kData);
    struct Case {
        const char* name;
        Op op;
        const char* value;  // the error's text
        Names sent;
    };
    // The first four cases fail in the client and send nothing. The unknown datacenter is refused
    // by the server, after which the client reads the XDR configuration to find the reason for its
    // message.
    const std::vector<Case> cases = {
        {"bad rewind", [](Node& n) { return n.info_set_config_xdr_add_namespace("east", "test", "ten"); },
         "Failed to add namespace to XDR datacenter : Invalid rewind. Must be int or \"all\".", {}},
        {"namespace without dc", [](Node& n) { return n.info_set_config_xdr("x", "1", std::nullopt, "test"); },
         "Namespace must be accompanied by a dc.", {}},
        {"line feed in a value", [](Node& n) { return n.info_set_config_xdr("period-ms", "1\ndcs", "east"); }, "", {}},
        {"line feed in a dc", [](Node& n) { return n.info_set_config_xdr_create_dc("a\nb"); }, "", {}},
        {"unknown dc", [](Node& n) { return n.info_set_config_xdr("period-ms", "1", "nodc"); },
         "Failed to set XDR configuration parameter period-ms to 1 : DC does not exist.",
         {"set-config:context=xdr;period-ms=1;dc=nodc", "get-config:context=xdr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value v = call(c.op(node));
        ASSERT_TRUE(v.is_error());
        // An empty value marks the cases where only the mention of a control character is checked,
        // not the full text.
        if (*c.value) {
            EXPECT_EQ(v.str(), c.value);
        } else {
            EXPECT_NE(v.str().find("control character"), std::string::npos) << v.str();
        }
        EXPECT_EQ(sent(), c.sent);
    }
    // Rewinds that pass are sent unchanged.
    for (const char* rewind : {"10", "+3", "-1"}) {
        // Only the request matters here, so the result is ignored. Signed numbers count as
        // integers, and the sign is sent on as written: "+3" does not become "3".
        call(node.info_set_config_xdr_add_namespace("east", "test", rewind));
        EXPECT_EQ(sent().back(), std::string("set-config:context=xdr;dc=east;namespace=test;action=add;rewind=") + rewind);
    }
    // A refused parameter is explained through the configuration error.
    Value v = call(node.info_set_config_xdr("nope", "1", "east"));
    ASSERT_TRUE(v.is_error());
    // Only the beginning is fixed, as the explanation of the server's refusal follows it.
    EXPECT_EQ(v.str().rfind("Failed to set XDR configuration parameter nope to 1", 0), 0u) << v.str();
    // The cause has to be the configuration error, not the plain response error the other families
    // expect. Throwing it again is how its type is tested.
    try {
        std::rethrow_exception(v.as_error().cause);
    } catch (const ZVInfoConfigError&) {
    } catch (...) {
        ADD_FAILURE() << "not a ZVInfoConfigError";
    }
    // Only an exact "ok" is success.
    ASSERT_EQ(fc_.control("set n1 set-config:context=xdr;dc=east;action=delete OK"), "ok");
    EXPECT_EQ(call(node.info_set_config_xdr_delete_dc("east")).str(), "Failed to delete XDR datacenter : OK.");
    EXPECT_TRUE(node.alive());
}

TEST_F(NodeXdr, ErrorRepliesAndHowSubReadingsFail) {
    struct Err {
        const char* build;
        const char* request;
        Op op;
        const char* value;
    };
    // The last two cases show readings that fail as a whole when one part does. The namespace
    // statistics wrap the inner message, so both prefixes stand before "boom". The filter reading
    // needs both listings: a fault in the Base64 one alone is an error, unlike in the
    // secondary-index listing, which does without it.
    const std::vector<Err> cases = {
        {"4.9.0.1", "dcs", [](Node& n) { return n.info_dcs(); }, "Failed to get DCs : boom."},
        {"4.9.0.1", "statistics/xdr", [](Node& n) { return n.info_XDR_statistics(); },
         "Failed to get XDR statistics : boom."},
        {"4.9.0.1", "dc/east", [](Node& n) { return n.info_dc_statistics("east"); },
         "Failed to get DC statistics for east : boom."},
        {"4.9.0.1", "get-dc-config", [](Node& n) { return n.info_xdr_dcs_config(); },
         "Failed to get XDR DC config : boom."},
        {"5.0.0.1", "get-config:context=xdr;dc=east", [](Node& n) { return n.info_xdr_single_dc_config("east"); },
         "Failed to get XDR DC config for east : boom."},
        {"5.0.0.1", "get-config:context=xdr;dc=east;namespace=test",
         [](Node& n) { return n.info_xdr_dc_single_namespace_config("east", "test"); },
         "Failed to get XDR config for DC east and namespace test : boom."},
        {"5.0.0.1", "get-config:context=xdr;dc=east", [](Node& n) { return n.info_all_xdr_namespaces_statistics(); },
         "Could not get stats for dc east : Failed to get XDR DC config for east : boom."},
        {"5.3.0.0", "xdr-get-filter:dc=east;b64=true", [](Node& n) { return n.info_get_xdr_filter(); },
         "Failed to get XDR filter for DC east : boom."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Node& node = start_node(c.build, kData);
        ASSERT_EQ(fc_.control(std::string("fault n1 ") + c.request + " error ERROR:4:boom"), "ok");
        EXPECT_EQ(call(c.op(node)).str(), c.value);
        // Consecutive cases may run against the same build, so the fault must not stay for the
        // next one.
        fc_.control("clear n1");
    }

    // An older server that does not know "get-dc-config" is asked "get-dc-config:".
    Node& old_node = start_node("4.9.0.1", kData);
    // Makes the fake treat the command as unknown, which sets off the second attempt with the
    // trailing colon.
    ASSERT_EQ(fc_.control("unset n1 get-dc-config"), "ok");
    EXPECT_EQ(call(old_node.info_xdr_dcs_config(Names{"west"})).str(),
              "{'west': {'dc-name': 'west', 'nodes': '', 'namespaces': 'bar', 'period-ms': '50'}}");
    // The order is part of the rule: the form with the colon is tried only after the first has
    // been refused.
    EXPECT_EQ(sent(), (Names{"get-dc-config", "get-dc-config:"}));

    // Per-datacenter failures stand under their key where the reading allows it.
    Node& node = start_node("5.0.0.1", kData);
    ASSERT_EQ(fc_.control("fault n1 get-stats:context=xdr;dc=west error ERROR:4:boom"), "ok");
    Value all = call(node.info_all_dc_statistics());
    EXPECT_EQ(all.at("east").str(), "{'lag': '5'}");
    // The key of the failed datacenter stays and holds the error, so a caller has to test each
    // entry and not just the whole result.
    EXPECT_EQ(all.at("west").str(), "Failed to get DC statistics for west : boom.");
    fc_.control("clear n1");
    ASSERT_EQ(fc_.control("fault n1 get-config:context=xdr;dc=west error ERROR:4:boom"), "ok");
    // The list and the configuration of east can still be read, so only the entry of west becomes
    // an error.
    Value configs = call(node.info_xdr_dcs_config());
    EXPECT_EQ(configs.at("east").str(), kEastConfig);
    EXPECT_TRUE(configs.at("west").is_error());
    fc_.control("clear n1");

    // A namespace found only in the base64 filter listing fails the reading.
    Node& filter_node = start_node("5.3.0.0", kData);
    // The plain listing of west still names bar, so "other" has no plain entry that its Base64
    // expression could be joined to.
    ASSERT_EQ(fc_.control("set n1 xdr-get-filter:dc=west;b64=true namespace=other:exp=kAE="), "ok");
    Value v = call(filter_node.info_get_xdr_filter(Names{"west"}));
    ASSERT_TRUE(v.is_error());
    EXPECT_NE(v.str().find("only in the base64 listing"), std::string::npos) << v.str();
    // The mismatch is found in replies that did arrive, so it says nothing against the connection.
    EXPECT_TRUE(filter_node.alive());
}

}  // namespace node_xdr_test
}  // namespace zv::test
