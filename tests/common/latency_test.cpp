/*
 * Tests the merging of latency tables from nodes that use two different layouts.
 * merge_latency_results takes the results of newer and older nodes separately, borrows a newer
 * node's tables as a template, and fills it from each older node's rows by column title. The last
 * test covers the version check that tells the two kinds of node apart.
 */
#include "lib/utils/common/latency.h"

#include <gtest/gtest.h>

#include "tests/common/common_fixtures.h"

namespace zv {
namespace latency_test {

using test::list_of;
using test::map_of;

const char* NEW1 = "10.0.0.1:3000";
const char* NEW2 = "10.0.0.2:3000";
const char* OLD = "10.0.0.3:3000";

// Rows are lists whose cells line up with the columns by position, so a row must follow the order
// of its titles.
Value table(Value columns, std::initializer_list<Value> rows) { return map_of({{"columns", columns}, {"values", list_of(rows)}}); }

const Value NEW_COLUMNS = list_of({"ops/sec", ">1ms", ">8ms", ">64ms"});

// The rate is the only figure that varies, which lets a test tell one node's tables from
// another's. "write" has no per-namespace tables, so the template is uneven on purpose.
Value new_tables(double ops) {
    Value t = table(NEW_COLUMNS, {list_of({ops, 1.0, 0.5, 0.0})});
    return map_of({{"read", map_of({{"total", t}, {"namespace", map_of({{"test", t}, {"bar", t}})}})},
                   {"write", map_of({{"total", t}})}});
}

// The extra first column shifts the shared titles by one place, and ">64ms" is absent. Copying
// cells by position would therefore put the time span under "ops/sec".
const Value OLD_COLUMNS = list_of({"Time Span", "ops/sec", ">1ms", ">8ms"});

// The older node has two rows, but the template has one, so the 9.0 row is dropped.
TEST(Latency, OlderNodeTakesTheNewerLayout) {
    Value old_total = table(OLD_COLUMNS, {list_of({"10:00:00->10:00:10", 7.0, 2.0, 1.0}),
                                          list_of({"10:00:10->10:00:20", 9.0, 3.0, 1.5})});
    Value old_tables = map_of({{"read", map_of({{"total", old_total}, {"namespace", map_of({{"test", old_total}})}})}});
    Value merged = merge_latency_results(map_of({{NEW1, new_tables(10)}, {NEW2, new_tables(20)}}),
                                         map_of({{OLD, old_tables}}));
    EXPECT_EQ(merged.as_map().keys(), (std::vector<Value>{Value(NEW1), Value(NEW2), Value(OLD)}));
    const Value& old = merged.get(Value(OLD));
    // Columns whose titles match take the older row; the rest stays "N/A",
    // and the copy keeps the template's one row.
    const Value want_row = table(NEW_COLUMNS, {list_of({7.0, 2.0, 1.0, "N/A"})});
    const Value all_na = table(NEW_COLUMNS, {list_of({"N/A", "N/A", "N/A", "N/A"})});
    EXPECT_EQ(old.get(Value("read")).get(Value("total")), want_row);
    EXPECT_EQ(old.get(Value("read")).get(Value("namespace")).get(Value("test")), want_row);
    // "bar" and "write" exist only in the template; the older node still gets them, filled with
    // "N/A", so that all nodes show the same tables.
    EXPECT_EQ(old.get(Value("read")).get(Value("namespace")).get(Value("bar")), all_na);
    EXPECT_EQ(old.get(Value("write")).get(Value("total")), all_na);
    // Filling the copy for the older node must not write into the tables of the newer nodes.
    EXPECT_EQ(merged.get(Value(NEW2)), new_tables(20));
}

// The reverse of the surplus row above: the template's second row has no older counterpart, so it
// becomes "N/A" throughout instead of keeping the template node's figures.
TEST(Latency, OlderTableWithFewerRowsLeavesNA) {
    Value two_rows = table(NEW_COLUMNS, {list_of({10.0, 1.0, 0.5, 0.0}), list_of({11.0, 1.0, 0.5, 0.0})});
    Value template_tables = map_of({{"read", map_of({{"total", two_rows}})}});
    Value old_tables = map_of({{"read", map_of({{"total", table(OLD_COLUMNS, {list_of({"a->b", 7.0, 2.0, 1.0})})}})}});
    Value merged = merge_latency_results(map_of({{NEW1, template_tables}}), map_of({{OLD, old_tables}}));
    EXPECT_EQ(merged.get(Value(OLD)).get(Value("read")).get(Value("total")),
              table(NEW_COLUMNS, {list_of({7.0, 2.0, 1.0, "N/A"}), list_of({"N/A", "N/A", "N/A", "N/A"})}));
}

// The first newer node failed, so the layout has to come from the second. In the result the good
// nodes come first, then the older failure, then the newer one.
TEST(Latency, FailuresStayOutOfTheMergeAndComeLast) {
    Value old_tables = map_of({{"read", map_of({{"total", table(OLD_COLUMNS, {list_of({"a->b", 7.0, 2.0, 1.0})})}})}});
    Value merged = merge_latency_results(
        map_of({{NEW1, Value::error("new down")}, {NEW2, new_tables(20)}}),
        map_of({{"10.0.0.4:3000", Value::error("old down")}, {OLD, old_tables}}));
    EXPECT_EQ(merged.as_map().keys(),
              (std::vector<Value>{Value(NEW2), Value(OLD), Value("10.0.0.4:3000"), Value(NEW1)}));
    EXPECT_EQ(merged.get(Value(OLD)).get(Value("read")).get(Value("total")),
              table(NEW_COLUMNS, {list_of({7.0, 2.0, 1.0, "N/A"})}));
}

// An empty map is not a failure but has no tables to copy, so the search for a template must go on
// to the next node.
TEST(Latency, ANewerNodeWithoutTablesLendsNoLayout) {
    Value old_tables = map_of({{"read", map_of({{"total", table(OLD_COLUMNS, {list_of({"a->b", 7.0, 2.0, 1.0})})}})}});
    Value merged = merge_latency_results(map_of({{NEW1, Value::empty_map()}, {NEW2, new_tables(20)}}),
                                         map_of({{OLD, old_tables}}));
    EXPECT_EQ(merged.get(Value(OLD)).get(Value("read")).get(Value("total")),
              table(NEW_COLUMNS, {list_of({7.0, 2.0, 1.0, "N/A"})}));
}

// Without a working newer node there is no template, and the older tables keep their own columns;
// the failure still goes last.
TEST(Latency, OneSideEmpty) {
    Value old_tables = map_of({{"read", map_of({{"total", table(OLD_COLUMNS, {})}})}});
    EXPECT_EQ(merge_latency_results(map_of({{NEW1, Value::error("down")}}), map_of({{OLD, old_tables}})),
              map_of({{OLD, old_tables}, {NEW1, Value::error("down")}}));
    EXPECT_EQ(merge_latency_results(map_of({{NEW1, new_tables(1)}}), Value::empty_map()),
              map_of({{NEW1, new_tables(1)}}));
}

// The newer command starts at 5.1, and two components are enough to pass. An empty or unreadable
// version counts as older.
TEST(Latency, NewCommandVersionGate) {
    EXPECT_TRUE(is_new_latencies_version("5.1"));
    EXPECT_TRUE(is_new_latencies_version("6.0.0.1"));
    EXPECT_FALSE(is_new_latencies_version("5.0.9"));
    EXPECT_FALSE(is_new_latencies_version(""));
    EXPECT_FALSE(is_new_latencies_version("N/E"));
}

}  // namespace latency_test
}  // namespace zv
