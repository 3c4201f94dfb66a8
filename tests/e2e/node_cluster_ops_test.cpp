// The node's cluster-operation family against a fake node: truncate forms
// on both sides of the namespace-truncate ranges, the jobs forms around
// 6.3 and 6.4, masking rules, and a checkpoint save followed by status
// polls through the parked state.
#include <functional>

#include "tests/e2e/node_family_harness.h"

namespace zv::test {
namespace node_cluster_ops_test {

using Op = std::function<asio::awaitable<Value>(Node&)>;
using Sent = std::vector<std::string>;

// The text is a run of JSON members without outer braces, so it isn't a document by itself. The
// expected strings lean on its details: only "test" has a set, "bar" has none, "nope" is absent,
// and each module has a single job (123, 7 and 9), the last one without a status.
const char* kData = R"("namespaces": {"test": {"statistics": {"objects": 1}, "sets": {"demo": {"statistics": {}}}},
                "bar": {}},
 "jobs": [{"module": "query", "trid": "123", "status": "active"}, {"module": "scan", "trid": "7", "status": "done"},
          {"module": "sindex-builder", "trid": "9"}])";

// It adds nothing to the harness; it only names the suite. Tests start a node with start_node(),
// run an operation through call() and then read sent(), which is expected to hold the requests of
// the latest call alone.
class NodeClusterOps : public NodeFamilyHarness {};

// One table row. The operation takes the node as a parameter because the table is built before the
// loop starts a node. The lambdas capture nothing, so no row depends on the lifetime of a local.
struct Case {
    // The build alone decides which request form is expected, so the same operation appears in
    // several rows with different builds.
    const char* build;
    Op op;
    // The complete list in order, not a subset. An empty list means that the operation must answer
    // without sending a request.
    Sent sent;
    const char* value;  // str() of the result
};

TEST_F(NodeClusterOps, TruncateFormsAcrossTheRanges) {
    const std::vector<Case> cases = {
        {"4.5.1.5", [](Node& n) { return n.info_truncate("test"); }, {"truncate-namespace:namespace=test"}, "ok"},
        {"4.5.1.3", [](Node& n) { return n.info_truncate("test"); }, {"truncate:namespace=test"}, "ok"},
        {"4.4.0.11", [](Node& n) { return n.info_truncate("test"); }, {"truncate-namespace:namespace=test"}, "ok"},
        {"4.4.1.0", [](Node& n) { return n.info_truncate("test"); }, {"truncate:namespace=test"}, "ok"},
        {"4.5.1.5", [](Node& n) { return n.info_truncate("test", "demo"); }, {"truncate:namespace=test;set=demo"}, "ok"},
        {"4.5.1.3", [](Node& n) { return n.info_truncate("test", "demo", "123"); },
         {"truncate:namespace=test;set=demo;lut=123"}, "ok"},
        {"4.5.1.5", [](Node& n) { return n.info_truncate("test", std::nullopt, "123"); },
         {"truncate-namespace:namespace=test;lut=123"}, "ok"},
        {"4.5.1.5", [](Node& n) { return n.info_truncate_undo("test"); }, {"truncate-namespace-undo:namespace=test"},
         "ok"},
        {"4.5.1.3", [](Node& n) { return n.info_truncate_undo("test"); }, {"truncate-undo:namespace=test"}, "ok"},
        {"4.5.1.5", [](Node& n) { return n.info_truncate_undo("test", "demo"); },
         {"truncate-undo:namespace=test;set=demo"}, "ok"},
        {"8.1.0.0", [](Node& n) { return n.info_truncate("nope"); }, {"truncate-namespace:namespace=nope"},
         "Failed to truncate namespace nope : namespace not found."},
        {"8.1.0.0", [](Node& n) { return n.info_truncate("test", "nope"); }, {"truncate:namespace=test;set=nope"},
         "Failed to truncate namespace test set nope : set not found."},
        {"8.1.0.0", [](Node& n) { return n.info_truncate_undo("test", "nope"); },
         {"truncate-undo:namespace=test;set=nope"}, "Failed to undo truncation of namespace test set nope : set not found."},
        {"8.1.0.0", [](Node& n) { return n.info_truncate_undo("nope"); }, {"truncate-namespace-undo:namespace=nope"},
         "Failed to undo truncation of namespace nope : namespace not found."},
    };
    for (const auto& c : cases) {
        // Indexing the first request needs every row of this table to list at least one; a row
        // that sends nothing would read past the end of the vector.
        SCOPED_TRACE(std::string(c.build) + " " + c.sent[0]);
        Node& node = start_node(c.build, kData);
        EXPECT_EQ(call(c.op(node)).str(), c.value);
        // Comparing whole vectors also catches an extra request, such as a second truncate form
        // tried after the first.
        EXPECT_EQ(sent(), c.sent);
    }
}

// Here the effect is read back from the node's statistics as well as the request text, so the
// steps build on each other: each undo needs the change made just before it.
TEST_F(NodeClusterOps, TruncateQuiesceAndReclusterChangeTheNode) {
    Node& node = start_node("8.1.0.0", kData);
    // This helper makes a call of its own, so sent() has to be read before it. That is why the
    // quiesce steps check the request first and the statistic second.
    auto ns_stat = [&](const char* stat) {
        Value s = call(node.info_namespace_statistics("test"));
        return s.get(Value(stat)).str();
    };
    // An explicit lut gives the statistic a fixed value to compare with.
    ASSERT_EQ(call(node.info_truncate("test", std::nullopt, "1700000000000000000")).str(), "ok");
    EXPECT_EQ(ns_stat("truncate_lut"), "1700000000000000000");
    ASSERT_EQ(call(node.info_truncate_undo("test")).str(), "ok");
    // Undoing brings the statistic to "0"; the key stays readable and does not vanish.
    EXPECT_EQ(ns_stat("truncate_lut"), "0");

    ASSERT_EQ(call(node.info_quiesce()).str(), "ok");
    EXPECT_EQ(sent(), Sent{"quiesce:"});
    EXPECT_EQ(ns_stat("pending_quiesce"), "true");
    ASSERT_EQ(call(node.info_quiesce_undo()).str(), "ok");
    EXPECT_EQ(sent(), Sent{"quiesce-undo:"});
    EXPECT_EQ(ns_stat("pending_quiesce"), "false");

    EXPECT_EQ(call(node.info_revive("test")).str(), "ok");
    EXPECT_EQ(sent(), Sent{"revive:namespace=test"});
    // For an unknown namespace the message gives the server's reason but, unlike the truncate
    // messages, not the name that was asked for.
    EXPECT_EQ(call(node.info_revive("nope")).str(), "Failed to revive : namespace not found.");

    // The reply is judged without regard to case.
    struct Reply {
        // Must match the text the operation sends, because it is the key under which the fake
        // stores the canned reply.
        const char* request;
        const char* reply;
        Op op;
        const char* value;
    };
    // "OK" passes as success. An error needs the colon-separated form to yield its message:
    // "ERROR::not allowed" has an empty code and gives "not allowed", "ERROR:4:no" gives "no",
    // while "error: not allowed" has too few fields and falls back to the unknown-error text.
    const std::vector<Reply> replies = {
        {"recluster:", "OK", [](Node& n) { return n.info_recluster(); }, "ok"},
        {"recluster:", "error: not allowed", [](Node& n) { return n.info_recluster(); },
         "Failed to recluster : Unknown error occurred."},
        {"recluster:", "ERROR::not allowed", [](Node& n) { return n.info_recluster(); },
         "Failed to recluster : not allowed."},
        {"quiesce:", "ERROR:4:no", [](Node& n) { return n.info_quiesce(); }, "Failed to quiesce : no."},
        {"quiesce-undo:", "ERROR:4:no", [](Node& n) { return n.info_quiesce_undo(); }, "Failed to undo quiesce : no."},
        {"quiesce:", "", [](Node& n) { return n.info_quiesce(); },
         "info() returned value \"ok\" which is not an error."},
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(std::string(r.request) + " <- " + r.reply);
        // Asserted, since without the canned reply the fake would answer in its own way and the
        // row would test something else.
        ASSERT_EQ(fc_.control(std::string("set n1 ") + r.request + " " + r.reply), "ok");
        EXPECT_EQ(call(r.op(node)).str(), r.value);
        // Takes the canned reply away again, so that a row leaves nothing behind for the next one
        // on this shared node.
        fc_.control(std::string("unset n1 ") + r.request);
    }
}

// Follows the job commands through three stages. At 6.2 everything goes through "jobs:module=...",
// at 6.3 the query and scan commands have their own names, and at 6.4 the scan listing sends
// nothing and gives an empty map.
TEST_F(NodeClusterOps, JobsFormsAcrossTheBuilds) {
    // The listing is keyed by trid, and each job repeats its trid inside. The module from the
    // fixture is not part of the expected text.
    const char* q = "{'123': {'trid': '123', 'status': 'active'}}";
    const char* s = "{'7': {'trid': '7', 'status': 'done'}}";
    // The pairs differ only in build: aborting query 123 is
    // "jobs:module=query;cmd=kill-job;trid=123" at 6.2 and "query-abort:trid=123" at 6.3. The
    // abort-all rows count one job each because the fixture holds one scan and one query; the scan
    // counts although its status is "done".
    const std::vector<Case> cases = {
        {"6.2.0.0", [](Node& n) { return n.info_jobs("query"); }, {"jobs:module=query"}, q},
        {"5.6.0.0", [](Node& n) { return n.info_jobs("sindex-builder"); }, {"jobs:module=sindex-builder"},
         "{'9': {'trid': '9'}}"},
        {"6.3.0.0", [](Node& n) { return n.info_jobs("query"); }, {}, "{}"},
        {"6.2.0.0", [](Node& n) { return n.info_query_show(); }, {"jobs:module=query"}, q},
        {"6.3.0.0", [](Node& n) { return n.info_query_show(); }, {"query-show"}, q},
        {"6.2.0.0", [](Node& n) { return n.info_scan_show(); }, {"jobs:module=scan"}, s},
        {"6.3.0.0", [](Node& n) { return n.info_scan_show(); }, {"scan-show"}, s},
        {"6.4.0.0", [](Node& n) { return n.info_scan_show(); }, {}, "{}"},
        {"6.2.0.0", [](Node& n) { return n.info_query_abort("123"); }, {"jobs:module=query;cmd=kill-job;trid=123"},
         "ok"},
        {"6.3.0.0", [](Node& n) { return n.info_query_abort("123"); }, {"query-abort:trid=123"}, "ok"},
        {"6.2.0.0", [](Node& n) { return n.info_scan_abort("7"); }, {"jobs:module=scan;cmd=kill-job;trid=7"}, "ok"},
        {"6.3.0.0", [](Node& n) { return n.info_scan_abort("7"); }, {"scan-abort:trid=7"}, "ok"},
        {"6.3.0.0", [](Node& n) { return n.info_query_abort("55"); }, {"query-abort:trid=55"},
         "Failed to kill job : not found."},
        {"5.6.0.0", [](Node& n) { return n.info_jobs_kill("sindex-builder", "9"); },
         {"jobs:module=sindex-builder;cmd=kill-job;trid=9"}, "ok"},
        {"5.9.0.0", [](Node& n) { return n.info_scan_abort_all(); }, {"scan-abort-all:"},
         "ok - number of scans killed: 1"},
        {"6.0.0.0", [](Node& n) { return n.info_query_abort_all(); }, {"query-abort-all:"},
         "ok - number of queries killed: 1"},
    };
    for (const auto& c : cases) {
        // Prints the whole list because some rows expect no request, where taking the first
        // element would be out of range.
        SCOPED_TRACE(std::string(c.build) + " " + ::testing::PrintToString(c.sent));
        // Consecutive cases of one build share a node; no kill there changes another's jobs.
        Node& node = start_node(c.build, kData);
        EXPECT_EQ(call(c.op(node)).str(), c.value);
        EXPECT_EQ(sent(), c.sent);
    }
}

// One node is kept throughout, so the kill and the replies set along the way stay in force until
// they are cleared.
TEST_F(NodeClusterOps, JobsStateAndErrorReplies) {
    Node& node = start_node("6.2.0.0", kData);
    // Job 123 is the only query in the fixture, so killing it must leave both query listings
    // empty.
    ASSERT_EQ(call(node.info_query_abort("123")).str(), "ok");
    EXPECT_EQ(call(node.info_jobs("query")).str(), "{}");
    EXPECT_EQ(call(node.info_query_show()).str(), "{}");

    // An ERROR reply to a listing yields the same empty map as a node without jobs, not an error
    // value.
    ASSERT_EQ(fc_.control("fault n1 jobs:module=scan error ERROR:4:boom"), "ok");
    EXPECT_EQ(call(node.info_jobs("scan")).str(), "{}");
    ASSERT_EQ(fc_.control("set n1 scan-abort-all: ERROR::not supported"), "ok");
    EXPECT_EQ(call(node.info_scan_abort_all()).str(), "Failed to abort all scans : not supported.");
    // A reply that is neither "ok" nor an ERROR still counts as a failure, and its whole text
    // becomes the reason.
    ASSERT_EQ(fc_.control("set n1 query-abort-all: done"), "ok");
    EXPECT_EQ(call(node.info_query_abort_all()).str(), "Failed to abort all queries : done.");
    // A failed request is the result of a reading through the jobs-command choice.
    fc_.control("clear n1");
    // Closing the connection is a different failure from an ERROR reply: no answer arrives at all,
    // and the listing then gives an error value where the scan case above gave an empty map.
    ASSERT_EQ(fc_.control("fault n1 jobs:module=query close"), "ok");
    Value v = call(node.info_query_show());
    EXPECT_TRUE(v.is_error()) << v.str();
    mark();
    // The same failure is returned as a value by default and thrown when the caller passes
    // RaiseException::Yes, so both ways out are covered with one fault.
    EXPECT_THROW(run(node.info_query_show(RaiseException::Yes)), std::exception);
}

// The steps share the node's rule list: rules for bins b and c are added, b is removed, and later
// listings must show c alone. Reordering them changes the expected texts.
TEST_F(NodeClusterOps, MaskingRulesRoundTrip) {
    Node& node = start_node("8.1.1.0", kData);
    EXPECT_EQ(call(node.info_masking_add_rule("test", "demo", "b", "string", "f1", {{"p1", "0"}, {"p2", "x"}})).str(),
              "ok");
    // Extra parameters follow the function in the order they were given, each as its own key=value
    // field.
    EXPECT_EQ(sent(), Sent{"masking:namespace=test;set=demo;bin=b;type=string;function=f1;p1=0;p2=x"});
    EXPECT_EQ(call(node.info_masking_add_rule("test", "demo", "c", "string", "f2")).str(), "ok");
    // The second rule was added without parameters, so its map ends at the function and carries no
    // empty p1 or p2.
    EXPECT_EQ(call(node.info_masking_list_rules()).str(),
              "[{'ns': 'test', 'set': 'demo', 'bin': 'b', 'type': 'string', 'function': 'f1', 'p1': '0', 'p2': 'x'}, "
              "{'ns': 'test', 'set': 'demo', 'bin': 'c', 'type': 'string', 'function': 'f2'}]");
    EXPECT_EQ(sent(), Sent{"masking-show:"});
    // An empty text is still an argument; only an absent one is left out.
    EXPECT_EQ(call(node.info_masking_list_rules(std::string("test"), std::string(""))).str(), "[]");
    // The listing filter writes "ns=" and ends each field with a semicolon, while adding and
    // removing write "namespace=" without a trailing one.
    EXPECT_EQ(sent(), Sent{"masking-show:ns=test;set=;"});
    EXPECT_EQ(call(node.info_masking_list_rules(std::string("bar"))).str(), "[]");
    EXPECT_EQ(sent(), Sent{"masking-show:ns=bar;"});

    // Removal has no command of its own: it is the add request with "remove" in place of the
    // function name.
    EXPECT_EQ(call(node.info_masking_remove_rule("test", "demo", "b", "string")).str(), "ok");
    EXPECT_EQ(sent(), Sent{"masking:namespace=test;set=demo;bin=b;type=string;function=remove"});
    // Repeating the removal is a failure, not a silent success, because the first one already took
    // the rule away.
    EXPECT_EQ(call(node.info_masking_remove_rule("test", "demo", "b", "string")).str(),
              "Failed to remove masking rule : rule not found.");
    EXPECT_EQ(call(node.info_masking_add_rule("nope", "demo", "b", "string", "f1")).str(),
              "Failed to add masking rule : namespace not found.");
    // The rule for bin c surviving shows that removal matched on the bin and did not clear the
    // whole set.
    EXPECT_EQ(call(node.info_masking_list_rules(std::string("test"), std::string("demo"))).str(),
              "[{'ns': 'test', 'set': 'demo', 'bin': 'c', 'type': 'string', 'function': 'f2'}]");

    // In this reply semicolons separate the fields of a rule and colons separate the rules. The
    // trailing colon must not produce a third, empty rule, and a field missing from the reply,
    // here the type, is missing from the map too.
    ASSERT_EQ(fc_.control("set n1 masking-show: ns=test;set=demo;bin=b;function=f1:ns=test;set=demo;bin=c;function=f1:"),
              "ok");
    EXPECT_EQ(call(node.info_masking_list_rules()).str(),
              "[{'ns': 'test', 'set': 'demo', 'bin': 'b', 'function': 'f1'}, "
              "{'ns': 'test', 'set': 'demo', 'bin': 'c', 'function': 'f1'}]");
    ASSERT_EQ(fc_.control("set n1 masking-show: ERROR:4:no"), "ok");
    EXPECT_EQ(call(node.info_masking_list_rules()).str(), "Failed to list masking rules : no.");
}

// ---------------------------------------------------------------- checkpoints

const char* kCheckpoint = R"("namespaces": {"test": {}, "bar": {}},
 "checkpoint": {"namespaces": {"test": {"files_total": 2}}, "files_per_poll": 1, "park": true})";

// Tells the two checkpoint failures apart by rethrowing the exception kept in the error value and
// seeing which handler takes it. An ASSERT leaves only this helper, so the calling test carries on
// after a failure here.
void expect_kind(const Value& v, bool parked) {
    ASSERT_TRUE(v.is_error()) << v.str();
    try {
        // Rethrowing needs a stored exception, so an error value without a cause must not get this
        // far. The parked handler stands first so that the more specific kind is tried before the
        // general one.
        std::rethrow_exception(v.as_error().cause);
    } catch (const ZVInfoCheckpointParkedError&) {
        EXPECT_TRUE(parked) << v.str();
    } catch (const ZVInfoCheckpointError&) {
        EXPECT_FALSE(parked) << v.str();
    } catch (...) {
        ADD_FAILURE() << "not a checkpoint error: " << v.str();
    }
}

// Follows one save from idle through copying to parked and back. The number of status polls
// matters, because while a save runs each poll finishes one file per namespace; an added poll
// would shift every later count.
TEST_F(NodeClusterOps, CheckpointSaveStatusPollingAndTheParkedState) {
    Node& node = start_node("8.2.0.0", kCheckpoint);
    // Polling before a save moves nothing, so the counts stay at 0. "bar" has no entry in the
    // fixture's checkpoint section and still reports a total of 1.
    EXPECT_EQ(call(node.info_checkpoint_status()).str(),
              "{'is_parked': False, 'park_ms': 0, 'namespaces': {"
              "'test': {'state': 'idle', 'files_completed': 0, 'files_total': 2}, "
              "'bar': {'state': 'idle', 'files_completed': 0, 'files_total': 1}}}");
    EXPECT_EQ(sent(), Sent{"checkpoint-status"});

    // The time-out is in seconds and the status reports milliseconds, so 60 here becomes a park_ms
    // of 60000 once the node parks.
    EXPECT_EQ(call(node.info_checkpoint_save(Value(60))).str(), "ok");
    EXPECT_EQ(sent(), Sent{"checkpoint-save:timeout=60"});

    // Copying: each poll moves the namespaces on; the node still answers.
    EXPECT_EQ(call(node.info_checkpoint_status()).str(),
              "{'is_parked': False, 'park_ms': 0, 'namespaces': {"
              "'test': {'state': 'copying', 'files_completed': 1, 'files_total': 2}, "
              "'bar': {'state': 'done', 'files_completed': 1, 'files_total': 1}}}");
    // This request is no status poll and does not advance the copy: "test" goes from 1 of 2 to 2
    // of 2 only at the next poll.
    EXPECT_TRUE(call(node.info_statistics()).is_map());
    // The last namespace finishes and the node parks for the save's time-out.
    const std::string parked_status =
        "{'is_parked': True, 'park_ms': 60000, 'namespaces': {"
        "'test': {'state': 'done', 'files_completed': 2, 'files_total': 2}, "
        "'bar': {'state': 'done', 'files_completed': 1, 'files_total': 1}}}";
    // The second poll completes "test" with 1 + 1 = 2 files. "bar" was done one poll earlier, so
    // the node parks only when all its namespaces are done.
    EXPECT_EQ(call(node.info_checkpoint_status()).str(), parked_status);

    // Parked: other commands are refused, a second save is a parked failure,
    // and the node stays alive (refusing is not being down).
    Value stats = call(node.info_statistics());
    ASSERT_TRUE(stats.is_error());
    EXPECT_NE(stats.str().find("checkpoint-save in progress"), std::string::npos) << stats.str();
    Value again = call(node.info_checkpoint_save());
    expect_kind(again, /*parked=*/true);
    EXPECT_EQ(again.str(), "Failed to start checkpoint save : checkpoint-save in progress.");
    EXPECT_TRUE(node.alive());

    // A node connected while parked is a parked placeholder whose status can
    // still be read.
    NodeSettings settings;
    // Uses the same address and port as the first node, so its status can be compared with the
    // very text the first one read.
    auto parked = run(async_create<Node>(fc_.address("n1"), fc_.port("n1"), settings));
    EXPECT_TRUE(parked->checkpoint_parked());
    // This is the opposite of the first node, which connected before the park and still counts as
    // alive.
    EXPECT_FALSE(parked->alive());
    EXPECT_EQ(run(parked->info_checkpoint_status()).str(), parked_status);
    parked->close();
    sent();

    // The park ends with its time-out on the fake clock.
    EXPECT_EQ(fc_.control("advance 61"), "ok");
    // 61 seconds is just past the 60-second time-out, so ordinary commands are answered again
    // without any real waiting.
    EXPECT_TRUE(call(node.info_statistics()).is_map());
    // Ending the park resets only is_parked and park_ms. The per-namespace results of the finished
    // save remain readable.
    EXPECT_EQ(call(node.info_checkpoint_status()).str(),
              "{'is_parked': False, 'park_ms': 0, 'namespaces': {"
              "'test': {'state': 'done', 'files_completed': 2, 'files_total': 2}, "
              "'bar': {'state': 'done', 'files_completed': 1, 'files_total': 1}}}");
    EXPECT_EQ(sent(), Sent{"checkpoint-status"});
}

// Without parking, a second save meets a running one, and its result is the node's plain status
// text, not an error.
TEST_F(NodeClusterOps, CheckpointSaveWithoutParkReportsTheRunningSave) {
    Node& node = start_node("8.2.0.0", R"("namespaces": {"test": {}}, "checkpoint": {"park": false})");
    EXPECT_EQ(call(node.info_checkpoint_save()).str(), "ok");
    // With no time-out given the parameter is left out entirely; no default is written into the
    // request.
    EXPECT_EQ(sent(), Sent{"checkpoint-save"});
    // A second save while one runs reports its state instead of starting again.
    EXPECT_EQ(call(node.info_checkpoint_save(Value("3600"))).str(),
              "test:state=copying:files_completed=0:files_total=1;is_parked=false:park_ms=0");
    // The second save is really sent; the node, not the client, notices the running one. A numeric
    // string is accepted as a time-out, and 3600 is the highest value allowed.
    EXPECT_EQ(sent(), Sent{"checkpoint-save:timeout=3600"});
}

TEST_F(NodeClusterOps, CheckpointTimeoutsAndReplies) {
    Node& node = start_node("8.2.0.0", kCheckpoint);
    // 0 and 3601 lie just outside the range of 1 to 3600, and "ten" is no number at all. All the
    // values must give the same message.
    for (const Value& bad : {Value(0), Value(3601), Value("ten"), Value(-5), Value("")}) {
        SCOPED_TRACE(bad.str());
        Value v = call(node.info_checkpoint_save(bad));
        // A refused argument is an ordinary checkpoint failure; the parked kind is kept for a node
        // that says a save is in progress.
        expect_kind(v, /*parked=*/false);
        EXPECT_EQ(v.str(), "Failed to start checkpoint save : Invalid timeout. Must be an int between 1 and 3600.");
        // The range is checked before anything goes out, so a bad time-out cannot start a save.
        EXPECT_TRUE(sent().empty());
    }
    struct Reply {
        const char* request;
        const char* reply;
        Op op;
        const char* value;
    };
    // Unreadable or missing counts become 0, as with "files_completed=x". The node's entry counts
    // only in last place: with "is_parked=true:park_ms=9;a:state=done" it comes first and the
    // result is not parked. An error message keeps its own colons, and an unfamiliar save reply
    // such as "saving" is handed back unchanged.
    const std::vector<Reply> replies = {
        {"checkpoint-status", "test:state=copying:files_completed=3:files_total=10;bar:state=done:files_completed=x",
         [](Node& n) { return n.info_checkpoint_status(); },
         "{'is_parked': False, 'park_ms': 0, 'namespaces': {"
         "'test': {'state': 'copying', 'files_completed': 3, 'files_total': 10}, "
         "'bar': {'state': 'done', 'files_completed': 0, 'files_total': 0}}}"},
        // The last entry speaks for the node; a later namespace entry replaces an earlier one.
        {"checkpoint-status", "is_parked=true:park_ms=9;a:files_total=1;a:state=done;is_parked=true:park_ms=5",
         [](Node& n) { return n.info_checkpoint_status(); },
         "{'is_parked': True, 'park_ms': 5, 'namespaces': {"
         "'a': {'state': 'done', 'files_completed': 0, 'files_total': 0}}}"},
        {"checkpoint-status", "is_parked=true:park_ms=9;a:state=done", [](Node& n) { return n.info_checkpoint_status(); },
         "{'is_parked': False, 'park_ms': 0, 'namespaces': {"
         "'a': {'state': 'done', 'files_completed': 0, 'files_total': 0}}}"},
        {"checkpoint-status", "", [](Node& n) { return n.info_checkpoint_status(); },
         "{'is_parked': False, 'park_ms': 0, 'namespaces': {}}"},
        {"checkpoint-status", "ERROR:5:busy: retry later", [](Node& n) { return n.info_checkpoint_status(); },
         "Failed to get checkpoint status : busy: retry later."},
        {"checkpoint-save", "ERROR:5:busy: retry later", [](Node& n) { return n.info_checkpoint_save(); },
         "Failed to start checkpoint save : busy: retry later."},
        {"checkpoint-save", "saving", [](Node& n) { return n.info_checkpoint_save(); }, "saving"},
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(std::string(r.request) + " <- " + r.reply);
        ASSERT_EQ(fc_.control(std::string("set n1 ") + r.request + " " + r.reply), "ok");
        Value v = call(r.op(node));
        EXPECT_EQ(v.str(), r.value);
        // Only some rows are errors, and those must be of the general kind, since "busy" does not
        // mean parked.
        if (v.is_error()) expect_kind(v, /*parked=*/false);
        fc_.control(std::string("unset n1 ") + r.request);
    }
    // The node is not really parked here; the reply alone has to lead to the parked kind of error.
    ASSERT_EQ(fc_.control("set n1 checkpoint-status ERROR:9:checkpoint-save in progress"), "ok");
    Value v = call(node.info_checkpoint_status());
    expect_kind(v, /*parked=*/true);
    EXPECT_EQ(v.str(), "Failed to get checkpoint status : checkpoint-save in progress.");
    // The raising form, for callers that ask for it.
    mark();
    EXPECT_THROW(run(node.info_checkpoint_status(RaiseException::Yes)), ZVInfoCheckpointParkedError);
    mark();
    // The argument check obeys the raising form too, so a time-out of 0 throws where it returned
    // an error value above.
    EXPECT_THROW(run(node.info_checkpoint_save(Value(0), RaiseException::Yes)), ZVInfoCheckpointError);
}

// These helpers are static, so they are tested on plain values without a fake node.
TEST(NodeCheckpointHelpers, ParkedResponseAndWholeNumbers) {
    EXPECT_TRUE(Node::is_checkpoint_parked_response(Value("ERROR:9:checkpoint-save in progress")));
    EXPECT_FALSE(Node::is_checkpoint_parked_response(Value("ok")));
    // A value that isn't text must give false, not fail.
    EXPECT_FALSE(Node::is_checkpoint_parked_response(Value(1)));
    Value fields = Value::empty_map();
    fields["a"] = Value("12");
    fields["b"] = Value("x");
    fields["c"] = Value(" 7 ");
    // Surrounding blanks are ignored, so " 7 " gives 7, while text that is no number and an absent
    // key both give 0 without an error.
    EXPECT_EQ(Node::checkpoint_int(fields, "a"), 12);
    EXPECT_EQ(Node::checkpoint_int(fields, "b"), 0);
    EXPECT_EQ(Node::checkpoint_int(fields, "c"), 7);
    EXPECT_EQ(Node::checkpoint_int(fields, "missing"), 0);
}

// ---------------------------------------------------------------- safe form

TEST_F(NodeClusterOps, ControlCharactersAreRefusedBeforeSending) {
    // The bad character moves through different arguments, from namespace and set to lut, trid,
    // module, bin and a masking parameter's value, because each operation has to check every text
    // it puts into a request.
    const std::vector<Op> ops = {
        [](Node& n) { return n.info_truncate("te\nst"); },
        [](Node& n) { return n.info_truncate("test", "de\rmo"); },
        [](Node& n) { return n.info_truncate("test", std::nullopt, "1\n2"); },
        [](Node& n) { return n.info_truncate_undo("test", "a\x01"); },
        [](Node& n) { return n.info_revive("te\tst"); },
        [](Node& n) { return n.info_jobs_kill("query", "1\n2"); },
        [](Node& n) { return n.info_query_abort("1\n2"); },
        [](Node& n) { return n.info_scan_abort("1\n2"); },
        [](Node& n) { return n.info_jobs("query\n"); },
        [](Node& n) { return n.info_masking_add_rule("test", "demo", "b", "string", "f1", {{"p", "x\ny"}}); },
        [](Node& n) { return n.info_masking_remove_rule("test", "demo", "b\n", "string"); },
        [](Node& n) { return n.info_masking_list_rules(std::string("te\nst")); },
    };
    // One node serves all rows, since a refused operation sends nothing and so cannot change it.
    Node& node = start_node("8.2.0.0", kData);
    for (size_t i = 0; i < ops.size(); ++i) {
        // The rows carry no name, so the index is what identifies a failing one.
        SCOPED_TRACE(i);
        Value v = call(ops[i](node));
        ASSERT_TRUE(v.is_error());
        EXPECT_NE(v.str().find("control character"), std::string::npos) << v.str();
        EXPECT_TRUE(sent().empty()) << ::testing::PrintToString(sent());
    }
}

}  // namespace node_cluster_ops_test
}  // namespace zv::test
