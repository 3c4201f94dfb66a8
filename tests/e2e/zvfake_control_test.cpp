// Faults on demand, nodes going down and up, run-time replies and the request log of
// the fake nodes, checked through raw sockets and the control socket.
#include "tests/e2e/support/fake_cluster.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::test {
namespace zvfake_control_test {

using namespace std::chrono_literals;

// Builds the eight header bytes, 2 and 1 followed by a six-byte big-endian length, and then the
// commands. Only the two low length bytes are filled, so the commands may take up to 65535 bytes.
// The casts are needed because a brace list refuses to narrow a size to char. Empty commands give
// a bare header, which RequestLogEntries uses.
std::string info_request(const std::string& commands) {
    return std::string{2, 1, 0, 0, 0, 0, static_cast<char>(commands.size() >> 8), static_cast<char>(commands.size() & 0xff)} +
           commands;
}

// Drops the eight header bytes. A message with no body and no message at all both come out as an
// empty string, so tests that must tell these apart look at the raw message or at
// closed_by_peer().
std::string payload_of(const std::string& message) {
    return message.size() > 8 ? message.substr(8) : std::string();
}

// Each test starts its own cluster, so faults, replies and log entries set by one test do not
// reach the next. The fixture has no users, which is why info requests are answered without a
// login and an unforced LOGIN ends in code 52. Only n2 has an admin listener, and the tests ask
// the cluster for the port numbers.
class ZvfakeControl : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        cluster_.start(R"({"nodes": [
            {"name": "n1", "node_id": "A1", "info": {"statistics": "a=1", "slow": "done", "config": "x=1"},
             "faults": [{"request": "slow", "kind": "delay", "arg": 20}]},
            {"name": "n2", "node_id": "B2", "admin_port": 0}]})");
    }

    // The timeout matters to tests that expect silence, since they have to wait it out.
    // NoAnswerKeepsTheConnectionSilent passes 300 ms for that reason.
    RawConnection connect(const std::string& node = "n1", std::chrono::milliseconds timeout = 5s) const {
        return RawConnection(cluster_.address(node), cluster_.port(node), timeout);
    }

    // Opens a new connection on every call, so an earlier connection that a fault silenced or
    // closed has no effect here. Each call also adds one to the node's accept count, which
    // DownAndUpOnTheSamePorts relies on.
    std::string ask(const std::string& commands, const std::string& node = "n1") const {
        auto conn = connect(node);
        conn.send(info_request(commands));
        return payload_of(conn.receive_message());
    }

    FakeCluster cluster_;
};

// The table fixes how the error text is turned into a reply: "boom" gets the prefix ERROR::, a
// text that already starts with ERROR: is passed through as it is, and no text gives a bare ERROR.
// notauth differs in kind, as it replaces the whole reply and not just the value after the
// command's name. The last row has a fault on another command and expects the normal value.
TEST_F(ZvfakeControl, ValueFaults) {
    struct Case {
        const char* fault;
        const char* reply;
    };
    const Case cases[] = {
        {"fault n1 statistics delay 20", "statistics\ta=1\n"},
        {"fault n1 statistics error boom", "statistics\tERROR::boom\n"},
        {"fault n1 statistics error ERROR:201:namespace not found", "statistics\tERROR:201:namespace not found\n"},
        {"fault n1 statistics error", "statistics\tERROR\n"},
        {"fault n1 statistics notauth", "ERROR::not authenticated\n"},
        {"fault n1 stat* error pre", "statistics\tERROR::pre\n"},
        {"fault * * error all", "statistics\tERROR::all\n"},
        {"fault n1 other error x", "statistics\ta=1\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(cluster_.control(c.fault), "ok") << c.fault;
        EXPECT_EQ(ask("statistics\n"), c.reply) << c.fault;
        // Removes the fault before the next row. Otherwise rows would run with several matching
        // faults at once, and the last row, which expects no effect, would still meet the "* *"
        // fault before it.
        ASSERT_EQ(cluster_.control("clear *"), "ok");
    }
}

TEST_F(ZvfakeControl, FaultHitsOnlyItsCommandInABatch) {
    ASSERT_EQ(cluster_.control("fault n1 config error bad"), "ok");
    // The reply keeps the order of the request, one line per command, so the fault replaces the
    // middle line and leaves its neighbours alone.
    EXPECT_EQ(ask("node\nconfig\nstatistics\n"), "node\tA1\nconfig\tERROR::bad\nstatistics\ta=1\n");
}

TEST_F(ZvfakeControl, NoAnswerKeepsTheConnectionSilent) {
    ASSERT_EQ(cluster_.control("fault n1 statistics noanswer"), "ok");
    auto conn = connect("n1", 300ms);
    conn.send(info_request("statistics\n"));
    EXPECT_EQ(conn.receive(8), "");
    // An empty receive alone could also mean that the node had hung up. This check separates a
    // request left unanswered from a closed connection.
    EXPECT_FALSE(conn.closed_by_peer());
    EXPECT_EQ(ask("node\n"), "node\tA1\n") << "other requests are still answered";
}

TEST_F(ZvfakeControl, CloseSendsPartOfTheReply) {
    ASSERT_EQ(cluster_.control("fault n1 statistics close"), "ok");
    auto conn = connect();
    conn.send(info_request("statistics\n"));
    std::string got = conn.receive_message();
    // Has to stop the test on a short message, because got.size() - 8 below is unsigned and would
    // wrap to a huge number.
    ASSERT_GE(got.size(), 8u);
    // The header announces the full reply, 15 bytes for "statistics\ta=1\n", while fewer bytes
    // follow it. A client therefore sees a message cut off in the middle, not a short but complete
    // one.
    EXPECT_EQ(header_size(got), std::string("statistics\ta=1\n").size());
    EXPECT_LT(got.size() - 8, header_size(got));
    EXPECT_TRUE(conn.closed_by_peer());
}

TEST_F(ZvfakeControl, GarbageHeader) {
    ASSERT_EQ(cluster_.control("fault n1 * garbage"), "ok");
    auto conn = connect();
    conn.send(info_request("node\n"));
    // Reads a fixed eight bytes, since eight bytes of 0xff hold no length that a message could be
    // read by.
    EXPECT_EQ(conn.receive(8), std::string(8, '\xff'));
}

// A delay changes when the reply comes and not what it says, so the text is the same with the
// fixture's 20 ms fault and after clear has removed it.
TEST_F(ZvfakeControl, FixtureFaultsApply) {
    EXPECT_EQ(ask("slow\n"), "slow\tdone\n");
    ASSERT_EQ(cluster_.control("clear n1"), "ok");
    EXPECT_EQ(ask("slow\n"), "slow\tdone\n");
}

// Sends a LOGIN without fields: a 16-byte record with command 20 in byte 2 and a field count of
// zero. Without a fault the answer is 52, so 52 in the last two cases means that the delay, or the
// fault on another command, left the result alone. An error fault gives 1 unless its text is a
// number, as 75 is.
TEST_F(ZvfakeControl, AdminFaultsForceResultCodes) {
    auto login = [&](const char* fault) {
        // Faults from earlier calls must go first, or "code 54" on LOGIN would still be in force
        // in the later cases. EXPECT is used because ASSERT returns without a value, which a
        // lambda returning int cannot do.
        EXPECT_EQ(cluster_.control("clear n1"), "ok");
        EXPECT_EQ(cluster_.control(fault), "ok");
        auto conn = connect();
        std::string body(16, '\0');
        body[2] = 20;
        conn.send(std::string{0, 2, 0, 0, 0, 0, 0, 16} + body);
        std::string reply = conn.receive_message();
        // The result code is the second byte of the record, at offset 9 behind the eight header
        // bytes. The check for 24 bytes covers header and record, and -1 cannot be mistaken for a
        // code because the cast to unsigned char keeps codes within 0 to 255.
        return reply.size() >= 24 ? static_cast<int>(static_cast<unsigned char>(reply[9])) : -1;
    };
    EXPECT_EQ(login("fault n1 LOGIN code 54"), 54);
    EXPECT_EQ(login("fault n1 LOGIN notauth"), 80);
    EXPECT_EQ(login("fault n1 LOGIN error"), 1);
    EXPECT_EQ(login("fault n1 LOGIN error boom"), 1);
    EXPECT_EQ(login("fault n1 LOGIN error 75"), 75);
    EXPECT_EQ(login("fault n1 LOG* delay 5"), 52);
    EXPECT_EQ(login("fault n1 AUTHENTICATE code 54"), 52) << "a fault on another command leaves LOGIN alone";
}

TEST_F(ZvfakeControl, DownAndUpOnTheSamePorts) {
    int port = cluster_.port("n2");
    auto held = connect("n2");
    held.send(info_request("node\n"));
    // A connect can succeed while the connection still waits in the listen queue. Only a reply
    // proves that the node has accepted it, so the two counts below are read after this.
    ASSERT_EQ(payload_of(held.receive_message()), "node\tB2\n") << "the node has taken the connection";
    EXPECT_EQ(cluster_.control("conns n2"), "ok 1");
    EXPECT_EQ(cluster_.control("accepts n2"), "ok 1");
    ASSERT_EQ(cluster_.control("down n2"), "ok");
    EXPECT_TRUE(held.closed_by_peer());
    EXPECT_FALSE(connect("n2").connected());
    // Going down closes the admin listener along with the normal one.
    EXPECT_FALSE(RawConnection(cluster_.address("n2"), cluster_.admin_port("n2")).connected());
    EXPECT_EQ(ask("node\n"), "node\tA1\n");
    ASSERT_EQ(cluster_.control("up n2"), "ok");
    EXPECT_EQ(cluster_.port("n2"), port);
    EXPECT_EQ(ask("node\n", "n2"), "node\tB2\n");
    // The two are the held connection and the ask() after "up". The attempts made while the node
    // was down were not accepted and add nothing.
    EXPECT_EQ(cluster_.control("accepts n2"), "ok 2") << "closed connections still count";
    EXPECT_EQ(cluster_.control("up n2"), "ok") << "up on a node that is up changes nothing";
}

// A node the cluster lost is named only by the alumni lists and answers
// nothing; a node the others do not list still lists them.
TEST(ZvfakePeerLists, AlumniOnlyAndUnlistedNodes) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(R"({"nodes": [{"name": "n1", "node_id": "A1"},
                                 {"name": "n2", "node_id": "B2", "alumni_only": true},
                                 {"name": "n3", "node_id": "C3", "unlisted": true}]})");
    // One list entry is the node id, an empty field and the list of addresses, in the form
    // [id,,[address:port]].
    const std::string b2 = "[B2,,[" + fc.seed("n2") + "]]", a1 = "[A1,,[" + fc.seed("n1") + "]]";
    const std::string p1 = std::to_string(fc.port("n1")), p3 = std::to_string(fc.port("n3"));
    // n1's peer list is empty because n2 is alumni-only and n3 is unlisted. Its alumni list names
    // n2 but still leaves n3 out.
    EXPECT_EQ(ask_info(fc.address("n1"), fc.port("n1"), "peers-clear-std\nalumni-clear-alt\n"),
              "peers-clear-std\t1," + p1 + ",[]\nalumni-clear-alt\t1," + p1 + ",[" + b2 + "]\n");
    // Seen from n3, n1 is a peer, and the alumni list holds n1 as well as the lost n2.
    EXPECT_EQ(ask_info(fc.address("n3"), fc.port("n3"), "peers-clear-alt\nalumni-clear-std\n"),
              "peers-clear-alt\t1," + p3 + ",[" + a1 + "]\nalumni-clear-std\t1," + p3 + ",[" + a1 + "," + b2 + "]\n");
    EXPECT_FALSE(RawConnection(fc.address("n2"), fc.port("n2")).connected());
    // An alumni-only node starts down but has its port already, so "up" is enough to make it
    // answer.
    ASSERT_EQ(fc.control("up n2"), "ok");
    EXPECT_NE(ask_info(fc.address("n2"), fc.port("n2"), "node\n"), "");
}

TEST_F(ZvfakeControl, RepliesChangedAtRunTime) {
    ASSERT_EQ(cluster_.control("set n1 statistics a=2;b=3"), "ok");
    // Quotes let a command name contain a space. The raw string sends a backslash and a t as two
    // characters, and the control side turns them into the tab seen in the reply.
    ASSERT_EQ(cluster_.control(R"(set n1 "odd name" tab\there)"), "ok");
    // Placeholders are filled in by the node: {address} and {port} are n1's own, while
    // {node_id:n2} takes the id of the named node.
    ASSERT_EQ(cluster_.control("set n1 where {address}:{port} {node_id:n2}"), "ok");
    ASSERT_EQ(cluster_.control("set n1 blank"), "ok");
    ASSERT_EQ(cluster_.control("build n1 9.0.0.1"), "ok");
    // Compare with "blank" above: a reply set to nothing still gives a line with an empty value,
    // whereas an unset command gives no line at all, so config is missing from the expected text.
    ASSERT_EQ(cluster_.control("unset n1 config"), "ok");
    EXPECT_EQ(ask("statistics\nodd name\nwhere\nblank\nbuild\nconfig\n"),
              "statistics\ta=2;b=3\nodd name\ttab\there\nwhere\t127.0.0.2:" + std::to_string(cluster_.port("n1")) +
                  " B2\nblank\t\nbuild\t9.0.0.1\n");
}

TEST_F(ZvfakeControl, ControlErrors) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // All lines go to the same process, so the closing "ping" also shows that it still takes
    // commands after the eight errors.
    const Case cases[] = {
        {"", "error empty command"},
        {"bogus", "error unknown command bogus"},
        {"down", "error usage: down <node|*>"},
        {"fault nope x delay 1", "error unknown node nope"},
        {"fault n1 x explode", "error unknown fault kind explode"},
        {"fault n1 x delay soon", "error delay needs milliseconds"},
        {"fault n1 x code 300", "error code needs a result code 0-255"},
        {"advance later", "error advance needs a number of seconds"},
        {"ping", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(cluster_.control(c.line), c.answer) << c.line;
}

TEST_F(ZvfakeControl, AdminPortAnswersConnection) {
    RawConnection admin(cluster_.address("n2"), cluster_.admin_port("n2"));
    admin.send(info_request("connection\nadmin-clear-std\n"));
    // The same "connection" command is answered by listener: true on the admin port, false on the
    // normal port of the same node.
    EXPECT_EQ(payload_of(admin.receive_message()),
              "connection\tadmin=true\nadmin-clear-std\t127.0.0.3:" + std::to_string(cluster_.admin_port("n2")) + "\n");
    EXPECT_EQ(ask("connection\n", "n2"), "connection\tadmin=false\n");
}

TEST_F(ZvfakeControl, RequestLogEntries) {
    {
        auto conn = connect();
        conn.send(info_request("node\nstatistics\n"));
        conn.receive_message();
        // An info request without commands is logged too, as one entry with an empty request.
        conn.send(info_request(""));
        conn.receive_message();
    }
    RawConnection admin(cluster_.address("n2"), cluster_.admin_port("n2"));
    admin.send(info_request("connection\n"));
    admin.receive_message();

    auto n1 = cluster_.requests("n1");
    // Two messages make three entries, because each command in a batch is logged on its own. The
    // test has to stop here on another count, as the entries are indexed below.
    ASSERT_EQ(n1.size(), 3u);
    EXPECT_EQ(n1[0].request, "node");
    EXPECT_EQ(n1[1].request, "statistics");
    EXPECT_EQ(n1[2].request, "");
    for (const auto& r : n1) {
        EXPECT_EQ(r.proto, "info");
        EXPECT_EQ(r.listener, "std");
        EXPECT_FALSE(r.tls);
        // Entries carry the connection they came in on, so both messages share one number, while
        // n2's connection below has a different one.
        EXPECT_EQ(r.conn, n1[0].conn);
        EXPECT_TRUE(r.fields.empty());
    }
    auto n2 = cluster_.requests("n2");
    ASSERT_EQ(n2.size(), 1u);
    EXPECT_EQ(n2[0].listener, "admin");
    EXPECT_NE(n2[0].conn, n1[0].conn);
    EXPECT_EQ(cluster_.requests().size(), 4u);
}

TEST(ZvfakeStart, BadFixturesAreRefused) {
    ZV_REQUIRE_FAKE_NODES();
    struct Case {
        const char* fixture;
        const char* message;
    };
    const Case cases[] = {
        {R"({"nodes": []})", "fixture nodes: must be a non-empty list"},
        {R"({"nodes": [{"name": "a", "address": "10.0.0.1"}]})", "address 10.0.0.1 is not a loopback address"},
        {R"({"nodes": [{"name": "a"}, {"name": "a"}]})", "name given twice"},
        {R"({"nodes": [{"name": "a", "port": 70000}]})", "\"port\" outside 0-65535"},
        {R"({"nodes": [{"name": "a", "tls_port": 0}]})", "\"tls_port\" needs a top-level \"tls\""},
        {R"({"users": [{"user": "u", "password_hash": "plain"}], "nodes": [{"name": "a"}]})", "bcrypt hash"},
        {R"({"nodes": [{"name": "a", "faults": [{"request": "x", "kind": "boom"}]}]})", "unknown fault kind"},
        {R"({"nodes": [)", "not valid JSON"},
    };
    // Every row needs a fresh cluster that fails to start. The exception text must hold both the
    // program's complaint and its exit status 2, so a start that fails for some other reason does
    // not pass.
    for (const auto& c : cases) {
        FakeCluster cluster;
        try {
            cluster.start(c.fixture);
            ADD_FAILURE() << "started with " << c.fixture;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("status 2"), std::string::npos) << e.what();
        }
    }
}

TEST(ZvfakeStart, MultiNodeFixtureNamesEveryPeer) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster cluster(FakeCluster::multi_node_fixture({"a", "b", "c"}));
    RawConnection conn(cluster.address("b"), cluster.port("b"));
    conn.send(info_request("service-clear-std\npeers-clear-std\n"));
    std::string pa = std::to_string(cluster.port("a")), pb = std::to_string(cluster.port("b")),
                pc = std::to_string(cluster.port("c"));
    // The asking node leaves itself out: b is the second node, so its list has the ids ending in 1
    // and 3, in fixture order.
    EXPECT_EQ(payload_of(conn.receive_message()),
              "service-clear-std\t127.0.0.3:" + pb + "\npeers-clear-std\t1," + pb + ",[[BB9000000000001,,[127.0.0.2:" + pa +
                  "]],[BB9000000000003,,[127.0.0.4:" + pc + "]]]\n");
    EXPECT_EQ(cluster.stop(), 0) << "SIGTERM ends zvfake cleanly";
}

}  // namespace zvfake_control_test
}  // namespace zv::test
