// The command framework every controller shares: a table of command words,
// sub-controllers, modifiers, aliases and help built in each constructor;
// `execute` walks the tree by unique prefix, runs the command and then its
// deferred output calls; completion and help are read from the same table.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/process_state.h"
#include "lib/utils/deferred.h"
#include "lib/utils/errors.h"
#include "lib/utils/lookup_dict.h"
#include "lib/utils/types.h"

namespace zv {

class CliView;
class HealthChecker;

// The optional parts of a help record.
struct CommandHelpOptions {
    std::string short_msg{};  // empty: the joined long message
    std::string usage{};
    bool hide = false;
    std::vector<ModifierHelp> modifiers{};
};

// The help record of a command or controller. Built once per controller
// construction; the long message is kept wrapped at 80 columns.
class CommandHelp {
public:
    static constexpr size_t _MAX_SHORT_MSG = 120;
    static constexpr size_t _MAX_LINE_LENGTH = 80;
    static constexpr std::string_view DEFAULT_USAGE = "COMMAND";

    using Options = CommandHelpOptions;

    CommandHelp() = default;  // no help attached
    explicit CommandHelp(std::vector<std::string> long_msg, CommandHelpOptions options = {});

    bool has_help() const { return !long_lines_.empty(); }
    std::string long_message() const;  // lines joined by line feeds
    const std::vector<std::string>& long_lines() const { return long_lines_; }
    const std::string& short_message() const { return short_msg_; }
    const std::string& usage() const { return usage_; }
    bool is_hidden() const { return hide_; }
    const std::vector<ModifierHelp>& modifier_list() const { return modifiers_; }
    bool has_modifiers() const { return !modifiers_.empty(); }
    // The modifier block: an empty line, then one entry per modifier with
    // its wrapped message and default; empty text when there are none.
    std::string modifiers(int indent) const;

private:
    std::vector<std::string> long_lines_;
    std::string short_msg_;
    std::string usage_;
    bool hide_ = false;
    std::vector<ModifierHelp> modifiers_;
};

// Lines of `text` no wider than `width` where a blank allows (see the
// framework notes: the last line may hold one character more).
std::vector<std::string> split_str_by_space(std::string_view text, size_t width);

// Marks for a command registration.
struct CommandName {
    std::string name;
    explicit CommandName(std::string n) : name(std::move(n)) {}
};
struct DisableAutoComplete {
    bool disable = true;
};

class BaseController {
public:
    using Handler = std::function<asio::awaitable<CommandResult>(Words)>;
    using Factory = std::function<std::unique_ptr<BaseController>()>;

    // One command method: its method name (without "do_"; orders the
    // table), its command word, handler, help and completion mark.
    struct Method {
        std::string method_name;
        std::string word;
        Handler handler;
        CommandHelp help;
        bool auto_complete = true;
    };
    // A command-table entry: a method, or a sub-controller made from its
    // factory when first asked for. A command selects one entry of the
    // table, so a one-shot run makes the one controller its command needs
    // instead of every controller of the tree's level, whose cold code a
    // large tree pays for in page faults.
    struct Entry {
        explicit Entry(const Method* m) : method(m) {}
        // The owner's sub-controller made by its controller_map[factory].
        Entry(const BaseController* owner, size_t factory) : owner_(owner), factory_(factory) {}
        const Method* method = nullptr;
        bool is_controller() const { return owner_ != nullptr; }
        // The sub-controller, made once; null for a method.
        const std::shared_ptr<BaseController>& controller() const;

    private:
        const BaseController* owner_ = nullptr;
        size_t factory_ = 0;
        mutable std::shared_ptr<BaseController> built_;
    };
    // What `_find_method` selected.
    struct Selection {
        enum class Kind { Default, Method, Controller } kind = Kind::Default;
        const Method* method = nullptr;
        std::shared_ptr<BaseController> controller;
    };

    BaseController();
    virtual ~BaseController();
    BaseController(const BaseController&) = delete;
    BaseController& operator=(const BaseController&) = delete;

    // Runs one command given as the words after this controller's own word.
    virtual asio::awaitable<CommandResult> execute(Words words);

    // While one lives, the next command a root runs is the last of the
    // process (a one-shot run): once its data is in, what is kept open only
    // for later commands may go while its output is made. It marks the
    // command the words select, not those that command runs of its own
    // (watch's, collectinfo's).
    class FinalCommand {
    public:
        FinalCommand();
        ~FinalCommand();
        FinalCommand(const FinalCommand&) = delete;
        FinalCommand& operator=(const FinalCommand&) = delete;
    };
    asio::awaitable<CommandResult> operator()(Words words) { return execute(std::move(words)); }
    // Completion candidates for the last of the words; no candidates when
    // anything fails on the way.
    virtual std::vector<std::string> complete(Words words);
    // The help text of the command path the words name, or this
    // controller's own help when there are none.
    virtual std::string execute_help(Words words);

    void set_context(Words context) { _context = std::move(context); }
    const Words& context() const { return _context; }
    const CommandHelp& help() const { return help_; }
    bool auto_complete() const { return auto_complete_; }

    // Process-wide objects and texts shared by every controller (they live in
    // the process state).
    static CliView* view();
    static void set_view(std::shared_ptr<CliView> view);
    static HealthChecker* health_checker();
    static void set_health_checker(std::shared_ptr<HealthChecker> checker);
    static std::string& zvsh_version();
    static std::string& zvsh_build();

    // The state of the mode this controller belongs to: its root's, handed
    // down as the tree is built.
    ModeState& mode_state() const { return *mode_state_; }
    // Builds a controller outside the command table that belongs to this
    // controller's mode.
    template <class C, class... Args>
    std::unique_ptr<C> make_child(Args&&... args) const {
        BuildingUnder scope(mode_state_);
        return std::make_unique<C>(std::forward<Args>(args)...);
    }

    // The command table, rebuilt by every `_init`; its sub-controllers are
    // made afresh, on first use.
    PrefixDict<Entry> commands;
    // Command word -> sub-controller factory, in registration order.
    std::vector<std::pair<std::string, Factory>> controller_map;
    std::set<std::string> modifiers;
    std::set<std::string> required_modifiers;
    ModifierMap mods;
    // Exact word -> command word, resolved before prefix matching.
    std::map<std::string, std::string> aliases;
    Words _context;

    // Builds the command table: the methods in method-name order, then the
    // sub-controllers (made afresh) in map order, replacing a method of the
    // same word in place.
    void _init();
    // Takes the first word off `words` and returns what it selects.
    Selection _find_method(Words& words);

    // Help composition, overridable piece by piece.
    virtual std::string _format_help();
    virtual std::string _format_method_help(const Method& method);
    virtual std::string _format_sub_commands_help();
    std::string _format_help_helper(const Words& context);
    std::string _format_method_help_helper(const Method& method, const Words& context);
    // The context shown in usage lines (the manage tree adds its argument).
    virtual Words help_context() const { return _context; }

protected:
    // A root's own mode state, for every controller built below it from now on.
    void own_mode_state() { mode_state_ = std::make_shared<ModeState>(); }
    // Registration, used in constructors.
    void set_help(CommandHelp help) { help_ = std::move(help); }
    void set_default_help(CommandHelp help) { default_help_ = std::move(help); }
    void disable_auto_complete() { auto_complete_ = false; }
    void add_method(std::string method_name, Handler handler, CommandHelp help = {},
                    std::optional<std::string> command_name = std::nullopt, bool auto_complete = true);

    template <class D, class... Marks>
    void add_command(std::string method_name, asio::awaitable<CommandResult> (D::*fn)(Words),
                     CommandHelp help = {}, Marks... marks) {
        D* self = static_cast<D*>(this);
        Handler h = [self, fn](Words w) { return (self->*fn)(std::move(w)); };
        register_marked(std::move(method_name), std::move(h), std::move(help), marks...);
    }
    template <class D, class... Marks>
    void add_command(std::string method_name, CommandResult (D::*fn)(Words), CommandHelp help = {},
                     Marks... marks) {
        D* self = static_cast<D*>(this);
        std::function<CommandResult(Words)> f = [self, fn](Words w) { return (self->*fn)(std::move(w)); };
        register_marked(std::move(method_name), sync_handler(std::move(f)), std::move(help), marks...);
    }

    // Adds or replaces (in place) the sub-controller under `word`.
    void set_controller(const std::string& word, Factory factory);
    template <class C>
    void add_controller(const std::string& word) {
        set_controller(word, [] { return std::unique_ptr<BaseController>(new C()); });
    }

    // Hooks: before selection (the manage tree takes its argument word) and
    // before a selected method, with a copy of the remaining words.
    virtual void pre_controller(Words& words);
    virtual void pre_command(const Words& words);
    // The command's data is in: said by a command that makes its output
    // itself, before it does; the framework says it before running a
    // command's deferred output. Only the final command's first saying
    // reaches final_data_gathered.
    void data_gathered();
    // The final command of the run has its data.
    virtual void final_data_gathered() {}
    // The default action: prints this controller's help, then fails with
    // "<words>: command not found." when words remain.
    virtual asio::awaitable<CommandResult> _do_default(Words words);

    static Handler sync_handler(std::function<CommandResult(Words)> f);

private:
    // While it lives, controllers being built take this mode state.
    class BuildingUnder {
    public:
        explicit BuildingUnder(const std::shared_ptr<ModeState>& state);
        ~BuildingUnder();
        BuildingUnder(const BuildingUnder&) = delete;
        BuildingUnder& operator=(const BuildingUnder&) = delete;

    private:
        const std::shared_ptr<ModeState>* previous_;
    };

    template <class... Marks>
    void register_marked(std::string method_name, Handler h, CommandHelp help, Marks... marks) {
        std::optional<std::string> name;
        bool auto_complete = true;
        (apply_mark(marks, name, auto_complete), ...);
        add_method(std::move(method_name), std::move(h), std::move(help), std::move(name), auto_complete);
    }
    static void apply_mark(const CommandName& m, std::optional<std::string>& name, bool&) {
        if (!m.name.empty()) name = m.name;
    }
    static void apply_mark(const DisableAutoComplete& m, std::optional<std::string>&, bool& ac) {
        ac = !m.disable;
    }

    asio::awaitable<CommandResult> run_selection(Selection sel, Words words);
    bool entry_auto_complete(const Entry& e) const;
    const CommandHelp& entry_help(const Entry& e) const;

    CommandHelp help_;
    CommandHelp default_help_;
    std::shared_ptr<ModeState> mode_state_;
    bool auto_complete_ = true;
    bool final_method_ = false;  // running the final command's method
    std::vector<std::unique_ptr<Method>> methods_;  // sorted by method name
};

// Parses modifiers and picks the node selection before a command runs.
class CommandController : public BaseController {
public:
    // The selection used when "with" was not given.
    NodeSelector default_nodes = NodeSelector::all();

    ModifierMap parse_modifiers(const Words& words, bool duplicates_in_line_allowed = false) const;
    void _check_required_modifiers(const Words& words);
    void pre_command(const Words& words) override;

    // The node selection of the current command; "all" until pre_command.
    // Chosen from "with", it reads that group as it is now, so a flag a
    // leaf removes from the group is gone from the selection too.
    NodeSelector nodes() const;
    bool nodes_set() const { return nodes_set_; }

private:
    bool nodes_set_ = false;
    bool nodes_from_with_ = false;
    NodeSelector nodes_ = NodeSelector::all();
};

// The privileged-mode message of a disabled controller.
std::string privileged_mode_message(std::string_view command_word);

template <class C>
class DisabledController : public C {
public:
    explicit DisabledController(std::string word) : word_(std::move(word)) {}
    asio::awaitable<CommandResult> execute(Words) override;

private:
    std::string word_;
};

void log_privileged_mode_error(std::string_view command_word);

template <class C>
asio::awaitable<CommandResult> DisabledController<C>::execute(Words) {
    log_privileged_mode_error(word_);
    co_return CommandResult();
}

// A factory of `C` whose execute only logs that privileged mode is needed;
// its help and completion work as for the real controller.
template <class C>
BaseController::Factory create_disabled_controller(std::string command_word) {
    return [word = std::move(command_word)] {
        return std::unique_ptr<BaseController>(new DisabledController<C>(word));
    };
}

}  // namespace zv
