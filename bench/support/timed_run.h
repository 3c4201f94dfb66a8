// Whole-program timings for the side-by-side benchmarks: one run of a
// program with its output discarded, and the median of several.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zvbench {

// One run: wall time, user and system time, peak memory and exit status.
struct Run {
    double ms = 0;
    double cpu_ms = 0;  // the figure that a busy machine disturbs least
    long max_rss_kb = 0;
    int status = -1;
};

// Runs argv (looked up on PATH) with `env` entries ("NAME=value") added
// and its standard output written to `out` (standard error is dropped).
// Note that GNU grep stops at its first match when it writes to /dev/null.
inline Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const char* out = "/dev/null") {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int to = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(to, 1);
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

// Wall time in milliseconds of one run of argv (looked up on PATH); `ok`,
// when given, turns false unless the run exits with status 0.
inline double run_ms(const std::vector<std::string>& argv, bool* ok = nullptr) {
    Run r = run(argv);
    if (ok) *ok = *ok && r.status == 0;
    return r.ms;
}

// Processor time (user + system) in milliseconds of one run: the fairer
// measure on a machine that other work keeps busy.
inline double run_cpu_ms(const std::vector<std::string>& argv, bool* ok = nullptr) {
    Run r = run(argv);
    if (ok) *ok = *ok && r.status == 0;
    return r.cpu_ms;
}

// Processor time this process has used so far.
inline double self_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

inline double median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

inline double median_ms(const std::vector<std::string>& argv, int runs, bool* ok = nullptr) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(run_ms(argv, ok));
    return median(std::move(t));
}

// The medians of two commands run in turns, so that a drift of the machine
// moves both alike rather than the one whose block it fell in.
inline std::pair<double, double> medians_in_turns(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                                  int runs, bool* a_ok = nullptr, bool* b_ok = nullptr) {
    std::vector<double> ta, tb;
    for (int i = 0; i < runs; ++i) {
        ta.push_back(run_ms(a, a_ok));
        tb.push_back(run_ms(b, b_ok));
    }
    return {median(std::move(ta)), median(std::move(tb))};
}

// The system's interpreter, not a version-manager shim that would add its
// own start-up to every run.
inline std::string system_python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The four lines every comparison ends with, one figure each: zvsh's time,
// the anchor's, zvsh's over the anchor's, and the goal for that ratio.
inline void report(const char* zvsh, double zvsh_ms, const char* anchor, double anchor_ms, const char* goal,
                   const char* unit = "ms") {
    std::printf("  zvsh    %-40s %10.3f %s\n", zvsh, zvsh_ms, unit);
    std::printf("  anchor  %-40s %10.3f %s\n", anchor, anchor_ms, unit);
    std::printf("  ratio   %-40s %10.3f\n", "zvsh / anchor", anchor_ms > 0 ? zvsh_ms / anchor_ms : 0.0);
    std::printf("  goal    %-40s %10s\n", "ratio", goal);
}

}  // namespace zvbench
