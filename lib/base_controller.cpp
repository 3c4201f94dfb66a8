/*
 * Turns a list of words into a running command, a help text or completion candidates. Running,
 * help and completion all start by rebuilding the command table with _init, then match the first
 * word and hand the remaining words to the sub-controller it names, until a method or the default
 * action is reached. Sub-controllers are built only when an entry is asked for one, and take their
 * parent's mode state through a thread-local pointer. CommandController adds the step between
 * selection and handler that sorts the words into modifier groups and settles the nodes. Views,
 * the health checker and version texts live in the process state, not in the controllers.
 */
#include "lib/base_controller.h"

#include <asio/this_coro.hpp>
#include <algorithm>
#include <system_error>

#include "lib/utils/async.h"
#include "lib/utils/logger.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

Logger& logger() { return get_logger("lib.base_controller"); }

// The mark of the final command, taken by the first controller to run it.
bool final_command_pending = false;

// Text already at or past the width comes back uncut. The test also keeps the unsigned subtraction
// from wrapping.
std::string pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// The candidates are taken by value, so sorting them leaves the caller's list alone. Two read "set
// or show"; three read "set, show, or summary", as the last one gets both the comma and the "or".
std::string ambiguity_message(const std::string& word, std::vector<std::string> candidates) {
    std::sort(candidates.begin(), candidates.end());
    std::string list;
    if (candidates.size() == 2) {
        list = candidates[0] + " or " + candidates[1];
    } else {
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (i) list += ", ";
            if (i + 1 == candidates.size()) list += "or ";
            list += candidates[i];
        }
    }
    return "Ambiguous command: '" + word + "' may be " + list + ".";
}

// The mode state of the controller whose table is being built: its
// sub-controllers' constructors already read it. A root may be built off
// the loop, on a helper thread.
thread_local const std::shared_ptr<ModeState>* building_state = nullptr;

}  // namespace

// ---------------------------------------------------------------- help records

std::vector<std::string> split_str_by_space(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    size_t s = 0;
    std::optional<size_t> b;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cut falls at the last blank seen, and that blank is dropped. The test runs before
        // text[i] is recorded, so a blank exactly at the width still ends a full line. With width
        // 4, "aa bb cc" is cut at i = 5 into "aa", and the rest, "bb cc", stays whole because i
        // ends at 7, only 4 past its start. A word longer than the width has no blank at or after
        // s, so it is kept in one piece until the next blank.
        if (i - s > width && b && *b >= s) {
            lines.emplace_back(text.substr(s, *b - s));
            s = *b + 1;
        }
        if (text[i] == ' ') b = i;
    }
    // Added even for empty text, so the result has at least one line and callers may use front()
    // on it.
    lines.emplace_back(text.substr(s));
    return lines;
}

CommandHelp::CommandHelp(std::vector<std::string> long_msg, CommandHelpOptions options)
    : usage_(std::move(options.usage)), hide_(options.hide), modifiers_(std::move(options.modifiers)) {
    // Without a long message the lines stay empty, so has_help() is false and the sub-command list
    // leaves the entry out. Usage, hiding and modifiers are already set by then.
    if (long_msg.empty()) {
        logger().critical("long_msg is required for CommandHelp");
        return;
    }
    std::string joined = join(long_msg, " ");
    if (options.short_msg.empty()) {
        if (joined.size() > _MAX_SHORT_MSG)
            logger().critical("long_msg should be no longer than 120 when no short_msg is supplied");
        short_msg_ = joined;
    } else {
        if (options.short_msg.size() > _MAX_SHORT_MSG) logger().critical("short_msg should be no longer than 120");
        short_msg_ = std::move(options.short_msg);
    }
    // Short messages lose one closing period, while the long message below gains one if it lacks
    // it, so callers may write either form.
    if (!short_msg_.empty() && short_msg_.back() == '.') short_msg_.pop_back();
    std::string full = joined;
    if (full.empty() || full.back() != '.') full += ".";
    long_lines_ = split_str_by_space(full, _MAX_LINE_LENGTH);
}

std::string CommandHelp::long_message() const { return join(long_lines_, "\n"); }

std::string CommandHelp::modifiers(int indent) const {
    if (modifiers_.empty()) return "";
    std::string p(static_cast<size_t>(std::max(indent, 0)) * 2, ' ');
    size_t n = 0;
    for (const auto& m : modifiers_) n = std::max(n, m.name.size());
    // The name column is the longest name plus 5, and the message gets what the line has left
    // after the margin and the "- ". With indent 4 and "with" as the longest name, the margin is
    // 8, the column 9 and the message width 80 - 9 - 8 - 2 = 61. The sum is signed and held to at
    // least 1, so a very long name can't wrap it to a huge width.
    n += 5;
    long avail = static_cast<long>(_MAX_LINE_LENGTH) - static_cast<long>(n) - static_cast<long>(p.size()) - 2;
    size_t width = static_cast<size_t>(std::max(avail, 1L));
    std::string cont = p + "  " + std::string(n, ' ');
    std::vector<std::string> lines{""};
    for (const auto& m : modifiers_) {
        auto msg = split_str_by_space(m.msg, width);
        lines.push_back(p + pad(m.name, n) + "- " + msg.front());
        for (size_t i = 1; i < msg.size(); ++i) lines.push_back(cont + msg[i]);
        if (m.default_value) lines.push_back(cont + "Default: " + *m.default_value);
    }
    return join(lines, "\n");
}

// ---------------------------------------------------------------- shared objects

BaseController::BaseController()
    : default_help_({"Print this help message"}),
      mode_state_(building_state ? *building_state : process_state().default_modes) {}
BaseController::~BaseController() = default;

// Keeps the address of the caller's shared_ptr, not a copy, so that pointer must outlive the
// scope. The previous value is put back at the end, which lets scopes nest when a constructor
// builds further controllers.
BaseController::BuildingUnder::BuildingUnder(const std::shared_ptr<ModeState>& state) : previous_(building_state) {
    building_state = &state;
}
BaseController::BuildingUnder::~BuildingUnder() { building_state = previous_; }

// The process state keeps ownership; callers get a plain pointer, null while no view is set, and
// must not hold it across a set_view that may release the old view.
CliView* BaseController::view() { return process_state().view.get(); }
void BaseController::set_view(std::shared_ptr<CliView> view) { process_state().view = std::move(view); }
HealthChecker* BaseController::health_checker() { return process_state().health_checker.get(); }
void BaseController::set_health_checker(std::shared_ptr<HealthChecker> checker) {
    process_state().health_checker = std::move(checker);
}
std::string& BaseController::zvsh_version() { return process_state().version; }
std::string& BaseController::zvsh_build() { return process_state().build; }

// ---------------------------------------------------------------- registration

void BaseController::add_method(std::string method_name, Handler handler, CommandHelp help,
                                std::optional<std::string> command_name, bool auto_complete) {
    auto m = std::make_unique<Method>();
    // The word is taken before method_name is moved from on the next line; swapping the two would
    // leave commands without an explicit name with a moved-from word.
    m->word = command_name ? *command_name : method_name;
    m->method_name = std::move(method_name);
    m->handler = std::move(handler);
    m->help = std::move(help);
    m->auto_complete = auto_complete;
    // Registering a method name again replaces the earlier method, so a derived constructor can
    // override what its base added. The replaced Method is freed, and table entries hold plain
    // pointers to it, so the table must be rebuilt by _init before its next use.
    auto pos = std::find_if(methods_.begin(), methods_.end(),
                            [&](const auto& x) { return x->method_name == m->method_name; });
    if (pos != methods_.end()) {
        *pos = std::move(m);
        return;
    }
    pos = std::upper_bound(methods_.begin(), methods_.end(), m,
                           [](const auto& a, const auto& b) { return a->method_name < b->method_name; });
    methods_.insert(pos, std::move(m));
}

void BaseController::set_controller(const std::string& word, Factory factory) {
    for (auto& entry : controller_map)
        if (entry.first == word) {
            entry.second = std::move(factory);
            return;
        }
    controller_map.emplace_back(word, std::move(factory));
}

namespace {
// Both parameters are taken by value so that they live in the coroutine frame. The body starts
// only when awaited, by which time the lambda that made the call may be gone. An exception from f
// therefore also surfaces at the await.
asio::awaitable<CommandResult> run_sync(std::function<CommandResult(Words)> f, Words words) {
    co_return f(std::move(words));
}
}  // namespace

BaseController::Handler BaseController::sync_handler(std::function<CommandResult(Words)> f) {
    return [f = std::move(f)](Words w) { return run_sync(f, std::move(w)); };
}

// ---------------------------------------------------------------- table and selection

void BaseController::_init() {
    // Clearing drops the sub-controllers built for the previous table, so state they gathered,
    // such as parsed modifiers, doesn't reach the next command. One still running survives because
    // its Selection shares ownership.
    commands.clear();
    for (const auto& m : methods_) commands.add(m->word, Entry(m.get()));
    // An entry keeps an index into controller_map, so the map must not be reordered or shortened
    // while the table is in use.
    for (size_t i = 0; i < controller_map.size(); ++i)
        commands.add(controller_map[i].first, Entry(this, i));
}

// The scope must be open before the factory runs, since the base constructor reads the mode state.
// The context becomes the owner's plus the word: under {"show"}, "config" gets {"show", "config"}.
// built_ is set last, so a factory that throws leaves the entry unbuilt and a later call tries
// again. The returned reference lasts only as long as the entry, that is until the table is
// rebuilt.
const std::shared_ptr<BaseController>& BaseController::Entry::controller() const {
    if (owner_ && !built_) {
        const auto& [word, make] = owner_->controller_map[factory_];
        BuildingUnder scope(owner_->mode_state_);
        std::shared_ptr<BaseController> sub = make();
        Words ctx = owner_->_context;
        ctx.push_back(word);
        sub->set_context(std::move(ctx));
        built_ = std::move(sub);
    }
    return built_;
}

bool BaseController::entry_auto_complete(const Entry& e) const {
    return e.is_controller() ? e.controller()->auto_complete_ : e.method->auto_complete;
}

// Asking a controller entry for its help builds the controller, so a listing of sub-commands
// builds every controller at that level.
const CommandHelp& BaseController::entry_help(const Entry& e) const {
    return e.is_controller() ? e.controller()->help_ : e.method->help;
}

BaseController::Selection BaseController::_find_method(Words& words) {
    if (words.empty()) return {};
    std::string word = words.front();
    words.erase(words.begin());
    // Aliases are resolved once, and the result then goes through the same matching as a typed
    // word.
    if (auto a = aliases.find(word); a != aliases.end()) word = a->second;
    auto keys = commands.find_keys(word);
    if (keys.empty()) {
        // The word goes back to the front, in its alias-resolved form, so the default action
        // receives it as an argument or names it in its "command not found" message.
        words.insert(words.begin(), word);
        return {};
    }
    if (keys.size() > 1) throw ShellException(ambiguity_message(word, keys));
    const Entry& e = commands.get_exact(keys.front());
    // An entry with completion turned off is selected only by its full word, or by an alias that
    // gives the full word; an abbreviation doesn't run it.
    if (!entry_auto_complete(e) && word != keys.front()) return {};
    if (e.is_controller()) return {Selection::Kind::Controller, nullptr, e.controller()};
    return {Selection::Kind::Method, e.method, nullptr};
}

// ---------------------------------------------------------------- execution

void BaseController::pre_controller(Words&) {}
void BaseController::pre_command(const Words&) {}

// The selection is held by value in this coroutine's frame, which keeps a chosen sub-controller
// alive until its command ends, even if the table that made it is rebuilt meanwhile.
asio::awaitable<CommandResult> BaseController::run_selection(Selection sel, Words words) {
    switch (sel.kind) {
        case Selection::Kind::Controller: co_return co_await sel.controller->execute(std::move(words));
        case Selection::Kind::Method: co_return co_await sel.method->handler(std::move(words));
        case Selection::Kind::Default: break;
    }
    co_return co_await _do_default(std::move(words));
}

BaseController::FinalCommand::FinalCommand() { final_command_pending = true; }
// Clears the mark in case no controller took it, for example when the run failed before reaching
// one.
BaseController::FinalCommand::~FinalCommand() { final_command_pending = false; }

void BaseController::data_gathered() {
    // The exchange lets only the first call through, so a method that announces its data itself
    // isn't announced again by execute.
    if (!std::exchange(final_method_, false)) return;
    try {
        final_data_gathered();
    } catch (const std::exception& e) {
        // A failure here is only logged: the command has its data, and its output must still be
        // made.
        logger().debug(std::string("after the final command's data: ") + e.what());
    }
}

asio::awaitable<CommandResult> BaseController::execute(Words words) {
    // Fetched up front because co_await isn't allowed inside a catch block, where the state is
    // needed to tell a cancelled command from an ordinary system error.
    auto cancel_state = co_await asio::this_coro::cancellation_state;
    // Takes the mark and clears it at once, so commands started from within this one don't see
    // themselves as the final command.
    const bool final = std::exchange(final_command_pending, false);
    std::string os_error;
    try {
        _init();
        pre_controller(words);
        Selection sel = _find_method(words);
        // Runs for a method and for the default action alike. A sub-controller is left out because
        // its own execute calls its own pre_command with the words that belong to it.
        if (sel.kind != Selection::Kind::Controller) pre_command(Words(words));
        // A sub-controller runs the final command in its turn; a method is it.
        if (sel.kind == Selection::Kind::Controller) final_command_pending = final;
        else final_method_ = final;
        // Resets the mark however the block is left. Without it, a method that throws before its
        // data is in would leave the mark set for the next command on this controller.
        struct Unmark {
            bool& mark;
            ~Unmark() { mark = false; }
        } unmark{final_method_};
        CommandResult result = co_await run_selection(std::move(sel), std::move(words));
        // Must come before the deferred calls, so that final_data_gathered runs before the output
        // they make.
        data_gathered();
        co_return run_deferred_calls(std::move(result));
    } catch (const std::system_error& e) {
        // Cancellation of a running command stays a cancellation; other
        // operating-system and input/output errors become user errors.
        if (is_cancellation(e) || cancel_state.cancelled() != asio::cancellation_type::none) throw;
        os_error = e.what();
    }
    throw ShellException(os_error);
}

asio::awaitable<CommandResult> BaseController::_do_default(Words words) {
    // Help is printed before the throw, so an unknown word shows both the command list and the
    // error. The words are copied into execute_help because the message still needs them.
    print_result_text(execute_help(words));
    if (!words.empty()) throw ShellException(join(words, " ") + ": command not found.");
    co_return CommandResult();
}

// ---------------------------------------------------------------- completion

std::vector<std::string> BaseController::complete(Words words) {
    try {
        _init();
        std::string word = words.empty() ? "" : words.front();
        if (!words.empty()) words.erase(words.begin());
        if (auto a = aliases.find(word); a != aliases.end()) word = a->second;
        auto keys = commands.get_key(word);
        const Entry& first = commands.get_exact(keys.front());
        if (!entry_auto_complete(first)) return {};
        // A partial last word yields the sorted matches. A full word falls through to its
        // sub-controller, which completes the remaining words, so {"show", "st"} ends as {"st"}
        // inside "show". An earlier word that is only a prefix follows the first match, where
        // _find_method would throw if several matched.
        if (word != keys.front() && words.empty()) {
            std::sort(keys.begin(), keys.end());
            return keys;
        }
        if (!first.is_controller()) return {};
        return first.controller()->complete(std::move(words));
    } catch (const std::exception&) {
        return {};
    }
}

// ---------------------------------------------------------------- help

std::string BaseController::execute_help(Words words) {
    try {
        _init();
        Selection sel = _find_method(words);
        switch (sel.kind) {
            case Selection::Kind::Controller: return sel.controller->execute_help(std::move(words));
            // Words after a method's name are ignored, as are words that select nothing, which end
            // in this controller's own help below.
            case Selection::Kind::Method: return _format_method_help(*sel.method);
            case Selection::Kind::Default: break;
        }
        return _format_help();
    } catch (const std::system_error& e) {
        throw ShellException(e.what());
    }
}

std::string BaseController::_format_help() { return _format_help_helper(help_context()); }

std::string BaseController::_format_method_help(const Method& method) {
    return _format_method_help_helper(method, help_context());
}

std::string BaseController::_format_help_helper(const Words& context) {
    using terminal::Off;
    using terminal::Style;
    const std::string ctx = join(context, " ");
    // Reads the table as it stands, so _init must have run; execute_help does that before any
    // formatting.
    const bool has_commands = commands.size() > 0;
    std::vector<std::string> lines{""};
    lines.push_back(help_.has_help() ? help_.long_message() : "");
    if (has_commands) {
        // A controller with both sub-commands and a usage of its own can be called in two ways, so
        // both usage lines are shown, joined by "or".
        if (!help_.usage().empty()) {
            std::string usage = terminal::styled(CommandHelp::DEFAULT_USAGE, Style::bold, Off::reset);
            lines.push_back("\nUsage:  " + ctx + " " + usage);
            lines.push_back("or");
            lines.push_back("Usage:  " + ctx + " " + help_.usage());
        } else {
            lines.push_back("\nUsage:  " + ctx + " " + std::string(CommandHelp::DEFAULT_USAGE));
        }
    } else {
        lines.push_back("\nUsage:  " + ctx + " " + help_.usage());
    }
    if (help_.has_modifiers()) lines.push_back(help_.modifiers(4));
    lines.push_back("");
    if (has_commands) {
        std::string sub = _format_sub_commands_help();
        if (!sub.empty()) lines.push_back(sub);
    }
    lines.push_back("");
    if (has_commands) {
        if (context.empty())
            lines.push_back("Run 'help COMMAND' for more information on a command.\n");
        else
            lines.push_back("Run 'help " + ctx + " COMMAND' for more information on a command.\n");
    }
    return join(lines, "\n");
}

std::string BaseController::_format_sub_commands_help() {
    using terminal::Off;
    using terminal::Style;
    std::vector<std::pair<std::string, std::string>> rows;
    // Starts at 7, the length of "Default", which is printed without being a table key. With
    // "collectinfo" as the longest word the column is 11 + 5 = 16, so "Default" gets 9 blanks. The
    // start value also keeps width - 7 from going below zero.
    size_t width = 7;
    auto keys = commands.keys();
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        const CommandHelp& h = entry_help(commands.get_exact(key));
        if (!h.has_help() || h.is_hidden()) continue;
        rows.emplace_back(key, h.short_message());
        width = std::max(width, key.size());
    }
    width += 5;
    std::vector<std::string> lines{"Commands:\n"};
    lines.push_back("    " + terminal::styled("Default", {Style::bold, Style::underline}, Off::reset) +
                    std::string(width - 7, ' ') + default_help_.short_message());
    // Words are padded before styling, so escape codes don't count towards the column. "Default"
    // is padded after it, which keeps its underline off the blanks.
    for (const auto& [word, msg] : rows)
        lines.push_back("    " + terminal::styled(pad(word, width), Style::bold, Off::reset) + msg);
    return join(lines, "\n");
}

std::string BaseController::_format_method_help_helper(const Method& method, const Words& context) {
    Words ctx = context;
    ctx.push_back(method.word);
    std::vector<std::string> lines{""};
    lines.push_back(method.help.long_message());
    lines.push_back("\nUsage:  " + join(ctx, " ") + " " + method.help.usage());
    if (method.help.has_modifiers()) lines.push_back(method.help.modifiers(4));
    lines.push_back("");
    return join(lines, "\n");
}

// ---------------------------------------------------------------- command controller

ModifierMap CommandController::parse_modifiers(const Words& words, bool duplicates_in_line_allowed) const {
    std::set<std::string> all = modifiers;
    all.insert(required_modifiers.begin(), required_modifiers.end());
    ModifierMap groups;
    // Creates an empty group for each known modifier, so callers can look one up without checking
    // that it was typed. Words before the first modifier land in "line".
    for (const auto& m : all) groups[m];
    groups["line"];
    std::string current = "line";
    for (const auto& w : words) {
        if (all.count(w)) {
            current = w;
            // "diff" gets a value of its own, so its group is non-empty even when no words follow
            // it.
            if (w == "diff") groups["diff"].push_back("true");
            continue;
        }
        auto& g = groups[current];
        // Despite the parameter's name, repeats are dropped within every group, not just "line".
        // The same word may still appear in two different groups.
        if (!duplicates_in_line_allowed && std::find(g.begin(), g.end(), w) != g.end()) continue;
        g.push_back(w);
    }
    for (auto& [name, g] : groups) {
        // Commas are treated as separators only in a group of several values: "with a, b" gives
        // {"a", "b"}, while a single value keeps its trailing comma.
        if (g.size() <= 1) continue;
        for (auto& v : g)
            if (!v.empty() && v.back() == ',') v.pop_back();
    }
    if (all.count("with")) {
        auto& g = groups["with"];
        // Done after the commas are stripped, so "with all, x" also collapses to {"all"}.
        if (std::find(g.begin(), g.end(), "all") != g.end()) g = {"all"};
    }
    return groups;
}

void CommandController::_check_required_modifiers(const Words&) {
    for (const auto& m : required_modifiers) {
        // Reads mods, so pre_command must merge the parsed groups first. A group that exists but
        // is empty counts as missing, since parse_modifiers creates one for every modifier.
        auto it = mods.find(m);
        if (it != mods.end() && !it->second.empty()) continue;
        print_result_text(execute_help({}));
        if (m == "line") throw ShellException("Missing required argument");
        throw ShellException(m + " is required");
    }
}

void CommandController::pre_command(const Words& words) {
    // Words are parsed once per object; later calls leave mods and nodes as they are. Controllers
    // reached through the table are new after each _init and so parse afresh.
    if (nodes_set_) return;
    for (auto& [name, group] : parse_modifiers(words)) mods[name] = std::move(group);
    _check_required_modifiers(words);
    // Set only after the required modifiers pass, so a command refused for a missing one is parsed
    // again at the next call.
    nodes_set_ = true;
    nodes_from_with_ = false;
    // A controller that declares no modifiers addresses all nodes, and its default_nodes isn't
    // consulted. That value applies further down, when modifiers exist but "with" is unknown or
    // empty.
    if (modifiers.empty() && required_modifiers.empty()) {
        nodes_ = NodeSelector::all();
        return;
    }
    bool with_known = modifiers.count("with") || required_modifiers.count("with");
    auto it = mods.find("with");
    if (with_known && it != mods.end() && !it->second.empty()) {
        nodes_from_with_ = true;
        return;
    }
    nodes_ = default_nodes;
}

NodeSelector CommandController::nodes() const {
    // Built anew at each call from the current group. If the "with" entry has been erased from
    // mods altogether, the selection widens to all nodes.
    if (nodes_from_with_) {
        auto it = mods.find("with");
        if (it != mods.end()) return NodeSelector::from_with_group(it->second);
        return NodeSelector::all();
    }
    return nodes_;
}

// ---------------------------------------------------------------- privileged mode

std::string privileged_mode_message(std::string_view command_word) {
    return "User must be in privileged mode to issue \"" + std::string(command_word) +
           "\" commands.\n       Type \"enable\" to enter privileged mode.";
}

void log_privileged_mode_error(std::string_view command_word) {
    // DisabledController calls this in place of the real execute and then returns an empty result,
    // so the command's own code isn't entered.
    logger().error(privileged_mode_message(command_word));
}

}  // namespace zv
