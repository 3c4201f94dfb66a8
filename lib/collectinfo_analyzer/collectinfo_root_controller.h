// The top of the collectinfo analyzer's offline command tree: building it
// opens the bundle of the -f path and hands its handler to every analyzer
// command below it; closing it removes the bundle's extraction directory.
#pragma once

#include <memory>
#include <string>

#include "lib/base_controller.h"
#include "lib/collectinfo_analyzer/collectinfo_command_controller.h"

namespace zv {

// list: the loaded snapshot's timestamp and the bundle's path, straight to
// standard output (never paged).
class ListController : public CollectinfoCommandController {
public:
    ListController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;
};

class CollectinfoRootController : public BaseController {
public:
    // Records the version and build for the whole process (before the
    // bundle is opened, so a failed opening leaves them replaced too), then
    // opens the bundle; a bundle that cannot be opened throws
    // ShellException with the handler's reason.
    explicit CollectinfoRootController(std::string zvsh_version = "", std::string clinfo_path = "",
                                       std::string zvsh_build = "", ExtractionLimits limits = {});

    // The handler of this root's bundle.
    const std::shared_ptr<CollectinfoLogHandler>& log_handler() const { return handler_; }

    // Releases the snapshots and removes the extraction directory; never fails.
    void close();

    CommandResult do_exit(Words words);
    CommandResult do_help(Words words);

private:
    std::shared_ptr<CollectinfoLogHandler> handler_;
};

}  // namespace zv
