// The base of every log-analyzer command controller: the mode's LogHandler,
// made by the root and handed down with the mode's state (controllers are
// made afresh for each command, without arguments). The
// commands take all their words as plain words: no modifiers.
#pragma once

#include <memory>

#include "lib/base_controller.h"
#include "lib/log_analyzer/log_handler/log_handler.h"

namespace zv {

class LogAnalyzerCommandController : public CommandController {
public:
    std::shared_ptr<log_analyzer::LogHandler>& log_handler() const { return mode_state().log.handler; }
    log_analyzer::LogHandler& handler() const { return *log_handler(); }
};

}  // namespace zv
