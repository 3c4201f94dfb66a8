/*
 * Collects logs along two routes that share one plan. Each selected node has its id checked and is
 * then served on this host or over SSH. Both routes list the node's logs as Work entries, turn a
 * console entry into an exported journal file and compress the entries concurrently; the SSH route
 * then fetches the results out of a temporary directory. The steps rewrite the paths inside the
 * entries as they go, so the order export, compress, transfer has to be kept. Reported failures go
 * through fail, which calls the handler or throws.
 */
#include "lib/live_cluster/log_file_downloader.h"

#include <filesystem>
#include <optional>

#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/utils/async.h"
#include "lib/utils/async_util.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"
#include "lib/utils/value.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

Logger& log() { return get_logger("lib.live_cluster.collectlogs"); }

constexpr const char* kConsole = "stderr";
// The journal of the last day, only the server's own lines, written to
// `target`. POSIX shell only (a node's login shell may be dash): the raw
// journal goes through a file beside the target so that journalctl's own
// failure is seen, and grep finding nothing is an empty log, not a failure.
std::string journal_command(const std::string& target) {
    const std::string out = shell_quote(target), raw = shell_quote(target + ".journal");
    // The variable s carries an exit status past the rm, which would otherwise replace $?. grep
    // exits with 0 for a match, 1 for none and 2 or more for an error, so the closing test turns 0
    // and 1 into success and 2 into failure. It stands last because its status becomes the
    // command's.
    return "journalctl -u zorvan -a -o cat --since '1 day ago' > " + raw + " || { s=$?; rm -f " + raw +
           "; exit $s; }; grep GMT " + raw + " > " + out + "; s=$?; rm -f " + raw + "; [ $s -le 1 ]";
}

std::string where(const Node& node) { return "(" + node.ip() + ":" + std::to_string(node.port()) + ") "; }

std::string first_line(const std::string& text) {
    // Without a newline, find gives npos and substr takes the whole text. "denied \r\nmore"
    // becomes "denied"; a blank first line becomes empty, which the callers replace or leave out.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Only a regular file is read: a directory, device or FIFO ends the
// command before gzip opens it. Both paths are single quoted words.
std::string compress_command(const std::string& source, const std::string& target) {
    const std::string src = shell_quote(source);
    // The refusal is written to the error stream because the callers take the reason they report
    // from its first line. The "--" keeps a path that starts with a dash from being read as a gzip
    // option.
    return "if [ -f " + src + " ]; then gzip -c -- " + src + " > " + shell_quote(target) +
           "; else echo 'not a regular file' >&2; exit 1; fi";
}

// Why a log path is refused before anything runs for it, or empty.
std::string refused_path(const std::string& path) {
    // Reading bytes as unsigned lets those from 0x80 up, as in UTF-8 names, pass; as negative
    // values they would fall below 0x20 and be refused. A newline (0x0a) is caught here, before
    // the path reaches a shell command.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return "Refusing log path " + json_quote(path) + ": it holds a control character";
    if (!path.starts_with("/")) return "Refusing log path " + json_quote(path) + ": it is not an absolute path";
    return {};
}

// An SSH failure's text, with the first line of what the remote command
// wrote to its error stream when it said anything.
std::string ssh_error_text(const std::exception& e) {
    std::string text = e.what();
    if (const auto* exit = dynamic_cast<const SSHNonZeroExitCodeError*>(&e)) {
        std::string why = first_line(exit->stderr_text);
        if (!why.empty()) text += " (" + why + ")";
    }
    return text;
}

template <class E>
std::exception_ptr error_of(std::string message) {
    return std::make_exception_ptr(E(std::move(message)));
}

}  // namespace

std::string log_file_name(const std::string& log_path) {
    return log_path == kConsole ? "stderr.log" : fs::path(log_path).filename().string();
}

bool is_safe_node_id(std::string_view id) {
    // Hexadecimal digits leave no room for a slash, a dot or a quote, so the id cannot change the
    // path it is pasted into. The cast is needed because isxdigit is undefined for negative char
    // values.
    if (id.empty() || id.size() > 16) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// One log on its way through the steps. For a console log, original_src is replaced by the path of
// the exported journal, so compression treats it like any other file. Once skip is set, the
// failure has been recorded and later steps pass the entry over.
struct LogFileDownloader::Work {
    std::string original_src;  // the server's log path, or "stderr"
    std::string local_destination;
    std::string tmp_src;  // remote only: its path in the node's temporary directory
    bool skip = false;
};

LogFileDownloader::LogFileDownloader(std::shared_ptr<Cluster> cluster, std::shared_ptr<SSHConnectionFactory> ssh_factory,
                                     ExceptionHandler exception_handler)
    : cluster_(std::move(cluster)), ssh_factory_(std::move(ssh_factory)), exception_handler_(std::move(exception_handler)) {}

void LogFileDownloader::fail(std::exception_ptr error, const Node& node) {
    // Without a handler this call does not return, so whatever must be settled for an entry, such
    // as its skip flag on the remote route, is set before calling it.
    if (!exception_handler_) std::rethrow_exception(error);
    exception_handler_(error, node);
}

asio::awaitable<size_t> LogFileDownloader::download(PathFunction path_function, NodeSelector nodes) {
    Cluster::NodeCall call = [this, path_function](Node& node) -> asio::awaitable<Value> {
        auto pending = download_node(node, path_function);
        co_await std::move(pending);
        // The call is made for its effects, so the value is empty. A node whose failures went to
        // the handler still returns one and is counted in the result below.
        co_return Value();
    };
    auto pending = cluster_->call_node_method_async(std::move(nodes), std::move(call));
    NodeDict<Value> done = co_await std::move(pending);
    co_return done.size();
}

asio::awaitable<void> LogFileDownloader::download_node(Node& node, const PathFunction& path_function) {
    // The id becomes part of file names here and on the node's host.
    if (!is_safe_node_id(node.node_id())) {
        std::string message = where(node) + "Refusing node id " + json_quote(node.node_id()) +
                              ": not 1 to 16 hexadecimal digits. Nothing is collected from this node.";
        log().error(message);
        fail(error_of<LogFileDownloaderException>(message), node);
        co_return;
    }
    if (node.is_localhost()) {
        log().info(where(node) + "Getting local logs...");
        auto pending = local(node, path_function);
        co_await std::move(pending);
    } else if (ssh_factory_) {
        log().info(where(node) + "Downloading remote logs...");
        auto pending = remote(node, path_function);
        co_await std::move(pending);
    } else {
        log().info(where(node) + "Skipping downloading remote logs. SSH is not enabled.");
    }
}

asio::awaitable<bool> LogFileDownloader::make_records(Node& node, const PathFunction& path_function,
                                                      std::vector<Work>& out) {
    Value logs = co_await node.info_logs_ids();
    if (logs.is_error()) {
        const ErrorValue& error = logs.as_error();
        // The original exception is preferred when the reply carries one, so that the handler can
        // tell its type; otherwise the message is wrapped.
        fail(error.cause ? error.cause : error_of<LogFileDownloaderException>(error.message), node);
        co_return false;
    }
    // A reply that is neither an error nor a map counts as a node without logs: true with nothing
    // added. False is kept for a list that could not be read.
    if (!logs.is_map()) co_return true;
    for (const auto& [key, id] : logs.as_map()) {
        const std::string source = key.is_text() ? key.as_text() : key.str();
        // The console sink is not an absolute path and would be refused, so it skips the check. A
        // refused path costs only its own entry; the loop goes on with the others.
        if (source != kConsole) {
            if (std::string why = refused_path(source); !why.empty()) {
                log().error(where(node) + why);
                fail(error_of<LogFileDownloaderException>(where(node) + why), node);
                continue;
            }
        }
        Work work;
        work.original_src = source;
        work.local_destination = path_function(node, source);
        log().debug(where(node) + source + " will be copied to " + work.local_destination);
        out.push_back(std::move(work));
    }
    co_return true;
}

// ---------------------------------------------------------------- local node

asio::awaitable<void> LogFileDownloader::local(Node& node, const PathFunction& path_function) {
    std::vector<Work> records;
    auto listed = make_records(node, path_function, records);
    if (!co_await std::move(listed)) co_return;

    for (auto& work : records) {
        if (work.original_src != kConsole) continue;
        // The journal is exported to the chosen destination, which then serves as the source to
        // compress. With "out/stderr.log" as destination, the export goes there and the
        // compression below writes "out/stderr.log.gz", so source and target stay different files.
        work.original_src = work.local_destination;
        log().info(where(node) + "Local node is logging to console. Storing console log in " + work.original_src);
        fs::path parent = fs::path(work.original_src).parent_path();
        if (!parent.empty()) fs::create_directories(parent);
        std::string line = journal_command(work.original_src);
        auto pending = async_shell_command(std::move(line), kLocalCommandTimeLimit);
        std::optional<FinishedProcess> done = co_await std::move(pending);
        if (!done || done->returncode != 0 || done->timed_out) {
            std::string reason = done ? first_line(done->stderr_bytes) : "";
            if (reason.empty()) reason = "Unknown exception occurred while running journalctl";
            std::string message = where(node) + "Failed to generate log file from local console log: " + reason;
            log().error(message);
            fail(error_of<LogFileDownloaderException>(message), node);
            work.skip = true;
        }
    }

    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // compress must stay alive until gather has finished. The tasks also hold references into
    // records, which therefore must not grow or shrink meanwhile.
    auto compress = [this, &node](Work& work) -> asio::awaitable<void> {
        work.local_destination += ".gz";
        log().info(where(node) + "Compressing local file " + work.original_src + " to " + work.local_destination);
        fs::path parent = fs::path(work.local_destination).parent_path();
        if (!parent.empty()) fs::create_directories(parent);
        std::string line = compress_command(work.original_src, work.local_destination);
        auto pending = async_shell_command(std::move(line), kLocalCommandTimeLimit);
        std::optional<FinishedProcess> done = co_await std::move(pending);
        if (done && done->returncode == 0 && !done->timed_out) co_return;
        std::string reason = done ? first_line(done->stderr_bytes) : "";
        if (done && done->timed_out) reason = "timed out";
        if (reason.empty()) reason = "Unknown exception occurred while running gzip";
        std::string message = where(node) + "Failed to compress local log file " + work.original_src + ": " + reason;
        log().error(message);
        fail(error_of<LogFileDownloaderException>(message), node);
    };
    std::vector<asio::awaitable<void>> tasks;
    for (auto& work : records)
        if (!work.skip) tasks.push_back(compress(work));
    co_await gather(std::move(tasks));
}

// ---------------------------------------------------------------- remote node

asio::awaitable<void> LogFileDownloader::remote(Node& node, const PathFunction& path_function) {
    if (!ssh_factory_) throw LogFileDownloaderException("SSHConnectionFactory is not defined. Cannot download remote logs.");
    std::exception_ptr failure;
    try {
        auto connecting = ssh_factory_->create_connection(node.ip());
        std::unique_ptr<SSHConnection> conn = co_await std::move(connecting);
        std::vector<Work> records;
        auto listed = make_records(node, path_function, records);
        const bool have_list = co_await std::move(listed);
        if (have_list) {
            // The SFTP subsystem is tried before anything is made on the host.
            auto starting = conn->start_sftp_client();
            std::unique_ptr<SFTPClient> sftp = co_await std::move(starting);
            const std::string prefix = "zvsh_logs_" + node.node_id() + "_";
            auto making = make_remote_temp_dir(*conn, prefix);
            const std::string temp_dir = co_await std::move(making);
            log().debug(where(node) + "Made remote temporary directory " + temp_dir);
            // C++ does not allow co_await inside a catch handler, and removing the directory needs
            // one. The exception is therefore parked here, the removal runs after the handler, and
            // the exception is thrown again afterwards.
            std::exception_ptr inner;
            try {
                auto pending = remote_in_temp_dir(node, *conn, temp_dir, records);
                co_await std::move(pending);
            } catch (...) {
                inner = std::current_exception();
            }
            // Only the directory made above is removed, whatever happened in it;
            // a cancelled command leaves at once.
            if (!is_cancellation(inner)) {
                try {
                    auto removing = sftp->remove_tree(temp_dir);
                    co_await std::move(removing);
                } catch (const std::exception& e) {
                    // A failed removal is only logged at debug level, so it cannot hide the error
                    // parked in inner. Cancellation is passed on instead.
                    if (is_cancellation(e)) throw;
                    log().debug(where(node) + "Failed to remove tmp dir. Maybe it never existed: " + e.what());
                }
            }
            if (inner) std::rethrow_exception(inner);
        }
        // This is also reached when the log list could not be read, since make_records has already
        // reported that failure.
        auto closing = conn->close();
        co_await std::move(closing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        // Rethrowing sorts the failure by type to choose its log text. Handlers are tried in
        // order, so the general SSHError comes last. A type that none of them matches leaves the
        // function from here without another report, for example the LogFileDownloaderException
        // that fail throws when there is no handler.
        std::rethrow_exception(failure);
    } catch (const SSHConnectionError& e) {
        log().error(where(node) + "Unable to download logs from node. Couldn't SSH login to remote server: " + e.what());
    } catch (const SSHNetworkError& e) {
        log().error(where(node) + "Unable to download logs from node. Couldn't SSH login to remote server: " + e.what());
    } catch (const SFTPError& e) {
        log().error(where(node) + "Unable to download logs from node. This is likely an issue with your SFTP subsystem : " +
                    e.what());
    } catch (const SSHError& e) {
        if (is_cancellation(e)) throw;
        log().error(where(node) + "Failed to download logs: " + e.what());
    }
    fail(failure, node);
}

asio::awaitable<void> LogFileDownloader::remote_in_temp_dir(Node& node, SSHConnection& conn, std::string temp_dir,
                                                            std::vector<Work>& records) {
    for (auto& work : records)
        work.tmp_src = temp_dir + "/" + log_file_name(work.original_src);

    for (auto& work : records) {
        if (work.original_src != kConsole) continue;
        work.original_src = work.tmp_src;
        log().info(where(node) + "Node is logging to console. Storing console log in " + work.original_src);
        std::string line = journal_command(work.original_src);
        std::exception_ptr failed;
        try {
            auto pending = conn.run(std::move(line));
            co_await std::move(pending);
            log().debug(where(node) + "Successfully copied journald to " + work.original_src);
        } catch (const SSHError& e) {
            log().error(where(node) + "Failed to copy journald to " + work.original_src + " : " + ssh_error_text(e));
            log().error(where(node) + "Failed to create log from remote console log: " + ssh_error_text(e));
            failed = std::current_exception();
        }
        if (failed) {
            work.skip = true;
            fail(failed, node);
        }
    }

    auto compress = [this, &node, &conn](Work& work) -> asio::awaitable<void> {
        if (!work.local_destination.ends_with(".gz")) work.local_destination += ".gz";
        // For a console log, original_src was assigned a copy of tmp_src, so it still names the
        // uncompressed file after this change: "/tmp/x/stderr.log" is read and
        // "/tmp/x/stderr.log.gz" is written.
        work.tmp_src += ".gz";
        log().info(where(node) + "Compressing " + work.original_src + " to " + work.tmp_src);
        std::string line = compress_command(work.original_src, work.tmp_src);
        std::exception_ptr failed;
        try {
            auto pending = conn.run(std::move(line));
            co_await std::move(pending);
        } catch (const SSHError& e) {
            log().error(where(node) + "Failed to compress " + work.original_src + ": " + ssh_error_text(e));
            failed = std::current_exception();
        }
        if (failed) {
            work.skip = true;
            fail(failed, node);
        }
    };
    std::vector<asio::awaitable<void>> tasks;
    for (auto& work : records)
        if (!work.skip) tasks.push_back(compress(work));
    co_await gather(std::move(tasks));

    // Built only after gather, because a compression that failed sets skip and so drops its entry
    // from the transfer.
    std::vector<TransferPair> pairs;
    for (const auto& work : records)
        if (!work.skip) pairs.push_back(TransferPair{work.tmp_src, work.local_destination});
    if (pairs.empty()) co_return;
    // Failed transfers come back as a list instead of ending the batch at the first one, so each
    // can be logged and reported below.
    auto fetching = FileTransfer::remote_to_local(std::move(pairs), conn, ReturnExceptions::Yes);
    std::vector<std::exception_ptr> failures = co_await std::move(fetching);
    for (const auto& failed : failures) {
        try {
            std::rethrow_exception(failed);
        } catch (const std::exception& e) {
            if (is_cancellation(e)) throw;
            log().error(where(node) + "Failed to download log: " + e.what());
        }
        fail(failed, node);
    }
}

}  // namespace zv
