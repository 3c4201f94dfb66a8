// Discovery from the seeds through the peer lists, node selection, and the
// crawl's answers to nodes that go down, come back or never answer.
#include "tests/e2e/cluster_harness.h"

#include <set>

#include "lib/utils/constants.h"

namespace zv::test {
namespace cluster_discovery_test {

// The principal in the selection test is n5, so adding or removing names here changes that
// expectation.
std::vector<std::string> five() { return {"n1", "n2", "n3", "n4", "n5"}; }

// Adds nothing to the harness, which supplies the fake cluster, the connection and the request
// counts; it only gives these tests a suite name of their own.
class ClusterDiscovery : public ClusterHarness {};

// The seed is taken from the middle of the list, so the other four can be known only through its
// peers.
TEST_F(ClusterDiscovery, FindsEveryNodeFromOneSeed) {
    fc_.start(FakeCluster::multi_node_fixture(five()));
    Cluster& c = connect({seed("n3")});
    ASSERT_EQ(c.nodes().size(), 5u);
    std::set<std::string> keys;
    for (const auto& [k, n] : c.nodes()) {
        EXPECT_TRUE(n->alive()) << k;
        keys.insert(k);
    }
    for (const auto& n : five()) EXPECT_TRUE(keys.count(key(n))) << n;
    EXPECT_EQ(c.get_live_nodes().size(), 5u);
    EXPECT_TRUE(c.get_visibility_error_nodes().empty());
    // A search by rfind from position 0 tests that the text starts this way. The seed comes first
    // among the online nodes, and the order of the rest is left open.
    EXPECT_EQ(c.str().rfind("Found 5 nodes\nOnline:  " + key("n3"), 0), 0u) << c.str();
    EXPECT_EQ(c.str().find("Offline"), std::string::npos);
    EXPECT_FALSE(c.has_admin_nodes());
    EXPECT_EQ(c.get_node_ids().at(key("n2")), "BB9000000000002");
}

// Single-node mode must not even contact the peers. A node list of size 1 would not show that, so
// the requests that reached n2 are counted as well.
TEST_F(ClusterDiscovery, SingleNodeModeStaysOnTheSeed) {
    fc_.start(FakeCluster::multi_node_fixture(five()));
    ClusterSettings s;
    s.connection.single_node = true;
    Cluster& c = connect({seed("n1")}, s);
    ASSERT_EQ(c.nodes().size(), 1u);
    EXPECT_EQ(c.nodes().keys().front(), key("n1"));
    EXPECT_EQ(count_requests("n2", "node"), 0u);
}

// A row leaves the other nodes named in one of the four peer lists only, so finding three nodes
// proves that this list was read, and finding one proves that it was not.
TEST_F(ClusterDiscovery, AlumniAndAlternateListsAreFollowedOnlyWhenAsked) {
    struct Case {
        const char* list;  // the only peers command that names the other nodes
        bool alumni;
        bool alternate;
        size_t nodes;
    };
    // The alumni-clear-alt row has both settings on; the other rows use at most one.
    const Case cases[] = {
        {"peers-clear-std", false, false, 3}, {"alumni-clear-std", false, false, 1},
        {"alumni-clear-std", true, false, 3}, {"peers-clear-alt", false, false, 1},
        {"peers-clear-alt", false, true, 3},  {"alumni-clear-alt", true, true, 3},
    };
    for (const auto& cs : cases) {
        fc_.start(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
        // The remaining lists are overwritten on all nodes with an answer that is well formed but
        // names no peers, so none of them can lead to n2 or n3 by accident.
        for (const char* list : {"peers-clear-std", "peers-clear-alt", "alumni-clear-std", "alumni-clear-alt"})
            if (std::string(list) != cs.list) {
                ASSERT_EQ(fc_.control(std::string("set * ") + list + " 1,{port},[]"), "ok");
            }
        // Counted before connecting and compared afterwards, so requests made for earlier rows do
        // not affect the result.
        const size_t alt_before = count_requests("n1", "service-clear-alt");
        ClusterSettings s;
        s.connection.services_alumni = cs.alumni;
        s.connection.services_alternate = cs.alternate;
        Cluster& c = connect({seed("n1")}, s);
        EXPECT_EQ(c.nodes().size(), cs.nodes) << cs.list << " alumni=" << cs.alumni << " alt=" << cs.alternate;
        // The alternate service address is asked for exactly when the setting is on.
        EXPECT_EQ(count_requests("n1", "service-clear-alt") > alt_before, cs.alternate) << cs.list;
        // The cluster goes before the server it talks to, and the next row then connects in a new
        // context, with nothing left over from this one.
        cluster_.reset();
        fc_.stop();
        fresh_context();
    }
}

TEST_F(ClusterDiscovery, NodeSelectionForms) {
    fc_.start(FakeCluster::multi_node_fixture(five()));
    Cluster& c = connect({seed("n1")});
    // Returns keys in the order of the selection, which the rows below compare exactly.
    auto keys_of = [&](const NodeSelector& sel) {
        std::vector<std::string> out;
        for (const auto& n : c.get_nodes(sel)) out.push_back(n->key());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keys_of(NodeSelector::all()).size(), 5u);
    // Of the five node ids, the principal's is the highest.
    EXPECT_EQ(keys_of(NodeSelector::principal()), V{key("n5")});
    EXPECT_EQ(c.get_expected_principal(), "BB9000000000005");
    // The choice is random, so only the number of nodes can be checked.
    EXPECT_EQ(keys_of(NodeSelector::random()).size(), 1u);
    const auto& n2 = *c.nodes().find(key("n2"));
    struct Case {
        std::vector<std::string> words;
        V expected;
    };
    // A word may be a key, a node id, the socket name or a bare host, and it has to match in full.
    // With several words the result follows their order.
    const Case cases[] = {
        {{key("n2")}, {key("n2")}},
        {{"BB9000000000002"}, {key("n2")}},
        {{n2->sock_name(true)}, {key("n2")}},
        {{"127.0.0.3"}, {key("n2")}},  // a host without port, when one node has it
        {{"127.0.0"}, {}},             // a plain prefix selects nothing
        {{"nowhere"}, {}},
        {{key("n2"), "BB9000000000004"}, {key("n2"), key("n4")}},
    };
    for (const auto& cs : cases) EXPECT_EQ(keys_of(NodeSelector::of_names(cs.words)), cs.expected) << cs.words[0];
    // A trailing star turns the word into a prefix, tried against addresses here and against node
    // ids in the next check. The same address prefix without the star selected nothing above.
    EXPECT_EQ(keys_of(NodeSelector::of_names({"127.0.0.*"})).size(), 5u);
    EXPECT_EQ(keys_of(NodeSelector::of_names({"BB9*"})).size(), 5u);
    // An unknown selection word is an error of the caller and throws, unlike a name that matches
    // no node, which gives an empty selection.
    EXPECT_THROW(c.get_nodes(NodeSelector::of_word("some")), std::invalid_argument);
    // A node named twice in a list is asked once.
    EXPECT_EQ(run(c.info("build", NodeSelector::of_names({key("n2"), "BB9000000000002"}))).size(), 1u);

    // Asking an empty selection for information throws instead of returning an empty result, so a
    // mistyped name is not taken for a cluster without answers.
    try {
        run(c.info("build", NodeSelector::of_names({"nowhere"})));
        ADD_FAILURE() << "a selection of no node must fail";
    } catch (const std::system_error& e) {
        EXPECT_STREQ(e.what(), "Unable to find any Zorvan nodes");
    }
    // For the same empty selection the names come back for all five nodes, while the ids come back
    // empty.
    auto names = c.get_node_names(NodeSelector::of_names({"nowhere"}));
    EXPECT_EQ(names.size(), 5u);
    EXPECT_TRUE(c.get_node_ids(NodeSelector::of_names({"nowhere"})).empty());
}

TEST_F(ClusterDiscovery, HostWithoutPortIsAmbiguousAcrossPorts) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2"}));
    fc_.stop();
    // Two nodes on one address, different ports.
    std::string fixture = FakeCluster::multi_node_fixture({"n1", "n2"});
    // Replaces the first mention of n2's address with n1's. Both are nine characters long, and the
    // count in replace() depends on that.
    auto at = fixture.find("127.0.0.3");
    fixture.replace(at, 9, "127.0.0.2");
    fc_.start(fixture);
    Cluster& c = connect({seed("n1")});
    ASSERT_EQ(c.nodes().size(), 2u);
    // The bare host now fits two nodes, and neither is picked: the selection is empty. The full
    // key, with its port, still finds n2.
    EXPECT_TRUE(c.get_node("127.0.0.2").empty());
    EXPECT_EQ(c.get_node(key("n2")).size(), 1u);
}

// Follows one node through a failure: it shows once as an error value, then is left out of the
// selection, and comes back only when a later crawl finds it.
TEST_F(ClusterDiscovery, DownNodeIsAnErrorValueThenReturnsAfterTheNextCrawl) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
    Cluster& c = connect({seed("n1")});
    // Connecting makes the first crawl, and later counts are measured against it.
    ASSERT_EQ(c.crawl_count(), 1);
    ASSERT_EQ(fc_.control("down n2"), "ok");
    // Makes the next build request go out to the nodes, where n2's absence can be noticed.
    expire_cache();
    auto r = run(c.info("build"));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.at(key("n1")), Value("8.1.0.0"));
    // The failed node keeps its place in the result, so the caller sees which one did not answer.
    ASSERT_TRUE(r.at(key("n2")).is_error());
    EXPECT_EQ(r.at(key("n2")).as_error().message, "Could not connect to node 127.0.0.3");
    EXPECT_EQ(c.get_nodes(NodeSelector::all()).size(), 2u) << "a dead node drops out of 'all'";
    EXPECT_EQ(c.crawl_count(), 1) << "no crawl within the interval";

    ASSERT_EQ(fc_.control("up n2"), "ok");
    // The steps of 2.9 and 0.2 straddle the crawl interval. After the first, n2 is up again but
    // still unknown to be so, and two nodes answer; after the second, 3.1 in total, the crawl is
    // due.
    advance(2.9);
    EXPECT_EQ(run(c.info("build")).size(), 2u);
    EXPECT_EQ(c.crawl_count(), 1);

    advance(0.2);
    // Three fan-outs at once find the refresh due: one crawl, under the lock.
    auto both = run([](Cluster& cl) -> asio::awaitable<std::vector<NodeDict<Value>>> {
        std::vector<asio::awaitable<NodeDict<Value>>> calls;
        // An asio awaitable does not start until it is awaited, so the three calls are only
        // prepared here and set off together by gather().
        for (int i = 0; i < 3; ++i) calls.push_back(cl.info("build"));
        co_return co_await gather(std::move(calls));
    }(c));
    // One more crawl, not three: the calls that did not make it waited for it, which is why all
    // three results already contain n2.
    EXPECT_EQ(c.crawl_count(), 2);
    for (const auto& d : both) {
        ASSERT_EQ(d.size(), 3u);
        EXPECT_EQ(d.at(key("n2")), Value("8.1.0.0"));
    }
}

// A chain n1 -> n2 -> n3, each listing only the next: the crawl asks a
// node's peers for their discovery before the node's own connect has ended,
// yet only a node that comes out alive leads anywhere, and a discovery that
// failed ahead of time is the node's failure, not tried again.
TEST_F(ClusterDiscovery, OnlyAliveNodesLeadOnEvenWhenTheirPeersWereAskedAhead) {
    struct Case {
        const char* what;
        const char* fault;  // on n2
        bool n2_alive;
        bool n3_known;
    };
    // N2 is known in all rows because n1 lists it; the faults decide whether it is alive and
    // whether n3 is reached through it. In the second row the fault strikes the user agent
    // exchange and not the discovery, yet n3 must stay unknown.
    const Case cases[] = {
        {"all answer", nullptr, true, true},
        {"n2's user agent exchange breaks", "user-agent-set* close", false, false},
        {"n2's discovery breaks", "peers-generation close", false, false},
    };
    for (const auto& cs : cases) {
        fc_.start(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
        // These answers replace the fixture's peer lists, in which the nodes would find each other
        // directly and the chain would prove nothing.
        ASSERT_EQ(fc_.control("set n1 peers-clear-std 1,{port},[[BB9000000000002,,[{address:n2}:{port:n2}]]]"), "ok");
        ASSERT_EQ(fc_.control("set n2 peers-clear-std 1,{port},[[BB9000000000003,,[{address:n3}:{port:n3}]]]"), "ok");
        ASSERT_EQ(fc_.control("set n3 peers-clear-std 1,{port},[]"), "ok");
        if (cs.fault) { ASSERT_EQ(fc_.control(std::string("fault n2 ") + cs.fault), "ok"); }
        const size_t discoveries_before = count_requests("n2", "peers-clear-std");
        ClusterSettings s;
        // A user agent has to be set for the second row, whose fault acts on the request that
        // sends it.
        s.connection.user_agent = "1,zvsh-test,unknown";
        Cluster& c = connect({seed("n1")}, s);
        const auto* n2 = c.nodes().find(key("n2"));
        ASSERT_NE(n2, nullptr) << cs.what;
        EXPECT_EQ((*n2)->alive(), cs.n2_alive) << cs.what;
        EXPECT_EQ(c.nodes().find(key("n3")) != nullptr, cs.n3_known) << cs.what;
        EXPECT_EQ(c.nodes().size(), cs.n3_known ? 3u : 2u) << cs.what;
        EXPECT_EQ(count_requests("n2", "peers-clear-std") - discoveries_before, 1u)
            << cs.what << ": one discovery, no second try";
        cluster_.reset();
        fc_.stop();
        fresh_context();
    }
}

// A node that accepts the connection but does not answer in time stays alive, in contrast to one
// that cannot be connected to.
TEST_F(ClusterDiscovery, TimeOutLeavesTheNodeAlive) {
    fc_.start(FakeCluster::multi_node_fixture({"n1"}));
    ClusterSettings s;
    s.connection.timeout = 0.2;
    Cluster& c = connect({seed("n1")}, s);
    // Set after connecting, so only this command is affected and the crawl succeeds; the short
    // timeout keeps the wait brief.
    ASSERT_EQ(fc_.control("fault n1 slowcmd noanswer"), "ok");
    auto r = run(c.info("slowcmd"));
    ASSERT_TRUE(r.at(key("n1")).is_error());
    EXPECT_TRUE((*c.nodes().find(key("n1")))->alive());
}

TEST_F(ClusterDiscovery, UnreachableAndGarbagePeersDoNotStallTheCrawl) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2"}));
    // The list mixes a peer at an unreachable endpoint, one with no endpoints, one with its fields
    // missing, and one whose first endpoint has a bad port and whose second is n2. N2 is found
    // only if the bad endpoint is passed over without giving up the rest of the entry.
    ASSERT_EQ(fc_.control("set n1 peers-clear-std 1,{port},[[C1,,[127.0.0.60:1]],[C2,,[]],[C3],"
                          "[C4,,[127.0.0.61:notaport,{address:n2}:{port:n2}]]]"),
              "ok");
    Cluster& c = connect({seed("n1")});
    auto all = c.get_nodes(NodeSelector::all());
    ASSERT_EQ(all.size(), 2u);
    // "Found", a one-digit count and "nodes" take 13 characters, so the online line must follow at
    // once. The count itself is left open, as unreachable peers may be included in it.
    EXPECT_EQ(c.str().find("\nOnline:  " + key("n1") + ", " + key("n2") + "\n"), 13u) << c.str();
    for (const auto& [k, n] : c.nodes())
        if (!n->alive()) {
            // A peer that never came up has not told its id and keeps the zero one.
            EXPECT_EQ(n->node_id(), "000000000000000") << k;
        }
}

// The bad answers are set after the crawl and asked for on the node directly. They come back as
// error values, not exceptions, and do not mark the node as down, since it did answer.
TEST_F(ClusterDiscovery, UnparsableRepliesBecomeErrorValues) {
    fc_.start(FakeCluster::multi_node_fixture({"n1"}));
    Cluster& c = connect({seed("n1")});
    ASSERT_EQ(fc_.control("set n1 service-clear-std 127.0.0.2:nope"), "ok");
    ASSERT_EQ(fc_.control("set n1 peers-clear-std 1,x,[[A,,[1.2.3.4]]]"), "ok");
    auto node = c.get_nodes(NodeSelector::all()).front();
    EXPECT_TRUE(run(node->info_service_list()).is_error());
    EXPECT_TRUE(run(node->info_peers()).is_error());
    EXPECT_EQ(run(node->info_peers_flat_list()), Value::empty_list()) << "the flat list hides the failure";
    EXPECT_TRUE(node->alive());
}

// The seed points at the admin port, and the node has to recognise this from its discovery
// answers.
TEST_F(ClusterDiscovery, AdminPortNodeReportsNoPeers) {
    fc_.start(R"({"nodes": [{"name": "n1", "admin_port": 0, "info": {"peers-clear-std": "1,3000,[]"}}]})");
    // Neither the seed nor the check below fixes a port number; both take it from the running fake
    // server.
    Cluster& c = connect({Seed{fc_.address("n1"), fc_.admin_port("n1"), std::nullopt}});
    ASSERT_EQ(c.nodes().size(), 1u);
    auto node = c.nodes().begin()->second;
    EXPECT_TRUE(node->is_admin_node());
    EXPECT_EQ(node->port(), fc_.admin_port("n1"));
    EXPECT_TRUE(c.has_admin_nodes());
    EXPECT_NE(c.str().find(ADMIN_PORT_VISUAL_CUE_MSG), std::string::npos);
    // The peers travel with the discovery, whose every answer comes in one
    // message; an admin node ignores them and asks nothing more.
    const size_t peers_asked = count_requests("n1", "peers-clear-std");
    // The empty list is given without a request, as the unchanged count on the next line shows.
    EXPECT_EQ(run(node->info_peers()), Value::empty_list());
    EXPECT_EQ(count_requests("n1", "peers-clear-std"), peers_asked);
    EXPECT_EQ(count_requests("n1", "admin-clear-std"), 1u);
}

TEST_F(ClusterDiscovery, VersionGates) {
    struct Case {
        const char* build;
        bool user_agent;
        bool release;
    };
    // The builds stand on either side of two limits: the user agent and admin ports from 8.1.0,
    // the release command from 8.1.1.
    const Case cases[] = {{"8.0.0.0", false, false}, {"8.1.0.0", true, false}, {"8.1.1.0", true, true}};
    for (const auto& cs : cases) {
        // The node answers release and admin=true whatever its build, so differences between the
        // rows can come only from the version checks in the client.
        fc_.start(std::string(R"({"nodes": [{"name": "n1", "build": ")") + cs.build +
                  R"(", "info": {"release": "edition=Valorum;version=)" + cs.build +
                  R"(", "version": "Valorum 8", "connection": "admin=true"}}]})");
        // Counted together with its value, so sending the agent in another form would fail the row
        // too.
        const std::string agent_request = "user-agent-set:value=MSx6dnNoLXRlc3QsdW5rbm93bg==";
        const size_t agents_before = count_requests("n1", agent_request);
        const size_t connections_before = count_requests("n1", "connection");
        const size_t releases_before = count_requests("n1", "release");
        ClusterSettings s;
        s.connection.user_agent = "1,zvsh-test,unknown";
        Cluster& c = connect({seed("n1")}, s);
        auto node = c.nodes().begin()->second;
        ASSERT_TRUE(node->alive());
        EXPECT_EQ(count_requests("n1", agent_request) - agents_before, cs.user_agent ? 1u : 0u)
            << cs.build;
        // "connection" goes with the discovery's one message, but only a
        // build with admin ports may make the node an admin node.
        EXPECT_EQ(count_requests("n1", "connection") - connections_before, 1u) << cs.build;
        // The user_agent column serves for the admin flag as well, because in these rows both
        // start with the same build.
        EXPECT_EQ(node->is_admin_node(), cs.user_agent) << cs.build;
        Value version = run(node->info_version());
        Value release = run(node->info_release());
        // From 8.1.1 the version text is put together from the release answer, edition first and
        // then the build; before that it is the plain version answer.
        if (cs.release) {
            EXPECT_EQ(version, Value(std::string("Valorum build ") + cs.build));
            EXPECT_EQ(release.get("edition"), Value("Valorum"));
        } else {
            EXPECT_EQ(version, Value("Valorum 8"));
            ASSERT_TRUE(release.is_error());
            EXPECT_EQ(release.as_error().message, std::string("'release' command requires server version 8.1.1+ : "
                                                              "current version: ") + cs.build + ".");
            // The refusal is decided from the known build: no release request has reached the
            // node, not even while connecting.
            EXPECT_EQ(count_requests("n1", "release"), releases_before);
        }
        cluster_.reset();
        fc_.stop();
        fresh_context();
    }
}

}  // namespace cluster_discovery_test
}  // namespace zv::test
