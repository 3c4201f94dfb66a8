// The node's own tests against fake nodes: the XDR test, and the local-host
// test at construction with a stub "docker" command first on PATH and the
// host's addresses set on the context. Only these tests reach a node as "localhost" or 127.0.0.1.
#include "tests/e2e/cluster_harness.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include "lib/live_cluster/client/client_util.h"
#include "lib/utils/async.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

namespace zv::test {
namespace node_core_test {

// Puts a directory of stub commands first on PATH for the test's life.
class StubCommands {
public:
    StubCommands() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
    }
    ~StubCommands() { ::setenv("PATH", old_path_.c_str(), 1); }

    // A stub whose body is this shell text; it also records each run.
    void add(const std::string& name, const std::string& body) {
        const std::string path = dir_.write(name, "#!/bin/sh\necho run >> '" + dir_.path() + "/" + name +
                                                      ".runs'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    size_t runs(const std::string& name) const {
        FILE* f = std::fopen((dir_.path() + "/" + name + ".runs").c_str(), "r");
        if (!f) return 0;
        size_t n = 0;
        for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
        std::fclose(f);
        return n;
    }

private:
    TempDir dir_;
    std::string old_path_;
};

class NodeCore : public ClusterHarness {
protected:
    std::unique_ptr<Node> make_node(const std::string& address, int port,
                                    std::chrono::milliseconds probe_limit = std::chrono::seconds(5)) {
        NodeSettings settings;
        settings.local_probe_time_limit = probe_limit;
        return run(async_create<Node>(address, port, std::move(settings), context_));
    }
};

TEST_F(NodeCore, XdrTestReadsEnableXdr) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2"}));
    Cluster& c = connect({seed("n1")});
    struct Case {
        const char* reply;
        bool enabled;
    };
    const Case cases[] = {
        {"enable-xdr=true;dc=a", true}, {"enable-xdr=false", false}, {"enable-xdr=TRUE", false},
        {"dc=a;x=1", true},  // no such key: XDR is there
        {"ERROR::unknown context", false},
    };
    for (const auto& cs : cases) {
        ASSERT_EQ(fc_.control(std::string("set n1 get-config:context=xdr ") + cs.reply), "ok");
        expire_cache();
        auto r = run(c.is_XDR_enabled(NodeSelector::of_names({key("n1")})));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r.at(key("n1")), Value(cs.enabled)) << cs.reply;
    }
    ASSERT_EQ(fc_.control("down n2"), "ok");
    auto r = run(c.is_XDR_enabled());
    EXPECT_EQ(r.at(key("n2")), Value(false)) << "an unreadable configuration";
}

// The docker probe decides for a node reached as "localhost" or 127.0.0.1:
// it is the local host unless a container of the server image runs.
TEST_F(NodeCore, LocalhostIsTheLocalHostUnlessTheServerRunsInDocker) {
    fc_.start(R"({"nodes": [{"name": "n1", "address": "127.0.0.1",
                             "info": {"service-clear-std": "127.0.0.1:{port}"}}]})");
    const int port = fc_.port("n1");
    const std::string header = "echo 'CONTAINER ID   IMAGE   COMMAND'";
    struct Case {
        const char* address;
        std::string docker;  // the stub's body; empty: no docker at all
        bool localhost;
    };
    const Case cases[] = {
        {"localhost", header + "; echo 'ab12   zorvan/zorvan-server:8.1   \"/run\"'", false},
        {"LocalHost", header + "; echo 'ab12   zorvan/zorvan-server:8.1   \"/run\"'", false},
        {"127.0.0.1", header + "; echo 'cd34   other/image   \"/run\"'", true},
        {"localhost", header, true},
        {"localhost", "exit 127", true},  // docker absent
    };
    for (const auto& cs : cases) {
        fresh_context();
        context_->set_host_addresses({"127.0.0.1"});  // the docker probe alone decides
        StubCommands stubs;
        stubs.add("docker", cs.docker);
        auto node = make_node(cs.address, port);
        EXPECT_TRUE(node->alive()) << cs.address;
        EXPECT_EQ(node->is_localhost(), cs.localhost) << cs.address << " / " << cs.docker;
        EXPECT_EQ(stubs.runs("docker"), 1u);
        EXPECT_EQ(node->key(), "127.0.0.1:" + std::to_string(port));
        const auto& sa = node->service_addresses();
        EXPECT_NE(std::find(sa.begin(), sa.end(), Node::Endpoint{cs.address, port, std::nullopt}), sa.end())
            << "the endpoint it was reached at stays";
    }
}

// Any other address: the host's own addresses decide, and only for a node
// that answers.
TEST_F(NodeCore, OtherAddressesAreLocalWhenTheHostHasThem) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2"}));
    struct Case {
        std::vector<std::string> own;
        bool localhost;
    };
    const std::string n1 = fc_.address("n1");
    const Case cases[] = {
        {{"10.1.2.3", n1, "fd00::1"}, true},
        {{"10.1.2.3", n1 + "0"}, false},  // a longer address is not the node's
        {{"10.1.2.3"}, false},
        {{}, false},
    };
    for (const auto& cs : cases) {
        fresh_context();
        context_->set_host_addresses(cs.own);
        StubCommands stubs;
        stubs.add("docker", "exit 0");
        auto node = make_node(n1, fc_.port("n1"));
        ASSERT_TRUE(node->alive());
        EXPECT_EQ(node->is_localhost(), cs.localhost) << ::testing::PrintToString(cs.own);
        EXPECT_EQ(stubs.runs("docker"), 0u);
    }

    // A node that does not answer is never the local host.
    fresh_context();
    context_->set_host_addresses({n1});
    ASSERT_EQ(fc_.control("down n1"), "ok");
    auto node = make_node(n1, fc_.port("n1"));
    EXPECT_FALSE(node->alive());
    EXPECT_FALSE(node->is_localhost());
}

// The node on this host is the cluster's self node.
TEST_F(NodeCore, TheNodeOnThisHostIsTheSelfNode) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
    context_->set_host_addresses({"10.9.9.9", fc_.address("n2")});
    Cluster& c = connect({seed("n1")});
    ASSERT_EQ(c.nodes().size(), 3u);
    EXPECT_TRUE(c.is_localhost_a_node());
    EXPECT_EQ(c.get_self_node(), "BB9000000000002");
}

// The host's addresses are read without starting a process, and they are
// the set `hostname -I` prints.
TEST(HostAddresses, TheSetHostnamePrints) {
    RunResult r = run_program("/bin/sh", {"-c", "hostname -I"});
    if (r.status != 0) GTEST_SKIP() << "no hostname -I here: " << r.err;
    std::istringstream words(r.out);
    std::set<std::string> printed{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    std::vector<std::string> read = host_addresses();
    EXPECT_EQ(std::set<std::string>(read.begin(), read.end()), printed);
}

// A probe that hangs is stopped at its time limit, and its node is built.
TEST_F(NodeCore, HangingProbesAreStoppedAtTheirTimeLimit) {
    fc_.start(FakeCluster::multi_node_fixture({"n1"}));
    StubCommands stubs;
    stubs.add("docker", "exec sleep 3");
    auto local = make_node("localhost", 9, std::chrono::milliseconds(100));
    EXPECT_FALSE(local->alive());
    EXPECT_TRUE(local->is_localhost()) << "a docker run that did not succeed finds no server container";
}

// Cancelling a node's construction while the node is slow to answer ends it
// as a cancellation: nothing is logged as a failed connect, and no
// unreachable placeholder is made.
TEST_F(NodeCore, CancelledConstructionIsNoFailure) {
    fc_.start(FakeCluster::multi_node_fixture({"n1"}));
    ASSERT_EQ(fc_.control("fault n1 * delay 10000"), "ok");
    LogCapture logs;
    asio::cancellation_signal cancel;
    bool done = false;
    std::exception_ptr failure;
    std::unique_ptr<Node> node;
    asio::co_spawn(io_, async_create<Node>(fc_.address("n1"), fc_.port("n1"), NodeSettings{}),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::unique_ptr<Node> n) {
                       failure = e;
                       node = std::move(n);
                       done = true;
                   }));
    io_.restart();
    // Cancel once the node's first request has reached the fake, which is
    // then holding its answer back.
    while (fc_.requests("n1").empty()) io_.run_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(done);
    cancel.emit(asio::cancellation_type::terminal);
    while (!done && io_.run_one() > 0) {
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(is_cancellation(failure));
    EXPECT_FALSE(logs.contains("failed")) << logs.text();
    EXPECT_FALSE(logs.contains("skipped")) << logs.text();
}

}  // namespace node_core_test
}  // namespace zv::test
