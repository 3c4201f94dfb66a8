// The raw info command inside the shell, `zvsh --enable -e 'zvinfo -v
// statistics -l like a'`, against one fake node whose statistics reply holds
// 50,000 fields, side by side with raw-info mode (`zvsh --zvinfo-mode -e
// statistics`) on the same node. The goal: within 1.5x of raw-info mode,
// so the cluster start and the like filter cost little beside the reply.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

namespace {

constexpr int kFields = 50000;

nlohmann::json fixture() {
    nlohmann::json stats = nlohmann::json::object();
    for (int i = 0; i < kFields; ++i) stats[(i % 2 ? "stat_" : "other_") + std::to_string(i)] = i * 7;
    return {{"nodes", nlohmann::json::array({{{"name", "n1"}, {"statistics", stats}}})}};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    zv::test::enter_private_network();
    zvbench::FakeNodes node;
    node.start(fixture(), "zvinfo");
    std::string host = node.nodes[0].first + ":" + std::to_string(node.nodes[0].second);
    const std::vector<std::string> shell = {ZVSH_BINARY, "--no-config-file", "-h", host, "--enable", "-e",
                                            "zvinfo -v statistics -l like a"};
    const std::vector<std::string> raw = {ZVSH_BINARY, "--no-config-file", "-h", host, "--zvinfo-mode", "-e",
                                          "statistics"};
    bool ok = true;
    zvbench::median_ms(shell, 1, &ok);  // warm the caches
    double raw_ms = zvbench::median_ms(raw, runs, &ok);
    double shell_ms = zvbench::median_ms(shell, runs, &ok);
    std::printf("statistics reply of %d fields (median of %d runs)\n", kFields, runs);
    std::printf("  --zvinfo-mode -e statistics        %8.1f ms\n", raw_ms);
    std::printf("  --enable -e 'zvinfo -v ... like a'  %8.1f ms\n", shell_ms);
    std::printf("  ratio                              %8.2f (goal: within 1.5x)\n", shell_ms / raw_ms);
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
