/*
 * Opens a collected bundle and answers queries over its newest snapshot. The constructor runs the
 * whole pipeline: it sweeps trees of dead processes, extracts into a directory named by process
 * id, picks the files, merges the data files into one map by timestamp, and moves the newest
 * timestamp's nodes into snapshot objects. After that the metadata sidecar is matched to the
 * snapshot by its timestamp, which is why it comes last. The getters go through the snapshot map
 * and return maps keyed by timestamp, while the collector version and the findings are worked out
 * on first request and kept. Closing drops the snapshots and deletes the extraction tree.
 */
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "lib/collectinfo_analyzer/diagnostics_text.h"
#include "lib/utils/bounded_read.h"
#include "lib/utils/common/raw_histogram.h"
#include "lib/utils/conf_parser.h"
#include "lib/utils/constants.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/log_util.h"
#include "lib/utils/logger.h"
#include "lib/utils/regex.h"
#include "lib/utils/sys_data.h"
#include "lib/utils/text.h"
#include "lib/utils/utf8.h"
#include "lib/utils/util.h"
#include "lib/utils/terminal.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.collectinfo_analyzer.collectinfo_handler.collectinfo_log_handler"); }

// The value a failed lookup refers to. It has static lifetime because member() returns references,
// and it is no map, so a chain of lookups that misses once keeps missing without an error.
const Value kNone;

// Whether this process made the extraction directory: one left by a dead
// process of the same id is removed before first use.
bool& extraction_dir_ours() {
    // Shared by all handlers of the process, since their directory is named by the same process
    // id. While it is true, open() leaves the existing tree in place.
    static bool ours = false;
    return ours;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string base_name(std::string_view path) {
    // Both separators count, so "a/b\c.json" gives "c.json". A path that ends in a separator gives
    // an empty name.
    size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extension(const std::string& path) {
    std::string name = base_name(path);
    // The dot is looked for in the base name, so a dot in a directory name does not count.
    // "x.tar.gz" gives ".gz", and ".conf" gives nothing because a leading dot starts a hidden
    // name, not an extension.
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    // stat() follows symbolic links, so a link to a directory counts as one. Any failure, a
    // missing path included, reads as false.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

const Value& member(const Value& map, std::string_view key) {
    // The result is a reference into the map or to kNone: it must not outlive the map or be used
    // after the entry is moved away.
    if (!map.is_map()) return kNone;
    const Value* v = map.find(Value(key));
    return v ? *v : kNone;
}

// While it reads a value the parser holds it twice, as written and as the
// value it becomes: one string of a gigabyte in an archive of a megabyte
// would ask for two.
constexpr size_t kDefaultBundleValueMaxBytes = size_t{256} << 20;

// A JSON file, parsed as it is read (a snapshot file of hundreds of
// megabytes is never held as text too); nothing (after `why` is set) when it
// is no regular file or cannot be read or parsed. A file holding one value
// longer than the limit is refused with LogHandlerException.
std::optional<Value> read_json_file(const std::string& path, std::string& why) {
    int fd = open_regular_file(path);
    if (fd < 0) {
        // A path that is no regular file is reported through a sentinel and not through errno, so
        // EINVAL supplies the text for that case.
        why = os_error_text(fd == NOT_A_REGULAR_FILE ? EINVAL : errno, path);
        return std::nullopt;
    }
    // Closes the descriptor on each way out, the exception thrown below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const size_t limit = byte_limit_setting("ZVSH_BUNDLE_VALUE_MAX_BYTES", kDefaultBundleValueMaxBytes);
    try {
        return parse_json_stream(fd, limit);
    } catch (const JsonValueTooLong& e) {
        // Thrown instead of being reported through `why`: callers carry on after an empty result,
        // and this failure has to reach the user together with the setting that raises the limit.
        throw LogHandlerException("Cannot read " + path + ": it holds a value of " + std::to_string(e.longest) +
                                  " bytes, more than the " + std::to_string(limit) +
                                  " bytes allowed (ZVSH_BUNDLE_VALUE_MAX_BYTES sets another limit).");
    } catch (const std::system_error& e) {
        why = os_error_text(e.code().value(), path);
    } catch (const std::exception& e) {
        why = e.what();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- reading the data files

bool valid_data(const Value& data) {
    // One key that is no timestamp, or one empty value, rejects the whole file. Code that runs
    // after this check can call as_text() on the keys without testing them.
    if (!data.is_map() || data.empty()) return false;
    for (const auto& [ts, value] : data.as_map())
        if (!ts.is_text() || !is_collectinfo_timestamp(ts.as_text()) || !value.truthy()) return false;
    return true;
}

// The node whose host the configuration file was taken from, as (node id,
// node key): the host section's name found in a node key or id.
std::optional<std::pair<std::string, std::string>> config_owner(const Value& merged) {
    NodeDict<std::string> id_to_key;
    const Value* host = nullptr;
    for (const auto& [ts, clusters] : merged.as_map()) {
        if (!clusters.is_map() || clusters.empty()) continue;
        // The node map of the first cluster stands for the snapshot; the emptiness test above
        // makes entry(0) valid.
        const Value& nodes = clusters.as_map().entry(0).second;
        if (!nodes.is_map()) continue;
        for (const auto& [key, entry] : nodes.as_map()) {
            const Value& id = member(member(member(entry, "zv_stat"), "meta_data"), "node_id");
            if (id.is_text() && !id.as_text().empty()) id_to_key.set(id.as_text(), key.str());
            const Value& sys = member(entry, "sys_stat");
            // The first non-empty host section met is kept as a pointer into `merged`, which stays
            // unchanged while this function runs.
            if (!host && sys.truthy()) host = &sys;
        }
    }
    if (!host) return std::nullopt;
    auto match = [&](const Value& name) -> std::optional<std::pair<std::string, std::string>> {
        // An empty name has to be refused, because an empty string is found in every key and would
        // match the first node.
        if (!name.is_text() || name.as_text().empty()) return std::nullopt;
        // A substring search, since keys can carry more than the host name: "db1" is found in
        // "db1.local:3000". The first match in map order wins.
        for (const auto& [id, key] : id_to_key)
            if (key.find(name.as_text()) != std::string::npos || id.find(name.as_text()) != std::string::npos)
                return std::make_pair(id, key);
        return std::nullopt;
    };
    // The kernel's node name is tried before the list of host names, which is then tried in its
    // own order.
    if (auto owner = match(member(member(*host, "uname"), "nodename"))) return owner;
    const Value& hosts = member(member(*host, "hostname"), "hosts");
    if (hosts.is_sequence())
        for (const Value& h : hosts.as_list())
            if (auto owner = match(h)) return owner;
    return std::nullopt;
}

// The server configuration file found in the bundle joins the original
// configuration of the node it was taken from.
void merge_config(Value& merged, const std::vector<std::string>& merge_timestamps, const Value& config) {
    // Joining the configuration is an extra: a failure is logged and the collected data stays
    // usable without it.
    try {
        auto owner = config_owner(merged);
        if (!owner) return;
        for (const auto& ts : merge_timestamps) {
            Value* clusters = merged.find(Value(ts));
            if (!clusters || !clusters->is_map()) continue;
            for (auto& [cluster, nodes] : clusters->as_map()) {
                if (!nodes.is_map()) continue;
                // Node maps may be keyed by node id or by node key, so both names of the owner are
                // tried, the id first.
                Value* node = nodes.find(Value(owner->first));
                if (!node) node = nodes.find(Value(owner->second));
                Value* zv_stat = node && node->is_map() ? node->find(Value("zv_stat")) : nullptr;
                if (!zv_stat || !zv_stat->is_map()) continue;
                Value& original = (*zv_stat)["original_config"];
                // With no original configuration collected, the parsed file takes its place whole;
                // otherwise it is merged into what is there.
                if (!original.truthy()) original = config;
                else deep_merge_dicts(original, config);
            }
        }
    } catch (const std::exception& e) {
        log().debug(std::string("Could not merge the configuration file: ") + e.what());
    }
}

Value parse_collectinfo_files(const std::vector<std::string>& files, const std::atomic<bool>* stop) {
    Value merged = Value::empty_map();
    std::vector<std::string> merge_timestamps;
    for (const auto& file : files) {
        // The stop flag is looked at between files, so a raised flag takes effect once the current
        // file has been parsed.
        check_stop(stop);
        if (!ends_with(file, COLLECTINFO_DATA_FILENAME)) continue;
        std::string why;
        std::optional<Value> data = read_json_file(file, why);
        if (!data || !valid_data(*data)) {
            log().debug("Not a collectinfo data file: " + file + (why.empty() ? "" : ": " + why));
            // What earlier files gave is kept, but the return also skips the configuration merge
            // below.
            return merged;  // the first bad data file ends the reading
        }
        // Cleared for each data file, so the configuration file joins the timestamps of the last
        // data file read and not those of earlier ones.
        merge_timestamps.clear();
        for (auto& [ts, value] : data->as_map()) {
            // Files are merged by timestamp: a later file holding the same timestamp replaces the
            // earlier value. Only the value is moved, so the key can still be read on the next
            // line.
            merged.as_map().set(ts, std::move(value));
            merge_timestamps.push_back(ts.as_text());
        }
    }
    std::string config_file;
    // With several configuration files the last one in the list is used, so the order built by
    // choose_files() matters.
    for (const auto& file : files)
        if (extension(file) == ".conf") config_file = file;
    if (config_file.empty() || merge_timestamps.empty()) return merged;
    Value config;
    try {
        // If parsing throws, `config` stays null and the truthiness test below skips the merge.
        config = parse_file(config_file);
    } catch (const std::exception& e) {
        log().debug("Could not parse " + config_file + ": " + e.what());
    }
    if (config.truthy()) merge_config(merged, merge_timestamps, config);
    return merged;
}

// Only the newest snapshot is loaded, even when all its clusters are empty.
// Its node maps move into the snapshot objects (a bundle of a hundred nodes
// is tens of megabytes): the merged map keeps them as empty maps.
SnapshotMap newest_snapshot(Value& merged, const std::string& path) {
    SnapshotMap out;
    std::vector<Value> timestamps = merged.as_map().keys();
    // The timestamps have a fixed width and run from year to second, so sorting them as text sorts
    // them by time: "2024-09-30 ..." comes before "2024-10-01 ...".
    std::sort(timestamps.begin(), timestamps.end());
    for (auto it = timestamps.rbegin(); it != timestamps.rend(); ++it) {
        Value& clusters = *merged.find(*it);
        if (!clusters.truthy()) continue;
        if (!clusters.is_map()) break;
        for (auto& [cluster, nodes] : clusters.as_map()) {
            if (!nodes.is_map() || nodes.empty()) continue;
            std::string ts = it->as_text();
            out[ts] = std::make_shared<CollectinfoSnapshot>(cluster.is_text() ? cluster.as_text() : cluster.str(), ts,
                                                            std::exchange(nodes, Value::empty_map()), path);
        }
        // Stops at the newest non-empty timestamp even if no cluster in it had nodes. The result
        // is then empty and load() reports the failure instead of silently showing older data.
        break;
    }
    return out;
}

std::string yellow(const std::string& text) {
    return terminal::styled(text, terminal::Style::fg_yellow, terminal::Off::reset);
}

// The extraction trees of processes that no longer run: a run killed
// outright leaves its tree behind, and nothing else would ever remove it.
// A tree whose process still runs, or may (another user's), stays.
void remove_stale_extraction_dirs() {
    std::error_code ec;
    // With the error code overload a missing directory gives an end iterator instead of an
    // exception, so on a first run the loop does nothing.
    for (const auto& entry : std::filesystem::directory_iterator(collectinfo_dir(), ec)) {
        std::string name = entry.path().filename().string();
        // Only names made of digits can be process ids. Nine digits give at most 999999999, which
        // fits both stol() and pid_t; other names are left alone.
        if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        // Zero must not reach kill(), where it means the caller's process group. This process's
        // own directory is left to open().
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 delivers nothing and only tests for the process. ESRCH alone proves that it is
        // gone; EPERM means it exists under another user, so its tree stays.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace

// The trailing slash lets the process id be appended directly.
std::string collectinfo_dir() { return admin_home() + "collectinfo/"; }

bool is_collectinfo_timestamp(std::string_view t) {
    // "YYYY-mm-dd HH:MM:SS UTC"
    if (t.size() != 23 || t.substr(19) != " UTC") return false;
    // Reads a field of exactly n digits, refusing signs and blanks that a library conversion might
    // accept. "2024" builds up as 2, 20, 202, 2024.
    auto digits = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) || t[10] != ' ' ||
        !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' || !digits(17, 2, s))
        return false;
    using namespace std::chrono;
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() checks the day against the month and leap years: 2024-02-29 passes and 2023-02-29
    // does not. A leap second written as 60 is refused.
    return date.ok() && h < 24 && mi < 60 && s < 60;
}

CollectinfoLogHandler::CollectinfoLogHandler(std::string path, std::string zvsh_version, ExtractionLimits limits)
    : path_(std::move(path)),
      zvsh_version_(std::move(zvsh_version)),
      extraction_dir_(collectinfo_dir() + std::to_string(::getpid())) {
    // Runs after the member initializers because it needs the path and the extraction directory.
    // If it throws, no object exists, so open() has to clean up by itself.
    open(limits);
}

void CollectinfoLogHandler::open(const ExtractionLimits& limits) {
    remove_stale_extraction_dirs();
    // A tree under this process id that this process did not make would mix foreign files into the
    // bundle, so it goes before extraction.
    if (!extraction_dir_ours()) {
        std::error_code ec;
        std::filesystem::remove_all(extraction_dir_, ec);
    }
    try {
        BundleExtractor(limits).extract(path_, extraction_dir_);
        // Extraction may leave no directory at all, for example when there was nothing to unpack,
        // so the flag follows what is on disk.
        if (is_directory(extraction_dir_)) extraction_dir_ours() = true;
        load(choose_files(), limits.stop);
    } catch (...) {
        // Nothing of a failed opening stays behind.
        try {
            // close() can throw while removing the tree. Catching that here keeps it from
            // replacing the exception that explains why the opening failed.
            close();
        } catch (const std::exception& e) {
            log().debug(std::string("Could not remove the extraction directory: ") + e.what());
        }
        throw;
    }
    // Needs the snapshots that load() kept, since a sidecar is chosen by the newest timestamp.
    join_sidecar();
}

std::vector<std::string> CollectinfoLogHandler::choose_files() const {
    if (path_.empty()) throw LogHandlerException("Collectinfo path not specified.");
    if (!exists(path_)) throw LogHandlerException("Wrong Collectinfo path.");
    std::vector<std::string> files;
    if (!is_directory(path_)) {
        // An archive is represented by what was extracted from it, and any other single file
        // stands for itself.
        files = is_archive(path_) ? get_all_files(extraction_dir_) : std::vector<std::string>{path_};
    } else {
        files = get_all_files(path_);
        // For a directory, extracted data and configuration files go after the directory's own.
        // Later files win in parse_collectinfo_files(), so on an equal timestamp the extracted
        // copy replaces the other.
        for (auto& f : get_all_files(extraction_dir_))
            if (extension(f) == ".json" || extension(f) == ".conf") files.push_back(std::move(f));
    }
    if (files.empty()) throw LogHandlerException("No valid Zorvan collectinfo log available.");
    return files;
}

void CollectinfoLogHandler::load(std::vector<std::string> files, const std::atomic<bool>* stop) {
    log_.data = parse_collectinfo_files(files, stop);
    check_stop(stop);
    // Must follow the parsing, which also merges the configuration file: this call moves the
    // newest node maps out of the merged data.
    log_.snapshots = newest_snapshot(log_.data, path_);
    log_.files = std::move(files);
    // Copies the map but not the snapshots: both maps point to the same objects.
    snapshots_ = log_.snapshots;
    // Counts the timestamps merged from the data files, not the snapshots loaded. Data files with
    // three distinct timestamps give 3, although only the newest is opened.
    bundle_snapshot_count_ = log_.data.size();
    if (!snapshots_.empty()) return;
    std::vector<std::string> data_files;
    for (const auto& f : log_.files)
        if (ends_with(f, COLLECTINFO_DATA_FILENAME)) data_files.push_back(base_name(f));
    // Two failures are told apart: no file has the data file's name, or such files exist but gave
    // no snapshot.
    if (data_files.empty())
        throw LogHandlerException("No Zorvan collectinfo data found in " + path_ +
                                  ". A collectinfo bundle holds an zvcinfo.json written by `zvsh -e collectinfo`; "
                                  "this path holds " +
                                  std::to_string(log_.files.size()) + " other file(s).");
    std::sort(data_files.begin(), data_files.end());
    throw LogHandlerException("Could not read a cluster snapshot from " + path_ + ". Found " + join(data_files, ", ") +
                              ", but nothing in it parsed as collected cluster data: the file may be truncated, or "
                              "written by a tool other than zvsh.");
}

std::vector<std::string> CollectinfoLogHandler::bundle_files(const std::vector<std::string>& suffixes) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& root : {path_, extraction_dir_}) {
        for (auto& f : get_all_files(root)) {
            // The suffix is compared with the end of the whole path, so "summary.log" also accepts
            // "old_summary.log".
            bool wanted = std::any_of(suffixes.begin(), suffixes.end(), [&](const auto& s) { return ends_with(f, s); });
            // insert() copies the path into the set before it is moved into the result, so the
            // order inside this line matters. The set drops a file reached from both roots.
            if (wanted && seen.insert(f).second) out.push_back(std::move(f));
        }
    }
    return out;
}

void CollectinfoLogHandler::join_sidecar() {
    meta_ = Value::empty_map();
    if (snapshots_.empty()) return;
    // The map is in time order, so its last key is the newest snapshot.
    const std::string& analysed = snapshots_.rbegin()->first;
    bool joined = false;
    for (const auto& file : bundle_files({std::string(COLLECTINFO_META_FILENAME)})) {
        std::string why;
        std::optional<Value> meta = read_json_file(file, why);
        if (!meta) {
            log().debug("Could not read " + file + ": " + why);
            continue;
        }
        if (!meta->is_map()) continue;
        // Recorded for each readable sidecar, matching or not. The `joined` test therefore comes
        // after the version check, so that the highest format version in the bundle is found even
        // once a match has been made.
        bundle_meta_seen_ = true;
        const Value& version = member(*meta, "meta_format_version");
        if (version.is_int() && version.as_int() > bundle_meta_format_version_)
            bundle_meta_format_version_ = static_cast<long long>(version.as_int());
        if (joined) continue;
        const Value& records = member(*meta, "snapshots");
        if (!records.is_sequence()) continue;
        for (const Value& r : records.as_list()) {
            const Value& ts = member(r, "timestamp");
            if (ts.is_text() && ts.as_text() == analysed) {
                // `records`, `r` and `ts` refer into the map that is moved away here, so the loop
                // must be left at once without touching them again.
                meta_ = std::move(*meta);
                joined = true;
                break;
            }
        }
    }
}

std::string CollectinfoLogHandler::scan_collector_version() const {
    static const Regex version_re("zvsh version\\s+(\\S+)");
    static const std::vector<std::string> kVersionScanFiles = {"zvcollectinfo.log", "summary.log"};
    // A set, so logs that agree count once: two files naming the same version give one entry and
    // an answer, while two different versions give none.
    std::set<std::string> versions;
    for (const auto& file : bundle_files(kVersionScanFiles)) {
        // Read as text: bytes that do not decode are skipped.
        std::optional<std::string> head = read_regular_file(file, ZVSH_VERSION_SCAN_BYTES);
        if (!head) {
            log().debug("Could not scan " + file + " for zvsh version: " + os_error_text(errno, file));
            continue;
        }
        if (auto groups = version_re.match_groups(to_valid_utf8(*head, ""))) versions.insert((*groups)[1]);
    }
    if (versions.size() == 1) return *versions.begin();
    if (versions.size() > 1)
        log().debug("Bundle logs record more than one zvsh version (" +
                    join(std::vector<std::string>(versions.begin(), versions.end()), ", ") +
                    "); not attributing one to this snapshot.");
    return {};
}

std::string CollectinfoLogHandler::collector_zvsh_version() {
    // An empty answer is cached too, so a bundle without a recorded version is scanned once.
    if (collector_version_) return *collector_version_;
    std::string version;
    try {
        // The joined sidecar is asked first. A missing, non-text or blank entry falls back to
        // scanning the logs.
        const Value& recorded = member(member(meta_, "bundle"), "zvsh_version");
        if (recorded.is_text()) version = std::string(trim_view(recorded.as_text()));
        if (version.empty()) version = scan_collector_version();
    } catch (const std::exception& e) {
        log().debug(std::string("Could not determine collector zvsh version: ") + e.what());
        version.clear();
    }
    collector_version_ = version;
    return version;
}

const std::vector<BundleWarning>& CollectinfoLogHandler::get_bundle_diagnostics() {
    if (findings_) return *findings_;
    // The empty list is stored before the analysis starts, so asking for the findings while it
    // runs returns that list instead of starting again.
    findings_.emplace();
    if (snapshots_.empty()) return *findings_;
    try {
        const auto& [timestamp, snapshot] = *snapshots_.rbegin();
        CollectinfoDiagnostics diagnostics(*this, snapshot, timestamp, zvsh_version_, meta_, clock_);
        *findings_ = diagnostics.analyze();
    } catch (const std::exception& e) {
        // An empty list would read as a healthy bundle.
        log().debug(std::string("Failed to compute bundle diagnostics: ") + e.what() + "\n" + diag::trace_of(e));
        *findings_ = {BundleWarning{"diagnostics-unavailable",
                                    DiagSeverity::WARNING,
                                    "Diagnostics could not be computed for this bundle",
                                    {"Nothing below has been checked. An empty finding list would read as a healthy "
                                     "bundle, which is not what happened. Run with --debug for the failure."}}};
    }
    return *findings_;
}

std::string CollectinfoLogHandler::diagnostics_banner() { return render_banner(get_bundle_diagnostics()); }

void CollectinfoLogHandler::print_diagnostics_banner(std::FILE* stream) {
    const std::vector<BundleWarning>& findings = get_bundle_diagnostics();
    print_banner(findings, stream);
    for (const auto& f : findings) {
        // The first fatal finding is enough: the loop logs one error, sets the exit status and
        // stops.
        if (!is_fatal_diagnostic(f)) continue;
        log().error(f.title + ". No command can report anything from this bundle.");
        set_exit_code(2);
        break;
    }
}

std::string CollectinfoLogHandler::str() {
    std::string out;
    size_t n = 0;
    std::string name = base_name(path_);
    for (const auto& [ts, snapshot] : snapshots_) {
        NodeDict<std::string> names = snapshot->get_node_names();
        // A snapshot without nodes is left out and takes no number, because `n` grows only when an
        // entry is written.
        if (names.empty()) continue;
        std::string collector = collector_zvsh_version();
        collector = collector.empty() ? yellow("unrecorded zvsh version - see warnings below") : "zvsh " + collector;
        out += "\n " + std::to_string(++n) + ": " + name + " (" + ts + ")\n";
        out += "\tFound " + std::to_string(names.size()) + " nodes\n";
        out += "\tOnline:  " + join(names.keys(), ", ") + "\n";
        out += "\tCollected by:  " + collector + "\n";
    }
    // The banner follows at least one entry, so a greeting without snapshots stays empty.
    if (!out.empty()) out += diagnostics_banner();
    return out;
}

void CollectinfoLogHandler::close() {
    if (closed_) return;
    // Set before the work, so a later call returns at once even when the removal below throws. The
    // class declares no destructor, so the owner has to call close() to have the tree removed.
    closed_ = true;
    // Released explicitly, because a shared pointer handed out by get_cinfo_log_at() can keep a
    // snapshot alive after the maps are cleared.
    for (auto& [ts, snapshot] : snapshots_) snapshot->release();
    snapshots_.clear();
    log_ = CollectinfoLog();
    std::error_code ec;
    // symlink_status() does not follow links, so a dangling link at this path is still seen and
    // removed.
    if (std::filesystem::exists(std::filesystem::symlink_status(extraction_dir_, ec))) {
        std::filesystem::remove_all(extraction_dir_);
        // Reached only if the removal did not throw. The next handler in this process then clears
        // the path again before extracting.
        extraction_dir_ours() = false;
    }
}

// ---------------------------------------------------------------- reads

std::shared_ptr<CollectinfoSnapshot> CollectinfoLogHandler::get_cinfo_log_at(const std::string& timestamp) const {
    auto it = snapshots_.find(timestamp);
    return it == snapshots_.end() ? nullptr : it->second;
}

std::optional<std::string> CollectinfoLogHandler::get_principal(const std::string& timestamp) const {
    auto snapshot = get_cinfo_log_at(timestamp);
    if (!snapshot) return std::nullopt;
    Value stats = snapshot->get_data("statistics", "service");
    for (const auto& [node, values] : stats.as_map()) {
        // Nodes without a principal are passed over, so the first non-empty one speaks for the
        // cluster.
        const Value& p = member(values, "cluster_principal");
        if (p.truthy()) return p.is_text() ? p.as_text() : p.str();
    }
    return std::nullopt;
}

Value CollectinfoLogHandler::get_node_id_to_ip_mapping(const std::string& timestamp) const {
    Value out = Value::empty_map();
    auto snapshot = get_cinfo_log_at(timestamp);
    if (!snapshot) return out;
    Value ids = snapshot->get_data("meta_data", "node_id");
    for (const auto& [node, id] : ids.as_map())
        if (id.is_text() && !id.as_text().empty()) out.as_map().set(id, node);
    return out;
}

Value CollectinfoLogHandler::select(std::string_view type, std::string_view stanza, Flip flip,
                                    std::string_view nodes) const {
    Value out = Value::empty_map();
    for (const auto& [ts, snapshot] : snapshots_) {
        // Caught per timestamp: a snapshot that cannot give this data is missing from the result,
        // and the others are still returned.
        try {
            Value data = snapshot->get_data(type, stanza, nodes);
            // Flipping swaps the two levels below the timestamp: {n1: {k: v}} becomes {k: {n1:
            // v}}.
            out.as_map().set(Value(ts), flip == Flip::Yes ? flip_keys(data) : std::move(data));
        } catch (const std::exception& e) {
            log().debug("No " + std::string(type) + " data of " + ts + ": " + e.what());
        }
    }
    return out;
}

Value CollectinfoLogHandler::info_getconfig(std::string_view stanza, Flip flip, std::string_view nodes) const {
    return select("config", stanza, flip, nodes);
}

Value CollectinfoLogHandler::info_get_originalconfig(std::string_view stanza, Flip flip) const {
    // Includes what merge_config() added from a configuration file in the bundle.
    return select("original_config", stanza, flip, "all");
}

Value CollectinfoLogHandler::info_statistics(std::string_view stanza, Flip flip) const {
    return select("statistics", stanza, flip, "all");
}

Value CollectinfoLogHandler::info_histogram(std::string_view stanza, bool byte_distribution, Flip flip) const {
    std::string name(stanza);
    if (byte_distribution && name == "objsz") name = "object-size";
    // Fetched unflipped, because the loops below need the node on the outside to choose the reply
    // format. The flip is applied after parsing.
    Value raw = select("histogram", name, Flip::No, "all");
    Value out = Value::empty_map();
    HistogramScale scale = byte_distribution ? HistogramScale::Logarithmic : HistogramScale::Linear;
    for (const auto& [ts, per_node] : raw.as_map()) {
        auto snapshot = get_cinfo_log_at(ts.as_text());
        NodeDict<std::string> builds = snapshot ? snapshot->get_zvd_build() : NodeDict<std::string>{};
        Value parsed = Value::empty_map();
        for (const auto& [node, namespaces] : per_node.as_map()) {
            const std::string* build = builds.find(node.str());
            // The format depends on the node's own build, so a cluster of mixed versions parses
            // correctly. A node of unknown build is read in the old format.
            bool new_format = build && is_new_histogram_version(*build);
            Value& held = parsed.as_map()[node];
            // The node gets its empty map before anything is parsed, so one without usable replies
            // still appears in the unflipped result.
            held = Value::empty_map();
            if (!namespaces.is_map()) continue;
            for (const auto& [ns, reply] : namespaces.as_map()) {
                if (!reply.truthy()) continue;
                try {
                    Value h = parse_raw_histogram(name, reply, scale, new_format);
                    if (h.truthy()) held.as_map().set(ns, std::move(h));
                } catch (const std::exception&) {
                    // a reply that does not parse leaves its namespace out
                }
            }
        }
        out.as_map().set(ts, flip == Flip::Yes ? flip_keys(parsed) : std::move(parsed));
    }
    return out;
}

Value CollectinfoLogHandler::info_latency() const { return select("latency", "", Flip::No, "all"); }
Value CollectinfoLogHandler::info_meta_data(std::string_view stanza) const {
    return select("meta_data", stanza, Flip::No, "all");
}
Value CollectinfoLogHandler::info_pmap() const { return select("pmap", "", Flip::No, "all"); }
Value CollectinfoLogHandler::info_user_agents() const { return select("user_agents", "", Flip::No, "all"); }
Value CollectinfoLogHandler::info_masking_rules() const { return select("masking", "", Flip::No, "all"); }
// Namespace names come from the configuration data, not from a data type of their own.
Value CollectinfoLogHandler::info_namespaces() const { return select("config", "namespace_list", Flip::No, "all"); }
Value CollectinfoLogHandler::info_release() const { return select("meta_data", "release", Flip::No, "all"); }

Value CollectinfoLogHandler::admin_acl(std::string_view stanza, std::string_view nodes) const {
    Value out = select("acl", stanza, Flip::No, nodes);
    // Other stanzas are returned as collected; the reshaping below concerns user records alone.
    if (stanza != "users") return out;
    for (auto& [ts, per_node] : out.as_map())
        for (auto& [node, users] : per_node.as_map()) {
            if (!users.is_map()) continue;
            for (auto& [user, record] : users.as_map())
                if (record.is_sequence()) record = Value(Map{{Value("roles"), record}});
        }
    return out;
}

Value CollectinfoLogHandler::get_sys_data(std::string_view stanza) const {
    Value out = Value::empty_map();
    // Unlike select(), which passes an empty stanza on, host data needs a named stanza, and
    // without one the result is empty.
    if (stanza.empty()) return out;
    for (const auto& [ts, snapshot] : snapshots_) {
        try {
            // A failure in either the read or the reshaping drops this timestamp and leaves the
            // rest intact.
            out.as_map().set(Value(ts), restructure_sys_data(snapshot->get_sys_data(stanza), stanza));
        } catch (const std::exception& e) {
            log().debug("No " + std::string(stanza) + " host data of " + ts + ": " + e.what());
        }
    }
    return out;
}

}  // namespace zv
