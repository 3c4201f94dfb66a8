// What an opened bundle cannot show, said before anyone trusts it: a fixed
// series of isolated checks over the analysed snapshot and the sidecar
// joined to it (who collected it, how complete the collection was, what
// cluster-state anomalies it records), and the banner that presents them.
// A check that fails is named in a closing finding instead of failing the
// start; nothing here changes the exit status.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {

class CollectinfoLogHandler;
class CollectinfoSnapshot;

enum class DiagSeverity { INFO, WARNING, ERROR };
std::string_view severity_name(DiagSeverity s);

struct BundleWarning {
    std::string category;
    DiagSeverity severity = DiagSeverity::INFO;
    std::string title;
    std::vector<std::string> lines{};
    std::optional<std::string> table{};
    // The table's plain form, shown when there is no rendered table.
    std::vector<std::string> table_lines{};
};

inline constexpr std::string_view BANNER_TITLE = "Collectinfo Bundle Diagnostics";
// Left out of the interactive banner: the intro already says who collected it.
inline constexpr std::string_view BANNER_REDUNDANT_CATEGORIES[] = {"collector-version-match",
                                                                   "collector-version-unparsed"};
// A single-command run over a bundle with one of these ends with status 2.
inline constexpr std::string_view FATAL_DIAGNOSTIC_CATEGORIES[] = {"no-usable-nodes"};
inline constexpr int BUNDLE_STALE_DAYS = 7;
inline constexpr long long CLOCK_SKEW_WARN_MS = 1000;
inline constexpr size_t NODE_LIST_LIMIT = 10;
inline constexpr size_t SUMMARY_LIMIT = 6;

// "Now" for the age check; tests set it.
using DiagnosticsClock = std::function<std::chrono::system_clock::time_point()>;

bool is_fatal_diagnostic(const BundleWarning& w);

class CollectinfoDiagnostics {
public:
    // One kept read: (node key, view) in bundle order of "zv_stat" -> <type>
    // (-> <stanza>), for the nodes that hold it. The views point into the
    // snapshot, which never changes, so no check can change what another
    // reads, and nothing of a large bundle is copied.
    using NodeViews = std::vector<std::pair<std::string, const Value*>>;

    CollectinfoDiagnostics(CollectinfoLogHandler& log_handler, std::shared_ptr<CollectinfoSnapshot> snapshot,
                           std::string timestamp, std::string running_version = "", const Value& meta = Value(),
                           DiagnosticsClock clock = nullptr);

    // The findings in check order, closed by "diagnostics-incomplete" when
    // a check failed.
    std::vector<BundleWarning> analyze();

    // The sidecar's entry for the analysed snapshot, or an empty map.
    const Value& snapshot_meta();
    bool has_meta() { return snapshot_meta().is_map() && !snapshot_meta().empty(); }

private:
    using Check = std::optional<BundleWarning> (CollectinfoDiagnostics::*)();
    struct CheckRow {
        std::string_view id;    // for the debug log
        std::string_view name;  // what the incomplete finding names
        Check run;
    };
    static const std::vector<CheckRow>& checks();
    void run_check(const CheckRow& row, std::vector<BundleWarning>& out);

    // ---- kept reads
    const NodeViews& read(std::string_view type, std::string_view stanza = "");
    const NodeDict<std::string>& node_names();
    // Node keys of the node-name map, in node order.
    const std::vector<std::string>& node_keys();
    const std::set<std::string>& nodes_without_data();
    const StopWritesDict& stop_writes_summary();
    const Value& collection_flags();
    // The `collectinfo with` selectors, or none for a full collection.
    std::optional<std::vector<std::string>> node_subset();
    bool collection_limited();

    // ---- collection checks
    std::optional<BundleWarning> check_collector_version();
    std::optional<BundleWarning> check_meta_format_version();
    std::optional<BundleWarning> check_zero_usable_nodes();
    std::optional<BundleWarning> check_collection_aborted();
    std::optional<BundleWarning> check_node_selection();
    std::optional<BundleWarning> check_multiple_snapshots();
    std::optional<BundleWarning> check_bundle_age();
    // ---- node coverage checks
    std::optional<BundleWarning> check_dropped_or_missing_nodes();
    std::optional<BundleWarning> infer_missing_nodes();
    std::optional<BundleWarning> check_peer_visibility();
    std::optional<BundleWarning> check_missing_sysinfo();
    std::optional<BundleWarning> check_node_collection_errors();
    std::optional<BundleWarning> check_partial_nodes();
    // ---- cluster-state checks
    std::optional<BundleWarning> check_stop_writes();
    std::optional<BundleWarning> check_cluster_state();
    std::optional<BundleWarning> check_migrations();
    std::optional<BundleWarning> check_mixed_server_versions();
    std::optional<BundleWarning> check_best_practices();
    std::optional<BundleWarning> check_health_outliers();
    std::optional<BundleWarning> check_partition_availability();
    std::optional<BundleWarning> check_clock_skew();

    CollectinfoLogHandler& handler_;
    std::shared_ptr<CollectinfoSnapshot> snapshot_;
    std::string timestamp_;
    std::string running_version_;
    Value meta_;
    DiagnosticsClock clock_;

    std::optional<Value> snapshot_meta_;
    std::vector<std::string> failed_;
    std::map<std::pair<std::string, std::string>, NodeViews> reads_;
    std::optional<NodeDict<std::string>> node_names_;
    std::optional<std::vector<std::string>> node_keys_;
    std::optional<std::set<std::string>> nodes_without_data_;
    std::optional<StopWritesDict> stop_writes_;
};

// The banner text: an empty line, the title with its counts, each finding
// (ERROR, then WARNING, then INFO, check order within), an empty line.
// Empty when nothing is left to show. Colour asked for still shows only
// while the process's colour switch is on.
std::string render_banner(const std::vector<BundleWarning>& findings, bool use_color = true,
                          bool skip_redundant = true);
// Every finding to the stream, coloured only when the stream is a
// terminal; never through the logger.
void print_banner(const std::vector<BundleWarning>& findings, std::FILE* stream = stderr);

}  // namespace zv
