/*
 * Opens a bundle and builds the offline commands around it. The constructor sets up the mode
 * state, opens the handler and publishes it there, then registers the commands that read from it.
 * The list command writes the bundle's path directly, and close() gives the handler up at the end.
 */
#include "lib/collectinfo_analyzer/collectinfo_root_controller.h"

#include "lib/collectinfo_analyzer/info_controller.h"
#include "lib/collectinfo_analyzer/report_controllers.h"
#include "lib/collectinfo_analyzer/show_controller.h"
#include "lib/help_rows.h"
#include "lib/pager_controller.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/view/core_view.h"

namespace zv {

ListController::ListController() { set_help(CommandHelp({"Displays all added collectinfos files."})); }

asio::awaitable<CommandResult> ListController::_do_default(Words) {
    for (const auto& [timestamp, snapshot] : log_handler().selected_cinfo_logs()) {
        std::string line = terminal::styled(timestamp, terminal::Style::bold, terminal::Off::reset);
        line += ": " + snapshot->cinfo_file() + "\n";
        write_stdout(line);
    }
    flush_stdout();
    co_return CommandResult();
}

CollectinfoRootController::CollectinfoRootController(std::string zvsh_version, std::string clinfo_path,
                                                     std::string zvsh_build, ExtractionLimits limits) {
    own_mode_state();
    // The version is copied here because the handler takes the original by move below.
    BaseController::zvsh_version() = zvsh_version;
    BaseController::zvsh_build() = std::move(zvsh_build);
    try {
        handler_ = std::make_shared<CollectinfoLogHandler>(std::move(clinfo_path), std::move(zvsh_version), limits);
    } catch (const LogHandlerException& e) {
        // Translated so that callers deal with the shell's own exception type. The constructor
        // ends here, before any command is registered.
        throw ShellException(e.what());
    }
    // Shares ownership of the handler through the mode state, so the controllers need not be given
    // it one by one.
    mode_state().analyzer.handler = handler_;

    set_help(CommandHelp({"Zorvan Admin"}));
    add_command("exit", &CollectinfoRootController::do_exit, help_rows::exit().help());
    add_command("help", &CollectinfoRootController::do_help,
                help_rows::help().help());
    add_controller<ListController>("list");
    add_controller<collectinfo::ShowController>("show");
    add_controller<collectinfo::InfoController>("info");
    add_controller<collectinfo::FeaturesController>("features");
    add_controller<PagerController>("pager");
    add_controller<collectinfo::HealthCheckController>("health");
    add_controller<collectinfo::SummaryController>("summary");
}

void CollectinfoRootController::close() {
    try {
        // Everything thrown is swallowed, whatever its type, so the call can stand in an exit
        // path.
        handler_->close();
    } catch (...) {
        // Closing is best effort: the run is ending.
    }
}

// Leaving is signalled through the result; nothing is closed here.
CommandResult CollectinfoRootController::do_exit(Words) { return CommandResult("EXIT"); }

CommandResult CollectinfoRootController::do_help(Words words) {
    const std::string text = execute_help(std::move(words));
    CoreView::print_result(std::string_view(text));
    return {};
}

}  // namespace zv
