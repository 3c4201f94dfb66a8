// What the log-analyzer benchmarks share: logs generated on demand (and
// kept for later runs) by the test generator next to the zvsh binary, and
// whole-program runs timed with their peak memory.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"

namespace zv::bench {

using zvbench::Run;

inline std::string log_dir() {
    const char* d = std::getenv("ZVSH_BENCH_LOG_DIR");
    std::string dir = d && *d ? d : "/tmp/zvsh-bench-logs";
    mkdir(dir.c_str(), 0700);
    return dir;
}

// One run with its output written to a scratch file beside the logs, not
// /dev/null (GNU grep would stop at its first match there).
inline Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    static const std::string out = log_dir() + "/output";
    return zvbench::run(argv, env, out.c_str());
}

// The fastest of `n` runs (the file is in the page cache after the first).
inline Run best_of(int n, const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    Run best;
    for (int i = 0; i < n; ++i) {
        Run r = run(argv, env);
        if (i == 0 || r.ms < best.ms) best = r;
    }
    return best;
}

// A generated log at `name` in the benchmark directory, made when missing.
inline std::string generated_log(const std::string& name, const std::vector<std::string>& args) {
    std::string path = log_dir() + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    std::string bin = ZVSH_BINARY;
    std::vector<std::string> argv = {bin.substr(0, bin.rfind('/')) + "/gen_server_log", "--out", path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::fprintf(stderr, "generating %s ...\n", path.c_str());
    if (run(argv).status != 0) {
        std::fprintf(stderr, "could not generate %s (is gen_server_log built?)\n", path.c_str());
        std::exit(1);
    }
    return path;
}

inline double file_gib(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return static_cast<double>(st.st_size) / (1024.0 * 1024 * 1024);
}

}  // namespace zv::bench
