// One server log: windows, the line filters, the block pre-filter, the
// external search, counts per slice, and pauses.
#include "lib/log_analyzer/log_handler/server_log.h"

#include <gtest/gtest.h>

#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "tests/log_analyzer/log_fixtures.h"

namespace zv::log_analyzer {
namespace server_log_test {

using test::log_line;
using test::TempDir;

// Dereferences the parse result unchecked, so the text must be a valid time.
DateTime at(const std::string& t) { return *parse_datetime(t); }

// Every line the show stream gives, in order.
std::vector<std::string> shown(ServerLog& log, LogSearch search) {
    // The search must be set before the iterator is made, because the stream works on the window
    // and filters stored in the log.
    log.set_input(std::move(search));
    std::vector<std::string> out;
    auto s = log.show_iterator();
    while (true) {
        auto step = s.next();
        // A pause is not the end of the stream and has no row to read, so it is tested first and
        // the loop asks again.
        if (step.paused()) continue;
        if (step.ended()) break;
        out.push_back(step->row.as_text());
    }
    return out;
}

// Builds a search with the fields the tests need most. The others keep their defaults, such as
// case-sensitive matching and any string being enough for a match.
LogSearch search_for(std::vector<std::string> strs, DateTime start) {
    LogSearch s;
    s.search_strs = std::move(strs);
    s.start_tm = start;
    return s;
}

// Gives each test its own directory, reader and logs. Members are destroyed in reverse order, so
// the logs go before the reader and the directory they were opened with.
class ServerLogTest : public ::testing::Test {
protected:
    // The counter is raised before use, giving log1, log2 and so on, so a second log in one test
    // does not overwrite the first.
    std::string write(const std::string& content) { return dir_.write("log" + std::to_string(++n_), content); }
    ServerLog& open(const std::string& content) {
        // The logs are held by pointer, so a reference returned earlier stays valid when the
        // vector grows. The trailing blank in the name is deliberate input: display_name() is
        // expected without it.
        logs_.push_back(std::make_unique<ServerLog>("BB9 ", write(content), reader_));
        return *logs_.back();
    }

    TempDir dir_;
    LogReader reader_;
    int n_ = 0;
    std::vector<std::unique_ptr<ServerLog>> logs_;
};

const std::string kThree = test::log_text({{"Jan 01 2024 10:00:00", "alpha"},
                                           {"Jan 01 2024 10:00:05", "beta"},
                                           {"Jan 01 2024 10:00:09", "alpha beta"}});

TEST_F(ServerLogTest, FirstAndLastTimesAndName) {
    // Neither the untimed lines nor the cut-off stamp at the end may count: the first and last
    // times come from the nearest lines with a full stamp.
    ServerLog& log = open("untimed first\n" + kThree + "untimed last\nJan 01 2024 10:0");
    EXPECT_EQ(log.display_name(), "BB9");
    EXPECT_EQ(log.server_start_tm().str(), "Jan 01 2024 10:00:00");
    EXPECT_EQ(log.server_end_tm().str(), "Jan 01 2024 10:00:09");
    EXPECT_EQ(log.get_start_tm().str(), "Jan 01 2024 10:00:00");
    // A negative start counts back from the last time in the log: 10:00:09 less 5 seconds is
    // 10:00:04. Text that is no time falls back to the first time.
    EXPECT_EQ(log.get_start_tm("-5").str(), "Jan 01 2024 10:00:04");
    EXPECT_EQ(log.get_start_tm("nonsense").str(), "Jan 01 2024 10:00:00");
    EXPECT_THROW(ServerLog("x", write("no time here\n"), reader_), std::exception);
}

TEST_F(ServerLogTest, Windows) {
    ServerLog& log = open(kThree);
    // Without a duration the window ends at 10:00:19, ten seconds after the last line. With one,
    // the end is start plus duration, capped there: 10:00:03 plus "1:00", a minute, would be
    // 10:01:03 and becomes 10:00:19.
    struct Case {
        std::string start, duration, want_start, want_end;
    } cases[] = {
        {"Jan 01 2024 09:00:00", "", "Jan 01 2024 09:00:00", "Jan 01 2024 10:00:19"},
        {"Jan 01 2024 10:00:03", "4", "Jan 01 2024 10:00:03", "Jan 01 2024 10:00:07"},
        {"Jan 01 2024 10:00:03", "1:00", "Jan 01 2024 10:00:03", "Jan 01 2024 10:00:19"},  // past the end
        {"Jan 01 2024 11:00:00", "", "Jan 01 2024 10:00:19", "Jan 01 2024 10:00:19"},      // after the end: empty
    };
    // One log serves all rows, so this also checks that set_input replaces the previous window
    // completely.
    for (const auto& c : cases) {
        LogSearch s = search_for({"a"}, at(c.start));
        s.duration = c.duration;
        log.set_input(s);
        EXPECT_EQ(log.process_start_tm().str(), c.want_start) << c.start << " " << c.duration;
        EXPECT_EQ(log.process_end_tm().str(), c.want_end) << c.start << " " << c.duration;
    }
    // An unreadable duration is reported by set_input itself, before a stream is made.
    LogSearch bad = search_for({"a"}, at("Jan 01 2024 10:00:00"));
    bad.duration = "soon";
    EXPECT_THROW(log.set_input(bad), ShellException);
}

TEST_F(ServerLogTest, LineFilters) {
    ServerLog& log = open(test::log_text({{"Jan 01 2024 10:00:00", "Ab one"},
                                          {"Jan 01 2024 10:00:01", "abc two"},
                                          {"Jan 01 2024 10:00:02", "a.c three"},
                                          {"Jan 01 2024 10:00:03", "ab skip"},
                                          {"Jan 01 2024 10:00:04", "Ab one"}}));
    const DateTime start = at("Jan 01 2024 10:00:00");
    auto messages = [&](LogSearch s) {
        std::vector<std::string> out;
        // Drops everything up to the first ") " found from position 30 on, leaving the message and
        // its line break.
        for (const auto& l : shown(log, std::move(s))) out.push_back(l.substr(l.find(") ", 30) + 2));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(messages(search_for({"ab"}, start)), (V{"abc two\n", "ab skip\n"}));
    LogSearch ci = search_for({"ab"}, start);
    ci.is_casesensitive = false;
    EXPECT_EQ(messages(ci), (V{"Ab one\n", "abc two\n", "ab skip\n", "Ab one\n"}));
    // Case-sensitive strings are plain text, so the dot matches only a dot and "abc two" is left
    // out.
    EXPECT_EQ(messages(search_for({"a.c"}, start)), (V{"a.c three\n"}));
    // Case-insensitive strings are regular expressions: "a.c" now matches "abc two" too, and
    // "^Jan.*one$" shows that the match runs over the full line with its stamp.
    LogSearch re = search_for({"a.c", "^Jan.*one$"}, start);
    re.is_casesensitive = false;  // expressions, "^" and "$" on each line
    EXPECT_EQ(messages(re), (V{"Ab one\n", "abc two\n", "a.c three\n", "Ab one\n"}));
    LogSearch all = search_for({"ab", "two"}, start);
    all.is_and = true;
    EXPECT_EQ(messages(all), (V{"abc two\n"}));
    // Ignored strings win over a match: "b" finds four lines, then "skip" and "two" remove one
    // each.
    LogSearch ignore = search_for({"b"}, start);
    ignore.ignore_strs = {"skip", "two"};
    EXPECT_EQ(messages(ignore), (V{"Ab one\n", "Ab one\n"}));
    // The two "Ab one" lines differ in their stamps, yet count as duplicates, and the first is
    // kept.
    LogSearch uniq = search_for({"one"}, start);
    uniq.uniq = true;
    EXPECT_EQ(messages(uniq), (V{"Ab one\n"}));
    // An expression that does not compile yields no lines instead of an exception.
    LogSearch bad = search_for({"(unclosed"}, start);
    bad.is_casesensitive = false;
    EXPECT_EQ(messages(bad), V{});
}

TEST_F(ServerLogTest, UntimedAndUndecodableLinesAreSkipped) {
    // Both middle lines contain "x", so the search alone would keep them: one has no stamp, the
    // other has bytes that are not valid UTF-8.
    ServerLog& log = open(log_line("Jan 01 2024 10:00:00", "x 1") + "x untimed\n" +
                          log_line("Jan 01 2024 10:00:01", "x \xff\xfe") + log_line("Jan 01 2024 10:00:02", "x 3"));
    auto lines = shown(log, search_for({"x"}, at("Jan 01 2024 10:00:00")));
    EXPECT_EQ(lines, (std::vector<std::string>{log_line("Jan 01 2024 10:00:00", "x 1"),
                                               log_line("Jan 01 2024 10:00:02", "x 3")}));
}

TEST_F(ServerLogTest, TheLastLineGetsItsBreak) {
    // Cuts the final line break from the file; the expected row has it all the same.
    ServerLog& log = open(kThree.substr(0, kThree.size() - 1));
    auto lines = shown(log, search_for({"alpha beta"}, at("Jan 01 2024 10:00:00")));
    EXPECT_EQ(lines, (std::vector<std::string>{log_line("Jan 01 2024 10:00:09", "alpha beta")}));
}

// Many blocks without a match: the pre-filter drops them, yet a match far
// inside the window and one right after a long run are found, and a window
// that ends before them finds nothing.
TEST_F(ServerLogTest, BlockPreFilterKeepsEveryMatch) {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        char t[32];
        std::snprintf(t, sizeof t, "Jan 01 2024 %02d:%02d:%02d", 10 + i / 3600, i / 60 % 60, i % 60);
        text += log_line(t, i == 2500 || i == 3999 ? "needle here" : "filler line number " + std::to_string(i));
    }
    ServerLog& log = open(text);
    EXPECT_EQ(shown(log, search_for({"needle"}, at("Jan 01 2024 10:00:00"))).size(), 2u);
    // This window closes at 10:20:00, ahead of the first needle at 10:41:40.
    LogSearch early = search_for({"needle"}, at("Jan 01 2024 10:00:00"));
    early.duration = "20:00";
    EXPECT_TRUE(shown(log, early).empty());
    LogSearch both = search_for({"needle", "here"}, at("Jan 01 2024 10:00:00"));
    both.is_and = true;
    EXPECT_EQ(shown(log, both).size(), 2u);
    // "$" must hold at the line's end even after the pre-filter: "needle" is followed by " here",
    // so only "HERE$" can match.
    LogSearch ci = search_for({"NEEDLE$"}, at("Jan 01 2024 10:00:00"));
    ci.is_casesensitive = false;
    EXPECT_TRUE(shown(log, ci).empty());
    ci.search_strs = {"HERE$"};
    EXPECT_EQ(shown(log, ci).size(), 2u);
}

TEST_F(ServerLogTest, StartsWithinTheHourOfTheWindow) {
    std::string text;
    for (int h = 0; h < 5; ++h)
        for (int m = 0; m < 60; m += 5) {
            char t[32];
            std::snprintf(t, sizeof t, "Jan 01 2024 %02d:%02d:00", 10 + h, m);
            text += log_line(t, "tick");
        }
    ServerLog& log = open(text);
    // One index entry for each hour from 10 to 14, although every hour has twelve lines.
    EXPECT_EQ(log.indices().size(), 5u);
    // The hour of 13:57 begins with lines that are too early and must be skipped. The last of them
    // is 13:55, so the result is the twelve lines from 14:00 to 14:55.
    auto lines = shown(log, search_for({"tick"}, at("Jan 01 2024 13:57:00")));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines.front().substr(0, 20), "Jan 01 2024 14:00:00");
}

TEST_F(ServerLogTest, ExternalSearch) {
    ServerLog& log = open(test::log_text({{"Jan 01 2024 10:00:00", "-x one"},
                                          {"Jan 01 2024 10:00:01", "y two"},
                                          {"Jan 01 2024 10:00:02", "-x y three"},
                                          {"Jan 01 2024 10:00:03", "-X four"}}));
    const DateTime start = at("Jan 01 2024 10:00:00");
    // Takes the search by value, so switching it to the external search leaves the caller's copy
    // as it was.
    auto count = [&](LogSearch s) {
        s.system_grep = true;
        return shown(log, std::move(s)).size();
    };
    EXPECT_EQ(count(search_for({"-x"}, start)), 2u);  // a pattern that looks like an option
    EXPECT_EQ(count(search_for({"-x", "y"}, start)), 3u);
    LogSearch both = search_for({"-x", "y"}, start);
    both.is_and = true;
    EXPECT_EQ(count(both), 1u);
    // Three lines match "-x" in either case. The ignored string follows the same case rule, so
    // "THREE" removes "-x y three" and two remain.
    LogSearch ci = search_for({"-x"}, start);
    ci.is_casesensitive = false;
    ci.ignore_strs = {"THREE"};
    EXPECT_EQ(count(ci), 2u);
    // The external search must respect the window as well: 10:00:00 to 10:00:01 leaves out the
    // match at 10:00:02.
    LogSearch window = search_for({"-x"}, start);
    window.duration = "1";
    EXPECT_EQ(count(window), 1u);
}

TEST_F(ServerLogTest, CountsPerSlice) {
    ServerLog& log = open(test::log_text({{"Jan 01 2024 10:00:00", "hit"},
                                          {"Jan 01 2024 10:01:00", "hit"},  // on the first slice's end
                                          {"Jan 01 2024 10:01:01", "hit"},
                                          {"Jan 01 2024 10:02:20", "miss"}}));
    LogSearch s = search_for({"hit"}, at("Jan 01 2024 10:00:00"));
    // 150 seconds in slices of 60 give starts at 10:00, 10:01 and 10:02, the last slice being only
    // 30 seconds long.
    s.slice_duration = "60";
    s.duration = "150";
    log.set_input(s);
    auto stream = log.count_iterator();
    std::vector<std::string> rows;
    while (auto step = stream.next()) rows.push_back((step->closing ? "End " : step->time.str() + " ") + step->row.str());
    // A slice's end belongs to it, so the hit at 10:01:00 goes into the first row and only
    // 10:01:01 into the second. A slice without hits still gives a row with 0, and the closing row
    // has the sum.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "Jan 01 2024 10:00:00 {'count_result': {'Jan 01 2024 10:00:00': 2}}",
                        "Jan 01 2024 10:01:00 {'count_result': {'Jan 01 2024 10:01:00': 1}}",
                        "Jan 01 2024 10:02:00 {'count_result': {'Jan 01 2024 10:02:00': 0}}",
                        "End {'count_result': {'total': 3}}",
                    }));
    // A slice length that is zero, negative or unreadable passes set_input and shows up as a
    // stream that ends at once.
    for (const char* bad : {"0", "-5", "x"}) {
        s.slice_duration = bad;
        log.set_input(s);
        EXPECT_TRUE(log.count_iterator().next().ended()) << bad;
    }
}

TEST_F(ServerLogTest, AStreamPausesWhenItsSliceIsUsedUp) {
    std::string text;
    // All filler lines share one second ahead of the needle, so the stream has much to read before
    // it has a row to give.
    for (int i = 0; i < 3000; ++i) text += log_line("Jan 01 2024 10:00:00", "filler " + std::to_string(i));
    text += log_line("Jan 01 2024 10:00:01", "needle");
    ServerLog& log = open(text);
    // A time slice of zero is used up immediately, which forces pauses without depending on the
    // machine's speed. The search keeps a pointer to the pacer, so it is declared before the
    // stream and outlives it.
    Pacer pacer(std::chrono::milliseconds(0));
    LogSearch s = search_for({"needle"}, at("Jan 01 2024 10:00:00"));
    s.pacer = &pacer;
    log.set_input(s);
    auto stream = log.show_iterator();
    int pauses = 0;
    std::vector<std::string> lines;
    while (true) {
        auto step = stream.next();
        if (step.paused()) {
            ++pauses;
            continue;
        }
        if (step.ended()) break;
        lines.push_back(step->row.as_text());
    }
    // How many pauses occur is left open. What matters is that there is one and that resuming
    // neither loses nor repeats the line.
    EXPECT_GT(pauses, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{log_line("Jan 01 2024 10:00:01", "needle")}));
}

}  // namespace server_log_test
}  // namespace zv::log_analyzer
