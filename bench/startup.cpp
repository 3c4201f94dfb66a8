// Start-up cost: `zvsh -V` against `/bin/true`, side by side in one run.
// The goal is to stay within 3 ms of the bare process start.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <vector>

namespace {

double run_once(const char* path, const char* arg) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(path, path, arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median_ms(const char* path, const char* arg, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(run_once(path, arg));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    median_ms("/bin/true", nullptr, 20);  // warm the caches
    median_ms(ZVSH_BINARY, "-V", 20);
    double base = median_ms("/bin/true", nullptr, runs);
    double zvsh = median_ms(ZVSH_BINARY, "-V", runs);
    std::printf("/bin/true   median %.3f ms\nzvsh -V     median %.3f ms\ndifference  %.3f ms (goal: within 3 ms)\n",
                base, zvsh, zvsh - base);
    return 0;
}
