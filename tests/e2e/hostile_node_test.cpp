// The real binary against a node that misbehaves on purpose: what a reply
// declares costs nothing until it arrives, and a node whose replies are cut
// short, dripped or oversized fails like any failed request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

namespace zv::test {
namespace hostile_node_test {

// Under the address sanitizer the program's own bookkeeping (shadow memory,
// the quarantine of freed blocks) adds a few hundred MiB; a zero-filled
// buffer of the declared size would still go far past either bound.
#if defined(ZV_ADDRESS_SANITIZED)
constexpr long kRssLimitKib = 700 * 1024;
#else
constexpr long kRssLimitKib = 200 * 1024;
#endif

RunResult run_against(const FakeCluster& fc, const TempDir& home, const std::string& command) {
    RunOptions o;
    o.env["HOME"] = home.path();
    return run_zvsh({"--no-config-file", "-h", fc.seed("n1"), "--timeout", "1", "-e", command}, o);
}

TEST(HostileNode, DeclaredSizesCostNothingUntilTheBytesArrive) {
    ZV_REQUIRE_FAKE_NODES();
    struct Case {
        const char* fault;
        const char* why;
    };
    const Case cases[] = {
        {"fault n1 statistics huge", "a header just under the 1 GiB cap, ten bytes behind it"},
        {"fault n1 statistics huge 1073741000", "the same with an explicit size"},
        {"fault n1 statistics drip 2", "a reply sent a byte at a time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeCluster fc(FakeCluster::multi_node_fixture({"n1"}));
        ASSERT_EQ(fc.control(c.fault), "ok");
        TempDir home;
        RunResult r = run_against(fc, home, "show statistics service");
        EXPECT_FALSE(r.signalled) << r.err;
        // The whole program, libraries and all, stays far below what a
        // zero-filled buffer of the declared size would take.
        EXPECT_LT(r.max_rss_kib, kRssLimitKib) << r.err;
    }
}

}  // namespace hostile_node_test
}  // namespace zv::test
