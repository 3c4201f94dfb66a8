// Start-up cost: `zvsh -V` against `/bin/true`, side by side in one run.
// The goal is to stay within 3 ms of the bare process start.
#include <cstdio>
#include <cstdlib>

#include "bench/support/timed_run.h"

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    using zvbench::median_ms;
    median_ms({"/bin/true"}, 20);  // warm the caches
    median_ms({ZVSH_BINARY, "-V"}, 20);
    double base = median_ms({"/bin/true"}, runs);
    double zvsh = median_ms({ZVSH_BINARY, "-V"}, runs);
    std::printf("/bin/true   median %.3f ms\nzvsh -V     median %.3f ms\ndifference  %.3f ms (goal: within 3 ms)\n",
                base, zvsh, zvsh - base);
    return 0;
}
