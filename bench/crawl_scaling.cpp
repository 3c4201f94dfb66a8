// The crawl's processor cost per node on 100, 300 and 1,000 fake nodes that
// answer at once, every node listing all the others as peers: `zvsh -e
// 'show statistics service'` from one seed, its user and system time
// divided by the node count (median of a few runs). Goal: the cost per node
// at 1,000 nodes within 1.3x of that at 100.
#include <cstdio>
#include <cstdlib>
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    zv::test::enter_private_network();
    bool ok = true;
    std::vector<std::pair<int, double>> per_node;
    std::printf("crawl and show statistics service, replies at once (median of %d runs)\n", runs);
    for (int n : {100, 300, 1000}) {
        zvbench::FakeNodes fake;
        fake.start(fixture(n), "crawl" + std::to_string(n));
        const auto& seed = fake.nodes[0];
        std::vector<std::string> argv_ = {ZVSH_BINARY, "--no-config-file", "-h",
                                          seed.first + ":" + std::to_string(seed.second), "-e",
                                          "show statistics service"};
        std::vector<double> cpu, wall;
        for (int i = 0; i < runs; ++i) {
            auto r = zvbench::run(argv_);
            ok = ok && r.status == 0;
            cpu.push_back(r.cpu_ms);
            wall.push_back(r.ms);
        }
        double c = median(cpu);
        per_node.emplace_back(n, c / n);
        std::printf("  %5d nodes  cpu %8.1f ms  wall %8.1f ms  cpu per node %6.3f ms\n", n, c, median(wall), c / n);
    }
    std::printf("  cpu per node, 1000 against 100: %.2fx (goal: within 1.3x)\n",
                per_node.back().second / per_node.front().second);
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
