// The server log reader: line times, the times the user types, detection,
// the node id, line starts and the hourly index.
#include "lib/log_analyzer/log_handler/log_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <tuple>

#include "tests/log_analyzer/log_fixtures.h"
#include "tests/support/log_capture.h"

namespace zv::log_analyzer {
namespace log_reader_test {

using test::log_line;
using test::TempDir;

// Gives a missing time a text of its own, so that a table can hold expected times and refusals in
// one column.
std::string text_of(const std::optional<DateTime>& t) { return t ? t->str() : "none"; }

TEST(LogReaderTimes, LineTimes) {
    // `dt_len` is the number of time fields kept, counted from the month: 6 keeps the seconds, 4
    // stops at the hour and sets the rest to zero, as the index needs. Fractions of a second and
    // the offset after GMT do not change the result. Dates and hours outside the calendar are
    // refused, not carried over.
    struct Case {
        std::string line;
        int dt_len;
        std::string want;
    } cases[] = {
        {"Sep 22 2011 22:40:14 GMT: INFO (info): (hist.c:137) m\n", 6, "Sep 22 2011 22:40:14"},
        {"Sep 22 2011 22:40:14.123 GMT+0530: INFO (info): (x.c:1) m\n", 6, "Sep 22 2011 22:40:14"},
        {"Sep 22 2011 22:40:14,5 GMT: INFO (info): (x.c:1) m\n", 6, "Sep 22 2011 22:40:14"},
        {"Sep 22 2011 22:40:14 GMT: INFO (info): (x.c:1) m\n", 4, "Sep 22 2011 22:00:00"},
        {"Feb 29 2024 23:59:59 GMT: INFO", 6, "Feb 29 2024 23:59:59"},
        {"sep 02 2011 02:04:05 GMT: DEBUG", 6, "Sep 02 2011 02:04:05"},
        // No " GMT": the line without its last byte must read whole.
        {"Sep 22 2011 22:40:14\n", 6, "Sep 22 2011 22:40:14"},
        {"Sep 22 2011 22:40:14.5 trailing text\n", 6, "Sep 22 2011 22:40:14"},
        {"Sep 22 2011 22:40:14 trailing text\n", 6, "none"},
        {"Feb 30 2023 10:00:00 GMT: INFO", 6, "none"},
        {"Sep 22 2011 24:00:00 GMT: INFO", 6, "none"},
        {"    at frame 12 (untimed)\n", 6, "none"},
        {"", 6, "none"},
        {"Sep 22 2011 22:40:14 GMT: INFO \xff\xfe\n", 6, "none"},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(LogReader::parse_dt(c.line, c.dt_len)), c.want) << c.line;
}

TEST(LogReaderTimes, Durations) {
    // Fields are read from the right as seconds, minutes and hours, three at most: " 2 : 03 " is 2
    // * 60 + 3 = 123. An empty pair of braces expects no value, which an empty field, a fraction,
    // a fourth field and a number too large all give.
    struct Case {
        std::string arg;
        std::optional<int64_t> seconds;
    } cases[] = {{"90", 90},         {"1:30", 90},  {"1:00:00", 3600}, {"-5", -5},        {"0", 0},
                 {" 2 : 03 ", 123},  {"+7", 7},     {"1:2:3:4", {}},   {"abc", {}},       {"", {}},
                 {"1::", {}},        {"1.5", {}},   {"99999999999999999999", {}}};
    for (const auto& c : cases) {
        auto d = LogReader::parse_timedelta(c.arg);
        // The duration is turned into a plain count so that "no value" and 0 seconds stay
        // different results.
        EXPECT_EQ(d ? std::optional<int64_t>(d->count()) : std::nullopt, c.seconds) << c.arg;
    }
}

TEST(LogReaderTimes, StartArguments) {
    // Relative arguments count back from this time: "-3600" and "-1:00:00" both give 21:40:14. A
    // leading dash marks an argument as relative, and further dashes around the number are
    // dropped, so "--90-" is 90 seconds before, 22:38:44.
    const DateTime tail = *parse_datetime("Sep 22 2011 22:40:14");
    struct Case {
        std::string arg;
        std::string want;
        std::string warning;
    } cases[] = {
        {"Sep 22 2011 20:00:00", "Sep 22 2011 20:00:00", ""},
        {"-3600", "Sep 22 2011 21:40:14", ""},
        {"-1:00:00", "Sep 22 2011 21:40:14", ""},
        {"--90-", "Sep 22 2011 22:38:44", ""},
        {"-abc", "none", "WARNING: Ignoring relative start time. Can't parse relative start time -abc"},
        {"Sep 22 2011", "none",
         "WARNING: Ignoring absolute start time. Can't parse absolute start time Sep 22 2011 time data 'Sep 22 2011' "
         "does not match format '%b %d %Y %H:%M:%S'"},
        {"Sep 22 2011 20:00:00 x", "none",
         "WARNING: Ignoring absolute start time. Can't parse absolute start time Sep 22 2011 20:00:00 x unconverted "
         "data remains:  x"},
        {"Feb 30 2011 20:00:00", "none",
         "WARNING: Ignoring absolute start time. Can't parse absolute start time Feb 30 2011 20:00:00 day is out of "
         "range for month"},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the warnings of earlier cases out of the checks below.
        test::LogCapture logs;
        EXPECT_EQ(text_of(LogReader::parse_init_dt(c.arg, tail)), c.want) << c.arg;
        // An empty warning means that nothing at all may be logged, not merely that no text is
        // expected.
        if (c.warning.empty()) EXPECT_TRUE(logs.lines().empty()) << logs.text();
        else EXPECT_TRUE(logs.contains(c.warning)) << logs.text();
    }
}

// ------------------------------------------------------------ detection

std::string lines_of(int server, int other, const std::string& level = "INFO") {
    std::string out;
    // Only the last digit of the seconds changes, and it starts again after ten lines, so the
    // times stay valid for any count.
    for (int i = 0; i < server; ++i) out += log_line("Sep 22 2011 22:40:1" + std::to_string(i % 10), "m", level);
    for (int i = 0; i < other; ++i) out += "some other line " + std::to_string(i) + "\n";
    return out;
}

TEST(LogReaderDetection, MoreThanHalfOfTheFirstTenLines) {
    TempDir dir;
    // Half is not enough: 5 of 10 fails, 6 of 10 passes. Blank and undecodable lines are left out
    // of the count altogether. In "undecodable_log_line_left_out" 2 of 3 remain, where counting
    // the bad line would make it 2 of 4 and turn the answer.
    struct Case {
        std::string name, content;
        bool is_log;
    } cases[] = {
        {"five_of_ten", lines_of(5, 5), false},
        {"six_of_ten", lines_of(6, 4), true},
        {"six_then_many_others", lines_of(6, 400), true},  // only the first ten count
        {"one_of_one", lines_of(1, 0), true},
        {"two_of_three", lines_of(2, 1), true},
        {"critical_does_not_count", lines_of(6, 4, "CRITICAL"), false},
        {"blank_lines_around", "\n\n" + lines_of(2, 1) + "\n\n", true},
        {"empty", "", false},
        {"undecodable_line_left_out", lines_of(3, 0) + "\xff\n", true},
        {"undecodable_log_line_left_out", log_line("Sep 22 2011 22:40:14", "\xff") + lines_of(2, 1), true},
        {"only_undecodable", "\xff\n\xfe\n", false},
        {"pattern_needs_source", "Sep 22 2011 22:40:14 GMT: INFO (info): message\n", false},
        {"node_id_words_only", "node id BB9\n", false},
    };
    LogReader reader;
    for (const auto& c : cases) EXPECT_EQ(reader.is_server_log_file(dir.write(c.name, c.content)), c.is_log) << c.name;
    // A directory, a missing file and an empty path are answered with false, not with an
    // exception.
    EXPECT_FALSE(reader.is_server_log_file(dir.path()));
    EXPECT_FALSE(reader.is_server_log_file(dir.path() + "/missing"));
    EXPECT_FALSE(reader.is_server_log_file(""));
    // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody does
    // here, so a check that opened the path first would hang the test.
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(reader.is_server_log_file(fifo));  // answers at once: never opened
}

TEST(LogReaderDetection, NodeIdNearestTheEnd) {
    TempDir dir;
    // Filler lines are well-formed log lines without an id, so they only push the id lines a known
    // distance from the ends.
    auto many = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += log_line("Sep 22 2011 22:40:14", "filler " + std::to_string(i));
        return out;
    };
    struct Case {
        std::string name, content, id;
    } cases[] = {
        {"last_one_wins", log_line("Sep 22 2011 22:40:14", "node id AA1") + many(3) +
                              log_line("Sep 22 2011 22:40:15", "node id BB9 cluster-size 3"),
         "BB9 "},
        {"upper_marker_at_line_end", many(2) + log_line("Sep 22 2011 22:40:15", "NODE-ID C0FFEE"), "C0FFEE"},
        {"not_hex_passed_over", log_line("Sep 22 2011 22:40:14", "node id BB9") +
                                    log_line("Sep 22 2011 22:40:15", "node id xyz12"),
         "BB9"},
        {"hex_then_letters_passed_over", log_line("Sep 22 2011 22:40:14", "node id ab12") +
                                             log_line("Sep 22 2011 22:40:15", "node id 12gh"),
         "ab12"},
        {"only_in_first_lines", log_line("Sep 22 2011 22:40:14", "node id D1") + many(10005), "D1"},
        {"none", many(20), ""},
        // The last 10,000 lines are searched first, then the first 10,000.
        {"on_the_last_of_the_tail_lines", log_line("Sep 22 2011 22:40:14", "node id A1") + many(10000) +
                                              log_line("Sep 22 2011 22:40:15", "node id B2") + many(9999),
         "B2"},
        {"just_before_the_tail_lines", log_line("Sep 22 2011 22:40:14", "node id A1") + many(10000) +
                                           log_line("Sep 22 2011 22:40:15", "node id B2") + many(10000),
         "A1"},
        {"blank_tail_answers_none", log_line("Sep 22 2011 22:40:14", "node id D1") + std::string(10005 * 3, ' ') +
                                        std::string(10005, '\n'),
         ""},
        {"undecodable_tail_line_left_out", log_line("Sep 22 2011 22:40:14", "node id BB9") + "\xff\n", "BB9"},
        {"undecodable_id_line_passed_over", log_line("Sep 22 2011 22:40:14", "node id AA1") +
                                                log_line("Sep 22 2011 22:40:15", "node id BB9 \xff"),
         "AA1"},
    };
    LogReader reader;
    // The last usable id in the searched lines wins. A line whose id is not hexadecimal, or which
    // is not valid UTF-8, is passed over and the search goes on towards the start.
    for (const auto& c : cases) EXPECT_EQ(reader.get_server_node_id(dir.write(c.name, c.content)), c.id) << c.name;
}

// ------------------------------------------------------------ positions

TEST(LogReaderPositions, LineStarts) {
    TempDir dir;
    LogFile f(dir.write("f", "ab\ncd\n\nef\n"));  // lines at 0, 3, 6, 7
    // A position on a line break answers the start of the next line: 2 gives 3, and 5 gives 6.
    // Positions before the file count as 0, and those at or past its end give the last line, 7.
    struct Case {
        int64_t pos, start;
    } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 3}, {4, 3}, {5, 6}, {6, 7}, {8, 7}, {10, 7}, {99, 7}};
    for (const auto& c : cases) EXPECT_EQ(f.line_start_at(c.pos), c.start) << c.pos;

    LogFile g(dir.write("g", "ab\ncd"));
    EXPECT_EQ(g.line_start_at(5), 3);  // the last line has no break
    // Offset 0 from the end is position 5, so the file is left at the start of the last line and
    // not behind it.
    LogReader::set_next_line(g, 0, Whence::End);
    EXPECT_EQ(g.tell(), 3);
}

TEST(LogReaderPositions, ReadLineSkipsUntimedAndUndecodableLines) {
    TempDir dir;
    // Three lines, of which only the last can be returned: the first has no time, and the second
    // has one but is not valid UTF-8.
    std::string text = "untimed\n" + log_line("Sep 22 2011 22:40:14", "\xff bad") +
                       log_line("Sep 22 2011 22:40:15", "good");
    LogFile f(dir.write("f", text));
    EXPECT_EQ(LogReader::read_line(f), log_line("Sep 22 2011 22:40:15", "good"));
    // After the last line there is no value, and the position stays at the end of the file.
    EXPECT_EQ(LogReader::read_line(f), std::nullopt);
    EXPECT_EQ(f.tell(), static_cast<int64_t>(text.size()));
}

TEST(LogReaderPositions, LastTimedLine) {
    TempDir dir;
    std::string timed = log_line("Sep 22 2011 22:40:14", "m");
    // The file ends in an untimed line and one cut off within its time, "01:0". Neither counts, so
    // the second of the two timed lines is the answer.
    LogFile a(dir.write("a", timed + timed + "untimed\nJan 02 2024 01:0"));
    EXPECT_EQ(LogReader::last_timed_line_start(a), static_cast<int64_t>(timed.size()));
    LogFile b(dir.write("b", "only untimed\n"));
    EXPECT_EQ(LogReader::last_timed_line_start(b), std::nullopt);
    // Sought back 1 MiB at most.
    LogFile c(dir.write("c", timed + std::string(1 << 20, 'x') + "\n"));
    // The timed line lies behind 1 MiB of other text, out of reach of the search, so there is no
    // answer although the file holds a time.
    EXPECT_EQ(LogReader::last_timed_line_start(c), std::nullopt);
}

// ------------------------------------------------------------ index

// The first line of every hour, found by reading the whole file: for each
// new hour, the offsets where an index entry may point (after the last
// line of the hour before, up to the hour's first timed line).
std::map<std::string, std::pair<int64_t, int64_t>> hours_by_reading(const std::string& path) {
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    LogFile f(path);
    // Hour of the newest entry. It only moves forward, so a line from an earlier hour makes no
    // entry.
    std::optional<DateTime> last;
    int64_t after_last = 0;
    while (true) {
        int64_t at = f.tell();
        auto line = f.read_line();
        if (!line) break;
        // Four fields cut the time to its hour, so all lines of one hour compare equal.
        auto t = LogReader::parse_dt(*line, 4);
        // An untimed line does not move `after_last`, so untimed lines between two hours widen the
        // range in which the later hour's entry may point.
        if (!t) continue;
        if (!last || *t > *last) {
            // The first hour has to start at 0 even if untimed lines come before its first timed
            // line; each later one may start anywhere in its range.
            out[t->str()] = {last ? after_last : 0, last ? at : 0};
            last = t;
        }
        after_last = f.tell();
    }
    return out;
}

// Hours as text, so that a failed comparison prints readable times.
std::map<std::string, int64_t> index_text(const HourIndex& index) {
    std::map<std::string, int64_t> out;
    for (const auto& [h, off] : index) out[h.str()] = off;
    return out;
}

TEST(LogReaderIndex, HoursAcrossMidnightAndGaps) {
    TempDir dir;
    LogReader reader;
    std::string midnight;
    std::map<std::string, int64_t> want;
    for (const char* t : {"Sep 22 2011 22:10:00", "Sep 22 2011 22:59:59", "Sep 22 2011 23:00:00",
                          "Sep 22 2011 23:30:00", "Sep 23 2011 00:00:01", "Sep 23 2011 01:05:00"}) {
        // The first 15 characters end after the hour's colon: "Sep 22 2011 22:59:59" becomes "Sep
        // 22 2011 22:00:00".
        std::string hour = std::string(t).substr(0, 15) + "00:00";
        // The text built so far is as long as the offset of the line about to be added, so this
        // has to come before the append. Later lines of the same hour leave the entry alone.
        if (!want.count(hour)) want[hour] = static_cast<int64_t>(midnight.size());
        midnight += log_line(t, "m");
    }
    EXPECT_EQ(index_text(reader.generate_server_log_indices(dir.write("midnight", midnight))), want);

    // Both lines are equally long, so the second starts at half the size. The hour from 00:00 has
    // no line and gets no entry.
    std::string gap = test::log_text({{"Sep 22 2011 23:50:00", "a"}, {"Sep 23 2011 01:10:00", "b"}});
    EXPECT_EQ(index_text(reader.generate_server_log_indices(dir.write("gap", gap))),
              (std::map<std::string, int64_t>{{"Sep 22 2011 23:00:00", 0},
                                              {"Sep 23 2011 01:00:00", static_cast<int64_t>(gap.size() / 2)}}));

    EXPECT_EQ(index_text(reader.generate_server_log_indices(dir.write("one", log_line("Sep 22 2011 23:50:00", "a")))),
              (std::map<std::string, int64_t>{{"Sep 22 2011 23:00:00", 0}}));
    // Without a timed line there is no hour to index, and this is an error, not an empty index.
    EXPECT_THROW(reader.generate_server_log_indices(dir.write("none", "untimed\n")), LogFileError);
}

TEST(LogReaderIndex, HoursGoingBackAreNoticed) {
    TempDir dir;
    LogReader reader;
    auto run_of = [](const std::string& hour) {
        std::string out;
        // The minutes run from 10 to 59 and then again from 10 to 19. Time thus steps back within
        // each hour even in the "ordered" log, which must not be reported: only the hours count
        // here.
        for (int i = 0; i < 60; ++i) out += log_line("Sep 22 2011 " + hour + ":" + std::to_string(10 + i % 50) + ":00", "m");
        return out;
    };
    for (const auto& [name, text, back] : {std::tuple("ordered", run_of("09") + run_of("10") + run_of("11"), false),
                                           std::tuple("back", run_of("10") + run_of("09") + run_of("11"), true)}) {
        LogReader::IndexFacts facts;
        // Starts as the opposite of the expected answer, so the test passes only if the call sets
        // the field.
        facts.out_of_order = !back;
        reader.generate_server_log_indices(dir.write(name, text), &facts);
        EXPECT_EQ(facts.out_of_order, back) << name;
        // The first time is that of the first line, not the earliest: 10:10:00 in the "back" log,
        // which goes on to 09:10:00.
        EXPECT_EQ(facts.first_time.str(), "Sep 22 2011 " + text.substr(12, 8)) << name;
        // Likewise the last time comes from the last line, 11:19:00, though the hour also holds
        // 11:59:00.
        EXPECT_EQ(facts.last_time.str(), "Sep 22 2011 11:19:00") << name;
    }
}

TEST(LogReaderIndex, WindowStartIsFoundByItsTime) {
    TempDir dir;
    LogReader reader;
    // A line a minute, `from` to `to` minutes after 10:00; every line is as long.
    auto minutes = [](int from, int to) {
        std::string out;
        // The upper end is left out, so minutes(0, 600) goes from 10:00 to 19:59.
        for (int m = from; m < to; ++m) {
            char t[32];
            std::snprintf(t, sizeof t, "Sep 22 2011 %02d:%02d:00", 10 + m / 60, m % 60);
            out += log_line(t, "m");
        }
        return out;
    };
    // All lines have this length, so line n, counted from 0, starts at n times it.
    const int64_t line = static_cast<int64_t>(minutes(0, 1).size());
    const auto at = [](const std::string& hh_mm_ss) { return *parse_datetime("Sep 22 2011 " + hh_mm_ss); };
    const std::string ordered = dir.write("ordered", minutes(0, 600));
    struct Case {
        std::string file, from;
        std::optional<int64_t> want;
    } cases[] = {
        {ordered, "09:00:00", 0},
        {ordered, "10:00:00", 0},
        {ordered, "13:30:00", 210 * line},
        {ordered, "13:30:30", 211 * line},
        {ordered, "19:59:00", 599 * line},
        {ordered, "20:00:00", 600 * line},  // past the last line: the end
        // The clock stepped back from 19:19 to 18:20: lines of the window
        // stand before the place a search by time alone would settle on.
        {dir.write("stepped", minutes(0, 560) + minutes(500, 600)), "19:00:00", std::nullopt},
        {dir.write("stepped_early", minutes(0, 100) + minutes(30, 600)), "19:00:00", 610 * line},
    };
    for (const auto& c : cases) EXPECT_EQ(reader.find_start(c.file, at(c.from)), c.want) << c.file << " " << c.from;
}

// A blank line is a line start whose byte is a break: both searches once
// stalled on one lying just before the line they were narrowing to. Either
// answers an offset from which the next timed line is the later one.
TEST(LogReaderIndex, SearchesNarrowPastBlankLines) {
    TempDir dir;
    LogReader reader;
    const std::string first = log_line("Sep 22 2011 10:59:00", "a");
    int n = 0;
    // Blank lines directly after the first timed line, before the second, or on both sides of an
    // untimed "x".
    for (const std::string between : {"\n", "x\n\n", "\n\n\n", "\n\nx\n\n"}) {
        const std::string name = "blank" + std::to_string(++n);
        const std::string path = dir.write(name, first + between + log_line("Sep 22 2011 11:00:00", "b"));
        const int64_t after_first = static_cast<int64_t>(first.size());
        // Start of the second timed line, the latest offset that still finds it. From
        // `after_first` on, only untimed text lies in between, so each offset in this range reads
        // on to the same line.
        const int64_t second = after_first + static_cast<int64_t>(between.size());
        const auto index = index_text(reader.generate_server_log_indices(path));
        // Has to stop the test when it fails, as looking up a missing hour below would throw.
        ASSERT_EQ(index.size(), 2u) << name;
        EXPECT_EQ(index.at("Sep 22 2011 10:00:00"), 0) << name;
        EXPECT_GE(index.at("Sep 22 2011 11:00:00"), after_first) << name;
        EXPECT_LE(index.at("Sep 22 2011 11:00:00"), second) << name;
        // A time between the two lines, which has to lead to the second one.
        const auto start = reader.find_start(path, *parse_datetime("Sep 22 2011 10:59:30"));
        ASSERT_TRUE(start) << name;
        EXPECT_GE(*start, after_first) << name;
        EXPECT_LE(*start, second) << name;
    }
}

TEST(LogReaderIndex, GeneratedLogsMatchAFullRead) {
    TempDir dir;
    LogReader reader;
    // Each case is a name and the arguments for the log generator. The first starts at 21:10 and
    // runs for 20000 seconds, past midnight, so its index has to cross the date.
    struct Case {
        std::string name;
        std::vector<std::string> args;
    } cases[] = {
        {"dense", {"--seconds", "20000", "--rate", "6", "--start", "2024-01-01 21:10:00"}},
        // Hours that hold a few lines only, at their ends.
        {"sparse", {"--seconds", "20000", "--rate", "1", "--gap", "20:3595", "--gap", "3620:7190", "--gap",
                    "7300:14000", "--seed", "4"}},
        {"gaps", {"--seconds", "30000", "--gap", "3000:9000", "--gap", "12000:12100", "--seed", "5"}},
        {"messy", {"--seconds", "15000", "--untimed-every", "3", "--bad-utf8-every", "5", "--partial-last", "cut",
                   "--seed", "6"}},
    };
    for (const auto& c : cases) {
        std::string path = test::generate_log(dir.path() + "/" + c.name, c.args);
        auto got = index_text(reader.generate_server_log_indices(path));
        // The slow full read is the reference. It gives a range for each hour, since an index
        // entry may also point at untimed lines before the hour's first timed one.
        auto want = hours_by_reading(path);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (const auto& [hour, range] : want) {
            // Comes before the lookups with [], which would add a missing hour with offset 0. With
            // the sizes already equal, finding each expected hour also shows that there are no
            // others.
            ASSERT_TRUE(got.count(hour)) << c.name << " " << hour;
            EXPECT_GE(got[hour], range.first) << c.name << " " << hour;
            EXPECT_LE(got[hour], range.second) << c.name << " " << hour;
        }
    }
}

// ------------------------------------------------------------ small helpers

TEST(LogReaderHelpers, SubstringsInOrder) {
    // Each string is sought behind the match of the one before: "aXa" holds "a" twice, "aX" only
    // once. An empty string met while text is left answers true at once, so "zzz" is not asked for
    // in "abc". No strings at all also give true.
    struct Case {
        std::string line;
        std::vector<std::string> strs;
        bool want;
    } cases[] = {
        {"test x avail pct 45", {"test", "avail pct"}, true},
        {"avail pct 45 test", {"test", "avail pct"}, false},
        {"abc", {}, true},
        {"", {"a"}, false},
        {"abc", {"", "zzz"}, true},
        {"abc", {"abc", ""}, false},  // nothing is left to hold the empty string
        {"aXa", {"a", "a"}, true},
        {"aX", {"a", "a"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogReader::contains_substrings_in_order(c.line, c.strs), c.want) << c.line;
}

TEST(LogReaderHelpers, GrepStagesAreArgumentVectors) {
    using V = std::vector<Argv>;
    // Without search strings there is nothing to run, not a grep with an empty pattern.
    EXPECT_EQ(LogReader::get_grep_string({}, "/l"), V{});
    // One stage finds lines with either string, joined by grep's \| operator. The -e makes "-b"
    // part of a pattern instead of an option, and -- does the same for the path. The arguments
    // form a vector, so no shell quoting appears in them.
    EXPECT_EQ(LogReader::get_grep_string({"a", "-b"}, "/l"), (V{{"grep", "-a", "-e", "a\\|-b", "--", "/l"}}));
    // Here each string gets a stage of its own, so a line has to hold both. Only the first stage
    // names the file; the next has no path and filters what it is given. The -i makes both ignore
    // case.
    EXPECT_EQ(LogReader::get_grep_string({"a", "b"}, "/l", true, false),
              (V{{"grep", "-a", "-i", "-e", "a", "--", "/l"}, {"grep", "-a", "-i", "-e", "b"}}));
}

}  // namespace log_reader_test
}  // namespace zv::log_analyzer
