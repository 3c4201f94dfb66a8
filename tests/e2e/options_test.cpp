// Options and configuration files end to end: the real binary, its status
// and what it says, for values that used to be taken wrongly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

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

}  // namespace
}  // namespace zv
