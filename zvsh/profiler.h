// --profile: a sampling CPU profile of the run, loaded on demand so the
// profiler costs nothing when it is not asked for.
#pragma once

#include <string>

namespace zv {

class Profiler {
public:
    // Starts sampling; false (with an error logged) when the profiler
    // library is not installed.
    bool start();
    // Stops and prints the per-function statistics, or where the raw profile
    // is when no reader for it is installed.
    void stop_and_report();

private:
    std::string path_;
    void* lib_ = nullptr;
    bool running_ = false;
};

}  // namespace zv
