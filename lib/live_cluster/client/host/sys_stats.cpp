/*
 * Collects facts about one host by running a fixed table of shell commands, either directly on the
 * local machine or over an SSH connection, and turns each command's text into a value stored under
 * its key. Each table entry pairs a key with alternative command lines and a parser; the lines are
 * tried in order until one yields output to parse. The process-wide uid must be set before the
 * table is first built, because constructing an entry without it throws. Failures that escape
 * either path reach the caller as an error value rather than an exception.
 */
#include "lib/live_cluster/client/host/sys_stats.h"

#include <asio.hpp>

#include <cstdlib>
#include <stdexcept>

#include "lib/live_cluster/client/host/sys_cmd_parser.h"
#include "lib/utils/logger.h"

namespace zv {

namespace {

// -1 means "not set yet"; 0 is root, for which sudo is stripped from the command lines.
long g_uid = -1;

Logger& stats_logger() { return get_logger("lib.live_cluster.client.sys_stats"); }

const char* const kDefaultMetadataBase = "http://169.254.169.254";

// Device paths and interface names reach the printing commands as one
// argument each ("$f", "$name"), never as shell text.
const char* const kSchedulerListing =
    "ls /sys/block/sd*/queue/scheduler /sys/block/xvd*/queue/scheduler /sys/block/nvme*/queue/scheduler"
    " | while IFS= read -r f; do printf '%s\\n' \"$f\"; cat \"$f\"; done";
// The first two lines of netstat output are headings, hence tail -n +3. Each interface's counters
// follow a printed "ethtool -S <name>" line, which marks where one interface ends and the next
// begins.
const char* const kEthtoolListing =
    "sudo netstat -i | tr -s ' ' | cut -d ' ' -f 1 | tail -n +3 | grep -v -E 'lo|docker'"
    " | while IFS= read -r name; do printf '%s\\n' \"ethtool -S $name\"; ethtool -S \"$name\"; done";

// Removes every occurrence, including those nested in quotes: sudo pgrep zvd | xargs -I f sh -c
// "sudo cat ..." becomes pgrep zvd | xargs -I f sh -c "cat ...". The loop ends because each erase
// shortens the string.
std::string remove_sudo(std::string line) {
    for (size_t p; (p = line.find("sudo ")) != std::string::npos;) line.erase(p, 5);
    return line;
}

}  // namespace

SysCmd::SysCmd(std::string key, IgnoreError ignore_error, std::vector<std::string> lines, SysCmdParser parser)
    : key_(std::move(key)), ignore_error_(ignore_error), lines_(std::move(lines)), parser_(parser) {
    if (g_uid == -1) throw std::logic_error("set_uid not called");
}

void SysCmd::set_uid(long uid) { g_uid = uid; }
long SysCmd::uid() { return g_uid; }

// The uid is read on each call, not when the entry was built, so a later set_uid changes what an
// existing entry returns.
std::vector<std::string> SysCmd::command_lines() const {
    if (g_uid != 0) return lines_;
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(remove_sudo(l));
    return out;
}

// Normalisation runs after the parser and edits its result in place, so parsers can leave numbers
// and booleans as text.
Value SysCmd::parse(std::string_view text) const {
    Value v = parser_(text);
    type_check_basic_values(v);
    return v;
}

// The setting wins over the environment variable, which wins over the default. An empty string
// counts as unset in both places.
std::string metadata_base_url(const SysStatsSettings& settings) {
    if (settings.metadata_base_url && !settings.metadata_base_url->empty()) return *settings.metadata_base_url;
    if (const char* env = std::getenv("ZVSH_AWS_METADATA_URL"); env && *env) return env;
    return kDefaultMetadataBase;
}

// Within an entry the order of lines matters: the first is preferred and the second is the
// fallback, with "" where there is no alternative command.
std::vector<SysCmd> build_sys_cmds(const SysStatsSettings& settings) {
    // The base URL comes from configuration, so it is quoted before becoming shell text. The
    // one-second limit keeps a host with no metadata service from stalling collection, and -s
    // keeps curl's progress off stderr, which would otherwise disqualify the local output.
    std::string probe = "curl -m 1 -s " + shell_quote(metadata_base_url(settings) + "/1.0/");
    auto no = IgnoreError::No;
    std::vector<SysCmd> t;
    t.emplace_back("hostname", no, std::vector<std::string>{"hostname -I", "hostname"}, parse_hostname_section);
    t.emplace_back("top", no, std::vector<std::string>{"top -n1 -b", "top -l 1"}, parse_top_section);
    t.emplace_back("lsb", no, std::vector<std::string>{"lsb_release -a", "ls /etc|grep release|xargs -I f cat /etc/f"},
                   parse_lsb_release_section);
    t.emplace_back("meminfo", no, std::vector<std::string>{"cat /proc/meminfo", "vmstat -s"}, parse_meminfo_section);
    t.emplace_back("interrupts", no, std::vector<std::string>{"cat /proc/interrupts", ""}, parse_interrupts_section);
    t.emplace_back("iostat", no, std::vector<std::string>{"iostat -y -x 5 1", ""}, parse_iostat_section);
    t.emplace_back("dmesg", no, std::vector<std::string>{"dmesg -T", "dmesg"}, parse_dmesg_section);
    t.emplace_back("limits", no,
                   std::vector<std::string>{"sudo pgrep zvd | xargs -I f sh -c \"sudo cat /proc/f/limits\"", ""},
                   parse_limits_section);
    t.emplace_back("lscpu", no, std::vector<std::string>{"lscpu", ""}, parse_lscpu_section);
    t.emplace_back("sysctlall", no, std::vector<std::string>{"sudo sysctl vm fs", ""}, parse_sysctlall_section);
    t.emplace_back("iptables", no, std::vector<std::string>{"sudo iptables -S", ""}, parse_iptables_section);
    t.emplace_back("hdparm", no,
                   std::vector<std::string>{"sudo fdisk -l |grep Disk |grep dev | cut -d \" \" -f 2 | cut -d \":\" -f 1 | "
                                            "xargs sudo hdparm -I 2>/dev/null",
                                            ""},
                   parse_hdparm_section);
    t.emplace_back("df", no, std::vector<std::string>{"df -h", ""}, parse_df_section);
    t.emplace_back("free-m", no, std::vector<std::string>{"free -m", ""}, parse_free_m_section);
    t.emplace_back("uname", no, std::vector<std::string>{"uname -a", ""}, parse_uname_section);
    // Stderr is tolerated here because ls complains about each device pattern that matches
    // nothing, even while it lists the others properly.
    t.emplace_back("scheduler", IgnoreError::Yes, std::vector<std::string>{kSchedulerListing, ""},
                   parse_scheduler_section);
    t.emplace_back("environment", no, std::vector<std::string>{probe, "uname"}, parse_environment_section);
    t.emplace_back("ethtool", no, std::vector<std::string>{kEthtoolListing}, parse_ethtool_section);
    return t;
}

HostSystemStatistics::HostSystemStatistics(std::string ip, int info_port, IsLocalHost localhost,
                                           SysStatsSettings settings, std::shared_ptr<HostCommandRunner> runner)
    : ip_(std::move(ip)),
      info_port_(info_port),
      localhost_(localhost),
      settings_(std::move(settings)),
      runner_(runner ? std::move(runner) : std::make_shared<BashCommandRunner>()) {}

// Built on first use and then kept, so the pointers handed out by selected() stay valid while this
// object and its table live.
const std::vector<SysCmd>& HostSystemStatistics::sys_cmds() const {
    if (!sys_cmds_) sys_cmds_ = build_sys_cmds(settings_);
    return *sys_cmds_;
}

std::string HostSystemStatistics::where() const { return "(" + ip_ + ":" + std::to_string(info_port_) + ")"; }

// An empty request selects the whole table. Results follow table order, and repeated or unknown
// names add nothing: {"df", "top", "df"} yields top, then df.
std::vector<const SysCmd*> HostSystemStatistics::selected(const std::vector<std::string>& commands) const {
    std::vector<const SysCmd*> out;
    for (const auto& cmd : sys_cmds()) {
        if (commands.empty() || std::find(commands.begin(), commands.end(), cmd.key()) != commands.end())
            out.push_back(&cmd);
    }
    return out;
}

// Arguments are taken by value so that the coroutine owns them across suspensions.
asio::awaitable<Value> HostSystemStatistics::info_system_statistics(std::vector<std::string> commands,
                                                                    EnableSSH enable_ssh, SSHConnectionConfig ssh) {
    try {
        co_return co_await collect(std::move(commands), enable_ssh, std::move(ssh));
    } catch (...) {
        co_return Value::from_exception(std::current_exception());
    }
}

asio::awaitable<Value> HostSystemStatistics::collect(std::vector<std::string> commands, EnableSSH enable_ssh,
                                                     SSHConnectionConfig ssh) {
    std::string families;
    for (const auto& c : commands) families += (families.empty() ? "" : ", ") + c;
    stats_logger().debug(where() + ": info_system_statistics ssh_user " + ssh.username.value_or("None") +
                         ", ssh_key " + ssh.private_key.value_or("None") + ", ssh_port " +
                         (ssh.port ? std::to_string(*ssh.port) : std::string("None")) + ", commands [" + families +
                         "], enable_ssh " + (enable_ssh == EnableSSH::Yes ? "True" : "False"));
    if (localhost_ == IsLocalHost::Yes) {
        Value v = get_localhost_system_statistics(commands);
        // Unwrapping the stored exception sends local failures through the same catch in
        // info_system_statistics as remote ones.
        if (v.is_error() && v.as_error().cause) std::rethrow_exception(v.as_error().cause);
        co_return v;
    }
    if (enable_ssh == EnableSSH::Yes) co_return co_await get_remote_host_system_statistics(commands, std::move(ssh));
    // A remote host with SSH disabled is not an error; it just has no statistics.
    co_return Value::empty_map();
}

Value HostSystemStatistics::get_localhost_system_statistics(const std::vector<std::string>& commands) {
    try {
        stats_logger().info(where() + ": Collecting system information for localhost...");
        Value result = Value::empty_map();
        for (const SysCmd* cmd : selected(commands)) {
            for (const auto& line : cmd->command_lines()) {
                if (line.empty()) continue;
                HostCommandResult r = runner_->run(line, settings_.local_command_time_limit);
                // Clearing stdout makes the next check treat a command that could not start like
                // one that printed nothing.
                if (!r.started) {
                    r.stdout_text.clear();
                    r.stderr_text = "error";
                }
                if (r.timed_out || r.stdout_text.empty()) continue;
                // Any stderr text rejects the output, even if stdout looks complete, unless the
                // entry ignores errors.
                if (!r.stderr_text.empty() && !cmd->ignore_error()) continue;
                try {
                    // The right side is evaluated first, so a parser that throws leaves no entry
                    // for this key.
                    result[cmd->key()] = cmd->parse(r.stdout_text);
                } catch (const std::exception& e) {
                    stats_logger().debug("Failed to parse system cmd " + line + ": " + e.what());
                }
                // Reached after a parse failure too: the fallback line is for commands without
                // usable output, not for text that could not be parsed.
                break;
            }
        }
        stats_logger().info(where() + ": Finished collecting system info for localhost.");
        return result;
    } catch (...) {
        return Value::from_exception(std::current_exception());
    }
}

asio::awaitable<Value> HostSystemStatistics::get_remote_host_system_statistics(
    const std::vector<std::string>& commands, SSHConnectionConfig ssh) {
    // Used only in the warning below; the connection factory receives the port setting as it was
    // given.
    std::string ssh_port = ssh.port ? std::to_string(*ssh.port) : "22";
    std::unique_ptr<SSHConnection> conn;
    try {
        SSHConnectionFactory factory(ssh);
        conn = co_await factory.create_connection(ip_);
    } catch (const SSHError& e) {
        stats_logger().error(where() + ": Ignoring system statistics collection. Couldn't SSH login to remote server: " +
                             e.what());
        // A failed login is passed on as an error, whereas an SSHError during collection only ends
        // it early.
        throw;
    } catch (const SSHKeyFileNotFoundError& e) {
        stats_logger().error(where() + ": Ignoring system statistics collection. Couldn't SSH login to remote server: " +
                             e.what());
        throw;
    }
    stats_logger().info(where() + ": Collecting system info for remote host");
    Value result = Value::empty_map();
    try {
        for (const SysCmd* cmd : selected(commands)) {
            for (const auto& line : cmd->command_lines()) {
                std::string out;
                // Unlike the local path, an empty line is not skipped: once the real command has
                // failed, the parser is given empty text and its result is stored.
                if (!line.empty()) {
                    try {
                        out = (co_await conn->run(line)).stdout_text;
                    } catch (const SSHTimeoutError&) {
                        // Moves on to the fallback line; if there is none, as with ethtool, the
                        // key stays absent.
                        continue;
                    } catch (const SSHNonZeroExitCodeError&) {
                        continue;
                    }
                }
                result[cmd->key()] = cmd->parse(out);
                break;
            }
        }
        stats_logger().info(where() + ": Finished collecting system info for remote host");
    } catch (const SSHError& e) {
        // Entries gathered before the connection failed are kept and returned.
        stats_logger().warning(
            "Ignoring system statistics collection. Couldn't get or parse remote system stats for remote server " +
            ip_ + ":" + ssh_port + " : " + e.what());
    }
    // Placed after the try block because co_await is not allowed inside a catch handler; both
    // normal completion and an SSHError arrive here.
    co_await conn->close();
    co_return result;
}

}  // namespace zv
