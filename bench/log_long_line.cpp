// A log of one 64 MiB line (made on demand under $ZVSH_BENCH_LOG_DIR,
// default /tmp/zvsh-bench-logs), side by side in one run:
//   - zvsh grep of a string at the line's end against LC_ALL=C grep -F on the
//     same file (goal: within 1.5x in time);
//   - zvsh's peak memory for add and for grep against the line's size (goal:
//     within 2x).
//
//   bench_log_long_line [line size in MiB, default 64]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/log_bench.h"

namespace {

using namespace zv::bench;

const char* const kNeedle = "needle-xyzzy";

// One timed line of `mib` MiB, written here: the generator writes lines of
// ordinary length only.
std::string one_line_log(long mib) {
    std::string path = log_dir() + "/one_line_" + std::to_string(mib) + "m.log";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::string head = "Jan 01 2024 10:00:00 GMT: INFO (info): (hist.c:137) node id AB12 ";
    std::fputs(head.c_str(), f);
    const std::string filler(1 << 20, 'x');
    long left = (mib << 20) - static_cast<long>(head.size()) - 14;
    for (; left >= static_cast<long>(filler.size()); left -= static_cast<long>(filler.size()))
        std::fwrite(filler.data(), 1, filler.size(), f);
    std::fwrite(filler.data(), 1, static_cast<size_t>(left), f);
    std::fprintf(f, " %s\n", kNeedle);
    std::fclose(f);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 64;
    const std::string log = one_line_log(mib);
    const double line_kib = static_cast<double>(mib) * 1024;
    std::printf("%s (one line of %ld MiB)\n", log.c_str(), mib);
    const std::vector<std::string> zvsh = {ZVSH_BINARY, "--no-config-file", "--no-color", "-l", "-f", log, "-e"};
    auto with = [&](const std::string& command) {
        auto a = zvsh;
        a.push_back(command);
        return a;
    };
    run({"cat", log});  // into the page cache
    Run grep_f = best_of(3, {"grep", "-F", kNeedle, log}, {"LC_ALL=C"});
    Run zv_grep = best_of(3, with(std::string("grep -s ") + kNeedle + " -p 0"));
    Run zv_add = best_of(3, with("list"));
    auto line = [&](const char* what, const Run& r, const Run* base) {
        std::printf("  %-28s %8.1f ms wall %8.1f ms cpu  peak %7ld KiB (%.2fx the line)", what, r.ms, r.cpu_ms,
                    r.max_rss_kb, static_cast<double>(r.max_rss_kb) / line_kib);
        if (base) std::printf("  ratio %.2f wall %.2f cpu (goal <= 1.5)", r.ms / base->ms, r.cpu_ms / base->cpu_ms);
        std::printf("\n");
    };
    line("LC_ALL=C grep -F", grep_f, nullptr);
    line("zvsh grep -s <needle> -p 0", zv_grep, &grep_f);
    line("zvsh list (start-up and add)", zv_add, nullptr);
    std::printf("  memory goal: zvsh grep within 2x the line\n");
    return 0;
}
