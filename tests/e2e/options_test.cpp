// Options and configuration files end to end: the real binary, its status
// and what it says, for values that used to be taken wrongly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/test_certs.h"

namespace zv {
namespace {

using test::FakeCluster;
using test::read_file;
using test::RunOptions;
using test::TempDir;

RunOptions in_home(const TempDir& home) {
    RunOptions o;
    o.env["HOME"] = home.path();
    o.timeout_seconds = 20;
    return o;
}

// A port outside 0-65535 from any source is refused as malformed (status 2)
// with the one message, and nothing is asked of whatever listens on the
// port it would wrap to.
TEST(Ports, OutOfRangeFromEverySourceIsRefused) {
    TempDir home;
    std::string file = home.write("port.conf", "[cluster]\nport = 70000\nhost = \"127.0.0.2\"\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-h", "127.0.0.2", "-p", "70000"}, "port out of range 0-65535: '70000'"},
        {{"-h", "127.0.0.2", "--port=-1"}, "port out of range 0-65535: '-1'"},
        {{"-h", "127.0.0.2", "-p", "18446744073709551616000"}, "port out of range 0-65535: '18446744073709551616000'"},
        {{"-h", "127.0.0.2:70000"}, "port out of range 0-65535: '70000'"},
        {{"--only-config-file", file}, "port out of range 0-65535: '70000'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--no-config-file", "-e", "info"};
        if (c.args.front() == "--only-config-file") args.erase(args.begin());
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = test::run_zvsh(args, in_home(home));
        std::string label = c.args.back();
        EXPECT_EQ(r.status, 2) << label << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << label << "\n" << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find(":4464"), std::string::npos) << label;
    }
}

// A long option takes the next word as its value even when it begins with
// "-", as the usage text of --tls-protocols suggests.
TEST(OptionValues, ALongOptionTakesAValueBeginningWithADash) {
    ZV_REQUIRE_FAKE_NODES();
    auto cert = [](const std::string& name) { return test::test_cert_dir() + "/" + name; };
    FakeCluster fake("{\"tls\":{\"cert\":\"" + cert("server.pem") + "\",\"key\":\"" + cert("server.key") +
                     "\"},\"nodes\":[{\"name\":\"n1\",\"port\":0,\"tls_port\":0,\"build\":\"8.1.0.0\","
                     "\"node_id\":\"BB9000000000001\"}]}");
    TempDir home;
    std::string seed = "127.0.0.2:zvnode:" + std::to_string(fake.tls_port("n1"));
    const std::vector<std::vector<std::string>> forms = {
        {"--tls-protocols", "-all +TLSv1.2"},
        {"--tls-protocols=-all +TLSv1.2"},
        {"--tls-prot", "-all +TLSv1.2"},
        {"--tls_protocols", "-all +TLSv1.2", "--tls-cipher-suite", "-aNULL:HIGH"},
    };
    for (const auto& form : forms) {
        std::vector<std::string> args = {"--no-config-file", "--zvinfo-mode", "--tls-enable", "--tls-cafile",
                                         cert("ca.pem"), "-h", seed, "-e", "build"};
        args.insert(args.end(), form.begin(), form.end());
        auto r = test::run_zvsh(args, in_home(home));
        EXPECT_EQ(r.status, 0) << form.front() << "\n" << r.err;
        EXPECT_NE(r.out.find("8.1.0.0"), std::string::npos) << form.front() << "\n" << r.out << r.err;
    }
}

}  // namespace
}  // namespace zv
