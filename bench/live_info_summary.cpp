// `zvsh -e info` and `zvsh -e summary` against 100 fake nodes, each
// answering every request 20 ms late, each side by side with the same
// command against one such node. The goal is every 100-node run within 2x
// of its one-node run: the gathers must overlap the nodes' delays.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

namespace {

constexpr int kDelayMs = 20;

double median_ms(const std::pair<std::string, int>& seed, const std::string& command, int runs, bool* ok) {
    std::string host = seed.first + ":" + std::to_string(seed.second);
    return zvbench::median_ms({ZVSH_BINARY, "--no-config-file", "-h", host, "-e", command}, runs, ok);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    zv::test::enter_private_network();
    zvbench::FakeNodes many, one;
    many.start(zvbench::info_summary_fixture(100, kDelayMs), "info-many");
    one.start(zvbench::info_summary_fixture(1, kDelayMs), "info-one");
    bool ok = true;
    std::printf("every reply %d ms late (median of %d runs)\n", kDelayMs, runs);
    for (const std::string command : {"info", "summary"}) {
        median_ms(one.nodes[0], command, 1, &ok);  // warm the caches
        double single = median_ms(one.nodes[0], command, runs, &ok);
        double hundred = median_ms(many.nodes[0], command, runs, &ok);
        std::printf("%s\n  1 node     %8.1f ms\n  100 nodes  %8.1f ms\n  ratio      %8.2f (goal: within 2x)\n",
                    command.c_str(), single, hundred, hundred / single);
    }
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
