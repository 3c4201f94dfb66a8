// Logs as crashes, clocks and rotation leave them: generated logs with a
// zero-filled block, a stray byte, lines out of time order, two files of one
// node, units that differ between nodes, a last line of megabytes. The real
// zvsh reads each, and what it prints is checked against the files.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/log_analyzer/log_fixtures.h"

namespace zv {
namespace log_faults_test {

using test::RunResult;
using test::TempDir;

// Feeds damaged logs to the real zvsh and compares what it prints with figures taken from the same
// files. In the table-driven test a case writes its files and answers a path, one zvsh run gets
// that path with the case's commands, and the check sees the captured result. Some helpers write
// or edit files, others recount lines from disk or cut the printed text into parts that can be
// compared. Recounts happen after the damage is done, so inserted lines count as well. The files
// must therefore stay in place until the check has ended.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The size is passed apart from the bytes, so zero bytes in the content reach the disk, and "wb"
// empties a file that exists. ASSERT_NE returns from this helper alone: after a failed open the
// caller runs on.
void write_file(const std::string& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// The file with `edit` applied to its lines (each without its break).
void edit_lines(const std::string& path, const std::function<void(std::vector<std::string>&)>& edit) {
    // The breaks are cut off here and one is put back after each line, so a last line that had
    // none gets one. Cases that need an unbroken last line append through write_file instead.
    std::vector<std::string> lines = lines_of(test::read_file(path));
    edit(lines);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    write_file(path, out);
}

// Lines of the file that hold `needle` and start with a time: what both
// search roads must find.
size_t timed_matches(const std::string& path, const std::string& needle) {
    size_t n = 0;
    for (const auto& l : lines_of(test::read_file(path))) {
        std::tm tm{};
        // A time such as "Jan 01 2024 10:00:00" is exactly 20 characters. strptime answers null
        // when they do not fit the format, so an untimed line is not counted even if it holds the
        // needle. c_str() ends at the first zero byte, so a zero-filled line is read as empty text
        // and fails as well.
        if (l.find(needle) != std::string::npos && strptime(l.substr(0, 20).c_str(), "%b %d %Y %H:%M:%S", &tm)) ++n;
    }
    return n;
}

// Lines of the file that hold `needle` and are dated no earlier than
// `back` seconds before its last timed line: what a window counted back from
// the end must show.
std::vector<std::string> dated_near_end(const std::string& path, const std::string& needle, long back) {
    // The times are gathered first because the window hangs on the last timed line, known once the
    // whole file is read. That is the last in file order, not the greatest time. With 14:00:30
    // there and `back` at 3600, lines from 13:00:30 on are kept wherever they stand. timegm reads
    // the fields as UTC, so the machine's time zone plays no part.
    std::vector<std::pair<long, std::string>> timed;
    for (const auto& l : lines_of(test::read_file(path))) {
        std::tm tm{};
        if (strptime(l.substr(0, 20).c_str(), "%b %d %Y %H:%M:%S", &tm)) timed.emplace_back(timegm(&tm), l);
    }
    std::vector<std::string> out;
    if (timed.empty()) return out;
    for (const auto& [t, l] : timed)
        if (t >= timed.back().first - back && l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moves on by one character, so overlapping finds count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The output of each command of a run, without its "~~~ command ~~~" heading.
std::vector<std::string> per_command(const std::string& out) {
    std::vector<std::string> parts = test::by_header(out);
    // The inner loop leaves one closing break on a part, so the same output compares equal whether
    // or not another heading follows it.
    for (auto& p : parts) {
        // The search starts at 1 so that a break at the very front is not taken for the end of the
        // heading. If no break is found, npos + 1 wraps to 0 and nothing is erased.
        p.erase(0, p.find('\n', 1) + 1);
        // The blank line before the next heading.
        while (p.size() >= 2 && p.compare(p.size() - 2, 2, "\n\n") == 0) p.pop_back();
    }
    return parts;
}

// The "total" cell of a count table with one log.
long count_total(const std::string& table) {
    // rfind at position 0 tests the start of the line. stol skips blanks after the first bar and
    // stops at the next character that is no digit, so "total | 12 |" gives 12. Without such a row
    // the answer is -1, which no number of matches can equal.
    for (const auto& l : lines_of(table))
        if (l.rfind("total", 0) == 0) return std::stol(l.substr(l.find('|') + 1));
    return -1;
}

// A shown match carries its node's name before "::", as in "  F3::Jan 01 ...". A line counts once
// however many "::" it holds.
size_t grep_lines(const std::string& output) {
    size_t n = 0;
    for (const auto& l : lines_of(output)) n += l.find("::") != std::string::npos;
    return n;
}

// HOME is the test's own directory and the config file is switched off, so the settings of whoever
// runs the tests do not reach the output. Colour is off because the checks compare plain text.
// `commands` may join several with ";", which per_command takes apart again.
RunResult zvsh(const TempDir& dir, const std::string& path, const std::string& commands) {
    test::RunOptions o;
    o.env["HOME"] = dir.path();
    return test::run_zvsh({"--no-config-file", "--no-color", "-l", "-f", path, "-e", commands}, o);
}

// Has no message and no break at the end, unlike test::log_line: edit_lines adds the break, and a
// caller of write_file can leave it out.
std::string stamp(const char* text) { return std::string(text) + " GMT: INFO (info): (hist.c:137) "; }

// The answer of `make` serves both as the -f argument and as the path given to `check`. A check
// that recounts lines needs it to be a file; the case with two logs answers a directory and looks
// at the output alone.
struct Case {
    std::string name;
    // Writes the logs under the directory and answers the -f path.
    std::function<std::string(const std::string& dir)> make;
    std::string commands;
    std::function<void(const RunResult&, const std::string& path)> check;
};

TEST(LogFaults, DamagedLogsReadAsTheirLinesSay) {
    const Case cases[] = {
        {"zero_filled_block_on_both_search_roads",
         [](const std::string& d) {
             std::string p = test::generate_log(d + "/n.log", {"--node-id", "AB1", "--seconds", "900", "--rate", "2",
                                                               "--rare", "NULTAG", "--rare-every", "3", "--seed", "5"});
             // The 4096 zero bytes form one line in the middle, so log lines stand on both sides
             // of it. grep takes data with zero bytes for binary and may print a notice in place
             // of the lines, which the -sg commands must not let through.
             edit_lines(p, [](auto& lines) { lines.insert(lines.begin() + lines.size() / 2, std::string(4096, '\0')); });
             return p;
         },
         "count -s NULTAG -t 300; count -s NULTAG -t 300 -sg; grep -s NULTAG -p 0; grep -s NULTAG -p 0 -sg; "
         "grep -s NULTAG -v 'seen 1' -p 0; grep -s NULTAG -v 'seen 1' -p 0 -sg",
         [](const RunResult& r, const std::string& p) {
             auto parts = per_command(r.out);
             ASSERT_EQ(parts.size(), 6u) << r.out;
             // The six commands make three pairs, plain and then with -sg. The first two pairs are
             // held against the file's own count; the -v pair is compared with itself, which shows
             // agreement between the roads but no number.
             EXPECT_EQ(count_total(parts[0]), static_cast<long>(timed_matches(p, "NULTAG")));
             EXPECT_EQ(parts[1], parts[0]);
             EXPECT_EQ(grep_lines(parts[2]), timed_matches(p, "NULTAG"));
             EXPECT_EQ(parts[3], parts[2]);
             EXPECT_EQ(parts[5], parts[4]);
             EXPECT_EQ(r.err.find("grep"), std::string::npos) << r.err;
         }},
        {"stray_byte_among_the_first_lines",
         [](const std::string& d) {
             std::string p = test::generate_log(d + "/u.log", {"--node-id", "C77", "--seconds", "600", "--seed", "6"});
             // 0xff occurs nowhere in valid UTF-8, so a strict decoding of this line would fail.
             // `list` must still find the node's id around it.
             edit_lines(p, [](auto& lines) { lines[2] += " \xff"; });
             return p;
         },
         "list",
         [](const RunResult& r, const std::string&) {
             EXPECT_NE(r.out.find("1  : C77"), std::string::npos) << r.out << r.err;
             EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
         }},
        {"stray_byte_among_the_last_lines",
         [](const std::string& d) {
             std::string p = test::generate_log(d + "/u.log", {"--node-id", "C78", "--seconds", "600", "--seed", "7"});
             // 0xfe is as invalid in UTF-8 as 0xff. The index counts from the end and is unsigned,
             // so the log needs at least five lines or it would wrap.
             edit_lines(p, [](auto& lines) { lines[lines.size() - 5] += " \xfe"; });
             return p;
         },
         "list",
         [](const RunResult& r, const std::string&) { EXPECT_NE(r.out.find("1  : C78"), std::string::npos) << r.out; }},
        {"mixed_units_each_under_its_own_labels",
         [](const std::string& d) {
             std::filesystem::create_directories(d + "/logs");
             // Both logs cover the same two minutes and differ in --usec-from, which this one sets
             // to 0. The answer is their directory, so that one run loads both.
             test::generate_log(d + "/logs/a.log", {"--node-id", "A1", "--seconds", "120", "--rate", "1",
                                                    "--dumps-every", "10", "--usec-from", "0", "--start",
                                                    "2024-03-01 12:00:00", "--seed", "31"});
             test::generate_log(d + "/logs/b.log", {"--node-id", "B2", "--seconds", "120", "--rate", "1",
                                                    "--dumps-every", "10", "--start", "2024-03-01 12:00:00",
                                                    "--seed", "32"});
             return d + "/logs";
         },
         "histogram -h read -p 0",
         [](const RunResult& r, const std::string&) {
             EXPECT_NE(r.out.find("% >8us"), std::string::npos) << r.out;
             EXPECT_NE(r.out.find("% >8ms"), std::string::npos) << r.out;
             EXPECT_EQ(r.out.find("N/E"), std::string::npos) << r.out;
             // This warning is looked for in the standard output, while the time order warnings of
             // other cases are looked for in the error output.
             EXPECT_NE(r.out.find("WARNING: zvsh stopped early because latency units have changed from us to ms.\n"
                                  "Use 'histogram -h <histogram> -f <datetime> to bypass this problem.\n"),
                       std::string::npos)
                 << r.out;
         }},
        {"line_dated_far_ahead_amid_the_log",
         [](const std::string& d) {
             std::string p = test::generate_log(d + "/s.log", {"--node-id", "D1", "--seconds", "3000", "--rate", "2",
                                                               "--rare", "NEEDLE", "--rare-every", "2", "--seed", "8"});
             edit_lines(p, [](auto& lines) {
                 // The line has a valid time and holds the needle, so timed_matches counts it and
                 // the commands must show it. A reader that took 2099 for the end of its range and
                 // stopped would lose the second half of the log.
                 lines.insert(lines.begin() + lines.size() / 2, stamp("Jan 01 2099 00:00:00") + "NEEDLE stray");
             });
             return p;
         },
         "grep -s NEEDLE -p 0; count -s NEEDLE -t 300; grep -s NEEDLE -p 0 -sg",
         [](const RunResult& r, const std::string& p) {
             auto parts = per_command(r.out);
             ASSERT_EQ(parts.size(), 3u) << r.out;
             EXPECT_EQ(grep_lines(parts[0]), timed_matches(p, "NEEDLE"));
             EXPECT_EQ(count_total(parts[1]), static_cast<long>(timed_matches(p, "NEEDLE")));
             EXPECT_EQ(parts[2], parts[0]);
             EXPECT_NE(parts[0].find("NEEDLE stray"), std::string::npos);
             // One warning per command and log, naming both.
             EXPECT_EQ(count_of(r.err, p + " is out of time order at the line dated Jan 01 2099 00:00:00"), 3u)
                 << r.err;
         }},
        {"clock_stepped_back_an_hour",
         [](const std::string& d) {
             // The first part asks for 1800 seconds from 10:00:00, so to about 10:30:00; the
             // second, appended below, runs from 09:30:00 to about 11:00:00. At the join the time
             // falls back an hour, and 10:00 to 10:30 is covered twice.
             std::string p = test::generate_log(d + "/c.log", {"--node-id", "E1", "--seconds", "1800", "--rate", "1",
                                                               "--rare", "NEEDLE", "--rare-every", "2", "--start",
                                                               "2024-01-01 10:00:00", "--seed", "9"});
             std::string later = test::generate_log(d + "/later", {"--node-id", "E1", "--seconds", "5400", "--rate",
                                                                   "1", "--rare", "NEEDLE", "--rare-every", "2",
                                                                   "--start", "2024-01-01 09:30:00", "--seed", "10"});
             write_file(p, test::read_file(p) + test::read_file(later));
             std::filesystem::remove(later);
             return p;
         },
         "count -s NEEDLE -t 3600; grep -s NEEDLE -p 0; count -s NEEDLE -t 600 -sg",
         [](const RunResult& r, const std::string& p) {
             auto parts = per_command(r.out);
             ASSERT_EQ(parts.size(), 3u) << r.out;
             EXPECT_EQ(count_total(parts[0]), static_cast<long>(timed_matches(p, "NEEDLE")));
             EXPECT_EQ(grep_lines(parts[1]), timed_matches(p, "NEEDLE"));
             EXPECT_EQ(count_total(parts[2]), static_cast<long>(timed_matches(p, "NEEDLE")));
             // The date is cut after "09:3" because the exact second of the first appended line is
             // up to the generator. Three warnings answer to three commands, the one with -sg
             // included.
             EXPECT_EQ(count_of(r.err, p + " is out of time order at the line dated Jan 01 2024 09:3"), 3u) << r.err;
         }},
        // The search for a window's hour must not settle after the step: the
        // lines before it that are dated in the window are shown too.
        {"clock_stepped_back_inside_the_last_hours",
         [](const std::string& d) {
             // The first part runs from 10:00:00 to about 13:20:00, the second from 12:40:00 to
             // about 14:00:30. An hour back from the end is 13:00:30, so the window also takes in
             // the first part's lines from 13:00:30 to 13:20:00, which stand before the step.
             std::string p = test::generate_log(d + "/w.log", {"--node-id", "E2", "--seconds", "12000", "--rate", "1",
                                                               "--rare", "NEEDLE", "--rare-every", "2", "--start",
                                                               "2024-01-01 10:00:00", "--seed", "14"});
             std::string later = test::generate_log(d + "/later", {"--node-id", "E2", "--seconds", "4830", "--rate",
                                                                   "1", "--rare", "NEEDLE", "--rare-every", "2",
                                                                   "--start", "2024-01-01 12:40:00", "--seed", "15"});
             write_file(p, test::read_file(p) + test::read_file(later));
             std::filesystem::remove(later);
             return p;
         },
         "grep -s NEEDLE -f -1:00:00 -p 0; count -s NEEDLE -f -1:00:00 -t 600",
         [](const RunResult& r, const std::string& p) {
             auto parts = per_command(r.out);
             ASSERT_EQ(parts.size(), 2u) << r.out;
             const auto want = dated_near_end(p, "NEEDLE", 3600);
             // With few or no wanted lines the loop below would pass without showing anything.
             ASSERT_GT(want.size(), 1000u);
             size_t missing = 0;
             // Adds the outcome of the comparison, since == binds tighter than +=. The node's
             // prefix and the break make the line match whole, so one that was cut short counts as
             // missing.
             for (const auto& l : want) missing += parts[0].find("E2::" + l + "\n") == std::string::npos;
             EXPECT_EQ(missing, 0u) << "of " << want.size();
             EXPECT_EQ(count_total(parts[1]), static_cast<long>(grep_lines(parts[0])));
             EXPECT_EQ(count_of(r.err, p + " is out of time order at the line dated Jan 01 2024 12:40:0"), 2u) << r.err;
         }},
        {"last_line_of_megabytes_without_a_break",
         [](const std::string& d) {
             std::string p = test::generate_log(d + "/l.log", {"--node-id", "F1", "--seconds", "60", "--seed", "11"});
             // 3 << 20 is 3145728 characters, so the time of the last line lies about 3 MiB before
             // the end of the file, and no break marks where the line ends.
             write_file(p, test::read_file(p) + stamp("Jan 01 2024 00:05:00") + "LONGLINE " + std::string(3 << 20, 'x'));
             return p;
         },
         "list; count -s LONGLINE -t 60",
         [](const RunResult& r, const std::string&) {
             auto parts = per_command(r.out);
             ASSERT_EQ(parts.size(), 2u) << r.out << r.err;
             EXPECT_NE(parts[0].find("1  : F1"), std::string::npos) << parts[0];
             EXPECT_EQ(count_total(parts[1]), 1);
         }},
        {"long_lines_amid_the_log_shown_whole",
         [](const std::string& d) {
             std::string p = test::generate_log(d + "/m.log", {"--node-id", "F3", "--seconds", "600", "--rare",
                                                               "NEEDLE", "--rare-every", "5", "--seed", "13"});
             edit_lines(p, [](auto& lines) {
                 // Copied before the inserts, which shift the elements. The first long line takes
                 // the time of the line it is put in front of and keeps the order; the second
                 // carries that same time halfway down the log, so it is dated earlier than its
                 // neighbours.
                 const std::string at = lines[lines.size() / 3].substr(0, 20);
                 lines.insert(lines.begin() + lines.size() / 3, stamp(at.c_str()) + "NEEDLE " + std::string(3 << 20, 'z'));
                 lines.insert(lines.begin() + lines.size() / 2, stamp(at.c_str()) + std::string(2 << 20, 'w'));
             });
             return p;
         },
         "grep -s NEEDLE -p 0; grep -s zzzzz -p 0; count -s NEEDLE -t 60",
         [](const RunResult& r, const std::string& p) {
             auto parts = per_command(r.out);
             ASSERT_EQ(parts.size(), 3u);
             EXPECT_EQ(grep_lines(parts[0]), timed_matches(p, "NEEDLE"));
             std::string long_line;
             for (const auto& l : lines_of(test::read_file(p)))
                 if (l.find("zzzzz") != std::string::npos) long_line = l;
             // Compared inside EXPECT_TRUE so that a failure prints two sizes; EXPECT_EQ would
             // print megabytes. Equality covers the prefix, all of the long line and a single
             // closing break.
             EXPECT_TRUE(parts[1] == "  F3::" + long_line + "\n") << parts[1].size() << " " << long_line.size();
             EXPECT_EQ(count_total(parts[2]), static_cast<long>(timed_matches(p, "NEEDLE")));
         }},
        {"no_timed_line_near_the_end_is_named",
         [](const std::string& d) {
             std::string p = test::generate_log(d + "/t.log", {"--node-id", "F2", "--seconds", "60", "--seed", "12"});
             // 2 MiB of untimed text follow the last timed line, twice the distance the warning
             // speaks of. A long last line that has a time of its own, as in the case of log F1,
             // is accepted.
             write_file(p, test::read_file(p) + std::string(2 << 20, 'y') + "\n");
             return p;
         },
         "list",
         [](const RunResult& r, const std::string& p) {
             // Matched as one run of text: the error must follow straight after the warning that
             // gives the reason.
             EXPECT_NE(r.err.find("WARNING: Cannot read log file " + p + ": " + p +
                                  " has no timed line within 1 MiB of its end\n"
                                  "ERROR: Error reading log path " + p + ". Use the 'add' command to add log files.\n"),
                       std::string::npos)
                 << r.err;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, declared before the run so that it outlives the check,
        // which may read the log again.
        TempDir dir;
        const std::string path = c.make(dir.path());
        c.check(zvsh(dir, path, c.commands), path);
    }
}

// Two files of one node: the one whose last line is latest stays, in
// whichever order they come, and a warning names both.
TEST(LogFaults, NewestFileOfANodeStays) {
    TempDir dir;
    const std::string older = test::generate_log(dir.path() + "/nodeC.log.1",
                                                 {"--node-id", "CC3", "--seconds", "600", "--start",
                                                  "2024-01-01 08:00:00", "--seed", "3"});
    const std::string newer = test::generate_log(dir.path() + "/nodeC.log",
                                                 {"--node-id", "CC3", "--seconds", "600", "--start",
                                                  "2024-01-01 09:00:00", "--seed", "4"});
    // `first` comes in through -f and `second` through add, so the newer file has to win once as
    // the newcomer and once as the one already there. The warning names the added file first in
    // both rounds.
    for (const auto& [first, second] : {std::pair(older, newer), std::pair(newer, older)}) {
        RunResult r = zvsh(dir, first, "add " + second + "; list");
        // The blank line straight after the entry shows that the list ends there, so the older
        // file has no row of its own.
        EXPECT_NE(r.out.find("1  : CC3                 " + newer + " \n\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("WARNING: Log file " + second + " names the same node CC3 as " + first), std::string::npos)
            << r.err;
    }
}

TEST(LogFaults, SearchThatGrepCannotRunIsOneError) {
    TempDir dir;
    const std::string p = test::generate_log(dir.path() + "/g.log", {"--node-id", "G1", "--seconds", "60"});
    // The bracket in 'a[bc' is not closed, which grep refuses as a pattern. Both commands reach
    // grep through -sg.
    for (const std::string command : {"grep -s 'a[bc' -sg", "count -s 'a[bc' -sg -t 60"}) {
        RunResult r = zvsh(dir, p, command);
        EXPECT_EQ(r.status, 2) << command;
        // One "grep" and one "ERROR" in the whole error output mean that the failure is told once.
        // The break in front of "ERROR: grep: " pins the message to the start of a line.
        EXPECT_EQ(count_of(r.err, "grep"), 1u) << command << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "ERROR"), 1u) << command << "\n" << r.err;
        EXPECT_NE(r.err.find("\nERROR: grep: "), std::string::npos) << command << "\n" << r.err;
    }
}

}  // namespace log_faults_test
}  // namespace zv
