// CliView, the one output object every command prints through: the pager,
// raw info replies, the watch header with its change highlighting, manage
// responses, and the output methods that render the declared sheets. It
// keeps no per-instance state (the pager mode is process-wide), so its
// operations are static and a controller may call them through the shared
// instance or the class alike. Everything reaches standard output through
// write_stdout, so that -o, output capture and the pager see all of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"
#include "lib/view/cluster_like.h"

namespace zv {

class StdoutSink;

// The keyword options of the output methods. Every method reads the ones
// it uses and ignores the rest, so a caller may fill in whatever it has.
struct ViewOptions {
    std::vector<std::string> like{};  // like-patterns over names
    OutputNodeSelection with_{};            // the node selection
    std::vector<std::string> for_{};  // namespace words
    bool diff = false;
    bool show_total = false;
    int title_every_nth = 0;
    bool flip_output = false;
    bool by_dc = false;
    std::string timestamp{};  // empty in live mode: the current UTC time

    // `reserved_modifiers`: "like", "with", "for" and "diff" taken from a
    // command's modifier map ("diff" is on when its group starts "true").
    static ViewOptions from_modifiers(const ModifierMap& mods);
};

// The selection of a modifier map's "with" group; none when absent.
OutputNodeSelection with_selection(const ModifierMap& mods);

// A stop-writes map as a value: node -> {(namespace, set, metric): record}.
Value as_value(const StopWritesDict& data);

class CliView {
public:
    enum Pager : int { NO_PAGER = 0, LESS = 1, MORE = 2, SCROLL = 3 };

    // Layout constants of the health report printer.
    static constexpr int H1_offset = 13;
    static constexpr int H2_offset = 15;
    static constexpr int H_width = 80;

    // Installs print_result as the framework's result printer (help texts
    // then page like any other result); the destructor puts the plain one back.
    CliView();
    ~CliView();
    CliView(const CliView&) = delete;
    CliView& operator=(const CliView&) = delete;

    static Pager pager();
    static void set_pager(Pager mode);

    // ------------------------------------------------------------ core

    // Prints through the pager mode: nothing for none or empty text, a
    // non-text value as its text form, always followed by a line break.
    // LESS runs "less -RSX" on the text when standard output is a terminal
    // and not captured; otherwise the text is printed as it is.
    static void print_result(const Value& out);
    static void print_result(std::string_view text);

    // " (<timestamp>)", or the current UTC time when it is empty.
    static std::string get_timestamp_suffix(std::string_view timestamp);
    // {"principal", "self_node"} of the cluster, then the extras.
    static Value common(ClusterLike& cluster, const Map& extras = {});

    // Raw info replies: `results` maps node key to a text, a map or an error.
    // `cluster` may be null when no header is shown (raw-info mode). Reads
    // "like" and "with" from `mods`. Not paged.
    static void zvinfo(const Value& results, bool line_sep, bool show_node_name, ClusterLike* cluster,
                       const ModifierMap& mods = {});

    // The text cut into escape sequences (ESC through the next "m") and
    // single characters (a UTF-8 sequence counts as one).
    static std::vector<std::string> group_output(std::string_view text);

    // One iteration of the watch command: prints the header and `output`
    // (changes since `previous` in inverse video when colour is on and
    // `diff_highlight`) to `real_stdout`, or to the output stream when it is
    // null. Returns `output`, the next call's `previous`. It never waits, so
    // the watch coroutine calls it directly.
    static std::string watch(StdoutSink* real_stdout, const std::string& output, const Words& line, double sleep,
                             int count, const std::optional<std::string>& previous, bool diff_highlight);
    // The watch result text alone (no header).
    static std::string watch_highlight(const std::string& output, const std::optional<std::string>& previous,
                                       bool diff_highlight);

    // The per-node results of a manage command under its own title.
    static void print_info_responses(std::string_view title, const Value& responses, ClusterLike& cluster,
                                     const ModifierMap& mods = {});
    // Checkpoint progress: node key -> {is_parked, park_ms, namespaces}.
    // Uses with_ and timestamp.
    static void show_checkpoint_status(const Value& checkpoint_data, ClusterLike& cluster,
                                       const ViewOptions& o = {});

    // ------------------------------------------------------------ info outputs
    // Each reads with_ and timestamp.

    // {node: service statistics}; cluster names (accepted, not shown),
    // versions and builds {node: text or error}.
    static void info_network(const Value& stats, const Value& cluster_names, const Value& versions,
                             const Value& builds, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {namespace: statistics}} and {node: service statistics}.
    static void info_namespace_usage(const Value& ns_stats, const Value& service_stats, ClusterLike& cluster,
                                     const ViewOptions& o = {});
    // As above, with {node: {namespace: configured rack id}} (may be empty).
    static void info_namespace_object(const Value& stats, const Value& rack_ids, ClusterLike& cluster,
                                      const ViewOptions& o = {});
    // {node: {(namespace, set): statistics}}.
    static void info_set(const Value& stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {"<ns> <set> <index>": statistics}} and {node: {namespace: config}}.
    static void info_sindex(const Value& sindex_stats, const Value& ns_configs, ClusterLike& cluster,
                            const ViewOptions& o = {});
    // {node: {"arch", "edition", "version", "os", "sha", "ve-sha", "fips-sha"}}.
    static void info_release(const Value& release_data, ClusterLike& cluster, const ViewOptions& o = {});

    // Service statistics and configuration, the namespace aggregate and the
    // builds (none when absent), each {node: ...}: the warnings, then the
    // headline table, and with `verbose` the three detail tables.
    static void info_memory(const Value& stats, const Value& configs, const Value& ns_agg, ClusterLike& cluster,
                            const Value& builds, bool verbose, const ViewOptions& o = {});
    // Logs the warnings about nodes whose memory figures are missing or host-wide.
    static void _warn_memory_gaps(const Value& node_names, const Value& stats, const Value& headline,
                                  const std::vector<std::string>& untracked_limits,
                                  const std::vector<std::string>& no_capacity,
                                  const std::vector<std::string>& missing_ns_stats);
    // {node: {namespace: statistics}} of the strong-consistency namespaces.
    static void info_transactions_monitors(const Value& ns_stats, ClusterLike& cluster, const ViewOptions& o = {});
    static void info_transactions_provisionals(const Value& ns_stats, ClusterLike& cluster,
                                               const ViewOptions& o = {});

    // {node: {dc: statistics merged with the dc's configuration}}.
    static void info_dc(const Value& stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: XDR statistics}, {node: build}, {node: XDR enabled flag}.
    static void info_old_XDR(const Value& stats, const Value& builds, const Value& xdr_enable, ClusterLike& cluster,
                             const ViewOptions& o = {});
    // {node: {dc: statistics}}: one table per dc, every node; reads timestamp only.
    static void info_XDR(const Value& stats, const Value& xdr_enable, ClusterLike& cluster, const ViewOptions& o = {});

    // ------------------------------------------------------------ summary

    // The cluster and namespace tables, or with `list_view` the numbered
    // lists (written to the output stream, never paged), then the red
    // compression note when compression makes the data-usage figure inexact.
    static void print_summary(const SummaryDict& summary, bool list_view = false);

    // ------------------------------------------------------------ show outputs

    // {namespace: {node: {"percentiles": [10 numbers]}}}; like, with_, timestamp.
    static void show_distribution(std::string_view title, const Value& histogram, std::string_view unit,
                                  std::string_view hist, ClusterLike& cluster, const ViewOptions& o = {});
    // {namespace: {node: {"values": {label: count}}, "columns": [...]}}.
    static void show_object_distribution(std::string_view title, const Value& histogram, std::string_view unit,
                                         std::string_view hist, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {hist: {"namespace": {ns: rows} | "total": rows}}} ->
    // {node: {(namespace, hist, slice): {column: value}}}.
    static Value format_latency(const Value& latency);
    static void show_latency(const Value& latency, ClusterLike& cluster, const ViewOptions& o = {});
    static void show_stop_writes(const StopWritesDict& stop_writes, ClusterLike& cluster, const ViewOptions& o = {});
    static void show_stop_writes(const Value& stop_writes, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {name: value}}; like, diff, with_, show_total, title_every_nth,
    // flip_output, timestamp.
    static void show_config(std::string_view title, const Value& configs, ClusterLike& cluster,
                            const ViewOptions& o = {});
    static void show_stats(std::string_view title, const Value& stats, ClusterLike& cluster,
                           const ViewOptions& o = {});
    // {node: {dc: {ns: config}}}: one table per namespace.
    static void show_xdr_ns_config(const Value& ns_configs, ClusterLike& cluster, const ViewOptions& o = {});
    // As above, or per datacenter with by_dc; no diff.
    static void show_xdr_ns_stats(const Value& ns_stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {dc: config}}: one show_config table per datacenter.
    static void show_xdr_dc_config(const Value& dc_configs, ClusterLike& cluster, const ViewOptions& o = {});
    static void show_xdr_dc_stats(const Value& dc_stats, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: {dc: {ns: {"b64-exp", "exp"}}}}; no node column.
    static void show_xdr_filters(const Value& xdr_filters, const ViewOptions& o = {});

    // ------------------------------------------------------------ other show outputs

    // {IP: node id} ("IP", "NODE-ID") or {node id: addresses} ("NODE-ID",
    // "IPs"); like, timestamp.
    static void show_mapping(std::string_view col1, std::string_view col2, const Value& mapping,
                             const ViewOptions& o = {});
    // {node: {namespace: partition counts}}; with_, timestamp.
    static void show_pmap(const Value& pmap_data, ClusterLike& cluster, const ViewOptions& o = {});
    // {user: {"roles", "read-info", "write-info", "auth-mode", ...}}; like, timestamp.
    static void show_users(const Value& users_data, const ViewOptions& o = {});
    // {node: {user: record}}; like (over node keys), with_, timestamp.
    static void show_users_stats(ClusterLike& cluster, const Value& users_data, const ViewOptions& o = {});
    // {role: {"privileges", "whitelist", "read-quota", "write-quota"}}; like, timestamp.
    static void show_roles(const Value& roles_data, const ViewOptions& o = {});
    // {file name: {"hash", "type"}}; like, timestamp.
    static void show_udfs(const Value& udfs_data, const ViewOptions& o = {});
    // {"Filename", "Type", "Content"} as plain text; timestamp.
    static void show_single_udf(const Value& udf_info, std::string_view filename, const ViewOptions& o = {});
    // A list of index records; like (over "indexname"), timestamp.
    static void show_sindex(const Value& sindexes_data, const ViewOptions& o = {});
    // A list of masking rules as the server reports them; timestamp.
    static void show_masking_rules(const Value& masking_data, const ViewOptions& o = {});
    // {node: {namespace: {"roster", "pending_roster", "observed_nodes"}}};
    // diff, for_, with_, flip_output, timestamp.
    static void show_roster(const Value& roster_data, ClusterLike& cluster, const ViewOptions& o = {});
    // {node: failed practice names or an error}; with_, timestamp.
    static void show_best_practices(ClusterLike& cluster, const Value& failed_practices, const ViewOptions& o = {});
    // {node: {job id: record}} or none; `trid` keeps only those job ids.
    // like (over the dynamic fields), with_, flip_output, timestamp.
    static void show_jobs(std::string_view title, ClusterLike& cluster, const Value& jobs_data,
                          const std::optional<std::vector<std::string>>& trid = std::nullopt,
                          const ViewOptions& o = {});
    // {node: {namespace: {rack id: {"nodes": [ids]}}}}; timestamp.
    static void show_racks(const Value& rack_data, const ViewOptions& o = {});
    // {node: {job id: record with "response"}}; timestamp.
    static void killed_jobs(ClusterLike& cluster, const Value& jobs_data, const ViewOptions& o = {});
    // {node: [{"client_version", "app_id", "count"}] or an error}; with_, timestamp.
    static void show_user_agents(ClusterLike& cluster, const Value& user_agents_data, const ViewOptions& o = {});

    // ------------------------------------------------------------ log-analyzer outputs

    // Matching log lines, printed as they are; nothing for blank text.
    static void show_grep(std::string_view title, std::string_view grep_result);
    // {file key: {"count_result": {time: count, ..., "total": count}}}.
    static void show_grep_count(std::string_view title, const Value& grep_result, int title_every_nth = 0);
    // {file key: {"value": {time: list, "diff_end": bool}, "diff": {time: list}}}:
    // a Total, a Diff and a separator column per file, then the red
    // several-writers note when a file saw several writers.
    static void show_grep_diff(std::string_view title, const Value& grep_result, int title_every_nth = 0);
    // {file key: {(threshold, unit) | ("ops/sec", none) | (statistic, none):
    // {time: text}}}. False when the page showed nothing or the latency
    // units changed within it (after the two warning lines): the histogram
    // command stops there.
    static bool show_log_latency(std::string_view title, const Value& grep_result, int title_every_nth = 0);
    // The keys that read as DT_FMT times, in time order and written back in
    // that form, then the other keys in text order.
    static std::vector<std::string> _sort_list_with_string_and_datetime(const std::vector<std::string>& keys);

    // ------------------------------------------------------------ health report

    // A health result map as a report: debug messages, the exception lists
    // (with `debug`), the status summary and the assertion results by level
    // and category. With `output_file` the report is appended to that file
    // (the current output when it cannot be opened). The category filter
    // holds upper-case levels in order; a level filter other than CRITICAL,
    // WARNING or INFO shows every level.
    static void print_health_output(const Value& result, bool verbose = false, bool debug = false,
                                    const std::optional<std::string>& output_file = std::nullopt,
                                    const std::vector<std::string>& category_filter = {},
                                    const std::optional<std::string>& level_filter = std::nullopt);
    // Each key on a line of its own after `padding`; a map's entries below
    // it indented by two more blanks, any other value after " : ".
    static void print_dict(const Value& map, const std::string& padding = " ");
    // A saved value as the report shows it: whole numbers and number texts
    // with "," between thousands, floats with at most six decimals.
    static std::string _format_value(const Value& value, bool formatting);

    // Tests replace the 0.05 s pause of the scroll mode.
    static void set_scroll_pause(std::function<void()> pause);
};

// The collectinfo banner's per-node error table: node key -> {"sections",
// "reason"}, in display order. None under JSON output or when rendering
// fails; rendered with colour off, the colour switch left as found.
std::optional<std::string> render_node_errors_table(const Value& rows);

// {node: {a: {b: v}}} -> {node: {(a, b): v}}, in order; other node values kept.
Value squash_dict(const Value& data);

// A reader that hands pushed-back items out again before the next new one.
template <class T>
class Peekable {
public:
    explicit Peekable(std::vector<T> items) : items_(std::move(items)) {}
    std::optional<T> next() {
        if (!pushed_.empty()) {
            T v = std::move(pushed_.back());
            pushed_.pop_back();
            return v;
        }
        if (pos_ < items_.size()) return items_[pos_++];
        return std::nullopt;
    }
    void push_back(T v) { pushed_.push_back(std::move(v)); }

private:
    std::vector<T> items_;
    size_t pos_ = 0;
    std::vector<T> pushed_;
};

}  // namespace zv
