// The log analyzer's outputs: matching lines, counts per slice, and the
// difference and latency pages of the older vertical table.
#include "lib/view/table.h"
#include "tests/view/view_fixtures.h"

namespace zv::testing {
namespace log_outputs_test {

// Both times are 20 characters long, so as row labels they set the label column to 20 and "NODE"
// and "." are padded to match.
const char* const T0 = "Jan 01 2024 10:00:00";
const char* const T1 = "Jan 01 2024 10:00:10";

Value list(std::initializer_list<Value> v) { return Value(List(v)); }
// Builds the pair that serves as a key in a latency entry: a bucket with its unit, such as (8,
// "ms"), or a rate name with no unit.
Value measure(Value a, Value b) { return Value::tuple({std::move(a), std::move(b)}); }

// Splits text at line breaks. A final break adds no extra element, but an empty line does count:
// "a\n\n" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        // Without this break, npos + 1 would wrap to 0 and the loop would start again at the
        // beginning of the text.
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

using LogOutputs = ViewTest;

TEST_F(LogOutputs, DifferenceTableLayout) {
    // The later time comes first in "value", while the expected table starts with the earlier one,
    // so the rows must be sorted by time. The first time has nothing before it and its difference
    // is the value itself, 45; the second is 50 - 45 = 5.
    Value page = map_of({{"a.log", map_of({{"value", map_of({{T1, list({50})}, {T0, list({45})}})},
                                           {"diff", map_of({{T0, list({45})}, {T1, list({5})}})}})}});
    std::string out = printed([&] { CliView::show_grep_diff("avail pct Diff (Page-1)", page); });
    auto ls = lines(out);
    ASSERT_EQ(ls.size(), 6u) << out;  // title, NODE, ".", two times, and print_result's line break
    // The title spans the table without the three spaces that close each row, hence 40 against 43.
    // Its 23 characters leave 17 to fill, split 8 left and 9 right.
    EXPECT_EQ(ls[0].size(), 40u);
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(ls[i].size(), 43u) << ls[i];
    EXPECT_EQ(out,
              "~~~~~~~~avail pct Diff (Page-1)~~~~~~~~~\n"
              "NODE                :   a.log   .      |   \n"
              ".                   :   Total   Diff   |   \n"
              "Jan 01 2024 10:00:00:   [45]    [45]   |   \n"
              "Jan 01 2024 10:00:10:   [50]    [5]    |   \n\n");
}

TEST_F(LogOutputs, DifferencePagesWithErrorsWritersAndNothing) {
    // A failed node takes part in the table with "N/E" in each of its three columns, the "|"
    // column included. "diff_end" lies among the times in "value", so the keys of that map cannot
    // all be taken for times.
    Value page = map_of({{"b.log", Value::error("failed")},
                         {"a.log", map_of({{"value", map_of({{T0, list({1})}, {"diff_end", true}})},
                                           {"diff", map_of({{T0, list({1})}})}})}});
    std::string out = printed([&] { CliView::show_grep_diff("k Diff (Page-1)", page); });
    EXPECT_NE(out.find(".                   :   Total   Diff   |   Total   Diff   |   "), std::string::npos) << out;
    EXPECT_NE(out.find("Jan 01 2024 10:00:00:   [1]     [1]    |   N/E     N/E    N/E   "), std::string::npos) << out;
    // The two leading breaks require an empty line between the table and the message.
    EXPECT_NE(out.find("\n\nInput Key is not uniq, multiple writer instance (server_file:line_no) found.\n"),
              std::string::npos)
        << out;
    // With no time besides "diff_end" there is no row to draw, and not even the title is printed.
    Value no_times = map_of({{"a.log", map_of({{"value", map_of({{"diff_end", false}})}, {"diff", map_of({})}})}});
    EXPECT_EQ(printed([&] { CliView::show_grep_diff("k", no_times); }), "");
    EXPECT_EQ(printed([&] { CliView::show_grep_diff("k", map_of({})); }), "");
}

TEST_F(LogOutputs, RepeatedTitlesAndLabels) {
    // Three columns fit between repeated labels, so six columns fill two blocks exactly and must
    // not open an empty third; the seventh starts one.
    for (int columns : {6, 7}) {
        Table t("T", {"NODE", ".", T0});
        for (int c = 0; c < columns; ++c)
            t.insert_row(map_of({{"NODE", "n" + std::to_string(c)}, {".", "x"}, {T0, c}}));
        auto ls = lines(t.str(3));
        size_t copies = 0;
        // The search moves on by a single character because neighbouring titles may share a "~":
        // "~T~T~" counts as two.
        for (size_t at = ls[0].find("~T~"); at != std::string::npos; at = ls[0].find("~T~", at + 1)) ++copies;
        EXPECT_EQ(copies, columns == 6 ? 2u : 3u) << ls[0];
        const std::string label = "NODE                :   ";  // as wide as the time label
        EXPECT_EQ(ls[1], label + "n0   n1   n2   " + label + "n3   n4   n5   " + (columns == 7 ? label + "n6   " : ""));
    }
    // A row without any cell leaves the table with nothing to show, so the title is dropped too.
    Table empty("T", {"NODE"});
    empty.insert_row(map_of({}));
    EXPECT_EQ(empty.str(), "");
}

TEST_F(LogOutputs, TableCellsAndTitleCentring) {
    Table t("ab", {"NODE", "."});
    t.insert_row(map_of({{"NODE", Value::error("boom")}}));
    t.insert_row(map_of({{"NODE", "b"}, {".", "Total"}}));
    auto ls = lines(t.str());
    ASSERT_EQ(ls.size(), 3u);
    EXPECT_EQ(ls[1], "NODE:   error   b       ");  // an error object shows "error"
    EXPECT_EQ(ls[2], ".   :   N/E     Total   ");  // a cell the row lacks "N/E"
    struct Case {
        std::string title, node, line;
    };
    // an odd fill puts the extra "~" left in an odd width, right in an even one
    const Case cases[] = {{"ab", "x", "~~~~ab~~~"}, {"abc", "x", "~~~abc~~~"}, {"ab", "xy", "~~~~ab~~~~"},
                          {"abc", "xy", "~~~abc~~~~"}, {"a title longer than it", "x", "~a title longer than it~"}};
    // With node "x" the line is 9 wide (label 4, colon 1, gap 3, cell 1): "ab" leaves 7 to fill, 4
    // left and 3 right. With "xy" it is 10 wide, and "abc" leaves 7 as 3 and 4. A title wider than
    // the table keeps one "~" on each side.
    for (const auto& c : cases) {
        Table one(c.title, {"NODE"});
        one.insert_row(map_of({{"NODE", c.node}}));
        EXPECT_EQ(lines(one.str())[0], c.line) << c.title << " over " << c.node;
    }
}

TEST_F(LogOutputs, LogTextInTitlesLabelsAndCellsShowsVisibly) {
    // The literal is split after \x1b because the following "c" is a hex digit and would be read
    // as part of the escape.
    Table t("T\x1b[2J", {"NODE", "a\x1b" "cb"});
    t.insert_row(map_of({{"NODE", "n\x07"}, {"a\x1b" "cb", "v\xc2\x9b"}}));
    std::string out = t.str();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    // The bytes c2 9b encode one control character in UTF-8, U+009B, so both bytes have to be
    // shown as escapes.
    for (const char* shown : {"~T\\x1b[2J~", "a\\x1bcb:", "n\\x07", "v\\xc2\\x9b"})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
}

Value latency_entry(const std::string& unit, bool relative) {
    Map m;
    // Bucket 8 is stored ahead of bucket 1, yet the page expects "% >1ms" before "% >8ms", so the
    // columns follow the numbers and not the order of insertion.
    m.set(measure(Value(8), Value(unit)), map_of({{T0, "2.00"}, {"avg", "2.00"}, {"max", "2.00"}}));
    m.set(measure(Value(1), Value(unit)), map_of({{T0, "10.00"}, {"avg", "10.00"}, {"max", "10.00"}}));
    // The keys are stored in another order here than in the buckets; the rows must still come out
    // as time, avg, max.
    m.set(measure(Value("ops/sec"), Value()), map_of({{"max", "100.0"}, {T0, "100.0"}, {"avg", "100.0"}}));
    if (relative) m.set(measure(Value("recs/sec"), Value()), map_of({{T0, "7.0"}, {"avg", "7.0"}, {"max", "7.0"}}));
    return Value(std::move(m));
}

TEST_F(LogOutputs, LatencyPages) {
    Value page = map_of({{"a.log", latency_entry("ms", true)}});
    bool more = true;
    std::string out = printed([&] { more = CliView::show_log_latency("read Latency (Page-1)", page); });
    EXPECT_TRUE(more);
    EXPECT_EQ(out,
              "~~~~~~~~~~~~~~~~~~~~~read Latency (Page-1)~~~~~~~~~~~~~~~~~~~~~~\n"
              "NODE                :   a.log    .        .         .          |   \n"
              ".                   :   % >1ms   % >8ms   ops/sec   recs/sec   |   \n"
              "Jan 01 2024 10:00:00:   10.00    2.00     100.0     7.0        |   \n"
              "avg                 :   10.00    2.00     100.0     7.0        |   \n"
              "max                 :   10.00    2.00     100.0     7.0        |   \n\n");

    // The two nodes report in different units, which cannot share one table. The result must turn
    // false here, as "more" still holds true from the first page.
    Value changed = map_of({{"a.log", latency_entry("ms", false)}, {"b.log", latency_entry("us", false)}});
    out = printed([&] { more = CliView::show_log_latency("read Latency (Page-1)", changed); });
    EXPECT_FALSE(more);
    EXPECT_NE(out.find("WARNING: zvsh stopped early because latency units have changed from ms to us.\n"
                       "Use 'histogram -h <histogram> -f <datetime> to bypass this problem.\n"),
              std::string::npos)
        << out;
    // A node without any latency data also ends the paging, with the same false result as a change
    // of units.
    EXPECT_FALSE(CliView::show_log_latency("x", map_of({{"a.log", map_of({})}})));
}

TEST_F(LogOutputs, KeysInTimeOrderThenText) {
    EXPECT_EQ(CliView::_sort_list_with_string_and_datetime({"max", "Jan 02 2024 00:00:00", "avg", "Jan 01 2024 23:59:50"}),
              (std::vector<std::string>{"Jan 01 2024 23:59:50", "Jan 02 2024 00:00:00", "avg", "max"}));
    EXPECT_TRUE(CliView::_sort_list_with_string_and_datetime({}).empty());
}

TEST_F(LogOutputs, GrepLinesAndCounts) {
    // Text made of blanks alone counts as no match and prints nothing. The next check shows that
    // real lines keep their leading blanks, so trimming may decide whether to print but not what
    // is printed.
    EXPECT_EQ(printed([] { CliView::show_grep("", "  \n\t "); }), "");
    EXPECT_EQ(printed([] { CliView::show_grep("", "  A1::line\n"); }), "  A1::line\n\n");
    // "total" sits beside the times in each count map, and B2, listed first, has a count of zero;
    // the golden file fixes how both are shown.
    Value page = map_of({{"B2", map_of({{"count_result", map_of({{T0, 0}, {"total", 0}})}})},
                         {"A1", map_of({{"count_result", map_of({{T0, 3}, {"total", 3}})}})}});
    expect_golden(printed([&] { CliView::show_grep_count("cluster (Page-1)", page); }), "grep_count.txt");
}

}  // namespace log_outputs_test
}  // namespace zv::testing
