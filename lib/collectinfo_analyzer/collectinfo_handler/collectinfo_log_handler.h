// The collectinfo analyzer's only source of data: it opens a bundle given
// as an archive, a directory or one snapshot file, extracts archives safely
// into a private directory, keeps the newest snapshot, joins the metadata
// sidecar that describes it, and serves the data getters over it.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/collectinfo_analyzer/bundle_diagnostics.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/bundle_extraction.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_snapshot.h"
#include "lib/utils/errors.h"
#include "lib/utils/value.h"

namespace zv {

// A bundle that cannot be opened, explained in words.
class LogHandlerException : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// "<settings directory>collectinfo/": the process's extraction directory is
// this followed by its process id.
std::string collectinfo_dir();

inline constexpr size_t ZVSH_VERSION_SCAN_BYTES = 65536;

// Snapshot timestamp -> snapshot object, in time order.
using SnapshotMap = std::map<std::string, std::shared_ptr<CollectinfoSnapshot>>;

// The loaded bundle: the files it was built from, the merged data map
// {timestamp: {cluster: {node key: node data}}}, and the snapshot object of
// the newest timestamp. The newest timestamp's node maps have moved into
// its snapshot objects; in the merged map they are empty maps.
struct CollectinfoLog {
    std::vector<std::string> files;
    Value data;
    SnapshotMap snapshots;
};

// Whether the text is a snapshot timestamp, "%Y-%m-%d %H:%M:%S UTC", whole
// and a real date and time.
bool is_collectinfo_timestamp(std::string_view text);

class CollectinfoLogHandler {
public:
    // Opens the bundle or throws LogHandlerException (or, when the file
    // system fails, BundleFileSystemError, or ExtractionStopped once the
    // limits' stop flag is raised); a failed opening leaves no extraction
    // directory behind. Trees left by processes that no longer run are
    // removed first.
    explicit CollectinfoLogHandler(std::string path, std::string zvsh_version = "", ExtractionLimits limits = {});
    CollectinfoLogHandler(const CollectinfoLogHandler&) = delete;
    CollectinfoLogHandler& operator=(const CollectinfoLogHandler&) = delete;

    // The interactive greeting: per snapshot with nodes, its name, nodes and
    // collector, then the diagnostics banner; empty without a snapshot.
    std::string str();

    const std::string& input_path() const { return path_; }
    const std::string& zvsh_version() const { return zvsh_version_; }
    const std::string& extraction_dir() const { return extraction_dir_; }
    // Both names of one map: the loaded (newest) snapshot.
    const SnapshotMap& all_cinfo_logs() const { return snapshots_; }
    const SnapshotMap& selected_cinfo_logs() const { return snapshots_; }
    const CollectinfoLog& cinfo_log() const { return log_; }
    // Distinct snapshot timestamps in every data file read.
    size_t bundle_snapshot_count() const { return bundle_snapshot_count_; }
    // The sidecar that describes the analysed snapshot, or an empty map.
    const Value& joined_metadata() const { return meta_; }
    bool bundle_meta_seen() const { return bundle_meta_seen_; }
    long long bundle_meta_format_version() const { return bundle_meta_format_version_; }

    // Every file below the input path and below the extraction directory
    // whose path ends with one of the suffixes, each once, in walk order.
    std::vector<std::string> bundle_files(const std::vector<std::string>& suffixes) const;
    // The version of zvsh that collected the bundle; empty when unrecorded.
    std::string collector_zvsh_version();
    // The bundle diagnostics, computed on first use and kept; empty without
    // a snapshot. An analysis that cannot run gives one finding that says so.
    const std::vector<BundleWarning>& get_bundle_diagnostics();
    // "Now" for the age check; takes effect before the first analysis.
    void set_diagnostics_clock(DiagnosticsClock clock) { clock_ = std::move(clock); }
    // The findings' banner for the greeting, without the ones that repeat
    // its "Collected by" line; empty while nothing is reported.
    std::string diagnostics_banner();
    // The banner of a single-command run, before its command, with every
    // finding. A bundle no command can report from logs an error, which
    // ends the run with status 2.
    void print_diagnostics_banner(std::FILE* stream = stderr);

    // Releases the snapshots and removes the extraction directory; a
    // failure to remove it throws. Closing again does nothing.
    void close();

    // ---- reads over the snapshots
    std::shared_ptr<CollectinfoSnapshot> get_cinfo_log_at(const std::string& timestamp) const;
    // The first "cluster_principal" of the service statistics.
    std::optional<std::string> get_principal(const std::string& timestamp) const;
    // {node id: node key}.
    Value get_node_id_to_ip_mapping(const std::string& timestamp) const;

    // ---- the data getters: {timestamp: {node key: data}}, or flipped
    // {timestamp: {key: {node key: data}}}. A selection other than "all"
    // or "principal" gives an empty map.
    Value info_getconfig(std::string_view stanza = "", Flip flip = Flip::No, std::string_view nodes = "all") const;
    Value info_get_originalconfig(std::string_view stanza = "", Flip flip = Flip::No) const;
    Value info_statistics(std::string_view stanza = "", Flip flip = Flip::No) const;
    // Raw histograms parsed; "objsz" becomes "object-size" with byte_distribution.
    Value info_histogram(std::string_view stanza = "", bool byte_distribution = false, Flip flip = Flip::No) const;
    Value info_latency() const;
    Value info_meta_data(std::string_view stanza = "") const;
    Value info_pmap() const;
    Value info_user_agents() const;
    Value info_masking_rules() const;
    Value info_namespaces() const;
    Value info_release() const;
    // With "users", a user given as a bare role list becomes {"roles": list}.
    Value admin_acl(std::string_view stanza = "", std::string_view nodes = "all") const;
    // Host data of the stanza, reshaped for the rules and commands.
    Value get_sys_data(std::string_view stanza) const;

private:
    void open(const ExtractionLimits& limits);
    std::vector<std::string> choose_files() const;
    void load(std::vector<std::string> files, const std::atomic<bool>* stop);
    void join_sidecar();
    std::string scan_collector_version() const;
    Value select(std::string_view type, std::string_view stanza, Flip flip, std::string_view nodes) const;

    std::string path_;
    std::string zvsh_version_;
    std::string extraction_dir_;
    CollectinfoLog log_;
    SnapshotMap snapshots_;
    size_t bundle_snapshot_count_ = 0;
    Value meta_ = Value::empty_map();
    bool bundle_meta_seen_ = false;
    long long bundle_meta_format_version_ = 0;
    std::optional<std::string> collector_version_;
    std::optional<std::vector<BundleWarning>> findings_;
    DiagnosticsClock clock_;
    bool closed_ = false;
};

}  // namespace zv
