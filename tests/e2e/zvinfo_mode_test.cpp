// Raw-info mode end to end: the real binary against zvfake, plain and TLS.
#include <gtest/gtest.h>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/test_certs.h"

namespace zv {
namespace zvinfo_mode_test {

using test::FakeCluster;
using test::RunOptions;
using test::TempDir;

// Starts a one-node fake cluster from JSON text, runs the shell against its address with a
// temporary home directory, and judges the run by exit status, output and error text. Where the
// wire matters, the requests recorded by the node are read back too. one_node and zvsh carry the
// common parts; tests that need an environment variable or typed input fill RunOptions themselves
// and must add the same two leading flags.
const char* kSecretHash = "$2a$10$Qm3Rt5Vx8Zb1Nd4Kp6Ls2enCTb5RXnp8CXRNMsGm.NHOR1UpoJ47m";  // "secret"

test::RunResult zvsh(const TempDir& home, std::vector<std::string> args) {
    RunOptions o;
    // HOME points at the temporary directory, so files in the user's own home are not picked up
    // through it.
    o.env["HOME"] = home.path();
    args.insert(args.begin(), {"--no-config-file", "--zvinfo-mode"});
    return test::run_zvsh(args, o);
}

std::string one_node(const std::string& top) {
    // TLS is found by text: the quotes keep "tls_port" from matching, and a hit adds the TLS port.
    // A non-empty top lands right after the opening brace, so it must end with a comma.
    bool tls = top.find("\"tls\"") != std::string::npos;
    return "{" + top + "\"nodes\":[{\"name\":\"n1\",\"port\":0,\"build\":\"8.1.0.0\",\"node_id\":\"BB9000000000001\"," +
           (tls ? "\"tls_port\":0," : "") + "\"info\":{\"statistics\":\"a=1;b=2\"}}]}";
}

TEST(ZvinfoMode, LoginThenOneRequestPerCommand) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fake(one_node("\"users\":[{\"user\":\"admin\",\"password_hash\":\"" + std::string(kSecretHash) +
                              "\",\"roles\":[\"sys-admin\"]}],"));
    TempDir home;
    // The list gives four commands: blanks around a name are dropped, and so is the empty entry
    // between the two semicolons.
    auto r = zvsh(home, {"-h", fake.seed("n1"), "-U", "admin", "-P", "secret", "-e", "build;node; statistics ;;bogus"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("8.1.0.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BB9000000000001\n"), std::string::npos);
    EXPECT_NE(r.out.find("a=1;b=2\n"), std::string::npos);
    // An unknown command is reported on standard output and leaves the exit status at 0.
    EXPECT_NE(r.out.find("Error: Invalid command 'bogus'"), std::string::npos);
    EXPECT_EQ(r.err, "");  // raw-info mode prints no start-up lines
    auto reqs = fake.requests("n1");
    // One login and four info requests are the least to expect; the assertion ends the test on
    // fewer, because reqs[0] is read next.
    ASSERT_GE(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].proto, "admin");
    EXPECT_EQ(reqs[0].request, "LOGIN");
    std::vector<std::string> infos;
    for (const auto& q : reqs)
        if (q.proto == "info") infos.push_back(q.request);
    EXPECT_EQ(infos, (std::vector<std::string>{"build", "node", "statistics", "bogus"}));

    auto bad = zvsh(home, {"-h", fake.seed("n1"), "-U", "admin", "-P", "wrong", "-e", "build"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("ERROR: Login failed : No credential or bad credential."), std::string::npos) << bad.err;
}

TEST(ZvinfoMode, SeparatorsOnlyAndClosedPorts) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fake(one_node(""));
    TempDir home;
    auto none = zvsh(home, {"-h", fake.seed("n1"), "-e", " ; ;\n"});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(fake.requests("n1").empty());  // nothing was even connected

    auto closed = zvsh(home, {"-h", "127.0.0.2:1", "-e", "build"});
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("ERROR: Not able to connect any cluster with ('127.0.0.2', 1, None).\n"), std::string::npos)
        << closed.err;
    auto no_seed = zvsh(home, {"-h", "a:x", "-e", "build"});
    EXPECT_EQ(no_seed.status, 1);
}

class ZvinfoTls : public testing::Test {
protected:
    std::string cert(const std::string& name) const { return test::test_cert_dir() + "/" + name; }
};

TEST_F(ZvinfoTls, NamesCasAndRevocation) {
    ZV_REQUIRE_FAKE_NODES();
    // An empty expected_out marks a case that must fail; logged is then the text its error output
    // has to hold. Only the wrong name is checked down to its reason.
    struct Case { std::string server; std::string expected_out; std::string logged; };
    const std::vector<Case> cases = {
        {"server", "8.1.0.0", ""},
        {"wrong_name", "", "TLS connection exception SSLCertVerificationError: Wrong tls_name 'zvnode'"},
        {"untrusted", "", "TLS connection exception"},
        {"revoked", "", "TLS connection exception"},
    };
    for (const auto& c : cases) {
        FakeCluster fake(one_node("\"tls\":{\"cert\":\"" + cert(c.server + ".pem") + "\",\"key\":\"" +
                                  cert(c.server + ".key") + "\"},"));
        TempDir home;
        // The middle part of the seed is the TLS name that the server certificate has to carry.
        std::string seed = "127.0.0.2:zvnode:" + std::to_string(fake.tls_port("n1"));
        // The revoked case depends on --tls-crl-check, since TLS libraries such as OpenSSL do not
        // consult revocation lists unless told to.
        auto r = zvsh(home, {"--debug", "--tls-enable", "--tls-cafile", cert("ca.pem"), "--tls-capath", cert("capath"),
                             "--tls-crl-check", "-h", seed, "-e", "build"});
        if (!c.expected_out.empty()) {
            EXPECT_EQ(r.status, 0) << c.server << r.err;
            EXPECT_NE(r.out.find(c.expected_out), std::string::npos) << c.server;
        } else {
            EXPECT_EQ(r.status, 1) << c.server;
            EXPECT_NE(r.err.find(c.logged), std::string::npos) << c.server << ": " << r.err;
            // The match stops before the port, because one_node asks for port 0 and the real one
            // is known only at run time.
            EXPECT_NE(r.err.find("ERROR: Not able to connect any cluster with ('127.0.0.2', "), std::string::npos);
        }
    }
}

TEST_F(ZvinfoTls, MutualTlsKeyPasswordsAndBadContexts) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fake(one_node("\"tls\":{\"cert\":\"" + cert("server.pem") + "\",\"key\":\"" + cert("server.key") +
                              "\",\"ca\":\"" + cert("ca.pem") + "\",\"require_client_cert\":true},"));
    TempDir home;
    std::string seed = "127.0.0.2:zvnode:" + std::to_string(fake.tls_port("n1"));
    // The file ends in a newline that is not part of the password, so the file: form works only if
    // it is dropped.
    std::string pwfile = home.write("keypass.txt", "keypass\n");
    std::vector<std::string> base = {"--tls-enable", "--tls-cafile", cert("ca.pem"), "--tls-certfile",
                                     cert("client.pem"), "--tls-keyfile", cert("client_enc.key"), "-h", seed,
                                     "-e", "build"};
    // These are three spellings of one password: from the environment, from a file, and given
    // directly. The client key is encrypted, so a run that took the wrong text would fail as the
    // "nope" run below does.
    for (const std::string& pw : {std::string("env:ZV_TEST_KEYPASS"), "file:" + pwfile, std::string("keypass")}) {
        auto args = base;
        args.insert(args.end(), {"--tls-keyfile-password", pw});
        RunOptions o;
        o.env["HOME"] = home.path();
        o.env["ZV_TEST_KEYPASS"] = "keypass";
        args.insert(args.begin(), {"--no-config-file", "--zvinfo-mode"});
        auto r = test::run_zvsh(args, o);
        EXPECT_EQ(r.status, 0) << pw << ": " << r.err;
        EXPECT_NE(r.out.find("8.1.0.0"), std::string::npos) << pw;
    }
    // Without a client certificate the server refuses the handshake.
    auto refused = zvsh(home, {"--tls-enable", "--tls-cafile", cert("ca.pem"), "-h", seed, "-e", "build"});
    EXPECT_EQ(refused.status, 1);

    // A wrong key password: the context cannot be built at all.
    auto args = base;
    args.insert(args.end(), {"--tls-keyfile-password", "nope"});
    auto wrong = zvsh(home, args);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("ERROR: SSLContext creation Exception: "), std::string::npos) << wrong.err;
    // The prompt for a key password reads one line when input is not a terminal.
    auto prompted_args = base;
    // The option comes last and without a value, which is what asks for the prompt; the other
    // flags are therefore put in front and not behind it.
    prompted_args.insert(prompted_args.end(), {"--tls-keyfile-password"});
    prompted_args.insert(prompted_args.begin(), {"--no-config-file", "--zvinfo-mode"});
    RunOptions o;
    o.env["HOME"] = home.path();
    o.input = "keypass\n";
    auto prompted = test::run_zvsh(prompted_args, o);
    EXPECT_EQ(prompted.status, 0) << prompted.err;
}

TEST(ZvinfoMode, ExternalAuthNeedsTls) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fake(one_node("\"users\":[{\"user\":\"admin\",\"password_hash\":\"" + std::string(kSecretHash) +
                              "\",\"roles\":[\"sys-admin\"]}],"));
    TempDir home;
    // The mode is accepted in lower case, though the message names it in capitals.
    auto r = zvsh(home, {"-h", fake.seed("n1"), "-U", "admin", "-P", "secret", "--auth", "external", "-e", "build"});
    EXPECT_NE(r.err.find("TLS is required for authentication mode: EXTERNAL"), std::string::npos) << r.err;
    for (const auto& q : fake.requests("n1")) EXPECT_EQ(q.fields.count("CLEAR_PASSWORD"), 0u);  // never sent in the clear
    // EXTERNAL_INSECURE is the mode that permits the login without TLS, so the run succeeds on the
    // same plain port.
    auto insecure = zvsh(home, {"-h", fake.seed("n1"), "-U", "admin", "-P", "secret", "--auth", "EXTERNAL_INSECURE",
                                "-e", "build"});
    EXPECT_EQ(insecure.status, 0) << insecure.err;
}

}  // namespace zvinfo_mode_test
}  // namespace zv
