// Byte-level checks of the fake nodes' info framing, through raw sockets written here.
#include "tests/e2e/support/fake_cluster.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::test {
namespace zvfake_wire_test {

using namespace std::string_literals;

// Drives single nodes over raw connections with hand-built frames and compares the replies byte
// for byte or by payload. For each test the fixture starts a fresh two-node cluster; the test then
// connects, sends an eight-byte header with its body, and reads one framed reply. The string built
// here may hold zero bytes, because its length is kept apart from its content.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// Info header with a size that fits in the low 16-bit word, as every test request does.
std::string info_header(std::size_t size) {
    // The size fills the last two of six big-endian length bytes: 300 becomes 1 and 44, as 300 >>
    // 8 is 1 and 300 & 0xff is 44.
    return bytes({2, 1, 0, 0, 0, 0, static_cast<int>(size >> 8), static_cast<int>(size & 0xff)});
}

std::string payload_of(const std::string& message) {
    // A message of eight bytes or fewer gives an empty payload; substr alone would throw on one
    // shorter than the header.
    return message.size() > 8 ? message.substr(8) : std::string();
}

class ZvfakeWire : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        cluster_.start(R"({"nodes": [
            {"name": "n1", "node_id": "A1", "build": "7.0.0.1",
             "info": {"statistics": "cluster_size=2;uptime=10",
                      "ns/t\u00e9st": "objects=\u00fcn\u00ef",
                      "me": "{address}:{port} id={node_id} peer={address:n2}:{port:n2} {unknown} {port:nope}",
                      "empty": ""},
             "info_prefix": {"namespace/": "ns={arg};whole={request}"}},
            {"name": "n2", "node_id": "B2"}]})");
    }

    RawConnection connect(const std::string& node = "n1") const {
        return RawConnection(cluster_.address(node), cluster_.port(node));
    }

    FakeCluster cluster_;
};

TEST_F(ZvfakeWire, BuildRequestAndReplyBytes) {
    auto conn = connect();
    ASSERT_TRUE(conn.connected());
    conn.send(bytes({0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}) + "build\n");
    // The request is 6 bytes long and the reply 14, hence 0x06 and 0x0e: 5 for the name, 1 tab, 7
    // for the version and 1 newline.
    EXPECT_EQ(conn.receive_message(), bytes({0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e}) + "build\t7.0.0.1\n");
}

TEST_F(ZvfakeWire, EmptyRequestListsPlainCommands) {
    auto conn = connect();
    conn.send(bytes({2, 1, 0, 0, 0, 0, 0, 0}));
    std::string reply = conn.receive_message();
    // After node and build come the info keys in sorted order. The key with a slash and the prefix
    // entry are left out, and placeholders that name nothing known stay as written.
    EXPECT_EQ(payload_of(reply), "node\tA1\nbuild\t7.0.0.1\nempty\t\nme\t127.0.0.2:" + std::to_string(cluster_.port("n1")) +
                                     " id=A1 peer=127.0.0.3:" + std::to_string(cluster_.port("n2")) +
                                     " {unknown} {port:nope}\nstatistics\tcluster_size=2;uptime=10\n");
    EXPECT_EQ(header_size(reply), payload_of(reply).size());
}

TEST_F(ZvfakeWire, UnknownCommandGetsNoPayload) {
    auto conn = connect();
    conn.send(info_header(8) + "nothing\n");
    EXPECT_EQ(conn.receive_message(), bytes({2, 1, 0, 0, 0, 0, 0, 0}));
    // An empty value is a valid answer, not an unknown command.
    conn.send(info_header(6) + "empty\n");
    EXPECT_EQ(payload_of(conn.receive_message()), "empty\t\n");
}

TEST_F(ZvfakeWire, SeveralCommandsAnswerInOrderAndSkipUnknownOnes) {
    auto conn = connect();
    std::string body = "node\nnothing\nstatistics\n";
    conn.send(info_header(body.size()) + body);
    EXPECT_EQ(payload_of(conn.receive_message()), "node\tA1\nstatistics\tcluster_size=2;uptime=10\n");
}

TEST_F(ZvfakeWire, MultiByteTextLengthsCountBytes) {
    auto conn = connect();
    std::string cmd = "ns/t\xc3\xa9st\n";  // 8 characters, 9 bytes
    conn.send(info_header(9) + cmd);
    std::string reply = conn.receive_message();
    // This is 23 bytes but 20 characters, so a length counted in characters would fail the header
    // check.
    std::string expected = "ns/t\xc3\xa9st\tobjects=\xc3\xbcn\xc3\xaf\n";
    EXPECT_EQ(header_size(reply), expected.size());
    EXPECT_EQ(payload_of(reply), expected);
}

TEST_F(ZvfakeWire, HeaderSplitOverSeveralReads) {
    auto conn = connect();
    std::string msg = info_header(6) + "build\n";
    // Each control round trip lets the server's loop run between the pieces.
    const std::size_t cuts[] = {0, 1, 3, 7, 9, msg.size()};
    // The pieces are 1, 2, 4, 2 and 5 bytes of the 14. The fourth holds the last header byte and
    // the first payload byte, so one read has to be split between header and body.
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        conn.send(msg.substr(cuts[i], cuts[i + 1] - cuts[i]));
        EXPECT_EQ(cluster_.control("ping"), "ok");
    }
    EXPECT_EQ(payload_of(conn.receive_message()), "build\t7.0.0.1\n");
}

TEST_F(ZvfakeWire, PrefixRepliesAndPlaceholders) {
    auto conn = connect();
    std::string body = "namespace/test\nme\n";
    conn.send(info_header(body.size()) + body);
    // In the prefix answer {arg} is the text after namespace/, here test, and {request} is the
    // full command.
    EXPECT_EQ(payload_of(conn.receive_message()),
              "namespace/test\tns=test;whole=namespace/test\nme\t127.0.0.2:" + std::to_string(cluster_.port("n1")) +
                  " id=A1 peer=127.0.0.3:" + std::to_string(cluster_.port("n2")) + " {unknown} {port:nope}\n");
}

TEST_F(ZvfakeWire, BuiltInDiscoveryReplies) {
    auto conn = connect("n2");
    std::string body = "node\nbuild\nconnection\npeers-generation\nservice-clear-std\npeers-clear-std\npeers-tls-std\n";
    conn.send(info_header(body.size()) + body);
    std::string p1 = std::to_string(cluster_.port("n1")), p2 = std::to_string(cluster_.port("n2"));
    EXPECT_EQ(payload_of(conn.receive_message()),
              "node\tB2\nbuild\t8.1.0.0\nconnection\tadmin=false\npeers-generation\t1\n"
              "service-clear-std\t127.0.0.3:" + p2 + "\npeers-clear-std\t1," + p2 + ",[[A1,,[127.0.0.2:" + p1 +
                  "]]]\npeers-tls-std\t1,,[]\n");
}

// A broken frame ends that one connection; the node keeps serving others.
TEST_F(ZvfakeWire, BadFramesCloseOnlyTheirConnection) {
    struct Case {
        const char* what;
        // The size is the six bytes after version and type: 0x10 in the second of them means 16 *
        // 2^32 bytes, or 64 GiB. The admin field cases declare 21 bytes, a 16-byte header plus a
        // four-byte field length and one more byte, so a field length of 9 runs past the end.
        std::string frame;
    };
    const Case cases[] = {
        {"oversized info frame", bytes({2, 1, 0, 0x10, 0, 0, 0, 0})},
        {"largest 48-bit size", bytes({2, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"unknown message type", bytes({2, 7, 0, 0, 0, 0, 0, 1}) + "x"},
        {"admin header cut short", bytes({0, 2, 0, 0, 0, 0, 0, 4}) + bytes({0, 0, 20, 0})},
        {"admin field past the end",
         bytes({0, 2, 0, 0, 0, 0, 0, 21}) + bytes({0, 0, 20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
             bytes({0, 0, 0, 9, 0})},
        {"admin field of length 0",
         bytes({0, 2, 0, 0, 0, 0, 0, 21}) + bytes({0, 0, 20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
             bytes({0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        auto bad = connect();
        bad.send(c.frame);
        // The close is awaited before the second connection opens, so the good request meets a
        // node that has already handled the bad frame.
        EXPECT_TRUE(bad.closed_by_peer()) << c.what;
        auto good = connect();
        good.send(info_header(5) + "node\n");
        EXPECT_EQ(payload_of(good.receive_message()), "node\tA1\n") << c.what;
    }
}

}  // namespace zvfake_wire_test
}  // namespace zv::test
