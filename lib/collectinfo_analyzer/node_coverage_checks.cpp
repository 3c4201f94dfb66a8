// The node coverage diagnostics: nodes missing from the bundle or empty in
// it, peers that could not see each other, host-information coverage,
// per-node section failures and partly answering nodes. With a matching
// sidecar entry they report what the collector recorded; without one the
// missing-node check infers candidates from the data and says so.
#include <algorithm>
#include <set>

#include "lib/collectinfo_analyzer/bundle_diagnostics.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_snapshot.h"
#include "lib/collectinfo_analyzer/diagnostics_text.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"

namespace zv {

using namespace diag;

namespace {

// Messages appear under the name bundle_diagnostics, not under this file's own name, so use that
// name when filtering the log.
Logger& log() { return get_logger("lib.collectinfo_analyzer.bundle_diagnostics"); }

// Sorting has to come first, because std::unique drops a repeated key only when it stands next to
// its twin: B, A, B becomes A, B, B and then A, B. The list is taken by value so that a caller can
// move its own in.
std::vector<std::string> distinct_in_node_order(std::vector<std::string> keys) {
    sort_nodes(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace

// Reports what the collector recorded about nodes it lost, or hands over to infer_missing_nodes
// when the snapshot has no sidecar entry. Four inputs can raise the finding: dropped nodes,
// missing nodes, a reconciliation error and failed peer queries. An empty result means that none
// of them applies.
std::optional<BundleWarning> CollectinfoDiagnostics::check_dropped_or_missing_nodes() {
    if (!has_meta()) return infer_missing_nodes();
    const Value& entry = snapshot_meta();
    const Value& d = map_field(entry, "discrepancies");
    std::vector<Value> dropped = object_entries(d, "dropped_during_collection");
    std::string detection_error = text_of(member(d, "detection_error"));
    // An absent field is cleared by hand, so that whatever text text_of makes of a none value is
    // not taken for a recorded error.
    if (member(d, "detection_error").is_none()) detection_error.clear();
    // When reconciliation failed before it could list dropped nodes, the entry's own no_data_nodes
    // stand in for them. Each key is wrapped in a map with a node_key field, so that
    // node_list_lines can treat these like recorded entries.
    if (!detection_error.empty() && dropped.empty())
        for (const auto& key : node_keys_field(entry, "no_data_nodes"))
            dropped.push_back(Value(Map{{Value("node_key"), Value(key)}}));
    std::vector<Value> missing = object_entries(d, "missing_from_collection");
    std::vector<std::string> peer_failures = node_keys_field(d, "down_detection_failed_nodes");
    // A limited collection leaves the others out on purpose: the node
    // selection finding names them.
    if (collection_limited()) missing.clear();
    // This test must follow the clearing above: a limited collection whose sole discrepancy is
    // nodes left out on purpose ends here without a finding.
    if (dropped.empty() && missing.empty() && detection_error.empty() && peer_failures.empty()) return std::nullopt;

    // The lines that limit what can be known come first, then the collected count, then the node
    // lists, so a reader meets the caveats before the names.
    std::vector<std::string> lines;
    if (!detection_error.empty())
        lines.push_back("Node reconciliation did not complete during collection (" + detection_error +
                        "), so nodes advertised by the cluster but never collected cannot be confirmed for this "
                        "bundle.");
    if (!peer_failures.empty())
        lines.push_back("Peer queries failed on " + count_of(peer_failures.size(), "node") + " during collection (" +
                        summary(peer_failures) +
                        "), so the down-node reconciliation is incomplete: the recorded down-node list may miss "
                        "nodes those nodes knew about.");
    const Value& expected = list_field(entry, "expected_nodes");
    const Value& responded = list_field(entry, "responded_nodes");
    // Both lists must hold something, otherwise the ratio is left out. With five expected and
    // three responding nodes the line reads "Collected 3 of 5 nodes".
    if (!expected.empty() && !responded.empty())
        lines.push_back("Collected " + std::to_string(responded.size()) + " of " + std::to_string(expected.size()) +
                        " nodes zvsh was connected to.");
    if (!dropped.empty()) {
        size_t n = dropped.size();
        lines.push_back(std::to_string(n) + " " + plural(n, "node was", "nodes were") +
                        " connected to but returned no data, so " + plural(n, "it is", "they are") +
                        " absent from every command below:");
        for (auto& l : node_list_lines(dropped, dropped_cause)) lines.push_back(std::move(l));
    }
    if (!missing.empty()) {
        size_t n = missing.size();
        lines.push_back(std::to_string(n) + " " + plural(n, "node was", "nodes were") +
                        " advertised as a cluster peer but never collected, so zvsh never connected to " +
                        plural(n, "it", "them") + ":");
        for (auto& l : node_list_lines(missing, missing_cause)) lines.push_back(std::move(l));
    }
    // The early return has already ruled out four empty inputs, so here an error or a failed peer
    // query is what remains. No node is known to be absent, hence a separate id and a title that
    // speaks of the reconciliation alone.
    if (dropped.empty() && missing.empty())
        return BundleWarning{"node-discrepancy-detection-failed", DiagSeverity::WARNING,
                             "Node reconciliation did not complete during collection", std::move(lines)};
    return BundleWarning{"dropped-or-missing-nodes", DiagSeverity::WARNING, "Cluster nodes are missing from this bundle",
                         std::move(lines)};
}

// Looks for missing nodes through two independent signs: a cluster_size larger than the number of
// nodes present, and advertised peers that match no known address. Either one is enough for a
// finding, and both can appear together.
std::optional<BundleWarning> CollectinfoDiagnostics::infer_missing_nodes() {
    std::vector<std::string> lines;
    std::optional<Int> largest;
    // Nodes may disagree on the size, so the largest one counts. A node without a readable
    // cluster_size is passed over, and `largest` stays unset if no node has one.
    for (const auto& [node, service] : read("statistics", "service"))
        if (auto size = read_int(stat_of(*service, "cluster_size")); size && (!largest || *size > *largest))
            largest = size;
    size_t present = node_names().size();
    // The count is cast to the signed type before comparing, and the subtraction happens inside
    // the branch, so the difference is positive when it is cast back to size_t. A cluster_size of
    // 5 with 3 nodes present gives 2 missing.
    if (largest && *largest > static_cast<Int>(present)) {
        size_t missing = static_cast<size_t>(*largest - static_cast<Int>(present));
        lines.push_back("Nodes report a cluster_size of " + std::to_string(static_cast<long long>(*largest)) +
                        " but only " + std::to_string(present) + " " + plural(present, "node is", "nodes are") +
                        " present, so this bundle may be missing " + count_of(missing, "node") + ".");
    }
    // A node's key is the address the collector used, while its peers
    // advertise the address of their own network: own endpoints count too.
    std::set<std::string> known(node_keys().begin(), node_keys().end());
    // Own endpoints merely widen the known set, so a failure to read them does not stop the check.
    // The price is that alternate addresses of collected nodes may then be listed as unknown, a
    // case that the message below allows for.
    try {
        // Endpoints count just for nodes that are present in the bundle. Taking in those of
        // another node would hide the very peer this check looks for.
        for (const auto& [node, endpoints] : snapshot_->get_own_endpoints())
            if (node_names().find(node)) known.insert(endpoints.begin(), endpoints.end());
    } catch (const std::exception& e) {
        log().debug(std::string("Could not read the nodes' own endpoints: ") + e.what());
    }
    std::vector<std::string> unknown;
    for (const auto& [node, peers] : snapshot_->get_advertised_peers())
        for (const auto& peer : peers)
            if (!known.count(peer)) unknown.push_back(peer);
    // Several nodes usually advertise the same peer, so an unknown address can be in the list once
    // per advertising node until the duplicates go.
    unknown = distinct_in_node_order(std::move(unknown));
    if (!unknown.empty())
        lines.push_back("Advertised as cluster peers but not present in the bundle: " + summary(unknown) +
                        ". These may be uncollected nodes or alternate addresses of collected ones.");
    // The closing caveat is added after this test, so that it can't turn an otherwise empty result
    // into a finding.
    if (lines.empty()) return std::nullopt;
    lines.push_back("These are inferred from the collected data rather than read from collection metadata, so they "
                    "name candidates rather than facts.");
    // The id is the same as for the recorded variant, so code that keys on it sees one kind of
    // finding. The title differs, because it says "may be missing".
    return BundleWarning{"dropped-or-missing-nodes", DiagSeverity::WARNING, "This bundle may be missing cluster nodes",
                         std::move(lines)};
}

// Relies on what was recorded live and has no fallback: without a sidecar entry nothing is
// reported, and the collected data is not searched for a substitute.
std::optional<BundleWarning> CollectinfoDiagnostics::check_peer_visibility() {
    if (!has_meta()) return std::nullopt;
    const Value& d = map_field(snapshot_meta(), "discrepancies");
    auto recorded = [&](std::string_view key) {
        std::vector<std::string> out;
        for (const Value& v : list_field(d, key).as_list()) out.push_back(text_of(v));
        return out;
    };
    // The two lists look at the problem from opposite ends. `down` holds nodes that others could
    // not reach, `blind` holds nodes that could not see others, and one node may be in both.
    std::vector<std::string> down = recorded("cluster_down_nodes"), blind = recorded("visibility_error_nodes");
    std::vector<std::string> lines;
    if (!down.empty()) lines.push_back("Named in other nodes' peer lists but unreachable by them: " + summary(down) + ".");
    if (!blind.empty()) lines.push_back("Could not see every other node in the cluster: " + summary(blind) + ".");
    if (lines.empty()) return std::nullopt;
    lines.push_back("Recorded live while collecting, so it reflects the cluster at that moment. Check heartbeat "
                    "configuration and the network between them.");
    return BundleWarning{"peer-visibility", DiagSeverity::WARNING, "Nodes could not see each other at collection time",
                         std::move(lines)};
}

// Sorts the answering nodes into covered and uncovered ones and returns the first case that fits.
// The order is: SSH failures recorded per node, no coverage at all, the normal shape of a
// collection without SSH, and last a partial coverage. Later branches rely on earlier ones having
// returned.
std::optional<BundleWarning> CollectinfoDiagnostics::check_missing_sysinfo() {
    std::vector<std::string> answering, covered, uncovered;
    for (const auto& key : node_keys())
        if (!nodes_without_data().count(key)) answering.push_back(key);
    if (answering.empty()) return std::nullopt;  // a node that returned nothing is reported as dropped
    for (const auto& key : answering) (snapshot_->has_sys_data(key) ? covered : uncovered).push_back(key);

    // Three states are kept apart: files found, files not found, and listing failed.
    // `files_absent` is true just for the second, so a listing error never leads to the claim that
    // the files are missing.
    std::optional<bool> host_files;  // unknown when the bundle cannot be listed
    try {
        host_files = !handler_.bundle_files({"sysinfo.log", "zorvan.conf"}).empty();
    } catch (const std::exception& e) {
        log().debug(std::string("Could not enumerate bundle files: ") + e.what());
    }
    bool files_absent = host_files.has_value() && !*host_files;
    const Value& ssh_flag = member(collection_flags(), "enable_ssh");
    // Stays unset when the bundle records no enable_ssh flag, which is different from a recorded
    // false. The explanation further down words the two cases differently.
    std::optional<bool> ssh;
    if (!ssh_flag.is_none()) ssh = is_true_word(ssh_flag);
    const size_t n = answering.size();

    // An unknown flag counts as "not used" here, since the message states outright that
    // --enable-ssh was given.
    if (!uncovered.empty() && ssh.value_or(false)) {
        // No cause is claimed for a node that the sidecar says nothing about.
        std::vector<std::string> failed;
        if (has_meta()) {
            const Value& nodes = map_field(snapshot_meta(), "nodes");
            for (const auto& key : uncovered)
                if (text_of(member(member(nodes, key), "sysinfo_source")) == SysinfoSource::NONE) failed.push_back(key);
        }
        if (!failed.empty())
            return BundleWarning{
                "ssh-sysinfo-gap", DiagSeverity::WARNING,
                "--enable-ssh was used but system information is missing for " + std::to_string(failed.size()) +
                    " of " + std::to_string(n) + " nodes",
                {"No host-level data for " + summary(failed) + ". SSH to those hosts failed during collection.",
                 "Nothing in the bundle describes their OS, CPU, memory, disks or network settings, and `summary` "
                 "reports no OS version for them."}};
    }
    if (covered.empty()) {
        std::vector<std::string> lines = {
            "No host-level data was captured for any of the " + std::to_string(n) +
            " nodes, so nothing in the bundle describes their OS, CPU, memory, disks or network settings and "
            "`summary` reports no OS version."};
        std::string why = "collectinfo gathers system statistics locally for the node it runs on and over SSH for "
                          "every other node, so ";
        // This asks whether the flag was recorded, not whether it was on. The value itself is
        // looked at in the next branch.
        if (!ssh)
            why += "this bundle was either collected from a host that is not an Zorvan node without --enable-ssh, or "
                   "collected with --enable-ssh and SSH failed for every node. This bundle records no collection "
                   "flags, so the two cannot be told apart.";
        else if (*ssh)
            why += "--enable-ssh was requested and SSH reached no node, and collectinfo did not run on a cluster node "
                   "either.";
        else
            why += "this bundle was collected from a host that is not an Zorvan node, without --enable-ssh.";
        lines.push_back(std::move(why));
        if (files_absent)
            lines.push_back("The bundle also has no sysinfo.log and no zorvan.conf, which are only ever collected when "
                            "zvsh runs on a cluster node.");
        return BundleWarning{"missing-sysinfo", DiagSeverity::WARNING, "No system information in this bundle",
                             std::move(lines)};
    }
    // At least one node is covered by now. One covered node out of four is what a run on a cluster
    // node without SSH yields, so it raises nothing unless the host files are absent too. Two out
    // of four go on to the partial finding.
    if (uncovered.empty() || covered.size() <= 1) {
        // The ordinary shape of a collection without SSH.
        if (!files_absent) return std::nullopt;
        std::string who = uncovered.empty() ? "every node that responded" : summary(covered);
        return BundleWarning{"missing-sysinfo-files", DiagSeverity::INFO, "Bundle has no sysinfo.log or zorvan.conf",
                             {"System statistics were captured for " + who +
                              ", but the two host files zvsh writes only when it runs on a cluster node are absent."}};
    }
    // Reached with two or more covered nodes and at least one uncovered node, which a purely local
    // collection would not produce.
    std::vector<std::string> lines = {
        "Captured for " + summary(covered) + ". No host-level data for the other " +
            (uncovered.size() == 1 ? std::string("node") : std::to_string(uncovered.size()) + " nodes") + ": " +
            summary(uncovered) + ".",
        "Nothing describes the uncovered nodes' OS, CPU, memory, disks or network settings, and `summary` reports no "
        "OS version for them."};
    if (files_absent) lines.push_back("The bundle has no sysinfo.log and no zorvan.conf either.");
    return BundleWarning{"partial-sysinfo", DiagSeverity::INFO,
                         "System information covers " + std::to_string(covered.size()) + " of " + std::to_string(n) +
                             " nodes",
                         std::move(lines)};
}

// Turns the errors recorded per node into one row for each node with lasting losses, and counts
// the errors that a retry cured. Rows lead to a warning with a table, cured errors alone to an
// informational note, and neither to nothing.
std::optional<BundleWarning> CollectinfoDiagnostics::check_node_collection_errors() {
    if (!has_meta()) return std::nullopt;
    const Value& nodes = map_field(snapshot_meta(), "nodes");
    if (nodes.empty()) return std::nullopt;
    // Sets merge repeated errors, so two failures of one section with the same label and reason
    // show up once, and they keep the joined text in a stable alphabetical order.
    struct Row {
        std::string key;
        std::set<std::string> labels;
        std::set<std::string> reasons;
    };
    std::vector<Row> rows;
    size_t recovered = 0;
    std::vector<Value> keys = nodes.as_map().keys();
    std::sort(keys.begin(), keys.end());
    for (const Value& key : keys) {
        const Value& record = nodes.at(key);
        Row row{text_of(key), {}, {}};
        for (const Value& e : object_entries(record, "errors")) {
            // Unsupported sections are skipped before the retry test, so they are not counted as
            // recovered either.
            const Value& cls = member(e, "error_class");
            // A section the cluster never had is no lost data.
            if (text_of(cls) == CollectinfoErrorClass::UNSUPPORTED) continue;
            if (is_true_word(member(e, "recovered_on_retry"))) {
                ++recovered;
                continue;
            }
            std::string section = text_field(e, "section");
            if (section.empty()) section = "?";
            std::string detail = text_field(e, "detail");
            // The pointer is used after the loop ends, so it has to refer to data that outlives
            // whatever read() returns.
            const Value* stanza = nullptr;
            for (const auto& [node, view] : read(section))
                if (node == row.key) stanza = view;
            // The label depends on what the node still holds. An error in statistics with detail
            // namespace becomes "statistics/namespace" if other server data is there, and plain
            // "statistics" if nothing is left. Without a detail the first case reads "statistics
            // (partial)".
            if (stanza && stanza_has_server_data(section, *stanza))
                row.labels.insert(detail.empty() ? section + " (partial)" : section + "/" + detail);
            else
                row.labels.insert(section);
            row.reasons.insert(cls.is_none() ? std::string("?")
                                             : std::string(collectinfo_error_class_reason(text_of(cls))));
        }
        // A node whose errors were all recovered or unsupported has no labels and gets no row.
        if (!row.labels.empty()) rows.push_back(std::move(row));
    }
    if (rows.empty()) {
        if (!recovered) return std::nullopt;
        return BundleWarning{"node-collection-errors", DiagSeverity::INFO,
                             std::to_string(recovered) + " transient collection " + plural(recovered, "error") +
                                 " recovered on retry",
                             {"Nothing is missing from this bundle as a result."}};
    }
    // Keys were sorted by value before, and the stable sort keeps that order for nodes that
    // node_less treats as equal, so the same bundle gives the same table each time.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return node_less(a.key, b.key); });
    size_t shown = std::min(rows.size(), NODE_LIST_LIMIT);
    Value table_rows = Value::empty_map();
    std::vector<std::string> table_lines;
    // These flags are set from the displayed rows alone, so the notes below explain just the label
    // forms a reader can find in the table.
    bool alone = false, partial = false, subsection = false;
    for (size_t i = 0; i < shown; ++i) {
        const Row& r = rows[i];
        std::string sections = join(std::vector<std::string>(r.labels.begin(), r.labels.end()), ", ");
        std::string reason = join(std::vector<std::string>(r.reasons.begin(), r.reasons.end()), ", ");
        table_rows[r.key] = Value(Map{{Value("sections"), Value(sections)}, {Value("reason"), Value(reason)}});
        table_lines.push_back("  " + r.key + ": " + sections + " (" + reason + ")");
        for (const auto& label : r.labels) {
            // The suffix is tested first because a partial label carries no detail, whereas the
            // slash test is what tells a subsection from a section named alone.
            if (label.ends_with(" (partial)")) partial = true;
            else if (label.find('/') != std::string::npos) subsection = true;
            else alone = true;
        }
    }
    std::vector<std::string> lines;
    if (alone)
        lines.push_back("Sections named alone are empty for those nodes: commands reading them show no rows rather "
                        "than reporting an error.");
    if (partial)
        lines.push_back("Sections marked (partial) still hold data for those nodes, so treat them as incomplete rather "
                        "than empty.");
    if (subsection)
        lines.push_back("An entry like statistics/namespace means only that subsection is missing or incomplete; the "
                        "rest of its section was collected.");
    if (recovered)
        lines.push_back(std::to_string(recovered) + " further " + plural(recovered, "error") +
                        " recovered on retry; nothing is missing as a result.");
    if (rows.size() > shown)
        lines.push_back("Showing " + std::to_string(shown) + " of " + std::to_string(rows.size()) +
                        " affected nodes; the full list and the error messages are in collectinfo_meta.json inside "
                        "the bundle.");
    BundleWarning w{"node-collection-errors", DiagSeverity::WARNING,
                    "Collection failed for some sections on " + count_of(rows.size(), "node"), std::move(lines)};
    // The table and the plain lines carry the same rows in two forms, so a change to the columns
    // has to be made in both.
    w.table = render_node_errors_table(table_rows);
    w.table_lines = std::move(table_lines);
    return w;
}

// Names nodes that lack statistics or config although they returned something. The two tests are
// independent, so one node can be listed under both.
std::optional<BundleWarning> CollectinfoDiagnostics::check_partial_nodes() {
    std::vector<std::string> no_data, no_stats, no_config;
    auto with_content = [&](std::string_view section) {
        std::set<std::string> out;
        for (const auto& [node, view] : read(section))
            if (has_content(*view)) out.insert(node);
        return out;
    };
    // Both sets are computed once, before the loop over the nodes, which then needs just a lookup
    // for each key.
    const std::set<std::string> stats = with_content("statistics"), config = with_content("config");
    for (const auto& key : node_keys()) {
        // A node without any data is kept out of the other two lists, otherwise it would be named
        // three times for one cause.
        if (nodes_without_data().count(key)) {
            no_data.push_back(key);
            continue;
        }
        if (!stats.count(key)) no_stats.push_back(key);
        if (!config.count(key)) no_config.push_back(key);
    }
    std::vector<std::string> lines;
    // With a sidecar, the dropped-nodes finding already names them.
    if (!has_meta() && !no_data.empty()) lines.push_back("No Zorvan data at all for: " + summary(no_data) + ".");
    if (!no_stats.empty()) lines.push_back("No statistics for: " + summary(no_stats) + ".");
    if (!no_config.empty()) lines.push_back("No config for: " + summary(no_config) + ".");
    // With a sidecar, nodes without data add no line, so a bundle whose sole problem is such nodes
    // returns here and leaves them to the dropped-nodes finding.
    if (lines.empty()) return std::nullopt;
    lines.push_back("`show statistics` and `show config` will render those nodes blank.");
    return BundleWarning{"partial-nodes", DiagSeverity::WARNING, "Some nodes answered only part of the collection",
                         std::move(lines)};
}

}  // namespace zv
