// Golden texts of the column and row styles.
#include "tests/view/fixtures.h"

namespace zv::sheet::testing {
namespace {

using namespace Projectors;
using ColumnRowTest = SheetTest;

const char* kUsageTitle = "Namespace Usage (2024-05-01 10:00:00 UTC)";

TEST_F(ColumnRowTest, ColumnsWithGroupsSubgroupsAggregatesAndSentinels) {
    UsageData d;
    // An odd amount of fill around a centred title splits unevenly: on an even width the spare
    // character goes right, on an odd width left. The bar is 64 wide with 23 to fill, so 11 and
    // 12; Memory is 15 wide with 9 to fill, so 5 and 4.
    auto out = render(usage_sheet(), kUsageTitle, d.sources(), {.common = d.common});
    ASSERT_TRUE(out);
    // ~~ marks an error entry and -- a missing one. A group closes with an aggregate line, blank
    // where a field has no aggregate: test sums 1.500 K and 2.500 K to 4.000 K. The row count of 4
    // leaves out the three aggregate lines.
    EXPECT_EQ(*out,
              "~~~~~~~~~~~Namespace Usage (2024-05-01 10:00:00 UTC)~~~~~~~~~~~~\n"
              "Namespace|         Node| Objects|~~~~~Memory~~~~|  Stop|  Uptime\n"
              "         |             |        |    Used| Used%|Writes|        \n"
              "~~       |10.0.0.3:3000|      ~~|      ~~|    ~~|~~    |      ~~\n"
              "~~       |             |      ~~|      ~~|      |      |        \n"
              "bar      |10.0.0.1:3000|12.000  |0.000 B |    --|--    |01:02:03\n"
              "bar      |             |12.000  |0.000 B |      |      |        \n"
              "test     |10.0.0.1:3000| 1.500 K|3.600 MB|90.0 %|True  |01:02:03\n"
              "test     |10.0.0.2:3000| 2.500 K|1.000 MB|25.0 %|False |      --\n"
              "test     |             | 4.000 K|4.600 MB|      |      |        \n"
              "Number of rows: 4\n");
}

TEST_F(ColumnRowTest, ColumnColoursComeFromTheTerminalStyles) {
    UsageData d;
    // The colour switch outlives the call, so it is turned off again before the first ASSERT,
    // which could leave the test early and pass colours on to later tests.
    terminal::enable_color(true);
    auto out = render(usage_sheet(), kUsageTitle, d.sources(), {.common = d.common});
    terminal::enable_color(false);
    ASSERT_TRUE(out);
    std::vector<std::string> lines;
    // Splits at newlines. The 11 pieces are the title bar, two heading lines, seven lines of
    // entries and aggregates, and the row count.
    for (size_t start = 0, nl; (nl = out->find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out->substr(start, nl - start));
    ASSERT_EQ(lines.size(), 11u);
    // Separators are dimmed on their own, so a cell's style has to be closed before the next one.
    // A cell's padding lies inside its style, which is why the expected texts carry blanks before
    // the reset.
    const std::string sep = "\x1b[2m|\x1b[0;m";
    // bold title bar; bold headings, the ordered-by one underlined
    EXPECT_EQ(lines[0], "\x1b[1m~~~~~~~~~~~Namespace Usage (2024-05-01 10:00:00 UTC)~~~~~~~~~~~~\x1b[0;m");
    auto starts = [](const std::string& line, const std::string& prefix) { return line.substr(0, prefix.size()) == prefix; };
    // The underline covers just the word Node, nested in the bold of the padded heading, hence two
    // resets in a row.
    EXPECT_TRUE(starts(lines[1], "\x1b[1mNamespace\x1b[0;m" + sep + "\x1b[1m         \x1b[4mNode\x1b[0;m\x1b[0;m" + sep))
        << lines[1];
    // an error entry is magenta, whatever the field's formatters
    EXPECT_TRUE(starts(lines[3], "\x1b[35;95m~~       \x1b[0;m" + sep + "10.0.0.3:3000")) << lines[3];
    // aggregates are blue, the grouped-by value bold blue
    EXPECT_EQ(lines[6], "\x1b[1m\x1b[34;94mbar      \x1b[0;m\x1b[0;m" + sep + "             " + sep +
                            "\x1b[34;94m12.000  \x1b[0;m" + sep + "\x1b[34;94m0.000 B \x1b[0;m" + sep + "      " + sep +
                            "      " + sep + "        ");
    // the principal's node name is green; a true stop-writes red; a missing entry unstyled; 89.99998 %
    // is below the 90 % alert even though it prints as 90.0 %
    EXPECT_EQ(lines[7], "\x1b[1mtest     \x1b[0;m" + sep + "10.0.0.1:3000" + sep + " 1.500 K" + sep + "3.600 MB" + sep +
                            "90.0 %" + sep + "\x1b[31;91mTrue  \x1b[0;m" + sep + "01:02:03");
    EXPECT_EQ(lines[8], "\x1b[1mtest     \x1b[0;m" + sep + "\x1b[32;92m10.0.0.2:3000\x1b[0;m" + sep + " 2.500 K" + sep +
                            "1.000 MB" + sep + "25.0 %" + sep + "False " + sep + "      --");
    EXPECT_EQ(lines[10], "\x1b[2mNumber of rows: 4\x1b[0;m");
}

TEST_F(ColumnRowTest, ColumnsRepeatTitleFieldsBeforeTheRightEdge) {
    UsageData d;
    // Namespace and Node take 24 columns with their separators, and Objects brings that to 32.
    // Memory would end at 33 + 15 = 48, past 40, so the title fields come again first. That second
    // stretch is 24 + 15 = 39 wide, and the same happens before Stop. The bar repeats its title on
    // a pitch of 40, and the last 32 of the 112 columns are plain fill.
    set_terminal(40, 10);
    auto out = render(usage_sheet(), "Namespace Usage", d.sources(), {.common = d.common, .title_repeat = true});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~~~~~~Namespace Usage~~~~~~~~~~~~~~~~~~~~~~~~~Namespace Usage~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
              "Namespace|         Node| Objects|Namespace|         Node|~~~~~Memory~~~~|Namespace|         Node|  Stop|  Uptime\n"
              "         |             |        |         |             |    Used| Used%|         |             |Writes|        \n"
              "~~       |10.0.0.3:3000|      ~~|~~       |10.0.0.3:3000|      ~~|    ~~|~~       |10.0.0.3:3000|~~    |      ~~\n"
              "~~       |             |      ~~|~~       |             |      ~~|      |~~       |             |      |        \n"
              "bar      |10.0.0.1:3000|12.000  |bar      |10.0.0.1:3000|0.000 B |    --|bar      |10.0.0.1:3000|--    |01:02:03\n"
              "bar      |             |12.000  |bar      |             |0.000 B |      |bar      |             |      |        \n"
              "test     |10.0.0.1:3000| 1.500 K|test     |10.0.0.1:3000|3.600 MB|90.0 %|test     |10.0.0.1:3000|True  |01:02:03\n"
              "test     |10.0.0.2:3000| 2.500 K|test     |10.0.0.2:3000|1.000 MB|25.0 %|test     |10.0.0.2:3000|False |      --\n"
              "test     |             | 4.000 K|test     |             |4.600 MB|      |test     |             |      |        \n"
              "Number of rows: 4\n");
}

TEST_F(ColumnRowTest, LongColumnTablesRepeatTheirHeadings) {
    static const Sheet sheet({TitleField("Node", String("names")), Field("Count", Number("names"), {.aggregator = Aggregators::sum()})},
                             {.from_source = "names"});
    Value names = Value::empty_list();
    for (int i = 0; i < 30; ++i) names.push_back(Value(i));
    set_terminal(80, 10);  // the interval is never below 24
    auto out = render(sheet, "Long", {{"names", names}}, {.title_repeat = true});
    ASSERT_TRUE(out);
    std::string expected = "~~~Long~~~\n";
    auto heading = [&] { expected += "Node|Count\n"; };
    heading();
    for (int i = 0; i < 30; ++i) {
        // A terminal height of 10 gives way to the minimum of 24, so the headings return after 24
        // entries, just before the one numbered 24.
        if (i == 24) heading();
        std::string n = std::to_string(i);
        // Node is padded on the right to the 4 columns of its heading, Count on the left to 5.
        expected += n + std::string(4 - n.size(), ' ') + "|" + std::string(5 - n.size(), ' ') + n + "\n";
    }
    // 0 to 29 add up to 435. The title field has no aggregator, so its cell on that line is blank.
    expected += "    |  435\nNumber of rows: 30\n";
    EXPECT_EQ(*out, expected);
    // without repetition the headings stand once
    out = render(sheet, "Long", {{"names", names}});
    // One separator on each line with cells: 1 heading, 30 entries and 1 aggregate make 32.
    EXPECT_EQ(std::count(out->begin(), out->end(), '|'), 32);
}

TEST_F(ColumnRowTest, HeadingsWrapAtBlanksAndWidenToTheLongestWord) {
    // A column is no narrower than its longest heading word, here Connections with 11 characters,
    // so the other two words go on lines of their own. Node Name needs only two lines and gets a
    // blank third one below.
    static const Sheet sheet({Field("Client Connections Total", Number("s")), Field("Node Name", String("s2"))},
                             {.from_source = {"s", "s2"}});
    Value s = map_of({{"a", 5}});
    Value s2 = map_of({{"a", "x"}});
    auto out = render(sheet, "T", {{"s", s}, {"s2", s2}});
    EXPECT_EQ(*out,
              "~~~~~~~T~~~~~~~~\n"
              "     Client|Node\n"
              "Connections|Name\n"
              "      Total|    \n"
              "          5|x   \n"
              "Number of rows: 1\n");
}

TEST_F(ColumnRowTest, SubgroupWidthsShareTheExtraSpace) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    } cases[] = {
        // members 4 and 6 wide: 11 columns, the title centred
        {"abcd", "abcdef", "~~~Retry~~~\n   a|     b\nabcd|abcdef\n"},
        // a title exactly as wide as the members grows by 2, one for each member
        {"ab", "ab", "~Retry~\n  a|  b\nab |ab \n"},
    };
    // In the second case the members take 2 + 1 + 2 = 5 columns, the length of Retry, which would
    // leave no fill beside the title. At 3 + 1 + 3 = 7 it has one character on each side.
    static const Sheet sheet({Subgroup("Retry", {Field("a", String("s", "a")), Field("b", String("s", "b"))})},
                             {.from_source = "s"});
    for (const auto& c : cases) {
        Value s = map_of({{"n", map_of({{"a", c.a}, {"b", c.b}})}});
        auto out = render(sheet, "T", {{"s", s}});
        ASSERT_TRUE(out);
        // drop the title bar and the row count
        std::string body = out->substr(out->find('\n') + 1);
        body = body.substr(0, body.rfind("Number of rows"));
        EXPECT_EQ(body, c.expected) << c.a;
    }
}

TEST_F(ColumnRowTest, RowsWithDynamicFieldsAndErrorNode) {
    StatsData d;
    // The row style has a line for each field and a column for each node, with the aggregate last.
    // The error on the third node carries into the sums, so client_reads ends in ~~ and not in 42.
    // The dynamic fields come from the keys the nodes hold, and the count of 5 includes the Node
    // line.
    auto out = render(stats_sheet(), "Service Statistics", d.sources());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~~~~~~~~~~~~~~Service Statistics~~~~~~~~~~~~~~~~~~~~\n"
              "Node        |10.0.0.1:3000|10.0.0.2:3000|10.0.0.3:3000|\n"
              "client_reads|10           |32           |~~           |~~\n"
              "mode        |fast         |fast         |~~           |\n"
              "ratio       |0.5          |--           |~~           |~~\n"
              "uptime      |100          |200          |~~           |\n"
              "Number of rows: 5\n");
}

// A node whose map is empty, read before any other: its cells are missing,
// not read from positions it never got.
TEST_F(ColumnRowTest, RowsWithAnEmptyFirstNode) {
    StatsData d;
    // ratio was present on this node alone, so with its map emptied the whole line goes and the
    // count falls from 5 to 4.
    d.stats["n1"] = Value::empty_map();
    auto out = render(stats_sheet(), "Service Statistics", d.sources());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~~~~~~~~~~~~~~Service Statistics~~~~~~~~~~~~~~~~~~~~\n"
              "Node        |10.0.0.1:3000|10.0.0.2:3000|10.0.0.3:3000|\n"
              "client_reads|--           |32           |~~           |~~\n"
              "mode        |--           |fast         |~~           |\n"
              "uptime      |--           |200          |~~           |\n"
              "Number of rows: 4\n");
}

TEST_F(ColumnRowTest, RowsWithSelectorsAndDynamicDiff) {
    StatsData d;
    // client_reads passes the first selector and differs, 10 against 32, so it stays. mode reads
    // fast on both nodes without an error, so the diff hides it; the error entry does not count as
    // a difference. uptime differs too, but no selector picks it.
    auto out = render(stats_sheet(), "Service Statistics", d.sources(),
                      {.selectors = {"'read'", "mode"}, .dynamic_diff = true});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~~~~~~~~~~~~~~Service Statistics~~~~~~~~~~~~~~~~~~~~\n"
              "Node        |10.0.0.1:3000|10.0.0.2:3000|10.0.0.3:3000|\n"
              "client_reads|10           |32           |~~           |~~\n"
              "Number of rows: 2\n");
}

TEST_F(ColumnRowTest, RowsRepeatTitlesAcrossWideAndLongTables) {
    StatsData d;
    // The titles, a separator and one node column take 12 + 1 + 13 = 26 of the 30 columns, so the
    // titles come again before the next node. The aggregate still fits behind the last one: 26 + 1
    // + 2 = 29. The height of 4 puts two fields under a Node line, and the repeated Node line is
    // counted: 2 + 4 = 6 rows.
    set_terminal(30, 4);
    auto out = render(stats_sheet(), "Service Statistics", d.sources(), {.title_repeat = true});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~Service Statistics~~~~~~~~~~~~Service Statistics~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
              "Node        |10.0.0.1:3000|Node        |10.0.0.2:3000|Node        |10.0.0.3:3000|\n"
              "client_reads|10           |client_reads|32           |client_reads|~~           |~~\n"
              "mode        |fast         |mode        |fast         |mode        |~~           |\n"
              "Node        |10.0.0.1:3000|Node        |10.0.0.2:3000|Node        |10.0.0.3:3000|\n"
              "ratio       |0.5          |ratio       |--           |ratio       |~~           |~~\n"
              "uptime      |100          |uptime      |200          |uptime      |~~           |\n"
              "Number of rows: 6\n");
}

TEST_F(ColumnRowTest, RowGroupsAreSeparatedAndDiffHidesPerGroup) {
    static const Sheet sheet({Field("Namespace", String("ns", {}, ForEach::Key)), TitleField("Node", String("names")),
                              Field("mode", String("ns", "mode"), {.allow_diff = true}),
                              Field("objects", Number("ns", "objects"))},
                             {.from_source = {"names", "ns"}, .for_each = "ns", .group_by = "Namespace",
                              .default_style = SheetStyle::Rows});
    // names holds one value for a node while ns holds one for each namespace on it, so a node's
    // name is repeated over the entries of its namespaces.
    Value names = map_of({{"n1", "n1:3000"}, {"n2", "n2:3000"}});
    Value ns = map_of({{"n1", map_of({{"a", map_of({{"mode", "x"}, {"objects", 1}})},
                                      {"b", map_of({{"mode", "x"}, {"objects", 2}})}})},
                       {"n2", map_of({{"a", map_of({{"mode", "y"}, {"objects", 3}})},
                                      {"b", map_of({{"mode", "x"}, {"objects", 4}})}})}});
    // The diff is judged inside a group: in a, mode is x and y and stays; in b it is x twice and
    // goes. That leaves 4 lines in a and 3 in b, counted as 7 without the dashed line between
    // them.
    auto out = render(sheet, "Modes", {{"names", names}, {"ns", ns}}, {.dynamic_diff = true});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~~~~~Modes~~~~~~~~~~~\n"
              "Namespace|a      |a      \n"
              "Node     |n1:3000|n2:3000\n"
              "mode     |x      |y      \n"
              "objects  |1      |3      \n"
              "---------------------------\n"
              "Namespace|b      |b      \n"
              "Node     |n1:3000|n2:3000\n"
              "objects  |2      |4      \n"
              "Number of rows: 7\n");
    // the column style shows the nulled entries as missing
    out = render(sheet, "Modes", {{"names", names}, {"ns", ns}}, {.style = SheetStyle::Columns, .dynamic_diff = true});
    // A column cannot go for one group alone, so mode stays and its values in b turn into --,
    // although both nodes have one. The count is of entries here, 4, and not of field lines.
    EXPECT_EQ(*out,
              "~~~~~~~~~~~~Modes~~~~~~~~~~~~~\n"
              "Namespace|   Node|mode|objects\n"
              "a        |n1:3000|x   |      1\n"
              "a        |n2:3000|y   |      3\n"
              "b        |n1:3000|--  |      2\n"
              "b        |n2:3000|--  |      4\n"
              "Number of rows: 4\n");
}

TEST_F(ColumnRowTest, AlignmentsDifferByStyle) {
    static const Sheet sheet({Field("n", Number("s")), Field("c", String("s2"), {.align = FieldAlignment::Center})},
                             {.from_source = {"s", "s2"}});
    Value s = map_of({{"a", 5}, {"b", 12345}});
    Value s2 = map_of({{"a", "x"}, {"b", "wide"}});
    // x centred in 4 columns leaves 3 blanks, one on the left and two on the right. In the row
    // style a column's width is shared by the cells of both fields, so wide is set in the 5
    // columns of 12345 and the spare blank goes left.
    EXPECT_EQ(*render(sheet, "T", {{"s", s}, {"s2", s2}}),
              "~~~~T~~~~~\n    n|   c\n    5| x  \n12345|wide\nNumber of rows: 2\n");
    EXPECT_EQ(*render(sheet, "T", {{"s", s}, {"s2", s2}}, {.style = SheetStyle::Rows}),
              "~~~~~T~~~~~\nn|5|12345\nc|x| wide\nNumber of rows: 2\n");
}

// Cells wider in bytes than in characters, in every alignment, on their
// own and in a subgroup, padded to their columns' widths in characters.
TEST_F(ColumnRowTest, PlainCellsArePaddedByCharactersInEveryAlignment) {
    static const Sheet sheet(
        {Field("l", String("s", "l"), {.align = FieldAlignment::Left}),
         Field("r", String("s", "r"), {.align = FieldAlignment::Right}),
         Subgroup("Both", {Field("c", String("s", "c"), {.align = FieldAlignment::Center}),
                           Field("n", Number("s", "n"))})},
        {.from_source = "s"});
    // The first text is 5 bytes but 3 characters and the euro sign 3 bytes for one, so padding by
    // bytes would come out short. A hex escape runs on over any hex digits behind it: the t ends
    // the one before it, but a letter from a to f in its place would be swallowed.
    Value s = map_of({{"a", map_of({{"l", "\xc3\xa9t\xc3\xa9"}, {"r", "x"}, {"c", "\xe2\x82\xac"}, {"n", 5}})},
                      {"b", map_of({{"l", "a"}, {"r", "\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0"}, {"c", "wide"}, {"n", 123}})}});
    EXPECT_EQ(*render(sheet, "T", {{"s", s}}),
              "~~~~~~~~T~~~~~~~~\n"
              "  l|   r|~~Both~~\n"
              "   |    |   c|  n\n"
              "\xc3\xa9t\xc3\xa9|   x| \xe2\x82\xac  |  5\n"
              "a  |\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0|wide|123\n"
              "Number of rows: 2\n");
}

TEST_F(ColumnRowTest, SortingAndMixedKinds) {
    static const Sheet sheet({Field("Node", String("s")), Field("v", Number("v"))},
                             {.from_source = {"s", "v"}, .order_by = FieldSorter("v", SortDirection::Descending)});
    Value s = map_of({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}});
    Value v = map_of({{"a", 2}, {"c", 10}, {"d", 2.5}});
    // descending and stable (2.5 reads as 2, after a's 2); the missing entry goes last
    EXPECT_EQ(*render(sheet, "T", {{"s", s}, {"v", v}}),
              "~~~T~~~\nNode| v\nc   |10\na   | 2\nd   | 2\nb   |--\nNumber of rows: 4\n");
    Value mixed = map_of({{"a", 2}, {"b", "text"}});
    // A number and a text in the field that is sorted by end in an error, not in some arbitrary
    // order.
    EXPECT_THROW(render(sheet, "T", {{"s", s}, {"v", mixed}}), SheetRenderError);
}

TEST_F(ColumnRowTest, DegradesOnTinyTerminals) {
    StatsData d;
    // One column and two lines have no room for a title beside a value, so the titles repeat as
    // often as they can. Node stands before each of the 4 fields, which makes the count 4 + 4 = 8;
    // in the column style below it comes before each column.
    set_terminal(1, 2);
    auto rows = render(stats_sheet(), "Service Statistics", d.sources(), {.description = "a b c", .title_repeat = true});
    ASSERT_TRUE(rows);
    EXPECT_NE(rows->find("\nNumber of rows: 8\n"), std::string::npos);
    auto cols = render(stats_sheet(), "Service Statistics", d.sources(),
                       {.style = SheetStyle::Columns, .title_repeat = true});
    ASSERT_TRUE(cols);
    EXPECT_NE(cols->find("         Node|client_reads|         Node|mode|         Node|ratio|         Node|uptime\n"),
              std::string::npos);
    set_terminal(0, 0);  // no usable size at all
    // Any arithmetic on the terminal size has to cope with zero here: a result must still come
    // back.
    EXPECT_TRUE(render(stats_sheet(), "S", d.sources(), {.title_repeat = true}));
}

TEST_F(ColumnRowTest, EmptyDataAndOneNode) {
    Value empty = Value::empty_map();
    DataSources none{{"node_names", empty}, {"stats", empty}};
    // With no entries the row style gives no result at all, while the column style gives a result
    // that holds an empty text, so a caller that tests for a result sees the two differ.
    EXPECT_FALSE(render(stats_sheet(), "Empty", none));
    EXPECT_EQ(render(stats_sheet(), "Empty", none, {.style = SheetStyle::Columns}), std::string());
    Value names = map_of({{"n1", "n1:3000"}});
    Value stats = map_of({{"n1", map_of({{"k", 1}})}});
    // The 1 behind the last separator is the aggregate, which is there even for a single node.
    // Node and k make the 2 rows.
    EXPECT_EQ(*render(stats_sheet(), "One", {{"node_names", names}, {"stats", stats}}),
              "~~~~~~One~~~~~~\nNode|n1:3000|\nk   |1      |1\nNumber of rows: 2\n");
}

TEST_F(ColumnRowTest, TitleBarAndDescription) {
    static const Sheet sheet({Field("x", String("s"))}, {.from_source = "s"});
    Value s = map_of({{"a", "0123456789"}});
    // a title wider than the table keeps one fill character on each side
    auto out = render(sheet, "Namespace Usage Information", {{"s", s}});
    EXPECT_EQ(out->substr(0, out->find('\n')), "~Namespace Usage Information~");
    // a table wider than the terminal repeats the title across the bar
    Value wide = map_of({{"a", std::string(200, 'x')}});
    out = render(sheet, "Query Jobs", {{"s", wide}});
    // A copy is 35 + 10 + 35 = 80 wide. Two of them fit over the 200 columns of the cell, and the
    // 40 left over are plain fill.
    std::string copy = std::string(35, '~') + "Query Jobs" + std::string(35, '~');
    EXPECT_EQ(out->substr(0, out->find('\n')), copy + copy + std::string(40, '~'));
    out = render(sheet, "Query Jobs", {{"s", wide}}, {.disable_title_fill_repeat = true});
    // With the repeat disabled, the one title is centred over the whole table: 95 + 10 + 95 = 200.
    EXPECT_EQ(out->substr(0, out->find('\n')), std::string(95, '~') + "Query Jobs" + std::string(95, '~'));
    // the description is centred under the bar, dim
    out = render(sheet, "Title", {{"s", s}}, {.description = "a b c dd"});
    EXPECT_EQ(*out, "~~Title~~~\n a b c dd \n         x\n0123456789\nNumber of rows: 1\n");
    // and wraps so that every line stays shorter than its width
    Value narrow = map_of({{"a", "abc"}});
    out = render(sheet, "T", {{"s", narrow}}, {.description = "a b c"});
    // The table is 3 wide and "a b" would take up all 3, so each letter gets a line to itself.
    EXPECT_EQ(*out, "~T~\n a \n b \n c \n  x\nabc\nNumber of rows: 1\n");
    terminal::enable_color(true);
    out = render(sheet, "T", {{"s", narrow}}, {.description = "a"});
    terminal::enable_color(false);
    // The output is cut before the bold heading to leave just the bar and the description. The
    // blanks that centre the description lie inside its dim style.
    EXPECT_EQ(out->substr(0, out->find("\x1b[1m  x")), "\x1b[1m~T~\x1b[0;m\n\x1b[2m a \x1b[0m\n");
}

TEST_F(ColumnRowTest, SubgroupsAreRefusedByTheRowStyle) {
    UsageData d;
    // The sheet has a Memory subgroup, which the row style does not take. The next call uses the
    // sheet's default style and fails for another reason: it passes only one of the sheet's
    // sources.
    EXPECT_THROW(render(usage_sheet(), "T", d.sources(), {.style = SheetStyle::Rows}), SheetDeclarationError);
    EXPECT_THROW(render(usage_sheet(), "T", {{"node_names", d.names}}), SheetDeclarationError);
}

}  // namespace
}  // namespace zv::sheet::testing

namespace zv::sheet::testing {
namespace {

TEST_F(ColumnRowTest, RowGroupsWithAggregatesAndOrderedTitles) {
    using namespace Projectors;
    static const Sheet sheet({Field("Namespace", String("ns", {}, ForEach::Key)), TitleField("Node", String("names")),
                              Field("objects", Number("ns", "objects"), {.aggregator = Aggregators::sum()})},
                             {.from_source = {"names", "ns"}, .for_each = "ns", .group_by = "Namespace",
                              .order_by = FieldSorter("Node", SortDirection::Descending),
                              .default_style = SheetStyle::Rows});
    Value names = map_of({{"n1", "n1:3000"}, {"n2", "n2:3000"}});
    Value ns = map_of({{"n1", map_of({{"a", map_of({{"objects", 1}})}, {"b", map_of({{"objects", 20}})}})},
                       {"n2", map_of({{"a", map_of({{"objects", 3}})}})}});
    // Descending order by Node puts n2 before n1 in group a. n2 has no namespace b, so that group
    // has a single node column. The last column holds the sums, 3 + 1 = 4 and 20; it repeats the
    // grouped-by value on the Namespace line and stays blank on the Node line. Three lines in each
    // group make 6 rows.
    auto out = render(sheet, "Objects", {{"names", names}, {"ns", ns}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~~~~Objects~~~~~~~~~~~\n"
              "Namespace|a      |a      |a\n"
              "Node     |n2:3000|n1:3000|\n"
              "objects  |3      |1      |4\n"
              "----------------------------\n"
              "Namespace|b      |b\n"
              "Node     |n1:3000|\n"
              "objects  |20     |20\n"
              "Number of rows: 6\n");
    terminal::enable_color(true);
    out = render(sheet, "Objects", {{"names", names}, {"ns", ns}});
    terminal::enable_color(false);
    // the ordered-by title is underlined inside its bold; aggregates blue, the grouped-by one bold too
    EXPECT_NE(out->find("\n\x1b[1m\x1b[4mNode\x1b[0;m     \x1b[0;m"), std::string::npos) << *out;
    EXPECT_NE(out->find("\x1b[1m\x1b[34;94ma\x1b[0;m\x1b[0;m\n"), std::string::npos);
    // The last column is not padded: the style closes right behind the 4 and the line ends there.
    EXPECT_NE(out->find("\x1b[34;94m4\x1b[0;m\n"), std::string::npos);
}

}  // namespace
}  // namespace zv::sheet::testing
