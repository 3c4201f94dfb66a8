/*
 * Wraps a collectinfo controller in the shell's root interface and registers the factory that
 * opens it. The factory refuses to start without a log path, builds the controller off the event
 * loop and returns the wrapper, which owns it from then on. Both close() and the destructor close
 * the controller, so its close() has to tolerate a second call.
 */
#include "zvsh/collectinfo_root.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/collectinfo_analyzer/collectinfo_root_controller.h"
#include "lib/utils/helper_threads.h"
#include "lib/utils/logger.h"
#include "zvsh/shell.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh.shell"); }

class CollectinfoShellRoot : public ShellRoot {
public:
    explicit CollectinfoShellRoot(std::unique_ptr<CollectinfoRootController> root) : root_(std::move(root)) {}
    // A root that is dropped unused (its opening was cancelled as it ended)
    // takes its extraction directory with it.
    ~CollectinfoShellRoot() override { root_->close(); }

    asio::awaitable<CommandResult> execute(Words words) override { return root_->execute(std::move(words)); }
    std::vector<std::string> complete(Words words) override { return root_->complete(std::move(words)); }
    std::vector<std::string> command_words() override {
        // The command table is read only after _init(), so that words can be listed before any
        // command has run.
        root_->_init();
        return root_->commands.keys();
    }
    asio::awaitable<void> close() override {
        root_->close();
        co_return;
    }
    std::string greeting() override { return root_->log_handler()->str(); }
    CollectinfoRootController& root() { return *root_; }

private:
    std::unique_ptr<CollectinfoRootController> root_;
};

asio::awaitable<std::unique_ptr<ShellRoot>> build_collectinfo_root(ZorvanShell& shell) {
    const ShellOptions& o = shell.options();
    if (!o.log_path) {
        log().error("You have not specified any collectinfo path. Usage: zvsh -c -f <path/to/collectinfo.tgz>");
        co_return nullptr;
    }
    // Unpacking and reading a large bundle takes a while: off the loop, so
    // that Ctrl-C or SIGTERM stops it where it is.
    std::function<std::unique_ptr<ShellRoot>(const std::atomic<bool>&)> open =
        [version = o.version, path = *o.log_path, build = o.build](const std::atomic<bool>& stop) {
            // Works on copies of the options held by the closure, so it reads nothing from the
            // shell while off the loop.
            ExtractionLimits limits;
            // Only the flag's address is stored, so the flag must outlive the controller's
            // construction.
            limits.stop = &stop;
            auto root = std::make_unique<CollectinfoRootController>(version, path, build, limits);
            return std::unique_ptr<ShellRoot>(std::make_unique<CollectinfoShellRoot>(std::move(root)));
        };
    auto opening = off_loop_until_stopped(std::move(open));
    std::unique_ptr<ShellRoot> root = co_await std::move(opening);
    // The cast holds because the closure above creates no other kind of root. The null check
    // covers an opening that gave none.
    if (o.execute_only_mode && root)
        static_cast<CollectinfoShellRoot&>(*root).root().log_handler()->print_diagnostics_banner();
    co_return root;
}

}  // namespace

void register_collectinfo_analyzer_root() { register_root_factory("COLLECTINFO_ANALYZER", build_collectinfo_root); }

}  // namespace zv
