// The base of every collectinfo analyzer command controller: the one bundle
// handler of the run, published by the analyzer root (controllers are made
// afresh for every command, without arguments, so the handler cannot travel
// through their constructors).
#pragma once

#include <memory>

#include "lib/base_controller.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"

namespace zv {

class CollectinfoCommandController : public CommandController {
public:
    CollectinfoCommandController() = default;
    // Publishes the handler to every analyzer command made afterwards.
    explicit CollectinfoCommandController(std::shared_ptr<CollectinfoLogHandler> handler) {
        shared_log_handler() = std::move(handler);
    }

    // The handler stored last; empty until an analyzer root was built.
    static std::shared_ptr<CollectinfoLogHandler>& shared_log_handler() {
        static std::shared_ptr<CollectinfoLogHandler> handler;
        return handler;
    }
    CollectinfoLogHandler& log_handler() const { return *shared_log_handler(); }
};

}  // namespace zv
