// A node host's system statistics (memory, processor, disks, kernel
// settings, firewall, interfaces, release, server limits), gathered by a
// fixed table of host commands run locally or over SSH and parsed into
// {family: map}. Standalone so the node layer only has to hand in its
// address, its local-host flag and the operator's SSH settings.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/live_cluster/client/host/host_command_runner.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/utils/value.h"

namespace zv {

enum class IgnoreError { No, Yes };
enum class EnableSSH { No, Yes };
enum class IsLocalHost { No, Yes };

// --enable-ssh and the --ssh-* values, as every command that reads host data
// takes them.
struct SSHOptions {
    EnableSSH enable = EnableSSH::No;
    SSHConnectionConfig config;
};

using SysCmdParser = Value (*)(std::string_view);

// One family of host commands: the lines are tried in order until one
// succeeds; an empty line stands for "no further fallback".
class SysCmd {
public:
    // Fails with std::logic_error("set_uid not called") before set_uid().
    SysCmd(std::string key, IgnoreError ignore_error, std::vector<std::string> lines, SysCmdParser parser);

    // The real user id of the shell's process, recorded once for all
    // families; as root, "sudo " is taken out of every line.
    static void set_uid(long uid);
    static long uid();

    const std::string& key() const { return key_; }
    bool ignore_error() const { return ignore_error_ == IgnoreError::Yes; }
    std::vector<std::string> command_lines() const;
    // The family's parser, then type_check_basic_values.
    Value parse(std::string_view text) const;

private:
    std::string key_;
    IgnoreError ignore_error_;
    std::vector<std::string> lines_;
    SysCmdParser parser_;
};

struct SysStatsSettings {
    // Base address of the instance-metadata endpoint the environment probe
    // asks ("http://host[:port]"); when unset, ZVSH_AWS_METADATA_URL, and
    // only when that is unset too, the provider's link-local address.
    std::optional<std::string> metadata_base_url;
    // Each local command line is stopped after this long.
    std::chrono::milliseconds local_command_time_limit{60000};
};

std::string metadata_base_url(const SysStatsSettings& settings);

// The 18 families, in table order.
std::vector<SysCmd> build_sys_cmds(const SysStatsSettings& settings = {});

class HostSystemStatistics {
public:
    // `ip`/`info_port` name the node in log lines; `runner` defaults to a
    // BashCommandRunner.
    HostSystemStatistics(std::string ip, int info_port, IsLocalHost localhost, SysStatsSettings settings = {},
                         std::shared_ptr<HostCommandRunner> runner = nullptr);

    // Never throws: the statistics map ({} when the host is neither local
    // nor SSH is enabled), or the error value of the failure, whose cause
    // keeps the exception (SSHNetworkError is the operating-system kind
    // that marks a node not alive; a missing key file is not).
    asio::awaitable<Value> info_system_statistics(std::vector<std::string> commands = {},
                                                  EnableSSH enable_ssh = EnableSSH::No,
                                                  SSHConnectionConfig ssh = {});
    // The same, throwing the failure instead.
    asio::awaitable<Value> collect(std::vector<std::string> commands, EnableSSH enable_ssh,
                                   SSHConnectionConfig ssh);

    // Runs the commands here, one after another, blocking the caller.
    // Never throws: an unexpected failure comes back as an error value.
    Value get_localhost_system_statistics(const std::vector<std::string>& commands);
    // Over SSH to `ip`; login failures and parser failures are thrown,
    // later SSH failures end the walk with what was gathered.
    asio::awaitable<Value> get_remote_host_system_statistics(const std::vector<std::string>& commands,
                                                             SSHConnectionConfig ssh);

    // Built at first use: most nodes of a run never gather host statistics.
    const std::vector<SysCmd>& sys_cmds() const;
    // The node learns whether it runs on this host after construction.
    void set_localhost(IsLocalHost localhost) { localhost_ = localhost; }
    bool is_localhost() const { return localhost_ == IsLocalHost::Yes; }

private:
    std::vector<const SysCmd*> selected(const std::vector<std::string>& commands) const;
    std::string where() const;

    std::string ip_;
    int info_port_;
    IsLocalHost localhost_;
    SysStatsSettings settings_;
    std::shared_ptr<HostCommandRunner> runner_;
    mutable std::optional<std::vector<SysCmd>> sys_cmds_;
};

}  // namespace zv
