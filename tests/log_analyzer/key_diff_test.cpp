// The key-value diff of one log: the four value forms, the in-order rule,
// slices with their limit and step, and several writers.
#include <gtest/gtest.h>

#include "lib/log_analyzer/log_handler/key_values.h"
#include "lib/log_analyzer/log_handler/server_log.h"
#include "tests/log_analyzer/log_fixtures.h"

namespace zv::log_analyzer {
namespace key_diff_test {

using test::TempDir;

// Builds one log line stamped that many seconds after 12:00:00, so at(75, ...) reads 12:01:15. The
// minute is not carried into the hour, so seconds must stay below 3600. The last argument is the
// source position of the writer, which only the several-writers test changes.
std::string at(int seconds, const std::string& message, const std::string& where = "nsup.c:300") {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Jan 01 2024 12:%02d:%02d", seconds / 60, seconds % 60);
    return std::string(buf) + " GMT: INFO (nsup): (" + where + ") " + message + "\n";
}

// Each test gets its own directory, reader and counter. The rows method turns the stream of diff
// steps into short strings, so that a whole result can be compared in one expression.
class DiffTest : public ::testing::Test {
protected:
    // "<start> value=<v> diff=<d>" per row, then "end <diff_end>".
    std::vector<std::string> rows(const std::string& content, std::vector<std::string> strs,
                                  std::function<void(LogSearch&)> tune = {}) {
        // The counter gives each call a file name of its own, so a test that calls rows several
        // times does not write over a log it has already read.
        ServerLog log("A1", dir_.write("log" + std::to_string(++n_), content), reader_);
        LogSearch s;
        s.search_strs = std::move(strs);
        s.is_and = true;
        s.start_tm = log.server_start_tm();
        s.slice_duration = "10";
        // Runs after the defaults and before set_input, so a test can replace any of them, the
        // ten-second slice included.
        if (tune) tune(s);
        log.set_input(s);
        std::vector<std::string> out;
        auto stream = log.diff_iterator();
        while (auto step = stream.next()) {
            const Value& row = step->row;
            // A closing row has to be told apart first: it is read for "diff_end" alone, and the
            // loop goes on until the stream itself ends.
            if (step->closing) {
                out.push_back("end " + row.at(Value("value")).at(Value("diff_end")).str());
                continue;
            }
            const auto& values = row.at(Value("value")).as_map();
            // The key is a full time, and dropping its first 12 characters, "Jan 01 2024 ", leaves
            // "12:00:00". Only the first entry of each map is read, as one log is compared at a
            // time.
            out.push_back(values.entry(0).first.str().substr(12) + " value=" + values.entry(0).second.str() +
                          " diff=" + row.at(Value("diff")).as_map().entry(0).second.str());
        }
        return out;
    }

    TempDir dir_;
    LogReader reader_;
    int n_ = 0;
};

using V = std::vector<std::string>;

TEST_F(DiffTest, TheFourValueForms) {
    // The first row has nothing before it, so its diff equals its value.
    EXPECT_EQ(rows(at(0, "avail pct 45"), {"avail pct"}), (V{"12:00:00 value=[45] diff=[45]", "end False"}));
    EXPECT_EQ(rows(at(0, "test avail pct (12, 3,4)"), {"avail pct"}),
              (V{"12:00:00 value=[12, 3, 4] diff=[12, 3, 4]", "end False"}));
    EXPECT_EQ(rows(at(0, "13(45) avail pct"), {"avail pct"}), (V{"12:00:00 value=[13, 45] diff=[13, 45]", "end False"}));
    EXPECT_EQ(rows(at(0, "avail pct (45 of them"), {"avail pct"}), (V{"12:00:00 value=[45] diff=[45]", "end False"}));
    EXPECT_EQ(rows(at(0, "avail pct is high"), {"avail pct"}), V{});  // no value: not even a closing row
}

TEST_F(DiffTest, StringsMustStandInOrder) {
    // The middle line holds both strings but in the wrong order, so it gives no row and is not
    // compared with either: the last diff is 47 - 45 = 2.
    std::string log = at(0, "test avail pct 45") + at(10, "avail pct 50 test") + at(20, "test then avail pct 47");
    EXPECT_EQ(rows(log, {"test", "avail pct"}),
              (V{"12:00:00 value=[45] diff=[45]", "12:00:20 value=[47] diff=[2]", "end False"}));
    // The order test respects case even when matching does not.
    EXPECT_EQ(rows(at(0, "TEST avail pct 45") + at(10, "test avail pct 46"), {"test", "avail pct"},
                   [](LogSearch& s) { s.is_casesensitive = false; }),
              (V{"12:00:10 value=[46] diff=[46]", "end False"}));
}

TEST_F(DiffTest, SlicesSumTheirValues) {
    // The first slice sums 5 + 7 = 12. The line at second 10 belongs to the second slice, where
    // only the 20 is read, so the diff is 20 - 12 = 8.
    std::string log = at(0, "avail pct 5") + at(4, "avail pct 7") + at(10, "avail pct (3, 4)") + at(15, "avail pct 20");
    // The first line's form holds for the log: "(3, 4)" is not read.
    EXPECT_EQ(rows(log, {"avail pct"}), (V{"12:00:00 value=[12] diff=[12]", "12:00:10 value=[20] diff=[8]", "end False"}));
    // Lists are added place by place and cut to the shorter one: 1 + 10 and 2 + 20 give [11, 22],
    // and the 3 is dropped. The diff is cut in the same way: 5 - 11 = -6 and 5 - 22 = -17.
    std::string lists = at(0, "free (1, 2, 3)") + at(1, "free (10, 20)") + at(10, "free (5, 5, 5)");
    EXPECT_EQ(rows(lists, {"free"}), (V{"12:00:00 value=[11, 22] diff=[11, 22]", "12:00:10 value=[5, 5, 5] diff=[-6, -17]",
                                         "end False"}));
}

TEST_F(DiffTest, LimitAndStep) {
    // With a limit of 10 the step from 100 to 105 is too small to show, yet 105 is still what the
    // next slice is compared with: 120 - 105 = 15, not 20.
    std::string log = at(0, "k 100") + at(10, "k 105") + at(20, "k 120");
    EXPECT_EQ(rows(log, {"k"}, [](LogSearch& s) { s.upper_limit_check = 10; }),
              (V{"12:00:00 value=[100] diff=[100]", "12:00:20 value=[120] diff=[15]", "end False"}));
    std::string every;
    // The values are 0, 1, 4, 9, 16 and 25. A step of 2 shows the first, third and fifth, each
    // compared with the one shown before it: 4 - 0 = 4 and 16 - 4 = 12.
    for (int i = 0; i < 6; ++i) every += at(i * 10, "k " + std::to_string(i * i));
    EXPECT_EQ(rows(every, {"k"}, [](LogSearch& s) { s.every_nth_slice = 2; }),
              (V{"12:00:00 value=[0] diff=[0]", "12:00:20 value=[4] diff=[4]", "12:00:40 value=[16] diff=[12]",
                 "end False"}));
    // A shown slice without a value: the next one is compared with nothing.
    std::string gap = at(0, "k 5") + at(12, "k words") + at(25, "k 9");
    EXPECT_EQ(rows(gap, {"k"}, [](LogSearch& s) { s.every_nth_slice = 1; }),
              (V{"12:00:00 value=[5] diff=[5]", "12:00:20 value=[9] diff=[9]", "end False"}));
    // A step of zero or a negative slice length gives no rows at all, so the closing row is absent
    // too.
    EXPECT_TRUE(rows(log, {"k"}, [](LogSearch& s) { s.every_nth_slice = 0; }).empty());
    EXPECT_TRUE(rows(log, {"k"}, [](LogSearch& s) { s.slice_duration = "-5"; }).empty());
}

TEST_F(DiffTest, SeveralWritersAndBadKeys) {
    // The second line comes from another source position, which turns the closing flag to True.
    // Only the last row matters here.
    std::string log = at(0, "avail pct 1") + at(10, "avail pct 2", "drv_ssd.c:412");
    EXPECT_EQ(rows(log, {"avail pct"}).back(), "end True");
    // The search string is read as a pattern, so its unclosed bracket throws instead of matching
    // the same text in the line.
    EXPECT_THROW(rows(at(0, "(k 1"), {"(k"}), RegexError);
    // The number is too long for a 64-bit integer, and it has to be reported, not wrapped or cut.
    EXPECT_THROW(rows(at(0, "k 99999999999999999999999999999999999999999999"), {"k"}), UnreadableNumberError);
}

}  // namespace key_diff_test
}  // namespace zv::log_analyzer
