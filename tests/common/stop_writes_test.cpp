/*
 * Feeds small hand-built maps to create_stop_writes_summary and compares the entries it returns
 * with written-out ones. A test fills a Snapshot, calls run() and looks entries up with find(), by
 * node and then by a key of namespace, set and metric, the set being empty for a namespace limit.
 * The summary merges configuration into the statistics maps it is given, so a Snapshot is changed
 * by its own run() and anything derived from the raw input has to be taken before that. The last
 * comparison runs the same input whole and cut down to the listed keys, which ties
 * stop_writes_input_keys() to what the summary reads.
 */
#include "lib/utils/common/stop_writes.h"

#include <gtest/gtest.h>

#include "tests/common/common_fixtures.h"

namespace zv {
namespace stop_writes_test {

using test::map_of;
using test::N1;
using test::N2;
using test::set_key;

// The members stand in the argument order of the summary call, and one test fills them by
// position, so reordering them would silently swap inputs of the same type. The maps go from node
// to statistics for the service, and from node to namespace or set to statistics for the others.
// Each starts as an empty map, so a test sets just the inputs it is about.
struct Snapshot {
    Value service = Value::empty_map();
    Value ns_stats = Value::empty_map();
    Value ns_config = Value::empty_map();
    Value set_stats = Value::empty_map();
    Value set_config = Value::empty_map();

    // Not const: the members themselves are handed over and the set statistics come back with the
    // configuration merged in, so a second run() would start from the merged maps.
    StopWritesDict run() { return create_stop_writes_summary(service, ns_stats, ns_config, set_stats, set_config); }
};

// One node, one namespace "test": the service and namespace maps given.
Snapshot one_namespace(Value service, Value ns) {
    // The namespace configuration and both set maps stay empty here. A table row therefore puts
    // configuration keys such as stop-writes-sys-memory-pct straight among the statistics, where
    // merged configuration would end up anyway.
    Snapshot s;
    s.service = map_of({{N1, std::move(service)}});
    s.ns_stats = map_of({{N1, map_of({{"test", std::move(ns)}})}});
    return s;
}

// Null means either that the node has no map or that its map has no such key; a test that must
// tell these apart looks at the keys of the dictionary instead. The pointer leads into d, so it
// must not outlive it.
const StopWritesEntry* find(const StopWritesDict& d, const char* node, StopWritesEntryKey key) {
    const auto* entries = d.find(node);
    return entries ? entries->find(key) : nullptr;
}

// A row gives one node with one namespace and checks a single entry, ignoring others the same
// input may yield. The expected entry lists metric, usage, whether it triggers, threshold, the
// configuration key the threshold came from and the namespace; the set is left out.
TEST(StopWrites, NamespaceLimitsTable) {
    struct Case {
        const char* what;
        Value service;
        Value ns;
        StopWritesEntryKey key;
        std::optional<StopWritesEntry> want;  // nothing: no entry for the key
    };
    // The skew of 45000 ms lies between the fixed 40000 ms and the cluster limit of 60 s, or 60000
    // ms. The trigger flag thus shows which of the two limits was chosen.
    const Value skew = map_of({{"cluster_clock_skew_ms", "45000"}, {"cluster_clock_skew_stop_writes_sec", "60"}});
    // Free system memory is turned into used: 15 free gives 85, below 90, and 5 free gives 95,
    // above it, yet that triggers only with the stop_writes flag true. Percentages of a total stay
    // fractional: 70 % of 1000 is 700.0 and 50 % of 101 is 50.5. The index row leaves out the
    // flash index's 1000 and sums 30 + 70 = 100, which reaches the budget of 100: equality
    // triggers, for used and available space alike.
    const Case cases[] = {
        {"system memory below its limit", map_of({{"system_free_mem_pct", "15"}}),
         map_of({{"stop-writes-sys-memory-pct", "90"}, {"stop_writes", "false"}}),
         {"test", "", "system_free_mem_pct"},
         StopWritesEntry{"system_free_mem_pct", Value(85), false, Value(90), "stop-writes-sys-memory-pct", "test"}},
        {"system memory over its limit, the flag false", map_of({{"system_free_mem_pct", "5"}}),
         map_of({{"stop-writes-sys-memory-pct", "90"}, {"stop_writes", "false"}}),
         {"test", "", "system_free_mem_pct"},
         StopWritesEntry{"system_free_mem_pct", Value(95), false, Value(90), "stop-writes-sys-memory-pct", "test"}},
        {"system memory over its limit, the flag true in any case", map_of({{"system_free_mem_pct", "5"}}),
         map_of({{"stop-writes-sys-memory-pct", "90"}, {"stop_writes", "TRUE"}}),
         {"test", "", "system_free_mem_pct"},
         StopWritesEntry{"system_free_mem_pct", Value(95), true, Value(90), "stop-writes-sys-memory-pct", "test"}},
        {"AP namespace with a supervisor: 40 s whatever the limit", skew,
         map_of({{"clock_skew_stop_writes", "true"}, {"strong-consistency", "false"}, {"nsup-period", "120"}}),
         {"test", "", "cluster_clock_skew_ms"},
         StopWritesEntry{"cluster_clock_skew_ms", Value(45000), true, Value(40000), std::nullopt, "test"}},
        {"SC namespace: the cluster limit", skew,
         map_of({{"clock_skew_stop_writes", "true"}, {"strong-consistency", "true"}, {"nsup-period", "120"}}),
         {"test", "", "cluster_clock_skew_ms"},
         StopWritesEntry{"cluster_clock_skew_ms", Value(45000), false, Value(60000), std::nullopt, "test"}},
        {"AP namespace without a supervisor: the cluster limit", skew,
         map_of({{"clock_skew_stop_writes", "true"}, {"strong-consistency", "false"}, {"nsup-period", "0"}}),
         {"test", "", "cluster_clock_skew_ms"},
         StopWritesEntry{"cluster_clock_skew_ms", Value(45000), false, Value(60000), std::nullopt, "test"}},
        {"clock skew needs only its own flag", skew, map_of({{"clock_skew_stop_writes", "false"}}),
         {"test", "", "cluster_clock_skew_ms"},
         StopWritesEntry{"cluster_clock_skew_ms", Value(45000), false, Value(60000), std::nullopt, "test"}},
        {"available space at its minimum triggers", Value::empty_map(),
         map_of({{"device_available_pct", "5"}, {"storage-engine.stop-writes-avail-pct", "5"}, {"stop_writes", "true"}}),
         {"test", "", "device_available_pct"},
         StopWritesEntry{"device_available_pct", Value(5), true, Value(5), "storage-engine.stop-writes-avail-pct",
                         "test"}},
        {"available space above its minimum", Value::empty_map(),
         map_of({{"data_avail_pct", "6"}, {"storage-engine.min-avail-pct", "5"}, {"stop_writes", "true"}}),
         {"test", "", "data_avail_pct"},
         StopWritesEntry{"data_avail_pct", Value(6), false, Value(5), "storage-engine.min-avail-pct", "test"}},
        {"used space: a fractional threshold from the total", Value::empty_map(),
         map_of({{"device_used_bytes", "700"}, {"device_total_bytes", "1000"},
                 {"storage-engine.stop-writes-used-pct", "70"}, {"stop_writes", "true"}}),
         {"test", "", "device_used_bytes"},
         StopWritesEntry{"device_used_bytes", Value(700), true, Value(700.0), "storage-engine.stop-writes-used-pct",
                         "test"}},
        {"memory", Value::empty_map(),
         map_of({{"memory_used_bytes", "50"}, {"memory-size", "101"}, {"stop-writes-pct", "50"},
                 {"stop_writes", "false"}}),
         {"test", "", "memory_used_bytes"},
         StopWritesEntry{"memory_used_bytes", Value(50), false, Value(50.5), "stop-writes-pct", "test"}},
        {"index budget leaves out flash indexes", Value::empty_map(),
         map_of({{"indexes-memory-budget", "100"}, {"index-type", "flash"}, {"index_used_bytes", "1000"},
                 {"set_index_used_bytes", "30"}, {"sindex_used_bytes", "70"}, {"stop_writes", "true"}}),
         {"test", "", "indexes_memory_used"},
         StopWritesEntry{"indexes_memory_used", Value(100), true, Value(100), "indexes-memory-budget", "test"}},
        {"a zero threshold never triggers and is not shown", Value::empty_map(),
         map_of({{"data_avail_pct", "0"}, {"storage-engine.stop-writes-avail-pct", "0"}, {"stop_writes", "true"}}),
         {"test", "", "data_avail_pct"},
         StopWritesEntry{"data_avail_pct", Value(0), false, std::nullopt, "storage-engine.stop-writes-avail-pct",
                         "test"}},
        {"no stop_writes flag: no storage entry", Value::empty_map(),
         map_of({{"device_available_pct", "5"}, {"storage-engine.stop-writes-avail-pct", "5"}}),
         {"test", "", "device_available_pct"}, std::nullopt},
        {"no stop_writes flag: no system-memory entry", map_of({{"system_free_mem_pct", "5"}}),
         map_of({{"stop-writes-sys-memory-pct", "90"}}), {"test", "", "system_free_mem_pct"}, std::nullopt},
        {"a value that is no whole number counts as absent", Value::empty_map(),
         map_of({{"device_available_pct", "5.5"}, {"storage-engine.stop-writes-avail-pct", "5"}, {"stop_writes", "true"}}),
         {"test", "", "device_available_pct"}, std::nullopt},
    };
    for (const auto& c : cases) {
        Snapshot s = one_namespace(c.service, c.ns);
        StopWritesDict d = s.run();
        const StopWritesEntry* got = find(d, N1, c.key);
        // A row without an expected entry demands that the key be absent, which differs from an
        // entry that is present but does not trigger.
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.what;
        } else if (!got) {
            // Reported as a plain failure instead of dereferencing null, so the remaining rows
            // still run.
            ADD_FAILURE() << c.what << ": no entry";
        } else {
            EXPECT_EQ(*got, *c.want) << c.what;
        }
    }
}

// Set limits trigger on the figures alone: there are no namespace statistics here, hence no
// stop_writes flag, and two entries still trigger.
TEST(StopWrites, SetLimits) {
    Snapshot s;
    // Set b carries its limit among the statistics and has no configuration, so its missing entry
    // is due to the zero figure and not to a missing limit. Set c has a device figure to fall back
    // on.
    s.set_stats = map_of({{N1, map_of({{set_key("test", "a"), map_of({{"data_used_bytes", "900"}, {"objects", "10"}})},
                                       {set_key("test", "b"), map_of({{"memory_data_bytes", "0"},
                                                                      {"stop-writes-size", "100"}})},
                                       {set_key("test", "c"), map_of({{"memory_data_bytes", "0"},
                                                                      {"device_data_bytes", "150"}})}})}});
    // The object limit of set a is given under set-stop-writes-count, while other tests use
    // stop-writes-count; the entry names the key that was found.
    s.set_config = map_of({{N1, map_of({{set_key("test", "a"), map_of({{"stop-writes-size", "1000"},
                                                                       {"set-stop-writes-count", "10"}})},
                                        {set_key("test", "c"), map_of({{"stop-writes-size", "100"}})}})}});
    StopWritesDict d = s.run();
    // 900 of 1000 stays below the limit, while the 10 objects checked next reach their limit of 10
    // exactly and trigger.
    EXPECT_EQ(*find(d, N1, {"test", "a", "data_used_bytes"}),
              (StopWritesEntry{"data_used_bytes", Value(900), false, Value(1000), "stop-writes-size", "test", "a"}));
    EXPECT_EQ(*find(d, N1, {"test", "a", "objects"}),
              (StopWritesEntry{"objects", Value(10), true, Value(10), "set-stop-writes-count", "test", "a"}));
    // A zero memory figure falls through to the device; nothing to fall to: no entry.
    EXPECT_EQ(find(d, N1, {"test", "b", "memory_data_bytes"}), nullptr);
    // Two entries for set a, by size and by objects, and one for set c.
    EXPECT_EQ(d.at(N1).size(), 3u);
    // The device figure of 150 is over the limit of 100, and the entry carries the name of the
    // metric used, not of the zero one passed over.
    EXPECT_TRUE(find(d, N1, {"test", "c", "device_data_bytes"})->stop_writes);
    // The configuration went into the statistics maps.
    EXPECT_EQ(s.set_stats.get(Value(N1)).get(set_key("test", "a")).get(Value("stop-writes-size")), Value("1000"));
}

// Checks the order of nodes and of entries as well as their presence, since the dictionaries keep
// an order that output can depend on.
TEST(StopWrites, EveryNodeOfEveryInputGetsAMapInOrder) {
    Snapshot s = one_namespace(map_of({{"system_free_mem_pct", "5"}}),
                               map_of({{"stop-writes-sys-memory-pct", "90"}, {"stop_writes", "true"},
                                       {"device_available_pct", "50"}}));
    // The minimum of 5 comes only from the namespace configuration, so the device_available_pct
    // entry appears only if that configuration is merged in.
    s.ns_config = map_of({{N1, map_of({{"test", map_of({{"storage-engine.min-avail-pct", "5"}})}})}});
    s.set_stats = map_of({{N1, map_of({{set_key("test", "s"), map_of({{"objects", "1"}, {"stop-writes-count", "9"}})}})}});
    // N2 occurs in no other input, and a set with a limit but no statistics has nothing to
    // measure.
    s.set_config = map_of({{N2, map_of({{set_key("test", "s"), map_of({{"stop-writes-count", "9"}})}})}});
    StopWritesDict d = s.run();
    // A node only in the set configuration gets a map, empty without objects to count.
    ASSERT_EQ(d.keys(), (std::vector<std::string>{N1, N2}));
    EXPECT_TRUE(d.at(N2).empty());
    std::vector<std::string> metrics;
    // Collected in iteration order: system memory first, then storage, then sets, whatever the
    // order of the keys in the input.
    for (const auto& [key, e] : d.at(N1)) metrics.push_back(key.metric);
    EXPECT_EQ(metrics, (std::vector<std::string>{"system_free_mem_pct", "device_available_pct", "objects"}));
    // One triggered entry is enough: 95 used against 90 with the flag true. The other two hold
    // back, with 50 available against a minimum of 5 and 1 object of 9.
    EXPECT_TRUE(active_stop_writes(d));
}

// Every map of an input, every level down, cut to the keys the summary reads.
Value cut_to_inputs(const Value& v, int depth) {
    // A value that is not a map has no keys to cut and passes through as it is.
    if (!v.is_map()) return v;
    Value out = Value::empty_map();
    for (const auto& [k, x] : v.as_map()) {
        // Above the last level the keys are node, namespace or set names, which the list of input
        // keys does not cover, so they are kept and only the maps below them are cut.
        if (depth > 0) {
            out.as_map().set(k, cut_to_inputs(x, depth - 1));
            continue;
        }
        // At the last level a key survives only if the list names it.
        for (std::string_view key : stop_writes_input_keys())
            if (k == Value(key)) out.as_map().set(k, x);
    }
    return out;
}

// If the summary came to read a key that the list lacks, the cut input would lose it and the two
// results could differ. That works only for limits this input exercises, so a new limit needs its
// statistics added here too.
TEST(StopWrites, InputsCutToTheKeysItReadsGiveTheSameSummary) {
    Snapshot s = one_namespace(
        map_of({{"cluster_clock_skew_ms", "45000"}, {"cluster_clock_skew_stop_writes_sec", "60"},
                {"system_free_mem_pct", "5"}, {"uptime", "9"}}),
        map_of({{"clock_skew_stop_writes", "true"}, {"stop_writes", "true"}, {"stop-writes-sys-memory-pct", "90"},
                {"device_available_pct", "5"}, {"device_used_bytes", "700"}, {"device_total_bytes", "1000"},
                {"memory_used_bytes", "50"}, {"index_used_bytes", "1000"}, {"sindex_used_bytes", "70"},
                {"set_index_used_bytes", "30"}, {"objects", "12"}, {"noise", "1"}}));
    s.ns_config = map_of({{N1, map_of({{"test", map_of({{"strong-consistency", "false"}, {"nsup-period", "120"},
                                                        {"storage-engine.stop-writes-avail-pct", "5"},
                                                        {"storage-engine.stop-writes-used-pct", "70"},
                                                        {"memory-size", "101"}, {"stop-writes-pct", "50"},
                                                        {"indexes-memory-budget", "100"}, {"index-type", "flash"},
                                                        {"sindex-type", "memory"}, {"replication-factor", "2"}})}})}});
    s.set_stats = map_of({{N1, map_of({{set_key("test", "a"), map_of({{"data_used_bytes", "900"}, {"objects", "10"},
                                                                       {"tombstones", "3"}})},
                                       {set_key("test", "b"), map_of({{"memory_data_bytes", "0"},
                                                                      {"device_data_bytes", "150"}})}})}});
    s.set_config = map_of({{N1, map_of({{set_key("test", "a"), map_of({{"stop-writes-size", "1000"},
                                                                       {"stop-writes-count", "10"},
                                                                       {"disable-eviction", "false"}})},
                                        {set_key("test", "b"), map_of({{"stop-writes-size", "100"}})}})}});
    // The depth counts the name levels above the statistics: one for the service, just the node,
    // and two for the others. The cut is made before s.run(), while the configuration still stands
    // apart from the statistics.
    Snapshot cut{cut_to_inputs(s.service, 1), cut_to_inputs(s.ns_stats, 2), cut_to_inputs(s.ns_config, 2),
                 cut_to_inputs(s.set_stats, 2), cut_to_inputs(s.set_config, 2)};
    // Shows that the cut really removes something; otherwise the comparison below would hold
    // without proving anything.
    EXPECT_FALSE(cut.ns_stats.get(Value(N1)).get(Value("test")).contains(Value("noise")));
    StopWritesDict whole = s.run();
    // Six entries for the namespace (clock skew, system memory, available and used device space,
    // memory, index memory) and three for the sets: size and objects of a, device size of b. The
    // count makes sure the equality is not one of two nearly empty results.
    EXPECT_EQ(whole.at(N1).size(), 9u);
    EXPECT_EQ(cut.run(), whole);
}

TEST(StopWrites, ActiveOfNothingIsFalse) { EXPECT_FALSE(active_stop_writes(StopWritesDict{})); }

}  // namespace stop_writes_test
}  // namespace zv
