// The node's statistics family against a fake node: request texts on both
// sides of the bins gate, parsed shapes, server replies of every form the
// parsers must take, and error replies.
#include <functional>
#include <set>

#include "tests/e2e/node_family_harness.h"

namespace zv::test {
namespace node_statistics_test {

// cluster_size is a number and uptime a string, yet both are read back as strings. bar has no sets
// and no bins, which gives the readings a namespace with nothing to report.
const char* kData = R"("statistics": {"cluster_size": 2, "uptime": "10"},
 "namespaces": {
   "test": {"statistics": {"objects": 5}, "sets": {"demo": {"statistics": {"objects": 3}}},
            "bins": {"bin_names": 2, "names": ["a", "b"]}},
   "bar": {"statistics": {"objects": 0}}},
 "health_outliers": [{"id": "A1", "category": "node", "reason": "slow"}],
 "best_practices": ["a", "b"])";

using Op = std::function<asio::awaitable<Value>(Node&)>;

// One reading with its build, the requests it has to send, in order, and the printed result. The
// order can be fixed here because the requests compared are expected in a set sequence.
struct Case {
    const char* name;
    const char* build;
    Op op;
    std::vector<std::string> sent;
    const char* value;  // str() of the result
};

class NodeStatistics : public NodeFamilyHarness {};

TEST_F(NodeStatistics, RequestsAndParsedResults) {
    const std::vector<Case> cases = {
        {"statistics", "8.1.0.0", [](Node& n) { return n.info_statistics(); }, {"statistics"},
         "{'cluster_size': '2', 'uptime': '10'}"},
        {"namespaces", "8.1.0.0", [](Node& n) { return n.info_namespaces(); }, {"namespaces"}, "['test', 'bar']"},
        {"namespace", "8.1.0.0", [](Node& n) { return n.info_namespace_statistics("test"); }, {"namespace/test"},
         "{'objects': '5'}"},
        {"unknown namespace", "8.1.0.0", [](Node& n) { return n.info_namespace_statistics("nope"); },
         {"namespace/nope"}, "{}"},
        {"all namespaces", "8.1.0.0", [](Node& n) { return n.info_all_namespace_statistics(); },
         {"namespaces", "namespace/test", "namespace/bar"}, "{'test': {'objects': '5'}, 'bar': {'objects': '0'}}"},
        {"one set", "8.1.0.0", [](Node& n) { return n.info_set_statistics("test", "demo"); }, {"sets/test/demo"},
         "{'ns': 'test', 'set': 'demo', 'objects': '3'}"},
        {"all sets", "8.1.0.0", [](Node& n) { return n.info_all_set_statistics(); }, {"sets"},
         "{('test', 'demo'): {'ns': 'test', 'set': 'demo', 'objects': '3'}}"},
        {"outliers", "8.1.0.0", [](Node& n) { return n.info_health_outliers(); }, {"health-outliers"},
         "{'outlier0': {'id': 'A1', 'category': 'node', 'reason': 'slow'}}"},
        {"best practices", "8.1.0.0", [](Node& n) { return n.info_best_practices(); }, {"best-practices"},
         "['a', 'b']"},
        {"bins below 7.0", "6.4.0.2", [](Node& n) { return n.info_bin_statistics(); }, {"bins"},
         "{'test': {'bin_names': '2'}, 'bar': {}}"},
        {"bins from 7.0", "7.0.0.1", [](Node& n) { return n.info_bin_statistics(); }, {}, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node& node = start_node(c.build, kData);
        Value v = call(c.op(node));
        EXPECT_EQ(v.str(), c.value);
        // Compared as a whole, so an extra request fails the case as much as a missing one; for
        // the bins from 7.0 the list has to be empty.
        EXPECT_EQ(sent(), c.sent);
    }
}

// Replies set by hand: the shapes the fake does not produce on its own.
TEST_F(NodeStatistics, ReplyGrammar) {
    // A request, the raw reply set for it, the method that reads it and the printed result.
    struct Reply {
        const char* request;
        const char* reply;
        Op op;
        const char* value;
    };
    // Records with the same namespace and set are merged: objects=1 and tombstones=2 end up in one
    // entry. The namespace may be called ns, namespace or ns_name, the set may be called set or
    // set_name, and a missing set becomes None in the key. An empty reply gives no sets but one
    // empty outlier0. For bins the bare names alpha and beta are skipped and only the key=value
    // items are kept.
    const std::vector<Reply> cases = {
        {"sets", "ns=test:set=demo:objects=1;ns=test:set=demo:tombstones=2;",
         [](Node& n) { return n.info_all_set_statistics(); },
         "{('test', 'demo'): {'ns': 'test', 'set': 'demo', 'objects': '1', 'tombstones': '2'}}"},
        {"sets", "namespace=test:set=demo:objects=1;ns_name=bar:set_name=s:x=1;ns=t:y=2;",
         [](Node& n) { return n.info_all_set_statistics(); },
         "{('test', 'demo'): {'namespace': 'test', 'set': 'demo', 'objects': '1'}, "
         "('bar', 's'): {'ns_name': 'bar', 'set_name': 's', 'x': '1'}, ('t', None): {'ns': 't', 'y': '2'}}"},
        {"sets", "", [](Node& n) { return n.info_all_set_statistics(); }, "{}"},
        {"health-outliers", "", [](Node& n) { return n.info_health_outliers(); }, "{'outlier0': {}}"},
        {"health-outliers", "id=A:reason=x;id=B", [](Node& n) { return n.info_health_outliers(); },
         "{'outlier0': {'id': 'A', 'reason': 'x'}, 'outlier1': {'id': 'B'}}"},
        {"best-practices", "failed_best_practices=none", [](Node& n) { return n.info_best_practices(); }, "[]"},
        {"best-practices", "other=1", [](Node& n) { return n.info_best_practices(); }, "[]"},
        {"bins", "test:x=2,y=3,alpha,beta;", [](Node& n) { return n.info_bin_statistics(); },
         "{'test': {'x': '2', 'y': '3'}}"},
        {"sets/test/demo", "objects=1:x=2;", [](Node& n) { return n.info_set_statistics("test", "demo"); },
         "{'objects': '1', 'x': '2'}"},
        {"namespace/test", "type=unknown", [](Node& n) { return n.info_namespace_statistics("test"); }, "{}"},
    };
    // A build under 7.0 is needed, because from there on info_bin_statistics does not send the
    // request whose reply is set here.
    Node& node = start_node("6.4.0.2", kData);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " <- " + c.reply);
        // The control line holds the request, one space and then the reply, so an empty reply
        // shows up as a trailing space.
        ASSERT_EQ(fc_.control(std::string("set n1 ") + c.request + " " + c.reply), "ok");
        EXPECT_EQ(call(c.op(node)).str(), c.value);
        fc_.control(std::string("unset n1 ") + c.request);
    }
    // A bins entry without ":" breaks the grammar: an error value, not a crash.
    ASSERT_EQ(fc_.control("set n1 bins test;"), "ok");
    EXPECT_TRUE(call(node.info_bin_statistics()).is_error());
}

TEST_F(NodeStatistics, ErrorRepliesBecomeTheMethodsError) {
    struct Err {
        const char* request;
        Op op;
        const char* message;
    };
    // The messages are only the beginning of the expected text; the server's reason follows. Both
    // set readings share one wording, which names neither the namespace nor the set.
    const std::vector<Err> cases = {
        {"statistics", [](Node& n) { return n.info_statistics(); }, "Failed to get statistics"},
        {"namespaces", [](Node& n) { return n.info_namespaces(); }, "Failed to get namespaces"},
        {"namespace/test", [](Node& n) { return n.info_namespace_statistics("test"); },
         "Failed to get namespace statistics for test"},
        {"sets", [](Node& n) { return n.info_all_set_statistics(); }, "Failed to get set statistics"},
        {"sets/test/demo", [](Node& n) { return n.info_set_statistics("test", "demo"); },
         "Failed to get set statistics"},
        {"health-outliers", [](Node& n) { return n.info_health_outliers(); }, "Failed to get health outliers"},
        {"best-practices", [](Node& n) { return n.info_best_practices(); }, "Failed to get best practices"},
        {"bins", [](Node& n) { return n.info_bin_statistics(); }, "Failed to get bin statistics"},
    };
    Node& node = start_node("6.4.0.2", kData);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(fc_.control(std::string("fault n1 ") + c.request + " error ERROR:4:boom"), "ok");
        Value v = call(c.op(node));
        ASSERT_TRUE(v.is_error());
        // rfind with start position 0 can match only at the very beginning, so this tests for a
        // prefix. The next check makes sure that the server's own text is not lost.
        EXPECT_EQ(v.str().rfind(c.message, 0), 0u) << v.str();
        EXPECT_NE(v.str().find("boom"), std::string::npos) << v.str();
        // Throws the stored cause again to test its type; the empty handler is the passing branch.
        try {
            std::rethrow_exception(v.as_error().cause);
        } catch (const ZVInfoResponseError&) {
        } catch (...) {
            ADD_FAILURE() << "not a ZVInfoResponseError";
        }
        // The same node serves the next case, so the fault is taken away first.
        fc_.control("clear n1");
    }
    EXPECT_TRUE(node.alive());
}

// A failure is kept as close to its source as possible: one namespace failing leaves an error
// under its own key, whereas without the list of names there is nothing to build the map from.
TEST_F(NodeStatistics, OneFailedNamespaceKeepsTheOthers) {
    Node& node = start_node("8.1.0.0", kData);
    ASSERT_EQ(fc_.control("fault n1 namespace/bar error ERROR:20:namespace not found"), "ok");
    Value v = call(node.info_all_namespace_statistics());
    ASSERT_TRUE(v.is_map());
    EXPECT_EQ(v.at("test").str(), "{'objects': '5'}");
    EXPECT_TRUE(v.at("bar").is_error());
    // This time the name list itself fails, so the whole result is an error and not a map.
    ASSERT_EQ(fc_.control("fault n1 namespaces error ERROR::x"), "ok");
    EXPECT_TRUE(call(node.info_all_namespace_statistics()).is_error());
}

// Every namespace's statistics go out at once, in one message, instead of
// one round trip after another.
TEST_F(NodeStatistics, AllNamespacesStatisticsInOneMessage) {
    Node& node = start_node("8.1.0.0", kData);
    Value v = call(node.info_all_namespace_statistics());
    ASSERT_TRUE(v.is_map());
    EXPECT_EQ(v.at("test").str(), "{'objects': '5'}");
    EXPECT_EQ(v.at("bar").str(), "{'objects': '0'}");
    // sent() gives just the request texts; the full log also tells the connection and the round
    // trip of each request.
    auto log = fc_.requests("n1");
    // A connection and trip number together stand for one message, so requests that travelled
    // together collapse into one element.
    std::set<std::pair<long long, long long>> messages;
    // Starting at marked_ leaves out the requests logged before this call. The slash in the prefix
    // matters: "namespaces" has an s in that place and is not counted, while "namespace/test" and
    // "namespace/bar" are.
    for (size_t i = marked_; i < log.size(); ++i)
        if (log[i].request.starts_with("namespace/")) messages.insert({log[i].conn, log[i].trip});
    // Zero would fail too, so this also proves that the namespace requests were sent at all.
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(NodeStatistics, ControlCharactersAreRefusedBeforeSending) {
    Node& node = start_node("8.1.0.0", kData);
    // The last name ends in the DEL character, which counts as a control character although it
    // lies above the printable ASCII range and not below it.
    for (const char* bad : {"test\nstatistics", "te\tst", "x\x7f"}) {
        Value v = call(node.info_namespace_statistics(bad));
        ASSERT_TRUE(v.is_error());
        EXPECT_NE(v.str().find("control character"), std::string::npos) << v.str();
        EXPECT_TRUE(sent().empty());
    }
    // The set name is checked as well, not just the namespace in front of it.
    EXPECT_TRUE(call(node.info_set_statistics("test", "a\nb")).is_error());
    EXPECT_TRUE(sent().empty());
}

}  // namespace node_statistics_test
}  // namespace zv::test
