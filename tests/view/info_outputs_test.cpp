// The info outputs (network, namespaces, sets, indexes, releases, memory,
// transactions, XDR and datacenters), from small per-node fixtures with a
// failed node and missing keys, compared with golden tables and JSON; the
// alerts are checked with colour on.
#include <stdexcept>

#include "tests/support/log_capture.h"
#include "tests/view/view_fixtures.h"

namespace zv::testing {
namespace info_outputs_test {

// Renders each info output from small hand-made node maps and compares the printed text with
// golden files, once as a table and once as JSON. Alerts are checked apart from that, by printing
// again with colour on and looking for a colour code in front of a value. The fixed timestamp
// keeps the goldens independent of the clock. The maps are keyed by the node addresses below,
// which must match those of the cluster that the base fixture provides, or the rows lose their
// data.
const char* const kTime = "2024-05-01 10:00:00 UTC";
const char* const N1 = "10.0.0.1:3000";
const char* const N2 = "10.0.0.2:3000";
const char* const N3 = "10.0.0.3:3000";
const char* const RED = "\x1b[31;91m";
const char* const YELLOW = "\x1b[33;93m";

// Stands for a node whose request failed. The error carries both a message and an exception
// pointer.
Value failed() { return Value::error("timed out", std::make_exception_ptr(std::runtime_error("timed out"))); }

class InfoTest : public ViewTest {
protected:
    // Calls f twice, so f must not use up or change its data. The JSON style is a global switch
    // and is put back so that later output is a table again.
    template <class F>
    void expect_goldens(F&& f, const std::string& name) {
        expect_golden(printed(f), name + ".txt");
        sheet::set_style_json(true);
        expect_golden(printed(f), name + ".json");
        sheet::set_style_json(false);
    }
    // Colour is on just for this one print, because the golden comparisons expect text without
    // escape codes.
    template <class F>
    std::string coloured(F&& f) {
        terminal::enable_color(true);
        std::string out = printed(f);
        terminal::enable_color(false);
        return out;
    }
    // The text styled with the colour, padding blanks allowed before it.
    static bool has(const std::string& out, const std::string& colour, const std::string& text) {
        // Tries each place where the colour starts, since a wanted value may come after other
        // cells of the same colour.
        for (size_t at = out.find(colour); at != std::string::npos; at = out.find(colour, at + 1)) {
            // The position is tested before compare is called, because compare throws when its
            // start lies beyond the end of the string.
            size_t start = out.find_first_not_of(' ', at + colour.size());
            // The text must start right after the blanks, so "5.0 %" does not match a cell with
            // "85.0 %". What follows the text is not looked at.
            if (start != std::string::npos && out.compare(start, text.size(), text) == 0) return true;
        }
        return false;
    }
};

// Varies the three values that nodes can disagree on and fixes the rest. Numbers are given as
// text.
Value net_stats(const char* size, const char* key, const char* principal) {
    return map_of({{"cluster_size", size},
                   {"cluster_key", key},
                   {"cluster_integrity", "true"},
                   {"paxos_principal", principal},
                   {"migrate_partitions_remaining", "0"},
                   {"client_connections", "12"},
                   {"uptime", "3700"}});
}

TEST_F(InfoTest, NetworkMajorityAndBuild) {
    Value stats = map_of({{N1, net_stats("3", "ABC", "A1")}, {N2, failed()}, {N3, net_stats("2", "ABD", "A1")}});
    // Gives N3 alone 12 pending migrations for the yellow alert below. The result of find is used
    // directly, so N3 must already be in the map.
    stats.as_map().find(Value(N3))->as_map().set(Value("migrate_partitions_remaining"), Value("12"));
    Value versions = map_of({{N1, "Zorvan Valorum Edition build 7.0.0.1"}, {N2, failed()}, {N3, "Zorvan Community"}});
    Value builds = map_of({{N1, "7.0.0.1"}, {N2, failed()}, {N3, "7.0.0.2"}});
    // N2 has no name entry at all, next to the error values it has in the other maps.
    Value names = map_of({{N1, "east"}, {N3, "east"}});
    expect_goldens([&] { CliView::info_network(stats, names, versions, builds, cluster, {.timestamp = kTime}); },
                   "info_network");

    // three nodes reporting 3, 3, 2: the 2 is red
    cluster.nodes.push_back({"10.0.0.4:3000", "node4.local:3000", "D4", "10.0.0.4"});
    // Sizes 3, 3 and 2 make 3 the majority. The fourth node is in the cluster but has no
    // statistics here.
    Value three = map_of({{N1, net_stats("3", "K", "A1")}, {N2, net_stats("3", "K", "A1")}, {N3, net_stats("2", "K", "A1")}});
    std::string out = coloured([&] { CliView::info_network(three, names, versions, builds, cluster, {}); });
    // The escape character after the digit ends the cell, so this finds a size of exactly 2 and
    // not a longer value that begins with 2.
    EXPECT_TRUE(has(out, RED, "2\x1b")) << out;
    EXPECT_FALSE(has(out, RED, "3\x1b")) << out;
    // Just two nodes answered here, one with ABC and one with ABD. The tie goes to ABC, which is
    // seen first, and so ABD is the red one.
    std::string pending = coloured([&] { CliView::info_network(stats, names, versions, builds, cluster, {}); });
    EXPECT_TRUE(has(pending, YELLOW, "12.000")) << pending;  // migrations pending
    EXPECT_TRUE(has(pending, RED, "ABD")) << pending;        // the key most nodes do not have
    // four nodes 2, 3, 3, 2: the tie goes to the value seen first
    Value four = map_of({{N1, net_stats("2", "K", "A1")},
                         {N2, net_stats("3", "K", "A1")},
                         {N3, net_stats("3", "K", "A1")},
                         {"10.0.0.4:3000", net_stats("2", "K", "A1")}});
    out = coloured([&] { CliView::info_network(four, names, versions, builds, cluster, {}); });
    // 2 and 3 occur twice each. N1 reports 2 first, so 2 is taken as the common value and the 3s
    // turn red, the reverse of the three-node case.
    EXPECT_TRUE(has(out, RED, "3\x1b")) << out;
    EXPECT_FALSE(has(out, RED, "2\x1b")) << out;
    EXPECT_NE(out.find("V-7.0.0.1"), std::string::npos) << out;
    // a selection lists only its nodes
    std::string one = printed([&] {
        // The selection is given as a node id. It picks the node out of the cluster even though
        // the statistics hold four.
        CliView::info_network(four, names, versions, builds, cluster, {.with_ = std::vector<std::string>{"C3"}});
    });
    EXPECT_EQ(one.find("node1.local"), std::string::npos) << one;
    EXPECT_NE(one.find("node3.local"), std::string::npos) << one;
}

// The six arguments have the same type, so the compiler will not notice a swapped pair. They are
// used bytes, total bytes, index mount use and its eviction limit, then available percent and its
// stop limit.
Value usage_ns(Value used, Value total, Value pi_pct, Value pi_evict, Value avail, Value avail_stop) {
    return map_of({{"evicted_objects", 5},
                   {"stop_writes", "false"},
                   {"stop-writes-sys-memory-pct", 90},
                   {"evict-sys-memory-pct", 0},
                   {"index-type", "shmem"},
                   {"indexes-memory-budget", 0},
                   {"index_mounts_used_pct", pi_pct},
                   {"index_used_bytes", 4096},
                   {"index_shmem_alloc_bytes", 8192},
                   {"evict-indexes-memory-pct", pi_evict},
                   {"storage-engine", "device"},
                   {"device_total_bytes", total},
                   {"device_used_bytes", used},
                   {"storage-engine.evict-used-pct", 0},
                   {"storage-engine.stop-writes-used-pct", 70},
                   {"device_available_pct", avail},
                   {"storage-engine.stop-writes-avail-pct", avail_stop}});
}

TEST_F(InfoTest, NamespaceUsageWeightedAndAlerts) {
    // "test" lives on two nodes, so it gets a combined figure: 10 + 30 used of 100 + 100 is 20 %.
    // An index mount use of 85 occurs against a limit of 80 on N1 and against 0 in "bar", whose
    // total is also 0.
    Value ns = map_of({{N1, map_of({{"test", usage_ns(10, 100, 85, 80, 50, 5)}})},
                       {N2, failed()},
                       {N3, map_of({{"test", usage_ns(30, 100, 90, 0, 5, 5)}, {"bar", usage_ns(0, 0, 85, 0, 99, 5)}})}});
    // N2 is left out here, whereas the namespace map holds an error for it.
    Value service = map_of({{N1, map_of({{"system_free_mem_pct", 60}})}, {N3, map_of({{"system_free_mem_pct", 40}})}});
    expect_goldens([&] { CliView::info_namespace_usage(ns, service, cluster, {.timestamp = kTime}); },
                   "info_namespace_usage");
    std::string out = coloured([&] { CliView::info_namespace_usage(ns, service, cluster, {}); });
    EXPECT_NE(out.find("20.0 %"), std::string::npos) << out;  // 10 and 30 of 100 each
    EXPECT_TRUE(has(out, YELLOW, "85.0 %")) << out;              // at least its Evict% 80
    EXPECT_TRUE(has(out, RED, "90.0 %")) << out;                 // at 90 whatever Evict% says
    // The available percentage equals its stop limit, so the alert has to include the limit
    // itself.
    EXPECT_TRUE(has(out, RED, "5.0 %")) << out;                  // Avail% 5 at Avail Stop% 5
}

TEST_F(InfoTest, NamespaceObjectsTakeConfiguredRackIds) {
    // Only the rack id differs between calls. The other counts are the same on both nodes.
    auto objects = [](Value rack) {
        return map_of({{"rack-id", rack}, {"effective_replication_factor", 2}, {"expired_objects", 3},
                       {"master_objects", 1000}, {"master_tombstones", 1}, {"prole_objects", 990},
                       {"prole_tombstones", 1}, {"non_replica_objects", 0}, {"non_replica_tombstones", 0},
                       {"migrate_tx_partitions_remaining", 0}, {"migrate_rx_partitions_remaining", 4}});
    };
    Value stats = map_of({{N1, map_of({{"test", objects(0)}})}, {N2, failed()}, {N3, map_of({{"test", objects(0)}})}});
    // N1 has a configured rack id of 7 against the 0 in its statistics, while N3 has no configured
    // one. The golden therefore shows both situations.
    Value racks = map_of({{N1, map_of({{"test", 7}})}});
    expect_goldens([&] { CliView::info_namespace_object(stats, racks, cluster, {.timestamp = kTime}); },
                   "info_namespace_object");
    // Without statistics nothing is printed, not even a title, although rack ids are given.
    EXPECT_EQ(printed([&] { CliView::info_namespace_object(Value::empty_map(), racks, cluster, {}); }), "");
}

TEST_F(InfoTest, SetsAndIndexes) {
    // Sets are keyed by a tuple of namespace and set name. "people" stands at 900 of 1000 bytes
    // and 80 of 100 objects, which gives the 90.0 % and 80.0 % tested below. "cars" has limits of
    // 0, so there is nothing to divide by, and it lacks several keys.
    Value sets = map_of(
        {{N1, map_of({{Value::tuple({Value("test"), Value("people")}),
                       map_of({{"data_used_bytes", 900}, {"stop-writes-size", 1000}, {"objects", 80},
                               {"stop-writes-count", 100}, {"enable-index", "true"}, {"index_populating", "true"},
                               {"deleting", "false"}, {"disable-eviction", "false"}, {"set-enable-xdr", "use-default"}})},
                      {Value::tuple({Value("test"), Value("cars")}),
                       map_of({{"data_used_bytes", 10}, {"stop-writes-size", 0}, {"objects", 1},
                               {"stop-writes-count", 0}, {"enable-index", "false"}, {"index_populating", "false"}})}})},
         {N2, failed()}});
    expect_goldens([&] { CliView::info_set(sets, cluster, {.timestamp = kTime}); }, "info_set");
    std::string out = coloured([&] { CliView::info_set(sets, cluster, {}); });
    EXPECT_TRUE(has(out, RED, "90.0 %")) << out;
    EXPECT_TRUE(has(out, YELLOW, "80.0 %")) << out;

    // The two nodes describe an index with different keys: "bin" and "entries_per_bval" on N1,
    // "bins" and "keys" on N3. The index on N3 has no set, which leaves two blanks in its map key.
    Value sindex = map_of({{N1, map_of({{"test people idx_age", map_of({{"indexname", "idx_age"}, {"ns", "test"},
                                                                        {"set", "people"}, {"bin", "age"},
                                                                        {"type", "NUMERIC"}, {"state", "WO"},
                                                                        {"context", "NULL"}, {"entries", 100},
                                                                        {"entries_per_bval", 2}, {"used_bytes", 4096}})}})},
                           {N3, map_of({{"bar  idx_b", map_of({{"indexname", "idx_b"}, {"ns", "bar"}, {"bins", "b"},
                                                               {"state", "RW"}, {"keys", 4}, {"entries", 8}})}})}});
    // The index type is configured for "test" on N1 and for nothing else.
    Value configs = map_of({{N1, map_of({{"test", map_of({{"sindex-type", "pmem"}})}})}});
    expect_goldens([&] { CliView::info_sindex(sindex, configs, cluster, {.timestamp = kTime}); }, "info_sindex");
    EXPECT_EQ(printed([&] { CliView::info_sindex(Value::empty_map(), configs, cluster, {}); }), "");
}

// N2 failed and N3 is absent, so one complete node is enough to get a table. With no release data
// at all nothing is printed.
TEST_F(InfoTest, Release) {
    Value release = map_of({{N1, map_of({{"arch", "x86_64"}, {"edition", "Valorum"}, {"version", "8.1.1.0"},
                                         {"os", "debian12"}, {"sha", "abc123"}, {"ve-sha", "def456"}})},
                            {N2, failed()}});
    expect_goldens([&] { CliView::info_release(release, cluster, {.timestamp = kTime}); }, "info_release");
    EXPECT_EQ(printed([&] { CliView::info_release(Value::empty_map(), cluster, {}); }), "");
}

// Only the free percentage varies. The free and total kilobytes stay at 1048576 of 4194304, which
// would be 25 %, so the tests on 14 and 24 show that the reported percentage is used and not a
// computed one.
Value mem_stats(Value free_pct) {
    return map_of({{"system_free_mem_pct", free_pct},
                   {"system_free_mem_kbytes", 1048576},
                   {"host_total_mem_kbytes", 4194304},
                   {"heap_allocated_kbytes", 524288},
                   {"heap_active_kbytes", 600000},
                   {"heap_mapped_kbytes", 700000},
                   {"heap_efficiency_pct", 49},
                   {"process_rss_bytes", 900000000},
                   {"system_thp_mem_kbytes", 0}});
}

TEST_F(InfoTest, MemoryHeadlineAlertsAndVerboseTables) {
    // The namespaces stop writes at 85 % used, which leaves a floor of 100 - 85 = 15 % free. Below
    // 15 is red and below 25 is yellow, so 14, 24 and 25 fall on the two sides of these limits.
    Value stats = map_of({{N1, mem_stats(14)}, {N2, mem_stats(24)}, {N3, mem_stats(25)}});
    // Covers tracking switched off, a node without the setting and a node without an entry.
    Value configs = map_of({{N1, map_of({{"cgroup-mem-tracking", "false"}})}, {N2, Value::empty_map()}});
    auto agg = [](Value stop) {
        return map_of({{"shmem_alloc_bytes", "1073741824"}, {"pi_alloc_bytes", "1073741824"},
                       {"index_used_bytes", "536870912"}, {"total_alloc_bytes", "1073741824"},
                       {"total_used_bytes", "536870912"}, {"stop_writes_sys_memory_pct", stop}});
    };
    Value ns_agg = map_of({{N1, agg("85")}, {N2, agg("85")}, {N3, agg("85")}});
    Value builds = map_of({{N1, "8.2.0.1"}, {N2, "8.2.0.1"}, {N3, "8.1.0.0"}});
    expect_goldens([&] { CliView::info_memory(stats, configs, ns_agg, cluster, builds, false, {.timestamp = kTime}); },
                   "info_memory");
    std::string out = coloured([&] { CliView::info_memory(stats, configs, ns_agg, cluster, builds, false, {}); });
    EXPECT_TRUE(has(out, RED, "14.0 %")) << out;     // below the floor 15
    EXPECT_TRUE(has(out, YELLOW, "24.0 %")) << out;  // below 25
    EXPECT_FALSE(has(out, YELLOW, "25.0 %") || has(out, RED, "25.0 %")) << out;

    std::string verbose = printed([&] { CliView::info_memory(stats, configs, ns_agg, cluster, builds, true, {.timestamp = kTime}); });
    expect_golden(verbose, "info_memory_verbose.txt");
    size_t suffix = 0;
    // Counts the timestamps in the output. The verbose form has to carry it four times.
    for (size_t at = verbose.find(kTime); at != std::string::npos; at = verbose.find(kTime, at + 1)) ++suffix;
    EXPECT_EQ(suffix, 4u) << verbose;
    // without a namespace aggregate the floor is 10: 9 red, 19 yellow, 20 plain
    Value low = map_of({{N1, mem_stats(9)}, {N2, mem_stats(19)}, {N3, mem_stats(20)}});
    out = coloured([&] { CliView::info_memory(low, configs, Value::empty_map(), cluster, builds, false, {}); });
    EXPECT_TRUE(has(out, RED, "9.0 %")) << out;
    EXPECT_TRUE(has(out, YELLOW, "19.0 %")) << out;
    EXPECT_FALSE(has(out, YELLOW, "20.0 %")) << out;
    // no selected node: nothing at all
    cluster.nodes.clear();
    // Cleared last, because the checks above need the nodes.
    EXPECT_EQ(printed([&] { CliView::info_memory(stats, configs, ns_agg, cluster, builds, false, {}); }), "");
}

TEST_F(InfoTest, MemoryWarningsInOrder) {
    // The cgroup limit of 2147483648 bytes is 2 GiB, below a host total of 4194304 kB, which is 4
    // GiB. With tracking off, the reported figures belong to the host, and that is what the
    // warning says.
    auto untracked = [](Value host_kb) {
        return map_of({{"cgroup_memory_limit_bytes", "2147483648"}, {"host_total_mem_kbytes", host_kb},
                       {"system_free_mem_pct", 50}});
    };
    Value no_tracking = map_of({{"cgroup-mem-tracking", "false"}});
    cluster.nodes.push_back({"10.0.0.4:3000", "node4.local:3000", "D4", "10.0.0.4"});
    Value stats = map_of({{N1, untracked(4194304)}, {N2, untracked(4194304)}, {N3, untracked(4194304)},
                          {"10.0.0.4:3000", untracked(4194304)}});
    Value configs = map_of({{N1, no_tracking}, {N2, no_tracking}, {N3, no_tracking}, {"10.0.0.4:3000", no_tracking}});
    {
        // The inner block ends this capture before the second one starts, so each sees the lines
        // of its own rendering.
        test::LogCapture log;
        printed([&] { CliView::info_memory(stats, configs, Value::empty_map(), cluster, Value(), false, {}); });
        // Stops the test here when the count is wrong, because the next checks index into the
        // lines.
        ASSERT_EQ(log.lines().size(), 2u) << log.text();
        EXPECT_EQ(log.lines()[0],
                  "WARNING: all 4 nodes: the cgroup limit is not tracked, so Capacity, Free% and Stop% are host-wide, "
                  "not cgroup-scoped, and Alloc% is withheld. Enable cgroup-mem-tracking to scope them to the cgroup.");
        EXPECT_EQ(log.lines()[1],
                  "WARNING: No namespace statistics for all 4 nodes. Their allocation total is omitted because index "
                  "arenas are unknown.");
    }
    // one of each: untracked without capacity, blank capacity, no statistics
    Value mixed = map_of({{N1, untracked(0)}, {N2, map_of({{"system_free_mem_pct", 50}})},
                          {N3, Value::empty_map()}, {"10.0.0.4:3000", untracked(4194304)}});
    // Empty maps count as namespace statistics that were received. They keep the warning about
    // missing ones out, so exactly four lines remain.
    Value agg = map_of({{N1, Value::empty_map()}, {N2, Value::empty_map()}, {N3, Value::empty_map()},
                        {"10.0.0.4:3000", Value::empty_map()}});
    test::LogCapture log;
    printed([&] { CliView::info_memory(mixed, configs, agg, cluster, Value(), false, {}); });
    ASSERT_EQ(log.lines().size(), 4u) << log.text();
    // Searching backwards from position 0 tests whether the line starts with the text. The
    // warnings come by kind and not by node, which is why node4 precedes node1. N1 has a host
    // total of 0, so its line leaves out Capacity.
    EXPECT_EQ(log.lines()[0].rfind("WARNING: node4.local:3000: the cgroup limit is not tracked, so Capacity", 0), 0u);
    EXPECT_EQ(log.lines()[1].rfind("WARNING: node1.local:3000: the cgroup limit is not tracked, so Free% and Stop%", 0), 0u);
    EXPECT_EQ(log.lines()[2], "WARNING: Capacity is blank for node2.local:3000: the server reported no cgroup limit and no host total.");
    EXPECT_EQ(log.lines()[3], "WARNING: No service statistics for node3.local:3000: Capacity, Free%, Alloc% and the "
                              "heap figures are blank for them.");
}

// Takes the monitor count and its limit, then the bytes used and their limit. The pairs are told
// apart by position alone.
Value monitors(Value count, Value limit, Value storage, Value size_limit) {
    return map_of({{"mrt_monitors", count}, {"mrt_monitors_active", 0}, {"mrt_monitor_roll_tombstone_creates", 2},
                   {"pseudo_mrt_monitor_used_bytes", storage}, {"stop-writes-count", limit},
                   {"stop-writes-size", size_limit}, {"mrt_monitor_roll_back_success", 1},
                   {"mrt_monitor_roll_back_error", 0}, {"mrt_monitor_roll_back_timeout", 0},
                   {"mrt_monitor_roll_forward_success", 5}, {"mrt_monitor_roll_forward_error", 0},
                   {"mrt_monitor_roll_forward_timeout", 0}, {"mrt_provisionals", 3}, {"fail_mrt_blocked", 0},
                   {"fail_mrt_version_mismatch", 1}, {"mrt_verify_read_success", 9}});
}

TEST_F(InfoTest, Transactions) {
    // N1 is at 95 of 100 monitors and 950 of 1000 bytes, both red. N2 is at 75 of 100, which is
    // yellow.
    Value ns = map_of({{N1, map_of({{"sc", monitors(95, 100, 950, 1000)}})},
                       {N2, map_of({{"sc", monitors(75, 100, 0, 0)}})},
                       {N3, map_of({{"sc", monitors(70, 0, 10, 1000)}})}});
    expect_goldens([&] { CliView::info_transactions_monitors(ns, cluster, {.timestamp = kTime}); }, "info_monitors");
    expect_goldens([&] { CliView::info_transactions_provisionals(ns, cluster, {.timestamp = kTime}); },
                   "info_provisionals");
    std::string out = coloured([&] { CliView::info_transactions_monitors(ns, cluster, {}); });
    EXPECT_TRUE(has(out, RED, "95.000")) << out;
    EXPECT_TRUE(has(out, YELLOW, "75.000")) << out;
    // N3 has 70 monitors against a limit of 0. That stands for no limit, so the cell keeps its
    // plain colour.
    EXPECT_FALSE(has(out, YELLOW, "70.000") || has(out, RED, "70.000")) << out;
    EXPECT_TRUE(has(out, RED, "950.000 B")) << out;
    EXPECT_EQ(printed([&] { CliView::info_transactions_monitors(Value::empty_map(), cluster, {}); }), "");
    EXPECT_EQ(printed([&] { CliView::info_transactions_provisionals(Value::empty_map(), cluster, {}); }), "");
}

TEST_F(InfoTest, XdrAndDatacenters) {
    // The free percentage comes as text with its own sign, "87%", and must still be shown as 87.0
    // %. The lag of 300 seconds becomes 00:05:00 and is red. N3 reports a lag and nothing else.
    Value old_stats = map_of({{N1, map_of({{"xdr_ship_bytes", 2048}, {"dlog_free_pct", "87%"}, {"xdr_timelag", 300},
                                           {"xdr_ship_outstanding_objects", 10}, {"xdr_ship_success", 100},
                                           {"stat_recs_shipped", 110}, {"err_ship_client", 1}, {"err_ship_server", 2},
                                           {"xdr_throughput", 50}, {"xdr_uptime", 86400}})},
                              {N2, failed()},
                              {N3, map_of({{"xdr_timelag", 10}})}});
    Value builds = map_of({{N1, "4.9.0.1"}, {N2, failed()}, {N3, "4.9.0.1"}});
    Value flags = map_of({{N1, true}, {N2, failed()}, {N3, false}});
    expect_goldens([&] { CliView::info_old_XDR(old_stats, builds, flags, cluster, {.timestamp = kTime}); },
                   "info_old_xdr");
    std::string out = coloured([&] { CliView::info_old_XDR(old_stats, builds, flags, cluster, {}); });
    EXPECT_TRUE(has(out, RED, "00:05:00")) << out;
    EXPECT_NE(out.find("87.0 %"), std::string::npos) << out;
    // One node has the feature off and the other failed to say, so no node is left to list and
    // nothing is printed.
    Value off = map_of({{N1, false}, {N3, failed()}});
    EXPECT_EQ(printed([&] { CliView::info_old_XDR(old_stats, builds, off, cluster, {}); }), "");

    // Statistics are nested by node and then by datacenter. "b" is given before "a", "a" exists on
    // two nodes, and the entries hold different keys, so the golden fixes the order as well as the
    // blanks.
    Value dc_stats = map_of({{N1, map_of({{"b", map_of({{"success", 10}, {"lag", 61}, {"latency_ms", 3}})},
                                          {"a", map_of({{"success", 5}, {"recoveries_pending", 2}})}})},
                             {N2, failed()},
                             {N3, map_of({{"a", map_of({{"success", 7}, {"recoveries_pending", 1}, {"latency_ms", 9}})}})}});
    Value enabled = map_of({{N1, true}, {N2, true}, {N3, true}});
    expect_goldens([&] { CliView::info_XDR(dc_stats, enabled, cluster, {.timestamp = kTime}); }, "info_xdr");

    // "ghost" has no "dc-name" of its own, unlike DC1, and the golden fixes how such an entry is
    // treated.
    Value dcs = map_of({{N1, map_of({{"DC1", map_of({{"dc-name", "DC1"}, {"dc-type", "zorvan"}, {"dc_size", 3},
                                                      {"namespaces", "test"}, {"dc_timelag", 5}})},
                                     {"ghost", map_of({{"dc-type", "zorvan"}})}})},
                        {N2, failed()}});
    expect_goldens([&] { CliView::info_dc(dcs, cluster, {.timestamp = kTime}); }, "info_dc");
}

}  // namespace info_outputs_test
}  // namespace zv::testing
