// Named constants every subsystem reads, and the one rule by which a
// server build is compared with the version gates.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Settings directory: "<home>/.zorvan/".
const std::string& admin_home();
inline constexpr std::string_view CONFIG_SCHEMAS_HOME = "schemas/json/zorvan";
inline constexpr std::string_view ADMIN_PORT_VISUAL_CUE_MSG =
    "Connected via admin port. Note: Cluster discovery is disabled for admin ports.";

// The reply of a successful info set-command.
inline constexpr std::string_view ZVINFO_RESPONSE_OK = "ok";

inline constexpr std::string_view CONFIG_LOGGING = "logging";
inline constexpr std::string_view CONFIG_SERVICE = "service";
inline constexpr std::string_view CONFIG_SECURITY = "security";
inline constexpr std::string_view CONFIG_NETWORK = "network";
inline constexpr std::string_view CONFIG_NAMESPACE = "namespace";
inline constexpr std::string_view CONFIG_SET = "set";
inline constexpr std::string_view CONFIG_XDR = "xdr";
inline constexpr std::string_view CONFIG_DC = "dc";
inline constexpr std::string_view CONFIG_XDR_NS = "xdr_ns";
inline constexpr std::string_view CONFIG_XDR_FILTER = "xdr_filter";
inline constexpr std::string_view CONFIG_RACK_IDS = "rack-ids";
inline constexpr std::string_view CONFIG_ROSTER = "roster";
inline constexpr std::string_view CONFIG_RACKS = "racks";

inline constexpr std::string_view STAT_SERVICE = "service";
inline constexpr std::string_view STAT_SETS = "set";
inline constexpr std::string_view STAT_NAMESPACE = "namespace";
inline constexpr std::string_view STAT_XDR = "xdr";
inline constexpr std::string_view STAT_DC = "dc";
inline constexpr std::string_view STAT_XDR_NS = "xdr_ns";
inline constexpr std::string_view STAT_BINS = "bin";
inline constexpr std::string_view STAT_SINDEX = "sindex";

inline constexpr std::string_view METADATA_JOBS = "jobs";
inline constexpr std::string_view METADATA_PRACTICES = "best_practices";
inline constexpr std::string_view METADATA_UDF = "udf";
inline constexpr std::string_view ADMIN_USERS = "users";
inline constexpr std::string_view ADMIN_ROLES = "roles";

inline constexpr std::string_view EDITION_VALORUM = "Valorum";
inline constexpr std::string_view EDITION_PELLION = "Pellion";
inline constexpr std::string_view EDITION_SARTINE = "Sartine";
inline constexpr std::string_view EDITION_UNKNOWN = "N/E";

inline constexpr std::string_view DT_FMT = "%b %d %Y %H:%M:%S";
inline constexpr std::string_view SHOW_RESULT_KEY = "show_result";
inline constexpr std::string_view COUNT_RESULT_KEY = "count_result";
inline constexpr std::string_view TOTAL_ROW_HEADER = "total";
inline constexpr std::string_view END_ROW_KEY = "End";

inline constexpr std::string_view MRT_SET = "<ZRV~MRT";
inline constexpr int SERVER_DEFAULT_STOP_WRITES_SYS_MEMORY_PCT = 90;
// Free system memory within this many points above the stop-writes floor warns.
inline constexpr int SYS_MEMORY_FREE_PCT_WARN_MARGIN = 10;

inline constexpr std::string_view COLLECTINFO_DATA_FILENAME = "zvcinfo.json";
inline constexpr std::string_view COLLECTINFO_META_FILENAME = "collectinfo_meta.json";
inline constexpr int COLLECTINFO_META_FORMAT_VERSION = 1;
inline constexpr std::string_view COLLECTINFO_GENERATED_BY = "zvsh collectinfo";
inline constexpr std::string_view COLLECTINFO_TIMESTAMP_FORMAT = "%Y-%m-%d %H:%M:%S UTC";
inline constexpr std::string_view COLLECTINFO_SEPERATOR = "\n====ZVCOLLECTINFO====\n";
inline constexpr bool COLLECTINFO_RETRY_TIMED_OUT_SECTIONS = true;
inline constexpr std::array<std::string_view, 2> COLLECTINFO_LOCALLY_DERIVED_META_KEYS = {"node_names", "ip"};
inline constexpr std::array<std::string_view, 2> PRINCIPAL_SCOPED_TYPES = {"acl", "masking"};

namespace CollectinfoErrorClass {
inline constexpr std::string_view TIMEOUT = "timeout";
inline constexpr std::string_view UNREACHABLE = "unreachable";
inline constexpr std::string_view AUTH = "auth";
inline constexpr std::string_view CORRUPT = "corrupt";
inline constexpr std::string_view OTHER = "other";
inline constexpr std::string_view UNSUPPORTED = "unsupported";
}  // namespace CollectinfoErrorClass
// The reason word the analyzer prints for an error class; a class without
// one (unsupported, or one this build does not know) prints as itself.
std::string_view collectinfo_error_class_reason(std::string_view error_class);

namespace CollectinfoSection {
inline constexpr std::string_view STATISTICS = "statistics";
inline constexpr std::string_view CONFIG = "config";
inline constexpr std::string_view METADATA = "meta_data";
inline constexpr std::string_view HISTOGRAM = "histogram";
inline constexpr std::string_view LATENCY = "latency";
inline constexpr std::string_view ACL = "acl";
inline constexpr std::string_view USER_AGENTS = "user_agents";
inline constexpr std::string_view MASKING = "masking";
inline constexpr std::string_view SYSINFO = "sys_stat";
}  // namespace CollectinfoSection

namespace SysinfoSource {
inline constexpr std::string_view LOCAL = "local";
inline constexpr std::string_view SSH = "ssh";
inline constexpr std::string_view NONE = "none";
}  // namespace SysinfoSource

// A set of member names: asking for a member gives its name, anything else
// fails with one lookup error.
// Built at compile time over a constant array of names, so that no start
// pays for it.
class Enumeration {
public:
    template <size_t N>
    constexpr explicit Enumeration(const std::string_view (&members)[N]) : members_(members) {}
    std::string_view operator[](std::string_view name) const;  // throws std::out_of_range
    bool contains(std::string_view name) const;
    std::span<const std::string_view> members() const { return members_; }

private:
    std::span<const std::string_view> members_;
};

extern const Enumeration AuthMode;   // INTERNAL EXTERNAL EXTERNAL_INSECURE PKI
extern const Enumeration AdminMode;  // LIVE_CLUSTER COLLECTINFO_ANALYZER LOG_ANALYZER

namespace NodeSelection {
inline constexpr std::string_view ALL = "all";
inline constexpr std::string_view PRINCIPAL = "principal";
inline constexpr std::string_view RANDOM = "random";
}  // namespace NodeSelection

namespace Modifiers {
inline constexpr std::string_view WITH = "with";
inline constexpr std::string_view FOR = "for";
inline constexpr std::string_view LIKE = "like";
inline constexpr std::string_view DIFF = "diff";
}  // namespace Modifiers

namespace ModifierUsage {
inline constexpr std::string_view WITH = "with node1 [node2 [...]]";
inline constexpr std::string_view LIKE = "like <substring>";
}  // namespace ModifierUsage

namespace ModifierHelpText {
inline constexpr std::string_view WITH =
    "Show results from specified nodes. Acceptable values are ip:port, node-id, or FQDN";
}  // namespace ModifierHelpText

namespace JobType {
inline constexpr std::string_view SCAN = "scan";
inline constexpr std::string_view QUERY = "query";
inline constexpr std::string_view SINDEX_BUILDER = "sindex-builder";
}  // namespace JobType

inline constexpr std::string_view USER_AGENT_FORMAT_VERSION = "1";
inline constexpr std::string_view ZVSH_APP_ID = "unknown";
inline constexpr std::string_view DEFAULT_ZVSH_VERSION = "development";
// "<format version>,zvsh-<version>,<user or app id>".
std::string user_agent_text(std::string_view version, std::string_view user);

// Server-version gates: the first server version each applies to.
inline constexpr std::string_view SERVER_NEW_HISTOGRAM_FIRST_VERSION = "4.2";
inline constexpr std::string_view SERVER_NEW_XDR5_VERSION = "5.0";
inline constexpr std::string_view SERVER_NEW_LATENCIES_CMD_FIRST_VERSION = "5.1";
inline constexpr std::string_view SERVER_XDR_FILTER_FIRST_VERSION = "5.3";
inline constexpr std::string_view SERVER_QUOTAS_FIRST_VERSION = "5.6";
inline constexpr std::string_view SERVER_SHOW_BEST_PRACTICES_FIRST_VERSION = "5.7";
// Where the best practices that show best-practices checks are described.
inline constexpr std::string_view BEST_PRACTICES_URL = "https://docs.zorvan.example/best-practices";
inline constexpr std::string_view SERVER_SINDEX_BUILDER_REMOVED_VERSION = "5.7";
inline constexpr std::string_view SERVER_QUERIES_ABORT_ALL_FIRST_VERSION = "6.0";
inline constexpr std::string_view SERVER_39_BYTE_OVERHEAD_FIRST_VERSION = "6.0";
inline constexpr std::string_view SERVER_SINDEX_ON_CDT_FIRST_VERSION = "6.1";
inline constexpr std::string_view SERVER_JOBS_REMOVAL_VERSION = "6.3";
inline constexpr std::string_view SERVER_SCAN_SHOW_REMOVAL_VERSION = "6.4";
inline constexpr std::string_view SERVER_INFO_BINS_REMOVAL_VERSION = "7.0";
inline constexpr std::string_view SERVER_INDEX_TYPE_PREFIX_FIRST_VERSION = "7.0";
inline constexpr std::string_view SERVER_SINDEX_BLOB_TYPE_FIRST_VERSION = "7.0";
inline constexpr std::string_view SERVER_INFO_NAMESPACE_SELECTOR_VERSION = "7.2";
inline constexpr std::string_view SERVER_NO_BYTE_OVERHEAD_FIRST_VERSION = "8.0";
inline constexpr std::string_view SERVER_SINDEX_ON_EXP_FIRST_VERSION = "8.1";
inline constexpr std::string_view SERVER_ADMIN_PORT_FIRST_VERSION = "8.1";
inline constexpr std::string_view SERVER_USER_AGENT_FIRST_VERSION = "8.1";
inline constexpr std::string_view SERVER_DATA_MASKING_FIRST_VERSION = "8.1.1";
inline constexpr std::string_view SERVER_RELEASE_INFO_FIRST_VERSION = "8.1.1";
inline constexpr std::string_view SERVER_SINDEX_SET_INDEX_FIRST_VERSION = "8.1.2";
inline constexpr std::string_view SERVER_SINDEX_INTEGER_TYPE_FIRST_VERSION = "8.2";
inline constexpr std::string_view SERVER_SINDEX_ON_ZEL_FIRST_VERSION = "8.2";
inline constexpr std::string_view SERVER_INDEX_CHECKPOINT_FIRST_VERSION = "8.2";
inline constexpr std::string_view SERVER_MEMORY_ALLOC_STATS_FIRST_VERSION = "8.2";

// Build ranges (first, end-excluded or open) with the namespace truncate command.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4>
    SERVER_TRUNCATE_NAMESPACE_CMD_FIRST_VERSIONS = {{{"4.3.1.11", "4.3.2.0"},
                                                     {"4.4.0.11", "4.4.1.0"},
                                                     {"4.5.0.6", "4.5.1.0"},
                                                     {"4.5.1.5", ""}}};

// Two builds whose pieces cannot be ordered (a number meets a text), or an
// empty build.
class VersionCompareError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// <0, 0, >0. Digit runs compare as numbers, letter runs and other text by
// character codes, dots separate; a prefix list is lower. Throws
// VersionCompareError when a number meets a text or a build is empty.
int compare_versions(std::string_view a, std::string_view b);
// build >= gate (a feature the gate brings in).
bool version_at_least(std::string_view build, std::string_view gate);
// build < gate (a feature the gate removes is still there).
bool version_below(std::string_view build, std::string_view gate);
bool has_namespace_truncate_command(std::string_view build);

}  // namespace zv
