// The offline whole-cluster reports: the features in use, the one-page
// summary and the health report over the built-in rules or a rule file.
#pragma once

#include "lib/collectinfo_analyzer/collectinfo_command_controller.h"
#include "lib/utils/value.h"

namespace zv::collectinfo {

class FeaturesController : public CollectinfoCommandController {
public:
    FeaturesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class SummaryController : public CollectinfoCommandController {
public:
    SummaryController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class HealthCheckController : public CollectinfoCommandController {
public:
    HealthCheckController();

    // Whether the input tree of this mode's bundle is on the shared checker.
    bool& input_built() const { return mode_state().analyzer.input_built; }
    // The file FEATKEY asks for, in the current directory.
    static constexpr const char* INPUT_DUMP_FILE = "cf_health_input.txt";

    // The raw (untyped) health input tree of the bundle.
    static Value build_input(const CollectinfoLogHandler& handler);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv::collectinfo
