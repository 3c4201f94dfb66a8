/*
 * Runs the shell: builds the root through the factory registered for the mode, then feeds it
 * commands. In the prompt loop read_line gets a line from readline, precmd splits it and runs its
 * commands on the root, and onecmd acts on what precmd returns, ending the loop on a terminator.
 * The root has to be built before precmd, which runs commands straight on it. File-level variables
 * link the signal handlers and readline callbacks to read_line and completions, so one prompt can
 * be active at a time. History is loaded once the root is up and saved on exit.
 */
#include "zvsh/shell.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

// readline's headers expect stdio first.
#include <readline/history.h>
#include <readline/readline.h>

#include "lib/base_controller.h"
#include "lib/live_cluster/client/wire/info.h"
#include "lib/utils/async.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/password_prompt.h"
#include "lib/utils/secret_words.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh.shell"); }

// Made on first use, so a factory can be registered from anywhere without depending on the order
// in which static objects are built.
std::map<std::string, RootFactory>& factories() {
    static std::map<std::string, RootFactory> f;
    return f;
}

constexpr std::string_view kMultilevelCommands[] = {"show", "info", "manage"};
// precmd returns at one of these words, and onecmd closes the shell on it. "EOF" is also what
// read_line returns at end of input.
constexpr std::string_view kTerminatorCommands[] = {"exit", "quit", "EOF"};
constexpr std::string_view kShellCommands[] = {"exit", "quit", "EOF", "cake"};

bool contains(std::span<const std::string_view> v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

void out(const std::string& text) {
    write_stdout(text);
    flush_stdout();
}

// True when word is a shortened or full form of full: "sh" and "show" match "show", "shows" does
// not. The empty word is refused, since it would otherwise match everything.
bool is_prefix_of(std::string_view word, std::string_view full) {
    return !word.empty() && full.substr(0, word.size()) == word;
}

// ---------------------------------------------------------------- readline glue

volatile sig_atomic_t g_prompt_interrupted = 0;
// Set by on_line and read by read_line: readline's line callback takes only the line, so the
// result has to travel through file-level state.
bool g_line_done = false;
bool g_line_eof = false;
std::string g_line;
ZorvanShell* g_completing_shell = nullptr;
std::vector<std::string> g_candidates;

// A handler may do very little, so it only sets a flag; read_line acts on it once select has
// returned.
void on_prompt_sigint(int) { g_prompt_interrupted = 1; }

// SIGTERM or SIGHUP at the prompt: the run ends by that signal, once the
// shell has closed.
volatile sig_atomic_t g_prompt_ended = 0;
void on_prompt_end(int number) { g_prompt_ended = number; }

// Thrown by read_line and caught in cmdloop. Being a type of its own, it is not mistaken for
// Interrupted, which stands for Ctrl-C at the prompt.
struct EndedBySignal {
    int signal;
};

// readline passes a malloc'ed line that belongs to this callback, or null at end of input.
// Removing the handler here keeps readline from showing the next prompt while the command runs.
void on_line(char* line) {
    g_line_done = true;
    g_line_eof = line == nullptr;
    g_line = line ? line : "";
    std::free(line);
    rl_callback_handler_remove();
}

// readline calls this with state 0 for a new word and then again until it gets null. The
// candidates are computed once, on the first call, and handed out one by one; each is a strdup
// copy because readline frees it.
char* candidate_generator(const char* text, int state) {
    static size_t next = 0;
    if (state == 0) {
        next = 0;
        g_candidates = g_completing_shell ? g_completing_shell->completions(rl_line_buffer, text)
                                          : std::vector<std::string>{};
    }
    if (next >= g_candidates.size()) return nullptr;
    return strdup(g_candidates[next++].c_str());
}

char** attempt_completion(const char* text, int, int) {
    rl_attempted_completion_over = 1;  // never fall back to file names
    // completions already ends each candidate with a space, so readline must not add another.
    rl_completion_append_character = '\0';
    return rl_completion_matches(text, candidate_generator);
}

// One command of the root as a task of its own, which SIGINT, SIGTERM and
// SIGHUP cancel while it runs.
struct CommandRun {
    CommandResult result;
    std::exception_ptr failure;
    int signal = 0;  // the one that cancelled it, if any
};

// Hands back a thrown exception in the result instead of letting it out, so that precmd can weigh
// the failure and the signal together. A signal only asks the command to cancel; this still waits
// until the command has ended.
asio::awaitable<CommandRun> run_command(ShellRoot& root, const Command& words) {
    auto ex = co_await asio::this_coro::executor;
    // The handler can still be queued when the command has ended (the
    // signal came while the loop was busy): it reaches only this, never the
    // frame of a command that is gone.
    struct Interrupt {
        asio::cancellation_signal cancel;
        bool running = true;
        int signal = 0;
    };
    auto interrupt = std::make_shared<Interrupt>();
    asio::signal_set signals(ex, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([interrupt](const asio::error_code& ec, int number) {
        if (ec || !interrupt->running) return;
        interrupt->signal = number;
        interrupt->cancel.emit(asio::cancellation_type::all);
    });
    CommandRun run;
    try {
        // Ties the command's task to the signal above: emitting on it cancels whatever the command
        // is waiting for at that moment.
        auto token = asio::bind_cancellation_slot(interrupt->cancel.slot(), asio::use_awaitable);
        run.result = co_await asio::co_spawn(ex, root.execute(words), token);
    } catch (...) {
        run.failure = std::current_exception();
    }
    interrupt->running = false;
    // Cancelling ends the pending wait with an error code, which the handler ignores. Clearing
    // then takes the three signals out of the set, before the prompt puts its own handlers in
    // place.
    signals.cancel();
    signals.clear();
    run.signal = interrupt->signal;
    co_return run;
}

std::string os_error(int err, const std::string& path) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
}

}  // namespace

// Ends the process by the signal itself, so the parent sees a death by signal and not an ordinary
// exit. The default action is restored and the signal unblocked first, or raise might not end the
// process. The exit code is the fallback: SIGHUP is 1, which gives 129.
void end_by_signal(int number) {
    // Buffered output has to go out now: neither the signal nor _Exit flushes it.
    flush_stdout();
    std::signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(number);
    std::_Exit(128 + number);
}

// A second registration for the same mode replaces the first.
void register_root_factory(const std::string& mode, RootFactory factory) { factories()[mode] = std::move(factory); }

void report_lost_output(OutputPhase phase) {
    static bool reported = false;  // a full device stays full: said once
    // Taken before the check on reported, so a later error is still collected even though it is no
    // longer logged.
    int err = take_stdout_error();
    if (err == 0 || reported) return;
    reported = true;
    std::string message = "Cannot write the output: [Errno " + std::to_string(err) + "] " + std::strerror(err);
    if (phase == OutputPhase::Startup) log().critical(message);
    else log().error(message);
}

ZorvanShell::ZorvanShell(ShellOptions options) : opts_(std::move(options)) {
    // Each mode has a history file of its own: LIVE_CLUSTER gives a name ending in
    // "admin_live_cluster_history".
    admin_history_ = admin_home() + "admin_" + lower(opts_.mode) + "_history";
    if (opts_.mode == "COLLECTINFO_ANALYZER") {
        name_ = "Zorvan Collectinfo Shell";
        prompt_ = "Collectinfo-analyzer> ";
    } else if (opts_.mode == "LOG_ANALYZER") {
        name_ = "Zorvan Log Analyzer Shell";
        prompt_ = "Log-analyzer> ";
    } else {
        // Serves LIVE_CLUSTER and also a mode nobody registered; the latter is turned down in
        // build_root, when no factory is found.
        name_ = "Zorvan Interactive Shell";
        prompt_ = DEFAULT_PROMPT;
    }
}

ZorvanShell::~ZorvanShell() = default;

// Construction is split in two because a constructor cannot co_await. A failed start still returns
// a shell, with connected_ false and no root, so the caller has to look at that before running
// commands.
asio::awaitable<std::unique_ptr<ZorvanShell>> ZorvanShell::create(ShellOptions options) {
    std::unique_ptr<ZorvanShell> shell(new ZorvanShell(std::move(options)));
    if (!shell->opts_.execute_only_mode) {
        out(terminal::styled(shell->name_ + ", version " + shell->opts_.version, terminal::Style::bold) + "\n\n");
    }
    co_await shell->build_root();
    if (shell->connected_ && !shell->opts_.execute_only_mode) shell->load_history();
    co_return shell;
}

asio::awaitable<void> ZorvanShell::build_root() {
    if (opts_.log_path) {
        std::string& p = *opts_.log_path;
        // For a path of blanks only, the first search finds nothing and the erase empties the
        // string; the second then gives npos + 1, which is 0, and erases nothing more.
        p.erase(0, p.find_first_not_of(" \t\r\n"));
        p.erase(p.find_last_not_of(" \t\r\n") + 1);
    }
    ConnectionSettings& c = opts_.connection;
    // Asked only when a user is set and the password still equals this constant. It happens ahead
    // of the guarded part below, so an exception from the prompt goes straight to the caller.
    if (opts_.mode == "LIVE_CLUSTER" && c.user && c.password == VBPIPQUZHXLLRWP)
        c.password = prompt_password("Enter Password:");
    // A coroutine lambda reads its captures from the closure object, not from a copy in its frame.
    // The closure is therefore a named local that lives until the await below has finished.
    auto make_root = [this, &c]() -> asio::awaitable<void> {
        if (opts_.mode == "LIVE_CLUSTER" && c.user) check_password_hashable(c.password);
        auto it = factories().find(opts_.mode);
        if (it == factories().end())
            throw OwnMessageError("The " + opts_.mode + " mode is not available in this build.");
        root_ = co_await it->second(*this);
        // A factory may also decline without throwing: a null root means not connected.
        if (!root_) connected_ = false;
    };
    // An interrupted start-up is not a failed connection: it goes on up.
    asio::awaitable<void> building = make_root();
    std::exception_ptr failure = co_await failure_of(std::move(building));
    if (failure) {
        connected_ = false;
        root_.reset();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            // Only a std::exception is logged here. Anything else goes on to the caller, with
            // connected_ already false and the root already dropped.
            log().critical(e);
        }
        co_return;
    }
    if (!connected_) co_return;
    if (!opts_.execute_only_mode) {
        intro = root_->greeting();
        // Needs the root in place, since the choice of prompt text asks it about admin nodes.
        if (opts_.mode == "LIVE_CLUSTER") set_default_prompt();
    }
}

void ZorvanShell::set_prompt(const std::string& text, PromptColour colour) {
    using terminal::Style;
    // Everything the terminal does not show sits between 0x01 and 0x02 so
    // the line editor knows where the cursor is.
    terminal::CodeSet set;
    // codes collects what switches the style on and end what switches it off again, so the colour
    // stops at the prompt and the typed text stays plain.
    std::string codes, end;
    set.add(Style::bold, codes);
    if (colour == PromptColour::Green) set.add(Style::fg_green, codes);
    else if (colour == PromptColour::Red) set.add(Style::fg_red, codes);
    set.remove(Style::bold, end);
    set.clear_fg(end);
    prompt_ = "\x01" + codes + "\x02" + text + "\x01" + end + "\x02";
}

// A root that is missing or fails to answer counts as having no admin nodes, so a prompt can
// always be set.
bool ZorvanShell::has_admin_nodes() {
    try {
        return root_ && root_->has_admin_nodes();
    } catch (...) {
        return false;
    }
}

void ZorvanShell::set_default_prompt() {
    const char* text = has_admin_nodes() ? ADMIN_DEFAULT_PROMPT : DEFAULT_PROMPT;
    set_prompt(text, PromptColour::Green);
    log().debug(std::string("Set default prompt: ") + text);
}

void ZorvanShell::set_privaliged_prompt() {
    const char* text = has_admin_nodes() ? ADMIN_PRIVILEGED_PROMPT : PRIVILEGED_PROMPT;
    set_prompt(text, PromptColour::Red);
    log().debug(std::string("Set privileged prompt: ") + text);
}

// Runs the commands of one line in order. An empty return means carry on; otherwise it is a
// terminator for onecmd, such as "exit". A failed command is logged and the next one still runs. A
// title is printed above each command when the line holds more than threshold of them: with
// threshold 1, two commands get titles and a single one does not.
asio::awaitable<std::string> ZorvanShell::precmd(const std::string& line, size_t threshold, size_t start) {
    std::vector<Command> commands;
    try {
        commands = clean_line(line);
    } catch (const std::exception& e) {
        log().error(e);
        co_return "";
    }
    for (const Command& words : commands) {
        // Whatever the command printed reached its destination, or that is
        // reported as the command's failure.
        struct CheckOutput {
            // Being a destructor, it runs on every way out of this round: continue, co_return or
            // an exception.
            ~CheckOutput() { report_lost_output(OutputPhase::Commands); }
        } check_output;
        // Commands that follow a terminator on the same line are not run.
        if (contains(kTerminatorCommands, words[0])) co_return join(words, " ");
        // The terminators have returned above, so of this list only "cake" gets here.
        if (contains(kShellCommands, words[0])) {
            try {
                co_await onecmd(join(words, " "));
            } catch (const std::exception& e) {
                log().error(e);
            }
            continue;
        }
        if (commands.size() > threshold) {
            // The first word may be shortened, so "sh" counts as "show". A command of one word is
            // not multilevel and is titled from word 0, whatever start says.
            bool multilevel = words.size() > 1 && std::any_of(std::begin(kMultilevelCommands), std::end(kMultilevelCommands),
                                                               [&](std::string_view m) { return is_prefix_of(words[0], m); });
            // The title goes to the output, so it is built from the masked words; the command
            // itself gets the real ones.
            std::vector<std::string> shown = mask_secrets(words);
            std::string command = join(shown, " ", multilevel ? start : 0);
            out("\n~~~ " + terminal::styled(command, terminal::Style::bold, terminal::Off::reset) + " ~~~\n");
        }
        std::string reset;
        terminal::reset(reset);
        out(reset);
        // Whatever the command logs, its secrets show masked.
        LogRedaction redaction(secret_values(words));

        // A one-shot run's last command: what it holds open for later
        // commands may go while it makes its output.
        std::optional<BaseController::FinalCommand> final;
        // Compares addresses, not words: in a line that repeats the same command, only the last
        // occurrence is the final one.
        if (opts_.execute_only_mode && &words == &commands.back()) final.emplace();
        auto running = run_command(*root_, words);
        CommandRun run = co_await std::move(running);
        final.reset();
        // SIGHUP (a closed terminal) ends the run, but only once the shell
        // has closed, so that nothing the root holds stays behind.
        if (run.signal == SIGHUP) {
            co_await close();
            end_by_signal(SIGHUP);
        }
        const bool cancelled = run.signal != 0;
        std::exception_ptr failure = run.failure;
        const CommandResult& result = run.result;
        // A command that handled the cancellation itself and returned
        // normally (watch does) has finished like any other.
        if (cancelled && failure) {
            // After SIGINT or SIGTERM a one-shot run gives up the rest of the line, while the
            // prompt goes on to the line's next command.
            if (opts_.execute_only_mode) throw Interrupted();
            continue;
        }
        if (failure) {
            try {
                // Interrupted has a clause of its own ahead of the general one, so it reaches the
                // caller instead of being logged as a command error.
                std::rethrow_exception(failure);
            } catch (const Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                log().error(e);
            } catch (...) {
                log().error(std::string_view("unknown error"));
            }
            continue;
        }
        // Lets a command end the shell: cmdloop passes this "exit" to onecmd, which closes
        // everything in the usual way.
        if (result.is_text("EXIT")) co_return "exit";
        if (result.is_text("ENABLE")) set_privaliged_prompt();
        else if (result.is_text("DISABLE")) set_default_prompt();
    }
    co_return "";
}

// Returns true when the loop should stop. Only the first command of the line is looked at, and
// anything but a terminator or "cake" is ignored, as precmd has already run the root's commands.
asio::awaitable<bool> ZorvanShell::onecmd(const std::string& line) {
    std::vector<Command> commands;
    try {
        commands = clean_line(line);
    } catch (...) {
        co_return false;
    }
    if (commands.empty()) co_return false;
    const std::string& word = commands[0][0];
    if (contains(kTerminatorCommands, word)) co_return co_await do_exit();
    if (word == "cake") do_cake();
    co_return false;
}

asio::awaitable<bool> ZorvanShell::do_exit() {
    co_await close();
    // A one-shot run never loaded the history, so it must not write one over the saved file.
    if (!opts_.execute_only_mode) save_history();
    co_return true;
}

asio::awaitable<void> ZorvanShell::close() {
    if (closed_) co_return;
    // Set before the await, so a second call returns at once even while the first is still closing
    // the root. A failure to close is swallowed, and the exit goes on.
    closed_ = true;
    if (root_) {
        try {
            co_await root_->close();
        } catch (...) {
        }
    }
}

// Reads one line through readline's callback interface, waiting in select so that a signal can
// break the wait. Returns the line, or "EOF" at end of input. Throws Interrupted on SIGINT and
// EndedBySignal on SIGTERM or SIGHUP.
std::string ZorvanShell::read_line() {
    struct sigaction sa {}, old {}, end {}, old_term {}, old_hup {};
    sa.sa_handler = on_prompt_sigint;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old);
    end.sa_handler = on_prompt_end;
    sigemptyset(&end.sa_mask);
    ::sigaction(SIGTERM, &end, &old_term);
    ::sigaction(SIGHUP, &end, &old_hup);
    // Puts the earlier handlers back on return and on throw alike, so the prompt's flag-setting
    // handlers are not left in place while a command runs.
    struct Restore {
        struct sigaction &interrupt, &term, &hup;
        ~Restore() {
            ::sigaction(SIGINT, &interrupt, nullptr);
            ::sigaction(SIGTERM, &term, nullptr);
            ::sigaction(SIGHUP, &hup, nullptr);
        }
    } restore{old, old_term, old_hup};
    g_prompt_interrupted = 0;
    g_prompt_ended = 0;
    g_line_done = false;
    rl_callback_handler_install(prompt_.c_str(), on_line);
    while (!g_line_done) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(STDIN_FILENO, &fds);
        int r = ::select(STDIN_FILENO + 1, &fds, nullptr, nullptr, nullptr);
        // Checked before r, because a signal makes select fail with EINTR and would otherwise look
        // like an ordinary retry.
        if (g_prompt_interrupted || g_prompt_ended) {
            // Drops the half-typed line and then gives the terminal back its normal settings. This
            // has to come before the throw, or the terminal would stay in readline's mode.
            rl_free_line_state();
            rl_callback_sigcleanup();
            rl_callback_handler_remove();
            if (g_prompt_ended) throw EndedBySignal{g_prompt_ended};
            out("\n");
            throw Interrupted();
        }
        if (r < 0) {
            // Some other signal, such as a window resize, woke select: wait again. Any other error
            // is taken as end of input, so the loop cannot spin on it.
            if (errno == EINTR) continue;
            g_line_eof = true;
            break;
        }
        rl_callback_read_char();
    }
    if (g_line_eof) {
        out("\n");
        return "EOF";
    }
    std::string line = g_line;
    if (!line.empty()) {
        // history_get counts from history_base, not from 0: with base 1 and 5 entries the last one
        // is number 5. The base moves up when a full list drops old entries.
        HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
        bool same = last && last->line && line == last->line;
        bool secret = false;
        try {
            // One command with a secret keeps the whole line out of the history, its other
            // commands included.
            for (const Command& c : clean_line(line)) secret = secret || line_carries_secret(c);
        } catch (...) {
            // Not splittable: judged by its raw text.
            secret = raw_line_carries_secret(line);
        }
        if (!same && !secret) add_history(line.c_str());
    }
    return line;
}

asio::awaitable<void> ZorvanShell::cmdloop() {
    // Keeps readline from installing its own signal handlers over those of read_line.
    rl_catch_signals = 0;
    auto* previous = rl_attempted_completion_function;
    rl_attempted_completion_function = attempt_completion;
    // The semicolon separates words too, so completion after "show;" starts on a fresh word.
    rl_basic_word_break_characters = const_cast<char*>(" \t\n;");
    rl_bind_key('\t', rl_complete);
    g_completing_shell = this;
    // Clears the pointer when the loop ends in whatever way, so a later completion cannot reach a
    // shell that is gone.
    struct Restore {
        decltype(previous) prev;
        ~Restore() {
            rl_attempted_completion_function = prev;
            g_completing_shell = nullptr;
        }
    } restore{previous};
    if (!intro.empty()) out(intro + "\n");
    for (;;) {
        std::string line;
        // A co_await is not allowed inside a catch block, so the signal number is carried out of
        // it and the shell is closed below.
        int ended_by = 0;
        try {
            line = read_line();
        } catch (const EndedBySignal& e) {
            ended_by = e.signal;
        }
        if (ended_by) {
            co_await close();
            end_by_signal(ended_by);
        }
        // Interrupted is not caught in this loop, whether it comes from read_line or from precmd;
        // it leaves cmdloop for the caller.
        std::string rest = co_await precmd(line);
        if (co_await onecmd(rest)) break;
    }
}

// Takes the whole line and the word being completed, and returns the full replacements for that
// word, each with a space after it.
std::vector<std::string> ZorvanShell::completions(const std::string& line_in, const std::string& text) {
    std::vector<std::string> result;
    if (!root_) return result;
    std::string line = line_in.substr(std::min(line_in.find_first_not_of(' '), line_in.size()));
    std::vector<std::string> words;
    for (std::string& w : split(line, " "))
        if (!w.empty()) words.push_back(std::move(w));
    // A space at the end means a new word has begun: "show " becomes "show" and an empty word, so
    // the root completes what follows "show".
    if (!line.empty() && line.back() == ' ') words.push_back("");
    if (words.empty()) words.push_back("");
    try {
        // A complete first word "help" or "watch" is dropped so what follows
        // completes like a fresh line; a partial one completes itself.
        if (words.size() > 1) {
            std::vector<std::string> matches;
            for (const std::string& c : root_->command_words())
                if (c.compare(0, words[0].size(), words[0]) == 0) matches.push_back(c);
            // No command starts with the first word, so nothing after it can be completed.
            if (matches.empty()) return result;
            if (matches.size() == 1 && matches[0] == "help") {
                words.erase(words.begin());
            } else if (matches.size() == 1 && matches[0] == "watch") {
                words.erase(words.begin());
                // Also drops up to two numbers after "watch": "watch 5 3 sh" leaves just "sh". The
                // last word is kept even if it is a number, since it is the one being typed.
                for (int k = 0; k < 2 && words.size() > 1 && !words[0].empty() &&
                                std::all_of(words[0].begin(), words[0].end(), ::isdigit);
                     ++k)
                    words.erase(words.begin());
            }
        }
        for (std::string c : root_->complete(words)) {
            if (c.compare(0, text.size(), text) != 0) continue;
            result.push_back(c + " ");
        }
    } catch (...) {
        // An error while completing gives no candidates instead of breaking into the prompt, and
        // half a list is not shown.
        result.clear();
    }
    return result;
}

void ZorvanShell::load_history() {
    using_history();
    // In memory the shell keeps this many lines, and the file no more.
    stifle_history(static_cast<int>(kHistoryLength));
    // lstat describes a link itself, not its target, which is what lets the check below see one.
    struct stat st {};
    if (::lstat(admin_history_.c_str(), &st) != 0) {
        // None yet: made empty now, private, and never through a link.
        int fd = ::open(admin_history_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) log().debug("Cannot write to history file " + admin_history_ + ": " + os_error(errno, admin_history_));
        else ::close(fd);
        return;
    }
    // What is there and cannot be read as our own history file is left as
    // it is: no line of it is lost, no link is followed, no other file's
    // mode changes; this run's history then lives in memory only.
    auto keep_in_memory = [this](const std::string& why) {
        // save_history returns at once when this is false, so the file stays untouched at exit
        // too.
        history_saved_ = false;
        log().warning("History file " + admin_history_ + " " + why + "; this session's history will not be saved.");
    };
    if (S_ISLNK(st.st_mode)) return keep_in_memory("is a symbolic link");
    if (!S_ISREG(st.st_mode)) return keep_in_memory("is not a regular file");
    // Proves the file can be read, and lets the mode be set on the very file that was opened, not
    // on whatever the path names by then.
    int fd = ::open(admin_history_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return keep_in_memory("cannot be read: " + os_error(errno, admin_history_));
    ::fchmod(fd, 0600);
    ::close(fd);
    // read_history returns 0 or an errno value, so rc goes into the message directly.
    if (int rc = read_history(admin_history_.c_str()); rc != 0)
        return keep_in_memory("cannot be read: " + os_error(rc, admin_history_));
}

void ZorvanShell::save_history() {
    if (!history_saved_ || history_length == 0) return;
    // Written to a new private file beside it, then renamed over it: the
    // rename replaces a link planted meanwhile instead of writing through it.
    struct stat st {};
    // Anything but a regular file at the path is left alone. No file at all is fine: the rename
    // below creates it.
    if (::lstat(admin_history_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    std::string temp = admin_history_ + ".XXXXXX";
    // mkstemp fills in the X's in temp itself, which is why the string's own buffer is passed. The
    // file lies in the same directory, so the rename stays within one file system.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        log().debug("Cannot write to history file " + admin_history_ + ": " + os_error(errno, admin_history_));
        return;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    int rc = write_history(temp.c_str());
    // Renamed only after a complete write, so a failure leaves the earlier history as it was and
    // only the temporary file is removed.
    if (rc == 0 && ::rename(temp.c_str(), admin_history_.c_str()) != 0) rc = errno;
    if (rc != 0) {
        ::unlink(temp.c_str());
        log().debug("Cannot write to history file " + admin_history_ + ": " + os_error(rc, admin_history_));
    }
}

void ZorvanShell::do_cake() {
    static const char* cake[] = {
        "                 *   *   *   *   *",
        "                 |   |   |   |   |",
        "                 |   |   |   |   |",
        "                ~~~~~~~~~~~~~~~~~~~",
        "               {                   }",
        "              {  ~ ~ ~ ~ ~ ~ ~ ~ ~  }",
        "             {                       }",
        "            @@@@@@@@@@@@@@@@@@@@@@@@@@@",
        "            |                         |",
        "            |  o   o   o   o   o   o  |",
        "            |                         |",
        "            |~~~~~~~~~~~~~~~~~~~~~~~~~|",
        "          @@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
        "          |                             |",
        "          |   *     *     *     *     * |",
        "          |                             |",
        "          |  ~~~~~~~~~~~~~~~~~~~~~~~~~  |",
        "          |                             |",
        "        @@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
        "        |                                 |",
        "        |  o     o     o     o     o    o |",
        "        |                                 |",
        "        |  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~  |",
        "        |                                 |",
        "        |  *     *     *     *     *    * |",
        "        |                                 |",
        "      ===========================================",
        "     (                                           )",
        "      ===========================================",
    };
    out("\n");
    // The picture speeds up as it goes: waits of 0.5 s, 0.42 s, 0.35 s and so on. They add up to
    // less than 3 s however many lines there are, and the thread is blocked meanwhile.
    double pause = 0.5;
    for (const char* line : cake) {
        out(std::string(line) + "\n");
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        pause /= 1.2;
    }
    out("\n");
    std::string msg = "Let there be CAKE!";
    // Centres the text on 80 columns: it has 18 characters, so 31 spaces go before it. The padding
    // is worked out before styling, as the style codes take up no columns.
    std::string pad((80 - msg.size()) / 2, ' ');
    out(pad + terminal::styled(msg, terminal::Style::bold) + "\n");
}

}  // namespace zv
