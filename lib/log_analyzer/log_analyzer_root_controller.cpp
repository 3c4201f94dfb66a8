/*
 * Sets up the log-analyzer mode and holds the commands that manage its list of logs. The root
 * constructor creates the mode's state, puts a single LogHandler in it and registers the commands.
 * The add, list, select and remove controllers then work on that same handler through the shared
 * state, so what one changes the next command sees, the searches included. Select and remove turn
 * the handler's exceptions into ShellException, the error type the search options use as well.
 */
#include "lib/log_analyzer/log_analyzer_root_controller.h"

#include "lib/pager_controller.h"
#include "lib/log_analyzer/grep_file.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"
#include "lib/utils/terminal.h"
#include "lib/view/core_view.h"

namespace zv {

using log_analyzer::LogHandlerException;

namespace {

Logger& log() { return get_logger("lib.log_analyzer.log_analyzer_root_controller"); }

std::string padded(const std::string& key) {
    // The size test also protects the subtraction, which is unsigned and would wrap for a key
    // longer than 20. A key of 5 characters gets 15 spaces.
    return key.size() >= 20 ? key : key + std::string(20 - key.size(), ' ');
}

// "<heading> " in bold, then each entry on a line of its own, or " None ".
std::string log_block(const char* heading, const std::map<std::string, std::string>& logs, bool numbered) {
    std::string out = terminal::styled(heading, terminal::Style::bold) + " ";
    if (logs.empty()) out += " None ";
    size_t i = 0;
    for (const auto& [key, path] : logs) {
        out += "\n";
        // Numbers start at 1 and follow the map's key order. The five spaces are as wide as "1  :
        // ", so keys line up in both blocks while numbers have one digit.
        out += numbered ? std::to_string(++i) + "  : " : std::string(5, ' ');
        out += padded(key) + path + " ";
    }
    out += "\n\n";
    return out;
}

class AddController : public LogAnalyzerCommandController {
public:
    AddController() {
        set_help(CommandHelp({"Adds server logs for analysis"},
                             {.usage = "log/file/path.log [log/file/path2.log ...]"}));
    }

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override {
        // Paths are handled one by one, and an error is logged without ending the loop, so the
        // remaining paths are still tried. One path can give both a success line and an error.
        for (const auto& word : words) {
            auto [added, error] = handler().add_log_files_at_path(strip_string(word));
            if (added > 0) {
                const std::string text =
                    "Successfully added " + std::to_string(added) + " server log(s) added for analysis.\n";
                CoreView::print_result(std::string_view(text));
            }
            if (!error.empty()) log().error(error);
        }
        co_return CommandResult();
    }
};

class ListController : public LogAnalyzerCommandController {
public:
    ListController() { set_help(CommandHelp({"Displays list of all server logs."})); }

protected:
    asio::awaitable<CommandResult> _do_default(Words) override {
        // The flag picks the list: true gives the added logs, false the selected ones. Only the
        // added logs are numbered, because those numbers are what the user types for select,
        // remove and -n.
        std::string text = log_block("Added Logs:", handler().get_log_files(true), true);
        text += "\n";
        text += log_block("Selected Logs:", handler().get_log_files(false), false);
        CoreView::print_result(std::string_view(text));
        co_return CommandResult();
    }
};

// Shared by select and remove, which pass the typed words, "all" included, to the handler without
// checking them first.
constexpr const char* kLogNumbersUsage = "all | <server-log-num> [<server-log-num> ...]";

class SelectController : public LogAnalyzerCommandController {
public:
    SelectController() {
        set_help(CommandHelp(
            {"Select list of server logs"},
            {.usage = kLogNumbersUsage,
             .modifiers = {ModifierHelp("all", "Select all server logs"),
                           ModifierHelp("<server-log-num>",
                                        "Select server log with given number.  Use the 'list' command for list of "
                                        "server logs and respective numbers")}}));
    }

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override {
        std::optional<size_t> selected;
        try {
            selected = handler().select_logs_by_index(words);
        } catch (const LogHandlerException& e) {
            throw ShellException(e.what());
        }
        // An empty optional prints nothing, while a count of 0 would still be reported.
        if (selected) {
            const std::string text = "Successfully selected " + std::to_string(*selected) + " server log(s).\n";
            CoreView::print_result(std::string_view(text));
        }
        co_return CommandResult();
    }
};

class RemoveController : public LogAnalyzerCommandController {
public:
    RemoveController() {
        set_help(CommandHelp(
            {"Remove Logs from list of server logs"},
            {.usage = kLogNumbersUsage,
             .modifiers = {ModifierHelp("all", "Deselect all server logs"),
                           ModifierHelp("<server-log-num>",
                                        "Deselect server log with given number.  Use the 'list' command for list of "
                                        "server logs and respective numbers")}}));
    }

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override {
        try {
            handler().remove_logs_by_index(words);
        } catch (const LogHandlerException& e) {
            throw ShellException(e.what());
        }
        // Reached only when the handler did not throw, so a refused number never shows the success
        // line.
        CoreView::print_result(std::string_view("Successfully removed server log(s).\n"));
        co_return CommandResult();
    }
};

// The live mode's pager command under the log analyzer's own help text.
class LogPagerController : public PagerController {
public:
    // Runs after the PagerController constructor, so this help text is the one set last.
    LogPagerController() { set_help(CommandHelp({"Turn terminal pager on and off"})); }
};

}  // namespace

LogAnalyzerRootController::LogAnalyzerRootController(std::string version, std::string log_path) {
    // Has to come first: log_handler() gives a reference into the mode state, and the assignment
    // below stores the handler there for the command controllers to find.
    own_mode_state();
    zvsh_version() = std::move(version);
    log_handler() = std::make_shared<log_analyzer::LogHandler>(log_path);
    // Asks for the added logs, not the selected ones. A given path that yielded no logs is an
    // error, while starting without a path is merely a warning; both messages point to 'add'.
    if (log_handler()->get_log_files(true).empty()) {
        if (!log_path.empty())
            log().error("Error reading log path " + log_path + ". Use the 'add' command to add log files.");
        else
            log().warning("No log files added. Use the 'add' command to add log files.");
    }
    set_help(CommandHelp({"Zorvan Admin"}));
    // Exit and help are methods of the root itself. The commands registered with add_controller
    // are classes whose objects are made afresh for each command, so anything that must last
    // between commands belongs in the mode state.
    add_command("exit", &LogAnalyzerRootController::do_exit, CommandHelp({"Terminate session"}));
    add_command("help", &LogAnalyzerRootController::do_help,
                CommandHelp({"Displays the documentation for the specified command.",
                             "For example, to see the documentation for the 'count' command,",
                             "use the command 'help count'."},
                            {.short_msg = "Displays the documentation for the specified command", .hide = true}));
    add_controller<AddController>("add");
    add_controller<ListController>("list");
    add_controller<SelectController>("select");
    add_controller<RemoveController>("remove");
    add_controller<GrepController>("grep");
    add_controller<DiffController>("diff");
    add_controller<CountController>("count");
    add_controller<HistogramController>("histogram");
    add_controller<LogPagerController>("pager");
}

// Nothing is closed here; the result carries the word EXIT back to the caller.
CommandResult LogAnalyzerRootController::do_exit(Words) { return CommandResult("EXIT"); }

CommandResult LogAnalyzerRootController::do_help(Words words) {
    // The text gets a name because print_result is given a view, which needs the string to stay
    // alive during the call.
    const std::string text = execute_help(std::move(words));
    CoreView::print_result(std::string_view(text));
    return {};
}

}  // namespace zv
