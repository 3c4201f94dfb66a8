// The node's secondary-index and user-agent family against a fake node:
// listing forms on both sides of the 8.2 gate with the ZEL merge, creation
// texts for each feature combination, create/delete round trips, hostile
// expression payloads, and error replies.
#include <functional>
#include <map>

#include "lib/live_cluster/client/node/cdt_context.h"
#include "lib/utils/constants.h"
#include "tests/e2e/node_family_harness.h"

namespace zv::test {
namespace node_sindex_test {

// idx_z was created from the ZEL source "1": the plain listing shows its
// compiled form, the base64 one the envelope ksyAoTE= (92 CC 80 A1 31).
const char* kData = R"("namespaces": {
   "test": {"sets": {"demo": {"statistics": {"objects": 3}}},
            "sindexes": {"idx_a": {"set": "demo", "bin": "a", "type": "numeric", "statistics": {"entries": 3}},
                         "idx_z": {"bin": "b", "type": "string", "exp": "kAE=", "exp_b64": "ksyAoTE="}}},
   "bar": {}},
 "user_agents": [{"user-agent": "dTE=", "count": 2}, {"user-agent": "dTI=", "count": 1}])";

using Features = std::map<std::string, bool>;
// Passed as the last argument of create and delete. namespace_query_selector_support picks
// "namespace=" over "ns=", integer_type_support sends numeric as integer in the "bin=...;type=..."
// form, and expression_indexing goes with the "exp=" requests.
const Features kAll = {{"namespace_query_selector_support", true},
                       {"integer_type_support", true},
                       {"expression_indexing", true}};
// The keys are present and false, which is not the same as an empty map: without
// namespace_query_selector_support the create and delete calls are refused before sending, as
// RefusedBeforeSending checks.
const Features kNone = {{"namespace_query_selector_support", false},
                        {"integer_type_support", false},
                        {"expression_indexing", false}};

using Op = std::function<asio::awaitable<Value>(Node&)>;

// The harness supplies start_node(), call(), sent() and the control channel fc_. sent() answers
// for the latest call() alone: CreateDeleteRoundTrip lists, creates and deletes, then finds just
// the delete request. So sent() has to be checked before the next call().
class NodeSIndex : public NodeFamilyHarness {};

bool selector_support(const Node& n) { return version_at_least(n.build().value_or("0"), "7.2"); }

// Builds the text of one listing row as Value::str() prints it, so key order and quoting matter.
// indextype, context and state are fixed to what the indexes in kData show. extra goes in after
// the state and has to bring its own leading comma, as in ", 'zel': '1'".
std::string record(const char* ns, const char* name, const char* set, const char* bin, const char* type,
                   const char* exp, const char* extra = "") {
    // The leading std::string makes the chain of + a string concatenation; two bare const char
    // pointers cannot be added.
    return std::string("{'ns': '") + ns + "', 'indexname': '" + name + "', 'set': '" + set + "', 'bin': '" + bin +
           "', 'type': '" + type + "', 'indextype': 'default', 'context': 'null', 'exp': '" + exp +
           "', 'state': 'RW'" + extra + "}";
}

// The same two indexes are listed by a server on each side of the gate. Below it one plain request
// is enough; from 8.2 a second, Base64 listing is read and merged into the first by the client.
TEST_F(NodeSIndex, ListingFormsAndZelMergeAcrossTheGate) {
    Node& old_node = start_node("8.1.0.0", kData);
    // Below the gate idx_a keeps the type numeric and idx_z shows its compiled expression, with no
    // zel key in either row.
    EXPECT_EQ(call(old_node.info_sindex()).str(), "[" + record("test", "idx_a", "demo", "a", "numeric", "null") +
                                                      ", " + record("test", "idx_z", "null", "b", "string", "kAE=") +
                                                      "]");
    EXPECT_EQ(sent(), std::vector<std::string>{"sindex-list:"});

    Node& node = start_node("8.2.0.0", kData);
    // The data is unchanged, yet idx_a now reads integer. For idx_z the merge recognises the
    // envelope, adds the source "1" as zel and puts null in exp, so a row shows either the source
    // or the compiled form.
    EXPECT_EQ(call(node.info_sindex()).str(),
              "[" + record("test", "idx_a", "demo", "a", "integer", "null") + ", " +
                  record("test", "idx_z", "null", "b", "string", "null", ", 'zel': '1'") + "]");
    // The plain listing goes first and the Base64 one second. The extra parentheses keep the
    // preprocessor from splitting the braced list at its comma.
    EXPECT_EQ(sent(), (std::vector<std::string>{"sindex-list:v=v2", "sindex-list:v=v2;b64=true"}));

    // The second listing failing leaves the first as it was.
    ASSERT_EQ(fc_.control("fault n1 sindex-list:v=v2;b64=true error ERROR::boom"), "ok");
    // With no Base64 listing to merge, idx_z falls back to the compiled kAE= and has no zel key.
    // The result is still a list, not an error.
    Value plain = call(node.info_sindex());
    EXPECT_EQ(plain.str(), "[" + record("test", "idx_a", "demo", "a", "integer", "null") + ", " +
                               record("test", "idx_z", "null", "b", "string", "kAE=") + "]");
    // A request that gets no answer takes another path than an error reply, the timeout, but has
    // to end in the same listing.
    ASSERT_EQ(fc_.control("fault n1 sindex-list:v=v2;b64=true noanswer"), "ok");
    // The unanswered request lasts until the timeout runs out, so a short one keeps the test
    // quick. It is raised again afterwards because the node object stays in use.
    node.set_timeout(0.3);
    EXPECT_EQ(call(node.info_sindex()).str(), plain.str());
    node.set_timeout(1);
    fc_.control("clear n1");
}

// Server-supplied "exp" payloads that are no ZEL envelope are simply not
// matched: bad Base64, a declared 4-billion-element array, a string longer
// than the bytes, the wrong tag, an empty source.
TEST_F(NodeSIndex, HostileExpressionPayloadsAreNotMatched) {
    // The build has to be at least 8.2, or the Base64 listing that carries these payloads is not
    // requested at all.
    Node& node = start_node("8.2.0.0", kData);
    // After the malformed payloads come two ordinary answers, the text null and an empty value,
    // which have to end the same way.
    for (const char* exp : {"!!!!", "3f////8=", "ksyA2/////8=", "ksx/oTE=", "ksyAoA==", "null", ""}) {
        SCOPED_TRACE(exp);
        // Only the Base64 listing is replaced; the plain one still comes from kData. The record
        // repeats the ns and indexname of idx_z, so the payload alone decides whether a source is
        // found.
        ASSERT_EQ(fc_.control(std::string("set n1 sindex-list:v=v2;b64=true ns=test:indexname=idx_z:exp=") + exp + ";"),
                  "ok");
        Value v = call(node.info_sindex());
        // Has to hold before as_list() is used below; on failure the text of the value is printed.
        ASSERT_TRUE(v.is_list()) << v.str();
        // Row 1 is idx_z, after idx_a. It keeps the expression of the plain listing, and the zel
        // key is absent rather than null.
        EXPECT_EQ(v.as_list()[1].at("exp").str(), "kAE=");
        EXPECT_FALSE(v.as_list()[1].contains("zel"));
    }
    fc_.control("unset n1 sindex-list:v=v2;b64=true");
}

// Pins the exact request for each combination. The text matters to the last character: the set
// index ends in ";" because no bin or type part follows, while the other forms have no trailing
// separator.
TEST_F(NodeSIndex, CreateCommandTexts) {
    struct Case {
        const char* name;
        const char* build;
        // Takes the node as a parameter because the table is built before start_node() has
        // returned one.
        Op op;
        const char* request;
    };
    // The create arguments run: index name, namespace, bin, type, index type, set, context object,
    // Base64 context, Base64 expression, ZEL source, features. Empty strings and an empty context
    // leave their part out of the request. In the last case bin "b" is given but not sent, since
    // an expression takes the place of the bin.
    const std::vector<Case> cases = {
        {"all features", "8.2.0.0",
         [](Node& n) { return n.info_sindex_create("idx", "test", "b", "numeric", "", "demo", {}, "", "", "", kAll); },
         "sindex-create:indexname=idx;namespace=test;set=demo;bin=b;type=integer"},
        {"no features", "6.0.0.0",
         [](Node& n) { return n.info_sindex_create("idx", "test", "b", "numeric", "", "demo", {}, "", "", "", kNone); },
         "sindex-create:indexname=idx;ns=test;set=demo;indexdata=b,numeric"},
        {"set index", "8.1.2.0",
         [](Node& n) {
             // The selector key alone is enough here; the two other features may be missing from
             // the map.
             return n.info_sindex_create("idx", "test", "", "", "set", "demo", {}, "", "", "",
                                         {{"namespace_query_selector_support", true}});
         },
         "sindex-create:indexname=idx;indextype=set;namespace=test;set=demo;"},
        {"context", "6.1.0.0",
         [](Node& n) {
             // When both contexts are given the object wins: ListIndex(0) is encoded to khAA and
             // "ignored" appears nowhere in the request.
             return n.info_sindex_create("idx", "test", "b", "numeric", "list", "", CDTContext{ListIndex(0)}, "ignored",
                                         "", "", kNone);
         },
         "sindex-create:indexname=idx;indextype=list;ns=test;context=khAA;indexdata=b,numeric"},
        {"base64 context", "7.2.0.0",
         [](Node& n) {
             // The same khAA, handed over already encoded, is passed through unchanged. Without
             // integer_type_support the request keeps the "indexdata=bin,type" form even though
             // the selector is "namespace=".
             return n.info_sindex_create("idx", "test", "b", "string", "", "", {}, "khAA", "", "",
                                         {{"namespace_query_selector_support", true}});
         },
         "sindex-create:indexname=idx;namespace=test;context=khAA;indexdata=b,string"},
        {"expression", "8.1.0.0",
         [](Node& n) { return n.info_sindex_create("idx", "test", "", "string", "", "", {}, "", "kAE=", "", kAll); },
         "sindex-create:indexname=idx;namespace=test;exp=kAE=;type=string"},
        {"zel wins over a compiled expression", "8.2.0.0",
         [](Node& n) { return n.info_sindex_create("idx", "test", "b", "numeric", "", "", {}, "", "kAE=", "1", kAll); },
         "sindex-create:indexname=idx;namespace=test;exp=ksyAoTE=;type=integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node& node = start_node(c.build, kData);
        EXPECT_EQ(call(c.op(node)), Value("ok"));
        // Checked before the cleanup below, whose delete would take the place of the create in
        // sent().
        EXPECT_EQ(sent(), std::vector<std::string>{c.request});
        // Each case creates "idx" anew.
        call(node.info_sindex_delete("idx", "test", std::nullopt,
                                     {{"namespace_query_selector_support", selector_support(node)}}));
    }
}

// Below each server gate the same forms are refused by the server, and the
// refusal is the method's error.
TEST_F(NodeSIndex, CreateBelowTheServerGatesFails) {
    struct Case {
        const char* build;
        Op op;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"6.0.0.0",
         [](Node& n) {
             return n.info_sindex_create("idx", "test", "b", "numeric", "", "", CDTContext{ListIndex(0)}, "", "", "",
                                         kNone);
         },
         "Failed to create sindex idx : invalid parameter."},
        {"6.4.0.0",
         [](Node& n) { return n.info_sindex_create("idx", "test", "b", "blob", "", "", {}, "", "", "", kNone); },
         "Failed to create sindex idx : invalid type."},
        {"8.0.0.0",
         [](Node& n) { return n.info_sindex_create("idx", "test", "", "string", "", "", {}, "", "kAE=", "", kNone); },
         "Failed to create sindex idx : invalid parameter."},
        {"8.1.1.0",
         [](Node& n) {
             return n.info_sindex_create("idx", "test", "", "", "set", "demo", {}, "", "", "",
                                         {{"namespace_query_selector_support", true}});
         },
         "Failed to create sindex idx : invalid parameter."},
        {"8.1.1.0",
         [](Node& n) { return n.info_sindex_create("idx", "test", "b", "numeric", "", "", {}, "", "", "", kAll); },
         "Failed to create sindex idx : invalid type."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        Node& node = start_node(c.build, kData);
        EXPECT_EQ(call(c.op(node)).str(), c.value);
        // One request means that the client neither retries nor falls back to an older form after
        // a refusal.
        EXPECT_EQ(sent().size(), 1u);
    }
}

TEST_F(NodeSIndex, CreateDeleteRoundTrip) {
    Node& node = start_node("8.2.0.0", kData);
    // The bin "n" is passed along with a ZEL source, so the source decides and the bin is dropped;
    // the listing below shows it as null.
    EXPECT_EQ(call(node.info_sindex_create("idx_n", "bar", "n", "numeric", "", "", {}, "", "", "1", kAll)),
              Value("ok"));
    Value listed = call(node.info_sindex());
    // The two indexes of kData and the new one. The index of bar comes after those of test, hence
    // position 2 below.
    ASSERT_EQ(listed.as_list().size(), 3u) << listed.str();
    EXPECT_EQ(listed.as_list()[2].str(),
              "{'ns': 'bar', 'indexname': 'idx_n', 'set': 'null', 'bin': 'null', 'type': 'integer', "
              "'indextype': 'default', 'context': 'null', 'exp': 'null', 'state': 'RW', 'zel': '1'}");
    // Creating it again is refused by the server.
    Value again = call(node.info_sindex_create("idx_n", "bar", "n", "numeric", "", "", {}, "", "", "1", kAll));
    // A refusal comes back as an error value and is not thrown, so the cause has to be taken out
    // of it where its type matters.
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.str(), "Failed to create sindex idx_n : index already exists.");

    // nullopt leaves the set part out of the request, unlike the empty string tried at the end of
    // this test.
    EXPECT_EQ(call(node.info_sindex_delete("idx_n", "bar", std::nullopt, kAll)), Value("ok"));
    EXPECT_EQ(sent(), std::vector<std::string>{"sindex-delete:namespace=bar;indexname=idx_n"});
    EXPECT_EQ(call(node.info_sindex()).as_list().size(), 2u);
    Value gone = call(node.info_sindex_delete("idx_n", "bar", std::nullopt, kAll));
    ASSERT_TRUE(gone.is_error());
    EXPECT_EQ(gone.str(), "Failed to delete sindex idx_n : index not found.");
    // The cause is held as an exception pointer, so its type can be tested only by throwing it
    // again. The empty handler is the passing branch.
    try {
        std::rethrow_exception(gone.as_error().cause);
    } catch (const ZVInfoResponseError&) {
    } catch (...) {
        ADD_FAILURE() << "not a ZVInfoResponseError";
    }
    // An error reply is still an answer, so the node must not be taken for unreachable.
    EXPECT_TRUE(node.alive());

    // A set argument is written even when empty.
    Node& old_node = start_node("7.1.0.0", kData);
    call(old_node.info_sindex_delete("idx", "test", "", kNone));
    EXPECT_EQ(sent(), std::vector<std::string>{"sindex-delete:ns=test;set=;indexname=idx"});
}

// Arguments that cannot be put into a valid request have to fail in the client, with nothing
// reaching the server.
TEST_F(NodeSIndex, RefusedBeforeSending) {
    Node& node = start_node("8.2.0.0", kData);
    struct Case {
        const char* name;
        Op op;
        // Searched for as a substring of the error. An empty text is found at position 0 of any
        // string, so the UTF-8 case asks only for an error, whatever its wording.
        const char* text;
    };
    const std::vector<Case> cases = {
        {"no selector feature",
         [](Node& n) { return n.info_sindex_create("idx", "test", "b", "string", "", "", {}, "", "", "", {}); },
         "namespace_query_selector_support"},
        {"no selector feature on delete", [](Node& n) { return n.info_sindex_delete("idx", "test"); },
         "namespace_query_selector_support"},
        {"bytes that are not UTF-8",
         [](Node& n) {
             return n.info_sindex_create("idx", "test", "b", "string", "", "", CDTContext{MapKey(ZVBytes("\xff"))}, "",
                                         "", "", kAll);
         },
         ""},
        {"line feed in a name",
         [](Node& n) {
             // What follows the line feed reads as a complete delete command of its own, and idx_a
             // exists in kData, so sending the name as it stands could remove an index.
             return n.info_sindex_create("idx\nsindex-delete:ns=test;indexname=idx_a", "test", "b", "string", "", "", {},
                                         "", "", "", kAll);
         },
         "control character"},
        {"line feed in a set", [](Node& n) { return n.info_sindex_delete("idx", "test", "a\nb", kAll); },
         "control character"},
        {"tab in statistics", [](Node& n) { return n.info_sindex_statistics("te\tst", "idx_a"); },
         "control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value v = call(c.op(node));
        ASSERT_TRUE(v.is_error());
        EXPECT_NE(v.str().find(c.text), std::string::npos) << v.str();
        EXPECT_TRUE(sent().empty());
    }
    // ZEL source may hold line feeds: it travels in Base64.
    EXPECT_EQ(call(node.info_sindex_create("idx_m", "test", "", "string", "", "", {}, "", "", "1\n", kAll)),
              Value("ok"));
    EXPECT_TRUE(node.alive());
}

TEST_F(NodeSIndex, StatisticsUserAgentsAndErrorReplies) {
    Node& node = start_node("8.1.0.0", kData);
    // Numbers come back as strings: the 3 of kData is parsed from the reply text and stays '3'.
    EXPECT_EQ(call(node.info_sindex_statistics("test", "idx_a")).str(), "{'entries': '3'}");
    EXPECT_EQ(sent(), std::vector<std::string>{"sindex-stat:namespace=test;indexname=idx_a"});
    // The user agents are handed on in the encoded form the server sends; this method does not
    // decode them.
    EXPECT_EQ(call(node.info_user_agents()).str(),
              "[{'user-agent': 'dTE=', 'count': '2'}, {'user-agent': 'dTI=', 'count': '1'}]");
    EXPECT_EQ(sent(), std::vector<std::string>{"user-agents"});
    ASSERT_EQ(fc_.control("set n1 user-agents user-agent=u1:count=2;"), "ok");
    EXPECT_EQ(call(node.info_user_agents()).str(), "[{'user-agent': 'u1', 'count': '2'}]");
    // An empty value is a valid, empty answer.
    ASSERT_EQ(fc_.control("set n1 user-agents "), "ok");
    EXPECT_EQ(call(node.info_user_agents()).str(), "[]");
    ASSERT_EQ(fc_.control("set n1 sindex-list: "), "ok");
    EXPECT_EQ(call(node.info_sindex()).str(), "[]");
    fc_.control("unset n1 user-agents");
    fc_.control("unset n1 sindex-list:");

    struct Err {
        const char* request;
        Op op;
        const char* message;
    };
    // The request text doubles as the key of the fault, so it has to match what the method sends
    // to the character. info_sindex_statistics has no wording of its own and shows the general
    // message of the info command.
    const std::vector<Err> cases = {
        {"sindex-list:", [](Node& n) { return n.info_sindex(); }, "Failed to get sindex list : boom."},
        {"sindex-stat:namespace=test;indexname=idx_a", [](Node& n) { return n.info_sindex_statistics("test", "idx_a"); },
         "Server returned an error response for info command : boom."},
        {"user-agents", [](Node& n) { return n.info_user_agents(); }, "Failed to get user agents : boom."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(fc_.control(std::string("fault n1 ") + c.request + " error ERROR:4:boom"), "ok");
        Value v = call(c.op(node));
        ASSERT_TRUE(v.is_error());
        // Of "ERROR:4:boom" only the last part reaches the message; the code 4 is dropped and a
        // full stop is added.
        EXPECT_EQ(v.str(), c.message);
        fc_.control("clear n1");
    }
    // A reply of any case of "ok" creates; any other reply is the failure.
    ASSERT_EQ(fc_.control("set n1 sindex-create:indexname=i;ns=test;indexdata=b,string Ok"), "ok");
    // With kNone the request uses "ns=" and "indexdata=", exactly the text the reply was set for.
    // The XDR set commands are stricter and refuse any spelling but "ok".
    EXPECT_EQ(call(node.info_sindex_create("i", "test", "b", "string", "", "", {}, "", "", "", kNone)), Value("ok"));
    ASSERT_EQ(fc_.control("set n1 sindex-create:indexname=i;ns=test;indexdata=b,string done"), "ok");
    // An unexpected reply is quoted in the error as if it were the server's reason.
    EXPECT_EQ(call(node.info_sindex_create("i", "test", "b", "string", "", "", {}, "", "", "", kNone)).str(),
              "Failed to create sindex i : done.");
    EXPECT_TRUE(node.alive());
}

}  // namespace node_sindex_test
}  // namespace zv::test
