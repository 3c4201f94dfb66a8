// Start-up cost: `zvsh -V` against `/bin/true`, and against `redis-cli -v`
// (Debian's redis-tools, another database's command-line client) when it is
// installed, side by side in one run. Goals: zvsh within 3 ms of the bare
// process start by median, and no slower than redis-cli.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/timed_run.h"

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    using zvbench::median_ms;
    const bool have_reference = access("/usr/bin/redis-cli", X_OK) == 0;
    median_ms({"/bin/true"}, 20);  // warm the caches
    median_ms({ZVSH_BINARY, "-V"}, 20);
    if (have_reference) median_ms({"/usr/bin/redis-cli", "-v"}, 20);
    double base = median_ms({"/bin/true"}, runs);
    double zvsh = median_ms({ZVSH_BINARY, "-V"}, runs);
    std::printf("/bin/true     median %.3f ms\nzvsh -V       median %.3f ms\n", base, zvsh);
    std::printf("difference    %.3f ms (goal: within 3 ms)\n", zvsh - base);
    if (have_reference) {
        double reference = median_ms({"/usr/bin/redis-cli", "-v"}, runs);
        std::printf("redis-cli -v  median %.3f ms\nzvsh against it %.2fx (goal: at most 1.0x)\n", reference,
                    zvsh / reference);
    } else {
        std::printf("(redis-cli not installed: scripts/setup installs redis-tools)\n");
    }
    return 0;
}
