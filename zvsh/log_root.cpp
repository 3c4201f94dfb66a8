/*
 * Adapts the log analyzer's root controller to the shell's root interface and registers the
 * factory that builds it, so the prompt loop runs and completes log commands through the same
 * calls as other modes.
 */
#include "zvsh/log_root.h"

#include <memory>
#include <string>
#include <vector>

#include "lib/log_analyzer/log_analyzer_root_controller.h"
#include "zvsh/shell.h"

namespace zv {

namespace {

class LogShellRoot : public ShellRoot {
public:
    explicit LogShellRoot(std::unique_ptr<LogAnalyzerRootController> root) : root_(std::move(root)) {}

    asio::awaitable<CommandResult> execute(Words words) override { return root_->execute(std::move(words)); }
    std::vector<std::string> complete(Words words) override { return root_->complete(std::move(words)); }
    std::vector<std::string> command_words() override {
        // The command table is read right after this call, so _init has to come first.
        root_->_init();
        return root_->commands.keys();
    }
    // The root holds nothing to close: its files close with the process.
    asio::awaitable<void> close() override { co_return; }

private:
    std::unique_ptr<LogAnalyzerRootController> root_;
};

asio::awaitable<std::unique_ptr<ShellRoot>> build_log_root(ZorvanShell& shell) {
    const ShellOptions& o = shell.options();
    // With no log path given, the controller gets an empty one instead of a missing value.
    auto root = std::make_unique<LogAnalyzerRootController>(o.version, o.log_path.value_or(""));
    co_return std::make_unique<LogShellRoot>(std::move(root));
}

}  // namespace

void register_log_analyzer_root() { register_root_factory("LOG_ANALYZER", build_log_root); }

}  // namespace zv
