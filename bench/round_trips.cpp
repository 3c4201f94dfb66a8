// Sequential round trips of `zvsh -e 'show statistics namespace'`, counted
// by the fake nodes' request log, on one node and on clusters of 2, 3 and 10
// nodes whose every reply is 20 ms late (the delay keeps requests that are
// in flight together in one trip). Goals: at most 6 on one node, at most 8
// on two nodes and more.
#include <cstdio>
#include <string>

#include "bench/support/fake_nodes.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

int main() {
    zv::test::enter_private_network();
    bool ok = true;
    std::printf("sequential round trips of show statistics namespace\n");
    for (int n : {1, 2, 3, 10}) {
        zvbench::FakeNodes fake;
        fake.start(zvbench::namespace_stats_fixture(n, 20), "trips" + std::to_string(n));
        const auto& seed = fake.nodes[0];
        size_t before = fake.logged();
        auto r = zvbench::run({ZVSH_BINARY, "--no-config-file", "-h", seed.first + ":" + std::to_string(seed.second),
                               "-e", "show statistics namespace"});
        ok = ok && r.status == 0;
        long long trips = fake.round_trips(before);
        int goal = n == 1 ? 6 : 8;
        std::printf("  %2d node%s %3lld round trips  %6.1f ms  (goal: at most %d) %s\n", n, n == 1 ? " " : "s", trips,
                    r.ms, goal, trips <= goal ? "ok" : "MISSED");
    }
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
