// TLS service of the fake nodes: server certificate, mutual TLS and certificate logins,
// with a test CA made here by the openssl command and its s_client as the peer.
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::test {
namespace zvfake_tls_test {

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The command reaches bash inside single quotes, so it must not contain a single quote itself. Its
// output is thrown away and the caller gets the status from system, where 0 means success.
int run(const std::string& command) {
    return std::system(("bash -c '" + command + "' >/dev/null 2>&1").c_str());
}

// A CA, a server certificate for n1 (name and IP) and a client certificate for "alice".
class TestPki {
public:
    TestPki() {
        char templ[] = "/tmp/zvfake-pki.XXXXXX";
        dir = ::mkdtemp(templ);
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        write_file(dir + "/srv.ext", "subjectAltName=DNS:n1,IP:127.0.0.2\n");
        ok = run("cd " + dir + " && openssl req -x509 " + key + " -keyout ca.key -out ca.pem -subj /CN=test-ca -days 2") == 0;
        for (const char* who : {"srv", "alice"}) {
            std::string cn = std::string(who) == "srv" ? "n1" : who;
            std::string ext = std::string(who) == "srv" ? " -extfile srv.ext" : "";
            // Once a step fails, the && on ok skips the remaining certificates, so ok ends up true
            // only if all openssl calls worked. The extension file belongs to the signing step,
            // which puts the subject names into srv.pem; alice.pem is signed without one.
            ok = ok && run("cd " + dir + " && openssl req " + key + " -keyout " + who + ".key -out " + who + ".csr -subj /CN=" + cn +
                           " && openssl x509 -req -in " + who + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " +
                           who + ".pem" + ext) == 0;
        }
    }
    ~TestPki() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    bool ok = false;
};

// The size goes into the last head byte alone, so this head and info_request suit payloads of up
// to 255 bytes. As an example, node, a tab, A1 and a newline make 4 + 1 + 2 + 1 = 8.
std::string info_head(int size) {
    return std::string{2, 1, 0, 0, 0, 0, 0, static_cast<char>(size)};
}

std::string info_request(const std::string& commands) {
    return std::string{2, 1, 0, 0, 0, 0, 0, static_cast<char>(commands.size())} + commands;
}

// An unknown message type makes the node close the connection once it has answered the rest.
const std::string END_FRAME = std::string{2, 7, 0, 0, 0, 0, 0, 0};

class ZvfakeTls : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        // Checked before pki_.ok because pki_ is already built by now: without openssl its ok is
        // false, and the test would fail instead of being skipped.
        if (run("command -v openssl") != 0) GTEST_SKIP() << "no openssl command";
        ASSERT_TRUE(pki_.ok) << "could not make the test certificates";
    }

    // The fixture asks for TLS port 0, and exchange() gets the port to connect to from the
    // cluster. The listed user has the same name as the common name in the client certificate.
    void start(bool require_client_cert) {
        cluster_.start(R"({"tls": {"cert": ")" + pki_.dir + R"(/srv.pem", "key": ")" + pki_.dir + R"(/srv.key", "ca": ")" +
                       pki_.dir + R"(/ca.pem", "require_client_cert": )" + (require_client_cert ? "true" : "false") +
                       R"(}, "users": [{"user": "alice", "password_hash": ")" + FakeCluster::password_hash("pw") +
                       R"("}], "nodes": [{"name": "n1", "node_id": "A1", "tls_port": 0, "tls_name": "n1"}]})");
    }

    // Sends the bytes over TLS with openssl s_client; returns what came back.
    std::string exchange(const std::string& bytes, bool with_client_cert) {
        write_file(cluster_.dir() + "/req.bin", bytes + END_FRAME);
        std::string cert = with_client_cert ? " -cert " + pki_.dir + "/alice.pem -key " + pki_.dir + "/alice.key" : "";
        // With -quiet, s_client does not stop at the end of its input, so the run ends when the
        // node closes the connection after END_FRAME, or after 10 seconds. The status is not
        // checked: the shell creates reply.bin before the client starts, so a refused handshake
        // reads back as an empty reply.
        run("timeout 10 openssl s_client -quiet -verify_return_error -connect 127.0.0.2:" +
            std::to_string(cluster_.tls_port("n1")) + " -CAfile " + pki_.dir + "/ca.pem" + cert + " < " + cluster_.dir() +
            "/req.bin > " + cluster_.dir() + "/reply.bin");
        return read_file(cluster_.dir() + "/reply.bin");
    }

    // Declared before cluster_ and therefore destroyed after it, so the certificate files outlast
    // the nodes configured with them.
    TestPki pki_;
    FakeCluster cluster_;
};

// The 16 in the last head byte counts the four bytes after the head plus the 12 zero bytes.
const std::string PKI_LOGIN = std::string{0, 2, 0, 0, 0, 0, 0, 16, 0, 0, 20, 0} + std::string(12, '\0');

TEST_F(ZvfakeTls, ServesTlsWithTheFixtureCertificate) {
    start(false);
    std::string reply = exchange(info_request("node\n"), false);
    EXPECT_EQ(reply, info_head(25) + "ERROR::not authenticated\n");
    auto logged = cluster_.requests("n1");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].tls);
    EXPECT_EQ(logged[0].listener, "tls");
}

TEST_F(ZvfakeTls, CertificateLoginNeedsAVerifiedCertificate) {
    start(false);
    std::string without = exchange(PKI_LOGIN, false);
    // Guards the index below. Byte 9 is the second byte behind the 8-byte head; it is 0 for an
    // accepted login and not 0 here.
    ASSERT_GE(without.size(), 24u);
    EXPECT_EQ(static_cast<int>(without[9]), 65);

    std::string with = exchange(PKI_LOGIN + info_request("node\n"), true);
    ASSERT_GE(with.size(), 24u + 8u);
    EXPECT_EQ(static_cast<int>(with[9]), 0);
    // The length of the login reply is read from its own head, so the info reply is found right
    // behind it however long the login reply is.
    std::size_t login_size = 8 + header_size(with);
    EXPECT_EQ(with.substr(login_size), info_head(8) + "node\tA1\n");
}

TEST_F(ZvfakeTls, MutualTlsRefusesClientsWithoutCertificate) {
    start(true);
    EXPECT_EQ(exchange(info_request("node\n"), false), "");
    std::string with = exchange(PKI_LOGIN + info_request("node\n"), true);
    ASSERT_GE(with.size(), 24u);
    EXPECT_EQ(with.substr(8 + header_size(with)), info_head(8) + "node\tA1\n");
    EXPECT_EQ(cluster_.control("ping"), "ok") << "a failed handshake leaves the process serving";
}

}  // namespace zvfake_tls_test
}  // namespace zv::test
