#include "zvsh/collectinfo_root.h"

#include <memory>
#include <string>
#include <vector>

#include "lib/collectinfo_analyzer/collectinfo_root_controller.h"
#include "lib/utils/logger.h"
#include "zvsh/shell.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh.shell"); }

class CollectinfoShellRoot : public ShellRoot {
public:
    explicit CollectinfoShellRoot(std::unique_ptr<CollectinfoRootController> root) : root_(std::move(root)) {}

    asio::awaitable<CommandResult> execute(Words words) override { return root_->execute(std::move(words)); }
    std::vector<std::string> complete(Words words) override { return root_->complete(std::move(words)); }
    std::vector<std::string> command_words() override {
        root_->_init();
        return root_->commands.keys();
    }
    asio::awaitable<void> close() override {
        root_->close();
        co_return;
    }
    std::string greeting() override { return CollectinfoRootController::log_handler()->str(); }

private:
    std::unique_ptr<CollectinfoRootController> root_;
};

asio::awaitable<std::unique_ptr<ShellRoot>> build_collectinfo_root(ZorvanShell& shell) {
    const ShellOptions& o = shell.options();
    if (!o.log_path) {
        log().error("You have not specified any collectinfo path. Usage: zvsh -c -f <path/to/collectinfo.tgz>");
        co_return nullptr;
    }
    auto root = std::make_unique<CollectinfoRootController>(o.version, *o.log_path, o.build);
    if (o.execute_only_mode) CollectinfoRootController::log_handler()->print_diagnostics_banner();
    co_return std::make_unique<CollectinfoShellRoot>(std::move(root));
}

}  // namespace

void register_collectinfo_analyzer_root() { register_root_factory("COLLECTINFO_ANALYZER", build_collectinfo_root); }

}  // namespace zv
