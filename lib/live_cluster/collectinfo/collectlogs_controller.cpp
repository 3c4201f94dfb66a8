/*
 * Runs one log collection: it makes a private directory under /tmp, has the downloader write each
 * selected node's log files there, and packs the directory into a .tgz. _do_default reads the
 * options, names the directory from a single time stamp and sends extra log output to a debug file
 * inside it while gather_logs works. gather_logs sorts failures by kind and answers whether the
 * directory deserves an archive. An escaping exception is held until the debug handler and the log
 * levels are put back, then rethrown.
 */
#include "lib/live_cluster/collectinfo/collectlogs_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/live_cluster/collectinfo/sysinfo.h"
#include "lib/live_cluster/log_file_downloader.h"
#include "lib/live_cluster/ssh_options.h"
#include "lib/live_cluster/ssh_options_help.h"
#include "lib/utils/async.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.collectlogs_controller"); }

// The run's directory: made private, or an existing one used only when it
// is a real directory (not a link) of this user.
void make_log_dir(const std::string& dir) {
    // Mode 0700 keeps the directory closed to other users from the moment it exists, with no later
    // chmod needed.
    if (::mkdir(dir.c_str(), 0700) == 0) return;
    // errno is saved at once because the lstat call below can overwrite it.
    const int err = errno;
    struct stat st{};
    // lstat looks at the name itself, so a link is seen as a link and refused. Names change once a
    // second, so a second run in the same second with the same prefix gets here and shares the
    // directory.
    if (err == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return;
    if (err == EEXIST)
        throw LogFileDownloaderException("Cannot use " + dir + ": it exists and is not a directory of this user");
    throw LogFileDownloaderException("Cannot create " + dir + ": " + std::strerror(err));
}

// Kept apart because only the connection list is compared with the number of selected nodes to
// decide that the whole run failed.
struct Errors {
    std::vector<std::exception_ptr> connection;  // the node could not be logged in to
    std::vector<std::exception_ptr> other;
};

// An exception_ptr can be inspected only by rethrowing it. The pointer must not be null, since
// rethrowing a null one is undefined.
bool is_connection_error(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const SSHConnectionError&) {
        return true;
    } catch (const SSHNetworkError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Gathers every selected node's logs into the directory; false when the
// run has nothing worth archiving.
asio::awaitable<bool> gather_logs(std::shared_ptr<Cluster> cluster, SSHOptions ssh, std::string file_prefix,
                                  NodeSelector selection) {
    // The parameters are taken by value because this is a coroutine: its frame keeps them alive
    // across each suspension, whatever happens to the caller's variables.
    log().info("Collecting logs from nodes...");
    // Stays null when SSH is off; the downloader is still built with it, and the test for an empty
    // run below reads it again.
    std::shared_ptr<SSHConnectionFactory> factory;
    if (ssh.enable == EnableSSH::Yes) {
        try {
            factory = std::make_shared<SSHConnectionFactory>(ssh.config);
        } catch (const std::exception& e) {
            log().error(std::string("Could not create SSH connection: ") + e.what());
            co_return false;
        }
    }
    // The factory has been built from the settings by now, so this frame's own copies of the
    // secrets are dropped before the long wait for the downloads. Moving these lines above the
    // factory would build it without them.
    ssh.config.password.reset();
    ssh.config.private_key_pwd.reset();

    // Counts the local paths asked for. It is shared because the path function holds its own
    // reference to the counter, and the count is read after the download ends.
    auto calls = std::make_shared<int>(0);
    LogFileDownloader::PathFunction local_path = [calls, file_prefix](const Node& node, const std::string& log_path) {
        ++*calls;
        // The node id in the name keeps equally named logs of different nodes from overwriting
        // each other in the one directory.
        return file_prefix + node.node_id() + "_" + log_file_name(log_path);
    };
    auto errors = std::make_shared<Errors>();
    LogFileDownloader::ExceptionHandler handler = [errors](std::exception_ptr e, const Node&) {
        (is_connection_error(e) ? errors->connection : errors->other).push_back(std::move(e));
    };
    LogFileDownloader downloader(cluster, factory, handler);
    auto pending = downloader.download(local_path, std::move(selection));
    const size_t selected = co_await std::move(pending);

    if (errors->connection.empty() && errors->other.empty()) {
        // With SSH on, a run that asked for no path and met no error still counts as a success;
        // without SSH it means there was no local log to take.
        if (*calls == 0 && !factory) {
            log().error("No logs were downloaded. Use --enable-ssh to download logs from remote nodes.");
            co_return false;
        }
        log().info("Successfully downloaded logs from all nodes.");
        co_return true;
    }
    // With 3 selected nodes, 3 connection errors give false and no archive. With 2 connection
    // errors and 1 other error, 2 differs from 3, so the partial result is archived.
    if (errors->connection.size() == selected) {
        log().error("Failed to download logs from all nodes.");
        co_return false;
    }
    log().error("Failed to download logs from some nodes.");
    co_return true;
}

}  // namespace

CollectlogsController::CollectlogsController() {
    std::vector<ModifierHelp> modifiers_help = ssh_options_modifier_help();
    modifiers_help.push_back(ModifierHelp("--output-prefix", "Output directory name prefix."));
    this->modifiers = {"with"};
    set_help(CommandHelp(
        {"Collects logs for the local node and remote nodes if ssh is enabled and configured. If ssh is not available "
         "then it will collect logs from the local node only."},
        {.short_msg = "Collects cluster logs",
         .usage = "[" + std::string(SSH_OPTIONS_USAGE) + "] [--output-prefix <prefix>]",
         .modifiers = std::move(modifiers_help)}));
}

asio::awaitable<CommandResult> CollectlogsController::_do_default(Words words) {
    const std::vector<std::string> groups = {"with"};
    // The options share the `with` group with the node names, so they are taken out before nodes()
    // makes the selection.
    SSHOptions ssh = take_ssh_options(words, mods, groups);
    const std::string prefix = collectinfo::stripped_option(
        get_arg_and_delete_from_mods(words, "--output-prefix", ValueType::Text, Value(), groups, mods));
    const NodeSelector selection = nodes();

    // One time value feeds both the directory name and the file prefix, so the two carry the same
    // stamp.
    const std::time_t start = std::time(nullptr);
    const collectinfo::CollectinfoPathInfo names = collectinfo::collectinfo_path_names(start, prefix);
    try {
        make_log_dir(names.log_dir);
    } catch (const std::exception& e) {
        log().error(e.what());
        co_return CommandResult();
    }
    const std::string file_prefix = names.log_dir + "/" + names.files_prefix;

    // From here on every change to the process is undone at the end.
    auto debug_file = std::make_shared<collectinfo::FileLogHandler>(file_prefix + "collectinfo_debug.log");
    // The pointer is kept because the same handler object has to be handed to remove_log_handler
    // at the end.
    add_log_handler(debug_file);
    std::optional<collectinfo::ScopedCollectionLogging> levels;
    levels.emplace(LogLevel::Debug, collectinfo::NodeModuleLogging::No);

    // Holds whatever leaves the block below, so the clean-up runs once for success and failure
    // alike.
    std::exception_ptr escaped;
    try {
        bool gathered = false;
        try {
            auto pending = gather_logs(shared_cluster(), std::move(ssh), file_prefix, selection);
            gathered = co_await std::move(pending);
        } catch (const Interrupted&) {
            // An interrupt or a cancellation must reach the caller; other errors are logged here,
            // leave `gathered` false and so skip the archive.
            throw;
        } catch (const std::exception& e) {
            if (is_cancellation(e)) throw;
            log().error(std::string(e.what()).empty() ? "Error" : e.what());
        }
        // Archiving comes before the levels are restored, so its Info messages, including the one
        // naming the archive, still pass the stderr handler.
        if (gathered) {
            auto [archive, ok] = collectinfo::archive_dir(names.log_dir);
            if (ok)
                collectinfo::print_collectinfo_summary(archive);
            else
                log().error(collectinfo::ARCHIVE_FAILED_MSG);
        }
    } catch (...) {
        escaped = std::current_exception();
    }

    remove_log_handler(debug_file);
    levels.reset();
    if (escaped) std::rethrow_exception(escaped);
    co_return CommandResult();
}

}  // namespace zv
