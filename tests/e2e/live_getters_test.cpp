// The live getters against three fake nodes: the shapes they return, the
// `for` narrowing at each level, and what each kind of getter does with a
// node that fails.
#include "lib/live_cluster/get_controller.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "tests/e2e/live_command_harness.h"

namespace zv::test {
namespace live_getters_test {

// Expectations are written with the fixture names n1 to n3, and these helpers turn the node keys
// of a reply back into them. The counting helpers read the fake cluster's request log, which shows
// what a getter asked as well as what it returned.
class LiveGetters : public LiveCommandHarness {
protected:
    // The node keys of a node-first map, as fixture names, sorted (the
    // fan-out keeps the cluster's own order).
    std::vector<std::string> node_names(const Value& node_first) {
        // A key that belongs to none of the three names is left out, so the result says which
        // known nodes are there and nothing about others. A map keyed by n3 and then n1 gives
        // {"n1", "n3"}.
        std::vector<std::string> out;
        for (const auto& k : node_first.as_map().keys())
            for (const char* n : {"n1", "n2", "n3"})
                if (k.as_text() == key(n)) out.push_back(n);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Remembers the current length of the log instead of clearing it; requests_since_mark starts
    // at that index, so requests of earlier steps in the same test do not count.
    void mark_requests() { marked_ = fc_.requests().size(); }
    // Counts the requests of all nodes together. rfind with position 0 can match only at the start
    // of the text, so this is a prefix test, and each match adds one.
    size_t requests_since_mark(const std::string& prefix) {
        size_t n = 0;
        auto log = fc_.requests();
        for (size_t i = marked_; i < log.size(); ++i) n += log[i].request.rfind(prefix, 0) == 0;
        return n;
    }
    size_t marked_ = 0;

    // Unlike node_names this keeps the map's own order, so comparing with a vector checks the
    // order of the keys too.
    std::vector<std::string> texts(const std::vector<Value>& keys) {
        std::vector<std::string> out;
        for (const auto& k : keys) out.push_back(k.str());
        return out;
    }
};

TEST_F(LiveGetters, NamespaceGettersNarrowByForAndLeaveOutNodesWithoutTheNamespace) {
    start();
    GetStatisticsController stats(shared());
    GetConfigController config(shared());

    // Flip::Yes puts the namespace outermost and the nodes below it; Flip::No further down gives
    // the node first.
    Value all = run(stats.get_namespace(Flip::Yes));
    EXPECT_EQ(texts(all.as_map().keys()), (std::vector<std::string>{"test", "bar"}));
    EXPECT_EQ(node_names(all.at(Value("bar"))), (std::vector<std::string>{"n1", "n3"}));
    EXPECT_EQ(all.at(Value("test")).at(Value(key("n2"))).at(Value("objects")).str(), "7");

    Value te = run(stats.get_namespace(Flip::No, NodeSelector::all(), {"te"}));
    // The assertion has to stop the test here: over an empty map the loop below would check
    // nothing and pass. The pattern "te" is only part of a name and selects test, so bar must be
    // gone from n1 and n3.
    ASSERT_EQ(node_names(te), (std::vector<std::string>{"n1", "n2", "n3"}));
    for (const auto& [node, per_ns] : te.as_map()) EXPECT_EQ(texts(per_ns.as_map().keys()), std::vector<std::string>{"test"});

    // The pattern carries its own quote characters and must still select bar, so the quotes do not
    // count as part of the name.
    Value cfg = run(config.get_namespace(Flip::Yes, NodeSelector::all(), {"'ba'"}));
    EXPECT_EQ(texts(cfg.as_map().keys()), std::vector<std::string>{"bar"});
    EXPECT_EQ(node_names(cfg.at(Value("bar"))), (std::vector<std::string>{"n1", "n3"}));
    EXPECT_EQ(cfg.at(Value("bar")).at(Value(key("n1"))).at(Value("replication-factor")).str(), "1");
    // The interface form: node-first.
    Value iface = run(config.get_namespace(ForMods{"bar"}, NodeSelector::all()));
    EXPECT_EQ(node_names(iface), (std::vector<std::string>{"n1", "n3"}));

    Value sc = run(stats.get_strong_consistency_namespace(Flip::Yes));
    EXPECT_EQ(texts(sc.as_map().keys()), std::vector<std::string>{"test"});
    EXPECT_EQ(node_names(sc.at(Value("test"))), std::vector<std::string>{"n1"});

    EXPECT_EQ(run(stats.get_namespace(Flip::Yes, NodeSelector::all(), {"nothing"})).str(), "{}");
}

// A getter over names every node lists asks each node for the names it
// lists as soon as its own list is in: n1 answers its listings 500 ms late,
// and n2 is asked meanwhile. What each getter returns is what it returned
// when every request waited for the last listing.
TEST_F(LiveGetters, EachNodeIsAskedForWhatItListsWithoutWaitingForTheSlowestListing) {
    start();
    constexpr long long kLateUs = 500'000;
    ASSERT_EQ(fc_.control("fault n1 namespaces delay 500"), "ok");
    ASSERT_EQ(fc_.control("fault n1 get-config:context=xdr delay 500"), "ok");
    GetStatisticsController stats(shared());
    GetConfigController config(shared());
    struct Case {
        const char* getter;
        // A function and not a ready awaitable, because the call has to be made inside the loop,
        // after the cache is expired and the log position is taken. The lambdas hold stats and
        // config by reference, and both outlive the cases.
        std::function<asio::awaitable<Value>()> run;
        const char* listing;      // n1's late request
        const char* n2_request;   // what n2 is asked for its own names
        const char* n2_result;
    };
    const std::vector<Case> cases = {
        {"namespace statistics", [&] { return stats.get_namespace(Flip::No); }, "namespaces", "namespace/test",
         "{'test': {'objects': '7', 'strong-consistency': 'false'}}"},
        {"namespace configuration", [&] { return config.get_namespace(Flip::No); }, "namespaces",
         "get-config:context=namespace;namespace=test", "{'test': {'replication-factor': '2', 'default-ttl': '0'}}"},
        {"datacenter statistics", [&] { return stats.get_xdr_dcs(Flip::No, {}); }, "get-config:context=xdr",
         "get-stats:context=xdr;dc=east", "{'east': {'in_queue': '5'}, 'west': {}}"},
        {"datacenter configuration", [&] { return config.get_xdr_dcs(Flip::No); }, "get-config:context=xdr",
         "get-config:context=xdr;dc=east",
         "{'east': {'period-ms': '100', 'node-address-port': '', 'namespaces': 'test'}, 'west': {}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.getter);
        // Two cases share each listing. If the second were served from a reply kept from the
        // first, n1's late request would be missing from the log and the assertions on it would
        // fail.
        expire_cache();
        size_t from = fc_.requests().size();
        Value got = run(c.run());
        EXPECT_EQ(got.at(Value(key("n2"))).str(), c.n2_result);
        // -1 stands for a request not seen yet; the test for a negative value keeps the first
        // match and ignores later ones.
        long long listed_at = -1, asked_at = -1;
        auto log = fc_.requests();
        for (size_t i = from; i < log.size(); ++i) {
            // Equality matters here: the datacenter listing get-config:context=xdr is also the
            // beginning of get-config:context=xdr;dc=east, so a prefix test could take a detail
            // request for the listing.
            if (log[i].node == "n1" && log[i].request == c.listing && listed_at < 0) listed_at = log[i].at_us;
            if (log[i].node == "n2" && log[i].request == c.n2_request && asked_at < 0) asked_at = log[i].at_us;
        }
        ASSERT_GE(listed_at, 0);
        // Without this stop a request that never came would leave -1, which is below the limit and
        // would pass the comparison.
        ASSERT_GE(asked_at, 0);
        // n1's answer comes no sooner than 500,000 us after its request. If that request is logged
        // at 10,000 and n2's at 30,000, the check compares 30,000 with 510,000 and passes; a
        // getter that waited for n1 would ask n2 at about 510,000 or later.
        EXPECT_LT(asked_at, listed_at + kLateUs);
    }
}

TEST_F(LiveGetters, SetsNarrowByNamespaceThenSet) {
    start();
    GetStatisticsController stats(shared());
    struct Case {
        // The patterns are positional: the first narrows the namespace and the second the set.
        // {"test", "demo"} leaves one of test's two sets, while {"bar"} leaves none and the result
        // is an empty map.
        ForMods for_mods;
        std::vector<std::string> sets;  // set-first keys
    };
    const Case cases[] = {
        {{}, {"('test', 'demo')", "('test', 'other')"}},
        {{"test"}, {"('test', 'demo')", "('test', 'other')"}},
        {{"test", "demo"}, {"('test', 'demo')"}},
        {{"bar"}, {}},
        {{"", "oth"}, {"('test', 'other')"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.for_mods.size());
        Value sets = run(stats.get_sets(Flip::Yes, NodeSelector::all(), c.for_mods));
        EXPECT_EQ(texts(sets.as_map().keys()), c.sets);
    }
    // The controller is a temporary that lives to the end of this statement, which is long enough
    // because run hands back the finished Value within it.
    Value node_first = run(GetConfigController(shared()).get_sets(Flip::No, NodeSelector::all(), {"test", "demo"}));
    EXPECT_EQ(node_names(node_first), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(node_first.at(Value(key("n2"))).str(),
              "{('test', 'demo'): {'ns': 'test', 'set': 'demo', 'objects': '4'}}");
}

TEST_F(LiveGetters, FailedNodeFollowsEachGettersRule) {
    start();
    ASSERT_EQ(fc_.control("down n2"), "ok");
    GetConfigController config(shared());
    GetStatisticsController stats(shared());
    GetClusterMetadataController meta(shared());

    Value security = run(config.get_security());
    EXPECT_EQ(node_names(security), (std::vector<std::string>{"n1", "n2", "n3"}));
    // The security configuration keeps a failed node in the result as an empty map; the service
    // statistics below drop it instead.
    EXPECT_EQ(security.at(Value(key("n2"))).str(), "{}");
    EXPECT_EQ(security.at(Value(key("n1"))).str(), "{'privilege-refresh-period': '300'}");

    // n2 is known to be down from here on; restore it to see keep_exceptions.
    ASSERT_EQ(fc_.control("up n2"), "ok");
    // Both ends have to be restored: the control command makes the fake answer again, and this
    // resets the flag on the client's own node object.
    cluster().nodes().find(key("n2"))->get()->set_alive(true);
    ASSERT_EQ(fc_.control("fault n2 statistics error boom"), "ok");
    Value service = run(stats.get_service());
    EXPECT_EQ(node_names(service), (std::vector<std::string>{"n1", "n3"}));
    Value kept = run(stats.get_service(NodeSelector::all(), KeepExceptions::Yes));
    EXPECT_TRUE(kept.at(Value(key("n2"))).is_error());

    ASSERT_EQ(fc_.control("fault n2 get-config:context=service error boom"), "ok");
    // The same kind of fault under another rule: with KeepExceptions::No the configuration getter
    // leaves n2 in as an empty map, where the statistics getter removed it.
    Value cfg = run(config.get_service(NodeSelector::all(), KeepExceptions::No));
    EXPECT_EQ(cfg.at(Value(key("n2"))).str(), "{}");
    Value cfg_kept = run(config.get_service(NodeSelector::all(), KeepExceptions::Yes));
    EXPECT_TRUE(cfg_kept.at(Value(key("n2"))).is_error());

    Value builds = run(meta.get_builds());
    EXPECT_EQ(node_names(builds), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(builds.at(Value(key("n1"))).str(), "8.1.0.0");
}

TEST_F(LiveGetters, BinsAndLoggingAndAccessControl) {
    // n1 is old enough to have bin statistics.
    std::string n1 = kLiveNodeData[0];
    start(live_fixture({"{\"build\": \"6.4.0.0\", " + n1.substr(1), kLiveNodeData[1], kLiveNodeData[2]}));

    GetStatisticsController stats(shared());
    Value bins = run(stats.get_bins(Flip::Yes, NodeSelector::all(), {"test"}));
    EXPECT_EQ(bins.str(), "{'test': {'" + key("n1") + "': {'bin_names': '2'}}}");
    // With no namespace left n1 stays with an empty map, while n2 and n3, which give no bin
    // statistics, are not listed at all.
    EXPECT_EQ(run(stats.get_bins(Flip::No, NodeSelector::all(), {"zzz"})).str(), "{'" + key("n1") + "': {}}");

    Value logging = run(GetConfigController(shared()).get_logging(NodeSelector::of_names({key("n3")})));
    EXPECT_EQ(logging.str(), "{'" + key("n3") + "': {'/var/log/zv.log': {'misc': 'info'}}}");

    // Security is off on the fake: every node's query fails, and the error stays.
    GetAclController acl(shared());
    Value all = run(acl.get_all());
    EXPECT_EQ(texts(all.as_map().keys()), (std::vector<std::string>{"users", "roles"}));
    EXPECT_TRUE(all.at(Value("users")).at(Value(key("n1"))).is_error());
    // Here Flip::Yes gives the node-first form, the reverse of its effect on the namespace
    // getters, where it puts the namespace first.
    Value flipped = run(acl.get_all(NodeSelector::all(), Flip::Yes));
    EXPECT_EQ(node_names(flipped), (std::vector<std::string>{"n1", "n2", "n3"}));
}

TEST_F(LiveGetters, RosterRacksModulesAndMaskingRules) {
    start();
    GetConfigController config(shared());
    // Only n1 has a strong-consistency namespace: the others are dropped.
    Value roster = run(config.get_roster(Flip::Yes));
    EXPECT_EQ(texts(roster.as_map().keys()), std::vector<std::string>{"test"});
    EXPECT_EQ(node_names(roster.at(Value("test"))), std::vector<std::string>{"n1"});
    EXPECT_EQ(node_names(run(config.get_roster())), std::vector<std::string>{"n1"});

    // Racks keep a node with none; rack ids drop it.
    Value racks = run(config.get_racks());
    EXPECT_EQ(node_names(racks), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(racks.at(Value(key("n2"))).str(), "{}");
    EXPECT_EQ(racks.at(Value(key("n1"))).at(Value("test")).at(Value("1")).at(Value("nodes")).str(),
              "['BB9000000000001']");
    Value ids = run(config.get_rack_ids(Flip::Yes));
    EXPECT_EQ(ids.at(Value("test")).at(Value(key("n1"))).str(), "1");

    GetUdfController udfs(shared());
    Value listed = run(udfs.get_udfs());
    EXPECT_EQ(node_names(listed), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(texts(listed.at(Value(key("n1"))).as_map().keys()), std::vector<std::string>{"f1.lua"});
    EXPECT_EQ(listed.at(Value(key("n2"))).str(), "{}");
    // Asking for one file drops the file name level: "type" sits right under the node, whereas
    // get_udfs has the file name between them.
    Value one = run(udfs.get_udf(NodeSelector::of_names({key("n1")}), "f1.lua"));
    EXPECT_EQ(one.at(Value(key("n1"))).at(Value("type")).str(), "LUA");

    // Masking needs 8.1.1: the fake's 8.1.0 nodes fail, and the errors stay.
    Value rules = run(GetMaskingRulesController(shared()).get_masking_rules(NodeSelector::all(), "test"));
    EXPECT_EQ(node_names(rules), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_TRUE(rules.at(Value(key("n1"))).is_error()) << rules.str();
}

TEST_F(LiveGetters, XdrGettersNarrowEachLevel) {
    start();
    GetConfigController config(shared());
    GetStatisticsController stats(shared());
    // Folds the three nodes into one line in a fixed order, so one comparison covers them all and
    // does not depend on the order of the map. Each part ends with a space, so the expected
    // strings end with one too.
    auto per_node = [&](const Value& v) {
        std::string out;
        for (const char* n : {"n1", "n2", "n3"}) out += std::string(n) + "=" + v.at(Value(key(n))).str() + " ";
        return out;
    };
    // Datacenter first, then namespace: bar is gone from every datacenter.
    Value filters = run(config.get_xdr_filters(NodeSelector::all(), {"ea", "te"}));
    for (const char* n : {"n1", "n2", "n3"})
        EXPECT_EQ(texts(filters.at(Value(key(n))).at(Value("east")).as_map().keys()), std::vector<std::string>{"test"});
    // A datacenter pattern that matches none: nothing is asked.
    mark_requests();
    EXPECT_EQ(per_node(run(config.get_xdr_filters(NodeSelector::all(), {"zzz"}))), "n1={} n2={} n3={} ");
    EXPECT_EQ(requests_since_mark("xdr-get-filter"), 0u);

    // Namespace first, then datacenter; a node is asked only for the
    // datacenters it has.
    EXPECT_EQ(per_node(run(config.get_xdr_namespaces(NodeSelector::all(), {"test", "west"}))),
              "n1={'west': {'test': {'bin-policy': 'changed'}}} n2={} n3={} ");
    // A datacenter the node has but that lacks bar stays with an empty map, such as west on n1.
    // One the node does not have is left out: n2 shows no west.
    Value ns_stats = run(stats.get_xdr_namespaces(NodeSelector::all(), {"bar"}));
    EXPECT_EQ(per_node(ns_stats), "n1={'east': {'bar': {'lag': '2'}}, 'west': {}} n2={'east': {}} "
                                  "n3={'east': {'bar': {'lag': '6'}}} ");

    // Neither asks anything for a datacenter pattern that matches none.
    mark_requests();
    EXPECT_EQ(per_node(run(config.get_xdr_namespaces(NodeSelector::all(), {"test", "zzz"}))), "n1={} n2={} n3={} ");
    EXPECT_EQ(per_node(run(stats.get_xdr_namespaces(NodeSelector::all(), {"test", "zzz"}))), "n1={} n2={} n3={} ");
    // The prefix includes ";dc" so that the plain listing, get-config:context=xdr, is not counted:
    // a getter may need it to learn that no datacenter matches.
    EXPECT_EQ(requests_since_mark("get-config:context=xdr;dc"), 0u);
    EXPECT_EQ(requests_since_mark("get-stats:context=xdr"), 0u);

    Value dcs = run(stats.get_xdr_dcs(Flip::Yes, {"west"}));
    EXPECT_EQ(texts(dcs.as_map().keys()), std::vector<std::string>{"west"});
    EXPECT_EQ(dcs.at(Value("west")).at(Value(key("n2"))).str(), "{}");
    EXPECT_EQ(per_node(run(stats.get_xdr_dcs(Flip::No, {"zzz"}))), "n1={} n2={} n3={} ");
    EXPECT_EQ(run(config.get_xdr_dcs(Flip::No)).at(Value(key("n2"))).str(),
              "{'east': {'period-ms': '100', 'node-address-port': '', 'namespaces': 'test'}, 'west': {}}");
}

TEST_F(LiveGetters, IndexStatisticsCarryEachNodesOwnListingAndDropFailedNodes) {
    start();
    GetStatisticsController stats(shared());
    Value all = run(stats.get_sindex(Flip::Yes));
    EXPECT_EQ(texts(all.as_map().keys()), (std::vector<std::string>{"test demo idx_a", "test demo idx_b"}));
    Value a = all.at(Value("test demo idx_a"));
    EXPECT_EQ(node_names(a), (std::vector<std::string>{"n1", "n3"}));
    // n3 lists idx_a after n1 with another state: each keeps its own.
    EXPECT_EQ(a.at(Value(key("n1"))).at(Value("state")).str(), "RW");
    EXPECT_EQ(a.at(Value(key("n3"))).at(Value("state")).str(), "WO");
    EXPECT_EQ(a.at(Value(key("n1"))).at(Value("entries")).str(), "3");

    ASSERT_EQ(fc_.control("fault n3 sindex-stat:namespace=test;indexname=idx_a error boom"), "ok");
    // The first get_sindex had a good answer from n3 for the request that now fails, and a kept
    // copy would hide the fault. n3 still lists its indexes, but without the statistics of idx_a
    // it must drop out.
    expire_cache();
    Value narrowed = run(stats.get_sindex(Flip::No, NodeSelector::all(), {"te", "_a"}));
    EXPECT_EQ(node_names(narrowed), std::vector<std::string>{"n1"});
    EXPECT_EQ(texts(narrowed.at(Value(key("n1"))).as_map().keys()), std::vector<std::string>{"test demo idx_a"});

    Value listing = run(GetSIndexController(shared()).get_sindexs());
    EXPECT_EQ(listing.at(Value(key("n3"))).size(), 2u);
    EXPECT_EQ(listing.at(Value(key("n2"))).str(), "[]");
    Value agents = run(GetUserAgentsController(shared()).get_user_agents());
    EXPECT_EQ(agents.at(Value(key("n1"))).as_list().at(0).at(Value("count")).str(), "2") << agents.str();
}

TEST_F(LiveGetters, WholeStateGettersHaveEverySection) {
    start();
    Value config = run(GetConfigController(shared()).get_all());
    // texts keeps the order, so this pins the order of the sections as well as their names; a
    // section added to get_all has to be added here in its place.
    EXPECT_EQ(texts(config.as_map().keys()),
              (std::vector<std::string>{"security", "service", "namespace", "set", "network", "xdr", "dc", "xdr_ns",
                                        "xdr_filter", "roster", "racks", "rack-ids", "logging"}));
    Value stats = run(GetStatisticsController(shared()).get_all());
    EXPECT_EQ(texts(stats.as_map().keys()),
              (std::vector<std::string>{"service", "namespace", "set", "bin", "sindex", "xdr", "dc", "xdr_ns"}));
    EXPECT_EQ(node_names(stats.at(Value("sindex"))), (std::vector<std::string>{"n1", "n3"}));
}

// What an observer of the getters' fan-out is told: every node call by its
// node method's name, the stanza of each configuration call, and each
// node's answer, a failed node's error included even where the getter's
// own rule then drops the node.
TEST_F(LiveGetters, ObserverIsToldEveryCallByName) {
    start();
    struct Recorder : FanOutObserver {
        std::set<std::string> calls;
        std::vector<std::string> failed;  // "<call> <node>"
        void on_replies(std::string_view call, const std::optional<std::string>& stanza,
                        const NodeDict<Value>& replies) override {
            // A call with a stanza is recorded as "info_get_config:service"; one without gives the
            // bare name, such as "info_namespaces".
            calls.insert(std::string(call) + (stanza ? ":" + *stanza : std::string()));
            for (const auto& [node, reply] : replies)
                if (reply.is_error()) failed.push_back(std::string(call) + " " + node);
        }
    };
    ASSERT_EQ(fc_.control("fault n2 namespace/test error boom"), "ok");
    // One recorder for each getter keeps the two sets of calls apart. The test holds its own
    // shared pointers, so the records can be read after the temporary controllers are gone.
    auto stats_seen = std::make_shared<Recorder>();
    auto config_seen = std::make_shared<Recorder>();
    Value stats = run(GetStatisticsController(shared(), stats_seen).get_all());
    Value config = run(GetConfigController(shared(), config_seen).get_all());
    // The sets are compared whole: a missing call fails the test, and so does a new one.
    EXPECT_EQ(stats_seen->calls,
              (std::set<std::string>{"info_statistics", "info_namespaces", "info_namespace_statistics",
                                     "info_all_set_statistics", "info_bin_statistics", "info_sindex",
                                     "info_sindex_statistics", "info_XDR_statistics", "info_dcs",
                                     "info_all_dc_statistics", "info_all_xdr_namespaces_statistics"}));
    EXPECT_EQ(config_seen->calls,
              (std::set<std::string>{"info_get_config:security", "info_get_config:service", "info_get_config:network",
                                     "info_get_config:namespace", "info_namespaces", "info_all_set_statistics",
                                     "info_xdr_config", "info_dcs", "info_xdr_dcs_config", "info_xdr_namespaces_config",
                                     "info_get_xdr_filter", "info_roster", "info_racks", "info_rack_ids",
                                     "info_logging_config"}));
    const std::string failed = "info_namespace_statistics " + key("n2");
    EXPECT_NE(std::find(stats_seen->failed.begin(), stats_seen->failed.end(), failed), stats_seen->failed.end());
    // The getter's own rule still drops the node that failed.
    const Value* n2 = stats.at(Value("namespace")).find(Value(key("n2")));
    // Two outcomes are accepted: n2 is missing from the section, or it is there without test.
    // Testing the pointer first keeps a missing n2 from being dereferenced.
    EXPECT_TRUE(!n2 || !n2->find(Value("test"))) << stats.at(Value("namespace")).str();
}

TEST_F(LiveGetters, SelectionWithoutUsableNodeRaises) {
    start();
    GetStatisticsController stats(shared());
    // Selecting a node outside the cluster is an exception, unlike a pattern that matches no
    // namespace, which gives an empty map.
    EXPECT_THROW(run(stats.get_namespace(Flip::Yes, NodeSelector::of_names({"10.9.9.9:1"}))), std::system_error);
}

}  // namespace live_getters_test
}  // namespace zv::test
