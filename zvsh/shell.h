// The shell a person types into: banner, prompt loop with per-mode history
// and completion, commands run one by one as cancellable tasks through the
// root controller of the chosen mode, and the single-command road of -e.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/live_cluster/client/connection_settings.h"
#include "lib/utils/conf.h"
#include "lib/utils/deferred.h"
#include "lib/utils/errors.h"  // Interrupted
#include "lib/utils/types.h"
#include "lib/utils/secret_words.h"  // line_carries_secret, mask_secrets
#include "zvsh/shell_line.h"

namespace zv {

// What the shell needs of the root controller of a mode. A mode's root is
// a controller of the framework that also implements this.
class ShellRoot {
public:
    virtual ~ShellRoot() = default;
    // Runs one command; a text result "EXIT", "ENABLE" or "DISABLE" steers
    // the shell.
    virtual asio::awaitable<CommandResult> execute(Words words) = 0;
    // Completion candidates for the words typed so far (the last one partial).
    virtual std::vector<std::string> complete(Words words) = 0;
    // The root's own command words (for the "help"/"watch" completion rule).
    virtual std::vector<std::string> command_words() = 0;
    virtual asio::awaitable<void> close() = 0;
    // The greeting printed when the interactive loop starts.
    virtual std::string greeting() { return {}; }
    // Some node was reached through its admin port.
    virtual bool has_admin_nodes() { return false; }
};

// Everything the shell is built from.
struct ShellOptions {
    std::string version;
    std::string build;
    SeedList seeds;
    // The live mode asks for a missing password before it connects.
    ConnectionSettings connection;
    std::optional<std::string> log_path;
    std::string mode = "LIVE_CLUSTER";
    bool execute_only_mode = false;
    bool privileged_mode = false;
};

class ZorvanShell;
// Builds the root of a mode. Returning null (after logging why) leaves the
// shell not connected; a raised error is logged as critical and does too.
using RootFactory = std::function<asio::awaitable<std::unique_ptr<ShellRoot>>(ZorvanShell&)>;
// Each mode's room registers its root here.
void register_root_factory(const std::string& mode, RootFactory factory);

inline constexpr const char* DEFAULT_PROMPT = "Admin> ";
inline constexpr const char* PRIVILEGED_PROMPT = "Admin+> ";
inline constexpr const char* ADMIN_DEFAULT_PROMPT = "ADMIN> ";
inline constexpr const char* ADMIN_PRIVILEGED_PROMPT = "ADMIN+> ";

enum class PromptColour { Green, Red, None };

class ZorvanShell {
public:
    // The lines of history the shell keeps, in memory and in its file.
    static constexpr size_t kHistoryLength = 1000;

    // Construction is asynchronous: the root of the mode is built here.
    static asio::awaitable<std::unique_ptr<ZorvanShell>> create(ShellOptions options);
    ~ZorvanShell();

    bool connected() const { return connected_; }
    const ShellOptions& options() const { return opts_; }
    ShellRoot* root() { return root_.get(); }
    const std::string& admin_history() const { return admin_history_; }
    const std::string& prompt() const { return prompt_; }
    std::string intro;

    // Runs every command of a line; returns what the single-line handler
    // must still handle: an empty text, or the words of an exit command.
    asio::awaitable<std::string> precmd(const std::string& line, size_t header_threshold = 1,
                                        size_t header_start = 1);
    // The single-line handler; true ends the loop.
    asio::awaitable<bool> onecmd(const std::string& line);
    // The interactive loop: reads lines at the prompt until a handler says
    // stop. Throws Interrupted when Ctrl-C reaches the prompt.
    asio::awaitable<void> cmdloop();
    asio::awaitable<void> close();

    void set_prompt(const std::string& text, PromptColour colour = PromptColour::Green);
    void set_default_prompt();
    void set_privaliged_prompt();
    // Some node of the root's cluster was reached through its admin port;
    // any failure to tell counts as no.
    bool has_admin_nodes();

    // Completion candidates for a whole line (exposed for tests).
    std::vector<std::string> completions(const std::string& line, const std::string& text);

private:
    explicit ZorvanShell(ShellOptions options);
    asio::awaitable<void> build_root();
    asio::awaitable<bool> do_exit();
    void do_cake();
    void load_history();
    void save_history();
    std::string read_line();

    ShellOptions opts_;
    bool connected_ = true;
    bool closed_ = false;
    bool history_saved_ = true;  // false: what is at the history path is not ours to replace
    std::string admin_history_;
    std::string name_;
    std::string prompt_;
    std::unique_ptr<ShellRoot> root_;
};

// Ends the process by the signal's default action, standard output flushed.
[[noreturn]] void end_by_signal(int number);

// Reports output that could not be written (a full device) once per run:
// as critical during start-up, as an error once commands run.
enum class OutputPhase { Startup, Commands };
void report_lost_output(OutputPhase phase);

}  // namespace zv
