#include "zvsh/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/base_controller.h"
#include "lib/health/health_checker.h"
#include "lib/live_cluster/client/connection_settings.h"
#include "lib/live_cluster/client/wire/ssl_context.h"
#include "lib/live_cluster/collectinfo/collectinfo_controller.h"
#include "lib/live_cluster/collectinfo/sysinfo.h"
#include "lib/process_state.h"
#include "lib/utils/async.h"
#include "lib/utils/conf.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/helper_threads.h"
#include "lib/utils/logger.h"
#include "lib/utils/password_prompt.h"
#include "lib/utils/sanitizers.h"
#include "lib/utils/secret.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/util.h"
#include "lib/view/sheet/style_json.h"
#include "lib/view/view.h"
#include "zvsh/profiler.h"
#include "zvsh/shell.h"
#include "zvsh/shell_line.h"
#include "zvsh/zvinfo_mode.h"
#include "zvsh_version.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh"); }

void ensure_admin_home() {
    struct stat st {};
    const std::string& home = admin_home();
    if (::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    std::string error;
    if (!make_private_dirs(home.substr(0, home.size() - 1), error))
        log().warning("Cannot create history directory " + home + ": " + error);
}

void print_version(const std::string& version, const std::string& build) {
    std::string out = "Zorvan Administration Shell\nVersion " + version + "\n";
    if (!build.empty()) out += "Build " + build + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// The TLS context of the node connections, or none while TLS is off.
SSLContextHandle parse_tls_input(const Settings& s) {
    if (!s.tls_enable) return nullptr;
    TlsOptions o;
    o.enable = true;
    o.cafile = s.tls_cafile;
    o.capath = s.tls_capath;
    o.keyfile = s.tls_keyfile;
    o.keyfile_password = s.tls_keyfile_password;
    o.certfile = s.tls_certfile;
    o.protocols = s.tls_protocols;
    o.cipher_suite = s.tls_cipher_suite;
    o.crl_check = s.tls_crl_check;
    o.crl_check_all = s.tls_crl_check_all;
    // The key password is needed only while the key loads.
    struct Forget {
        std::optional<std::string>& password;
        ~Forget() {
            if (password) wipe(*password);
        }
    } forget{o.keyfile_password};
    if (o.keyfile && o.keyfile_password == VBPIPQUZHXLLRWP) o.keyfile_password = prompt_password("Enter TLS-Keyfile Password:");
    return make_ssl_context(o);
}

void check_combinations(const Settings& s) {
    if (s.services_alumni && s.services_alternate)
        log().critical(
            "Zorvan does not support alternate address for alumni services. Please enable only one of "
            "services_alumni or services_alternate.");
    if (!s.tls_enable && (s.auth == "EXTERNAL" || s.auth == "PKI"))
        log().critical("TLS is required for authentication mode: " + s.auth);
}

// The -o redirection of a single-command run, undone by restore().
struct OutputRedirect {
    int saved_fd = -1;
    int file_fd = -1;

    bool open(const std::string& path) {
        std::fflush(stdout);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            log().error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path + "'");
            return false;
        }
        saved_fd = ::dup(STDOUT_FILENO);
        terminal::set_original_stdout_fd(saved_fd);
        ::dup2(fd, STDOUT_FILENO);
        file_fd = fd;
        return true;
    }

    void restore() {
        if (saved_fd < 0) return;
        std::fflush(stdout);
        ::dup2(saved_fd, STDOUT_FILENO);
        ::close(saved_fd);
        terminal::set_original_stdout_fd(STDOUT_FILENO);
        saved_fd = -1;
        if (::close(file_fd) != 0) log().error(std::string("Cannot close the output file: ") + std::strerror(errno));
        file_fd = -1;
    }
};

// The outer loop: an interrupt at the prompt restarts the interactive loop
// with a reminder; in a single-command run it goes on outward.
// With --profile, `profiler` was started before the connect, so that the
// first report covers the crawl too; each restart of the loop starts it anew.
asio::awaitable<void> run_loop(ZorvanShell& shell, const std::string& line, bool single_command, bool profile,
                               Profiler& profiler) {
    for (bool first = true;; first = false) {
        if (profile && !first) profiler.start();
        try {
            if (single_command) co_await shell.onecmd(line);
            else co_await shell.cmdloop();
            profiler.stop_and_report();
            co_return;
        } catch (const Interrupted&) {
            profiler.stop_and_report();
            if (single_command) throw;
            shell.intro = terminal::styled("\nTo exit zvsh utility please run the 'exit' command.",
                                           terminal::Style::fg_red, terminal::Off::reset);
        }
    }
}

// A -e value that names an existing file is a command file.
bool is_command_file(const std::string& text) {
    struct stat st {};
    return !text.empty() && ::stat(text.c_str(), &st) == 0;
}

// The one value every node connection is opened with.
ConnectionSettings connection_settings(const Settings& s, SSLContextHandle tls, const std::string& version) {
    ConnectionSettings c;
    c.user = s.user;
    c.password = s.password.value_or(VBPIPQUZHXLLRWP);
    c.auth_mode = s.auth;
    // With a TLS context the connections never fall back to the clear.
    c.tls_required = static_cast<bool>(tls);
    c.ssl_context = std::move(tls);
    c.timeout = s.timeout;
    c.services_alumni = s.services_alumni;
    c.services_alternate = s.services_alternate;
    c.single_node = s.single_node;
    c.user_agent = std::string(USER_AGENT_FORMAT_VERSION) + ",zvsh-" + version + "," +
                   s.user.value_or(std::string(ZVSH_APP_ID));
    return c;
}

// What the command line and the configuration decided, handed from phase to
// phase of the road.
struct Plan {
    std::string version;
    std::string build;
    CliArgs args;
    std::string mode;
    bool single_command = false;  // -e was given, even with an empty text
    LoadedConfig conf;
    ConnectionSettings connection;
    const Settings& settings() const { return conf.settings; }
};

// Ctrl-C and SIGTERM from the end of parsing until the prompt or the command
// runner takes them over: either cancels the step the road is waiting on,
// and the road ends with status 130 the ordinary way, closing what it
// opened, rather than by the signal's default action.
class StartupInterrupts {
public:
    explicit StartupInterrupts(const asio::any_io_executor& executor)
        : signals_(executor, SIGINT, SIGTERM), state_(std::make_shared<State>()) {
        signals_.async_wait([state = state_](const asio::error_code& ec, int) {
            if (ec) return;
            state->interrupted = true;
            state->cancel.emit(asio::cancellation_type::all);
        });
    }
    ~StartupInterrupts() { release(); }

    // Awaits `step` so that a signal cancels it. Once a signal came, the
    // step's outcome, whatever it is, becomes Interrupted.
    template <class T>
    asio::awaitable<T> guard(asio::awaitable<T> step) {
        auto executor = co_await asio::this_coro::executor;
        auto token = asio::bind_cancellation_slot(state_->cancel.slot(), asio::use_awaitable);
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result.emplace(co_await asio::co_spawn(executor, std::move(step), token));
        } catch (...) {
            failure = std::current_exception();
        }
        if (state_->interrupted) throw Interrupted();
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*result);
    }

    // Gives both signals back (to their default actions, until the prompt
    // or the command runner installs its own); true when one came first.
    bool release() {
        asio::error_code ec;
        signals_.cancel(ec);
        signals_.clear(ec);
        return state_->interrupted;
    }

private:
    struct State {
        bool interrupted = false;
        asio::cancellation_signal cancel;
    };
    asio::signal_set signals_;
    std::shared_ptr<State> state_;
};

// A signal during the local collection: its directory goes, then the
// process, while the helper thread may still be writing (what it adds after
// the removal has no directory to go to). Nothing may be torn down under
// that thread, so the process ends here.
[[noreturn]] void end_local_collection(int signal, const std::string& directory) {
    for (int attempt = 0; attempt < 5 && std::filesystem::exists(directory); ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(directory, ec);
    }
    if (signal == SIGTERM) end_by_signal(SIGTERM);
    flush_stdout();
    std::fflush(stderr);
    std::_Exit(130);
}

// The --output-prefix of the collectinfo command in a -e text, which the
// local-only bundle takes as a collection with nodes would.
std::string local_output_prefix(const std::string& text) {
    std::vector<Command> commands;
    try {
        commands = clean_line(text);
    } catch (const ShellException&) {
        return {};
    }
    for (const Command& words : commands) {
        if (words.empty() || words[0] != "collectinfo") continue;
        for (size_t i = 1; i + 1 < words.size(); ++i)
            if (words[i] == "--output-prefix") return collectinfo::stripped_option(Value(words[i + 1]));
    }
    return {};
}

// The local system collection of a -e collectinfo run that reached no node.
// It takes tens of seconds, on a helper thread, while a signal ends the run
// at once: Ctrl-C with 130 and SIGTERM by its default action, the partial
// bundle directory removed first. A status when a signal ended it.
asio::awaitable<std::optional<int>> collect_local_system(StartupInterrupts& interrupts, std::string output_prefix) {
    auto ex = co_await asio::this_coro::executor;
    struct Shared {
        explicit Shared(const asio::any_io_executor& executor) : done(executor) {}
        AsyncEvent done;
        int signal = 0;
    };
    auto shared = std::make_shared<Shared>(ex);
    asio::signal_set signals(ex, SIGINT, SIGTERM);
    signals.async_wait([shared](const asio::error_code& ec, int number) {
        if (ec || shared->done.is_set()) return;
        shared->signal = number;
        shared->done.set();
    });
    if (interrupts.release()) co_return 130;
    collectinfo::ScopedCollectionLogging levels;
    const std::time_t now = std::time(nullptr);
    collectinfo::CollectinfoPathInfo paths;
    try {
        paths = collectinfo::get_collectinfo_path(now, output_prefix);
    } catch (const std::exception& e) {
        log().error(e.what());
        co_return std::nullopt;
    }
    const std::string sysinfo = paths.cf_dir + "/" + paths.files_prefix + "sysinfo.log";
    const std::string header = collectinfo::collectinfo_timestamp(now) + "\n";
    struct Result {
        std::vector<std::string> failed;  // the host commands that failed
        std::optional<std::string> error;
    };
    auto outcome = std::make_shared<Result>();
    run_off_loop(ex, [shared, outcome, sysinfo, header](const LoopReply& reply) {
        auto result = std::make_shared<Result>();
        try {
            result->failed = collectinfo::collect_sys_info(3000, header, sysinfo);
        } catch (const std::exception& e) {
            result->error = e.what();
        }
        reply([shared, outcome, result] {
            if (shared->done.is_set()) return;
            *outcome = std::move(*result);
            shared->done.set();
        });
    });
    co_await shared->done.wait();
    signals.cancel();
    signals.clear();
    if (shared->signal) end_local_collection(shared->signal, paths.cf_dir);
    if (outcome->error) {
        log().error(*outcome->error);
        co_return std::nullopt;
    }
    auto [archive, ok] = collectinfo::archive_dir(paths.cf_dir);
    collectinfo::report_failed_commands(outcome->failed);
    if (ok) collectinfo::print_collectinfo_summary(archive);
    else log().error(collectinfo::ARCHIVE_FAILED_MSG);
    co_return std::nullopt;
}

// Phase 1, the command line: what it alone decides, and the mode. A status
// when the run ends here (-E, -V).
std::optional<int> parse(int argc, char** argv, Plan& plan) {
    std::tie(plan.version, plan.build) = get_version(ZVSH_VERSION_TEXT);
    plan.args = get_cli_args(argc, argv);
    const CliArgs& args = plan.args;
    BaseController::zvsh_version() = plan.version;
    BaseController::zvsh_build() = plan.build;

    if (args.flag("debug")) enable_debug_logging();
    if (args.flag("help")) {
        print_config_help();
        return 0;
    }
    if (args.flag("version")) {
        print_version(plan.version, plan.build);
        return 0;
    }
    if (args.flag("no_color")) terminal::enable_color(false);
    BaseController::set_view(std::make_shared<CliView>());
    BaseController::set_health_checker(std::make_shared<HealthChecker>());
    if (args.flag("json")) sheet::set_style_json(true);
    if (args.flag("pmap")) process_state().get_pmap = true;

    plan.mode = AdminMode["LIVE_CLUSTER"];
    if (args.flag("collectinfo")) plan.mode = AdminMode["COLLECTINFO_ANALYZER"];
    if (args.flag("log_analyzer")) {
        if (args.flag("collectinfo"))
            log().critical(
                "collectinfo-analyzer and log-analyzer are mutually exclusive options. Please enable only one.");
        plan.mode = AdminMode["LOG_ANALYZER"];
    }
    plan.single_command = args.given("execute");
    return std::nullopt;
}

// The connection settings hold the one copy of the password from here on:
// the parsed, merged and settled copies are wiped. While a secret is held
// the process cannot be dumped.
void forget_secret_copies(Plan& plan) {
    auto wipe_value = [](Value& map, const char* key) {
        if (Value* v = map.find(key); v && v->is_text()) wipe(v->as_text());
    };
    for (const char* key : {"password", "tls_keyfile_password"}) {
        wipe_value(plan.args.values, key);
        wipe_value(plan.conf.merged, key);
    }
    if (plan.conf.settings.password) wipe(*plan.conf.settings.password);
    if (plan.conf.settings.tls_keyfile_password) wipe(*plan.conf.settings.tls_keyfile_password);
}

// Phase 2: the files, the combination checks, the TLS context and the
// connection settings. A status when the run ends here.
std::optional<int> configure(Plan& plan) {
    if (!plan.single_command) ensure_admin_home();
    plan.conf = loadconfig(plan.args);
    const Settings& s = plan.settings();
    check_combinations(s);
    // A password or key password, given or to be asked for, from the command
    // line or a file: no core dump may carry it.
    if (s.user || s.tls_keyfile_password) protect_secrets_in_memory();

    // Only the analyzer chosen on the command line goes without a TLS
    // context; a file's collectinfo setting never turns TLS off for nodes.
    SSLContextHandle tls;
    if (plan.mode != AdminMode["COLLECTINFO_ANALYZER"]) {
        try {
            tls = parse_tls_input(s);
        } catch (const Interrupted&) {
            return 130;
        } catch (const std::exception& e) {
            log().error(std::string("SSLContext creation Exception: ") + e.what());
            return 1;
        }
    }
    plan.connection = connection_settings(s, std::move(tls), plan.version);
    forget_secret_copies(plan);
    return std::nullopt;
}

// The raw-info road: the -e text, or its command file, sent to the first seed.
asio::awaitable<int> run_raw_info(const Plan& plan) {
    if (plan.mode != AdminMode["LIVE_CLUSTER"])
        log().critical("zvinfo mode cannot work with Collectinfo-analyzer or Log-analyzer mode.");
    std::optional<std::string> text = plan.args.text("execute");
    if (text && is_command_file(*text)) text = startup::parse_commands(*text);
    if (plan.conf.seeds.empty()) throw std::runtime_error("No seed host to connect to.");
    auto run = execute_zvinfo_commands(text, plan.conf.seeds.front(), plan.connection, plan.settings().line_separator);
    const int status = co_await std::move(run);
    // Replies lost to a full device are an error, as in every other mode.
    flush_stdout();
    report_lost_output(OutputPhase::Commands);
    co_return status == 0 ? get_exit_code() : status;
}

ShellOptions shell_options(const Plan& plan) {
    ShellOptions o;
    o.version = plan.version;
    o.build = plan.build;
    o.seeds = plan.conf.seeds;
    o.connection = plan.connection;
    o.log_path = plan.settings().log_path;
    o.mode = plan.mode;
    o.execute_only_mode = plan.single_command;
    o.privileged_mode = plan.settings().enable;
    return o;
}

// The single-command road: the -e text, or its command file, through the
// shell's command runner, into the -o file when one is given.
asio::awaitable<int> run_single_command(const Plan& plan, ZorvanShell& shell, StartupInterrupts& interrupts,
                                        Profiler& profiler) {
    std::string text = plan.args.text("execute").value_or("");
    size_t threshold = 1, start_index = 1;
    if (is_command_file(text)) {
        text = startup::parse_commands(text);
        threshold = start_index = 0;
    }
    OutputRedirect redirect;
    // An -o file that cannot be opened changes nothing: output, colour and
    // headers stay as they are without one.
    if (plan.settings().out_file && redirect.open(*plan.settings().out_file)) {
        terminal::enable_color(false);
        threshold = start_index = 0;
    }
    std::optional<int> status;  // none: the recorded one
    if (shell.connected()) {
        if (shell.has_admin_nodes()) write_stdout(std::string(ADMIN_PORT_VISUAL_CUE_MSG) + "\n");
        report_lost_output(OutputPhase::Startup);
        // From here the command runner answers Ctrl-C and SIGTERM itself.
        if (interrupts.release()) {
            status = 130;
        } else {
            try {
                std::string line = co_await shell.precmd(text, threshold, start_index);
                co_await run_loop(shell, line, true, plan.settings().profile, profiler);
            } catch (const Interrupted&) {
                status = 130;
            }
        }
    } else if (text.find("collectinfo") != std::string::npos) {
        log().warning("Collecting only System data. Not able to connect any cluster with " +
                      format_seed_list(plan.conf.seeds) + ".");
        auto collecting = collect_local_system(interrupts, local_output_prefix(text));
        status = (co_await std::move(collecting)).value_or(1);
    }
    co_await shell.close();
    report_lost_output(OutputPhase::Commands);
    redirect.restore();
    report_lost_output(OutputPhase::Commands);
    co_return status.value_or(get_exit_code());
}

// The interactive road: the prompt loop, once the shell is connected.
asio::awaitable<int> run_interactive(const Plan& plan, ZorvanShell& shell, StartupInterrupts& interrupts,
                                     Profiler& profiler) {
    int status = 1;  // not connected
    report_lost_output(OutputPhase::Startup);  // the banner and the greeting
    if (shell.connected()) {
        if (interrupts.release()) {
            status = 130;
        } else {
            const std::string no_line;
            co_await run_loop(shell, no_line, false, plan.settings().profile, profiler);
            co_await shell.close();
            report_lost_output(OutputPhase::Commands);
            status = get_exit_code();
        }
    }
    co_await shell.close();
    co_return status;
}

asio::awaitable<int> start(int argc, char** argv) {
    Plan plan;
    if (auto status = parse(argc, argv, plan)) co_return *status;
    StartupInterrupts interrupts(co_await asio::this_coro::executor);
    if (auto status = configure(plan)) co_return *status;
    try {
        if (plan.settings().zvinfo_mode) {
            auto raw_info = interrupts.guard(run_raw_info(plan));
            co_return co_await std::move(raw_info);
        }
        Profiler profiler;
        if (plan.settings().profile) profiler.start();
        auto building = interrupts.guard(ZorvanShell::create(shell_options(plan)));
        std::unique_ptr<ZorvanShell> shell = co_await std::move(building);
        // Every road out closes the shell, a failure's too: what it holds
        // (the cluster's sockets and timers) must end while the loop runs.
        std::exception_ptr failure;
        try {
            if (plan.single_command) {
                const int status = co_await run_single_command(plan, *shell, interrupts, profiler);
#if !defined(ZV_ADDRESS_SANITIZED)
                // The shell is closed and the output out: what is left is
                // memory, the tree of controllers the largest part of it,
                // which the end of the process gives back at once.
                end_process(status);
#endif
                co_return status;
            }
            co_return co_await run_interactive(plan, *shell, interrupts, profiler);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await shell->close();
        std::rethrow_exception(failure);
    } catch (const Interrupted&) {
        co_return 130;
    }
}

}  // namespace

std::pair<std::string, std::string> get_version(std::string_view text) {
    if (text.rfind("$$", 0) == 0) return {std::string(DEFAULT_ZVSH_VERSION), ""};
    auto first = text.find('-');
    if (first == std::string_view::npos) return {std::string(text), ""};
    auto last = text.rfind('-');
    return {std::string(text.substr(0, first)), std::string(text.substr(last + 1))};
}

int run_zvsh(int argc, char** argv) {
    asio::io_context loop;
    int status = 1;
    asio::co_spawn(loop, start(argc, argv), [&](std::exception_ptr e, int code) {
        if (!e) {
            status = code;
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            // Nothing may escape start-up silently: report the cause and fail.
            log().error(std::string(ex.what()));
        }
        status = 1;
    });
    loop.run();
    return status;
}

// Once the run has returned, the shell, its cluster and every file a command
// opened are closed, and what the process still holds is memory (the view's
// tables, the health rules and the last health input, the constant tables)
// and helper threads that nothing waits for, which the end of the process
// stops either way. Freeing that memory is work for nothing: a hundred
// nodes' health input alone takes 2 to 3 ms. The instrumented build frees it
// all, so that its leak checker still sees every object go.
void end_process(int status) {
    flush_stdout();
    std::fflush(nullptr);
#if defined(ZV_ADDRESS_SANITIZED)
    std::exit(status);
#else
    std::_Exit(status);
#endif
}

}  // namespace zv
