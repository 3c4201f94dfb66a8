#include "zvsh/startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/live_cluster/collectinfo_controller.h"
#include "lib/utils/conf.h"
#include "lib/utils/constants.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"
#include "lib/view/terminal/terminal.h"
#include "zvsh_version.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.zvsh"); }

// mkdir -p with owner-only permissions: the directory holds history files.
bool make_private_dirs(const std::string& path, std::string& error) {
    std::string partial;
    for (size_t pos = 0; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::string("[Errno ") + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + partial + "'";
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "not a directory: '" + path + "'";
        return false;
    }
    return true;
}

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

void check_combinations(const Settings& s) {
    if (s.services_alumni && s.services_alternate)
        log().critical(
            "Zorvan does not support alternate address for alumni services. Please enable only one of "
            "services_alumni or services_alternate.");
    if (!s.tls_enable && (s.auth == "EXTERNAL" || s.auth == "PKI"))
        log().critical("TLS is required for authentication mode: " + s.auth);
}

int start(int argc, char** argv) {
    auto [version, build] = get_version(ZVSH_VERSION_TEXT);
    CliArgs args = get_cli_args(argc, argv);

    if (args.flag("debug")) enable_debug_logging();
    if (args.flag("help")) {
        print_config_help();
        return 0;
    }
    if (args.flag("version")) {
        print_version(version, build);
        return 0;
    }
    if (args.flag("no_color")) terminal::enable_color(false);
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

    if (s.zvinfo_mode) {
        if (mode != AdminMode["LIVE_CLUSTER"])
            log().critical("zvinfo mode cannot work with Collectinfo-analyzer or Log-analyzer mode.");
        log().critical("Raw-info mode is not available in this build.");
        return get_exit_code();
    }

    // The shell of each mode arrives with its own room; until then no root
    // can be built and the shell counts as not connected.
    log().critical("The " + std::string(mode) + " shell is not available in this build.");
    if (!single_command) return 1;
    return get_exit_code();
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
    try {
        return start(argc, argv);
    } catch (const std::exception& e) {
        // Nothing may escape start-up silently: report the cause and fail.
        log().error(std::string(e.what()));
        return 1;
    }
}

}  // namespace zv
