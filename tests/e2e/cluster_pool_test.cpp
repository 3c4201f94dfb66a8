// The node's socket pool and shared reply cache as the fake node sees
// them, and logins across the cluster.
#include "lib/utils/helper_threads.h"
#include "tests/e2e/cluster_harness.h"
#include "tests/e2e/live_command_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace zv::test {
namespace cluster_pool_test {

class ClusterPool : public ClusterHarness {
protected:
    Node& start_one() {
        fc_.start(R"({"nodes": [{"name": "n1", "info": {"a": "1", "b": "2"}, "info_prefix": {"q": "x{arg}"},
                     "faults": [{"request": "q*", "kind": "delay", "arg": 100}]}]})");
        Cluster& c = connect({seed("n1")});
        return *c.nodes().begin()->second;
    }

    template <class T>
    std::vector<T> all_at_once(std::vector<asio::awaitable<T>> tasks) {
        return run(gather(std::move(tasks)));
    }

    // Lends `count` sockets at once and takes them all back: the pool filled
    // as the loans fill it, whatever the requests share.
    void lend_at_once(Node& node, int count) {
        auto lend = [](Node& n, int k) -> asio::awaitable<bool> {
            std::vector<Node::SocketLoan> loans;
            for (int i = 0; i < k; ++i) loans.push_back(co_await n.borrow_socket());
            for (auto& loan : loans) loan.give_back();
            co_return true;
        };
        run(lend(node, count));
    }
};

TEST_F(ClusterPool, PooledSocketIsCheckedBeforeReuse) {
    Node& node = start_one();
    ASSERT_EQ(run(node.info("a")), Value("1"));
    ASSERT_EQ(run(node.info("b")), Value("2"));
    auto log = fc_.requests("n1");
    auto b = std::find_if(log.begin(), log.end(), [](const LoggedRequest& r) { return r.request == "b"; });
    ASSERT_NE(b, log.end());
    ASSERT_NE(b, log.begin());
    EXPECT_EQ(std::prev(b)->request, "node");
    EXPECT_EQ(std::prev(b)->conn, b->conn);
    auto a = std::find_if(log.begin(), log.end(), [](const LoggedRequest& r) { return r.request == "a"; });
    EXPECT_EQ(a->conn, b->conn) << "one socket served both";
}

TEST_F(ClusterPool, AtMostSixteenSocketsPerPort) {
    Node& node = start_one();
    std::vector<asio::awaitable<Value>> tasks;
    for (int i = 0; i < 20; ++i) tasks.push_back(node.info("q" + std::to_string(i)));
    auto replies = all_at_once(std::move(tasks));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(replies[i], Value("x" + std::to_string(i)));
    EXPECT_LE(node.pooled_sockets(node.port()), MAX_BUSY_SOCKETS) << "the requests shared their sockets";
    lend_at_once(node, 20);
    EXPECT_EQ(node.pooled_sockets(node.port()), MAX_SOCKET_POOL_SIZE);
    node.close();
    EXPECT_EQ(node.pooled_sockets(node.port()), 0u);
    EXPECT_EQ(run(node.info("a")), Value("1")) << "requests after close still work";
}

// The last command's sockets are closed on a helper thread: the pool is
// empty at once, the node stays usable, and once the cluster is closed
// the node holds none of its connections.
TEST_F(ClusterPool, BackgroundCloseEmptiesThePoolAndLeavesTheNodeUsable) {
    Node& node = start_one();
    lend_at_once(node, 3);
    ASSERT_EQ(node.pooled_sockets(node.port()), 3u);
    cluster_->close_connections_in_background();
    EXPECT_EQ(node.pooled_sockets(node.port()), 0u);
    EXPECT_EQ(run(node.info("a")), Value("1")) << "a later request connects anew";
    EXPECT_EQ(node.pooled_sockets(node.port()), 1u);
    cluster_->close();
    std::string open;
    for (int i = 0; i < 200 && (open = fc_.control("conns n1")) != "ok 0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(open, "ok 0") << "every connection ended";
}

// With every helper thread held up (by slow name lookups, say), close()
// closes the last command's sockets itself instead of waiting for a helper.
TEST_F(ClusterPool, BackgroundCloseIsFinishedByCloseWhenNoHelperIsFree) {
    Node& node = start_one();
    lend_at_once(node, 3);
    struct Hold {
        std::mutex mu;
        std::condition_variable cv;
        bool released = false;
        int held = 0;
    };
    auto hold = std::make_shared<Hold>();
    constexpr int kHelpers = 8;  // the pool's most
    for (int i = 0; i < kHelpers; ++i)
        run_on_helper([hold] {
            std::unique_lock lock(hold->mu);
            ++hold->held;
            hold->cv.notify_all();
            hold->cv.wait(lock, [&] { return hold->released; });
        });
    auto release = [&] {
        std::lock_guard lock(hold->mu);
        hold->released = true;
        hold->cv.notify_all();
    };
    {
        std::unique_lock lock(hold->mu);
        if (!hold->cv.wait_for(lock, std::chrono::seconds(5), [&] { return hold->held == kHelpers; })) {
            lock.unlock();
            release();
            FAIL() << "the helpers did not all start";
        }
    }
    cluster_->close_connections_in_background();
    cluster_->close();
    std::string open;
    for (int i = 0; i < 200 && (open = fc_.control("conns n1")) != "ok 0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(open, "ok 0") << "every connection ended while the helpers were held";
    release();
}

TEST_F(ClusterPool, FailedSocketIsClosedNotPooled) {
    Node& node = start_one();
    ASSERT_EQ(run(node.info("a")), Value("1"));
    ASSERT_EQ(node.pooled_sockets(node.port()), 1u);
    ASSERT_EQ(fc_.control("fault n1 b close"), "ok");
    EXPECT_TRUE(run(node.info("b")).is_error());
    EXPECT_EQ(node.pooled_sockets(node.port()), 0u);
    ASSERT_EQ(fc_.control("clear n1"), "ok");
    ASSERT_EQ(run(node.info("b")), Value("2"));
    auto log = fc_.requests("n1");
    std::vector<long long> b_conns;
    for (const auto& r : log)
        if (r.request == "b") b_conns.push_back(r.conn);
    ASSERT_EQ(b_conns.size(), 2u);
    EXPECT_NE(b_conns[0], b_conns[1]);
}

// The check of a pooled socket travels with the request it guards; when it
// fails the socket is dropped and the request goes out alone on a fresh one,
// just as after a failed "node" request of its own.
TEST_F(ClusterPool, FailedPipelinedCheckRetriesOnAFreshSocket) {
    struct Case {
        std::vector<std::string> controls;
        const char* why;
    };
    const Case cases[] = {
        {{"down n1", "up n1"}, "the server closed the pooled socket"},
        {{"fault n1 node notauth"}, "the check's answer is not the node's"},
        {{"fault n1 node noanswer"}, "the check is not answered within the time-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Node& node = start_one();
        ASSERT_EQ(run(node.info("a")), Value("1"));
        ASSERT_EQ(node.pooled_sockets(node.port()), 1u);
        const size_t seen = fc_.requests("n1").size();
        for (const auto& line : c.controls) ASSERT_EQ(fc_.control(line), "ok");
        EXPECT_EQ(run(node.info("b")), Value("2"));
        EXPECT_TRUE(node.alive());
        auto log = fc_.requests("n1");
        std::vector<LoggedRequest> after(log.begin() + static_cast<long>(seen), log.end());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back().request, "b");
        bool pipelined = c.controls[0] != "down n1";
        if (pipelined) {
            ASSERT_GE(after.size(), 3u);
            EXPECT_EQ(after[0].request, "node");
            EXPECT_EQ(after[1].request, "b");
            EXPECT_EQ(after[0].trip, after[1].trip) << "one message";
            EXPECT_NE(after.back().conn, after[0].conn);
        }
        EXPECT_EQ(node.pooled_sockets(node.port()), 1u);
        cluster_.reset();
        fc_.stop();
    }
}

// A node slow to answer one request delays the check that travels with it
// too; that request then tries one fresh socket, not every pooled one, each
// waiting the whole time-out.
TEST_F(ClusterPool, ASlowRequestWaitsForTwoSocketsNotTheWholePool) {
    Node& node = start_one();
    lend_at_once(node, 6);
    ASSERT_GE(node.pooled_sockets(node.port()), 5u);
    ASSERT_EQ(fc_.control("fault n1 b delay 1500"), "ok");
    EXPECT_TRUE(run(node.info("b")).is_error()) << "timed out";
    size_t sent = 0;
    for (const auto& r : fc_.requests("n1")) sent += r.request == "b";
    EXPECT_EQ(sent, 2u) << "one pooled socket, then one fresh";
}

// Requests made in one turn of the loop travel in one message, each with
// its own reply; after a broken exchange each goes again alone, so only the
// request the node breaks on fails.
TEST_F(ClusterPool, GatheredRequestsShareOneMessage) {
    Node& node = start_one();
    auto gathered = [&](int first) {
        std::vector<asio::awaitable<Value>> tasks;
        for (int i = first; i < first + 3; ++i) tasks.push_back(node.request_info("q" + std::to_string(i)));
        return run(gather_settled(std::move(tasks)));
    };
    const size_t seen = fc_.requests("n1").size();
    auto replies = gathered(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(replies[i].ok());
        EXPECT_EQ(*replies[i].value, Value("x" + std::to_string(i)));
    }
    auto log = fc_.requests("n1");
    std::set<std::pair<long long, long long>> messages;
    for (size_t i = seen; i < log.size(); ++i)
        if (log[i].request.starts_with("q")) messages.insert({log[i].conn, log[i].trip});
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(node.pooled_sockets(node.port()), 1u);

    ASSERT_EQ(fc_.control("fault n1 q4 close"), "ok");
    auto after_break = gathered(3);
    ASSERT_TRUE(after_break[0].ok());
    EXPECT_EQ(*after_break[0].value, Value("x3"));
    EXPECT_FALSE(after_break[1].ok()) << "q4 breaks alone too";
    ASSERT_TRUE(after_break[2].ok());
    EXPECT_EQ(*after_break[2].value, Value("x5"));
    EXPECT_TRUE(node.alive());
}

// Requests that come while two messages are out wait for one of them and
// then go together, so a node never holds a third socket for them.
TEST_F(ClusterPool, RequestsWhileTwoMessagesAreOutGoTogether) {
    Node& node = start_one();
    const size_t seen = fc_.requests("n1").size();
    // Each q request is answered 100 ms late; the later ones start while
    // the earlier ones are still out.
    auto after = [&](int ms, std::vector<std::string> commands) -> asio::awaitable<Value> {
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
        co_await pause.async_wait(asio::use_awaitable);
        std::vector<asio::awaitable<Value>> asks;
        for (const auto& c : commands) asks.push_back(node.info(c));
        auto pending = gather(std::move(asks));
        List values = co_await std::move(pending);
        co_return Value(std::move(values));
    };
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(after(0, {"q0"}));
    tasks.push_back(after(10, {"q1"}));
    tasks.push_back(after(20, {"q2", "q3"}));
    auto replies = all_at_once(std::move(tasks));
    EXPECT_EQ(replies[0].str(), "['x0']");
    EXPECT_EQ(replies[1].str(), "['x1']");
    EXPECT_EQ(replies[2].str(), "['x2', 'x3']");
    auto log = fc_.requests("n1");
    std::set<long long> conns;
    std::map<std::string, std::pair<long long, long long>> message_of;
    for (size_t i = seen; i < log.size(); ++i) {
        conns.insert(log[i].conn);
        message_of[log[i].request] = {log[i].conn, log[i].trip};
    }
    EXPECT_LE(conns.size(), MAX_BUSY_SOCKETS);
    EXPECT_EQ(message_of["q2"], message_of["q3"]);
}

// One command of zvsh on `fc`, with a home of its own.
RunResult run_command(FakeCluster& fc, const char* command) {
    TempDir home;
    RunOptions o;
    o.env["HOME"] = home.path();
    return run_zvsh({"--no-config-file", "-h", fc.seed("n1"), "-e", command}, o);
}

// Each command's requests to a node share one socket, and a second one only
// while the first is busy: the fake nodes count the connections they take.
TEST(CommandSockets, EachCommandTakesAtMostTwoSocketsPerNode) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(live_fixture());
    const std::vector<std::string> nodes = {"n1", "n2", "n3"};
    auto accepted = [&](const std::string& node) {
        std::string answer = fc.control("accepts " + node);
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        return std::stoul(answer.substr(3));
    };
    for (const char* command : {"info", "summary", "features", "health", "show statistics"}) {
        SCOPED_TRACE(command);
        std::map<std::string, unsigned long> before;
        for (const auto& n : nodes) before[n] = accepted(n);
        RunResult r = run_command(fc, command);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& n : nodes) EXPECT_LE(accepted(n) - before[n], MAX_BUSY_SOCKETS) << n;
    }
}

// A request that waits on replies of the node's first message joins the
// node's next message with the others that do: the datacenters'
// configuration, which health asks once the node's build and datacenter
// list are in, went a turn of the loop later than the namespaces'
// requests, alone and on a second socket.
TEST(CommandSockets, HealthAsksForTheDatacentersWithTheNamespaces) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(live_fixture());
    RunResult r = run_command(fc, "health");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* n : {"n1", "n2", "n3"}) {
        std::map<std::string, std::pair<long long, long long>> message_of;
        for (const auto& req : fc.requests(n)) message_of[req.request] = {req.conn, req.trip};
        ASSERT_TRUE(message_of.count("namespace/test")) << n;
        int datacenters = 0;
        for (const auto& [request, message] : message_of)
            if (request.starts_with("get-config:context=xdr;dc=")) {
                ++datacenters;
                EXPECT_EQ(message, message_of["namespace/test"]) << n << " " << request;
            }
        EXPECT_GT(datacenters, 0) << n;
    }
}


// The connect's combined requests fail as their single requests did: a
// discovery cut short leaves an unreachable node, and so does a user agent
// whose exchange breaks.
TEST_F(ClusterPool, CombinedConnectRequestsCutShortLeaveAnUnreachableNode) {
    for (const char* fault : {"fault n1 peers-clear-std close", "fault n1 user-agent-set* close",
                              "fault n1 connection garbage"}) {
        SCOPED_TRACE(fault);
        fc_.start(R"({"nodes": [{"name": "n1"}]})");
        ASSERT_EQ(fc_.control(fault), "ok");
        ClusterSettings s;
        s.connection.user_agent = "1,zvsh-test,unknown";
        Cluster& c = connect({seed("n1")}, s);
        ASSERT_EQ(c.nodes().size(), 1u);
        const Node& node = *c.nodes().begin()->second;
        EXPECT_FALSE(node.alive());
        EXPECT_EQ(node.node_id(), std::string(UNREACHABLE_NODE_ID));
        cluster_.reset();
        fc_.stop();
        fresh_context();
    }
}

// A pooled socket between requests holds no pending wait, so a loop that
// runs one command returns as soon as the command is done rather than a
// time-out later.
TEST_F(ClusterPool, IdlePooledSocketLeavesNoWorkOnTheLoop) {
    Node& node = start_one();
    std::optional<Value> reply;
    asio::co_spawn(io_, node.info("a"), [&](std::exception_ptr, Value v) { reply = std::move(v); });
    io_.restart();
    while (!reply && io_.run_one() > 0) {
    }
    ASSERT_EQ(reply, Value("1"));
    EXPECT_EQ(node.pooled_sockets(node.port()), 1u);
    io_.poll();
    EXPECT_TRUE(io_.stopped()) << "work left on the loop after the request";
}

TEST_F(ClusterPool, IdenticalRequestsWithinHalfASecondShareOneReply) {
    Node& node = start_one();
    std::vector<asio::awaitable<Value>> tasks;
    for (int i = 0; i < 3; ++i) tasks.push_back(node.info("q7"));
    for (const auto& v : all_at_once(std::move(tasks))) EXPECT_EQ(v, Value("x7"));
    cache_now_ += std::chrono::milliseconds(400);
    EXPECT_EQ(run(node.info("q7")), Value("x7"));
    EXPECT_EQ(count_requests("n1", "q7"), 1u);
    cache_now_ += std::chrono::milliseconds(200);
    EXPECT_EQ(run(node.info("q7")), Value("x7"));
    EXPECT_EQ(count_requests("n1", "q7"), 2u);

    // A failed request is not reused.
    ASSERT_EQ(fc_.control("fault n1 q8 close"), "ok");
    EXPECT_TRUE(run(node.info("q8")).is_error());
    ASSERT_EQ(fc_.control("clear n1"), "ok");
    EXPECT_EQ(run(node.info("q8")), Value("x8"));
    EXPECT_EQ(count_requests("n1", "q8"), 2u);
}

TEST_F(ClusterPool, LoginsWithGoodAndBadCredentials) {
    const std::string users = R"({"users": [{"user": "admin", "password_hash": ")" +
                              FakeCluster::password_hash("secret") + R"(", "roles": ["sys-admin"]}]})";
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2"}, users));
    ClusterSettings good;
    good.connection.user = "admin";
    good.connection.password = "secret";
    Cluster& c = connect({seed("n1")}, good);
    EXPECT_EQ(c.get_nodes(NodeSelector::all()).size(), 2u);
    auto r = run(c.info("build"));
    EXPECT_EQ(r.at(key("n2")), Value("8.1.0.0"));

    LogCapture capture;
    ClusterSettings bad = good;
    bad.connection.password = "wrong";
    Cluster& d = connect({seed("n1")}, bad);
    EXPECT_TRUE(d.nodes().empty());
    EXPECT_TRUE(capture.contains("Login failed")) << capture.text();
    EXPECT_FALSE(capture.contains("wrong"));
    try {
        run(d.info("build"));
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_STREQ(e.what(), "Unable to find any Zorvan nodes");
    }
}

TEST_F(ClusterPool, SecurityOffWarnsOncePerProcess) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
    LogCapture capture;
    ClusterSettings s;
    s.connection.user = "admin";
    s.connection.password = "secret";
    Cluster& c = connect({seed("n1")}, s);
    EXPECT_EQ(c.get_nodes(NodeSelector::all()).size(), 3u);
    size_t warnings = 0;
    for (const auto& l : capture.lines())
        if (l.find("WARNING") != std::string::npos && l.find("Security not enabled") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1u) << capture.text();
}

TEST_F(ClusterPool, TlsRequiredWithoutContextNeverConnectsInTheClear) {
    fc_.start(FakeCluster::multi_node_fixture({"n1"}));
    ClusterSettings s;
    s.connection.tls_required = true;
    Cluster& c = connect({seed("n1")}, s);
    ASSERT_EQ(c.nodes().size(), 1u);
    EXPECT_FALSE(c.nodes().begin()->second->alive());
    EXPECT_TRUE(fc_.requests("n1").empty());
}

}  // namespace cluster_pool_test
}  // namespace zv::test
