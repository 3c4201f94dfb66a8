// A password longer than the hash takes is reported with that cause, in
// live mode and in raw-info mode alike; one just within it logs in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

namespace zv {
namespace password_limit_test {

using test::FakeCluster;
using test::RunOptions;
using test::TempDir;

TEST(PasswordLimit, TheHashsInputLimitIsTheReportedCause) {
    ZV_REQUIRE_FAKE_NODES();
    // The node stores the hash of exactly 511 p's, and every longer password tried below is also
    // all p's. A shell that silently cut 512 or 600 bytes down to 511 would therefore match the
    // hash and log in, which the status check would catch.
    const std::string longest(511, 'p');
    FakeCluster fc(FakeCluster::multi_node_fixture(
        {"n1"}, "{\"users\":[{\"user\":\"admin\",\"password_hash\":\"" + FakeCluster::password_hash(longest) +
                    "\",\"roles\":[\"sys-admin\"]}]}"));
    TempDir home;
    RunOptions o;
    o.env["HOME"] = home.path();
    struct Case {
        size_t length;
        bool raw_info;
    };
    // 512 is the first length over the limit and 511 the last within it, so an off-by-one in
    // either direction fails a case.
    for (const Case& c : {Case{512, false}, Case{512, true}, Case{600, false}, Case{600, true}, Case{511, false},
                          Case{511, true}}) {
        std::vector<std::string> args = {"--no-config-file", "-h", fc.seed("n1"), "-U", "admin", "-P",
                                         std::string(c.length, 'p'), "-e", c.raw_info ? "build" : "help exit"};
        if (c.raw_info) args.insert(args.begin(), "--zvinfo-mode");
        auto r = test::run_zvsh(args, o);
        std::string label = std::to_string(c.length) + (c.raw_info ? " raw-info" : " live");
        // Checked ahead of the branch so that it covers the 511-byte logins too, which leave the
        // loop body early.
        EXPECT_EQ(r.err.find("bcrypt not installed"), std::string::npos) << label << "\n" << r.err;
        if (c.length == 511) {
            EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
            EXPECT_NE(r.out.find(c.raw_info ? "8.1.0.0" : "Terminate session."), std::string::npos) << label;
            continue;
        }
        // The message must give the full length, so 600 has to be reported as 600 and not as a
        // clipped 511.
        EXPECT_NE(r.status, 0) << label;
        EXPECT_NE(r.err.find("Authentication failed: the password is " + std::to_string(c.length) +
                             " bytes long; the password hash takes at most 511 bytes."),
                  std::string::npos)
            << label << "\n" << r.err;
    }
}

}  // namespace password_limit_test
}  // namespace zv
