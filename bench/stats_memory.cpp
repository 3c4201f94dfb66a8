// Peak memory of `show statistics service` on a node whose statistics reply
// holds 1,000,000 fields (some 15 MB), against the reply's own size: the
// whole table, a like-pattern that drops every row, and the JSON form. Goal:
// peak memory at most 10x the reply's size, the JSON form within 2x of the
// table's memory and time.
#include <cstdio>
#include <string>

#include "bench/support/fake_nodes.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

int main() {
    constexpr int kFields = 1000000;
    zv::test::enter_private_network();
    nlohmann::json fixture = {
        {"nodes", {{{"name", "n1"}, {"faults", {{{"request", "statistics"}, {"kind", "fields"}, {"arg", kFields}}}}}}}};
    zvbench::FakeNodes fake;
    fake.start(fixture, "stats-memory");
    // The reply's payload as the fake writes it: "statistics\t" and the fields.
    double reply_bytes = 12;
    for (int i = 0; i < kFields; ++i) reply_bytes += 2 * std::to_string(i).size() + 4;
    const std::string host = fake.nodes[0].first + ":" + std::to_string(fake.nodes[0].second);
    std::printf("show statistics service, one node, %d fields (reply %.1f MB)\n", kFields, reply_bytes / 1e6);
    bool ok = true;
    for (const char* command :
         {"show statistics service", "show statistics service like no_such_field", "show statistics service -j"}) {
        auto r = zvbench::run({ZVSH_BINARY, "--no-config-file", "--timeout", "60", "-h", host, "-e", command});
        ok = ok && r.status == 0;
        double peak = r.max_rss_kb * 1024.0;
        std::printf("  %-44s peak %7.1f MB  %5.1fx the reply  %6.2f s (goal: at most 10x; -j within 2x of the table)\n",
                    command, peak / 1e6, peak / reply_bytes, r.ms / 1000);
    }
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
