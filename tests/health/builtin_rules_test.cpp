// The built-in rules over generated clusters: a healthy cluster of each
// build fails nothing and raises no syntax or other exception; each change
// of the table fails exactly its own assertion with its level and category;
// version sections outside the cluster's build are skipped.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/health/health_checker.h"
#include "lib/health/query.h"
#include "tests/health/builtin_fixture.h"

namespace zv::health::testing {
namespace {

// "<level> <category> <failure message>" of every failed record.
std::vector<std::string> failures(const Value& result) {
    // Walks down the nested maps of the summary until it meets lists, whose map entries are the
    // assertion records. The depth is not fixed, so groups may nest to any level. The result
    // follows the order of the maps, so callers that compare whole lists sort first.
    std::vector<std::string> out;
    std::function<void(const Value&)> walk = [&](const Value& v) {
        if (v.is_map()) {
            // Group names are not kept; a failure is told by its level, category and message
            // alone.
            for (const auto& [k, child] : v.as_map()) walk(child);
        } else if (v.is_list()) {
            for (const Value& r : v.as_list()) {
                // Entries that are not maps and records that succeeded are passed over, so an
                // empty result means that no record failed.
                if (!r.is_map() || r.get(Value("Success")).truthy()) continue;
                // The level is used as an index: 0 is CRITICAL, 1 is WARNING and 2 is INFO. A
                // rule's level must lie in that range for the lookup.
                static const char* levels[] = {"CRITICAL", "WARNING", "INFO"};
                std::vector<std::string> cat;
                // The category is a list; its parts are joined with dots, so a single part such as
                // OPERATIONS appears as it is.
                for (const Value& c : r.get(Value("Category")).as_list()) cat.push_back(c.str());
                // The tables below repeat this text in full, for example "CRITICAL LIMITS Free
                // system memory below 20%.", so a change of wording, level or category in a rule
                // has to be made there too.
                out.push_back(std::string(levels[r.get(Value("Level")).as_int()]) + " " + join(cat, ".") + " " +
                              r.get(Value("Failmsg")).str());
            }
        }
    };
    // Only assert_summary is read here; errors raised while rules run sit under exceptions and are
    // checked apart.
    walk(result.get(Value("assert_summary")));
    return out;
}

std::string exceptions(const Value& result, const char* kind) {
    // Gives one line per exception, with the query and its error, and an empty string when there
    // is none. Tests compare with "" so that a mismatch prints the queries concerned.
    std::string out;
    for (const Value& e : result.get(Value("exceptions")).get(Value(kind)).as_list())
        out += e.get(Value("query")).str() + " -> " + e.get(Value("error")).str() + "\n";
    return out;
}

// The built-in rules' run, which the rules read ahead of it must give too.
Value run_builtin(const Value& snapshot) {
    // Runs the rules twice on one checker: first by the plain call, then with the rules read ahead
    // from QUERIES. Tests that come through here therefore check on each cluster that the two ways
    // agree.
    HealthChecker checker;
    // The data has to be set before the first execute; both runs then work on the same input.
    checker.set_health_input_data(typed_tree(snapshot));
    Value result = checker.execute();
    // The flag stays false, so nothing here asks the reading to stop early.
    std::atomic<bool> stop{false};
    // ahead owns the prepared rules and has to live until execute returns, which gets only the raw
    // pointer.
    auto ahead = health::read_rules_ahead(QUERIES, stop);
    // The full JSON is compared, not just the failures, so counters and exceptions have to match
    // too. A mismatch is recorded and the test goes on with the first result.
    EXPECT_EQ(checker.execute(std::nullopt, nullptr, ahead.get()).to_json(), result.to_json());
    return result;
}


// Builds a node's whole set statistics: n sets, from test:s0 upwards, with one object each. The
// edit that uses it ends at the node, so it replaces the fixture's sample set and does not add to
// it. The table uses 1000 sets for the warning and 800 for the milder check, which begins at 750.
std::string many_sets(int n) {
    std::string out = "{";
    for (int i = 0; i < n; ++i)
        out += (i ? ", " : "") + std::string("\"test:s") + std::to_string(i) + "\": {\"ns\": \"test\", \"set\": \"s" +
               std::to_string(i) + "\", \"objects\": 1}";
    return out + "}";
}

// Racks of twelve nodes where n1 alone is in rack 1.
std::string two_racks() {
    // Collects nodes 2 to 12 for rack 0, which makes eleven nodes against one.
    std::string rest;
    for (int i = 2; i <= 12; ++i) rest += (i > 2 ? ", \"" : "\"") + node_id(i) + "\"";
    // The row that uses this also sets rack-id 1 on n1, so n1 stays listed in the rack it claims
    // and the only failure is the uneven spread.
    return R"({"0": {"rack-id": 0, "nodes": [)" + rest + R"(]}, "1": {"rack-id": 1, "nodes": [")" + node_id(1) + "\"]}}";
}

// One row of the table: a cluster, the edits that make it unhealthy and the failures that must
// follow. A row runs on each build of the parameterised test, so its expected list has to hold for
// all of them.
struct Change {
    // Printed with the build when a row fails, so that the row can be found in the table.
    const char* what;
    // Twelve nodes are for checks that need a crowd to stand out from, such as skew. The skew rows
    // for device and CPU use keep the odd node under the fixed limit, so only the skew check
    // fires: 80 percent device use is below 90, and 40 percent idle is 60 percent CPU use, below
    // 70.
    int nodes;
    // Applied in order to a fresh snapshot. An edit of n1 alone makes nodes differ, as
    // service-threads 4 against 8 does; an edit through "*" changes all nodes alike, so that a
    // limit is crossed without a difference between nodes, as with migrate-threads 2.
    std::vector<Edit> edits;
    // The complete list, in any order. A check that fails on several nodes gives one entry:
    // migrate-threads 2 on all three nodes is still a single failure.
    std::vector<std::string> failed;
};

// Rows for strong-consistency checks switch it on for all nodes first. That edit adds no failure
// by itself; in the clock skew row the failure comes from 16000 ms against a stop-writes limit of
// 20 seconds.
const std::string SC = "NAMESPACE.CONFIG.*.test.strong-consistency";

// Values are JSON text: numbers stand bare, while strings carry their own quotes. Flags are the
// strings "true" and "false", as in the fixture; a bare true would be another type.
std::vector<Change> changes() {
    // Some edits trip two checks, and then both are listed. Data use of 80 with 15 available is
    // over the limit of 70 and also under 20 percent of available space; with the limit raised to
    // 90, only the second failure remains. The configuration file rows add an ORIGINAL_CONFIG with
    // a single key, such as proto-fd-max 20000 against the running 15000, and that one difference
    // is what fails.
    return {
        {"open files", 3, {{"SYSTEM.LIMITS.n1.Soft_Max_open_files", "1000"}},
         {"INFO LIMITS proto-fd-max is not below the soft limit of open files."}},
        {"hdparm", 3, {{"SYSTEM.HDPARM.n1./dev/nvme1n1:Queue Depth", "1"}},
         {"INFO OPERATIONS Different disk settings (hdparm) across nodes."}},
        {"lscpu", 3, {{"SYSTEM.LSCPU.n1.Model name", "\"Other CPU\""}},
         {"INFO OPERATIONS Different CPU properties (lscpu) across nodes."}},
        {"sysctl", 3, {{"SYSTEM.SYSCTLALL.n1.vm_swappiness", "60"}},
         {"INFO OPERATIONS Different kernel settings (sysctl) across nodes."}},
        {"os", 3, {{"SYSTEM.DMESG.n1.OS", "\"Linux version 5.4\""}},
         {"INFO OPERATIONS Different operating system versions across nodes."}},
        {"oom", 3, {{"SYSTEM.DMESG.n1.OOM", "\"true\""}},
         {"INFO OPERATIONS The kernel log reports an out-of-memory kill."}},
        {"blocked", 3, {{"SYSTEM.DMESG.n1.Blocked", "\"true\""}},
         {"INFO OPERATIONS The kernel log reports a task blocked for more than 120 seconds."}},
        {"firewall", 3, {{"SYSTEM.IPTABLES.n1.has_firewall", "\"true\""}},
         {"INFO OPERATIONS A firewall drops packets on the node."}},
        {"huge pages", 3, {{"SYSTEM.MEMINFO.n1.AnonHugePages", "204800"}},
         {"WARNING OPERATIONS Transparent huge pages are in use."}},
        {"old os", 3, {{"SYSTEM.LSB.n1.os_age_months", "24"}},
         {"WARNING OPERATIONS The operating system is more than a year old."}},
        {"ena", 3, {{"SYSTEM.ENVIRONMENT.n1.platform", "\"aws\""}},
         {"INFO OPERATIONS Enhanced networking (ENA) is not enabled."}},
        {"util", 3, {{"SYSTEM.IOSTAT.DEVICE_STAT.n1.nvme1n1.%util", "95"}},
         {"CRITICAL PERFORMANCE Device utilisation above 90%."}},
        {"util skew", 12, {{"SYSTEM.IOSTAT.DEVICE_STAT.n1.nvme1n1.%util", "80"}},
         {"WARNING ANOMALY Skewed device utilisation."}},
        {"fragmentation", 3, {{"NAMESPACE.STATISTICS.n1.test.data_avail_pct", "50"}},
         {"WARNING PERFORMANCE More than 30% of the storage is fragmented."}},
        {"iowait", 3, {{"SYSTEM.IOSTAT.AVG-CPU.n1.%iowait", "20"}},
         {"WARNING PERFORMANCE CPU time waiting for IO above 10%."}},
        {"iowait skew", 12, {{"SYSTEM.IOSTAT.AVG-CPU.n1.%iowait", "9"}}, {"WARNING ANOMALY Skewed IO wait."}},
        {"await", 3, {{"SYSTEM.IOSTAT.DEVICE_STAT.n1.nvme1n1.await", "5"}},
         {"WARNING PERFORMANCE Device wait time above 4 ms."}},
        {"await skew", 12, {{"SYSTEM.IOSTAT.DEVICE_STAT.n1.nvme1n1.await", "3.9"}},
         {"WARNING ANOMALY Skewed device wait time."}},
        {"queue", 3, {{"SYSTEM.IOSTAT.DEVICE_STAT.n1.nvme1n1.avgqu-sz", "8"}},
         {"INFO PERFORMANCE Device queue above 7 requests."}},
        {"queue skew", 12, {{"SYSTEM.IOSTAT.DEVICE_STAT.n1.nvme1n1.avgqu-sz", "6.9"}},
         {"WARNING ANOMALY Skewed device queue length."}},
        {"cpu", 3, {{"SYSTEM.TOP.CPU_UTILIZATION.n1.id", "20"}}, {"CRITICAL PERFORMANCE CPU use above 70%."}},
        {"cpu skew", 12, {{"SYSTEM.TOP.CPU_UTILIZATION.n1.id", "40"}}, {"WARNING ANOMALY Skewed CPU use."}},
        {"resident skew", 12, {{"SYSTEM.TOP.ZVD_PROCESS.n1.resident_memory", "5000000000"}},
         {"WARNING ANOMALY Skewed resident memory of the server process."}},
        {"swapping", 3, {{"SERVICE.STATISTICS.n1.system_swapping", "\"true\""}}, {"INFO LIMITS The system is swapping."}},
        {"free memory", 3, {{"SERVICE.STATISTICS.n1.system_free_mem_pct", "10"}},
         {"CRITICAL LIMITS Free system memory below 20%."}},
        {"service file", 3, {{"SERVICE.ORIGINAL_CONFIG.n1.proto-fd-max", "20000"}},
         {"INFO OPERATIONS Service configuration differs from the configuration file."}},
        {"network file", 3, {{"NETWORK.ORIGINAL_CONFIG.n1.heartbeat~interval", "250"}},
         {"INFO OPERATIONS Network configuration differs from the configuration file."}},
        {"namespace file", 3, {{"NAMESPACE.ORIGINAL_CONFIG.n1.test.default-ttl", "10"}},
         {"INFO OPERATIONS Namespace configuration differs from the configuration file."}},
        {"xdr file", 3, {{"XDR.CONFIG.n1.src-id", "1"}, {"XDR.ORIGINAL_CONFIG.n1.src-id", "2"}},
         {"INFO OPERATIONS XDR configuration differs from the configuration file."}},
        {"dc file", 3, {{"DC.CONFIG.n1.east.period-ms", "100"}, {"DC.ORIGINAL_CONFIG.n1.east.period-ms", "200"}},
         {"INFO OPERATIONS Datacenter configuration differs from the configuration file."}},
        {"connections", 3, {{"SERVICE.STATISTICS.n1.client_connections", "13000"}},
         {"WARNING OPERATIONS Client connections above 80% of proto-fd-max."}},
        {"index memory", 3, {{"NAMESPACE.STATISTICS.n1.test.indexes_memory_used_pct", "120"}},
         {"CRITICAL OPERATIONS Index memory use above its budget."}},
        {"index eviction", 3, {{"NAMESPACE.CONFIG.*.test.evict-indexes-memory-pct", "5"}},
         {"WARNING OPERATIONS Index memory use above evict-indexes-memory-pct."}},
        {"index mounts eviction", 3,
         {{"NAMESPACE.STATISTICS.*.test.index_mounts_used_pct", "50"},
          {"NAMESPACE.CONFIG.*.test.index-type~evict-mounts-pct", "40"}},
         {"WARNING OPERATIONS Primary index mounts above their eviction percentage."}},
        {"index mounts full", 3, {{"NAMESPACE.STATISTICS.*.test.index_mounts_used_pct", "96"}},
         {"CRITICAL OPERATIONS Primary index mounts more than 95% full."}},
        {"index flash", 3, {{"NAMESPACE.STATISTICS.*.test.index_flash_alloc_pct", "96"}},
         {"WARNING OPERATIONS Primary index flash allocation above 95%."}},
        {"sindex mounts eviction", 3,
         {{"NAMESPACE.STATISTICS.*.test.sindex_mounts_used_pct", "50"},
          {"NAMESPACE.CONFIG.*.test.sindex-type~evict-mounts-pct", "40"}},
         {"WARNING OPERATIONS Secondary index mounts above their eviction percentage."}},
        {"sindex mounts full", 3, {{"NAMESPACE.STATISTICS.*.test.sindex_mounts_used_pct", "96"}},
         {"CRITICAL OPERATIONS Secondary index mounts more than 95% full."}},
        {"data used", 3, {{"NAMESPACE.STATISTICS.n1.test.data_used_pct", "80"}, {"NAMESPACE.STATISTICS.n1.test.data_avail_pct", "15"}},
         {"CRITICAL OPERATIONS Data use above stop-writes-used-pct.", "WARNING OPERATIONS Available data space below 20%."}},
        {"data avail", 3, {{"NAMESPACE.CONFIG.*.test.storage-engine~stop-writes-avail-pct", "90"}},
         {"CRITICAL OPERATIONS Available data space below stop-writes-avail-pct."}},
        {"data avail low", 3,
         {{"NAMESPACE.CONFIG.*.test.storage-engine~stop-writes-used-pct", "90"},
          {"NAMESPACE.STATISTICS.n1.test.data_used_pct", "80"}, {"NAMESPACE.STATISTICS.n1.test.data_avail_pct", "15"}},
         {"WARNING OPERATIONS Available data space below 20%."}},
        {"service config", 3, {{"SERVICE.CONFIG.n1.service-threads", "4"}},
         {"WARNING OPERATIONS Service configuration differs across nodes."}},
        {"mtu", 3, {{"NETWORK.CONFIG.*.heartbeat~mode", "\"multicast\""}, {"NETWORK.CONFIG.n1.heartbeat~mtu", "9000"}},
         {"WARNING OPERATIONS Heartbeat MTU differs across nodes."}},
        {"interval", 3, {{"NETWORK.CONFIG.*.heartbeat~interval", "300"}},
         {"INFO OPERATIONS Heartbeat interval outside 150 to 250 ms."}},
        {"timeout", 3, {{"NETWORK.CONFIG.*.heartbeat~timeout", "20"}},
         {"INFO OPERATIONS Heartbeat timeout outside 10 to 15 intervals."}},
        {"migrate threads", 3, {{"SERVICE.CONFIG.*.migrate-threads", "2"}},
         {"INFO OPERATIONS More than one migration thread."}},
        {"scheduler", 3, {{"SYSTEM.SCHEDULER.n1.scheduler_stat.nvme1n1.scheduler", "\"deadline\""}},
         {"WARNING OPERATIONS Device IO scheduler is not noop."}},
        {"mounted device", 3, {{"SYSTEM.DF.n1.Filesystems", R"({"/dev/nvme1n1p1": {"name": "/dev/nvme1n1p1"}})"}},
         {"WARNING OPERATIONS A namespace device is a mounted file system."}},
        {"device size", 3, {{"NAMESPACE.STATISTICS.n1.test.data_total_bytes", "2000000000"}},
         {"WARNING OPERATIONS Namespace storage size differs across nodes."}},
        {"eviction default", 3, {{"NAMESPACE.CONFIG.*.test.storage-engine~evict-used-pct", "40"}},
         {"INFO OPERATIONS Eviction threshold is not at its default."}},
        {"defrag below eviction", 3, {{"NAMESPACE.CONFIG.*.test.storage-engine~evict-used-pct", "60"}},
         {"INFO OPERATIONS Eviction threshold is not at its default.",
          "WARNING OPERATIONS Defragmentation low-water mark below the eviction threshold."}},
        {"defrag lwm", 3, {{"NAMESPACE.CONFIG.*.test.storage-engine~defrag-lwm-pct", "40"}},
         {"INFO OPERATIONS Defragmentation low-water mark is not 50."}},
        {"commit to device", 3, {{"NAMESPACE.CONFIG.*.test.storage-engine~commit-to-device", "\"true\""}},
         {"INFO OPERATIONS Commit to device is on."}},
        {"1000 sets", 3, {{"SET.STATISTICS.n1", many_sets(1000)}}, {"WARNING LIMITS 1000 or more sets in a namespace."}},
        {"800 sets", 3, {{"SET.STATISTICS.n1", many_sets(800)}}, {"INFO LIMITS 750 or more sets in a namespace."}},
        {"stop writes", 3, {{"NAMESPACE.STATISTICS.n1.test.stop_writes", "\"true\""}},
         {"CRITICAL OPERATIONS Namespace in stop-writes."}},
        {"clock skew stop writes", 3, {{"NAMESPACE.STATISTICS.n1.test.clock_skew_stop_writes", "\"true\""}},
         {"CRITICAL OPERATIONS Namespace in stop-writes for clock skew."}},
        {"headroom", 3, {{"NAMESPACE.STATISTICS.n1.test.data_used_bytes", "700000000"}},
         {"WARNING OPERATIONS Not enough free storage to take over a failed node's data."}},
        {"namespaces", 3, {{"NAMESPACE.STATISTICS.n1.bar", R"({"objects": 1})"}},
         {"WARNING OPERATIONS A node lacks namespaces of the cluster."}},
        {"replication", 3,
         {{"NAMESPACE.CONFIG.*.test.replication-factor", "3"}, {"NAMESPACE.STATISTICS.*.test.prole_objects", "2000"}},
         {"INFO OPERATIONS Replication factor is not 2."}},
        {"namespace config", 3, {{"NAMESPACE.CONFIG.n1.test.default-ttl", "100"}},
         {"WARNING OPERATIONS Namespace configuration differs across nodes."}},
        {"error skew", 12, {{"SERVICE.STATISTICS.n1.rw_err_dup", "100"}}, {"INFO ANOMALY Skewed error rate."}},
        {"hwm", 3, {{"NAMESPACE.STATISTICS.n1.test.hwm_breached", "\"true\""}},
         {"WARNING OPERATIONS Namespace above its eviction threshold."}},
        {"few replicas", 3, {{"NAMESPACE.STATISTICS.n1.test.prole_objects", "0"}},
         {"INFO DATA More master objects than replica objects."}},
        {"few masters", 3, {{"NAMESPACE.STATISTICS.n1.test.master_objects", "0"}},
         {"INFO DATA More replica objects than master objects."}},
        {"set delete", 3, {{"SET.STATISTICS.n1.test:demo.deleting", "\"true\""}},
         {"INFO OPERATIONS Set delete state differs across nodes."}},
        {"set eviction", 3, {{"SET.STATISTICS.n1.test:demo.disable-eviction", "\"true\""}},
         {"WARNING OPERATIONS Set eviction setting differs across nodes."}},
        {"set skew", 12, {{"SET.STATISTICS.n1.test:demo.objects", "1000"}}, {"WARNING ANOMALY Skewed set object counts."}},
        {"integrity", 3, {{"SERVICE.STATISTICS.n1.cluster_integrity", "\"false\""}},
         {"CRITICAL OPERATIONS Cluster integrity fault."}},
        {"cluster key", 3, {{"SERVICE.STATISTICS.n1.cluster_key", "\"XYZ\""}},
         {"CRITICAL OPERATIONS Cluster key differs across nodes."}},
        {"cluster size", 3, {{"SERVICE.STATISTICS.n1.cluster_size", "4"}},
         {"CRITICAL OPERATIONS Cluster size differs from the number of nodes."}},
        {"single replica", 3, {{"SERVICE.CONFIG.*.paxos-single-replica-limit", "3"}},
         {"CRITICAL OPERATIONS Cluster small enough for a single replica."}},
        {"udf differs", 3, {{"UDF.METADATA.n1.f1~lua.hash", "\"zzz\""}},
         {"CRITICAL OPERATIONS UDF module differs across nodes."}},
        {"udf missing", 3, {{"UDF.METADATA.n1.f1~lua", "null"}}, {"CRITICAL OPERATIONS UDF module missing on a node."}},
        {"sindex state", 3, {{"SINDEX.STATISTICS.n1.test:demo:idx.state", "\"WO\""}},
         {"CRITICAL OPERATIONS Secondary index not in sync."}},
        {"sindex missing", 3, {{"SINDEX.STATISTICS.n1.test:demo:idx", "null"}},
         {"CRITICAL OPERATIONS Secondary index missing on a node."}},
        {"ldt", 3, {{"NAMESPACE.STATISTICS.n1.test.ldt_writes", "5"}}, {"WARNING OPERATIONS Large data types in use."}},
        {"endpoints", 3, {{"METADATA.SERVICES.n1", R"(["10.0.0.2:3000"])"}},
         {"WARNING OPERATIONS Nodes see different cluster members."}},
        {"uneven racks", 12,
         {{"NAMESPACE.CONFIG.n1.test.rack-id", "1"}, {"RACKS.CONFIG.*.test", two_racks()}},
         {"WARNING OPERATIONS Nodes are spread unevenly over racks."}},
        {"unknown rack", 3, {{"NAMESPACE.CONFIG.n1.test.rack-id", "5"}},
         {"WARNING OPERATIONS Node rack-id is not a rack of the cluster."}},
        {"not in rack", 3, {{"RACKS.CONFIG.*.test.0.nodes", "[\"" + node_id(2) + "\", \"" + node_id(3) + "\"]"}},
         {"WARNING OPERATIONS Node missing from its rack."}},
        {"rack members", 3,
         {{"RACKS.CONFIG.n2.test.0.nodes",
           "[\"" + node_id(1) + "\", \"" + node_id(2) + "\", \"" + node_id(3) + "\", \"X\"]"}},
         {"WARNING OPERATIONS Rack members differ across nodes."}},
        // version-specific sections in force from 7.0
        {"read errors", 3, {{"NAMESPACE.STATISTICS.n1.test.client_read_error", "60"}},
         {"WARNING OPERATIONS High error rate of client reads."}},
        {"some read errors", 3, {{"NAMESPACE.STATISTICS.n1.test.client_read_error", "30"}},
         {"INFO OPERATIONS Non-zero error rate of client reads."}},
        {"read timeouts", 3, {{"NAMESPACE.STATISTICS.n1.test.client_read_timeout", "60"}},
         {"WARNING OPERATIONS High timeout rate of client reads."}},
        {"reads not found", 3, {{"NAMESPACE.STATISTICS.n1.test.client_read_not_found", "300"}},
         {"INFO OPERATIONS High not-found rate of client reads."}},
        {"write errors", 3, {{"NAMESPACE.STATISTICS.n1.test.client_write_error", "60"}},
         {"WARNING OPERATIONS High error rate of client writes."}},
        {"tsvc errors", 3, {{"NAMESPACE.STATISTICS.n1.test.client_tsvc_error", "5"}},
         {"INFO OPERATIONS Transaction-service errors of client transactions."}},
        {"hot keys", 12, {{"NAMESPACE.STATISTICS.n1.test.fail_key_busy", "100"}},
         {"INFO ANOMALY Skewed hot-key failures."}},
        {"defrag sleep", 3, {{"NAMESPACE.CONFIG.*.test.storage-engine~defrag-sleep", "500"}},
         {"INFO OPERATIONS Defragmentation sleep is not 1000."}},
        {"read cache", 3, {{"NAMESPACE.STATISTICS.*.test.cache_read_pct", "20"}},
         {"INFO PERFORMANCE Read cache hits with the default post-write queue."}},
        {"dead partitions", 3, {{SC, "\"true\""}, {"NAMESPACE.STATISTICS.n1.test.dead_partitions", "5"}},
         {"WARNING OPERATIONS Dead partitions."}},
        {"unavailable partitions", 3, {{SC, "\"true\""}, {"NAMESPACE.STATISTICS.n1.test.unavailable_partitions", "5"}},
         {"WARNING OPERATIONS Unavailable partitions."}},
        {"clock skew", 3, {{SC, "\"true\""}, {"SERVICE.STATISTICS.n1.cluster_clock_skew_ms", "16000"}},
         {"WARNING OPERATIONS Cluster clock skew near stop-writes."}},
        {"size is replication", 3,
         {{SC, "\"true\""}, {"NAMESPACE.CONFIG.*.test.replication-factor", "3"},
          {"NAMESPACE.STATISTICS.*.test.prole_objects", "2000"}},
         {"INFO OPERATIONS Replication factor is not 2.", "WARNING OPERATIONS Cluster size equals the replication factor."}},
        {"roster", 3, {{SC, "\"true\""}, {"ROSTER.CONFIG.n1.test.roster", "[\"" + node_id(1) + "\"]"}},
         {"WARNING OPERATIONS Roster differs from the observed nodes."}},
        {"null roster", 3, {{SC, "\"true\""}, {"ROSTER.CONFIG.*.test.roster", R"(["null"])"}},
         {"WARNING OPERATIONS Roster differs from the observed nodes.",
          "CRITICAL OPERATIONS Strong-consistency namespace without a roster."}},
        {"sc clock skew stop writes", 3,
         {{SC, "\"true\""}, {"NAMESPACE.STATISTICS.n1.test.clock_skew_stop_writes", "\"true\""}},
         {"CRITICAL OPERATIONS Namespace in stop-writes for clock skew.",
          "WARNING OPERATIONS Strong-consistency namespace in stop-writes for clock skew."}},
        {"outliers", 3, {{"METADATA.HEALTH.n1.o1", R"({"id": "x", "reason": "slow"})"}},
         {"WARNING OPERATIONS The server's health check reports outliers."}},
        {"pellion partition trees", 3,
         {{"METADATA.CLUSTER.edition.*", "\"Pellion\""}, {"NAMESPACE.CONFIG.*.test.memory-size", "1000000"},
          {"NAMESPACE.CONFIG.*.test.stop-writes-pct", "90"}},
         {"INFO OPERATIONS Partition-tree overhead does not fit above stop-writes."}},
        {"flash sprigs", 3,
         {{"NAMESPACE.CONFIG.*.test.index-type", "\"flash\""},
          {"NAMESPACE.CONFIG.*.test.index-type~mounts-size-limit", "1000"}},
         {"CRITICAL OPERATIONS Primary-index sprigs do not fit the mounts.",
          "WARNING OPERATIONS Primary-index sprigs of all partitions do not fit the mounts."}},
    };
}

// One test per build, so that neither holds the whole table's runs.
class BuiltinRulesOn : public ::testing::TestWithParam<const char*> {};

// Takes each row through a full run and expects its failures and no others. The loop goes on after
// a mismatch, so one run shows all the rows that are wrong.
TEST_P(BuiltinRulesOn, EveryChangeFailsExactlyItsCheck) {
    const char* build = GetParam();
    for (const Change& c : changes()) {
        // A new snapshot for each row keeps the edits of one row out of the next.
        Value snapshot = healthy_snapshot(c.nodes, build);
        for (const Edit& e : c.edits) apply_edit(snapshot, e);
        Value result = run_builtin(snapshot);
        // Whole lists are compared: a check that fires unexpectedly breaks the row just as a
        // missing one does.
        std::vector<std::string> got = failures(result), want = c.failed;
        // Both sides are sorted because the summary's order need not be that of the table.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.what << " on " << build;
        // Exceptions are kept apart from failures in the result, so they need a check of their
        // own. The processing kind is left out of it.
        EXPECT_EQ(exceptions(result, "syntax") + exceptions(result, "other"), "") << c.what;
    }
}

// A further build listed here runs the whole table again, so it has to satisfy each row as it
// stands.
INSTANTIATE_TEST_SUITE_P(Builds, BuiltinRulesOn, ::testing::Values("7.1.0.2", "8.1.0.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// This is the base for the table of changes: if a healthy cluster failed anything, rows would show
// that failure on top of their own.
TEST(BuiltinRules, HealthyClustersFailNothing) {
    for (const char* build : {"7.1.0.2", "8.1.0.0"}) {
        // These are the two cluster sizes in the table of changes, and the two builds are those of
        // the parameterised test.
        for (int nodes : {3, 12}) {
            Value result = run_builtin(healthy_snapshot(nodes, build));
            EXPECT_EQ(failures(result), std::vector<std::string>{}) << build << " " << nodes;
            EXPECT_EQ(exceptions(result, "syntax"), "") << build;
            EXPECT_EQ(exceptions(result, "other"), "") << build;
            // With ZV_SHOW_PROCESSING set, the counters and the processing exceptions go to
            // standard error; no expectation here depends on them.
            if (getenv("ZV_SHOW_PROCESSING")) std::cerr << result.get(Value("status_counters")).str() << "\n" << exceptions(result, "processing");
        }
    }
}

}  // namespace
}  // namespace zv::health::testing

namespace zv::health::testing {
namespace {

// Looks for one exact line and ignores other failures, which suits edits that may also upset other
// checks.
bool has_failure(const Value& result, const std::string& failure) {
    // Held in a variable so that both iterators come from the same vector.
    auto f = failures(result);
    return std::find(f.begin(), f.end(), failure) != f.end();
}

// A check of a version section fires on a build inside it and is skipped
// on the nearest build outside it.
TEST(BuiltinRules, VersionSectionsFollowTheBuild) {
    // Holds a check's failure, the edits that cause it and a pair of builds on either side of its
    // version limit. The edits are the same for both, so the build alone decides.
    struct Case {
        const char* inside;
        const char* outside;
        // Order matters where a path with "*" follows edits of single nodes: the XDR configuration
        // row first creates n1, n2 and n3, only then sets xdr-digestlog-size on all of them, and
        // changes n1 last.
        std::vector<Edit> edits;
        std::string failure;
    };
    // Several values are measured against the fixture. A memory-size of 100000000000 bytes exceeds
    // the host's 68719476736, and 300000000000 exceeds 256 GiB (274877906944), with the host total
    // raised to 400000000000 so that it still fits. Free 50 less available 10 leaves 40 percent,
    // above the 30 of the fragmentation check. A paxos-max-cluster-size of 3 equals the number of
    // nodes.
    const Case cases[] = {
        {"4.8.0.0", "4.9.0.0", {{"NAMESPACE.CONFIG.*.test.high-water-disk-pct", "60"}},
         "INFO OPERATIONS Eviction threshold is not at its default."},
        {"5.7.0.0", "6.0.0.0",
         {{"NAMESPACE.STATISTICS.n1.test.scan_ops_bg_complete", "1000"}, {"NAMESPACE.STATISTICS.n1.test.scan_ops_bg_error", "60"},
          {"NAMESPACE.STATISTICS.n1.test.scan_ops_bg_timeout", "0"}},
         "WARNING OPERATIONS High error rate of background operations scans."},
        {"6.4.0.0", "5.9.0.0",
         {{"NAMESPACE.STATISTICS.n1.test.pi_query_long_basic_complete", "1000"},
          {"NAMESPACE.STATISTICS.n1.test.pi_query_long_basic_error", "60"},
          {"NAMESPACE.STATISTICS.n1.test.pi_query_long_basic_timeout", "0"}},
         "WARNING OPERATIONS High error rate of long basic primary-index queries."},
        {"3.10.0", "3.12.0",
         {{"NAMESPACE.CONFIG.*.test.memory-size", "300000000000"}, {"SYSTEM.FREE.MEM.*.total", "400000000000"}},
         "WARNING LIMITS Namespace memory above 256 GiB on a node."},
        {"6.4.0.0", "7.0.0.0",
         {{"NAMESPACE.CONFIG.*.test.memory-size", "100000000000"}},
         "WARNING LIMITS Namespace memory above the memory of the node."},
        {"6.4.0.0", "7.0.0.0",
         {{"NAMESPACE.STATISTICS.n1.test.device_free_pct", "50"}, {"NAMESPACE.STATISTICS.n1.test.device_available_pct", "10"}},
         "WARNING PERFORMANCE More than 30% of the storage is fragmented."},
        {"4.1.0.0", "4.2.0.0", {{"NAMESPACE.CONFIG.*.test.partition-tree-locks", "1"}},
         "WARNING PERFORMANCE Too few partition-tree locks for the cluster size."},
        {"3.8.4", "3.9.0",
         {{"SERVICE.STATISTICS.*.stat_read_reqs", "1000"}, {"SERVICE.STATISTICS.n1.stat_read_errs_other", "60"}},
         "WARNING OPERATIONS High read error rate."},
        {"3.13.0", "3.14.0",
         {{"NETWORK.CONFIG.*.heartbeat~protocol", "\"v2\""}, {"SERVICE.CONFIG.*.paxos-max-cluster-size", "3"}},
         "CRITICAL OPERATIONS Cluster size at its maximum."},
        {"4.9.0.0", "5.0.0.0", {{"XDR.CONFIG.n1.enable-xdr", "\"true\""}, {"XDR.CONFIG.n2.enable-xdr", "\"true\""}, {"XDR.CONFIG.n3.enable-xdr", "\"true\""},
          {"XDR.CONFIG.*.xdr-digestlog-size", "1"}, {"XDR.CONFIG.n1.xdr-digestlog-size", "2"}},
         "WARNING OPERATIONS XDR configuration differs across nodes."},
        {"4.5.0.0", "4.5.1.0",
         {{"NAMESPACE.STATISTICS.n1.test.xdr_write_success", "1000"}, {"NAMESPACE.STATISTICS.n1.test.xdr_write_error", "60"},
          {"NAMESPACE.STATISTICS.n1.test.xdr_write_timeout", "0"}},
         "WARNING OPERATIONS High error rate of XDR writes."},
    };
    for (const Case& c : cases) {
        // Both builds get the same treatment; only the expected answer differs.
        for (const char* build : {c.inside, c.outside}) {
            Value snapshot = healthy_snapshot(3, build);
            for (const Edit& e : c.edits) apply_edit(snapshot, e);
            Value result = run_builtin(snapshot);
            // The comparison is of pointers, not text, and holds because build is a copy of one of
            // the two members. If either became a string built on the spot, the contents would
            // have to be compared.
            EXPECT_EQ(has_failure(result, c.failure), build == c.inside) << c.failure << " on " << build << (getenv("ZV_SHOW_PROCESSING") ? exceptions(result, "processing") : "");
            // The skipped side is checked as well: edits with keys foreign to that build must not
            // raise errors.
            EXPECT_EQ(exceptions(result, "syntax") + exceptions(result, "other"), "") << build;
        }
    }
}

TEST(BuiltinRules, SectionsSeeOnlyTheNodesOfTheirBuild) {
    // n1 runs 4.8 and the others 7.1: the below-4.9 eviction check sees n1 alone.
    Value snapshot = healthy_snapshot(3, "7.1.0.2");
    apply_edit(snapshot, {"METADATA.CLUSTER.build.n1", "\"4.8.0.0\""});
    // The setting goes to all three nodes, so the build is the only thing that tells n1 from the
    // others.
    apply_edit(snapshot, {"NAMESPACE.CONFIG.*.test.high-water-disk-pct", "60"});
    Value result = run_builtin(snapshot);
    EXPECT_TRUE(has_failure(result, "INFO OPERATIONS Eviction threshold is not at its default."));
    // The keys in the summary name the node they belong to, so its text shows which nodes the
    // check looked at.
    std::string keys = result.get(Value("assert_summary")).str();
    EXPECT_NE(keys.find("C1/n1/test/evict"), std::string::npos) << keys;
    // n2 has the same value, so its key would appear if the section had run on all nodes.
    EXPECT_EQ(keys.find("C1/n2/test/evict"), std::string::npos) << keys;
}

TEST(BuiltinRules, SkippedSectionsAreCountedAndRunsRepeat) {
    Value newer = run_builtin(healthy_snapshot(3, "7.1.0.2"));
    Value older = run_builtin(healthy_snapshot(3, "6.4.0.0"));
    auto skipped = [](const Value& r) { return r.get(Value("status_counters")).get(Value("queries_skipped")).as_int(); };
    EXPECT_GT(skipped(newer), 0);
    EXPECT_GT(skipped(older), 0);
    // Both counts are above zero, yet they differ, since the two builds fall outside different
    // sections; a fixed count would pass the first two checks and fail here.
    EXPECT_NE(skipped(newer), skipped(older));
    // The same checker twice over one tree gives the same result.
    HealthChecker checker;
    checker.set_health_input_data(typed_tree(healthy_snapshot(3, "7.1.0.2")));
    EXPECT_EQ(checker.execute().str(), checker.execute().str());
    EXPECT_EQ(checker.execute().str(), newer.str());
}

}  // namespace
}  // namespace zv::health::testing

namespace zv::health::testing {
namespace {

// Nodes of `build` that ship to datacenter east with healthy XDR figures.
Value with_xdr(const std::string& build) {
    // Starts from the plain healthy cluster, which has no XDR or DC sections, and relies on
    // apply_edit to create them. It is fixed at three nodes, so rows that concern cluster size
    // count on three.
    Value snapshot = healthy_snapshot(3, build);
    for (int i = 1; i <= 3; ++i) {
        std::string n = node_key(i);
        // The edit ends at the node, so one call stores the node's whole configuration map.
        apply_edit(snapshot, {"XDR.CONFIG." + n, R"({"enable-xdr": "true", "xdr-digestlog-size": 100})"});
        // The figures sit on the good side of their limits, so a row can push a single one over,
        // for example xdr_timelag from 0 to 20 where the limit is 10 seconds.
        apply_edit(snapshot, {"XDR.STATISTICS." + n,
                              R"({"dlog_free_pct": 100, "xdr_timelag": 0, "xdr_read_latency_avg": 1,
                                  "noship_recs_uninitialized_destination": 0, "noship_recs_unknown_namespace": 0,
                                  "failednode_sessions_pending": 0, "linkdown_sessions_pending": 0,
                                  "xdr_ship_outstanding_objects": 0, "xdr_ship_inflight_objects": 0,
                                  "xdr_ship_latency_avg": 0, "dlog_overwritten_error": 0, "xdr_queue_overflow_error": 0})"});
        // Datacenters are one level below the node, so paths read DC.STATISTICS.n1.east.dc_size.
        // Size and state are alike on all nodes, which the two checks for differences across nodes
        // need.
        apply_edit(snapshot, {"DC.STATISTICS." + n,
                              R"({"east": {"dc_state": "CLUSTER_UP", "dc_size": 3, "dc_open_conn": 10, "xdr_timelag": 0}})"});
        // This one adds a single field to the sample set and leaves its other fields alone.
        apply_edit(snapshot, {"SET.STATISTICS." + n + ".test:demo.set-enable-xdr", "\"true\""});
    }
    return snapshot;
}

// Covers checks that apply to older builds, with exact lists as in the main table. The XDR data is
// present for all the builds used here, so it must not add a failure on any of them.
TEST(BuiltinRules, OlderBuildsEachChangeFailsItsCheck) {
    struct Case {
        const char* build;
        std::vector<Edit> edits;
        // Complete, as whole lists are compared. A cluster_size of 12 reported by three nodes
        // nears the maximum of 20 and also disagrees with the node count, so two failures are due.
        std::vector<std::string> failed;
    };
    // Where the data gives the free share, the limit applies to what is used: memory_free_pct 5
    // means 95 used, above 90, and device_free_pct 20 means 80 used, above 60. A memory-size of
    // 65000000000 leaves 3719476736 of the host's 68719476736 bytes, less than 5 GiB.
    const Case cases[] = {
        {"4.9.0.0", {}, {}},
        {"4.9.0.0", {{"SET.STATISTICS.n1.test:demo.set-enable-xdr", "\"false\""}},
         {"WARNING OPERATIONS XDR shipping of a set differs across nodes."}},
        {"4.9.0.0", {{"DC.STATISTICS.n1.east.dc_size", "2"}},
         {"WARNING OPERATIONS Datacenter size differs across nodes."}},
        {"4.9.0.0", {{"DC.STATISTICS.n1.east.dc_state", "\"CLUSTER_DOWN\""}},
         {"WARNING OPERATIONS Datacenter state differs across nodes."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.dlog_free_pct", "90"}}, {"INFO OPERATIONS Free digest-log space below 95%."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.xdr_timelag", "20"}},
         {"WARNING PERFORMANCE XDR shipping lag above 10 seconds."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.xdr_read_latency_avg", "3"}},
         {"WARNING PERFORMANCE XDR read latency above 2 ms."}},
        {"4.9.0.0", {{"DC.STATISTICS.n1.east.dc_open_conn", "200"}},
         {"WARNING LIMITS Too many open datacenter connections."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.noship_recs_unknown_namespace", "1"}},
         {"WARNING OPERATIONS Records not shipped for an unknown destination or namespace."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.linkdown_sessions_pending", "1"}},
         {"INFO OPERATIONS XDR sessions pending for a failed node or a link down."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.xdr_ship_outstanding_objects", "20000"}},
         {"WARNING OPERATIONS More than 10000 records waiting to ship."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.xdr_ship_inflight_objects", "6000"}},
         {"WARNING PERFORMANCE More than 5000 records in flight."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.xdr_ship_latency_avg", "6000"}},
         {"WARNING PERFORMANCE XDR ship latency above 5000 ms."}},
        {"4.9.0.0", {{"XDR.STATISTICS.n1.xdr_queue_overflow_error", "1"}},
         {"WARNING PERFORMANCE Digest-log overwrites or queue overflows."}},
        {"4.9.0.0", {{"NAMESPACE.STATISTICS.*.test.udf_sub_tsvc_error", "5"}},
         {"INFO OPERATIONS Transaction-service errors of UDF sub-transactions."}},
        {"3.8.4",
         {{"SERVICE.STATISTICS.*.stat_read_reqs", "1000"}, {"SERVICE.STATISTICS.*.stat_read_errs_notfound", "300"}},
         {"WARNING OPERATIONS High read not-found rate."}},
        {"3.8.4",
         {{"SERVICE.STATISTICS.*.stat_write_reqs", "1000"}, {"SERVICE.STATISTICS.n1.stat_write_errs", "60"}},
         {"WARNING OPERATIONS High write error rate."}},
        {"3.13.0",
         // Three nodes that say the cluster has twelve, of at most twenty.
         {{"NETWORK.CONFIG.*.heartbeat~protocol", "\"v2\""}, {"SERVICE.CONFIG.*.paxos-max-cluster-size", "20"},
          {"SERVICE.STATISTICS.*.cluster_size", "12"}},
         {"WARNING OPERATIONS Cluster size near its maximum.",
          "CRITICAL OPERATIONS Cluster size differs from the number of nodes."}},
        {"6.4.0.0",
         {{"NAMESPACE.STATISTICS.*.test.memory_free_pct", "5"}, {"NAMESPACE.CONFIG.*.test.stop-writes-pct", "90"}},
         {"CRITICAL OPERATIONS Namespace memory use above stop-writes-pct."}},
        {"6.4.0.0", {{"NAMESPACE.STATISTICS.n1.test.available_bin_names", "100"}},
         {"WARNING LIMITS Few bin names left."}},
        {"6.4.0.0", {{"NAMESPACE.CONFIG.*.test.memory-size", "65000000000"}},
         {"INFO LIMITS Less than 5 GiB of memory left beside the namespaces."}},
        {"6.4.0.0",
         {{"NAMESPACE.STATISTICS.*.test.device_free_pct", "20"},
          {"NAMESPACE.CONFIG.*.test.storage-engine~max-used-pct", "60"}},
         {"CRITICAL OPERATIONS Storage use above max-used-pct."}},
        {"6.4.0.0",
         {{"NAMESPACE.STATISTICS.*.test.device_available_pct", "3"},
          {"NAMESPACE.CONFIG.*.test.storage-engine~min-avail-pct", "5"}},
         {"CRITICAL OPERATIONS Available storage below min-avail-pct."}},
        {"6.4.0.0",
         {{"NAMESPACE.STATISTICS.*.test.device_available_pct", "15"},
          {"NAMESPACE.CONFIG.*.test.storage-engine~min-avail-pct", "5"}},
         {"WARNING OPERATIONS Available storage below 20%."}},
        {"6.4.0.0",
         {{"NAMESPACE.CONFIG.*.test.memory-size", "1000000000"},
          {"NAMESPACE.STATISTICS.*.test.memory_used_bytes", "100000000"},
          {"NAMESPACE.STATISTICS.n1.test.memory_used_bytes", "900000000"}},
         {"WARNING OPERATIONS Not enough free memory to take over a failed node's data."}},
        {"4.2.0.0", {{"NAMESPACE.CONFIG.*.test.storage-engine~device", "\"/dev/sdb,/dev/sdb\""}},
         {"CRITICAL OPERATIONS A device or file is listed twice in a namespace."}},
        {"3.12.0", {{"NAMESPACE.CONFIG.*.test.nsid", "1"}, {"NAMESPACE.CONFIG.n1.test.nsid", "2"}},
         {"CRITICAL OPERATIONS Namespace id differs across nodes.",
          "WARNING OPERATIONS Namespace configuration differs across nodes."}},
    };
    for (const Case& c : cases) {
        Value snapshot = with_xdr(c.build);
        for (const Edit& e : c.edits) apply_edit(snapshot, e);
        Value result = run_builtin(snapshot);
        std::vector<std::string> got = failures(result), want = c.failed;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        // Rows have no name of their own, so the first edit's path serves as one; emptiness is
        // tested first because front needs an element.
        EXPECT_EQ(got, want) << c.build << " " << (c.edits.empty() ? "healthy" : c.edits.front().first);
        EXPECT_EQ(exceptions(result, "syntax") + exceptions(result, "other"), "") << c.build;
    }
}

}  // namespace
}  // namespace zv::health::testing
