#include "zvsh/profiler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {

namespace {
Logger& log() { return get_logger("lib.zvsh.profiler"); }

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    for (const std::string& dir : split(path, ":"))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}
}  // namespace

bool Profiler::start() {
    if (!lib_) lib_ = ::dlopen("libprofiler.so.0", RTLD_NOW);
    if (!lib_) {
        log().error("Profiling is not available: the gperftools profiler library is not installed.");
        return false;
    }
    auto start_fn = reinterpret_cast<int (*)(const char*)>(::dlsym(lib_, "ProfilerStart"));
    if (!start_fn) return false;
    // An exclusive file of our own under /tmp, never one planted there.
    char tmpl[] = "/tmp/zvsh-profile-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) {
        log().error("Cannot create the profile file.");
        return false;
    }
    ::close(fd);
    path_ = tmpl;
    running_ = start_fn(path_.c_str()) != 0;
    return running_;
}

void Profiler::stop_and_report() {
    if (!running_) return;
    running_ = false;
    if (auto stop_fn = reinterpret_cast<void (*)()>(::dlsym(lib_, "ProfilerStop"))) {
        // The library reports its own counters on standard error as it stops.
        std::fflush(stderr);
        int saved = ::dup(STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        stop_fn();
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
        if (null >= 0) ::close(null);
    }
    std::fflush(stdout);
    if (!on_path("google-pprof")) {
        std::printf("Profile written to %s (read it with: google-pprof --text <zvsh> %s)\n", path_.c_str(), path_.c_str());
        std::fflush(stdout);
        return;
    }
    std::string exe = "/proc/self/exe";
    char buf[4096];
    ssize_t n = ::readlink(exe.c_str(), buf, sizeof buf - 1);
    if (n > 0) exe.assign(buf, static_cast<size_t>(n));
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only the report: the reader's notes on the files it reads and the
        // frames it drops go nowhere.
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        std::vector<const char*> argv = {"google-pprof", "--text", exe.c_str(), path_.c_str(), nullptr};
        ::execvp("google-pprof", const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    // The report is out; the profile was only its input.
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) ::unlink(path_.c_str());
}

}  // namespace zv
