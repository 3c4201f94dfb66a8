// The node's latency, module, roster, rack and histogram family against a
// fake node: request texts on both sides of the latency and histogram
// forms, the weighted totals, module and roster round trips, and the
// error replies.
#include <functional>

#include "tests/e2e/node_family_harness.h"

namespace zv::test {
namespace node_latency_test {

using Op = std::function<asio::awaitable<Value>(Node&)>;
using V = Node::Verbose;

// Fixture for the older form: "read" has two namespaces but bar lacks the second time span, so a
// total must cope with a span that one namespace doesn't report. "reads" has no {namespace}
// prefix, and its unit is microseconds instead of milliseconds.
const char* kOldLatency = R"("latency": {
   "{test}-read": {"start": "10:00:00", "columns": [">1ms", ">8ms"],
                   "rows": [["10:00:10", "100.0", "5.00", "1.00"], ["10:00:20", "300.0", "1.00", "0.00"]]},
   "{bar}-read": {"start": "10:00:00", "columns": [">1ms", ">8ms"], "rows": [["10:00:10", "300.0", "1.00", "0.00"]]},
   "reads": {"start": "09:00:00", "columns": [">1us"], "rows": [["09:00:10", "7.0", "2.50"]]}})";

// Each histogram has at most four buckets, where bucket i stands for "slower than 2^i" units. A
// column step of 3 therefore finds values at indexes 0 and 3 but none at index 6, which is how the
// short rows in the expectations below come about.
const char* kNewLatency = R"("namespaces": {"test": {}, "bar": {}},
 "latencies": {"{test}-read": {"unit": "usec", "ops": "10.0", "buckets": ["1.0", "0.5", "0.25", "0.1"]},
               "{bar}-read": {"unit": "usec", "ops": "30.0", "buckets": ["2.0", "0.5", "0.25", "0.5"]},
               "{test}-benchmarks-read": {"unit": "usec", "ops": "1.0", "buckets": ["4.0", "0.0"]},
               "batch-index": {"unit": "usec", "ops": "0.0", "buckets": ["9.0", "0.0"]}})";

// Gives these tests their suite name and nothing more. GoogleTest builds a new fixture object for
// each test, so node_ starts as null and the first start_node of a test cannot reuse a node; reuse
// works only within one test.
class NodeLatency : public NodeFamilyHarness {};

TEST_F(NodeLatency, OlderFormatRowsAndWeightedTotals) {
    Node& node = start_node("5.0.0.0", kOldLatency);
    Value v = call(node.info_latency());
    // call() marks the log before it runs, so sent() holds just the requests of the latest call.
    // Check it before making another call, or the requests will have been forgotten.
    EXPECT_EQ(sent(), std::vector<std::string>{"latency:"});
    // Each span runs from the previous row's time, or from the header's start for the first row.
    // Totals add the operations and weight the percentages by them: for the first span (100*5 +
    // 300*1) / 400 = 2.0 and (100*1 + 300*0) / 400 = 0.25. The second span has data from test
    // alone, so its total equals test's row.
    EXPECT_EQ(v.at("read").str(),
              "{'namespace': {'test': {'columns': ['Time Span', 'ops/sec', '>1ms', '>8ms'], 'values': "
              "[['10:00:00->10:00:10', 100.0, 5.0, 1.0], ['10:00:10->10:00:20', 300.0, 1.0, 0.0]]}, "
              "'bar': {'columns': ['Time Span', 'ops/sec', '>1ms', '>8ms'], 'values': "
              "[['10:00:00->10:00:10', 300.0, 1.0, 0.0]]}}, "
              "'total': {'columns': ['Time Span', 'ops/sec', '>1ms', '>8ms'], 'values': "
              "[['10:00:00->10:00:10', 400.0, 2.0, 0.25], ['10:00:10->10:00:20', 300.0, 1.0, 0.0]]}}");
    // No namespace in the header: a total only, and "u" written as mu.
    EXPECT_EQ(v.at("reads").str(),
              "{'total': {'columns': ['Time Span', 'ops/sec', '>1\u03bcs'], 'values': "
              "[['09:00:00->09:00:10', 7.0, 2.5]]}}");

    // A namespace filter drops the other namespace and the unnamed histogram.
    v = call(node.info_latency(Value(), Value(), Value(), std::vector<std::string>{"test"}));
    // Searches the text of the whole result, so bar may not turn up at any depth, neither as a
    // namespace nor under another histogram.
    EXPECT_EQ(v.str().find("bar"), std::string::npos) << v.str();
    // A histogram without a namespace can't match a filter, so it is dropped, not kept as a total.
    EXPECT_FALSE(v.contains(Value("reads")));
    // With a single namespace left the weights cancel out, so the total must equal that
    // namespace's own table, columns included.
    EXPECT_EQ(v.at("read").at("total").str(), v.at("read").at("namespace").at("test").str());
}

TEST_F(NodeLatency, OlderFormatParameters) {
    struct Case {
        Value back, duration, slice;
        const char* request;
    };
    // Parameters go out in the fixed order back, duration, slice, and one without a usable number
    // is left out on its own. Fractions are cut toward zero (5.7 gives 5, -2.5 gives -2 and not
    // -3), a numeric string is accepted, and 0 is sent because it is a value and not a missing
    // one.
    const std::vector<Case> cases = {
        {Value(), Value(), Value(), "latency:"},
        {Value(10), Value(5.7), Value("3"), "latency:back=10;duration=5;slice=3;"},
        {Value(), Value("soon"), Value(0), "latency:slice=0;"},
        {Value(-2.5), Value(), Value(), "latency:back=-2;"},
    };
    Node& node = start_node("5.0.0.0", kOldLatency);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The value is ignored here; only the request text matters, and the fake's reply is the
        // same kind of data in each case.
        call(node.info_latency(c.back, c.duration, c.slice));
        EXPECT_EQ(sent(), std::vector<std::string>{c.request});
    }
}

TEST_F(NodeLatency, OlderFormatReplyGrammar) {
    struct Reply {
        const char* reply;
        const char* value;  // str() of the result, or "error"
    };
    // In the third case only the 10:00:30 row survives. Its span still begins at 10:00:00, the
    // header's start, so the skipped rows at 10:00:10 and 10:00:20 do not move the start of the
    // next span. In the last case the header has no start time after the name, which makes the
    // whole result an error where a bad row would just be skipped.
    const std::vector<Reply> cases = {
        {"ERROR::not supported", "{}"},
        {"", "{}"},
        // A data row before any header, a row with a word in it, and a short row are skipped.
        {"10:00:05,1.0;{t}-w:10:00:00-GMT,ops/sec,>1ms;10:00:10,x,1.0;10:00:20;10:00:30,2.0,50.0",
         "{'w': {'namespace': {'t': {'columns': ['Time Span', 'ops/sec', '>1ms'], 'values': "
         "[['10:00:00->10:00:30', 2.0, 50.0]]}}, 'total': {'columns': ['Time Span', 'ops/sec', '>1ms'], "
         "'values': [['10:00:00->10:00:30', 2.0, 50.0]]}}}"},
        {"{t}-w,ops/sec;1,2", "error"},
    };
    Node& node = start_node("5.0.0.0", kOldLatency);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Sets the literal reply for the request "latency:". Everything after the separating space
        // is the reply, so the empty case is a command that ends in a space.
        ASSERT_EQ(fc_.control(std::string("set n1 latency: ") + c.reply), "ok");
        Value v = call(node.info_latency());
        // Only the fact of an error is checked for such a case, not its message, so the wording
        // can change without touching this table.
        if (std::string(c.value) == "error")
            EXPECT_TRUE(v.is_error()) << v.str();
        else
            EXPECT_EQ(v.str(), c.value);
    }
    // A request that fails gives an empty map, and the node stays alive.
    fc_.control("unset n1 latency:");
    ASSERT_EQ(fc_.control("fault n1 latency: close"), "ok");
    // The result is the same empty map that an "ERROR::" reply gives, so a caller can't tell the
    // two apart by the value.
    EXPECT_EQ(call(node.info_latency()).str(), "{}");
    EXPECT_TRUE(node.alive());
}

TEST_F(NodeLatency, NewerFormatBucketsAndTotals) {
    Node& node = start_node("8.1.0.0", kNewLatency);
    Value v = call(node.info_latencies());
    EXPECT_EQ(sent(), std::vector<std::string>{"latencies:"});
    // Total for "read": operations 10 + 30 = 40, first column (10*1.0 + 30*2.0) / 40 = 1.75,
    // second (10*0.1 + 30*0.5) / 40 = 0.4. The ">64us" heading is present although no row has a
    // value for it, so rows may be shorter than the column list.
    EXPECT_EQ(v.at("read").str(),
              "{'namespace': {'test': {'columns': ['ops/sec', '>1us', '>8us', '>64us'], 'values': [[10.0, 1.0, 0.1]]}, "
              "'bar': {'columns': ['ops/sec', '>1us', '>8us', '>64us'], 'values': [[30.0, 2.0, 0.5]]}}, "
              "'total': {'columns': ['ops/sec', '>1us', '>8us', '>64us'], 'values': [[40.0, 1.75, 0.4]]}}");
    // A histogram with no operations still gets its total row: the first row of a total is taken
    // as it is, and no division by the operation count of 0 spoils the 9.0.
    EXPECT_EQ(v.at("batch-index").str(),
              "{'total': {'columns': ['ops/sec', '>1us', '>8us', '>64us'], 'values': [[0.0, 9.0]]}}");

    // Every bucket, two of them: the headings ">1" and ">2".
    v = call(node.info_latencies(2, 0, V::No, std::vector<std::string>{"test"}));
    // The histogram name is all that follows "{test}-", so "benchmarks-read" keeps its own hyphen.
    // "batch-index" is gone because it has no namespace for the filter to match.
    EXPECT_EQ(v.str(),
              "{'read': {'namespace': {'test': {'columns': ['ops/sec', '>1us', '>2us'], 'values': [[10.0, 1.0, 0.5]]}}, "
              "'total': {'columns': ['ops/sec', '>1us', '>2us'], 'values': [[10.0, 1.0, 0.5]]}}, "
              "'benchmarks-read': {'namespace': {'test': {'columns': ['ops/sec', '>1us', '>2us'], 'values': "
              "[[1.0, 4.0, 0.0]]}}, 'total': {'columns': ['ops/sec', '>1us', '>2us'], 'values': [[1.0, 4.0, 0.0]]}}}");
}

TEST_F(NodeLatency, NewerFormatVerboseRequests) {
    // The order counts: sent() is compared as an ordered list, so the requests have to go out one
    // after another in exactly this sequence for each namespace.
    const std::vector<std::string> benchmarks = {"proxy", "benchmarks-ops-sub", "benchmarks-read", "benchmarks-write",
                                                 "benchmarks-udf", "benchmarks-udf-sub", "benchmarks-batch-sub"};
    // Builds the expected log. `first` holds what precedes the plain request, and is taken by
    // value so that it can be extended and returned. For two namespaces found by a "namespaces"
    // request that makes 1 + 1 + 2*7 + 1 = 17 requests; for one given namespace it makes 1 + 7 + 1
    // = 9.
    auto expected = [&](std::vector<std::string> first, const std::vector<std::string>& namespaces) {
        first.push_back("latencies:");
        for (const auto& ns : namespaces)
            for (const auto& b : benchmarks) first.push_back("latencies:hist={" + ns + "}-" + b);
        // The fabric histogram has no namespace part, so it is asked for once, after the loop.
        first.push_back("latencies:hist=benchmarks-fabric");
        return first;
    };
    Node& node = start_node("8.1.0.0", kNewLatency);
    // No filter is given, so the call has to learn the namespaces from the node first. The later
    // total for "benchmarks-read" merges the same row twice: 1 + 1 = 2 operations and (1*4 + 1*4)
    // / 2 = 4.0, so the repeat doubles the operations but leaves the percentage alone.
    Value v = call(node.info_latencies(3, 3, V::Yes));
    EXPECT_EQ(sent(), expected({"namespaces"}, {"test", "bar"}));
    // The benchmark histogram comes in twice (plain and by name) and is counted twice.
    EXPECT_EQ(v.at("benchmarks-read").at("total").str(),
              "{'columns': ['ops/sec', '>1us', '>8us', '>64us'], 'values': [[2.0, 4.0]]}");
    call(node.info_latencies(3, 3, V::Yes, std::vector<std::string>{"bar"}));
    // The filter already names the namespaces, so no "namespaces" request is made.
    EXPECT_EQ(sent(), expected({}, {"bar"}));

    // Error replies are left out; a failed request empties the whole result.
    ASSERT_EQ(fc_.control("fault n1 latencies:hist={bar}-proxy error ERROR::no"), "ok");
    // An error reply for one histogram costs only that histogram; "read" came with the plain
    // request and must still be there.
    EXPECT_TRUE(call(node.info_latencies(3, 3, V::Yes, std::vector<std::string>{"bar"})).contains(Value("read")));
    ASSERT_EQ(fc_.control("fault n1 latencies:hist=benchmarks-fabric close"), "ok");
    // The fabric request is the last one sent, so this shows that even results already gathered
    // are given up when a later request fails.
    EXPECT_EQ(call(node.info_latencies(3, 3, V::Yes, std::vector<std::string>{"bar"})).str(), "{}");
    ASSERT_EQ(fc_.control("fault n1 namespaces close"), "ok");
    // The filter is left off on purpose: only then is "namespaces" requested, and so only then can
    // its failure matter.
    EXPECT_EQ(call(node.info_latencies(3, 3, V::Yes)).str(), "{}");
}

TEST_F(NodeLatency, NewerFormatReplyGrammar) {
    Node& node = start_node("8.1.0.0", kNewLatency);
    // In turn: a unit that isn't known, a colon where the comma after the unit belongs, and a
    // value that isn't a number. Each makes the whole result an error, unlike entries that are
    // merely too short.
    for (const char* bad : {"{t}-read:furlongs,1.0,2.0", "{t}-read:usec:1.0,2.0,3.0", "{t}-read:usec,1.0,lots"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(fc_.control(std::string("set n1 latencies: ") + bad), "ok");
        EXPECT_TRUE(call(node.info_latencies()).is_error());
    }
    // Two data fields or fewer: skipped. The first kept entry fixes the unit.
    ASSERT_EQ(fc_.control("set n1 latencies: a:usec,1.0;b:msec,1.0,2.0;c:usec,3.0,4.0"), "ok");
    // The unit counts as a data field, so "a:usec,1.0" has two and is skipped, and its usec does
    // not set the unit. "b" is the first one kept, so "c" also gets the heading ">1ms"; its
    // numbers are not converted.
    EXPECT_EQ(call(node.info_latencies(1)).str(),
              "{'b': {'total': {'columns': ['ops/sec', '>1ms'], 'values': [[1.0, 2.0]]}}, "
              "'c': {'total': {'columns': ['ops/sec', '>1ms'], 'values': [[3.0, 4.0]]}}}");
}

// A list of rows (a braced single Value would be taken for a copy).
Value rows(std::vector<Value> items) {
    Value out = Value::empty_list();
    for (auto& row : items) out.push_back(std::move(row));
    return out;
}

// Needs no node: update_total_latency is called on the class itself, with the totals and the row
// as its only data. This checks the merge arithmetic that the tests above see only through whole
// replies.
TEST(NodeLatencyTotals, WeightedMerge) {
    using T = Node::TimeSpanColumn;
    struct Case {
        const char* name;
        Value totals;
        Value row;
        T time_span;
        const char* result;
    };
    // The new percentage is (old ops * old value + row ops * row value) / summed ops. "second
    // span" shows that the match looks past the first row: (100*5 + 100*1) / 200 = 3.0. Without a
    // span column the first row takes the merge, (3*1 + 3*0) / 6 = 0.5, and later rows stay as
    // they are. "rounded" gives 1/3, kept to two decimals. A row without operations, an empty row
    // or a value that is no row changes nothing.
    const std::vector<Case> cases = {
        {"first row", Value::empty_list(), Value{"a", 10.0, 1.0}, T::Yes, "[['a', 10.0, 1.0]]"},
        {"same span", rows({Value{"a", 100.0, 5.0}}), Value{"a", 300.0, 1.0}, T::Yes, "[['a', 400.0, 2.0]]"},
        {"other span", rows({Value{"a", 100.0, 5.0}}), Value{"b", 300.0, 1.0}, T::Yes,
         "[['a', 100.0, 5.0], ['b', 300.0, 1.0]]"},
        {"second span", rows({Value{"a", 100.0, 5.0}, Value{"b", 100.0, 5.0}}), Value{"b", 100.0, 1.0}, T::Yes,
         "[['a', 100.0, 5.0], ['b', 200.0, 3.0]]"},
        {"no operations", rows({Value{"a", 100.0, 5.0}}), Value{"a", 0.0, 90.0}, T::Yes, "[['a', 100.0, 5.0]]"},
        {"no span column", rows({Value{3.0, 1.0}, Value{9.0, 9.0}}), Value{3.0, 0.0}, T::No,
         "[[6.0, 0.5], [9.0, 9.0]]"},
        {"rounded", rows({Value{1.0, 1.0}}), Value{2.0, 0.0}, T::No, "[[3.0, 0.33]]"},
        {"not a row", rows({Value{"a", 1.0}}), Value("x"), T::Yes, "[['a', 1.0]]"},
        {"empty row", rows({Value{"a", 1.0}}), Value::empty_list(), T::Yes, "[['a', 1.0]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // update_total_latency changes its first argument in place, and the cases are const, so it
        // works on a copy.
        Value totals = c.totals;
        Node::update_total_latency(totals, c.row, c.time_span);
        EXPECT_EQ(totals.str(), c.result);
    }
}

// ---------------------------------------------------------------- modules

TEST_F(NodeLatency, ModulesRoundTrip) {
    Node& node = start_node("8.1.0.0", R"("udfs": {"f1.lua": "return 1"})");
    Value list = call(node.info_udf_list());
    EXPECT_EQ(sent(), std::vector<std::string>{"udf-list"});
    ASSERT_TRUE(list.is_map()) << list.str();
    EXPECT_EQ(list.at("f1.lua").at("filename").str(), "f1.lua");
    EXPECT_EQ(list.at("f1.lua").at("type").str(), "LUA");
    // Checks the length alone, so the test doesn't depend on which bytes the hash covers.
    EXPECT_EQ(list.at("f1.lua").at("hash").str().size(), 40u);

    EXPECT_EQ(call(node.info_udf_put("f2.lua", "return 2")).str(), "ok");
    // The content travels as base64 and content-len counts the encoded text: the 8 bytes of
    // "return 2" become 12 characters.
    EXPECT_EQ(sent(), std::vector<std::string>{"udf-put:filename=f2.lua;udf-type=LUA;content-len=12;content=cmV0dXJuIDI="});
    // Reading a module back does not decode it; the caller gets the base64 text that was sent.
    EXPECT_EQ(call(node.info_udf_get("f2.lua")).str(), "{'type': 'LUA', 'content': 'cmV0dXJuIDI='}");
    EXPECT_EQ(sent(), std::vector<std::string>{"udf-get:filename=f2.lua"});

    EXPECT_EQ(call(node.info_udf_remove("f2.lua")).str(), "ok");
    // Removal looks the module up in the list first and sends the remove request only when it is
    // found there, so a removal costs two requests.
    EXPECT_EQ(sent(), (std::vector<std::string>{"udf-list", "udf-remove:filename=f2.lua;"}));
    EXPECT_FALSE(call(node.info_udf_list()).contains(Value("f2.lua")));

    // A module that is not listed: nothing is removed or sent beyond the list.
    Value v = call(node.info_udf_remove("f2.lua"));
    EXPECT_EQ(v.str(), "Failed to remove UDF f2.lua : UDF does not exist.");
    EXPECT_EQ(sent(), std::vector<std::string>{"udf-list"});
    // The throwing call below goes through run() and not call(), so the mark that call() would
    // make is made by hand; it also expires the reply cache.
    mark();
    // The same failure that came back as a value above is thrown when the caller asks for
    // exceptions.
    EXPECT_THROW(run(node.info_udf_remove("f2.lua", RaiseException::Yes)), ZVInfoResponseError);
    EXPECT_EQ(call(node.info_udf_get("nope.lua")).str(), "Failed to get UDF : not_found.");

    // Module text that is not ASCII fails before anything is sent.
    v = call(node.info_udf_put("f3.lua", "return \xc3\xa9"));
    EXPECT_TRUE(v.is_error());
    EXPECT_NE(v.str().find("Failed to add UDF"), std::string::npos) << v.str();
    EXPECT_TRUE(sent().empty());

    // The pattern matches a put of any module, as the full request text would include the encoded
    // content.
    ASSERT_EQ(fc_.control("fault n1 udf-put:* error error=invalid_content"), "ok");
    EXPECT_EQ(call(node.info_udf_put("f3.lua", "x")).str(), "Failed to add UDF : invalid_content.");
}

TEST_F(NodeLatency, ModuleRepliesSetByHand) {
    Node& node = start_node("8.1.0.0");
    // `request` has to be the exact text that `op` sends, since the canned reply is stored under
    // it.
    struct Reply {
        const char* request;
        const char* reply;
        Op op;
        const char* value;
    };
    // An empty reply counts as success: an empty map for the two reads, "ok" for a put. "OK" is
    // also returned as "ok", and the error prefix is recognised in lower case. The single byte "x"
    // encodes to the 4 characters "eA==", hence content-len=4.
    const std::vector<Reply> cases = {
        {"udf-list", "", [](Node& n) { return n.info_udf_list(); }, "{}"},
        {"udf-get:filename=a", "", [](Node& n) { return n.info_udf_get("a"); }, "{}"},
        {"udf-put:filename=a;udf-type=LUA;content-len=4;content=eA==", "",
         [](Node& n) { return n.info_udf_put("a", "x"); }, "ok"},
        {"udf-put:filename=a;udf-type=LUA;content-len=4;content=eA==", "OK",
         [](Node& n) { return n.info_udf_put("a", "x"); }, "ok"},
        {"udf-list", "error::no", [](Node& n) { return n.info_udf_list(); }, "Failed to get UDF list : no."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " <- " + c.reply);
        ASSERT_EQ(fc_.control(std::string("set n1 ") + c.request + " " + c.reply), "ok");
        EXPECT_EQ(call(c.op(node)).str(), c.value);
        // Takes the canned reply away so that it can't answer a later case.
        fc_.control(std::string("unset n1 ") + c.request);
    }
}

// ---------------------------------------------------------------- rosters, stability, racks

const char* kRoster = R"("statistics": {"cluster_size": 2}, "cluster_key": "ABC",
 "namespaces": {
   "test": {"roster": {"roster": [], "pending_roster": ["A1", "B2"], "observed_nodes": ["A1", "B2"]},
            "racks": {"2": ["C3"]}, "roster_racks": {"1": ["A1", "B2"]}, "rack_id": "1"},
   "bar": {"racks": {"3": ["C3"]}, "rack_id": ""}})";

TEST_F(NodeLatency, RosterReadSetAndRecluster) {
    Node& node = start_node("8.1.0.0", kRoster);
    // The single-namespace form turns an empty roster into an empty list and leaves out the
    // namespace name.
    EXPECT_EQ(call(node.info_roster_namespace("test")).str(),
              "{'roster': [], 'pending_roster': ['A1', 'B2'], 'observed_nodes': ['A1', 'B2']}");
    EXPECT_EQ(sent(), std::vector<std::string>{"roster:namespace=test"});
    // The form for all namespaces keeps the raw "null" of an empty roster as a list item and adds
    // "ns". Only test appears, as bar has no roster in the data.
    EXPECT_EQ(call(node.info_roster()).str(),
              "{'test': {'ns': 'test', 'roster': ['null'], 'pending_roster': ['A1', 'B2'], "
              "'observed_nodes': ['A1', 'B2']}}");
    EXPECT_EQ(sent(), std::vector<std::string>{"roster:"});
    // With a namespace given, info_roster must match the single-namespace form, not the form
    // above. Each of the two calls makes its own mark, so the order in which the arguments are
    // evaluated doesn't matter.
    EXPECT_EQ(call(node.info_roster(std::string("test"))).str(), call(node.info_roster_namespace("test")).str());

    EXPECT_EQ(call(node.info_roster_set("test", {"C3", "D4"})).str(), "ok");
    EXPECT_EQ(sent(), std::vector<std::string>{"roster-set:namespace=test;nodes=C3,D4"});
    EXPECT_EQ(call(node.info_recluster()).str(), "ok");
    EXPECT_EQ(sent(), std::vector<std::string>{"recluster:"});
    // Setting a roster and reclustering are separate steps; the read comes after both, when the
    // new nodes are in the roster as well as pending. The observed nodes stay A1 and B2, as
    // setting a roster does not change which nodes are seen.
    EXPECT_EQ(call(node.info_roster_namespace("test")).str(),
              "{'roster': ['C3', 'D4'], 'pending_roster': ['C3', 'D4'], 'observed_nodes': ['A1', 'B2']}");

    EXPECT_EQ(call(node.info_roster_namespace("bar")).str(),
              "Could not retrieve roster for namespace : namespace is not strong-consistency.");
    EXPECT_EQ(call(node.info_roster_set("bar", {"A1"})).str(),
              "Failed to set roster for namespace bar : namespace is not strong-consistency.");
    ASSERT_EQ(fc_.control("fault n1 roster: error ERROR::x"), "ok");
    EXPECT_EQ(call(node.info_roster()).str(), "Failed to get roster : x.");
    // Clears the fault set above so that the empty canned reply is what the next call gets.
    fc_.control("clear n1");
    ASSERT_EQ(fc_.control("set n1 roster: "), "ok");
    EXPECT_EQ(call(node.info_roster()).str(), "{}");
}

TEST_F(NodeLatency, ClusterStableRequestsAndFailure) {
    using I = Node::IgnoreMigrations;
    struct Case {
        std::optional<int64_t> size;
        std::optional<std::string> ns;
        I ignore;
        const char* request;
        const char* value;
    };
    // Options that aren't given are left out, and ignore_migrations is sent only for Yes. The fake
    // data has cluster_size 2 and cluster_key "ABC", so size=2 returns the key while size=3 is
    // refused.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, I::No, "cluster-stable:", "ABC"},
        {std::nullopt, std::nullopt, I::Yes, "cluster-stable:ignore_migrations=true", "ABC"},
        {2, std::string("test"), I::Yes, "cluster-stable:size=2;namespace=test;ignore_migrations=true", "ABC"},
        {3, std::nullopt, I::No, "cluster-stable:size=3",
         "Server returned an error response for info command : cluster-size-mismatch."},
        {std::nullopt, std::string("nope"), I::No, "cluster-stable:namespace=nope",
         "Server returned an error response for info command : unknown-namespace."},
    };
    Node& node = start_node("8.1.0.0", kRoster);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Value v = call(node.info_cluster_stable(c.size, c.ns, c.ignore));
        EXPECT_EQ(v.str(), c.value);
        EXPECT_EQ(sent(), std::vector<std::string>{c.request});
        // A returned error doesn't throw by itself. Its stored cause is rethrown here to check the
        // exception type that a caller could catch.
        if (v.is_error()) {
            try {
                std::rethrow_exception(v.as_error().cause);
            } catch (const ZVInfoClusterStableError&) {
            } catch (...) {
                ADD_FAILURE() << "not a ZVInfoClusterStableError";
            }
        }
    }
    // "error" anywhere in the reply, in any case, is a failure.
    ASSERT_EQ(fc_.control("set n1 cluster-stable: key-Error-x"), "ok");
    // The reply doesn't begin with an error prefix, so it is the search inside the text that must
    // catch it.
    EXPECT_TRUE(call(node.info_cluster_stable()).is_error());
}

TEST_F(NodeLatency, RacksAndRackIds) {
    Node& node = start_node("8.1.0.0", kRoster);
    // Namespace test has both "racks" (rack 2) and "roster_racks" (rack 1), and the result shows
    // rack 1, so the roster's racks win. Namespace bar has only "racks" and falls back to rack 3.
    EXPECT_EQ(call(node.info_racks()).str(),
              "{'test': {'1': {'rack-id': '1', 'nodes': ['A1', 'B2']}}, "
              "'bar': {'3': {'rack-id': '3', 'nodes': ['C3']}}}");
    EXPECT_EQ(sent(), std::vector<std::string>{"racks:"});
    // Namespace bar has an empty rack id and is left out, so a caller must not expect an entry for
    // each namespace.
    EXPECT_EQ(call(node.info_rack_ids()).str(), "{'test': '1'}");
    EXPECT_EQ(sent(), std::vector<std::string>{"rack-ids"});

    ASSERT_EQ(fc_.control("set n1 rack-ids test:1:2"), "ok");
    // An entry must be one name and one id; the second colon in "test:1:2" makes the whole reply
    // an error.
    EXPECT_TRUE(call(node.info_rack_ids()).is_error());
    ASSERT_EQ(fc_.control("set n1 rack-ids "), "ok");
    EXPECT_EQ(call(node.info_rack_ids()).str(), "{}");
    ASSERT_EQ(fc_.control("set n1 racks: "), "ok");
    EXPECT_EQ(call(node.info_racks()).str(), "{}");
    ASSERT_EQ(fc_.control("set n1 racks: ERROR::x"), "ok");
    EXPECT_EQ(call(node.info_racks()).str(), "Failed to get racks : x.");
    ASSERT_EQ(fc_.control("set n1 rack-ids ERROR::x"), "ok");
    EXPECT_EQ(call(node.info_rack_ids()).str(), "Failed to get rack ids for this node : x.");
}

// ---------------------------------------------------------------- histograms

const char* kHistograms = R"J("namespaces": {
   "test": {"histograms": {"ttl": {"width": 10, "buckets": [1, 2, 3]},
                           "objsz": {"width": 16, "buckets": [4, 5]},
                           "object-size": {"ranges": {"[0-16)": 4, "[16-32)": 7}}}},
   "bar": {}})J";

TEST_F(NodeLatency, HistogramRequestFormsAcrossTheGate) {
    using S = HistogramScale;
    struct Case {
        const char* build;
        const char* histogram;
        S scale;
        std::vector<std::string> sent;
    };
    // On the older build the histogram name is sent unchanged and the scale has no effect on the
    // request. On the newer one "objsz" becomes "object-size-linear" or "object-size" depending on
    // the scale, while "ttl" keeps its name. Cases of one build stand together, so start_node
    // restarts the fake only when the build changes.
    const std::vector<Case> cases = {
        {"4.1.0.0", "objsz", S::Linear, {"namespaces", "hist-dump:ns=test;hist=objsz", "hist-dump:ns=bar;hist=objsz"}},
        {"4.1.0.0", "objsz", S::Logarithmic,
         {"namespaces", "hist-dump:ns=test;hist=objsz", "hist-dump:ns=bar;hist=objsz"}},
        {"4.1.0.0", "ttl", S::Linear, {"namespaces", "hist-dump:ns=test;hist=ttl", "hist-dump:ns=bar;hist=ttl"}},
        {"8.1.0.0", "objsz", S::Linear,
         {"namespaces", "histogram:namespace=test;type=object-size-linear",
          "histogram:namespace=bar;type=object-size-linear"}},
        {"8.1.0.0", "objsz", S::Logarithmic,
         {"namespaces", "histogram:namespace=test;type=object-size", "histogram:namespace=bar;type=object-size"}},
        {"8.1.0.0", "ttl", S::Linear, {"namespaces", "histogram:namespace=test;type=ttl", "histogram:namespace=bar;type=ttl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.build) + " " + c.histogram);
        Node& node = start_node(c.build, kHistograms);
        Value v = call(node.info_histogram(c.histogram, c.scale));
        auto s = sent();
        // The first entry is left out of the sort because "namespaces" must come first: its reply
        // tells which namespaces to ask.
        std::sort(s.begin() + 1, s.end());  // the namespaces go out concurrently
        auto want = c.sent;
        std::sort(want.begin() + 1, want.end());
        EXPECT_EQ(s, want);
        // bar has no histogram: its empty reply is left out.
        ASSERT_TRUE(v.is_map()) << v.str();
        EXPECT_EQ(v.as_map().keys(), std::vector<Value>{Value("test")}) << v.str();
        EXPECT_TRUE(v.at("test").contains(Value("data"))) << v.str();
    }
}

TEST_F(NodeLatency, HistogramRecordsRawRepliesAndFailures) {
    using S = HistogramScale;
    using O = Node::HistogramOutput;
    Node& node = start_node("8.1.0.0", kHistograms);
    // Raw output hands back the node's text for each namespace without parsing it.
    EXPECT_EQ(call(node.info_histogram("objsz", S::Logarithmic, O::Raw)).str(),
              "{'test': 'units=bytes:[0-16)=4:[16-32)=7'}");
    Value v = call(node.info_histogram("objsz", S::Logarithmic));
    EXPECT_EQ(v.at("test").at("units").str(), "bytes");
    // The parser strips the brackets from the ranges, "[0-16)" to "0-16", and leaves the counts as
    // strings, whereas the linear "ttl" data below is a list of numbers.
    EXPECT_EQ(v.at("test").at("data").str(), "{'0-16': '4', '16-32': '7'}");
    v = call(node.info_histogram("ttl"));
    EXPECT_EQ(v.at("test").at("data").str(), "[1, 2, 3]");

    // A reply the parser refuses is left out; a failed request fails the call.
    ASSERT_EQ(fc_.control("set n1 histogram:namespace=bar;type=ttl ERROR:4:invalid histogram"), "ok");
    EXPECT_EQ(call(node.info_histogram("ttl")).as_map().keys(), std::vector<Value>{Value("test")});
    ASSERT_EQ(fc_.control("fault n1 histogram:namespace=bar;type=ttl close"), "ok");
    // Stricter than the latency calls, which give an empty map when a request fails: here one
    // namespace's failed request turns the whole result into an error.
    EXPECT_TRUE(call(node.info_histogram("ttl")).is_error());
    ASSERT_EQ(fc_.control("fault n1 namespaces error ERROR::x"), "ok");
    EXPECT_TRUE(call(node.info_histogram("ttl")).is_error());
}

// ---------------------------------------------------------------- safe form

TEST_F(NodeLatency, ControlCharactersAreRefusedBeforeSending) {
    // Each entry puts a control character into a different parameter or call, covering module
    // type, node id and histogram name as well as namespaces and file names. A new call that
    // builds its request from caller text belongs in this list.
    const std::vector<Op> ops = {
        [](Node& n) { return n.info_latencies(3, 3, Node::Verbose::Yes, std::vector<std::string>{"te\nst"}); },
        [](Node& n) { return n.info_udf_put("f\n.lua", "x"); },
        [](Node& n) { return n.info_udf_put("f.lua", "x", "LUA\r"); },
        [](Node& n) { return n.info_udf_get("a\nb"); },
        [](Node& n) { return n.info_udf_remove("a\x01"); },
        [](Node& n) { return n.info_roster_namespace("te\tst"); },
        [](Node& n) { return n.info_roster_set("test", {"A1\nB2"}); },
        [](Node& n) { return n.info_cluster_stable(std::nullopt, std::string("a\rb")); },
        [](Node& n) { return n.info_histogram("ttl\n"); },
    };
    Node& node = start_node("8.1.0.0", kRoster);
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        Value v = call(ops[i](node));
        ASSERT_TRUE(v.is_error());
        EXPECT_NE(v.str().find("control character"), std::string::npos) << v.str();
        // Nothing at all may go out, not even the harmless first request of a call that sends
        // several: no "latencies:", no "udf-list" before a removal, no "namespaces" before a
        // histogram. The check therefore has to run before the first send.
        EXPECT_TRUE(sent().empty()) << ::testing::PrintToString(sent());
    }
}

}  // namespace node_latency_test
}  // namespace zv::test
