/*
 * Checks how TLS options are validated and then how whole connections behave over loopback. The
 * option tests build an SSLContext and compare the text of the exception. Most connection tests
 * start a TlsNode with a certificate chosen by file name and pass its port to try_tls, which
 * builds the client context, connects, logs in and asks for the build. A refusal shows as a false
 * connected flag, and its reason as a line in a LogCapture that must exist before the attempt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/live_cluster/client/wire/ssl_context.h"
#include "lib/live_cluster/client/wire/zvsocket.h"
#include "tests/client/support.h"

namespace zv {
namespace tls_test {

using test::cert_dir;
using test::FakeNode;
using test::LogCapture;
using test::LoopbackServer;
using test::run_sync;

std::string cert(const std::string& name) { return cert_dir() + "/" + name; }

// A set of options that works as it stands. Tests change a copy of it, so an error can be put down
// to what they changed.
TlsOptions trusting_ca() {
    TlsOptions o;
    o.enable = true;
    o.cafile = cert("ca.pem");
    return o;
}

// An empty result means the context was built. Exceptions of other types aren't caught and fail
// the calling test.
std::string construction_error(const TlsOptions& o) {
    try {
        SSLContext ctx(o);
        return "";
    } catch (const SSLContextError& e) {
        return e.what();
    }
}

TEST(SSLContextOptions, DisabledBuildsNothing) {
    TlsOptions off;
    // The path doesn't exist, so a context that builds without an error shows that the paths
    // aren't checked while TLS is off.
    off.cafile = "/nonexistent";
    EXPECT_EQ(make_ssl_context(off), nullptr);
    SSLContext ctx(off);
    EXPECT_FALSE(ctx.enabled());
}

TEST(SSLContextOptions, ErrorsNameTheOption) {
    struct Case {
        const char* name;
        std::function<void(TlsOptions&)> set;
        std::string message;
    };
    // The lambdas below hold this string by reference, so it has to stay alive until the loop over
    // the cases is done.
    std::string enc = cert("client_enc.key");
    std::vector<Case> cases = {
        {"wrong key password", [&](TlsOptions& o) { o.keyfile = enc; o.keyfile_password = "nope"; },
         "Invalid key file or bad passphrase " + enc},
        {"missing key password", [&](TlsOptions& o) { o.keyfile = enc; },
         "Invalid key file or bad passphrase " + enc},
        {"password for plain key", [&](TlsOptions& o) { o.keyfile = cert("client.key"); o.keyfile_password = "x"; },
         "Invalid key file or bad passphrase " + cert("client.key")},
        {"key not a key", [&](TlsOptions& o) { o.keyfile = cert("ca.pem"); },
         "Invalid key file or bad passphrase " + cert("ca.pem")},
        {"missing key file", [&](TlsOptions& o) { o.keyfile = "/nonexistent/key.pem"; },
         "Unable to locate key file /nonexistent/key.pem"},
        {"key file is a directory", [&](TlsOptions& o) { o.keyfile = cert_dir(); },
         "--tls-keyfile must be a file, not a directory: " + cert_dir()},
        {"capath is a file", [&](TlsOptions& o) { o.capath = cert("ca.pem"); },
         "--tls-capath must be a directory, not a file: " + cert("ca.pem")},
        {"cafile is a directory", [&](TlsOptions& o) { o.cafile = cert_dir(); },
         "--tls-cafile must be a file, not a directory: " + cert_dir()},
        {"certfile is a directory", [&](TlsOptions& o) { o.certfile = cert_dir(); },
         "--tls-certfile must be a file, not a directory: " + cert_dir()},
        {"crl without capath", [&](TlsOptions& o) { o.crl_check = true; }, "No capath provided to CRL check."},
        {"crl with missing capath", [&](TlsOptions& o) { o.crl_check_all = true; o.capath = "/nonexistent/capath"; },
         "Wrong or empty capath provided to CRL check."},
        {"bad protocol", [&](TlsOptions& o) { o.protocols = "TLSv1.3"; }, "Wrong protocol entry TLSv1.3"},
        {"bad cipher list", [&](TlsOptions& o) { o.cipher_suite = "NO-SUCH-CIPHER"; }, "No cipher can be selected."},
        {"env password unset", [&](TlsOptions& o) { o.keyfile = enc; o.keyfile_password = "env:ZV_UNSET_VAR"; },
         "Invalid keyfile_password env:ZV_UNSET_VAR \nFailed to read environment variable: 'ZV_UNSET_VAR'"},
    };
    // The last case expects the variable to be absent, so a value inherited from the caller's
    // environment is removed first.
    unsetenv("ZV_UNSET_VAR");
    for (const auto& c : cases) {
        // Each case starts from fresh options, so a setting made by one row can't cause the error
        // expected in another.
        TlsOptions o = trusting_ca();
        c.set(o);
        EXPECT_EQ(construction_error(o), c.message) << c.name;
    }
    TlsOptions missing_ca = trusting_ca();
    missing_ca.cafile = "/nonexistent/ca.pem";
    // Just the start is compared, up to the line break; the reason that follows isn't fixed by
    // this test.
    EXPECT_TRUE(construction_error(missing_ca).starts_with("Failed to load CA certificate from cafile=/nonexistent/ca.pem \n "));

    // A CA directory holding certificates but no revocation list.
    std::string certs_only = cert_dir() + "/certs_only";
    std::filesystem::create_directories(certs_only);
    // Overwriting lets the test run again in a certificate directory that still holds the copy
    // from an earlier run.
    std::filesystem::copy_file(cert("ca.pem"), certs_only + "/ca.pem", std::filesystem::copy_options::overwrite_existing);
    TlsOptions no_crl = trusting_ca();
    no_crl.capath = certs_only;
    no_crl.crl_check = true;
    EXPECT_EQ(construction_error(no_crl), "No valid CRL found at capath");
}

TEST(SSLContextOptions, KeyPasswordFromEnvAndFile) {
    setenv("ZV_TEST_TLS_KEYPASS", "keypass", 1);
    std::string pass_file = cert_dir() + "/keypass.txt";
    // The file ends in a newline that isn't part of the password, so the key opens only if the
    // reader strips it. The temporary stream closes at the end of the statement, so the text is on
    // disk before the loop reads it.
    std::ofstream(pass_file) << "keypass\n";
    // The three forms name the same password: through a variable, through a file and directly. The
    // spaces around the file form check that the option is trimmed before its prefix is read.
    for (std::string option : {std::string("env:ZV_TEST_TLS_KEYPASS"), " file:" + pass_file + " ", std::string("keypass")}) {
        TlsOptions o = trusting_ca();
        o.certfile = cert("client.pem");
        o.keyfile = cert("client_enc.key");
        o.keyfile_password = option;
        EXPECT_EQ(construction_error(o), "") << option;
    }
}

TEST(SSLContextOptions, RevocationListIsRead) {
    TlsOptions o = trusting_ca();
    o.capath = cert("capath");
    o.crl_check = true;
    SSLContext ctx(o);
    std::ifstream in(cert("revoked.serial"));
    std::string serial;
    in >> serial;
    // The serial from the file is normalized before the lookup, because the set is keyed by that
    // form and a difference in spelling would miss.
    EXPECT_EQ(ctx.revoked_serials().count(normalize_serial_hex(serial)), 1u);
}

// A TLS fake node serving `server_cert`, optionally asking for a client certificate.
class TlsNode {
public:
    // The replies and users are filled in before the server is created, because it may take
    // connections from then on.
    explicit TlsNode(const std::string& name, bool require_client_cert = false) {
        ctx_ = test::make_server_tls(cert(name + ".pem"), cert(name + ".key"));
        if (require_client_cert) {
            SSL_CTX_load_verify_locations(ctx_, cert("ca.pem").c_str(), nullptr);
            // Asking for a certificate isn't enough: with the peer flag alone, OpenSSL lets a
            // client that sends none go on. The second flag turns a missing certificate into a
            // failed handshake.
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        node_.replies = {{"build", "8.1.0.0"}};
        node_.users = {{"admin", "secret"}};
        server_ = std::make_unique<LoopbackServer>(node_.handler(), ctx_);
    }
    ~TlsNode() {
        // Members are destroyed after this body has run, so without the reset the context would be
        // freed while the server that was given it still exists.
        server_.reset();
        SSL_CTX_free(ctx_);
    }
    int port() const { return server_->port(); }
    FakeNode& node() { return node_; }

private:
    SSL_CTX* ctx_;
    FakeNode node_;
    std::unique_ptr<LoopbackServer> server_;
};

// build keeps its default value when the connection or the login fails, so connected is what tells
// a refused connection from a failed login.
struct Attempt {
    bool connected = false;
    Value build;
};

Attempt try_tls(int port, const TlsOptions& options, std::optional<std::string> tls_name,
                std::optional<std::string> user = std::nullopt, std::string mode = "INTERNAL") {
    Attempt a;
    auto ctx = make_ssl_context(options);
    // The coroutine reaches its captures through the lambda object, which is a temporary. It lives
    // until the end of this full expression, and so through the whole of run_sync.
    run_sync([&]() -> asio::awaitable<void> {
        ConnectionSettings connection;
        connection.user = user;
        connection.password = "secret";
        connection.auth_mode = mode;
        connection.ssl_context = ctx;
        connection.timeout = 2.0;
        ZVSocket s("127.0.0.2", port, tls_name, connection);
        a.connected = co_await s.connect();
        if (!a.connected) co_return;
        // This is called even when no user is set. It must return true then too, or the attempts
        // without a user would never get to the build request.
        bool logged_in = co_await s.login();
        if (logged_in) a.build = co_await s.info(std::string("build"));
    }());
    return a;
}

TEST(TlsConnect, GoodCertificateAndName) {
    TlsNode node("server");
    Attempt a = try_tls(node.port(), trusting_ca(), "zvnode");
    EXPECT_TRUE(a.connected);
    EXPECT_EQ(a.build, Value("8.1.0.0"));
    // The certificate's IP address entry matches too.
    EXPECT_TRUE(try_tls(node.port(), trusting_ca(), "127.0.0.2").connected);
    // EXTERNAL may send the clear password once the stream is encrypted.
    Attempt ext = try_tls(node.port(), trusting_ca(), "zvnode", "admin", "EXTERNAL");
    EXPECT_EQ(ext.build, Value("8.1.0.0"));
    // Two attempts before this one connected without a user, so the count of one belongs to the
    // EXTERNAL attempt.
    EXPECT_EQ(node.node().logins, 1);
}

TEST(TlsConnect, RefusedCertificatesFailOnlyTheConnection) {
    struct Case {
        const char* name;
        const char* server_cert;
        // An absent name is a case of its own: the connection is refused although the certificate
        // itself comes from the trusted CA.
        std::optional<std::string> tls_name;
        bool crl;
        std::string logged;
    };
    std::ifstream in(cert("revoked.serial"));
    std::string serial;
    in >> serial;
    std::vector<Case> cases = {
        {"name not in certificate", "server", "othernode", false,
         "TLS connection exception SSLCertVerificationError: Wrong tls_name 'othernode'"},
        {"certificate for another name", "wrong_name", "zvnode", false,
         "TLS connection exception SSLCertVerificationError: Wrong tls_name 'zvnode'"},
        {"no TLS name", "server", std::nullopt, false,
         "TLS connection exception SSLCertVerificationError: Wrong tls_name None"},
        {"unknown CA", "untrusted", "zvnode", false,
         "TLS connection exception SSLCertVerificationError: certificate verify failed: unable to get local issuer "
         "certificate"},
        {"revoked serial", "revoked", "zvnode", true,
         "TLS connection exception SSLCertVerificationError: Server Certificate is in revoked list: (Serial Number: 0x" +
             normalize_serial_hex(serial) + ")"},
    };
    for (const auto& c : cases) {
        TlsNode node(c.server_cert);
        TlsOptions o = trusting_ca();
        if (c.crl) {
            o.capath = cert("capath");
            o.crl_check = true;
        }
        // A new capture for each case keeps a line logged by an earlier case from satisfying this
        // one.
        LogCapture logs;
        Attempt a = try_tls(node.port(), o, c.tls_name);
        EXPECT_FALSE(a.connected) << c.name;
        EXPECT_TRUE(logs.contains(c.logged)) << c.name << "\n" << testing::PrintToString(logs.lines());
    }
    // Without the CRL check the revoked certificate is still accepted.
    TlsNode revoked("revoked");
    EXPECT_TRUE(try_tls(revoked.port(), trusting_ca(), "zvnode").connected);
    // Nothing trusted at all: every handshake fails verification.
    TlsOptions nothing;
    nothing.enable = true;
    TlsNode good("server");
    EXPECT_FALSE(try_tls(good.port(), nothing, "zvnode").connected);
}

TEST(TlsConnect, ClientCertificateWithEncryptedKey) {
    TlsNode node("server", /*require_client_cert=*/true);
    TlsOptions without = trusting_ca();
    // The server certificate and name are the ones that work elsewhere, so the missing client
    // certificate is what makes this attempt fail.
    EXPECT_FALSE(try_tls(node.port(), without, "zvnode").connected);
    setenv("ZV_TEST_TLS_KEYPASS", "keypass", 1);
    TlsOptions with = trusting_ca();
    with.certfile = cert("client.pem");
    with.keyfile = cert("client_enc.key");
    with.keyfile_password = "env:ZV_TEST_TLS_KEYPASS";
    Attempt a = try_tls(node.port(), with, "zvnode");
    EXPECT_TRUE(a.connected);
    EXPECT_EQ(a.build, Value("8.1.0.0"));
}

TEST(TlsConnect, HandshakeTimeoutTriesNextAddress) {
    // Accepts TCP but never speaks TLS.
    LoopbackServer silent([](test::Conn& c) { c.hang(); });
    LogCapture logs;
    auto ctx = make_ssl_context(trusting_ca());
    // Starts as true so that the check below passes only if the coroutine ran and stored a failed
    // connect.
    bool connected = true;
    run_sync([&]() -> asio::awaitable<void> {
        ConnectionSettings connection;
        connection.ssl_context = ctx;
        // TCP is accepted at once, so it is the wait for the handshake that uses up this limit.
        // The same 0.2 appears in the expected log line, so change the two together.
        connection.timeout = 0.2;
        ZVSocket s("127.0.0.2", silent.port(), "zvnode", connection);
        connected = co_await s.connect();
    }());
    EXPECT_FALSE(connected);
    EXPECT_TRUE(logs.contains("TLS connection exception TimeoutError: Timed out after 0.2 seconds"));
}

}  // namespace tls_test
}  // namespace zv
