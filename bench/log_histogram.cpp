// Latency histograms from generated logs of one and ten days of 10-second
// dumps (made on demand under $ZVSH_BENCH_LOG_DIR, default
// /tmp/zvsh-bench-logs; never in CI), side by side in one run:
// `histogram -h read` through the whole zvsh binary against
// LC_ALL=C grep -c 'histogram dump' on the same file (goal: within 5x), and
// zvsh's peak memory on both lengths (goal: the same).
//
//   bench_log_histogram [days, default "1 10"]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/log_bench.h"

int main(int argc, char** argv) {
    using namespace zv::bench;
    std::vector<int> days;
    for (int i = 1; i < argc; ++i) days.push_back(std::atoi(argv[i]));
    if (days.empty()) days = {1, 10};
    for (int d : days) {
        std::string log = generated_log("histogram_" + std::to_string(d) + "d.log",
                                        {"--node-id", "BB9A", "--rate", "2", "--seconds", std::to_string(d * 86400),
                                         "--dumps-every", "10", "--seed", "9"});
        std::printf("\n%s (%d day(s), %.2f GiB)\n", log.c_str(), d, file_gib(log));
        run({"cat", log});  // into the page cache
        Run grep_c = best_of(3, {"grep", "-c", "histogram dump", log}, {"LC_ALL=C"});
        // Pages of 10 rows, as typed: one page is held at a time.
        Run zv = best_of(3, {ZVSH_BINARY, "--no-config-file", "--no-color", "-l", "-f", log, "-e",
                             "histogram -h read"});
        std::printf("  wall: zvsh %.1f ms, grep %.1f ms (%.2fx); zvsh peak %ld KiB\n", zv.ms, grep_c.ms,
                    zv.ms / grep_c.ms, zv.max_rss_kb);
        zvbench::report("histogram -h read, cpu", zv.cpu_ms, "LC_ALL=C grep -c 'histogram dump', cpu", grep_c.cpu_ms,
                        "<= 5");
    }
    return 0;
}
