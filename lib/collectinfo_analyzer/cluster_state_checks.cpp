// The cluster-state diagnostics: anomalies a bundle records that otherwise
// show only through on-demand commands (stop-writes, membership,
// migrations, mixed versions, best practices, outliers, dead partitions,
// clock skew). Each aggregates by namespace, with node counts and the
// worst node, so its length stays bounded at any cluster size.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "lib/collectinfo_analyzer/bundle_diagnostics.h"
#include "lib/collectinfo_analyzer/diagnostics_text.h"
#include "lib/utils/common/stop_writes.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

using namespace diag;

namespace {

using NodeViews = CollectinfoDiagnostics::NodeViews;

// The views in node order.
NodeViews in_node_order(NodeViews views) {
    // The kept read is shared with other checks and stays in bundle order; `views` is a by-value
    // copy, so sorting it disturbs nobody. Only keys and pointers are copied, not the values they
    // point to.
    std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return node_less(a.first, b.first); });
    return views;
}

// Each namespace's "service" part of one node's {namespace: {...}}.
template <class Fn>
void for_each_namespace(const Value& per_ns, Fn fn) {
    // Anything but a map is passed over without an error, so a node whose namespace data is
    // unusable contributes nothing to the caller's counts.
    if (!per_ns.is_map()) return;
    for (const auto& [ns, entry] : per_ns.as_map())
        if (const Value* service = entry.is_map() ? entry.find(Value("service")) : nullptr) fn(text_of(ns), *service);
}

// A set iterates in plain string order, so the result is sorted and free of duplicates. For node
// keys that is not node order, hence the extra `sort_nodes` in the best-practices check.
std::vector<std::string> sorted(const std::set<std::string>& items) { return {items.begin(), items.end()}; }

// Dividing by 1000.0 keeps the fraction: 1540 ms becomes "1.5".
std::string one_decimal_seconds(Int ms) { return fmt::format("{:.1f}", static_cast<double>(ms) / 1000.0); }

}  // namespace

// Two sources can raise the finding, and either is enough: the stop-writes summary and the flags
// in the namespace statistics. Only the flags name namespaces, so a finding raised by the summary
// alone carries just the closing hint.
std::optional<BundleWarning> CollectinfoDiagnostics::check_stop_writes() {
    // The server's own flag catches what the summary misses when a
    // trigger's usage or threshold metric is absent from the bundle.
    std::map<std::string, std::set<std::string>> flagged;
    // The denominator for each namespace: how many nodes report statistics for it, which can be
    // fewer than the nodes in the bundle.
    std::map<std::string, size_t> holding;
    for (const auto& [node, namespaces] : read("statistics", "namespace"))
        for_each_namespace(*namespaces, [&, &node = node](const std::string& ns, const Value& stats) {
            // Counted before the flags are tested, so healthy nodes enter the denominator too. The
            // set below keeps a node with both flags set from counting twice.
            ++holding[ns];
            if (is_true_word(stat_of(stats, "stop_writes")) || is_true_word(stat_of(stats, "clock_skew_stop_writes")))
                flagged[ns].insert(node);
        });
    if (!active_stop_writes(stop_writes_summary()) && flagged.empty()) return std::nullopt;
    std::vector<std::string> lines;
    if (!flagged.empty()) {
        std::vector<std::string> items;
        // With three nodes reporting a namespace and two of them flagged, its item reads as 2 of
        // 3.
        for (const auto& [ns, nodes] : flagged) {
            size_t total = holding[ns] ? holding[ns] : nodes.size();
            items.push_back(ns + " (" + std::to_string(nodes.size()) + " of " + count_of(total, "node") + ")");
        }
        lines.push_back("Namespaces in stop-writes: " + summary(items) + ".");
    }
    lines.push_back("Run `show stop-writes` for the triggering metrics.");
    return BundleWarning{"stop-writes", DiagSeverity::ERROR,
                         "This cluster was in stop-writes when the bundle was collected", std::move(lines)};
}

// Looks for two kinds of trouble: nodes that themselves report bad membership, and nodes whose
// key, principal or size differ from one another. The second kind needs no notion of a correct
// value; more than one distinct value in a set is enough.
std::optional<BundleWarning> CollectinfoDiagnostics::check_cluster_state() {
    // Sorted up front, so the two node lists filled in the loop come out in node order without a
    // sort of their own.
    NodeViews service = in_node_order(read("statistics", "service"));
    if (service.empty()) return std::nullopt;
    std::vector<std::string> no_integrity, no_member;
    std::set<std::string> keys, principals;
    std::set<Int> sizes;
    for (const auto& [node, view] : service) {
        const Value& s = *view;
        if (is_false_word(stat_of(s, "cluster_integrity"))) no_integrity.push_back(node);
        if (is_false_word(stat_of(s, "cluster_is_member"))) no_member.push_back(node);
        // A node with no key, or an empty one, adds nothing to the set. Otherwise a gap in the
        // bundle would look like a second cluster. The principal gets the same treatment, and a
        // size that cannot be read is dropped as well.
        if (std::string k = text_of(stat_of(s, "cluster_key")); !stat_of(s, "cluster_key").is_none() && !k.empty())
            keys.insert(k);
        if (std::string p = text_of(stat_of(s, "cluster_principal"));
            !stat_of(s, "cluster_principal").is_none() && !p.empty())
            principals.insert(p);
        if (auto size = read_int(stat_of(s, "cluster_size"))) sizes.insert(*size);
    }
    std::vector<std::string> lines, disagreements;
    if (!no_integrity.empty()) lines.push_back("cluster_integrity is false on: " + summary(no_integrity) + ".");
    if (!no_member.empty())
        lines.push_back("cluster_is_member is false, so these nodes had formed no cluster of their own: " +
                        summary(no_member) + ".");
    // Three nodes reporting keys A, A and B leave two entries in the set, which counts as a
    // disagreement; A on all three leaves one and says nothing.
    if (keys.size() > 1)
        disagreements.push_back(std::to_string(keys.size()) + " cluster keys (" + summary(sorted(keys)) + ")");
    if (principals.size() > 1)
        disagreements.push_back(std::to_string(principals.size()) + " principals (" + summary(sorted(principals)) +
                                ")");
    if (sizes.size() > 1) {
        // The sizes were kept as integers so that they list in numeric order, 9 before 10; as
        // strings they would come out the other way round.
        std::vector<std::string> texts;
        for (Int s : sizes) texts.push_back(std::to_string(static_cast<long long>(s)));
        disagreements.push_back(std::to_string(sizes.size()) + " cluster sizes (" + summary(texts) + ")");
    }
    // Disagreement brings its own explanation and command, so the shorter hint in the other branch
    // is for membership flags alone. With neither, `lines` stays empty and no finding is made.
    if (!disagreements.empty()) {
        lines.push_back("Nodes do not agree on the cluster they are in: " + join(disagreements, ", ") + ".");
        lines.push_back("That is a split cluster, or a cluster that re-formed while the bundle was being collected. "
                        "`info network` shows which nodes agree.");
    } else if (!lines.empty()) {
        lines.push_back("Run `info network` for the per-node view.");
    }
    if (lines.empty()) return std::nullopt;
    return BundleWarning{"cluster-state", DiagSeverity::WARNING, "Cluster membership was unhealthy at collection time",
                         std::move(lines)};
}

// Node counts come from the service statistics where possible, the namespaces from the namespace
// statistics.
std::optional<BundleWarning> CollectinfoDiagnostics::check_migrations() {
    // Counts incoming and outgoing partitions per node, so never summed.
    size_t by_service = 0;
    // This counts nodes, not partitions: a node adds one however many partitions it has left, and
    // nothing when the figure is zero or unreadable.
    for (const auto& [node, s] : read("statistics", "service"))
        if (auto left = read_int(stat_of(*s, "migrate_partitions_remaining")); left && *left > 0) ++by_service;
    // The largest remainder seen on one node, per namespace. If one node has 10 outgoing and 5
    // incoming and another has 0 and 20, the per-node sums are 15 and 20, and 20 is kept.
    std::map<std::string, Int> most;
    std::set<std::string> by_namespace;
    for (const auto& [node, namespaces] : read("statistics", "namespace"))
        for_each_namespace(*namespaces, [&, &node = node](const std::string& ns, const Value& stats) {
            // A direction that is missing counts as zero, so one readable figure is enough to show
            // a migration.
            Int left = read_int(stat_of(stats, "migrate_tx_partitions_remaining")).value_or(0) +
                       read_int(stat_of(stats, "migrate_rx_partitions_remaining")).value_or(0);
            // Must come before `most[ns]`, which creates an entry: an idle namespace would
            // otherwise be listed with 0 and `most.empty()` would no longer mean that none is
            // migrating. The return leaves only the lambda, so the node's other namespaces are
            // still visited.
            if (left <= 0) return;
            Int& kept = most[ns];
            kept = std::max(kept, left);
            by_namespace.insert(node);
        });
    // Either source alone is enough: one subsection may have failed.
    if (!by_service && most.empty()) return std::nullopt;
    // The service count wins when it is not zero. The fallback is a set, so a node migrating two
    // namespaces still counts as one node.
    size_t count = by_service ? by_service : by_namespace.size();
    std::vector<std::string> lines;
    if (!most.empty()) {
        std::vector<std::string> items;
        for (const auto& [ns, n] : most) items.push_back(ns + "=" + std::to_string(static_cast<long long>(n)));
        lines.push_back("Namespaces migrating (most partitions remaining on any one node): " + summary(items) + ".");
    } else {
        lines.push_back("The per-namespace migration statistics are not in this bundle, so which namespaces were "
                        "migrating cannot be read from it.");
    }
    lines.push_back("Object counts, storage usage, and per-node balance in this bundle are mid-flight. Run `info "
                    "namespace` for the per-namespace view.");
    return BundleWarning{"migrations", DiagSeverity::INFO, "Migrations were in progress on " + count_of(count, "node"),
                         std::move(lines)};
}

// Builds and editions are gathered as sets of distinct texts, and either set holding more than one
// entry raises the finding. Nodes without a usable value are left out, so missing metadata never
// looks like a mix.
std::optional<BundleWarning> CollectinfoDiagnostics::check_mixed_server_versions() {
    std::set<std::string> builds, editions;
    for (const auto& [node, build] : read("meta_data", "zvd_build"))
        if (!build->is_map() && !build->is_sequence() && !build->is_none() && !text_of(*build).empty())
            builds.insert(text_of(*build));
    // The edition's short form: the raw text would count each build twice.
    for (const auto& [node, edition] : read("meta_data", "edition"))
        if (std::string e = convert_edition_to_shortform(text_of(*edition)); !e.empty() && e != "N/E") editions.insert(e);
    std::vector<std::string> lines;
    if (builds.size() > 1) lines.push_back("Server builds present: " + summary(sorted(builds)) + ".");
    if (editions.size() > 1)
        lines.push_back("Server editions present: " + summary(sorted(editions)) +
                        ". A cluster is not supported with mixed editions.");
    if (lines.empty()) return std::nullopt;
    // The rolling-upgrade explanation is offered only when builds alone differ. Once editions
    // differ too, the line above has already called the mix unsupported, so an upgrade would be a
    // misleading excuse.
    if (builds.size() > 1 && editions.size() <= 1)
        lines.push_back("Expected mid rolling upgrade; otherwise the cluster is running unintended versions. Run "
                        "`summary` for the per-node breakdown.");
    else
        lines.push_back("Run `summary` for the per-node breakdown.");
    // When both differ, the title speaks of versions and the edition mix shows only in the lines.
    return BundleWarning{"mixed-server-versions", DiagSeverity::WARNING,
                         builds.size() > 1 ? "Cluster is running more than one server version"
                                           : "Cluster is running more than one server edition",
                         std::move(lines)};
}

std::optional<BundleWarning> CollectinfoDiagnostics::check_best_practices() {
    // Per node, so one node's recorded list never hides another's flag.
    std::set<std::string> failing_set, violated;
    for (const auto& [node, practices] : read("meta_data", "best_practices")) {
        // Text or a map in this place is not a list of practices, so it must not mark the node as
        // failing. The service flag further down can still add that node.
        if (!practices->truthy() || practices->is_text() || practices->is_map()) continue;
        failing_set.insert(node);
        if (practices->is_sequence())
            for (const Value& p : practices->as_list()) violated.insert(text_of(p));
        else
            violated.insert(text_of(*practices));
    }
    // The flag tells that a node fails but not which practice, so `failing_set` can have entries
    // while `violated` is empty; the "Violated" line is then left out. A node found by both
    // sources counts once because this is a set.
    for (const auto& [node, s] : read("statistics", "service"))
        if (is_true_word(stat_of(*s, "failed_best_practices"))) failing_set.insert(node);
    if (failing_set.empty()) return std::nullopt;
    std::vector<std::string> failing = sorted(failing_set);
    // Needed because the set gave string order, not node order.
    sort_nodes(failing);
    std::vector<std::string> lines = {"Nodes: " + summary(failing) + "."};
    if (!violated.empty()) lines.push_back("Violated: " + summary(sorted(violated)) + ".");
    lines.push_back("The server evaluates these at startup, so they persist until the underlying configuration is "
                    "fixed. Run `show best-practices` for the per-node breakdown.");
    return BundleWarning{"best-practices", DiagSeverity::WARNING,
                         std::to_string(failing.size()) + " " + plural(failing.size(), "node is", "nodes are") +
                             " violating Zorvan best-practices",
                         std::move(lines)};
}

// A node is listed as soon as its health data has content; the reasons are gathered separately and
// may stay empty.
std::optional<BundleWarning> CollectinfoDiagnostics::check_health_outliers() {
    std::vector<std::string> outliers;
    std::set<std::string> reasons;
    for (const auto& [node, health] : read("meta_data", "health")) {
        // A node without outliers carries a placeholder such as {"outlier0": {}}.
        if (health->is_text() || !has_content(*health)) continue;
        outliers.push_back(node);
        // Content in another shape still leaves the node flagged, since it was added above, but
        // there are no named outliers to take a reason from.
        if (!health->is_map()) continue;
        for (const auto& [name, outlier] : health->as_map()) {
            if (!outlier.is_map()) continue;
            const Value& reason = member(outlier, "reason");
            // The confidence stands in when an outlier gives no reason, so the "Reported as" line
            // can mix both kinds. An outlier with neither adds nothing.
            const Value& said = has_content(reason) ? reason : member(outlier, "confidence");
            if (has_content(said)) reasons.insert(text_of(said));
        }
    }
    if (outliers.empty()) return std::nullopt;
    sort_nodes(outliers);
    std::vector<std::string> lines = {"Nodes: " + summary(outliers) + "."};
    if (!reasons.empty()) lines.push_back("Reported as: " + summary(sorted(reasons)) + ".");
    lines.push_back("The server compares each node against its peers, so an outlier is usually a node behaving "
                    "differently from the rest. Compare the flagged nodes with `show statistics`.");
    return BundleWarning{"health-outliers", DiagSeverity::WARNING,
                         "The server flagged " + count_of(outliers.size(), "node") + " as a health outlier",
                         std::move(lines)};
}

// Collects the nonzero counts per namespace and node, then condenses each namespace to a total, a
// node count and its worst node.
std::optional<BundleWarning> CollectinfoDiagnostics::check_partition_availability() {
    // Namespace -> (node, count) in bundle order.
    using Counts = std::map<std::string, std::vector<std::pair<std::string, Int>>>;
    Counts dead, unavailable;
    for (const auto& [node, namespaces] : read("statistics", "namespace"))
        for_each_namespace(*namespaces, [&, &node = node](const std::string& ns, const Value& stats) {
            // Zero and unreadable counts are not stored. A namespace therefore appears only with
            // at least one affected node, and `clauses` relies on that when it dereferences
            // `worst`.
            if (auto n = read_int(stat_of(stats, "dead_partitions")); n && *n != 0) dead[ns].emplace_back(node, *n);
            if (auto n = read_int(stat_of(stats, "unavailable_partitions")); n && *n != 0)
                unavailable[ns].emplace_back(node, *n);
        });
    if (dead.empty() && unavailable.empty()) return std::nullopt;
    auto clauses = [](const Counts& counts) {
        std::vector<std::string> out;
        for (const auto& [ns, per_node] : counts) {
            Int total = 0;
            // Points into `per_node`, which does not change during the loop. The strict comparison
            // keeps the first node in bundle order on a tie: counts 3, 5 and 5 on nodes A, B and C
            // give 13 across 3 nodes, worst B = 5.
            const std::pair<std::string, Int>* worst = nullptr;
            for (const auto& c : per_node) {
                total += c.second;
                if (!worst || c.second > worst->second) worst = &c;
            }
            out.push_back(ns + " " + std::to_string(static_cast<long long>(total)) + " across " +
                          count_of(per_node.size(), "node") + " (worst " + worst->first + " = " +
                          std::to_string(static_cast<long long>(worst->second)) + ")");
        }
        return summary(out);
    };
    std::vector<std::string> lines;
    if (!dead.empty()) lines.push_back("dead_partitions (data lost, no copy left in the cluster): " + clauses(dead) + ".");
    if (!unavailable.empty())
        lines.push_back("unavailable_partitions (data exists but cannot be read or written): " + clauses(unavailable) +
                        ".");
    // One affected namespace with strong consistency on, on one node's configuration, is enough to
    // switch the advice for the whole finding. Namespaces without dead or unavailable partitions
    // have no say.
    bool strong_consistency = false;
    for (const auto& [node, namespaces] : read("config", "namespace"))
        for_each_namespace(*namespaces, [&](const std::string& ns, const Value& conf) {
            // `count` is used because `[]` would add empty entries to the maps.
            if ((dead.count(ns) || unavailable.count(ns)) && is_true_word(stat_of(conf, "strong-consistency")))
                strong_consistency = true;
        });
    lines.push_back(strong_consistency ? "Run `show roster`: for a strong-consistency namespace this usually means the "
                                         "roster no longer covers every partition."
                                       : "These are normally zero outside strong consistency. Check the namespace "
                                         "configuration.");
    return BundleWarning{"partition-availability", DiagSeverity::ERROR,
                         "Partitions were dead or unavailable at collection time", std::move(lines)};
}

// Judges skew against each namespace's own stop-writes threshold when the summary has one, and
// otherwise falls back to a fixed limit on the skew the service statistics report.
std::optional<BundleWarning> CollectinfoDiagnostics::check_clock_skew() {
    static const std::string kNtp =
        "Strong consistency, expiration, and truncate all depend on synchronized clocks. Check NTP on every node.";
    struct Skew {
        Int threshold = 0, usage = 0;
        bool stop_writes = false;
    };
    // The namespace with the lowest threshold and the highest skew is the
    // one that stops writes first.
    std::map<std::string, Skew> per_namespace;
    for (const auto& [node, entries] : stop_writes_summary())
        for (const auto& [key, e] : entries) {
            // The summary also holds other metrics. Clock-skew entries without a namespace or a
            // threshold cannot be compared with anything, so they are skipped, and if no entry is
            // left the fallback below takes over.
            if (e.metric != "cluster_clock_skew_ms" || !e.namespace_ || e.namespace_->empty() || !e.metric_threshold)
                continue;
            auto threshold = read_int(*e.metric_threshold);
            auto usage = read_int(e.metric_usage);
            if (!threshold || !usage) continue;
            // `try_emplace` leaves an existing entry alone, so the first node sets the values and
            // later ones are merged in below. Nodes with threshold 20000 and usage 4000, then
            // 15000 and 12000, merge to 15000 and 12000; 4 * 12000 = 48000 reaches 3 * 15000 =
            // 45000, so the namespace is approaching.
            auto [it, fresh] = per_namespace.try_emplace(*e.namespace_, Skew{*threshold, *usage, e.stop_writes});
            if (fresh) continue;
            it->second.threshold = std::min(it->second.threshold, *threshold);
            it->second.usage = std::max(it->second.usage, *usage);
            it->second.stop_writes = it->second.stop_writes || e.stop_writes;
        }
    // No namespace offered a usable threshold, so only the size of the skew can be judged.
    if (per_namespace.empty()) {
        Int worst = 0;
        for (const auto& [node, s] : read("statistics", "service"))
            worst = std::max(worst, read_int(stat_of(*s, "cluster_clock_skew_ms")).value_or(0));
        // The limit itself is reported: 999 ms stays silent, while 1000 ms gives a finding of 1.0
        // s.
        if (worst < CLOCK_SKEW_WARN_MS) return std::nullopt;
        return BundleWarning{"clock-skew", DiagSeverity::WARNING,
                             "Clock skew between nodes reached " + one_decimal_seconds(worst) + " s",
                             {"This bundle records no clock-skew stop-writes threshold for any namespace, so how close "
                              "that is to refusing writes cannot be read from it.",
                              kNtp}};
    }
    std::vector<std::string> refusing, approaching;
    Int highest = 0;
    for (const auto& [ns, s] : per_namespace) {
        // Taken over all namespaces, including those still well below their threshold.
        highest = std::max(highest, s.usage);
        // Integer division drops the fraction, so a threshold of 15500 ms shows as 15 s. The
        // comparisons below use the full milliseconds.
        std::string item = ns + " (" + std::to_string(static_cast<long long>(s.threshold / 1000)) + " s)";
        // Tested first, so a namespace lands in one list at most. The recorded flag counts even
        // where the usage in the bundle is below the threshold.
        if (s.stop_writes || s.usage >= s.threshold) refusing.push_back(std::move(item));
        else if (4 * s.usage >= 3 * s.threshold) approaching.push_back(std::move(item));  // 75 %, in integers
    }
    // The fixed limit plays no part here: with a threshold of 20000 ms, a skew of 5000 ms is well
    // above `CLOCK_SKEW_WARN_MS` and still gives no finding.
    if (refusing.empty() && approaching.empty()) return std::nullopt;
    std::vector<std::string> lines;
    if (!refusing.empty())
        lines.push_back("Past the stop-writes threshold for " + summary(refusing) +
                        ", so writes were being refused there.");
    if (!approaching.empty()) lines.push_back("Approaching the stop-writes threshold for " + summary(approaching) + ".");
    lines.push_back(kNtp);
    return BundleWarning{"clock-skew", DiagSeverity::WARNING,
                         "Clock skew between nodes reached " + one_decimal_seconds(highest) + " s", std::move(lines)};
}

}  // namespace zv
