// `zvsh -e 'show statistics namespace'` against 100 fake nodes, each
// answering every request 20 ms late, side by side with the same command
// against one such node. The goal is the 100-node run within 1.3x of the
// one-node run: the crawl and the fan-outs must overlap the nodes' delays.
// The 100 nodes are served by several fake processes: one fake thread
// answering 100 connects and 1,300 requests at each round trip would be
// timed instead of the client. Two nodes are timed too: a cluster takes one
// sequential trip more than a lone node (a peer's user-agent message waits
// for its own discovery reply), so their ratio is the floor of the 100's.
// A raw-socket client that makes the same trips and nothing else is timed
// on the same nodes as well: what loopback and the fakes cost it there is
// the floor of any client on this machine.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "bench/support/raw_info_client.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

namespace {

constexpr int kDelayMs = 20;
constexpr int kFakeProcesses = 4;
constexpr int kSharedPort = 3000;

double median_ms(const std::pair<std::string, int>& seed, int runs, bool* ok) {
    std::string host = seed.first + ":" + std::to_string(seed.second);
    return zvbench::median_ms({ZVSH_BINARY, "--no-config-file", "-h", host, "-e", "show statistics namespace"}, runs,
                              ok);
}

// The raw client as a program of its own ("--raw address:port ..."), so that
// its times include a process start as zvsh's do.
double raw_median_ms(const std::vector<std::pair<std::string, int>>& nodes, int runs, bool* ok) {
    std::vector<std::string> argv{"/proc/self/exe", "--raw"};
    for (const auto& [address, port] : nodes) argv.push_back(address + ":" + std::to_string(port));
    return zvbench::median_ms(argv, runs, ok);
}

int run_raw(int argc, char** argv) {
    std::vector<std::pair<std::string, int>> nodes;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        size_t colon = a.rfind(':');
        nodes.emplace_back(a.substr(0, colon), std::atoi(a.c_str() + colon + 1));
    }
    return zvbench::raw_show_statistics(nodes) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--raw") return run_raw(argc, argv);
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    zv::test::enter_private_network();
    zvbench::FakeNodes many, two, one;
    many.start(zvbench::namespace_stats_fixture(100, kDelayMs, kSharedPort), "many", kFakeProcesses);
    two.start(zvbench::namespace_stats_fixture(2, kDelayMs), "two");
    one.start(zvbench::namespace_stats_fixture(1, kDelayMs), "one");
    bool ok = true;
    median_ms(one.nodes[0], 1, &ok);  // warm the caches
    double single = median_ms(one.nodes[0], runs, &ok);
    double pair = median_ms(two.nodes[0], runs, &ok);
    double hundred = median_ms(many.nodes[0], runs, &ok);
    double raw_single = raw_median_ms(one.nodes, runs, &ok);
    double raw_hundred = raw_median_ms(many.nodes, runs, &ok);
    std::printf("show statistics namespace, every reply %d ms late (median of %d runs; 100 nodes from %d fake processes)\n",
                kDelayMs, runs, kFakeProcesses);
    std::printf("  1 node     %8.1f ms\n  2 nodes    %8.1f ms  (%.2fx: the extra trip)\n  100 nodes  %8.1f ms  (%.2fx its 1 node)\n",
                single, pair, pair / single, hundred, hundred / single);
    std::printf("  the same trips from a raw-socket client, nothing parsed or drawn: 1 node %.1f ms, 100 nodes %.1f ms "
                "(%.2fx its 1 node)\n",
                raw_single, raw_hundred, raw_hundred / raw_single);
    std::printf("  100 nodes: zvsh %.1f ms, raw client %.1f ms, ratio %.2f (goal: within 1.1x)\n", hundred, raw_hundred,
                hundred / raw_hundred);
    if (!ok) std::printf("  (a run ended with a non-zero status)\n");
    return ok ? 0 : 1;
}
