// The crawl's processor cost per node on 100, 300 and 1,000 fake nodes that
// answer at once, every node listing all the others as peers: `zvsh -e
// 'show statistics service'` from one seed, its user and system time
// divided by the node count (median of a few runs). Goal: the cost per node
// at 1,000 nodes within 1.3x of that at 100.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

namespace {

nlohmann::json fixture(int n_nodes) {
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < n_nodes; ++i)
        nodes.push_back({{"name", "n" + std::to_string(i + 1)},
                         {"address", "127.0." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250)},
                         {"statistics", {{"cluster_size", n_nodes}, {"uptime", 100}}}});
    return {{"nodes", nodes}};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    zv::test::enter_private_network();
    bool ok = true;
    const int sizes[] = {100, 300, 1000};
    // All three clusters stay up and their runs take turns, so that a
    // change in the machine's speed while the benchmark runs falls on every
    // size alike instead of on whichever size was being timed.
    std::vector<std::unique_ptr<zvbench::FakeNodes>> fakes;
    std::vector<std::vector<std::string>> commands;
    for (int n : sizes) {
        fakes.push_back(std::make_unique<zvbench::FakeNodes>());
        fakes.back()->start(fixture(n), "crawl" + std::to_string(n));
        const auto& seed = fakes.back()->nodes[0];
        commands.push_back({ZVSH_BINARY, "--no-config-file", "-h", seed.first + ":" + std::to_string(seed.second), "-e",
                            "show statistics service"});
    }
    std::vector<std::vector<double>> cpu(std::size(sizes)), wall(std::size(sizes));
    for (int i = 0; i < runs; ++i)
        for (size_t k = 0; k < std::size(sizes); ++k) {
            auto r = zvbench::run(commands[k]);
            ok = ok && r.status == 0;
            cpu[k].push_back(r.cpu_ms);
            wall[k].push_back(r.ms);
        }
    std::printf("crawl and show statistics service, replies at once (median of %d runs, taking turns)\n", runs);
    std::vector<double> per_node;
    for (size_t k = 0; k < std::size(sizes); ++k) {
        const double c = zvbench::median(cpu[k]);
        per_node.push_back(c / sizes[k]);
        std::printf("  %5d nodes  cpu %8.1f ms  wall %8.1f ms  cpu per node %6.3f ms\n", sizes[k], c,
                    zvbench::median(wall[k]), c / sizes[k]);
    }
    std::printf("  cpu per node, 1000 against 100: %.2fx (goal: within 1.3x)\n", per_node.back() / per_node.front());
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
