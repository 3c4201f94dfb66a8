// Everything a zvsh process keeps from one command to the next, in one
// place: what the whole shell shares (the view, the health checker, the
// program's version), and what one mode's command tree shares (its cluster,
// its bundle or log handler). A mode's root makes its own `ModeState` and
// every controller below it is handed that state as it is built, so a mode
// opened inside another (collectinfo's analyzer over the bundle it just
// wrote) never overwrites the outer one's. Controllers built on their own,
// outside any root, share the process's default `ModeState`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zv {

class CliView;
class HealthChecker;
class Cluster;
class CollectinfoLogHandler;
namespace log_analyzer {
class LogHandler;
}

struct LiveModeState {
    std::shared_ptr<Cluster> cluster;
    // Whether manage commands ask for confirmation ("enable --warn").
    bool manage_warn = false;
    // When the health command last collected its snapshots, and how many.
    std::optional<std::chrono::steady_clock::time_point> last_snapshot_collection_time;
    int last_snapshot_count = 0;
};

struct AnalyzerModeState {
    std::shared_ptr<CollectinfoLogHandler> handler;
    // The health input of this bundle is built once, on first use.
    bool input_built = false;
};

struct LogModeState {
    std::shared_ptr<log_analyzer::LogHandler> handler;
};

struct ModeState {
    LiveModeState live;
    AnalyzerModeState analyzer;
    LogModeState log;
};

struct ProcessState {
    std::shared_ptr<CliView> view;
    std::shared_ptr<HealthChecker> health_checker;
    std::string version;
    std::string build;
    // --pmap: collectinfo asks the nodes for their partition map too.
    bool get_pmap = false;
    std::shared_ptr<ModeState> default_modes = std::make_shared<ModeState>();
};

ProcessState& process_state();
// Back to a fresh process (tests that run several shells in one process).
void reset_process_state();

// Keeps the recorded version and build across a scope that may replace them.
class ScopedVersion {
public:
    ScopedVersion();
    ~ScopedVersion();
    ScopedVersion(const ScopedVersion&) = delete;
    ScopedVersion& operator=(const ScopedVersion&) = delete;

private:
    std::string version_;
    std::string build_;
};

}  // namespace zv
