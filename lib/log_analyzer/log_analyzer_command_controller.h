// The base of every log-analyzer command controller: the run's one
// LogHandler, set by the root when it is built and read by every command
// (controllers are made afresh for each command, without arguments). The
// commands take all their words as plain words: no modifiers.
#pragma once

#include <memory>

#include "lib/base_controller.h"
#include "lib/log_analyzer/log_handler/log_handler.h"

namespace zv {

class LogAnalyzerCommandController : public CommandController {
public:
    static std::shared_ptr<log_analyzer::LogHandler>& log_handler() {
        static std::shared_ptr<log_analyzer::LogHandler> handler;
        return handler;
    }
};

}  // namespace zv
