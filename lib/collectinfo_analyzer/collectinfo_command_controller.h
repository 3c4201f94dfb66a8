// The base of every collectinfo analyzer command controller: the bundle
// handler of its mode, opened by the analyzer root and handed down with the
// mode's state (controllers are made afresh for every command, without
// arguments, so the handler cannot travel through their constructors).
#pragma once

#include <memory>

#include "lib/base_controller.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"

namespace zv {

class CollectinfoCommandController : public CommandController {
public:
    // The mode's handler; empty until an analyzer root has opened its bundle.
    std::shared_ptr<CollectinfoLogHandler>& shared_log_handler() const { return mode_state().analyzer.handler; }
    CollectinfoLogHandler& log_handler() const { return *shared_log_handler(); }
};

}  // namespace zv
