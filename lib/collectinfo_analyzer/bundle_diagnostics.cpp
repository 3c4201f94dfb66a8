/*
 * Runs a fixed table of checks over one snapshot of a collectinfo bundle and turns what they find
 * into BundleWarning records, which the banner functions sort and print. analyze() walks the table
 * in order, and run_check() keeps an exception in one check from ending the run. The checks share
 * reads of the snapshot and its metadata that are made at first use and then kept in the object,
 * so a failed read is remembered as empty and not tried again. The banner functions work from the
 * findings alone and need no snapshot.
 */
#include "lib/collectinfo_analyzer/bundle_diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_snapshot.h"
#include "lib/collectinfo_analyzer/diagnostics_text.h"
#include "lib/utils/common/stop_writes.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

using namespace diag;

namespace {

Logger& log() { return get_logger("lib.collectinfo_analyzer.bundle_diagnostics"); }

// Fills the four common fields. A check that wants a table in the banner has to set table or
// table_lines on the result itself.
BundleWarning finding(std::string category, DiagSeverity severity, std::string title,
                      std::vector<std::string> lines = {}) {
    return BundleWarning{std::move(category), severity, std::move(title), std::move(lines)};
}

// "%Y-%m-%d %H:%M:%S UTC" as a UTC time.
std::optional<std::chrono::system_clock::time_point> parse_timestamp(const std::string& ts) {
    // Tested before the digits are read, because stoi throws on text that does not start with a
    // number and substr throws when the position lies past the end.
    if (!is_collectinfo_timestamp(ts)) return std::nullopt;
    // Reads n characters at a fixed offset as a decimal number, so a leading zero is harmless: for
    // a time of 08:07:09, num(11, 2) gives 8 and num(14, 2) gives 7.
    auto num = [&](size_t at, size_t n) { return std::stoi(ts.substr(at, n)); };
    using namespace std::chrono;
    year_month_day date{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))}, day{static_cast<unsigned>(num(8, 2))}};
    return sys_days(date) + hours(num(11, 2)) + minutes(num(14, 2)) + seconds(num(17, 2));
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new severity is added without a
// name. INFO and a value outside the enum share the return at the end.
std::string_view severity_name(DiagSeverity s) {
    switch (s) {
        case DiagSeverity::ERROR: return "ERROR";
        case DiagSeverity::WARNING: return "WARNING";
        case DiagSeverity::INFO: break;
    }
    return "INFO";
}

// Goes by the category text and not by the severity, so an ERROR finding is fatal just when its
// category is in the list. Renaming a category in a check means changing the list too.
bool is_fatal_diagnostic(const BundleWarning& w) {
    return std::find(std::begin(FATAL_DIAGNOSTIC_CATEGORIES), std::end(FATAL_DIAGNOSTIC_CATEGORIES), w.category) !=
           std::end(FATAL_DIAGNOSTIC_CATEGORIES);
}

// Metadata that is not a map is replaced by an empty one, so later lookups find nothing instead of
// meeting a wrong type. A caller may pass its own clock to fix what counts as now; an empty one
// falls back to the system clock.
CollectinfoDiagnostics::CollectinfoDiagnostics(CollectinfoLogHandler& log_handler,
                                               std::shared_ptr<CollectinfoSnapshot> snapshot, std::string timestamp,
                                               std::string running_version, const Value& meta, DiagnosticsClock clock)
    : handler_(log_handler),
      snapshot_(std::move(snapshot)),
      timestamp_(std::move(timestamp)),
      running_version_(std::move(running_version)),
      meta_(meta.is_map() ? meta : Value::empty_map()),
      clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }) {}

// ---------------------------------------------------------------- running the checks

const std::vector<CollectinfoDiagnostics::CheckRow>& CollectinfoDiagnostics::checks() {
    using D = CollectinfoDiagnostics;
    // Row order matters twice: findings come out in this order, and analyze() relies on the
    // position of zero_usable_nodes. In a row, the id goes to the debug log, the second text names
    // the check to the user when it fails, and the last is the method to run.
    static const std::vector<CheckRow> rows = {
        {"collector_version", "collector version", &D::check_collector_version},
        {"meta_format_version", "meta format version", &D::check_meta_format_version},
        {"zero_usable_nodes", "zero usable nodes", &D::check_zero_usable_nodes},
        {"collection_aborted", "collection aborted", &D::check_collection_aborted},
        {"node_selection", "node selection", &D::check_node_selection},
        {"dropped_or_missing_nodes", "dropped or missing nodes", &D::check_dropped_or_missing_nodes},
        {"peer_visibility", "peer visibility", &D::check_peer_visibility},
        {"missing_sysinfo", "missing sysinfo", &D::check_missing_sysinfo},
        {"node_collection_errors", "node collection errors", &D::check_node_collection_errors},
        {"partial_nodes", "empty and partial nodes", &D::check_partial_nodes},
        {"multiple_snapshots", "multiple snapshots", &D::check_multiple_snapshots},
        {"bundle_age", "bundle age", &D::check_bundle_age},
        {"stop_writes", "stop writes", &D::check_stop_writes},
        {"cluster_state", "cluster state", &D::check_cluster_state},
        {"migrations", "migrations", &D::check_migrations},
        {"mixed_server_versions", "mixed server versions", &D::check_mixed_server_versions},
        {"best_practices", "best practices", &D::check_best_practices},
        {"health_outliers", "health outliers", &D::check_health_outliers},
        {"partition_availability", "partition availability", &D::check_partition_availability},
        {"clock_skew", "clock skew", &D::check_clock_skew},
    };
    return rows;
}

// Runs one check and appends its finding, if it has one. A check that throws adds its readable
// name to failed_, which analyze() turns into a finding of its own, so a failure shows up in the
// result and not just in the debug log.
void CollectinfoDiagnostics::run_check(const CheckRow& row, std::vector<BundleWarning>& out) {
    try {
        // An empty optional means the check has nothing to report, which is not a failure.
        if (std::optional<BundleWarning> w = (this->*row.run)()) out.push_back(std::move(*w));
    } catch (const std::exception& e) {
        failed_.emplace_back(row.name);
        log().debug("Diagnostic " + std::string(row.id) + " failed: " + e.what() + "\n" + trace_of(e));
    } catch (...) {
        failed_.emplace_back(row.name);
        log().debug("Diagnostic " + std::string(row.id) + " failed: unknown error");
    }
}

std::vector<BundleWarning> CollectinfoDiagnostics::analyze() {
    std::vector<BundleWarning> out;
    const auto& rows = checks();
    // Must equal the number of rows up to and including zero_usable_nodes. If a row is added
    // before that one or the rows are reordered, this count has to follow.
    constexpr size_t kFirstChecks = 3;  // who collected it, its format, whether any node answered
    for (size_t i = 0; i < rows.size(); ++i) {
        // Looked at once, just before the row with index 3. If the node check itself threw, there
        // is no such finding and the remaining checks still run.
        if (i == kFirstChecks &&
            std::any_of(out.begin(), out.end(), [](const BundleWarning& w) { return w.category == "no-usable-nodes"; }))
            break;  // every later check would describe data the bundle does not have
        run_check(rows[i], out);
    }
    // Comes after the loop, when failed_ is complete. Being appended last, it also follows the
    // other warnings in the banner, whose sort keeps the order within a severity.
    if (!failed_.empty())
        out.push_back(finding("diagnostics-incomplete", DiagSeverity::WARNING,
                              count_of(failed_.size(), "check") + " could not be run against this bundle",
                              {"Could not run: " + join(failed_, ", ") + ".",
                               "The findings below are what the remaining checks found; they are not a complete "
                               "account of this bundle. Run with --debug for the failure."}));
    return out;
}

// ---------------------------------------------------------------- kept reads

const CollectinfoDiagnostics::NodeViews& CollectinfoDiagnostics::read(std::string_view type,
                                                                     std::string_view stanza) {
    // The pair of section type and stanza is the cache key, so the whole section (empty stanza)
    // and one stanza of it are kept as separate lists.
    auto key = std::make_pair(std::string(type), std::string(stanza));
    auto it = reads_.find(key);
    // An empty list counts as a hit: a section that is absent or could not be read is looked for
    // once.
    if (it != reads_.end()) return it->second;
    NodeViews views;
    try {
        for (auto& [node, section] : snapshot_->data_views(type)) {
            // An empty stanza selects the whole section. Otherwise the stanza is looked up in the
            // section, and a node whose section is not a map or lacks the stanza is left out of
            // the list. The list holds pointers and not copies, so the values must stay in place
            // and unchanged while it is kept.
            const Value* v = stanza.empty() ? section : section->is_map() ? section->find(Value(stanza)) : nullptr;
            if (v) views.emplace_back(std::move(node), v);
        }
    } catch (const std::exception& e) {
        log().debug("Could not read " + key.first + " " + key.second + ": " + e.what());
        // Drops the nodes gathered before the failure, so that a check sees no data rather than a
        // part of the cluster that looks like the whole.
        views.clear();
    }
    return reads_.emplace(std::move(key), std::move(views)).first->second;
}

const NodeDict<std::string>& CollectinfoDiagnostics::node_names() {
    if (!node_names_) {
        try {
            node_names_ = snapshot_->get_node_names();
        } catch (const std::exception& e) {
            log().debug(std::string("Could not read the node names: ") + e.what());
            // An empty dictionary marks the read as done, so later calls neither retry nor log
            // again.
            node_names_.emplace();
        }
    }
    return *node_names_;
}

// Sorted once and then shared, so the checks that use it go through the nodes in the same order.
// When the names could not be read the list is empty, which check_zero_usable_nodes() reports as a
// bundle without nodes.
const std::vector<std::string>& CollectinfoDiagnostics::node_keys() {
    if (!node_keys_) {
        node_keys_ = node_names().keys();
        sort_nodes(*node_keys_);
    }
    return *node_keys_;
}

const std::set<std::string>& CollectinfoDiagnostics::nodes_without_data() {
    if (!nodes_without_data_) {
        // Created before the read, so that the return below has a set even after an exception. In
        // that case nodes not yet listed count as having data, which keeps a failed read from
        // declaring the bundle empty.
        nodes_without_data_.emplace();
        try {
            for (auto& k : snapshot_->nodes_without_zv_stat()) nodes_without_data_->insert(std::move(k));
        } catch (const std::exception& e) {
            log().debug(std::string("Could not list the nodes without data: ") + e.what());
        }
    }
    return *nodes_without_data_;
}

namespace {

// Whether the stop-writes summary reads this key. Walking a map's entries
// is cheaper than looking each input up (a large map's first lookup builds
// its hash index), and most keys are told apart by their first character
// and length without hashing.
bool is_stop_writes_input(std::string_view key) {
    // Groups the wanted keys by first byte, once, on the first call. The table holds views for the
    // rest of the program, so the texts behind stop_writes_input_keys() must live that long.
    static const auto by_first = [] {
        std::array<std::vector<std::string_view>, 256> out;
        for (std::string_view k : stop_writes_input_keys())
            if (!k.empty()) out[static_cast<unsigned char>(k[0])].push_back(k);
        // The cast to unsigned char above and in the lookup below matters where char is signed: a
        // byte over 127 would otherwise become a negative index.
        return out;
    }();
    // An empty key has no first character to index with.
    if (key.empty()) return false;
    for (std::string_view k : by_first[static_cast<unsigned char>(key[0])])
        if (k == key) return true;
    return false;
}

// What the stop-writes summary reads of one map, copied.
Value stop_writes_inputs_of(const Value& stats) {
    // Input that is not a map gives an empty map, so callers can store the result without a test.
    Value out = Value::empty_map();
    if (!stats.is_map()) return out;
    // A text table is read as it is: building its values would cost far more than the map.
    if (const TextTable* table = stats.as_map().texts()) {
        for (size_t i = 0; i < table->size(); ++i)
            if (is_stop_writes_input(table->key(i))) out.as_map().set(Value(table->key(i)), Value(table->value(i)));
        return out;
    }
    // Entries with a key that is not text are passed over, since the wanted keys are texts and
    // as_text() is meant for text values.
    for (const auto& [k, v] : stats.as_map())
        if (k.is_text() && is_stop_writes_input(k.as_text())) out.as_map().set(k, v);
    return out;
}

// {node: {namespace: inputs}} and {node: {(namespace, set): inputs}} out of
// each node's {namespace: {"service": ..., "set": {set: ...}}}.
void namespace_inputs(const CollectinfoDiagnostics::NodeViews& views, Value& namespaces, Value& sets) {
    for (const auto& [node, per_ns] : views) {
        // Both entries are made before the data is looked at, so a node with a malformed section
        // still appears, with empty maps, in the two results.
        Value& node_ns = namespaces[node] = Value::empty_map();
        Value& node_sets = sets[node] = Value::empty_map();
        if (!per_ns->is_map()) continue;
        for (const auto& [ns, entry] : per_ns->as_map()) {
            if (!entry.is_map()) continue;
            // The two halves are independent: a namespace without a service part can still
            // contribute its sets, and one without sets its service values.
            if (const Value* service = entry.find(Value("service")))
                node_ns.as_map().set(ns, stop_writes_inputs_of(*service));
            const Value* set_map = entry.find(Value("set"));
            if (!set_map || !set_map->is_map()) continue;
            // The namespace is part of the key because set names can repeat between namespaces: a
            // set "users" in both "a" and "b" gives ("a", "users") and ("b", "users"), where the
            // bare name would let the second overwrite the first.
            for (const auto& [set, stats] : set_map->as_map())
                node_sets.as_map().set(Value::tuple({ns, set}), stop_writes_inputs_of(stats));
        }
    }
}

}  // namespace

const StopWritesDict& CollectinfoDiagnostics::stop_writes_summary() {
    if (!stop_writes_) {
        // The computation merges configuration into the statistics it is
        // given while every check shares the kept sections: it gets copies,
        // cut down to what it reads.
        Value service = Value::empty_map(), ns_stats = Value::empty_map(), set_stats = Value::empty_map();
        Value ns_config = Value::empty_map(), set_config = Value::empty_map();
        // The service statistics have no namespace level, so they are cut down per node directly,
        // while the namespace sections go through namespace_inputs(), which fills the namespace
        // and the set map in one pass.
        for (const auto& [node, stats] : read("statistics", "service")) service[node] = stop_writes_inputs_of(*stats);
        namespace_inputs(read("statistics", "namespace"), ns_stats, set_stats);
        namespace_inputs(read("config", "namespace"), ns_config, set_config);
        // Statistics and configuration alternate in the argument list, for namespaces and then for
        // sets. The five arguments have the same type, so the compiler does not notice a swap.
        stop_writes_ = create_stop_writes_summary(service, ns_stats, ns_config, set_stats, set_config);
    }
    return *stop_writes_;
}

const Value& CollectinfoDiagnostics::snapshot_meta() {
    if (!snapshot_meta_) {
        // Set before the search, so that a bundle without a matching record yields an empty map
        // and is not searched again.
        snapshot_meta_ = Value::empty_map();
        const Value& records = member(meta_, "snapshots");
        if (records.is_sequence())
            for (const Value& r : records.as_list())  // the last match wins, as the writer keeps the last
                if (r.is_map() && member(r, "timestamp") == Value(timestamp_)) snapshot_meta_ = r;
    }
    return *snapshot_meta_;
}

// Returns a reference, either into meta_ or to a static empty map that outlives the call. Callers
// can thus look up a flag without checking whether the metadata has a collection part at all.
const Value& CollectinfoDiagnostics::collection_flags() {
    static const Value empty = Value::empty_map();
    const Value& flags = member(member(meta_, "collection"), "flags");
    return flags.is_map() ? flags : empty;
}

// No value means that the collection was not narrowed by selectors, which covers a missing, an
// empty and a non-list entry. A selector that is not text throws instead of being skipped, since a
// shortened list would misstate what was asked for; run_check() then records the calling check as
// failed.
std::optional<std::vector<std::string>> CollectinfoDiagnostics::node_subset() {
    const Value& selection = member(collection_flags(), "node_selection");
    if (!selection.is_sequence() || selection.empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const Value& s : selection.as_list()) {
        if (!s.is_text()) throw ValueTypeError("node_selection holds " + s.repr() + ", not a selector text");
        out.push_back(s.as_text());
    }
    return out;
}

// One of the two limits is enough: a list of selectors or the seed-only flag.
bool CollectinfoDiagnostics::collection_limited() {
    return node_subset().has_value() || is_true_word(member(collection_flags(), "only_connect_seed"));
}

// ---------------------------------------------------------------- collection checks

std::optional<BundleWarning> CollectinfoDiagnostics::check_collector_version() {
    // The version in the metadata has priority, and the handler is asked just when that one is
    // missing or blank. A failure there is logged and then treated like an unknown version.
    std::string collector(trim_view(text_field(map_field(meta_, "bundle"), "zvsh_version")));
    if (collector.empty()) {
        try {
            collector = handler_.collector_zvsh_version();
        } catch (const std::exception& e) {
            log().debug(std::string("Could not determine collector zvsh version: ") + e.what());
        }
    }
    if (collector.empty())
        return finding("collector-version-unknown", DiagSeverity::WARNING, "Collected by an unknown zvsh version",
                       {"Neither the bundle metadata nor the collection logs record a version, which usually means a "
                        "much older zvsh. Sections this zvsh expects may never have been collected, and nodes that "
                        "timed out may have been dropped without a trace."});
    std::optional<std::string> ours = numeric_version(running_version_), theirs = numeric_version(collector);
    // Stays empty when one of the versions has no numeric form or the comparison throws. The
    // finding then names the collector's version without claiming that it is older or newer.
    std::optional<int> order;
    if (ours && theirs) {
        try {
            // The collector's version is the first argument, so a negative result means the bundle
            // comes from an older zvsh: with a collector at 2.1 and 2.3 running, the order is
            // below zero and the older branch is taken.
            order = compare_versions(*theirs, *ours);
        } catch (const VersionCompareError&) {
        }
    }
    if (!order) return finding("collector-version-unparsed", DiagSeverity::INFO, "Collected by zvsh " + collector);
    if (*order < 0)
        return finding("collector-version-older", DiagSeverity::WARNING,
                       "Collected by zvsh " + collector + ", older than this zvsh " + running_version_,
                       {"Sections added since " + collector +
                        " are absent, and older zvsh versions could drop nodes that timed out. Re-collect with zvsh " +
                        running_version_ + " for a complete bundle."});
    if (*order > 0)
        return finding("collector-version-newer", DiagSeverity::WARNING,
                       "Collected by zvsh " + collector + ", newer than this zvsh " + running_version_,
                       {"This zvsh may not render every section the bundle contains. Upgrade to zvsh " + collector +
                        " to analyze it fully."});
    // Equal versions are reported as well, as INFO, so the reader sees which version collected the
    // bundle even when nothing is wrong.
    return finding("collector-version-match", DiagSeverity::INFO, "Collected by zvsh " + collector);
}

std::optional<BundleWarning> CollectinfoDiagnostics::check_meta_format_version() {
    if (!handler_.bundle_meta_seen()) return std::nullopt;
    // Every sidecar counts, joined or not: a newer format may have renamed
    // what the join reads.
    long long format = handler_.bundle_meta_format_version();
    // Tested before has_meta(). A newer format can itself be the reason why no record matched, and
    // the bundle should then be reported as newer and not as having a broken metadata file.
    if (format > COLLECTINFO_META_FORMAT_VERSION)
        return finding("meta-format-newer", DiagSeverity::WARNING,
                       "Bundle metadata is format v" + std::to_string(format) + "; this zvsh understands v" +
                           std::to_string(COLLECTINFO_META_FORMAT_VERSION),
                       {"The fields this zvsh knows are still read, but collection detail added in newer formats is "
                        "not reported here. Upgrade zvsh to see everything the bundle recorded."});
    if (has_meta()) return std::nullopt;
    return finding("meta-unreadable", DiagSeverity::WARNING,
                   "Bundle metadata could not be matched to the analyzed snapshot",
                   {"The bundle carries collectinfo_meta.json, but nothing in it describes the snapshot being "
                    "analyzed (" +
                        timestamp_ +
                        "), so the collection-time account of expected nodes, dropped nodes and per-node errors is "
                        "unavailable.",
                    "The findings below are inferred from the collected data. This is a broken or mismatched "
                    "metadata file, not an old bundle."});
}

std::optional<BundleWarning> CollectinfoDiagnostics::check_zero_usable_nodes() {
    const std::vector<std::string>& keys = node_keys();
    // Also the result when the node names could not be read, because node_keys() is then empty.
    if (keys.empty())
        return finding("no-usable-nodes", DiagSeverity::ERROR, "Bundle contains no nodes",
                       {"No node data could be read from this bundle."});
    // Node sets, not counts: a malformed entry that one list skips and the
    // other counts must not declare a healthy bundle empty.
    std::vector<std::string> empty;
    for (const auto& k : keys)
        if (nodes_without_data().count(k)) empty.push_back(k);
    // Reports just the case where the whole cluster is without data: with 3 nodes of which 2 are
    // empty, the sizes differ and this check stays silent.
    if (empty.empty() || empty.size() != keys.size()) return std::nullopt;
    return finding("no-usable-nodes", DiagSeverity::ERROR,
                   "Bundle contains no Zorvan data for any of its " + std::to_string(keys.size()) + " nodes",
                   {"zvsh connected to these nodes but every information call failed, so no command can report "
                    "anything: " +
                        summary(empty) + ".",
                    "Re-collect from a host that can reach the cluster, raising --timeout if the nodes are slow to "
                    "respond."});
}

std::optional<BundleWarning> CollectinfoDiagnostics::check_collection_aborted() {
    const Value& collection = member(meta_, "collection");
    if (!collection.is_map() || !is_true_word(member(collection, "aborted"))) return std::nullopt;
    std::vector<std::string> lines;
    std::optional<Int> requested = read_int(member(collection, "snapshot_count"));
    // Without a usable count, or with a count of zero, the progress line is left out and the
    // general explanation stands alone.
    if (requested && *requested != 0) {
        const Value& records = member(meta_, "snapshots");
        size_t completed = records.is_sequence() ? records.size() : 0;
        // The noun follows the requested number, not the completed one: 1 completed of 3 requested
        // uses the plural. The count is reduced to 1 or 2 first, which is enough to choose the
        // form and avoids converting a large or negative value.
        lines.push_back(std::to_string(completed) + " of " + std::to_string(static_cast<long long>(*requested)) +
                        " requested " + plural(*requested == 1 ? 1 : 2, "snapshot") + " completed.");
    }
    lines.push_back("Whatever had been collected was still archived, but sections and nodes the run had not reached "
                    "are absent rather than empty.");
    return finding("collection-aborted", DiagSeverity::WARNING, "Collection did not finish", std::move(lines));
}

std::optional<BundleWarning> CollectinfoDiagnostics::check_node_selection() {
    std::optional<std::vector<std::string>> selectors = node_subset();
    // Selectors take precedence: the seed-only flag is looked at just when there are none.
    if (!selectors) {
        if (!is_true_word(member(collection_flags(), "only_connect_seed"))) return std::nullopt;
        return finding("partial-node-selection", DiagSeverity::INFO,
                       "Collection was limited to the seed node by --single-node",
                       {"Peers advertised by the seed were deliberately not contacted, so every command below shows "
                        "the seed node only."});
    }
    const Value& entry = snapshot_meta();
    size_t expected = list_field(entry, "expected_nodes").size();
    // Prefers the number of nodes the collection expected. If the metadata lists none, the number
    // of selectors stands in for it.
    size_t count = expected ? expected : selectors->size();
    std::vector<std::string> excluded;
    for (const Value& e : object_entries(map_field(entry, "discrepancies"), "missing_from_collection")) {
        // An entry without a node key is kept as "unknown", so the counts below still include it.
        std::string key = text_field(e, "node_key");
        excluded.push_back(key.empty() ? "unknown" : key);
    }
    std::sort(excluded.begin(), excluded.end());
    std::vector<std::string> requested, others;
    for (const auto& key : excluded) {
        // Splits the uncollected nodes by whether a selector matches them. If one matches node A
        // and none matches node B, A was asked for and is missing, while B was left out on
        // purpose. The conditional yields a reference to one of the two vectors, so push_back
        // changes the vector itself.
        bool named = std::any_of(selectors->begin(), selectors->end(),
                                 [&](const std::string& s) { return selector_matches(s, key); });
        (named ? requested : others).push_back(key);
    }
    std::vector<std::string> lines = {"Requested: " + summary(*selectors) + "."};
    if (!requested.empty())
        lines.push_back(std::to_string(requested.size()) + " requested " +
                        plural(requested.size(), "node was", "nodes were") + " never collected: " + summary(requested) +
                        ".");
    if (!others.empty())
        lines.push_back(std::to_string(others.size()) + " other cluster " +
                        plural(others.size(), "node was", "nodes were") + " never contacted, so " +
                        plural(others.size(), "it is", "they are") + " absent from every command below: " +
                        summary(others) + ".");
    // Leaving out unrequested nodes is what the user asked for and stays INFO; a single requested
    // node that was not collected raises the finding to WARNING.
    return finding("partial-node-selection", requested.empty() ? DiagSeverity::INFO : DiagSeverity::WARNING,
                   "Collection was limited to " + count_of(count, "node") + " by `collectinfo with`",
                   std::move(lines));
}

std::optional<BundleWarning> CollectinfoDiagnostics::check_multiple_snapshots() {
    size_t n = handler_.bundle_snapshot_count();
    if (n <= 1) return std::nullopt;
    return finding("multiple-snapshots", DiagSeverity::INFO,
                   "Bundle holds " + std::to_string(n) + " snapshots; diagnostics describe only the newest",
                   {"These findings are computed from " + timestamp_ +
                    ", and so is every command: the older snapshots stay in the bundle but nothing renders them."});
}

std::optional<BundleWarning> CollectinfoDiagnostics::check_bundle_age() {
    auto taken = parse_timestamp(timestamp_);
    // A timestamp that cannot be parsed gives no age, and the check then reports nothing.
    if (!taken) return std::nullopt;
    // The cast drops the started day: an age of 47 hours counts as 1, so the limit is reached
    // after that many full days.
    auto days = std::chrono::duration_cast<std::chrono::days>(clock_() - *taken).count();
    if (days < BUNDLE_STALE_DAYS) return std::nullopt;  // a timestamp in the future too
    return finding("stale-bundle", DiagSeverity::INFO, "Bundle was collected " + std::to_string(days) + " days ago",
                   {"Everything below describes the cluster as of " + timestamp_ + ", not as it is now."});
}

// ---------------------------------------------------------------- the banner

std::string render_banner(const std::vector<BundleWarning>& findings, bool use_color, bool skip_redundant) {
    // Holds pointers into findings, which lets the sort below reorder the output without copying
    // the records or changing the caller's vector.
    std::vector<const BundleWarning*> shown;
    for (const auto& f : findings) {
        bool redundant = std::find(std::begin(BANNER_REDUNDANT_CATEGORIES), std::end(BANNER_REDUNDANT_CATEGORIES),
                                   f.category) != std::end(BANNER_REDUNDANT_CATEGORIES);
        if (!(skip_redundant && redundant)) shown.push_back(&f);
    }
    // The empty string tells print_banner() that there is nothing to write, not even the title.
    if (shown.empty()) return {};
    // A redirected or scrolled banner must never hide a data-loss error
    // below a note.
    std::stable_sort(shown.begin(), shown.end(), [](const BundleWarning* a, const BundleWarning* b) {
        // Depends on the numeric order of the enum: ERROR must have the largest value and INFO the
        // smallest. The sort is stable, so findings of equal severity keep the order of the
        // checks.
        return static_cast<int>(a->severity) > static_cast<int>(b->severity);
    });
    size_t errors = 0, warnings = 0, infos = 0;
    // The nested conditional picks one of the three counters by reference, and the increment
    // applies to that one.
    for (const auto* f : shown)
        (f->severity == DiagSeverity::ERROR ? errors : f->severity == DiagSeverity::WARNING ? warnings : infos)++;
    std::vector<std::string> counts;
    // Counts cover the shown findings, and a severity with none is left out of the title. "info"
    // has no plural form here, so two such findings read "2 info".
    if (errors) counts.push_back(count_of(errors, "error"));
    if (warnings) counts.push_back(count_of(warnings, "warning"));
    if (infos) counts.push_back(std::to_string(infos) + " info");
    std::string title = std::string(BANNER_TITLE) + " (" + join(counts, ", ") + ")";

    using terminal::Style;
    std::string out = "\n" + (use_color ? terminal::styled(title, Style::bold) : title) + "\n";
    for (const auto* f : shown) {
        std::string head = std::string(severity_name(f->severity)) + ": " + f->title;
        // Colour applies to the headline alone; the detail lines below it stay plain.
        if (use_color) {
            Style colour = f->severity == DiagSeverity::ERROR     ? Style::fg_red
                           : f->severity == DiagSeverity::WARNING ? Style::fg_yellow
                                                                  : Style::fg_blue;
            head = terminal::styled(head, colour, terminal::Off::reset);
        }
        out += " " + head + "\n";
        for (const auto& line : f->lines) out += "   " + line + "\n";
        if (f->table) {
            // Works on a copy with its trailing line breaks removed, so exactly one follows the
            // table whether or not its text ended in some. The text is not indented here, unlike
            // table_lines, which are used just when there is no rendered table.
            std::string table = *f->table;
            while (!table.empty() && (table.back() == '\n' || table.back() == '\r')) table.pop_back();
            out += table + "\n";
        } else {
            for (const auto& line : f->table_lines) out += "   " + line + "\n";
        }
    }
    out += "\n";
    return out;
}

void print_banner(const std::vector<BundleWarning>& findings, std::FILE* stream) {
    // The process's colour switch follows standard output and says nothing
    // about a redirected standard error.
    int fd = stream ? ::fileno(stream) : -1;
    // Colour is used for a real terminal, so a banner sent to a file or pipe has no escape codes.
    // A null stream gives -1 and skips the isatty call.
    bool terminal = fd >= 0 && ::isatty(fd) == 1;
    // Passes false for skip_redundant, so the full list of findings is shown.
    std::string text = render_banner(findings, terminal, false);
    if (text.empty() || !stream) return;
    // The flush makes a write error that buffering would hide appear here. If fwrite already fell
    // short, the flush is skipped and errno is left from the write. A failure is just logged, so a
    // closed or full output does not stop the command.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0)
        log().debug(std::string("Could not print the diagnostics banner: ") + std::strerror(errno));
}

}  // namespace zv
