// `zvsh -e 'show statistics namespace'` against 100 fake nodes, each
// answering every request 20 ms late, side by side with the same command
// against one such node. The goal is the 100-node run within 2x of the
// one-node run: the crawl and the fan-outs must overlap the nodes' delays.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

namespace {

constexpr int kDelayMs = 20;

nlohmann::json fixture(int n_nodes) {
    nlohmann::json stats = nlohmann::json::object();
    for (int i = 0; i < 40; ++i) stats["stat_" + std::to_string(i)] = i * 1000 + 7;
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < n_nodes; ++i)
        nodes.push_back({{"name", "n" + std::to_string(i + 1)},
                         {"namespaces", {{"bar", {{"statistics", stats}}}, {"test", {{"statistics", stats}}}}},
                         {"faults", {{{"request", "*"}, {"kind", "delay"}, {"arg", kDelayMs}}}}});
    return {{"nodes", nodes}};
}

double median_ms(const std::pair<std::string, int>& seed, int runs, bool* ok) {
    std::string host = seed.first + ":" + std::to_string(seed.second);
    return zvbench::median_ms({ZVSH_BINARY, "--no-config-file", "-h", host, "-e", "show statistics namespace"}, runs,
                              ok);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    zv::test::enter_private_network();
    zvbench::FakeNodes many, one;
    many.start(fixture(100), "many");
    one.start(fixture(1), "one");
    bool ok = true;
    median_ms(one.nodes[0], 1, &ok);  // warm the caches
    double single = median_ms(one.nodes[0], runs, &ok);
    double hundred = median_ms(many.nodes[0], runs, &ok);
    std::printf("show statistics namespace, every reply %d ms late (median of %d runs)\n", kDelayMs, runs);
    std::printf("  1 node     %8.1f ms\n  100 nodes  %8.1f ms\n  ratio      %8.2f (goal: within 2x)\n", single,
                hundred, hundred / single);
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
