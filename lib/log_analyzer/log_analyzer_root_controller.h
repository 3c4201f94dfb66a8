// The root of log-analyzer mode: it owns the run's LogHandler, loads the
// server logs found under the -f path into it, and offers add, list,
// select, remove, the four search commands, pager, exit and a hidden help.
#pragma once

#include <memory>
#include <string>

#include "lib/base_controller.h"
#include "lib/log_analyzer/log_analyzer_command_controller.h"

namespace zv {

class LogAnalyzerRootController : public BaseController {
public:
    // Records the version and adds the logs at `log_path` (either may be
    // empty); logs why when none was added, and is built in any case.
    LogAnalyzerRootController(std::string version, std::string log_path);

    // The same handler every log-analyzer command below this root reads.
    std::shared_ptr<log_analyzer::LogHandler>& log_handler() const { return mode_state().log.handler; }

    CommandResult do_exit(Words words);
    CommandResult do_help(Words words);
};

}  // namespace zv
