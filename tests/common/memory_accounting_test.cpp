/*
 * Tests the steps that turn raw memory statistics into a per-node summary. Lenient number parsing
 * comes first, then aggregate_ns_memory_stats sums namespaces per node and derive_memory_stats
 * adds byte figures to the node statistics in place. derive_memory_headline combines both with
 * configs and builds into display rows, plus lists of nodes that need a remark. Throughout, a
 * missing or unusable figure should lead to an absent field rather than a misleading number.
 */
#include "lib/utils/common/memory_accounting.h"

#include <gtest/gtest.h>

#include "tests/common/common_fixtures.h"

namespace zv {
namespace memory_accounting_test {

using test::map_of;
using test::N1;
using test::N2;

// Text is read as a decimal and cut towards zero, so "-12.9" gives -12. The bound of 2^70 is
// inclusive on both sides, and a value beyond it becomes 0 instead of being clamped.
TEST(MemoryAccounting, IntOrZeroNeverRaises) {
    // The shift needs Int to be wider than 64 bits, hence the cast before it.
    const Int bound = static_cast<Int>(1) << 70;
    struct Case {
        Value in;
        Int want;
    };
    const Case cases[] = {
        {Value("12"), 12},
        {Value("12.9"), 12},
        {Value("-12.9"), -12},
        {Value("1e3"), 1000},
        {Value("-5"), -5},
        {Value(" 7 "), 7},
        {Value(12.9), 12},
        {Value(bound), bound},
        {Value(-bound), -bound},
        {Value("1180591620717411303425"), 0},  // 2^70 + 1
        {Value(bound + 1), 0},
        {Value("max"), 0},
        {Value(""), 0},
        {Value(), 0},
        {Value("inf"), 0},
        {Value("nan"), 0},
        {Value("9E0123456789"), 0},  // hexadecimal-looking, read as an overflowing decimal
        {Value::error("timed out"), 0},
        {Value::empty_map(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(int_or_zero(c.in), c.want) << c.in.repr();
}

// A limit of 2^62 or more means no limit and is returned as 0, like "max" and negative values. The
// long literal is 2^63 - 4096, well above that line, while 2^62 - 1 is still a real limit.
TEST(MemoryAccounting, CgroupLimit) {
    const Int no_limit = static_cast<Int>(1) << 62;
    EXPECT_EQ(cgroup_limit_or_zero(Value(no_limit)), 0);
    EXPECT_EQ(cgroup_limit_or_zero(Value(no_limit - 1)), no_limit - 1);
    EXPECT_EQ(cgroup_limit_or_zero(Value("9223372036854771712")), 0);
    EXPECT_EQ(cgroup_limit_or_zero(Value("max")), 0);
    EXPECT_EQ(cgroup_limit_or_zero(Value("-4096")), 0);
}

// Names are sorted first. Up to three are listed in full, even when they are all the nodes; a
// longer list that covers the whole total becomes "all 14 nodes", and otherwise three names are
// followed by the remainder, 5 - 3 = 2. A total of 0 never counts as covered.
TEST(MemoryAccounting, SummarizeNodes) {
    std::vector<std::string> fourteen;
    for (int i = 10; i < 24; ++i) fourteen.push_back("n" + std::to_string(i));
    EXPECT_EQ(summarize_nodes({"b", "a"}, 14), "a, b");
    EXPECT_EQ(summarize_nodes({"c", "a", "b"}, 3), "a, b, c");
    EXPECT_EQ(summarize_nodes(fourteen, 14), "all 14 nodes");
    EXPECT_EQ(summarize_nodes({"n5", "n1", "n4", "n3", "n2"}, 14), "n1, n2, n3 and 2 more");
    EXPECT_EQ(summarize_nodes({"n5", "n1", "n4", "n3", "n2"}, 0), "n1, n2, n3 and 2 more");
}

TEST(MemoryAccounting, AggregatePerEdition) {
    // The percentage of 150 is out of range and must be ignored, so the second node, which has no
    // other, ends up without one.
    Value memory_ns = map_of({{"storage-engine", "memory"}, {"data_total_bytes", "4000"}, {"data_used_bytes", "100"},
                              {"index_used_bytes", "10"}, {"stop-writes-sys-memory-pct", "150"}});
    // The flash index's 999 used bytes must not count as memory, yet its 64 allocated
    // shared-memory bytes do.
    Value flash_ns = map_of({{"index-type", "flash"}, {"index_used_bytes", "999"}, {"index_shmem_alloc_bytes", "64"},
                             {"sindex_used_bytes", "5"}, {"stop-writes-sys-memory-pct", "70"}});
    // A percentage of 0 is ignored too, which leaves 70 as the only usable one on the first node.
    Value zero_pct = map_of({{"stop-writes-sys-memory-pct", "0"}});
    Value ns_stats = map_of({{N1, map_of({{"mem", memory_ns}, {"fl", flash_ns}, {"z", zero_pct}})},
                             {N2, map_of({{"mem", memory_ns}})},
                             {"10.0.0.3:3000", Value::error("timed out")}});
    Value editions = map_of({{N1, "Pellion"}, {N2, "Valorum"}});
    Value got = aggregate_ns_memory_stats(ns_stats, editions);
    // On the first node the data allocation stays apart from shared memory, so the totals are 64 +
    // 4000 = 4064 allocated and 10 + 5 + 100 = 115 used. On the second the same 4000 bytes are
    // also the shared-memory figure, and 10 + 100 = 110 are used. The failed node gets no entry.
    EXPECT_EQ(got, map_of({{N1, map_of({{"index_used_bytes", "10"},
                                        {"sindex_used_bytes", "5"},
                                        {"shmem_alloc_bytes", "64"},
                                        {"pi_alloc_bytes", "64"},
                                        {"data_alloc_bytes", "4000"},
                                        {"data_in_memory_used_bytes", "100"},
                                        {"stop_writes_sys_memory_pct", "70"},
                                        {"total_alloc_bytes", "4064"},
                                        {"total_used_bytes", "115"}})},
                           // Memory-engine data in the arenas; no arena statistics: no allocation total.
                           {N2, map_of({{"index_used_bytes", "10"},
                                        {"shmem_alloc_bytes", "4000"},
                                        {"data_alloc_bytes", "4000"},
                                        {"data_in_memory_used_bytes", "100"},
                                        {"total_used_bytes", "110"}})}}));
    // An unknown edition folds nothing.
    EXPECT_EQ(aggregate_ns_memory_stats(map_of({{N2, map_of({{"mem", memory_ns}})}})).get(Value(N2)).get(
                  Value("shmem_alloc_bytes")),
              Value());
}

// Reporting starts at 8.2. A failed, unreadable or empty build counts as not reporting, and the
// names come back in the order of the map.
TEST(MemoryAccounting, AllocationGate) {
    Value builds = map_of({{N1, "8.2.0.1"}, {N2, "8.1.0"}, {"a", Value::error("x")}, {"b", "N/E"}, {"c", ""}});
    EXPECT_TRUE(node_reports_memory_alloc_stats(Value("8.2")));
    EXPECT_EQ(nodes_missing_memory_alloc_stats(builds), (std::vector<std::string>{N2, "a", "b", "c"}));
}

// Kilobyte figures are multiplied by 1024 and stored as strings under the matching "_bytes" name,
// so 2 becomes "2048". The used percentage is 600 / 1600 = 37.5 and needs an effective limit; the
// second node's limit is the 2^63 - 4096 that means none. The failed entry must not stop the
// others.
TEST(MemoryAccounting, DeriveMemoryStats) {
    Value stats = map_of({{N1, map_of({{"system_free_mem_kbytes", "2"},
                                       {"heap_allocated_kbytes", "max"},
                                       {"host_total_mem_kbytes", "0"},
                                       {"host_total_mem_bytes", "stale"},
                                       {"cgroup_memory_limit_bytes", "1600"},
                                       {"cgroup_memory_used_bytes", "600"}})},
                          {N2, map_of({{"host_total_mem_kbytes", "4"},
                                       {"cgroup_memory_limit_bytes", "9223372036854771712"},
                                       {"cgroup_memory_used_bytes", "600"}})},
                          {"10.0.0.3:3000", Value::error("timed out")}});
    derive_memory_stats(stats);
    const Value& a = stats.get(Value(N1));
    EXPECT_EQ(a.get(Value("system_free_mem_bytes")), Value("2048"));
    EXPECT_FALSE(a.contains(Value("heap_allocated_bytes")));  // "max" is no figure
    EXPECT_FALSE(a.contains(Value("host_total_mem_bytes")));  // not positive: the stale value goes
    EXPECT_EQ(a.get(Value("cgroup_memory_limit_effective_bytes")), Value("1600"));
    EXPECT_EQ(a.get(Value("cgroup_memory_used_pct")), Value("37.5"));
    const Value& b = stats.get(Value(N2));
    EXPECT_EQ(b.get(Value("host_total_mem_bytes")), Value("4096"));
    EXPECT_FALSE(b.contains(Value("cgroup_memory_limit_effective_bytes")));  // no limit
    EXPECT_FALSE(b.contains(Value("cgroup_memory_used_pct")));
}

// Each node name says which situation it stands for, and the same names key the configs, sums and
// builds below.
TEST(MemoryAccounting, HeadlineRowsAndLists) {
    Value stats = map_of({
        {"tracked", map_of({{"cgroup_memory_limit_effective_bytes", "1000"}, {"host_total_mem_bytes", "8000"},
                            {"heap_allocated_bytes", "100"}, {"system_free_mem_pct", "40"}})},
        {"untracked", map_of({{"cgroup_memory_limit_effective_bytes", "1000"}, {"host_total_mem_bytes", "8000"},
                              {"heap_allocated_bytes", "100"}})},
        {"old", map_of({{"host_total_mem_bytes", "8000"}, {"heap_allocated_bytes", "100"}})},
        {"no-capacity", map_of({{"heap_allocated_bytes", "100"}})},
        {"empty", Value::empty_map()},
        {"failed", Value::error("timed out")},
    });
    // "True" with a capital letter must count as tracking being on.
    Value configs = map_of({{"tracked", map_of({{"cgroup-mem-tracking", "True"}})},
                            {"untracked", map_of({{"cgroup-mem-tracking", "false"}})}});
    // "empty" has no entry here, whereas "no-capacity" has an empty one; only the former counts as
    // missing namespace statistics. "old" has a shared-memory figure that its build, 8.1.0, keeps
    // out of its row.
    Value agg = map_of({{"tracked", map_of({{"shmem_alloc_bytes", "300"}, {"stop_writes_sys_memory_pct", "90"}})},
                        {"untracked", map_of({{"shmem_alloc_bytes", "300"}})},
                        {"old", map_of({{"shmem_alloc_bytes", "300"}})},
                        {"no-capacity", Value::empty_map()}});
    Value builds = map_of({{"tracked", "8.2.0"}, {"untracked", "8.2.0"}, {"old", "8.1.0"}, {"no-capacity", "8.2.0"},
                           {"empty", "8.2.0"}});
    MemoryHeadline h = derive_memory_headline(stats, configs, agg, builds);
    // Heap and shared memory add up to 100 + 300 = 400. The heap's share is 100 / 400 = 25.0, and
    // the allocation is 400 / 1000 = 40.0 percent of the tracked limit, not of the host's 8000.
    EXPECT_EQ(h.headline.get(Value("tracked")),
              map_of({{"capacity_bytes", "1000"}, {"allocated_heap_bytes", "100"}, {"allocated_shmem_bytes", "300"},
                      {"allocated_bytes", "400"}, {"allocated_heap_pct", "25.0"}, {"alloc_pct", "40.0"},
                      {"free_pct", "40"}, {"stop_writes_sys_memory_pct", "90"}}));
    // An untracked limit: the host total is the capacity, and no Alloc%.
    EXPECT_EQ(h.headline.get(Value("untracked")),
              map_of({{"capacity_bytes", "8000"}, {"allocated_heap_bytes", "100"}, {"allocated_shmem_bytes", "300"},
                      {"allocated_bytes", "400"}, {"allocated_heap_pct", "25.0"}}));
    EXPECT_EQ(h.headline.get(Value("old")), map_of({{"capacity_bytes", "8000"}, {"allocated_heap_bytes", "100"}}));
    EXPECT_EQ(h.headline.get(Value("empty")), Value::empty_map());
    EXPECT_FALSE(h.headline.contains(Value("failed")));
    EXPECT_EQ(h.untracked_limits, (std::vector<std::string>{"untracked"}));
    // "empty" has no capacity either but is listed only under the missing statistics, and the
    // failed node appears in none of the lists.
    EXPECT_EQ(h.no_capacity, (std::vector<std::string>{"no-capacity"}));
    EXPECT_EQ(h.missing_ns_stats, (std::vector<std::string>{"empty"}));

    // The node selection gives the order; without builds every node reports.
    MemoryHeadline some = derive_memory_headline(stats, configs, agg, std::nullopt,
                                                 std::vector<std::string>{"old", "tracked", "absent"});
    // A selected node without statistics is skipped rather than given an empty row.
    EXPECT_EQ(some.headline.as_map().keys(), (std::vector<Value>{Value("old"), Value("tracked")}));
    // Now that the build no longer holds it back, the shared memory counts: (100 + 300) / 8000 =
    // 5.0 percent.
    EXPECT_EQ(some.headline.get(Value("old")).get(Value("alloc_pct")), Value("5.0"));
}

}  // namespace memory_accounting_test
}  // namespace zv
