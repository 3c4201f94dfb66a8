// Log search on generated 1 GiB and 4 GiB logs (made on demand under
// $ZVSH_BENCH_LOG_DIR, default /tmp/zvsh-bench-logs; never in CI), side by
// side in one run:
//   - a rare-string grep and count through the whole zvsh binary against
//     LC_ALL=C grep -F / grep -c -F on the same file (goal: within 2x);
//   - a last-hour window (-f -1:00:00) in process after add (goal: tens of
//     ms on both sizes), and through the whole zvsh binary, start-up and add
//     included (goal: within 30 ms on both sizes);
//   - the time add takes, and zvsh's peak memory on both sizes (goal: equal).
//
//   bench_log_grep [sizes in GiB, default "1 4"]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/log_bench.h"
#include "lib/log_analyzer/log_handler/log_handler.h"

namespace {

using namespace zv;
using namespace zv::bench;

const char* const kRare = "needle-xyzzy";

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Lines of the last hour, through the handler, as the grep command reads them.
size_t last_hour_lines(log_analyzer::LogHandler& handler) {
    log_analyzer::GrepOptions o;
    o.search_strs = {"migrations"};
    o.start_tm_arg = "-1:00:00";
    o.output_page_size = 0;
    auto pages = handler.grep(handler.get_logs_by_index({}), o);
    size_t bytes = 0;
    while (true) {
        auto p = pages.next();
        if (p.paused()) continue;
        if (p.ended()) break;
        bytes += p->get(Value("show_result")).str().size();
    }
    return bytes;
}

void bench_size(int gib) {
    std::string log = generated_log("grep_" + std::to_string(gib) + "g.log",
                                    {"--node-id", "BB9A", "--rate", "20", "--seconds", "100000000", "--max-bytes",
                                     std::to_string(static_cast<long long>(gib) << 30), "--rare", kRare,
                                     "--rare-every", "2000000", "--seed", "7"});
    std::printf("\n%s (%.2f GiB)\n", log.c_str(), file_gib(log));
    const std::vector<std::string> c_locale = {"LC_ALL=C"};
    const std::vector<std::string> zvsh = {ZVSH_BINARY, "--no-config-file", "--no-color", "-l", "-f", log, "-e"};
    auto with = [&](const std::string& command) {
        auto argv = zvsh;
        argv.push_back(command);
        return argv;
    };
    run({"cat", log});  // into the page cache
    Run grep_f = best_of(3, {"grep", "-F", kRare, log}, c_locale);
    Run zv_grep = best_of(3, with(std::string("grep -s ") + kRare + " -p 0"));
    Run grep_c = best_of(3, {"grep", "-c", "-F", kRare, log}, c_locale);
    Run zv_count = best_of(3, with(std::string("count -s ") + kRare + " -t 3600"));
    Run zv_list = best_of(3, with("list"));
    Run zv_hour = best_of(5, with("grep -s migrations -f -1:00:00"));
    Run zv_hour_one_page = best_of(5, with("grep -s migrations -f -1:00:00 -p 0"));
    auto line = [](const char* what, const Run& r, const Run* base) {
        std::printf("  %-34s %9.1f ms wall %9.1f ms cpu", what, r.ms, r.cpu_ms);
        if (base)
            std::printf("  ratio %.2f wall %.2f cpu (goal <= 2)  peak %ld KiB", r.ms / base->ms, r.cpu_ms / base->cpu_ms,
                        r.max_rss_kb);
        std::printf("\n");
    };
    line("LC_ALL=C grep -F", grep_f, nullptr);
    line("zvsh grep -s <rare> -p 0", zv_grep, &grep_f);
    line("LC_ALL=C grep -c -F", grep_c, nullptr);
    line("zvsh count -s <rare> -t 3600", zv_count, &grep_c);
    std::printf("  %-34s %9.1f ms  (start-up, add and list)  peak %ld KiB\n", "zvsh list", zv_list.ms,
                zv_list.max_rss_kb);
    auto whole = [](const char* what, const Run& r) {
        std::printf("  %-34s %9.1f ms wall %9.1f ms cpu  (whole process; goal <= 30 ms)\n", what, r.ms, r.cpu_ms);
    };
    whole("zvsh grep -f -1:00:00", zv_hour);
    whole("zvsh grep -f -1:00:00 -p 0", zv_hour_one_page);

    auto t0 = std::chrono::steady_clock::now();
    log_analyzer::LogHandler handler(log);
    double add_ms = ms_since(t0);
    double best = 0;
    size_t bytes = 0;
    for (int i = 0; i < 5; ++i) {
        t0 = std::chrono::steady_clock::now();
        bytes = last_hour_lines(handler);
        double ms = ms_since(t0);
        if (i == 0 || ms < best) best = ms;
    }
    std::printf("  %-34s %9.1f ms\n", "add (in process)", add_ms);
    std::printf("  %-34s %9.1f ms  (%zu bytes of lines; goal: tens of ms)\n", "grep -f -1:00:00 (in process)", best,
                bytes);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1, 4};
    for (int gib : sizes) bench_size(gib);
    return 0;
}
