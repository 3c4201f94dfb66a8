// Whole-program timings for the side-by-side benchmarks: one run of a
// program with its output discarded, and the median of several.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zvbench {

// Wall time in milliseconds of one run of argv (looked up on PATH); `ok`,
// when given, turns false unless the run exits with status 0.
inline double run_ms(const std::vector<std::string>& argv, bool* ok = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (ok) *ok = *ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double median_ms(const std::vector<std::string>& argv, int runs, bool* ok = nullptr) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(run_ms(argv, ok));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace zvbench
