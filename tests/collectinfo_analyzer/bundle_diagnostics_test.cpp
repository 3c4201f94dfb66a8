// The bundle diagnostics over generated bundles: one golden banner per
// variant (rendered plain, every finding kept), the boundaries of the age
// and skew checks, the single-command banner and its exit rule, and the
// shared text helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lib/collectinfo_analyzer/bundle_diagnostics.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"
#include "lib/collectinfo_analyzer/diagnostics_text.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/terminal.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace zv {
namespace bundle_diagnostics_test {

using test::BundleShape;
using test::node_key;
using namespace std::chrono;

// The same instant as kTaken below, written as a snapshot key. The two must change together, since
// ages are counted from kTaken while edits look the snapshot up under kTs.
const std::string kTs = "2024-03-01 10:15:02 UTC";
// Built from calendar parts in UTC, so no test depends on the local time zone. Bundle ages are
// given as offsets from it, such as kTaken + days(7).
const system_clock::time_point kTaken = sys_days(year{2024} / 3 / 1) + hours(10) + minutes(15) + seconds(2);

// A small healthy bundle that reports only who collected it: the host
// files present, one namespace, the collector's version this build's.
BundleShape base_spec() {
    // Variants start from this shape and change one thing or a few, so a finding added here would
    // turn up in every golden banner. Setting config_file to true keeps the host-file finding
    // away; the variants that want that finding switch it off again.
    BundleShape s;
    s.statistics = 3;
    s.namespaces = 1;
    s.sets = 1;
    s.config_file = true;
    return s;
}

// Returns a reference into the snapshot data, so an assignment through it edits the bundle before
// it is written. The data must hold at least one timestamp, because the result of max_element is
// dereferenced unchecked.
Value& node_of(Value& data, int i) {
    std::vector<Value> timestamps = data.as_map().keys();
    // Timestamps are fixed-width texts running from year to second, so the largest text is also
    // the latest time. With 10:14:02 and 10:15:02 on one day, the edit lands in the 10:15:02
    // snapshot.
    Value& clusters = data[*std::max_element(timestamps.begin(), timestamps.end())];  // the newest
    return clusters["zvtest"][node_key(i)];
}
// The helpers below build on this one and return references into the same tree. Such a reference
// should be used at once, since adding a key to a map on the way may move its values.
Value& zv(Value& data, int i) { return node_of(data, i)["zv_stat"]; }
Value& service(Value& data, int i) { return zv(data, i)["statistics"]["service"]; }
Value& ns_stats(Value& data, int i) { return zv(data, i)["statistics"]["namespace"]["test"]["service"]; }
Value& ns_config(Value& data, int i) { return zv(data, i)["config"]["namespace"]["test"]["service"]; }
Value& meta_data(Value& data, int i) { return zv(data, i)["meta_data"]; }
// The last snapshot record of the sidecar, which must have at least one. An edit that appends to
// the list or renames its key changes what this returns, or leaves it nothing to return, so such
// edits come after any use of it.
Value& record(Value& meta) { return meta["snapshots"].as_list().back(); }
Value& discrepancies(Value& meta) { return record(meta)["discrepancies"]; }
Value& flags(Value& meta) { return meta["collection"]["flags"]; }

// Takes the extra fields by value, so the caller's map stays as it was. An extra that is no map is
// replaced by an empty one, and node_key is set last, so it wins over a node_key among the extras.
Value node_entry(const std::string& key, Value extra = Value::empty_map()) {
    Value e = extra.is_map() ? extra : Value::empty_map();
    e["node_key"] = key;
    return e;
}

// Builds one entry of a node's error list in the sidecar. The defaults describe an error that was
// not recovered and has no detail.
Value error_entry(const std::string& section, const std::string& cls, const std::string& detail = "",
                  bool recovered = false) {
    Value e = Value::empty_map();
    e["section"] = section;
    e["error_class"] = cls;
    e["message"] = "boom";
    e["recovered_on_retry"] = recovered;
    // An empty detail leaves the key out altogether instead of storing a blank text, so both kinds
    // of entry, with and without the key, can be made.
    if (!detail.empty()) e["detail"] = detail;
    return e;
}

// One golden case. The defaults keep the version and age checks quiet: the running version equals
// the collector's 9.2.1, and one day is well under the seven at which age is reported. A null
// shape means the base bundle unchanged.
struct Variant {
    std::string name;
    std::function<void(BundleShape&)> shape;
    std::string running = "9.2.1";
    system_clock::time_point now = kTaken + hours(24);
};

// Opens the bundle as a zvsh of version `running` would at the time `now`, and returns the raw
// findings, before any sorting or filtering by the banner. They are held in a local vector, so
// they outlast the closed handler.
std::vector<BundleWarning> analyse(const std::string& dir, const std::string& running,
                                   system_clock::time_point now) {
    CollectinfoLogHandler h(dir, running);
    // The clock must be set before the findings are asked for, otherwise the age would be measured
    // from the real date and the results would change from day to day. The lambda holds its own
    // copy of `now`.
    h.set_diagnostics_clock([now] { return now; });
    std::vector<BundleWarning> findings = h.get_bundle_diagnostics();
    h.close();
    return findings;
}

// The name of a variant is also part of its golden file's name, banner_<name>.txt, so renaming one
// here means renaming the file. edit_snapshot changes the collected data and edit_sidecar the
// metadata beside it, which lets a case make the two disagree.
std::vector<Variant> variants() {
    return {
        {"clean", nullptr},
        {"version_older", nullptr, "9.3.0"},
        {"version_newer", nullptr, "9.1.0"},
        {"version_unparsed", nullptr, "development"},
        {"version_prerelease_matches", [](BundleShape& s) { s.zvsh_version = "9.2.1-rc1"; }},
        {"version_unknown", [](BundleShape& s) { s.zvsh_version = ""; }},
        {"meta_format_newer",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 // The format number is raised and the records move to another key, so a reader
                 // that looks for "snapshots" finds none.
                 m["meta_format_version"] = 2;
                 // Copied out first: adding the new key may move the old one.
                 Value snapshots = m["snapshots"];
                 m["snapshot_records"] = std::move(snapshots);
                 m.as_map().erase(Value("snapshots"));
             };
         }},
        {"meta_unreadable",
         [](BundleShape& s) { s.edit_sidecar = [](Value& m) { record(m)["timestamp"] = "2024-02-01 00:00:00 UTC"; }; }},
        {"no_usable_nodes",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // The three nodes of the base bundle. Their keys stay in the cluster map, but
                 // both the zv_stat and the sys_stat side are gone.
                 for (int i = 0; i < 3; ++i) {
                     zv(d, i) = Value::empty_map();
                     node_of(d, i).as_map().erase(Value("sys_stat"));
                 }
             };
             s.edit_sidecar = [](Value& m) { m["collection"]["aborted"] = true; };  // never reached
         }},
        {"no_nodes",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // Here the node entries themselves are empty maps, whereas the case above leaves
                 // an empty zv_stat inside each.
                 for (int i = 0; i < 3; ++i) node_of(d, i) = Value::empty_map();
             };
         }},
        {"collection_aborted",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 m["collection"]["aborted"] = true;
                 // The count is a text, not a number, so the case also covers a number that
                 // arrives as a string.
                 m["collection"]["snapshot_count"] = "3";
             };
         }},
        {"single_node",
         [](BundleShape& s) { s.edit_sidecar = [](Value& m) { flags(m)["only_connect_seed"] = true; }; }},
        {"node_selection",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 // One selector without a port and one with a port, the two forms that
                 // selector_matches accepts for a plain address.
                 flags(m)["node_selection"] = Value{"10.0.0.7", "10.0.0.2:3000"};
                 discrepancies(m)["missing_from_collection"] =
                     Value{node_entry("10.0.0.7:3000"), node_entry("10.0.0.11:3000"), node_entry("10.0.0.70:3000")};
             };
         }},
        {"node_selection_malformed",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 flags(m)["node_selection"] = Value{"10.0.0.7"};
                 // The node key is the number 7 instead of a text. The list is spelled out with
                 // List because a single Value in braces can be taken as a copy of that Value
                 // rather than as a list of one.
                 discrepancies(m)["missing_from_collection"] = Value(List{Value(Map{{Value("node_key"), Value(7)}})});
                 m["collection"]["aborted"] = true;  // a finding that stays
             };
         }},
        {"twelve_dropped",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 Value dropped = Value::empty_list();
                 const char* classes[] = {"timeout", "auth", "unreachable", "corrupt", "other", "mystery"};
                 // Runs from 14 down to 3, which gives twelve nodes in descending order, so the
                 // input is not already sorted. The index modulo 6 spreads the six classes evenly:
                 // 14 gives "unreachable", 13 "auth", 12 "timeout", 11 "mystery", and so on, two
                 // nodes for each class.
                 for (int i = 14; i >= 3; --i)
                     dropped.push_back(node_entry(node_key(i), Value(Map{{Value("error_class"), Value(classes[i % 6])}})));
                 discrepancies(m)["dropped_during_collection"] = dropped;
                 Value expected = Value::empty_list();
                 // Fifteen expected nodes, 0 to 14: the twelve dropped ones and the three that the
                 // bundle holds.
                 for (int i = 0; i < 15; ++i) expected.push_back(node_key(i));
                 record(m)["expected_nodes"] = expected;
             };
         }},
        {"detection_error",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 discrepancies(m)["detection_error"] = "peers query timed out";
                 // This address belongs to one of the three nodes that the bundle does hold.
                 record(m)["no_data_nodes"] = Value{"10.0.0.3:3000"};
             };
         }},
        {"missing_and_peer_failures",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 discrepancies(m)["missing_from_collection"] = Value{
                     node_entry("10.0.0.9:3000", Value(Map{{Value("advertised_by"), Value("10.0.0.1:3000")}})),
                     node_entry("10.0.0.8:3000", Value(Map{{Value("reason"), Value(" alumni only ")}})),
                     node_entry("10.0.0.10:3000")};
                 discrepancies(m)["down_detection_failed_nodes"] = Value{"10.0.0.2:3000"};
             };
         }},
        {"peer_query_failures_only",
         [](BundleShape& s) {
             // The same failed peer query as in the case before, but with no missing node beside
             // it.
             s.edit_sidecar = [](Value& m) { discrepancies(m)["down_detection_failed_nodes"] = Value{"10.0.0.2:3000"}; };
         }},
        {"inferred_missing_nodes",
         [](BundleShape& s) {
             s.sidecar = false;
             s.edit_snapshot = [](Value& d) {
                 // Without a sidecar, missing nodes can only be inferred from the data. Two nodes
                 // report a cluster larger than the three collected, one with a number and one
                 // with a text, and they disagree on the size.
                 service(d, 0)["cluster_size"] = 5;
                 service(d, 1)["cluster_size"] = "4";
                 // Another collected node's own endpoint is no missing node.
                 meta_data(d, 1)["endpoints"].push_back(Value{"10.1.0.5", 3000});
                 // Node 0 sees the endpoint that was just given to node 1, so it must be
                 // recognised as a collected node under a second address.
                 meta_data(d, 0)["services"].push_back(Value{"10.1.0.5", 3000});
                 // No collected node has this endpoint, so it is the one that points to a node
                 // outside the bundle.
                 meta_data(d, 0)["services"].push_back(Value{"10.0.0.9", 3000});
             };
         }},
        {"peer_visibility",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 // The down node is outside the bundle, while the two with visibility errors are
                 // collected nodes, listed out of order.
                 discrepancies(m)["cluster_down_nodes"] = Value{"10.0.0.9:3000"};
                 discrepancies(m)["visibility_error_nodes"] = Value{"10.0.0.2:3000", "10.0.0.1:3000"};
             };
         }},
        {"ssh_sysinfo_gap",
         [](BundleShape& s) {
             // Only node 2 lacks host data, and the sidecar agrees: SSH was enabled and the node's
             // sysinfo source is "none".
             s.edit_snapshot = [](Value& d) { node_of(d, 2).as_map().erase(Value("sys_stat")); };
             s.edit_sidecar = [](Value& m) {
                 flags(m)["enable_ssh"] = true;
                 record(m)["nodes"][node_key(2)]["sysinfo_source"] = "none";
             };
         }},
        {"missing_sysinfo",
         [](BundleShape& s) {
             // Neither the host files nor any node's sys_stat is there. The next case keeps the
             // host files and records that SSH was off.
             s.config_file = false;
             s.edit_snapshot = [](Value& d) {
                 for (int i = 0; i < 3; ++i) node_of(d, i).as_map().erase(Value("sys_stat"));
             };
         }},
        {"missing_sysinfo_without_ssh",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 for (int i = 0; i < 3; ++i) node_of(d, i).as_map().erase(Value("sys_stat"));
             };
             s.edit_sidecar = [](Value& m) { flags(m)["enable_ssh"] = false; };
         }},
        {"missing_sysinfo_files", [](BundleShape& s) { s.config_file = false; }},
        // Collected without SSH on a node's host: one covered node, the host files present.
        {"one_covered_node_with_host_files",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 for (int i = 1; i < 3; ++i) node_of(d, i).as_map().erase(Value("sys_stat"));
             };
         }},
        {"unsupported_sections_only",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 // Both errors are of the class "unsupported", so the case shows what is reported
                 // when a node has no other kind.
                 record(m)["nodes"][node_key(2)]["errors"] =
                     Value{error_entry("acl", "unsupported"), error_entry("masking", "unsupported")};
             };
         }},
        {"partial_sysinfo",
         [](BundleShape& s) {
             // Nodes 0 and 1 keep their sys_stat and nodes 2 and 3 lose it. The host files are
             // absent as well, unlike the case above with one covered node.
             s.nodes = 4;
             s.config_file = false;
             s.edit_snapshot = [](Value& d) {
                 node_of(d, 2).as_map().erase(Value("sys_stat"));
                 node_of(d, 3).as_map().erase(Value("sys_stat"));
             };
         }},
        {"node_collection_errors",
         [](BundleShape& s) {
             // The latency section is emptied in the data too, so the bundle itself shows the gap
             // that node 1's error in the sidecar describes.
             s.edit_snapshot = [](Value& d) { zv(d, 1)["latency"] = Value::empty_map(); };
             s.edit_sidecar = [](Value& m) {
                 Value& nodes = record(m)["nodes"];
                 // Node 0 mixes three kinds: a plain timeout with a detail, an unsupported
                 // section, and an error that a retry recovered.
                 nodes[node_key(0)]["errors"] = Value{error_entry("statistics", "timeout", "namespace"),
                                                      error_entry("acl", "unsupported"), error_entry("x", "auth", "", true)};
                 Value odd = error_entry("config", "other");
                 // An entry without its class. Together with the bare text in the same list it
                 // checks that odd entries do not hide the valid one beside them.
                 odd.as_map().erase(Value("error_class"));
                 nodes[node_key(1)]["errors"] = Value{error_entry("latency", "unreachable"), odd, Value("not an object")};
             };
         }},
        {"eleven_nodes_with_errors",
         [](BundleShape& s) {
             s.nodes = 11;
             s.edit_sidecar = [](Value& m) {
                 for (int i = 0; i < 11; ++i)
                     record(m)["nodes"][node_key(i)]["errors"] = Value(List{error_entry("histogram", "timeout")});
             };
         }},
        {"errors_recovered_on_retry",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 // No error here is left standing: two were recovered on retry and the third is of
                 // an unsupported section.
                 record(m)["nodes"][node_key(0)]["errors"] =
                     Value{error_entry("statistics", "timeout", "", true), error_entry("config", "timeout", "", true),
                           error_entry("acl", "unsupported")};
             };
         }},
        {"partial_nodes",
         [](BundleShape& s) {
             s.sidecar = false;
             s.nodes = 4;
             s.edit_snapshot = [](Value& d) {
                 // Node 0 stays whole, node 1 loses its statistics, node 2 its config, and node 3
                 // everything but its address.
                 zv(d, 1)["statistics"] = Value::empty_map();
                 zv(d, 2)["config"] = Value::empty_map();
                 // The address must be read out before the next line replaces the whole entry it
                 // lives in.
                 Value keep = Value(Map{{Value("ip"), meta_data(d, 3)["ip"]}});
                 zv(d, 3) = Value(Map{{Value("meta_data"), keep}});
             };
         }},
        {"multiple_snapshots", [](BundleShape& s) { s.timestamps = {"2024-03-01 10:14:02 UTC", kTs}; }},
        {"stale_bundle", nullptr, "9.2.1", kTaken + days(10) + hours(23)},
        {"stop_writes",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // The two stop flags differ in name and in form, a text on node 0 and a real
                 // boolean on node 2, and node 1 has neither set here.
                 ns_stats(d, 0)["stop_writes"] = "true";
                 ns_stats(d, 2)["clock_skew_stop_writes"] = true;
             };
         }},
        {"split_cluster",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // Nodes 0 and 1 share a cluster key and node 2 has its own. Node 2 also sees a
                 // cluster of one and reports its integrity as "False" with a capital, so the word
                 // has to be read without regard to case.
                 const char* keys[] = {"A1", "A1", "B2"};
                 for (int i = 0; i < 3; ++i) service(d, i)["cluster_key"] = keys[i];
                 service(d, 2)["cluster_size"] = "1";
                 service(d, 2)["cluster_principal"] = "BB93";
                 service(d, 2)["cluster_integrity"] = "False";
             };
         }},
        {"not_a_member",
         [](BundleShape& s) { s.edit_snapshot = [](Value& d) { service(d, 1)["cluster_is_member"] = "false"; }; }},
        {"migrations_without_namespace_statistics",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 service(d, 0)["migrate_partitions_remaining"] = "10";
                 // With the namespace statistics gone from every node, the service-level count of
                 // node 0 is the one migration figure left.
                 for (int i = 0; i < 3; ++i) zv(d, i)["statistics"].as_map().erase(Value("namespace"));
             };
         }},
        {"migrations_by_namespace",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // Node 0 has partitions in both directions, 3 and 2, node 1 has a number instead
                 // of a text, and node 2 has a word that read_int cannot turn into a number.
                 ns_stats(d, 0)["migrate_tx_partitions_remaining"] = "3";
                 ns_stats(d, 0)["migrate_rx_partitions_remaining"] = "2";
                 ns_stats(d, 1)["migrate_tx_partitions_remaining"] = 7;
                 ns_stats(d, 2)["migrate_rx_partitions_remaining"] = "many";
             };
         }},
        {"mixed_builds",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // All three builds are set, so the result does not depend on the build that the
                 // bundle writer gives by default. One node has the older build and two the newer.
                 meta_data(d, 0)["zvd_build"] = "8.1.0.1";
                 meta_data(d, 1)["zvd_build"] = "8.1.1.0";
                 meta_data(d, 2)["zvd_build"] = "8.1.1.0";
             };
         }},
        {"mixed_editions",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) { meta_data(d, 2)["edition"] = "Zorvan Pellion Edition build 7.1.0.3"; };
         }},
        {"best_practices",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // Three forms of the same information: a list of eight names on node 0, a bare
                 // flag without names on node 2, and an empty text on node 1.
                 meta_data(d, 0)["best_practices"] =
                     Value{"swap", "thp", "min-free-kbytes", "numa", "irq", "clocksource", "hugepages", "cgroups"};
                 service(d, 2)["failed_best_practices"] = "true";
                 meta_data(d, 1)["best_practices"] = "";
             };
         }},
        {"health_outliers",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // One outlier has only a reason and the other only a confidence, so neither entry
                 // is complete. Node 0 has a list where a map is expected.
                 meta_data(d, 1)["health"] = Value(Map{{Value("outlier0"), Value(Map{{Value("reason"), Value("fabric")}})},
                                                       {Value("outlier1"), Value(Map{{Value("confidence"), Value("high")}})}});
                 meta_data(d, 0)["health"] = Value(List{Value("odd")});
             };
         }},
        {"dead_and_unavailable_partitions",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // Node 1 is the one node here whose namespace is set to strong consistency, and
                 // its count is a number where the others are texts.
                 ns_stats(d, 0)["dead_partitions"] = "5";
                 ns_stats(d, 1)["dead_partitions"] = 3;
                 ns_stats(d, 2)["unavailable_partitions"] = "4";
                 ns_config(d, 1)["strong-consistency"] = "true";
             };
         }},
        {"clock_skew_approaching",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 for (int i = 0; i < 3; ++i) {
                     // The limit of 10 seconds is 10000 ms, and 7500 ms is three quarters of it,
                     // the lowest skew that is reported. The other two nodes, at 100 ms, stay far
                     // below.
                     service(d, i)["cluster_clock_skew_ms"] = i == 1 ? "7500" : "100";
                     service(d, i)["cluster_clock_skew_stop_writes_sec"] = "10";
                     ns_stats(d, i)["clock_skew_stop_writes"] = "false";
                     ns_config(d, i)["strong-consistency"] = "true";
                 }
             };
         }},
        {"clock_skew_refusing",
         [](BundleShape& s) {
             s.edit_snapshot = [](Value& d) {
                 // A skew of 41234 ms is past the 20 second limit, and the stop flag is already
                 // set. The namespace is not strongly consistent but has an nsup-period.
                 service(d, 0)["cluster_clock_skew_ms"] = "41234";
                 service(d, 0)["cluster_clock_skew_stop_writes_sec"] = "20";
                 ns_stats(d, 0)["clock_skew_stop_writes"] = "true";
                 ns_config(d, 0)["strong-consistency"] = "false";
                 ns_config(d, 0)["nsup-period"] = "120";
             };
         }},
        {"clock_skew_without_thresholds",
         [](BundleShape& s) { s.edit_snapshot = [](Value& d) { service(d, 2)["cluster_clock_skew_ms"] = "1000"; }; }},
        {"severity_order",
         [](BundleShape& s) {
             // Puts findings from many checks into one banner: absent host files, two snapshots,
             // stopped writes, a node outside its cluster, an older running zvsh and an age of
             // eight days. The golden file then fixes their order.
             s.config_file = false;
             s.timestamps = {"2024-03-01 10:14:02 UTC", kTs};
             s.edit_snapshot = [](Value& d) {
                 ns_stats(d, 0)["stop_writes"] = "true";
                 service(d, 1)["cluster_is_member"] = "false";
             };
         },
         "9.1.0", kTaken + days(8)},
    };
}

TEST(BundleDiagnostics, GoldenBanners) {
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        test::TempDir d;
        BundleShape shape = base_spec();
        // A variant without an edit holds an empty function, and calling that would throw.
        if (v.shape) v.shape(shape);
        std::string dir = d.path() + "/collect_info_20240301_101502";
        test::write_bundle_dir(dir, shape);
        // The second argument leaves colour out. The third, when false, keeps the findings about
        // the collector's version, which a call with the defaults can drop, so the golden files
        // show them.
        std::string banner = render_banner(analyse(dir, v.running, v.now), false, false);
        // The function zv() above does not get in the way here: a name before :: is looked up
        // among namespaces and types, not functions.
        zv::testing::expect_golden(banner, "collectinfo_analyzer", "banner_" + v.name + ".txt");
    }
}

// Keeps the order of the findings and any repeats, so comparing the result with a whole vector
// also checks that nothing else was reported.
std::vector<std::string> categories(const std::vector<BundleWarning>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.category);
    return out;
}

// Sidecars and data of the wrong shape never fail the start: the checks
// that read them are named, and the others still report.
TEST(BundleDiagnostics, MalformedInputIsNamedNotFatal) {
    struct Case {
        std::string what;
        std::function<void(BundleShape&)> shape;
        std::string could_not_run;  // empty: every check ran
        std::vector<std::string> also = {};
        std::string sidecar_text = "";  // written over the sidecar when given
    };
    const std::vector<Case> cases = {
        {"a sidecar that is no JSON",
         [](BundleShape& s) {
             // With the sidecar unreadable, a missing node has to be inferred from a cluster size
             // of 4 against three nodes. The logs and the recorded version are taken away too, so
             // the collector's version is expected to be unknown.
             s.edit_snapshot = [](Value& d) { service(d, 0)["cluster_size"] = "4"; };
             s.logs = false;
             s.zvsh_version = "";
         },
         "", {"collector-version-unknown", "dropped-or-missing-nodes", "cluster-state"}, "{nope"},
        {"discrepancies as a list",
         [](BundleShape& s) { s.edit_sidecar = [](Value& m) { discrepancies(m) = Value::empty_list(); }; },
         "dropped or missing nodes, peer visibility", {"collector-version-match"}},
        {"node records as a text",
         [](BundleShape& s) { s.edit_sidecar = [](Value& m) { record(m)["nodes"] = "all of them"; }; },
         "node collection errors"},
        {"an error's section as a number",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 Value e = error_entry("statistics", "timeout");
                 // The rest of the entry is well formed, so the number in this one field is what
                 // stops the check.
                 e["section"] = 5;
                 record(m)["nodes"][node_key(1)]["errors"] = Value(List{e});
             };
         },
         "node collection errors"},
        {"the bundle record as a number",
         [](BundleShape& s) { s.edit_sidecar = [](Value& m) { m["bundle"] = 5; }; }, "collector version"},
        {"selectors that are no texts",
         [](BundleShape& s) { s.edit_sidecar = [](Value& m) { flags(m)["node_selection"] = Value{1, 2}; }; },
         "node selection, dropped or missing nodes"},
        {"snapshot records that are no objects, and flags as a list",
         [](BundleShape& s) {
             s.edit_sidecar = [](Value& m) {
                 // The text becomes the last entry of the list, so record() would return it from
                 // here on. The expected result is that such an entry stops no check.
                 m["snapshots"].push_back(Value("junk"));
                 m["collection"]["flags"] = Value{"enable_ssh"};
             };
         },
         "", {"collector-version-match"}},
        {"node keys that are no addresses",
         [](BundleShape& s) {
             s.sidecar = false;
             s.edit_snapshot = [](Value& d) {
                 Value renamed = Value::empty_map();
                 // Taken directly by its timestamp, because the node keys are about to change.
                 Value& cluster = d[kTs]["zvtest"];
                 int i = 0;
                 // The first node gets "[x]:y" and the later ones "node-b", so three nodes end up
                 // as two entries, the last one written staying. The new map is built aside and
                 // assigned after the loop, since replacing the map while walking it would
                 // invalidate the iteration.
                 for (auto& [key, node] : cluster.as_map()) renamed[i++ ? "node-b" : "[x]:y"] = node;
                 cluster = renamed;
             };
         },
         "", {"collector-version-match"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir d;
        BundleShape shape = base_spec();
        c.shape(shape);
        std::string dir = d.path() + "/b";
        test::write_bundle_dir(dir, shape);
        // Written after the bundle and under the writer's own prefix, so it replaces the sidecar
        // instead of adding a second one. The temporary stream closes at the end of the statement,
        // before the bundle is read.
        if (!c.sidecar_text.empty())
            std::ofstream(dir + "/" + test::file_prefix(shape) + "collectinfo_meta.json") << c.sidecar_text;
        // The time is that of the collection itself, so no age finding joins the ones under test.
        std::vector<BundleWarning> found = analyse(dir, "9.2.1", kTaken);
        std::vector<std::string> cats = categories(found);
        if (c.could_not_run.empty()) {
            EXPECT_EQ(std::count(cats.begin(), cats.end(), "diagnostics-incomplete"), 0) << render_banner(found, false, false);
        } else {
            // Guards back() below, which has no meaning on an empty vector. A failure here leaves
            // the test, so the cases after it do not run.
            ASSERT_FALSE(found.empty());
            // The finding about checks that could not run must come last, after what the other
            // checks found.
            EXPECT_EQ(found.back().category, "diagnostics-incomplete") << render_banner(found, false, false);
            ASSERT_FALSE(found.back().lines.empty());
            EXPECT_EQ(found.back().lines[0], "Could not run: " + c.could_not_run + ".");
        }
        // Checked for every case, also when some checks could not run: a broken part must not
        // silence the others. The position of a category does not matter here.
        for (const auto& want : c.also) EXPECT_NE(std::find(cats.begin(), cats.end(), want), cats.end()) << want;
    }
}

TEST(BundleDiagnostics, AgeAndSkewBoundaries) {
    test::TempDir d;
    std::string dir = d.path() + "/b";
    test::write_bundle_dir(dir, base_spec());
    // One hour short of seven days is still quiet, and so is a clock that stands thirty days
    // before the collection, on the next assertion.
    EXPECT_EQ(categories(analyse(dir, "9.2.1", kTaken + days(6) + hours(23))),
              std::vector<std::string>{"collector-version-match"});
    EXPECT_EQ(categories(analyse(dir, "9.2.1", kTaken - days(30))), std::vector<std::string>{"collector-version-match"});
    // Exactly seven days is the first age reported, so the limit itself counts as old.
    auto week = analyse(dir, "9.2.1", kTaken + days(7));
    ASSERT_EQ(week.size(), 2u);
    EXPECT_EQ(week[1].title, "Bundle was collected 7 days ago");

    struct Skew {
        std::string ms;
        bool reported;
    };
    // With a limit of 10 seconds, 7499 ms is just under three quarters of it and 7500 ms exactly
    // that. The value 999 stands for the case without a limit; the golden variant without
    // thresholds uses 1000, one more.
    for (const Skew& c : {Skew{"7499", false}, Skew{"7500", true}, Skew{"999", false}}) {
        test::TempDir e;
        BundleShape shape = base_spec();
        bool threshold = c.ms != "999";
        // Captures the loop's variables by reference, so the shape must be written within the same
        // pass, as it is below.
        shape.edit_snapshot = [&](Value& data) {
            service(data, 0)["cluster_clock_skew_ms"] = c.ms;
            if (!threshold) return;
            service(data, 0)["cluster_clock_skew_stop_writes_sec"] = "10";
            ns_stats(data, 0)["clock_skew_stop_writes"] = "false";
        };
        test::write_bundle_dir(e.path() + "/b", shape);
        auto found = categories(analyse(e.path() + "/b", "9.2.1", kTaken));
        // The count must be exactly one, which also rules out the same finding being reported
        // twice.
        EXPECT_EQ(std::count(found.begin(), found.end(), "clock-skew"), c.reported ? 1 : 0) << c.ms;
    }
}

TEST(BundleDiagnostics, TheInteractiveBannerLeavesOutWhatTheIntroSays) {
    test::TempDir d;
    std::string dir = d.path() + "/collect_info_20240301_101502";
    test::write_bundle_dir(dir, base_spec());
    // The colour switch holds for the whole process, so it is turned off before plain text is
    // compared.
    terminal::enable_color(false);
    CollectinfoLogHandler h(dir, "9.2.1");
    h.set_diagnostics_clock([] { return kTaken; });
    // The only finding is the matching collector version. The intro already has a "Collected by"
    // line, so the banner drops the finding, and with nothing left it is an empty text without
    // even a heading.
    EXPECT_EQ(h.diagnostics_banner(), "");
    std::string intro = h.str();
    EXPECT_TRUE(intro.ends_with("\tCollected by:  zvsh 9.2.1\n")) << intro;
    h.close();

    // The running version is given to the constructor, so another version needs a new handler over
    // the same bundle.
    CollectinfoLogHandler older(dir, "9.3.0");
    older.set_diagnostics_clock([] { return kTaken; });
    // A version mismatch is a warning and stays: the intro's line comes first and the banner
    // follows it.
    EXPECT_TRUE(older.str().ends_with("Collected by:  zvsh 9.2.1\n"
                                      "\nCollectinfo Bundle Diagnostics (1 warning)\n"
                                      " WARNING: Collected by zvsh 9.2.1, older than this zvsh 9.3.0\n"
                                      "   Sections added since 9.2.1 are absent, and older zvsh versions could drop "
                                      "nodes that timed out. Re-collect with zvsh 9.3.0 for a complete bundle.\n\n"))
        << older.str();
    older.close();
}

TEST(BundleDiagnostics, ColourIsAskedForAndStillNeedsTheSwitch) {
    // Given with the lesser one first, while the expected text has the error first, so the banner
    // sorts by severity. Detail lines are indented by three blanks, and the last text brings two
    // of its own, which makes five.
    std::vector<BundleWarning> findings = {{"a", DiagSeverity::INFO, "note"},
                                           {"b", DiagSeverity::ERROR, "lost", {"line"}, std::nullopt, {"  x: y (z)"}}};
    terminal::enable_color(true);
    std::string coloured = render_banner(findings, true, false);
    // Switched off straight after rendering, so that a failed assertion or a later test does not
    // meet a coloured terminal.
    terminal::enable_color(false);
    EXPECT_EQ(coloured, "\n\x1b[1mCollectinfo Bundle Diagnostics (1 error, 1 info)\x1b[0;m\n"
                        " \x1b[31;91mERROR: lost\x1b[0m\n   line\n     x: y (z)\n"
                        " \x1b[34;94mINFO: note\x1b[0m\n\n");
    // Asking for colour changes nothing while the switch is off.
    EXPECT_EQ(render_banner(findings, true, false), render_banner(findings, false, false));
    // With the default arguments a lone finding about the collector's version is left out, and the
    // result is empty.
    EXPECT_EQ(render_banner({{"collector-version-unparsed", DiagSeverity::INFO, "Collected by zvsh x"}}), "");
}

TEST(BundleDiagnostics, ASingleCommandRunOverABundleWithoutDataFails) {
    test::TempDir d;
    BundleShape shape = base_spec();
    shape.edit_snapshot = [](Value& data) {
        // Each node keeps nothing but an address in its metadata, which shows it was reached but
        // gave no data.
        for (int i = 0; i < 3; ++i) zv(data, i) = Value(Map{{Value("meta_data"), Value(Map{{Value("ip"), Value("x")}})}});
    };
    test::write_bundle_dir(d.path() + "/b", shape);
    CollectinfoLogHandler h(d.path() + "/b", "9.2.1");
    h.set_diagnostics_clock([] { return kTaken; });
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The exit code is shared by the whole process. It is set to zero first, so the 2 can only
    // come from printing the banner, and put back afterwards so that the test run's own result is
    // not affected.
    int before = get_exit_code();
    set_exit_code(0);
    h.print_diagnostics_banner(out);
    EXPECT_EQ(get_exit_code(), 2);
    set_exit_code(before);
    // A stream that was written to must be repositioned before it is read, and the text starts at
    // the beginning.
    std::rewind(out);
    std::string text;
    // The character is kept as an int because EOF lies outside the range of byte values and would
    // be lost in a char.
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    // The collector's version is listed here although it matches: a single command shows no intro
    // that would say it.
    EXPECT_EQ(text, "\nCollectinfo Bundle Diagnostics (1 error, 1 info)\n"
                    " ERROR: Bundle contains no Zorvan data for any of its 3 nodes\n"
                    "   zvsh connected to these nodes but every information call failed, so no command can report "
                    "anything: 10.0.0.1:3000, 10.0.0.2:3000, 10.0.0.3:3000.\n"
                    "   Re-collect from a host that can reach the cluster, raising --timeout if the nodes are slow to "
                    "respond.\n"
                    " INFO: Collected by zvsh 9.2.1\n\n");
    h.close();
}

TEST(DiagnosticsText, Helpers) {
    using namespace diag;
    std::vector<std::string> keys = {"10.0.0.10:3000", "b", "10.0.0.2:3000", "[::1]:3000", "10.0.0.2:300", "a:1"};
    sort_nodes(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"[::1]:3000", "10.0.0.2:300", "10.0.0.2:3000", "10.0.0.10:3000", "a:1",
                                              "b"}));
    EXPECT_EQ(summary({"a", "b"}), "a, b");
    // Six entries are still shown in full. From the seventh on the rest is counted, so eight
    // entries give six and "(and 2 more)".
    EXPECT_EQ(summary({"1", "2", "3", "4", "5", "6"}), "1, 2, 3, 4, 5, 6");
    EXPECT_EQ(summary({"1", "2", "3", "4", "5", "6", "7", "8"}), "1, 2, 3, 4, 5, 6 (and 2 more)");

    struct Sel {
        std::string selector, key;
        bool matches;
    };
    for (const Sel& c : {Sel{"1.1.1.1", "11.1.1.1:3000", false}, Sel{"1.1.1.1", "1.1.1.1:3000", true},
                         Sel{"1.1.1.1:3000", "1.1.1.1:3000", true}, Sel{"10.0.*", "10.0.0.1:3000", true},
                         Sel{"**", "10.0.0.1:3000", false}, Sel{"10.0.0.1", "10.0.0.10:3000", false}})
        EXPECT_EQ(selector_matches(c.selector, c.key), c.matches) << c.selector << " " << c.key;

    // Blanks, a pre-release suffix and a trailing dot are dropped, which is how 9.2.1-rc1 can
    // count as equal to 9.2.1. A text without a leading number gives no version.
    EXPECT_EQ(numeric_version(" 2.23.0-rc1"), "2.23.0");
    EXPECT_EQ(numeric_version("8.1."), "8.1");
    EXPECT_EQ(numeric_version("development"), std::nullopt);
    EXPECT_EQ(read_int(Value(" 5 ")), Int(5));
    EXPECT_EQ(read_int(Value(5)), Int(5));
    // A float is refused even when its value is whole, and so is a boolean below. Only integers
    // and texts that are entirely an integer are read.
    EXPECT_EQ(read_int(Value(5.0)), std::nullopt);
    EXPECT_EQ(read_int(Value("5x")), std::nullopt);
    EXPECT_EQ(read_int(Value(true)), std::nullopt);
    EXPECT_TRUE(is_true_word(Value(" YES")));
    EXPECT_TRUE(is_true_word(Value(true)));
    EXPECT_TRUE(is_false_word(Value("0")));
    // An absent value is not the same as false, so a check can tell "off" from "not recorded".
    EXPECT_FALSE(is_false_word(Value()));
    // A field of the wrong type throws instead of being read as text.
    EXPECT_THROW(text_field(Value(Map{{Value("k"), Value(1)}}), "k"), ValueTypeError);
    EXPECT_EQ(dropped_cause(Value(Map{{Value("error_class"), Value(" auth ")}})), "authentication failed");
    // An empty class gives its own wording, while a padded one, as above, is trimmed and then
    // recognised.
    EXPECT_EQ(dropped_cause(Value(Map{{Value("error_class"), Value("")}})), "returned no data");
    EXPECT_EQ(missing_cause(Value::empty_map()), "not collected");
}

}  // namespace bundle_diagnostics_test
}  // namespace zv
