// The option words of the four search commands.
#include <gtest/gtest.h>

#include "lib/log_analyzer/grep_file.h"
#include "lib/utils/errors.h"
#include "tests/support/log_capture.h"

namespace zv {
namespace search_options_test {

using C = LogSearchCommand;
using V = std::vector<std::string>;

// Turns the outcome into one string: the message of a ShellException, or "" when the words are
// accepted. An exception of another type is not caught here and fails the calling test.
std::string error_of(C command, const V& words) {
    try {
        read_search_options(command, words);
    } catch (const ShellException& e) {
        return e.what();
    }
    return "";
}

TEST(SearchOptions, StringsFlagsAndValues) {
    // A value may look like an option: "-3600" after "-f" is taken as the start time. The quotes
    // around 'b' are stripped, and "-v" ends the list that "-s" began.
    auto r = read_search_options(C::Count, {"-s", "a", "'b'", "-v", "c", "-a", "-f", "-3600", "-d", "1:00", "-t", "60",
                                            "-n", "2,3", "-p", "5", "-r", "1", "-u", "-sg", "-i"});
    EXPECT_EQ(r.search_strs, (V{"a", "b"}));
    EXPECT_EQ(r.ignore_strs, (V{"c"}));
    EXPECT_TRUE(r.is_and && r.uniq && r.system_grep && r.ignore_case);
    EXPECT_EQ(r.start_tm, "-3600");
    EXPECT_EQ(r.duration, "1:00");
    EXPECT_EQ(r.slice, "60");
    EXPECT_EQ(r.nodes, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(r.page_size, 5);
    EXPECT_EQ(r.title_every_nth, 1);

    // A repeated "-s" adds to the list for grep, so x and y are both kept. Options that are not
    // given keep their defaults.
    auto defaults = read_search_options(C::Grep, {"-s", "x", "-s", "y"});
    EXPECT_EQ(defaults.search_strs, (V{"x", "y"}));
    EXPECT_EQ(defaults.start_tm, "head");
    EXPECT_EQ(defaults.page_size, 10);
    // The default slice depends on the command: 600 for count, 10 for diff and, further down, for
    // histogram.
    EXPECT_EQ(read_search_options(C::Count, {"-s", "x"}).slice, "600");
    EXPECT_EQ(read_search_options(C::Diff, {"-s", "x"}).slice, "10");
    EXPECT_TRUE(read_search_options(C::Grep, {"-s"}).search_strs.empty());
    // One bad element drops the whole node list: "1,x" gives no nodes rather than just 1. A
    // missing value gives the same empty list, without an error.
    EXPECT_TRUE(read_search_options(C::Grep, {"-s", "x", "-n", "1,x"}).nodes.empty());
    EXPECT_TRUE(read_search_options(C::Grep, {"-s", "x", "-n"}).nodes.empty());
}

TEST(SearchOptions, DiffKeysAndLimits) {
    auto r = read_search_options(C::Diff, {"-s", "-i", "x", "-k", "2", "-l", "10"});
    EXPECT_EQ(r.search_strs, (V{"-i", "x"}));  // the key comes first, whatever it looks like
    EXPECT_FALSE(r.ignore_case);
    EXPECT_EQ(r.every_nth_slice, 2);
    EXPECT_EQ(r.upper_limit, 10);
    // Unlike grep, diff does not add up repeated "-s" options: the second one, with no words after
    // it, leaves the list empty and a and b are gone.
    EXPECT_TRUE(read_search_options(C::Diff, {"-s", "a", "b", "-s"}).search_strs.empty());
    EXPECT_EQ(read_search_options(C::Diff, {"-s", "a", "-l"}).search_strs, (V{"a", "-l"}));  // -l last is a word
    // Without a preceding "-s" the same trailing "-l" is an unknown word. The message quotes that
    // word, then all words joined by blanks.
    EXPECT_EQ(error_of(C::Diff, {"-i", "-l"}), "Do not understand '-l' in '-i -l'");
}

TEST(SearchOptions, HistogramOptions) {
    auto r = read_search_options(C::Histogram, {"-h", "read", "-N", "test", "-b", "4", "-e", "2", "-o",
                                                "--relative-stats"});
    EXPECT_EQ(r.histogram, "read");
    EXPECT_EQ(r.ns, "test");
    EXPECT_EQ(r.bucket_count, 4);
    EXPECT_EQ(r.every_nth_bucket, 2);
    // "-o" is a switch that turns rounding off.
    EXPECT_FALSE(r.rounding_time);
    EXPECT_TRUE(r.relative_stats);
    // "-N" without a value leaves the namespace unset, whereas a bare "-h" is an error in the
    // Mistakes test.
    auto d = read_search_options(C::Histogram, {"-N"});
    EXPECT_FALSE(d.histogram);
    EXPECT_FALSE(d.ns);
    EXPECT_EQ(d.bucket_count, 3);
    EXPECT_EQ(d.every_nth_bucket, 3);
    EXPECT_EQ(d.slice, "10");
}

TEST(SearchOptions, Mistakes) {
    struct Case {
        C command;
        V words;
        std::string error;
    } cases[] = {
        {C::Grep, {}, "Could not understand log request, see 'help grep'"},
        {C::Count, {}, "Could not understand log request, see 'help count'"},
        {C::Diff, {}, "Could not understand log request, see 'help diff'"},
        {C::Histogram, {}, "Could not understand latency request, see 'help histogram'"},
        {C::Count, {"-s", "a", "-a", "b"}, "Do not understand 'b' in '-s a -a b'"},
        {C::Grep, {"-t", "5"}, "Do not understand '-t' in '-t 5'"},  // count's option, not grep's
        {C::Grep, {"x"}, "Do not understand 'x' in 'x'"},
        {C::Grep, {"-s", "x", "-f"}, "Missing value for option -f"},
        {C::Count, {"-s", "x", "-d"}, "Missing value for option -d"},
        {C::Diff, {"-s", "x", "-t"}, "Missing value for option -t"},
        {C::Histogram, {"-h"}, "Missing value for option -h"},
        {C::Diff, {"-s", "x", "-k"}, "Missing value for option -k"},
        {C::Diff, {"-s", "x", "-k", "two"}, "Invalid value 'two' for option -k"},
        {C::Diff, {"-s", "x", "-l", "ten", "y"}, "Invalid value 'ten' for option -l"},
        {C::Histogram, {"-h", "read", "-b", "1.5"}, "Invalid value '1.5' for option -b"},
        {C::Histogram, {"-h", "read", "-e"}, "Missing value for option -e"},
    };
    // The joined words are only the failure text, to tell which row of the table broke.
    for (const auto& c : cases) {
        std::string words;
        for (const auto& w : c.words) words += w + " ";
        EXPECT_EQ(error_of(c.command, c.words), c.error) << words;
    }
    // The capture has to exist before the two calls below, since it is asked afterwards for the
    // warnings they log. A bad "-p" or "-r" does not throw: it falls back to 10 and 0.
    test::LogCapture logs;
    EXPECT_EQ(read_search_options(C::Grep, {"-s", "x", "-p", "many"}).page_size, 10);
    EXPECT_EQ(read_search_options(C::Count, {"-s", "x", "-r"}).title_every_nth, 0);
    EXPECT_TRUE(logs.contains("WARNING: Wrong output page size, setting default value"));
    EXPECT_TRUE(logs.contains("WARNING: Wrong output title repetition value, setting default value"));
}

}  // namespace search_options_test
}  // namespace zv
