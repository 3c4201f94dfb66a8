#include "zvsh/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base_controller.h"
#include "lib/live_cluster/client/ssl_context.h"
#include "lib/live_cluster/collectinfo_controller.h"
#include "lib/utils/conf.h"
#include "lib/utils/constants.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"
#include "lib/utils/password_prompt.h"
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
asio::awaitable<void> run_loop(ZorvanShell& shell, const std::string& line, bool single_command, bool profile) {
    Profiler profiler;
    for (;;) {
        if (profile) profiler.start();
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

asio::awaitable<int> start(int argc, char** argv) {
    auto [version, build] = get_version(ZVSH_VERSION_TEXT);
    CliArgs args = get_cli_args(argc, argv);
    BaseController::zvsh_version() = version;
    BaseController::zvsh_build() = build;

    if (args.flag("debug")) enable_debug_logging();
    if (args.flag("help")) {
        print_config_help();
        co_return 0;
    }
    if (args.flag("version")) {
        print_version(version, build);
        co_return 0;
    }
    if (args.flag("no_color")) terminal::enable_color(false);
    BaseController::set_view(std::make_shared<CliView>());
    if (args.flag("json")) sheet::set_style_json(true);
    if (args.flag("pmap")) CollectinfoController::get_pmap = true;

    std::string_view mode = AdminMode["LIVE_CLUSTER"];
    if (args.flag("collectinfo")) mode = AdminMode["COLLECTINFO_ANALYZER"];
    if (args.flag("log_analyzer")) {
        if (args.flag("collectinfo"))
            log().critical(
                "collectinfo-analyzer and log-analyzer are mutually exclusive options. Please enable only one.");
        mode = AdminMode["LOG_ANALYZER"];
    }

    bool single_command = args.given("execute");
    if (!single_command) ensure_admin_home();

    LoadedConfig conf = loadconfig(args);
    const Settings& s = conf.settings;
    check_combinations(s);

    // Only the analyzer chosen on the command line goes without a TLS
    // context; a file's collectinfo setting never turns TLS off for nodes.
    SSLContextHandle tls;
    if (mode != AdminMode["COLLECTINFO_ANALYZER"]) {
        try {
            tls = parse_tls_input(s);
        } catch (const std::exception& e) {
            log().error(std::string("SSLContext creation Exception: ") + e.what());
            co_return 1;
        }
    }

    if (s.zvinfo_mode) {
        if (mode != AdminMode["LIVE_CLUSTER"])
            log().critical("zvinfo mode cannot work with Collectinfo-analyzer or Log-analyzer mode.");
        std::optional<std::string> text = args.text("execute");
        struct stat st {};
        if (text && !text->empty() && ::stat(text->c_str(), &st) == 0) text = startup::parse_commands(*text);
        if (conf.seeds.empty()) throw std::runtime_error("No seed host to connect to.");
        co_return execute_zvinfo_commands(text, conf.seeds.front(), s.user, s.password.value_or(VBPIPQUZHXLLRWP),
                                          s.auth, tls, s.line_separator);
    }

    ShellOptions so;
    so.version = version;
    so.build = build;
    so.seeds = conf.seeds;
    so.user = s.user;
    so.password = s.password.value_or(VBPIPQUZHXLLRWP);
    so.auth_mode = s.auth;
    so.use_services_alumni = s.services_alumni;
    so.use_services_alt = s.services_alternate;
    so.log_path = s.log_path;
    so.mode = std::string(mode);
    so.ssl_context = tls;
    so.only_connect_seed = s.single_node;
    so.execute_only_mode = single_command;
    so.privileged_mode = s.enable;
    so.timeout = s.timeout;

    std::unique_ptr<ZorvanShell> shell;
    try {
        shell = co_await ZorvanShell::create(so);
    } catch (const Interrupted&) {
        co_return 130;
    }

    OutputRedirect redirect;
    std::string line;
    bool has_run = true;
    bool interrupted = false;
    if (!single_command) {
        if (!shell->connected()) {
            co_await shell->close();
            co_return 1;
        }
    } else {
        std::string text = args.text("execute").value_or("");
        size_t threshold = 1, start_index = 1;
        struct stat st {};
        if (!text.empty() && ::stat(text.c_str(), &st) == 0) {
            text = startup::parse_commands(text);
            threshold = start_index = 0;
        }
        if (s.out_file) {
            if (redirect.open(*s.out_file)) terminal::enable_color(false);
            threshold = start_index = 0;
        }
        if (shell->connected()) {
            if (shell->has_admin_nodes()) std::printf("%s\n", std::string(ADMIN_PORT_VISUAL_CUE_MSG).c_str());
            try {
                line = co_await shell->precmd(text, threshold, start_index);
            } catch (const Interrupted&) {
                interrupted = true;
            }
        } else if (text.find("collectinfo") != std::string::npos) {
            log().warning("Collecting only System data. Not able to connect any cluster with " +
                          format_seed_list(conf.seeds) + ".");
            co_await shell->close();
            redirect.restore();
            co_return 1;
        } else {
            has_run = false;
        }
    }

    if (has_run && !interrupted) {
        try {
            co_await run_loop(*shell, line, single_command, s.profile);
        } catch (const Interrupted&) {
            interrupted = true;
        }
    }
    co_await shell->close();
    redirect.restore();
    co_return interrupted ? 130 : get_exit_code();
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

}  // namespace zv
