// The registry of logs and the time-ordered merge of their streams.
#include "lib/log_analyzer/log_handler/log_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lib/utils/constants.h"
#include "lib/utils/terminal.h"
#include "tests/log_analyzer/log_fixtures.h"
#include "tests/support/log_capture.h"

namespace zv::log_analyzer {
namespace log_handler_test {

using test::log_line;
using test::TempDir;

// Checks LogHandler from two sides: which log files it registers and under which keys, and how it
// merges the rows of several logs into pages. The registry tests write small logs to a temporary
// directory and look at keys, counts and messages after adding, selecting and removing. The merge
// tests mostly skip files: they build streams of rows by hand, pass them to merge_text or
// merge_table and drain the result with all_pages. The last test joins both halves, from files on
// disk to finished pages. Colour is a setting shared by the whole process, so the tests that
// depend on it set it themselves.
std::string log_with_id(const std::string& id, const std::string& time = "Jan 01 2024 10:00:00") {
    return log_line(time, "node id " + id) + log_line(time, "other");
}

// The map hands out its keys in sorted order, so expected lists are written sorted and not in the
// order of adding.
std::vector<std::string> keys_of(const std::map<std::string, std::string>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

TEST(LogRegistry, AddingPathsAndKeys) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/logs/sub");
    dir.write("logs/a.log", log_with_id("AA1"));
    dir.write("logs/sub/b.log", log_with_id("BB2"));
    dir.write("logs/c.log", test::log_text({{"Jan 01 2024 10:00:00", "no id"}}));
    dir.write("logs/notes.txt", "not a log\n");
    // Opening a FIFO for reading normally blocks until a writer comes, so a handler that tried it
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() + "/logs/fifo").c_str(), 0600), 0);  // skipped, never opened

    LogHandler handler("");
    // The pair is the number of files added and a message. a.log, c.log and sub/b.log make 3, so
    // subdirectories are searched too; notes.txt is passed over without a message here, but gets
    // one below when it is named directly.
    EXPECT_EQ(handler.add_log_files_at_path(dir.path() + "/logs"), std::make_pair(3, std::string()));
    auto keys = keys_of(handler.get_log_files());
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], "AA1");
    EXPECT_EQ(keys[1], "BB2");
    // The log without an id sorts last because "M" comes after "A" and "B".
    EXPECT_EQ(keys[2].size(), 15u);  // "MD5_" and 11 hexadecimal digits, no blank
    EXPECT_EQ(keys[2].rfind("MD5_", 0), 0u);
    EXPECT_EQ(keys[2].find_first_not_of("0123456789abcdef", 4), std::string::npos);

    const std::string a = dir.path() + "/logs/a.log";
    // A refused path adds 0 and says why in the second half of the pair, without an exception.
    EXPECT_EQ(handler.add_log_files_at_path(a), std::make_pair(0, a + " is already added."));
    EXPECT_EQ(handler.add_log_files_at_path(dir.path() + "/logs/notes.txt"),
              std::make_pair(0, dir.path() + "/logs/notes.txt is not an zorvan log file."));
    EXPECT_EQ(handler.add_log_files_at_path(dir.path() + "/missing"),
              std::make_pair(0, "Incorrect log file path '" + dir.path() +
                                    "/missing' specified. Use add command to add log files."));
    EXPECT_EQ(handler.add_log_files_at_path(dir.path() + "/logs/fifo").first, 0);
    EXPECT_EQ(handler.add_log_files_at_path(""), std::make_pair(0, std::string("No valid log file added")));
}

TEST(LogRegistry, OneKeyPerNode) {
    TempDir dir;
    LogHandler handler("");
    // "BB9 " (a blank after the id) and "BB9" name one node.
    std::string first = dir.write("first.log", log_line("Jan 01 2024 10:00:00", "node id BB9 cluster") +
                                                   log_line("Jan 01 2024 10:00:01", "x"));
    // Its lines are dated 10:00:02, a second after the last line of the first file, so this is the
    // newer of the two.
    std::string second = dir.write("second.log", log_with_id("BB9", "Jan 01 2024 10:00:02"));
    EXPECT_EQ(handler.add_log_files_at_path(first).first, 1);
    // Set up after the first file is in, so what it captures comes from adding the second. The
    // warning must name both paths.
    test::LogCapture logs;
    // A file that takes the place of another still counts as one added.
    EXPECT_EQ(handler.add_log_files_at_path(second).first, 1);
    EXPECT_TRUE(logs.contains(second)) << logs.text();
    EXPECT_TRUE(logs.contains(first)) << logs.text();
    EXPECT_EQ(handler.get_log_files(), (std::map<std::string, std::string>{{"BB9", second}}));
    // With false the answer leaves out logs that are not selected. The replacement is selected
    // like the file it drove out, so both calls agree.
    EXPECT_EQ(handler.get_log_files(false), (std::map<std::string, std::string>{{"BB9", second}}));
}

TEST(LogRegistry, SelectAndRemoveByNumber) {
    TempDir dir;
    for (const char* id : {"A1", "B2", "C3"}) dir.write(std::string(id) + ".log", log_with_id(id));
    LogHandler handler(dir.path());
    auto names = [](const std::vector<ServerLog*>& logs) {
        std::vector<std::string> out;
        for (auto* l : logs) out.push_back(l->display_name());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(handler.get_logs_by_index({})), (V{"A1", "B2", "C3"}));
    // Numbers start at 1. The order asked for and the repeated 3 are kept, while 0, 9 and -1 match
    // no log and are dropped without an error.
    EXPECT_EQ(names(handler.get_logs_by_index({3, 1, 3, 0, 9, -1})), (V{"C3", "A1", "C3"}));

    // An empty request gives no number at all, which differs from a selection that finds nothing:
    // that one throws below.
    EXPECT_EQ(handler.select_logs_by_index({}), std::nullopt);
    // "x" is skipped and the other two count. The new selection replaces the old one, so A1,
    // selected until now, drops out.
    EXPECT_EQ(handler.select_logs_by_index({"2", "x", "3"}), 2u);
    EXPECT_EQ(keys_of(handler.get_log_files(false)), (V{"B2", "C3"}));
    EXPECT_EQ(names(handler.get_logs_by_index({1})), (V{"A1"}));  // numbers reach logs that are not selected
    EXPECT_EQ(handler.select_logs_by_index({"all"}), 3u);
    try {
        handler.select_logs_by_index({"99"});
        ADD_FAILURE() << "no exception";
    } catch (const LogHandlerException& e) {
        EXPECT_STREQ(e.what(), "No log files selected.");
    }
    // The old selection is gone although the call threw, which is why all logs are selected again
    // before the next step.
    EXPECT_TRUE(handler.get_log_files(false).empty());
    handler.select_logs_by_index({"all"});

    try {
        // The numbers are worked through in order: "1" removes A1, "x" throws, and "2" is not
        // reached, so B2 and C3 remain.
        handler.remove_logs_by_index({"1", "x", "2"});
        ADD_FAILURE() << "no exception";
    } catch (const LogHandlerException& e) {
        EXPECT_STREQ(e.what(), "Ignoring remove operation for index x. Error: 'x' is not a whole number");
    }
    EXPECT_EQ(keys_of(handler.get_log_files()), (V{"B2", "C3"}));
    EXPECT_THROW(handler.remove_logs_by_index({"3"}), LogHandlerException);  // numbered afresh: 1 and 2 only
    // With B2 and C3 left, "2" is C3. The repeat neither throws nor takes B2 along.
    handler.remove_logs_by_index({"2", "2"});                               // the second "2" was C3 already
    EXPECT_EQ(keys_of(handler.get_log_files()), (V{"B2"}));
    handler.remove_logs_by_index({"all"});
    EXPECT_TRUE(handler.get_log_files().empty());
}

// ------------------------------------------------------------ merge

// A stream of the given rows; a time of "End" is the closing row.
Stream<TimedRow> rows_of(std::vector<std::pair<std::string, Value>> rows) {
    // The rows are taken by value because this is a coroutine: its frame keeps them alive between
    // yields, while a reference to the caller's braced list would dangle.
    for (auto& [t, row] : rows) {
        // The closing key is no date, so parse_datetime is kept away from it: its result is
        // dereferenced unchecked, and a time in a test must parse.
        TimedRow r{t == END_ROW_KEY, t == END_ROW_KEY ? DateTime() : *parse_datetime(t), std::move(row)};
        co_yield r;
    }
}

// Builds one row as {'count_result': {t: n}}. For a closing row `t` is "total" in place of a time.
Value count(const std::string& t, int n) {
    Map inner;
    inner.set(Value(t), Value(n));
    Map row;
    row.set(Value(COUNT_RESULT_KEY), Value(std::move(inner)));
    return Value(std::move(row));
}

std::vector<std::string> all_pages(Stream<Value> pages) {
    std::vector<std::string> out;
    while (true) {
        auto p = pages.next();
        // A paused stream has no page yet but has not ended, so it is asked again; reading a page
        // from it here would be wrong. Exceptions thrown by the stream pass through to the caller.
        if (p.paused()) continue;
        if (p.ended()) break;
        out.push_back(p->is_map() && p->contains(Value(SHOW_RESULT_KEY)) ? p->at(Value(SHOW_RESULT_KEY)).str()
                                                                         : p->str());
    }
    return out;
}

TEST(LogMerge, TextPagesByTimeThenName) {
    terminal::enable_color(false);
    std::vector<NamedStream> streams;
    // "second" is pushed first, yet at 10:00:00 "first" comes out ahead: equal times are ordered
    // by name. The escape byte in s5 must come out as the visible text \x1b, while the tab stays
    // as it is.
    streams.push_back({"second", rows_of({{"Jan 01 2024 10:00:00", Value("s0\n")},
                                          {"Jan 01 2024 10:00:05", Value("s5\x1b[31m\tx\n")}})});
    streams.push_back({"first", rows_of({{"Jan 01 2024 10:00:00", Value("f0\n")},
                                         {"Jan 01 2024 10:00:01", Value("f1\n")}})});
    auto pages = all_pages(LogHandler::merge_text(std::move(streams), 3));
    // All four rows stand on one page, and an empty page follows it.
    EXPECT_EQ(pages, (std::vector<std::string>{"  first::f0\n  second::s0\n  first::f1\n  second::s5\\x1b[31m\tx\n",
                                               ""}));
}

TEST(LogMerge, ColourBlocksFollowTheStreamOrder) {
    terminal::enable_color(true);
    std::vector<NamedStream> streams;
    for (int i = 0; i < 6; ++i)
        streams.push_back({"n" + std::to_string(i), rows_of({{"Jan 01 2024 10:00:00", Value("x\n")}})});
    auto pages = all_pages(LogHandler::merge_text(std::move(streams), 0));
    // Switched back before the checks, since a failed ASSERT leaves the test at once and would
    // keep colour on for the tests after it.
    terminal::enable_color(false);
    ASSERT_EQ(pages.size(), 1u);
    // There are five colours, so the sixth stream, n5, starts over with the first one.
    const char* colours[] = {"42;102", "45;105", "41;101", "47;107", "43;103", "42;102"};
    std::string want;
    for (int i = 0; i < 6; ++i) want += std::string("\x1b[") + colours[i] + "m  \x1b[0mn" + std::to_string(i) + "::x\n";
    EXPECT_EQ(pages[0], want);
}

TEST(LogMerge, MissingSlicesAndClosingRowsAreFilled) {
    std::vector<NamedStream> streams;
    streams.push_back({"a", rows_of({{"Jan 01 2024 10:00:00", count("Jan 01 2024 10:00:00", 2)},
                                     {"Jan 01 2024 10:10:00", count("Jan 01 2024 10:10:00", 1)},
                                     {std::string(END_ROW_KEY), count("total", 3)}})});
    // At 10:00:00 and at the closing row only "a" has a value, so "b" gets the filler 0 in both
    // places. With one time to a page, the two times and the closing row make three pages.
    streams.push_back({"b", rows_of({{"Jan 01 2024 10:10:00", count("Jan 01 2024 10:10:00", 4)}})});  // no closing row
    auto pages = all_pages(LogHandler::merge_table(std::move(streams), 1, Value(0)));
    EXPECT_EQ(pages, (std::vector<std::string>{
                         "{'a': {'count_result': {'Jan 01 2024 10:00:00': 2}}, "
                         "'b': {'count_result': {'Jan 01 2024 10:00:00': 0}}}",
                         "{'a': {'count_result': {'Jan 01 2024 10:10:00': 1}}, "
                         "'b': {'count_result': {'Jan 01 2024 10:10:00': 4}}}",
                         "{'a': {'count_result': {'total': 3}}, 'b': {'count_result': {'total': 0}}}",
                     }));
}

// Rows of cells under columns their rows share, and the same rows as maps
// of maps: both make the same pages, times filled in and columns that
// change on the way included.
TEST(LogMerge, RowsOfCellsMakeThePagesOfTheMapsTheyStandFor) {
    using Columns = std::shared_ptr<const std::vector<Value>>;
    const Columns xy = std::make_shared<const std::vector<Value>>(std::vector<Value>{Value("x"), Value("y")});
    const Columns xyz =
        std::make_shared<const std::vector<Value>>(std::vector<Value>{Value("x"), Value("y"), Value("z")});
    const Columns y = std::make_shared<const std::vector<Value>>(std::vector<Value>{Value("y")});
    struct Cells {
        std::string time;
        Columns columns;
        std::vector<Value> cells;
    };
    // An empty Value() is a cell without a value, which row_map turns into a column with no times.
    // The third row changes from xy to xyz on the way.
    const std::vector<Cells> a = {{"Jan 01 2024 10:00:00", xy, {Value("1"), Value("2")}},
                                  {"Jan 01 2024 10:00:10", xy, {Value(), Value("3")}},
                                  {"Jan 01 2024 10:00:20", xyz, {Value(), Value(), Value("4")}}};
    const std::vector<Cells> b = {{"Jan 01 2024 10:00:10", y, {Value("5")}}, {"Jan 01 2024 10:00:30", y, {Value("6")}}};
    const Value closing(Map{{Value("y"), Value(Map{{Value("avg"), Value("9")}})}});
    // The lambda is a coroutine that captures by reference and takes `rows` by reference, so the
    // lambda, `a`, `b` and `closing` must all outlive the streams. They do, as `pages` drains the
    // streams before it returns.
    auto stream = [&](const std::vector<Cells>& rows, bool as_cells) -> Stream<TimedRow> {
        for (const auto& c : rows) {
            TimedRow r{false, *parse_datetime(c.time)};
            r.columns = c.columns;
            r.cells = c.cells;
            // The same row is rebuilt as a map of maps, so the two runs differ in form alone. The
            // closing row is a map in both.
            if (!as_cells) r = TimedRow{false, r.time, test::row_map(r)};
            co_yield r;
        }
        TimedRow end{true, DateTime(), closing};
        co_yield end;
    };
    auto pages = [&](bool as_cells) {
        std::vector<NamedStream> streams;
        streams.push_back({"b", stream(b, as_cells)});
        streams.push_back({"a", stream(a, as_cells)});
        return all_pages(LogHandler::merge_table(std::move(streams), 2, Value::empty_list()));
    };
    const auto of_cells = pages(true);
    EXPECT_EQ(of_cells, pages(false));
    // The times 00, 10, 20 and 30 seconds at two a page make two pages, and the closing rows make
    // the third.
    ASSERT_EQ(of_cells.size(), 3u);
    // "b" has no row at 10:00:00, so its column y gets the empty list there. "a" does have a row
    // at 10:00:10, with no value for x, and that gap is left out instead of filled. The logs keep
    // the order in which they were pushed.
    EXPECT_EQ(of_cells[0],
              "{'b': {'y': {'Jan 01 2024 10:00:00': [], 'Jan 01 2024 10:00:10': '5'}}, "
              "'a': {'x': {'Jan 01 2024 10:00:00': '1'}, 'y': {'Jan 01 2024 10:00:00': '2', "
              "'Jan 01 2024 10:00:10': '3'}}}");
}

TEST(LogMerge, CountPagesOverLogs) {
    TempDir dir;
    dir.write("a.log", log_with_id("A1", "Jan 01 2024 10:00:00") + log_line("Jan 01 2024 10:25:00", "hit"));
    dir.write("b.log", log_with_id("B2", "Jan 01 2024 10:12:00") + log_line("Jan 01 2024 10:13:00", "hit"));
    LogHandler handler(dir.path());
    GrepOptions o;
    o.search_strs = {"hit"};
    // Slices of 600 seconds start at 10:00:00, the first line of A1, for both logs. The hit at
    // 10:25 falls into the slice of 10:20 and the one at 10:13 into that of 10:10, although B2
    // itself begins at 10:12.
    o.slice_duration = "600";
    o.output_page_size = 0;
    auto pages = all_pages(handler.grep_count(handler.get_logs_by_index({}), o));
    EXPECT_EQ(pages, (std::vector<std::string>{
                         "{'A1': {'count_result': {'Jan 01 2024 10:00:00': 0, 'Jan 01 2024 10:10:00': 0, "
                         "'Jan 01 2024 10:20:00': 1, 'total': 1}}, "
                         "'B2': {'count_result': {'Jan 01 2024 10:00:00': 0, 'Jan 01 2024 10:10:00': 1, "
                         "'Jan 01 2024 10:20:00': 0, 'total': 1}}}"}));
    o.duration_arg = "nonsense";  // count ends its pages without a word
    EXPECT_TRUE(all_pages(handler.grep_count(handler.get_logs_by_index({}), o)).empty());
    GrepOptions g;
    g.search_strs = {"hit"};
    g.duration_arg = "nonsense";  // grep reports it
    // Draining is part of the expression, so the exception is caught whether the call itself
    // throws or the first page does.
    EXPECT_THROW(all_pages(handler.grep(handler.get_logs_by_index({}), g)), ShellException);
}

}  // namespace log_handler_test
}  // namespace zv::log_analyzer
