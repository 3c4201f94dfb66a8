// Local system information for collectinfo ("sysinfo.log"), the bundle
// paths, the archive of a bundle directory and the closing messages.
#pragma once

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/utils/logger.h"
#include "lib/utils/value.h"

namespace zv::collectinfo {

// A UTC time written with a strftime format.
std::string format_utc(std::time_t time, const char* format);
// The bundle's timestamp form, "%Y-%m-%d %H:%M:%S UTC".
inline std::string collectinfo_timestamp(std::time_t time) { return format_utc(time, "%Y-%m-%d %H:%M:%S UTC"); }

struct CollectinfoPathInfo {
    std::string output_time;   // "%Y%m%d_%H%M%S"
    std::string cf_dir;        // "/tmp/<prefix>collect_info_<time>"
    std::string log_dir;       // "/tmp/<prefix>collect_logs_<time>"
    std::string files_prefix;  // "<time>_"
};

// The names only; nothing is created.
CollectinfoPathInfo collectinfo_path_names(std::time_t time, const std::string& output_prefix = "");
// The names, with cf_dir created (0700, failing when it already exists).
CollectinfoPathInfo get_collectinfo_path(std::time_t time, const std::string& output_prefix = "");

struct SystemCommand {
    std::string command;
    std::vector<std::string> alternatives;
};
// The host command table, built for the current user id and the port.
std::vector<SystemCommand> get_system_commands(int port = 3000);

// Where the probes reach out, and how long they wait; the endpoints come
// from the environment so tests point them at loopback.
struct SysInfoSettings {
    std::string aws_base;    // ZVSH_AWS_METADATA_URL
    std::string gce_base;    // ZVSH_GCE_METADATA_URL
    std::string azure_base;  // ZVSH_AZURE_METADATA_URL
    std::chrono::milliseconds request_timeout{1000};
    std::chrono::milliseconds interface_pause{5000};  // ZVSH_COLLECTINFO_INTERFACE_PAUSE_MS
    static SysInfoSettings from_environment();
};

// One small HTTP/1.1 GET over Asio, never following a redirect.
struct HttpReply {
    int status = 0;
    std::string body;
};
HttpReply http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::chrono::milliseconds timeout);

// The probe sections, each starting with its title.
std::string cpu_probe();
std::string aws_probe(const SysInfoSettings& settings);
std::string gce_probe(const SysInfoSettings& settings);
std::string azure_probe(const SysInfoSettings& settings);
std::string lsof_probe();
std::string environment_probe();
std::string packages_probe();
std::string interfaces_probe(const SysInfoSettings& settings);

// Writes the local system information and returns the failed command
// lines. With a header it appends to `outfile`; without one it is the
// stand-alone run: its own bundle directory, the archive and the closing
// messages.
std::vector<std::string> collect_sys_info(int port = 3000, const std::string& file_header = "",
                                          const std::string& outfile = "",
                                          const SysInfoSettings& settings = SysInfoSettings::from_environment());

// Zips large files in place, then packs the directory into "<dir>.tgz".
// (archive path, success).
std::pair<std::string, bool> archive_dir(const std::string& directory);

// Warnings naming the host commands that failed (nothing for none).
void report_failed_commands(const std::vector<std::string>& failed);
// Two line breaks, then "Please provide file <archive> to Zorvan Support.".
void print_collectinfo_summary(const std::string& archive);

// While a collection runs, standard error shows its info lines and the
// root logger passes everything down to `root_level`; the earlier levels
// come back when this goes away. The node module's lines are lowered too
// unless `node_module` is No: log collection leaves that module as it is.
enum class NodeModuleLogging { Yes, No };
class ScopedCollectionLogging {
public:
    explicit ScopedCollectionLogging(LogLevel root_level = LogLevel::Info,
                                     NodeModuleLogging node_module = NodeModuleLogging::Yes);
    ~ScopedCollectionLogging();
    ScopedCollectionLogging(const ScopedCollectionLogging&) = delete;
    ScopedCollectionLogging& operator=(const ScopedCollectionLogging&) = delete;

private:
    std::optional<LogLevel> root_;
    LogLevel stderr_;
    std::vector<std::pair<Logger*, std::optional<LogLevel>>> modules_;
};

// The run's debug file: every line down to debug, appended as it comes.
class FileLogHandler : public LogHandler {
public:
    explicit FileLogHandler(const std::string& path) : LogHandler(LogLevel::Debug), out_(path, std::ios::app) {}
    void emit(const LogRecord& record) override {
        out_ << format_log_record(record) << '\n';
        out_.flush();
    }

private:
    std::ofstream out_;
};

// A text option's value without surrounding blanks and quote characters;
// empty when the option was not given.
std::string stripped_option(const Value& v);

// "Failed to archive collectinfo logs. See earlier errors for more details."
inline constexpr const char* ARCHIVE_FAILED_MSG =
    "Failed to archive collectinfo logs. See earlier errors for more details.";

}  // namespace zv::collectinfo
