// Start-up cost: `zvsh -V` against `/bin/true`, run in turns (zvsh, true,
// zvsh, ...) so that a machine whose speed drifts during the run disturbs
// both alike; and against `redis-cli -v` (Debian's redis-tools, another
// database's command-line client) when it is installed. Goals: zvsh within
// 3 ms of the bare process start by median and within 1.5x of it pair by
// pair, loaded or not; no slower than redis-cli.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::vector<std::string> zvsh = {ZVSH_BINARY, "-V"};
    const std::vector<std::string> anchor = {"/bin/true"};
    const std::vector<std::string> reference = {"/usr/bin/redis-cli", "-v"};
    const bool have_reference = access(reference[0].c_str(), X_OK) == 0;
    for (int i = 0; i < 20; ++i) {  // warm the caches
        zvbench::run(zvsh);
        zvbench::run(anchor);
        if (have_reference) zvbench::run(reference);
    }
    std::vector<double> zvsh_ms, anchor_ms, ratios, reference_ratios;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        zvbench::Run a = zvbench::run(zvsh);
        zvbench::Run b = zvbench::run(anchor);
        ok = ok && a.status == 0 && b.status == 0;
        zvsh_ms.push_back(a.ms);
        anchor_ms.push_back(b.ms);
        ratios.push_back(a.ms / b.ms);
        if (!have_reference) continue;
        zvbench::Run r = zvbench::run(reference);
        ok = ok && r.status == 0;
        reference_ratios.push_back(a.ms / r.ms);
    }
    if (!ok) {
        std::printf("a run failed: zvsh -V, /bin/true or redis-cli -v did not exit 0\n");
        return 1;
    }
    double z = median(zvsh_ms), t = median(anchor_ms);
    std::printf("zvsh -V     median %.3f ms\n", z);
    std::printf("/bin/true   median %.3f ms\n", t);
    std::printf("ratio       %.2fx by pair median (difference of medians %.3f ms)\n", median(ratios), z - t);
    std::printf("goal        within 3 ms quiet, within 1.5x loaded\n");
    if (have_reference)
        std::printf("redis-cli   zvsh at %.2fx of it by pair median (goal: at most 1.0x)\n", median(reference_ratios));
    else
        std::printf("(redis-cli not installed: scripts/setup installs redis-tools)\n");
    return 0;
}
