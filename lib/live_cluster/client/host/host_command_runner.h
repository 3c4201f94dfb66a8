// The one seam through which the host-statistics collection runs local
// programs: "bash -c <the program's own text>" with a time limit, so that
// unit tests can swap in a fake and the shared shell helper can take over.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/util.h"  // shell_quote, shell_join

#include "lib/utils/utf8.h"

namespace zv {

struct HostCommandResult {
    std::string stdout_text;  // decoded as UTF-8, invalid bytes replaced
    std::string stderr_text;
    int exit_status = -1;     // -1 when killed or never started
    bool started = false;
    bool timed_out = false;
};

class HostCommandRunner {
public:
    virtual ~HostCommandRunner() = default;
    // `program_text` is shell text the program wrote itself; any outside
    // value in it must already be one word made by shell_quote().
    virtual HostCommandResult run(const std::string& program_text, std::chrono::milliseconds time_limit) = 0;
};

// Runs "bash -c <text>" in its own process group; on the time limit the
// group is killed. Extra environment entries (PATH for stub commands) are
// set in the child only.
class BashCommandRunner : public HostCommandRunner {
public:
    explicit BashCommandRunner(std::vector<std::pair<std::string, std::string>> extra_env = {});
    HostCommandResult run(const std::string& program_text, std::chrono::milliseconds time_limit) override;

private:
    std::vector<std::pair<std::string, std::string>> extra_env_;
};

// Answers from a table keyed by the exact program text; unknown texts
// behave like a missing command. Records every text it was asked to run.
class FakeHostCommandRunner : public HostCommandRunner {
public:
    void answer(std::string program_text, std::string out, std::string err = "", int exit_status = 0);
    HostCommandResult run(const std::string& program_text, std::chrono::milliseconds time_limit) override;
    const std::vector<std::string>& calls() const { return calls_; }

private:
    std::map<std::string, HostCommandResult> answers_;
    std::vector<std::string> calls_;
};


}  // namespace zv
