// Fetches the server log files of the cluster's nodes: the local node's
// compressed on this host, every other node's compressed on its own host
// and fetched over SFTP, a console-logging node's last day of journal in
// their place. Where each file lands is the caller's choice; per-node
// failures go to the caller's handler.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/errors.h"
#include "lib/utils/types.h"

namespace zv {

class Cluster;
class Node;
class SSHConnection;
class SSHConnectionFactory;

class LogFileDownloaderException : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// A node id that may stand in a file name: 1 to 16 hexadecimal digits.
bool is_safe_node_id(std::string_view id);

// The file name a server log is stored under: its base name, or
// "stderr.log" for the console sink "stderr".
std::string log_file_name(const std::string& log_path);

class LogFileDownloader {
public:
    // (node, log path or "stderr") -> the local file to write; never a
    // directory.
    using PathFunction = std::function<std::string(const Node&, const std::string&)>;
    // Called on the loop thread for every per-node failure.
    using ExceptionHandler = std::function<void(std::exception_ptr, const Node&)>;

    // Without a factory only the local node's logs are taken; without a
    // handler the first failure is raised out of download.
    LogFileDownloader(std::shared_ptr<Cluster> cluster, std::shared_ptr<SSHConnectionFactory> ssh_factory,
                      ExceptionHandler exception_handler = nullptr);

    // Serves every selected node at once; returns how many were selected.
    asio::awaitable<size_t> download(PathFunction path_function, NodeSelector nodes = NodeSelector::all());

    // Time limit of one local compression or journal export.
    static constexpr std::chrono::minutes kLocalCommandTimeLimit{30};

private:
    struct Work;
    asio::awaitable<void> download_node(Node& node, const PathFunction& path_function);
    asio::awaitable<bool> make_records(Node& node, const PathFunction& path_function, std::vector<Work>& out);
    asio::awaitable<void> local(Node& node, const PathFunction& path_function);
    asio::awaitable<void> remote(Node& node, const PathFunction& path_function);
    asio::awaitable<void> remote_in_temp_dir(Node& node, SSHConnection& connection, std::string temp_dir,
                                             std::vector<Work>& records);
    void fail(std::exception_ptr error, const Node& node);

    std::shared_ptr<Cluster> cluster_;
    std::shared_ptr<SSHConnectionFactory> ssh_factory_;
    ExceptionHandler exception_handler_;
};

}  // namespace zv
