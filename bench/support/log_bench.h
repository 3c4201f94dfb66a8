// What the log-analyzer benchmarks share: logs generated on demand (and
// kept for later runs) by the test generator next to the zvsh binary, and
// whole-program runs timed with their peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zv::bench {

struct Run {
    double ms = 0;      // wall time
    double cpu_ms = 0;  // user and system time: the figure that a busy machine disturbs least
    long max_rss_kb = 0;
    int status = -1;
};

// Runs the program with its output written to a scratch file (not
// /dev/null: GNU grep stops at its first match when it writes there).
inline Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("/tmp/zvsh-bench-output", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(devnull, 2);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    r.max_rss_kb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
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

inline std::string log_dir() {
    const char* d = std::getenv("ZVSH_BENCH_LOG_DIR");
    std::string dir = d && *d ? d : "/tmp/zvsh-bench-logs";
    mkdir(dir.c_str(), 0700);
    return dir;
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
