// The log analyzer end to end: the real zvsh binary in -l mode over
// generated logs, its output compared with what grep and awk find in the
// same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/log_analyzer/log_fixtures.h"
#include "tests/support/golden.h"

namespace zv {
namespace log_analyzer_cli_test {

using test::RunResult;
using test::TempDir;

// One matching line of one log, as the merge orders it: by time, then by
// its place among the log's lines of that second, then by log name.
struct Hit {
    // Seconds since the epoch, with the log's stamp read as GMT.
    time_t time;
    // Counted from 0 within one log and one second.
    int nth;
    std::string name, line;
};

// Lines of the same second alternate between logs: with two lines each in A11 and B22, the order
// is A11's first, B22's first, A11's second, B22's second. The nth fields must be filled in before
// the call.
void sort_as_merged(std::vector<Hit>& hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return std::tie(a.time, a.nth, a.name) < std::tie(b.time, b.nth, b.name);
    });
}

// The first 20 characters hold a stamp such as "Jan 01 2024 22:40:00". It is converted with
// timegm, so the time zone of the machine has no effect. A line that does not begin with a
// readable time gives -1.
time_t line_time(const std::string& line) {
    std::tm tm{};
    if (!strptime(line.substr(0, 20).c_str(), "%b %d %Y %H:%M:%S", &tm)) return -1;
    return timegm(&tm);
}

// The generator's untimed lines start with a blank, its undecodable ones
// hold 0xff, and a cut last line has no full time.
bool timed_and_valid(const std::string& line) {
    // The stamp and " GMT" take 24 characters, so a line must be longer than that to have anything
    // after its time. The emptiness test comes first because line[0] is read next.
    return !line.empty() && line[0] != ' ' && line.find('\xff') == std::string::npos && line.size() > 24 &&
           line_time(line) >= 0;
}

// Newlines are dropped. A last line without one is still returned, and a newline at the very end
// adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The logs are generated once and shared by the tests, which must therefore leave the files as
// they are. Each run starts a new process, so logs added or selected in one test are not seen in
// another.
class LogAnalyzerCli : public ::testing::Test {
protected:
    // The order matters: the directory and its logs have to exist before the list command runs,
    // since the third log's key is read from that output.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        std::string d = dir_->path() + "/logs";
        std::filesystem::create_directories(d);
        // Three logs that overlap in time, one of them without a node id and
        // with untimed and undecodable lines, crossing midnight.
        test::generate_log(d + "/one.log", {"--node-id", "A11", "--seconds", "5400", "--start", "2024-01-01 22:40:00",
                                            "--rare-every", "40", "--seed", "11"});
        // Starts twenty minutes after the first log and has a gap, so some slices and merges see
        // lines from the other logs only.
        test::generate_log(d + "/two.log", {"--node-id", "B22", "--marker", "upper", "--seconds", "4000", "--start",
                                            "2024-01-01 23:00:00", "--rare-every", "40", "--offset-every", "5",
                                            "--gap", "600:2400", "--seed", "12"});
        test::generate_log(d + "/three.log", {"--marker", "none", "--seconds", "3000", "--start", "2024-01-01 23:30:00",
                                              "--rare-every", "40", "--untimed-every", "20", "--bad-utf8-every", "30",
                                              "--partial-last", "cut", "--seed", "13"});
        // An index here is one less than the log's number in the analyzer, so logs_[0] is what "-n
        // 1" means. The third key stays empty until the list output below fills it in.
        logs_ = {{"A11", d + "/one.log"}, {"B22", d + "/two.log"}, {"", d + "/three.log"}};
        // The third log's key, as list shows it.
        RunResult r = run("list");
        // The prefix "3  : " takes 5 characters, and the key after it is "MD5_" with 11 more, 15
        // in all.
        for (const auto& l : lines_of(r.out))
            if (l.rfind("3  : MD5_", 0) == 0) logs_[2].first = l.substr(5, 15);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Runs the commands, separated by semicolons, in a new process. HOME points into the test
    // directory and no config file is read, so settings of the user who runs the tests cannot
    // change the output. An empty path means the three shared logs.
    static RunResult run(const std::string& commands, const std::string& path = "") {
        test::RunOptions o;
        o.env["HOME"] = dir_->path();
        return test::run_zvsh({"--no-config-file", "--no-color", "-l", "-f", path.empty() ? dir_->path() + "/logs" : path,
                               "-e", commands},
                              o);
    }

    // The lines of each log that awk selects, timed and decodable, merged
    // as the analyzer merges them.
    static std::vector<Hit> merged(const std::string& awk_program, const std::vector<size_t>& logs = {0, 1, 2}) {
        // The expected result is built without the analyzer: awk selects the lines, the filter
        // removes those without a valid time, and the sort puts them in merge order. The numbers
        // in logs are indexes into logs_, from 0.
        std::vector<Hit> hits;
        for (size_t i : logs) {
            test::RunOptions o;
            // In the C locale awk works on bytes, so the 0xff in undecodable lines is no trouble
            // to it and tolower changes ASCII letters only.
            o.env["LC_ALL"] = "C";
            RunResult r = test::run_program("/usr/bin/awk", {awk_program, logs_[i].second}, o);
            EXPECT_EQ(r.status, 0) << r.err;
            // Starts anew for each log. It counts only lines that passed the filter, so an untimed
            // line takes no place within its second.
            std::map<time_t, int> per_second;
            for (const auto& line : lines_of(r.out)) {
                if (!timed_and_valid(line)) continue;
                time_t t = line_time(line);
                hits.push_back(Hit{t, per_second[t]++, logs_[i].first, line});
            }
        }
        sort_as_merged(hits);
        return hits;
    }

    // The exact text of a grep command: two blanks, the key, "::" and the line, with one empty
    // line after the last. For no hits it still returns that empty line, which callers have to
    // allow for.
    static std::string grep_output(const std::vector<Hit>& hits) {
        std::string out;
        for (const auto& h : hits) out += "  " + h.name + "::" + h.line + "\n";
        return out + "\n";
    }

    static TempDir* dir_;
    static std::vector<std::pair<std::string, std::string>> logs_;  // (key, path) in list order
};

TempDir* LogAnalyzerCli::dir_ = nullptr;
std::vector<std::pair<std::string, std::string>> LogAnalyzerCli::logs_;

TEST_F(LogAnalyzerCli, ListShowsAddedAndSelectedLogs) {
    TempDir extra;
    std::string four = test::generate_log(extra.path() + "/four.log", {"--node-id", "d44", "--seconds", "60"});
    // Log 2 is left out of the selection, so the two lists in the output must differ.
    RunResult r = run("add " + four + "; select 1 3 4; list");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto& [k1, p1] = logs_[0];
    const auto& [k2, p2] = logs_[1];
    const auto& [k3, p3] = logs_[2];
    // Stops the test if the set-up did not find the third key, which would then still be empty.
    ASSERT_EQ(k3.size(), 15u);
    // The search starts after the four characters of "MD5_"; the rest has to be lower-case hex
    // digits.
    EXPECT_EQ(k3.find_first_not_of("0123456789abcdef", 4), std::string::npos) << k3;
    // Fills the key column to 20 characters. The subtraction is unsigned, so a key longer than 20
    // would wrap to a huge count.
    auto pad = [](const std::string& k) { return k + std::string(20 - k.size(), ' '); };
    // Keys sort as text: upper-case ids, then "MD5_...", then "d44".
    EXPECT_EQ(r.out, "\n~~~ add " + four + " ~~~\nSuccessfully added 1 server log(s) added for analysis.\n\n"
                     "\n~~~ select 1 3 4 ~~~\nSuccessfully selected 3 server log(s).\n\n"
                     "\n~~~ list ~~~\nAdded Logs: \n1  : " + pad(k1) + p1 + " \n2  : " + pad(k2) + p2 + " \n3  : " +
                     pad(k3) + p3 + " \n4  : " + pad("d44") + four + " \n\n\nSelected Logs: \n     " + pad(k1) + p1 +
                     " \n     " + pad(k3) + p3 + " \n     " + pad("d44") + four + " \n\n\n");
}

// --profile: the profiler's and its report reader's own notes stay off
// standard error, and the profile file goes once its report is out.
TEST_F(LogAnalyzerCli, ProfileLeavesNoNotesAndNoFile) {
#if defined(ZV_ADDRESS_SANITIZED)
    GTEST_SKIP() << "the report reader takes longer than a run may to read a sanitized binary's symbols";
#endif
    // Counts the matching names in /tmp, each comparison adding 0 or 1.
    auto profiles = [] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/tmp"))
            n += e.path().filename().string().starts_with("zvsh-profile-");
        return n;
    };
    // Taken before the run, so that profile files already in /tmp do not count against it.
    const size_t before = profiles();
    test::RunOptions o;
    o.env["HOME"] = dir_->path();
    RunResult r = test::run_zvsh(
        {"--no-config-file", "--no-color", "--profile", "-l", "-f", dir_->path() + "/logs", "-e", "list"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* note : {"PROFILE:", "Using local file", "Removing "})
        EXPECT_EQ(r.err.find(note), std::string::npos) << note << "\n" << r.err;
    EXPECT_EQ(profiles(), before);
}

TEST_F(LogAnalyzerCli, GrepEqualsGrepOverTimedLinesMergedByTime) {
    RunResult r = run("grep -s rare-needle -p 0");
    ASSERT_EQ(r.status, 0) << r.err;
    auto hits = merged("index($0, \"rare-needle\")");
    // A lower bound on the hits, so the comparison below cannot pass on an almost empty result.
    ASSERT_GT(hits.size(), 100u);
    EXPECT_EQ(r.out, grep_output(hits));
    // The same lines as GNU grep finds, less the untimed and undecodable ones.
    size_t by_grep = 0;
    // A second count that does not depend on the awk program, with the same filter applied to each
    // line.
    for (const auto& [key, path] : logs_) {
        test::RunOptions o;
        o.env["LC_ALL"] = "C";
        for (const auto& l : lines_of(test::run_program("/usr/bin/grep", {"-F", "rare-needle", path}, o).out))
            by_grep += timed_and_valid(l);
    }
    EXPECT_EQ(hits.size(), by_grep);
}

// Each analyzer option is paired with an awk condition of the same meaning: strings are joined by
// "or" unless -a is given, each -v string excludes, and -i compares in lower case. The last member
// holds the logs expected to answer, so "-n 2,3" stands beside indexes 1 and 2.
TEST_F(LogAnalyzerCli, GrepOptionsAgainstAwk) {
    struct Case {
        std::string options, awk;
        std::vector<size_t> logs;
    } cases[] = {
        {"-s rare-needle 'seen 1' -a", "index($0, \"rare-needle\") && index($0, \"seen 1\")", {0, 1, 2}},
        {"-s rare-needle 'seen 4' -sg", "index($0, \"rare-needle\") || index($0, \"seen 4\")", {0, 1, 2}},
        {"-s rare-needle 'seen 3' -a -sg", "index($0, \"rare-needle\") && index($0, \"seen 3\")", {0, 1, 2}},
        {"-s rare-needle -v 'seen 1' 'seen 2'",
         "index($0, \"rare-needle\") && !index($0, \"seen 1\") && !index($0, \"seen 2\")", {0, 1, 2}},
        {"-s rare-needle -v 'seen 1' -sg", "index($0, \"rare-needle\") && !index($0, \"seen 1\")", {0, 1, 2}},
        {"-s '^JAN 02 2024 00:1.*RARE' -i", "tolower($0) ~ /^jan 02 2024 00:1.*rare/", {0, 1, 2}},
        {"-s 'Rare-Needle Seen 7' -i -sg", "index(tolower($0), \"rare-needle seen 7\")", {0, 1, 2}},
        {"-s rare-needle, -n 2,3", "index($0, \"rare-needle\")", {1, 2}},
        {"-s rare-needle -n 3,1,x", "index($0, \"rare-needle\")", {0, 1, 2}},  // a bad -n is dropped
    };
    for (const auto& c : cases) {
        RunResult r = run("grep " + c.options + " -p 0");
        ASSERT_EQ(r.status, 0) << c.options << r.err;
        auto hits = merged(c.awk, c.logs);
        // A case that selects nothing would prove little about its options, so each must have at
        // least one hit.
        EXPECT_FALSE(hits.empty()) << c.options;
        EXPECT_EQ(r.out, grep_output(hits)) << c.options;
    }
}

TEST_F(LogAnalyzerCli, UniqueMessagesKeepTheFirstLine) {
    RunResult r = run("grep -s migrations -u -p 0");
    ASSERT_EQ(r.status, 0) << r.err;
    // Already in merge order, which matters below: the first line met with a message is the one
    // that is kept.
    std::vector<Hit> hits = merged("index($0, \"migrations\")"), unique;
    std::map<std::string, std::vector<std::string>> seen;  // per log
    for (const auto& h : hits) {
        // The message is what follows the "GMT" of the stamp, cut at a second "GMT" if the line
        // has one. Without the cut at the stamp, two equal messages of different times would count
        // as different.
        std::string m = h.line.substr(h.line.find("GMT") + 3);
        m = m.substr(0, m.find("GMT"));
        // Looked up per log, so a message found in two logs is kept once in each.
        auto& s = seen[h.name];
        if (std::find(s.begin(), s.end(), m) != s.end()) continue;
        s.push_back(m);
        unique.push_back(h);
    }
    // A line left out takes no place among its second's lines: each log's
    // stream holds only what it kept.
    std::map<std::pair<std::string, time_t>, int> per_second;
    // If the first line of a second was left out, the one after it moves from place 1 to place 0
    // and may now stand before another log's line. That is why the sort has to be done again.
    for (auto& h : unique) h.nth = per_second[{h.name, h.time}]++;
    sort_as_merged(unique);
    // Makes sure that at least one line really was a repeat.
    EXPECT_LT(unique.size(), hits.size());
    EXPECT_EQ(r.out, grep_output(unique));
}

TEST_F(LogAnalyzerCli, TimeWindows) {
    // The first log alone: Jan 01 2024 22:40:00 to its last line.
    const std::string& path = logs_[0].second;
    auto all = merged("index($0, \"rare-needle\")", {0});
    // Negative start times and the end of the search are both reckoned from this last line.
    const time_t last = line_time(lines_of(test::read_file(path)).back());
    // Reads a literal time as GMT, like line_time. The result of strptime is not looked at, so the
    // text must be complete.
    auto at = [](const char* t) {
        std::tm tm{};
        strptime(t, "%b %d %Y %H:%M:%S", &tm);
        return timegm(&tm);
    };
    struct Case {
        std::string options;
        // Both ends belong to the window.
        time_t from, to;
    } cases[] = {
        {"-f head", at("Jan 01 2024 22:40:00"), last + 10},
        {"-f 'Jan 01 2024 23:15:30'", at("Jan 01 2024 23:15:30"), last + 10},
        {"-f -3600", last - 3600, last + 10},
        {"-f -1:00:00 -d 600", last - 3600, last - 3000},
        {"-f 'Jan 01 2024 23:00:00' -d 10:00", at("Jan 01 2024 23:00:00"), at("Jan 01 2024 23:10:00")},
        {"-f 'Jan 01 2024 23:00:00' -d 5:00:00", at("Jan 01 2024 23:00:00"), last + 10},
        {"-f 'Jan 05 2024 00:00:00'", last + 10, last + 10},  // past the end: nothing
    };
    // A start of -3600 counts back from the log's last line, and a 600 s duration then ends at
    // last - 3600 + 600 = last - 3000. A window with no duration, or one reaching past the end,
    // stops 10 s after the last line: five hours from 23:00 would go on well beyond this 90-minute
    // log.
    for (const auto& c : cases) {
        RunResult r = run("grep -s rare-needle -n 1 -p 0 " + c.options);
        ASSERT_EQ(r.status, 0) << c.options << r.err;
        std::vector<Hit> want;
        for (const auto& h : all)
            if (h.time >= c.from && h.time <= c.to) want.push_back(h);
        // A search without hits prints nothing at all, not even the empty line that grep_output
        // returns for an empty list.
        EXPECT_EQ(r.out, want.empty() ? "" : grep_output(want)) << c.options;
    }
}

// The count table's cells: one map per log column, time (or "total") -> count.
std::map<std::string, std::map<std::string, long>> count_table(const std::string& out) {
    // Outer key: the log's name from the header row. Inner key: the first cell of a row.
    std::map<std::string, std::map<std::string, long>> table;
    std::vector<std::string> names;
    for (const auto& line : lines_of(out)) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string c; std::getline(in, c, '|');) {
            // A cell of blanks alone becomes empty: the search then returns npos, and npos + 1 is
            // 0.
            c.erase(c.find_last_not_of(' ') + 1);
            cells.push_back(c);
        }
        // Titles and other lines without a bar give fewer than two cells and are passed over.
        if (cells.size() < 2) continue;
        // The header may come again further down, so the column names are replaced each time it is
        // met.
        if (cells[0] == "Node") {
            names.assign(cells.begin() + 1, cells.end());
            continue;
        }
        // Cell 0 is the row's time, so the count in cell i belongs to name i - 1. Rows before the
        // first header find no names and are skipped, and a count that is not a number makes stol
        // throw.
        for (size_t i = 1; i < cells.size() && i - 1 < names.size(); ++i)
            table[names[i - 1]][cells[0]] = std::stol(cells[i]);
    }
    return table;
}

// Recounts the hits in the test itself and compares whole tables, so a missing row or an extra
// column fails just as a wrong number does.
TEST_F(LogAnalyzerCli, CountPerSliceEqualsARecount) {
    RunResult r = run("count -s rare-needle -t 600 -p 0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cluster (Page-1)"), std::string::npos) << r.out;
    auto got = count_table(r.out);
    // Slices of 600 s from the earliest first line, up to 10 s after each log's end.
    time_t start = -1;
    for (const auto& [key, path] : logs_)
        for (const auto& l : lines_of(test::read_file(path)))
            if (timed_and_valid(l)) {
                // A start of -1 means none found yet. The break leaves only the loop over lines,
                // so the first valid line of each log is looked at and the earliest of them wins.
                if (start < 0 || line_time(l) < start) start = line_time(l);
                break;
            }
    std::map<std::string, std::map<std::string, long>> want;
    for (size_t i = 0; i < logs_.size(); ++i) {
        const auto& [key, path] = logs_[i];
        // Overwritten by each valid line, so it ends up as the time of the last one.
        time_t end = 0;
        for (const auto& l : lines_of(test::read_file(path)))
            if (timed_and_valid(l)) end = line_time(l);
        end += 10;
        long total = 0;
        // Slices are laid from the common start, not from the log's own first line, so a log that
        // begins later has leading rows of 0. The last slice may be cut short by the end but still
        // has its row.
        for (time_t s = start; s < end; s += 600) {
            char buf[32];
            std::tm st{};
            gmtime_r(&s, &st);
            // Has to give the same text as the row labels in the output, since the maps are
            // compared by key.
            std::strftime(buf, sizeof buf, "%b %d %Y %H:%M:%S", &st);
            want[key][buf] = 0;
        }
        for (const auto& h : merged("index($0, \"rare-needle\")", {i})) {
            // Integer division rounds down to the slice's start: a hit 1250 s in goes to 1200. One
            // exactly 600 s in first gives 600 and is then moved back to slice 0 by the next line,
            // while a hit at the start itself stays where it is.
            time_t s = start + (h.time - start) / 600 * 600;
            if (h.time > start && (h.time - start) % 600 == 0) s -= 600;  // a line on a slice's end counts in it
            char buf[32];
            std::tm st{};
            gmtime_r(&s, &st);
            std::strftime(buf, sizeof buf, "%b %d %Y %H:%M:%S", &st);
            ++want[key][buf];
            ++total;
        }
        // Kept in the same map as the slices. The filling below uses emplace, which leaves keys
        // that are already present alone, so neither this sum nor a real count is reset to 0.
        want[key]["total"] = total;
    }
    // A slice that only another log has reads 0.
    for (auto& [key, slices] : want)
        for (const auto& [other, other_slices] : want)
            for (const auto& [t, n] : other_slices) slices.emplace(t, 0);
    EXPECT_EQ(got, want) << r.out;
}

// Every command runs in a process of its own, so one mistake cannot affect the next. Adding the
// first log again is an error because the set-up path has already loaded it.
TEST_F(LogAnalyzerCli, UserMistakes) {
    struct Case {
        std::string command, error;
    } cases[] = {
        {"grep", "ERROR: Could not understand log request, see 'help grep'"},
        {"count", "ERROR: Could not understand log request, see 'help count'"},
        {"diff", "ERROR: Could not understand log request, see 'help diff'"},
        {"histogram", "ERROR: Could not understand latency request, see 'help histogram'"},
        {"count -s a b -v c -a x", "ERROR: Do not understand 'x' in '-s a b -v c -a x'"},
        {"grep -s x -f", "ERROR: Missing value for option -f"},
        {"count -s x -t", "ERROR: Missing value for option -t"},
        {"grep -s x -d 1:2:3:4", "ERROR: Invalid value '1:2:3:4' for option -d"},
        {"grep -s x -p many", "WARNING: Wrong output page size, setting default value"},
        {"count -s x -r many", "WARNING: Wrong output title repetition value, setting default value"},
        {"select 99", "ERROR: No log files selected."},
        {"remove x", "ERROR: Ignoring remove operation for index x. Error: 'x' is not a whole number"},
        {"add /nonexistent", "ERROR: Incorrect log file path '/nonexistent' specified. Use add command to add log files."},
        {"add " + logs_[0].second, "ERROR: " + logs_[0].second + " is already added."},
        {"add /etc/hostname", "ERROR: /etc/hostname is not an zorvan log file."},
    };
    for (const auto& c : cases) {
        RunResult r = run(c.command);
        // The message must run to the end of its line, so extra words after it would fail; other
        // output on standard error is allowed.
        EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << c.command << "\n" << r.err;
    }
    // The string option without a string leaves standard output empty.
    EXPECT_EQ(run("grep -s").out, "");
    // A path that cannot be read is reported, but the analyzer still starts and answers list with
    // no logs.
    RunResult missing = run("list", dir_->path() + "/nothing-here");
    EXPECT_NE(missing.err.find("ERROR: Error reading log path " + dir_->path() +
                               "/nothing-here. Use the 'add' command to add log files."),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.out, "Added Logs:  None \n\n\nSelected Logs:  None \n\n\n");
}

TEST_F(LogAnalyzerCli, StartTimeThatDoesNotReadIsToldOnce) {
    for (const std::string options : {"-f 'Jan 99 2024'", "-f -1:2:3:4"}) {
        RunResult r = run("count -s rare-needle " + options);
        size_t told = 0;
        // Three logs are loaded, so a warning given once per log would make this 3.
        for (const auto& l : lines_of(r.err)) told += l.rfind("WARNING: Ignoring ", 0) == 0;
        EXPECT_EQ(told, 1u) << options << "\n" << r.err;
    }
}

// Histogram dumps and key values of two generated logs: the first switches
// from msec to usec and restarts, the second has a second writer of
// "avail pct".
TEST(LogAnalyzerPages, HistogramsAndDiffs) {
    // Uses its own two short logs and not the shared ones, because the pages need dumps and key
    // values at fixed intervals.
    TempDir dir;
    std::string d = dir.path() + "/logs";
    std::filesystem::create_directories(d);
    test::generate_log(d + "/one.log", {"--node-id", "A1", "--seconds", "300", "--rate", "1", "--dumps-every", "10",
                                        "--diff-every", "10", "--restart-at", "100", "--usec-from", "200",
                                        "--start", "2024-03-01 12:00:03", "--seed", "21"});
    // Begins three seconds before the first log and ends about three minutes earlier, so the two
    // do not share the same slices throughout.
    test::generate_log(d + "/two.log", {"--node-id", "B2", "--seconds", "120", "--rate", "1", "--dumps-every", "10",
                                        "--diff-every", "10", "--second-writer-every", "30", "--start",
                                        "2024-03-01 12:00:00", "--seed", "22"});
    test::RunOptions o;
    o.env["HOME"] = dir.path();
    // All commands run in one process, and their standard output is compared as a whole. Changing
    // their order, or a seed or start time above, therefore changes the golden text.
    RunResult r = test::run_zvsh(
        {"--no-config-file", "--no-color", "-l", "-f", d, "-e",
         "histogram -h read -p 20; histogram -h read -N test -n 1 -p 0 -d 60; "
         "histogram -h batch-index --relative-stats -n 1 -p 3 -d 50; "
         "histogram -h device-read-size -b 4 -e 2 -n 2 -o -t 30; histogram -h query-rec-count -n 2 -d 40; "
         "diff -s 'avail pct' -n 2 -t 30; diff -s test 'avail pct' -l 10 -k 2 -n 1 -d 100; "
         "histogram -N test; diff -s x -s; histogram -h read -f 'Mar 01 2024 12:04:00' -d 9"},
        o);
    EXPECT_EQ(r.status, 0) << r.err;
    testing::expect_golden(r.out, "log_analyzer", "histogram_diff_pages.txt");
    // Needs a run of its own, as the golden comparison covers standard output only and this
    // message goes to standard error.
    RunResult bare = test::run_zvsh({"--no-config-file", "-l", "-f", d, "-e", "histogram"}, o);
    EXPECT_NE(bare.err.find("ERROR: Could not understand latency request, see 'help histogram'\n"), std::string::npos)
        << bare.err;
}

TEST_F(LogAnalyzerCli, HelpTexts) {
    // The closing "pager" has no argument, and its answer is part of the golden text too.
    RunResult r = run("help; help grep; help count; help diff; help histogram; help add; help remove; pager");
    ASSERT_EQ(r.status, 0) << r.err;
    testing::expect_golden(r.out, "log_analyzer", "help.txt");
}

}  // namespace log_analyzer_cli_test
}  // namespace zv
