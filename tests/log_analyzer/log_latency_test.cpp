// Latency rows from histogram dumps, through one log's stream and through
// the merge of several logs.
#include "lib/log_analyzer/log_handler/log_latency.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "lib/log_analyzer/log_handler/key_values.h"
#include "lib/log_analyzer/log_handler/log_handler.h"
#include "tests/log_analyzer/log_fixtures.h"
#include "tests/support/xorshift.h"

namespace zv::log_analyzer {
namespace log_latency_test {

using test::log_line;
using test::TempDir;

// A dump: the tag line and one bucket line of the non-zero counts.
std::string dump(const std::string& time, const std::string& name, long long total,
                 const std::map<int, long long>& buckets, const std::string& unit = "msec") {
    // The total and the bucket counts are written as given, with no check that they agree, so a
    // test can build a dump whose parts differ. An empty map still writes the bucket line, just
    // with no entries on it, which gives a base of zero.
    std::string out = time + " GMT: INFO (info): (hist.c:137) histogram dump: " + name + " (" +
                      std::to_string(total) + " total) " + unit + "\n";
    std::string line = time + " GMT: INFO (info): (hist.c:154) ";
    for (const auto& [b, n] : buckets) {
        char entry[40];
        // Ten zero-padded digits under a two-digit label make an entry of 17 characters. A count
        // of 19 digits makes 26, so 40 leaves room.
        std::snprintf(entry, sizeof entry, " (%02d: %010lld)", b, n);
        line += entry;
    }
    return out + line + "\n";
}

// Seconds after 12:00:00 as a log time: 130 gives 12:02:10. Minutes do not carry into the hour, so
// the argument has to stay between 0 and 3599.
std::string t(int seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Jan 01 2024 12:%02d:%02d", seconds / 60, seconds % 60);
    return buf;
}

// Dumps of `name` every `every` seconds, each adding 1000 operations in
// bucket 0, from 12:00:00 on.
std::string steady(const std::string& name, int count, int every = 10, int offset = 0) {
    std::string out;
    // Counts are running totals: 1000, 2000, 3000 and so on. Two neighbours differ by 1000, which
    // at the default interval of 10 seconds is 100.0 operations a second.
    for (int i = 0; i < count; ++i) out += dump(t(offset + i * every), name, 1000LL * (i + 1), {{0, 1000LL * (i + 1)}});
    // A line one interval after the last dump lets that dump count. With a slice as long as the
    // interval, four dumps then give three rows.
    return out + log_line(t(offset + count * every), "after");
}

// All steps of one stream folded together, so that a test can ask for a cell by measure and time.
// The closing row adds to the columns under "avg" and "max" but not to the times, and `closing`
// stays false when the stream ends without such a row.
struct Rows {
    std::vector<std::string> times;        // of the slice rows
    std::map<std::string, Value> columns;  // measure text -> {time: text}, closing row included
    bool closing = false;
};

// The fixture writes each log into its own temporary directory, runs the latency stream over it
// and collects the rows. Tests change the search through `rows`; those that need the rows one by
// one use `primed` directly.
class LatencyTest : public ::testing::Test {
protected:
    // A log of the content, primed with the search from its first time on.
    std::unique_ptr<ServerLog> primed(const std::string& content, LogSearch s) {
        // The counter gives each log a file of its own, since one test often builds several.
        auto log = std::make_unique<ServerLog>("A1", dir_.write("log" + std::to_string(++n_), content), reader_);
        // This replaces any start time already in the search, so setting start_tm in a `tune`
        // function has no effect.
        s.start_tm = log->server_start_tm();
        log->set_input(std::move(s));
        return log;
    }
    Rows rows(const std::string& content, std::function<void(LogSearch&)> tune = {}) {
        LogSearch s;
        s.search_strs = {"read"};
        s.read_all_lines = true;
        s.slice_duration = "10";
        s.every_nth_bucket = 3;  // the command's default: thresholds 1, 8, 64
        // Runs after the defaults above, so a test can override each of them and names only what
        // differs.
        if (tune) tune(s);
        auto log = primed(content, s);
        Rows out;
        auto stream = log->latency_iterator();
        while (auto step = stream.next()) {
            // The closing step has no slice time to list, but its cells are still merged below.
            if (step->closing) out.closing = true;
            else out.times.push_back(step->time.str());
            const Value row = test::row_map(*step);
            for (const auto& [k, v] : row.as_map()) {
                Value& c = out.columns[k.str()];
                // A column seen for the first time starts as a Value that is no map. Making it one
                // here, before its cells are copied, also records a measure whose row holds no
                // cells, so `columns` tells an empty column from an absent one.
                if (!c.is_map()) c = Value::empty_map();
                for (const auto& [when, text] : v.as_map()) c.as_map().set(when, text);
            }
        }
        return out;
    }
    // A missing measure or time gives a marker text instead of an exception, so a failed
    // comparison shows that the cell was not there.
    static std::string cell(const Rows& r, const std::string& measure, const std::string& when) {
        auto it = r.columns.find(measure);
        if (it == r.columns.end() || !it->second.contains(Value(when))) return "-missing-";
        return it->second.at(Value(when)).str();
    }

    TempDir dir_;
    LogReader reader_;
    int n_ = 0;
};

// A rate's text is printf's "%.1f" or "%.2f", which to_chars writes too, and
// its value the one that text reads back as, for values of every size: on
// both sides of ties, near the fast way's limit, tiny, negative and not
// numbers at all.
TEST(LatencyRates, ShownAsPrintfWritesThem) {
    // Not every value that looks like a tie is one: 0.125 is exact in binary and rounds to the
    // even digit, "0.12", while 0.005 is stored slightly off the half and goes to the side it lies
    // on. The three values around 70368744177664 stand just below, on and just above 2^46.
    std::vector<double> values = {0.0, -0.0, 0.005, 0.015, 0.025, 0.125, 0.375, 2.5, 0.05, 0.15, -0.125, -0.001,
                                  1e-300, -1e-300, 5e-324, 99.995, 100.0, 66.666666666666671, 1e15, -1e15,
                                  70368744177663.99, 70368744177664.0, 70368744177664.01, 1e300, -1.7e308,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    // The seed is fixed, so a failing value comes back on the next run.
    test::XorShift next(88172645463325252ULL);
    for (int i = 0; i < 25000; ++i) {
        // Shifting by 11 leaves 53 bits, which a double holds exactly. The exponent runs from -100
        // to 39, so the values go from tiny ones up to nearly 2^92.
        values.push_back(std::ldexp(static_cast<double>(next() >> 11), static_cast<int>(next() % 140) - 100));
        // Eighths are exact in binary, from -100000.0 to 149999.875. At two decimals .125, .375,
        // .625 and .875 are true ties, at one decimal .25 and .75 are.
        values.push_back(static_cast<double>(next() % 2000000) / 8.0 - 100000.0);  // halves and quarters: ties
        // Thousandths from 0 to 99.999, the range of a percentage. A last digit of 5 looks like a
        // tie here but is seldom stored as one.
        values.push_back(static_cast<double>(next() % 100000) / 1000.0);
        // Any 64-bit pattern can turn up, so this also brings subnormal numbers, infinities and
        // NaNs.
        values.push_back(std::bit_cast<double>(next()));
    }
    for (int decimals : {1, 2}) {
        for (double v : values) {
            // The longest text is that of a number near 1.8e308: a sign, 309 digits, the point and
            // two decimals, 313 characters.
            char text[512];
            char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
            const std::string want(text, end);
            // The expected value is the rounded one, not the input: 0.125 at two decimals has to
            // come back as 0.12.
            const double read_back = std::strtod(want.c_str(), nullptr);
            const ShownRate got = shown_rate(v, decimals);
            ASSERT_EQ(got.text, want) << decimals << " " << v;
            // A NaN equals nothing, itself included, and its payload may differ after reading the
            // text, so only its being a NaN and its sign are compared.
            if (std::isnan(read_back)) {
                ASSERT_TRUE(std::isnan(got.value)) << want;
                ASSERT_EQ(std::signbit(got.value), std::signbit(read_back)) << want;
                continue;
            }
            // Comparing bits keeps the two zeros apart, which == would not. For example, -0.001 is
            // shown as "-0.00", and its value has to be -0.0.
            ASSERT_EQ(std::bit_cast<uint64_t>(got.value), std::bit_cast<uint64_t>(read_back))
                << want << " " << got.value << " " << read_back;
        }
    }
}

TEST_F(LatencyTest, SlicesPairDumps) {
    // The dump at 12:00:00 is only the base of the first slice, so four dumps give three rows.
    // Each slice has 1000 new operations in 10 seconds, all in bucket 0, hence 100.0 a second and
    // nothing above 1 ms.
    Rows r = rows(steady("read", 4));
    EXPECT_EQ(r.times, (std::vector<std::string>{t(10), t(20), t(30)}));
    EXPECT_EQ(cell(r, "('ops/sec', None)", t(20)), "100.0");
    EXPECT_EQ(cell(r, "('ops/sec', None)", "avg"), "100.0");
    EXPECT_EQ(cell(r, "(1, 'ms')", t(20)), "0.00");
    EXPECT_TRUE(r.closing);

    // Thirteen dumps reach from 0 to 120 seconds. A slice of 60 seconds spans six intervals, and
    // 6000 operations in 60 seconds are again 100.0 a second.
    Rows minute = rows(steady("read", 13), [](LogSearch& s) { s.slice_duration = "60"; });
    EXPECT_EQ(minute.times, (std::vector<std::string>{t(60), t(120)}));
    EXPECT_EQ(cell(minute, "('ops/sec', None)", t(60)), "100.0");
}

TEST_F(LatencyTest, RowTimesRoundUpUnlessAsked) {
    std::string log = dump(t(0), "read", 100, {{0, 100}}) + dump(t(13), "read", 200, {{0, 200}}) +
                      dump(t(30), "read", 300, {{0, 300}}) + log_line(t(40), "after");
    // The dump of 12:00:13 is shown at 12:00:20, while 12:00:30 already stands on a full ten
    // seconds and stays.
    EXPECT_EQ(rows(log).times, (std::vector<std::string>{t(20), t(30)}));
    EXPECT_EQ(rows(log, [](LogSearch& s) { s.rounding_time = false; }).times,
              (std::vector<std::string>{t(13), t(30)}));
}

TEST_F(LatencyTest, NamespaceDumpsOfOneMomentAddUp) {
    std::string log;
    for (int i = 0; i < 3; ++i) {
        log += dump(t(i * 10), "{test}-read", 1000LL * (i + 1), {{0, 1000LL * (i + 1)}});
        // The second namespace dumps two seconds after the first, yet both belong to the same
        // slice. Together they add 1500 operations in 10 seconds, so the row at the first dump's
        // time shows 150.0.
        log += dump(t(i * 10 + 2), "{bar}-read", 500LL * (i + 1), {{0, 500LL * (i + 1)}});
    }
    log += log_line(t(40), "after");
    Rows all = rows(log);
    EXPECT_EQ(cell(all, "('ops/sec', None)", t(10)), "150.0");
    // Restricting the namespace leaves 1000 of the 1500 operations. Naming the whole tag, as the
    // next search does, selects a namespace as well.
    Rows test_only = rows(log, [](LogSearch& s) { s.ns = "test"; });
    EXPECT_EQ(cell(test_only, "('ops/sec', None)", t(10)), "100.0");
    Rows named = rows(log, [](LogSearch& s) { s.search_strs = {"{bar}-read"}; });
    EXPECT_EQ(named.times, (std::vector<std::string>{t(20), t(30)}));  // 12:00:12 and 12:00:22 rounded up
    EXPECT_EQ(cell(named, "('ops/sec', None)", t(20)), "50.0");
}

// The name is an expression as typed: plain names and names with the
// expression's own characters find the same tags.
TEST_F(LatencyTest, TagsAsTheNameExpressionFindsThem) {
    std::string log;
    for (int i = 0; i < 3; ++i) {
        // Each tag grows by an amount of its own, so the rate shows which tags were counted.
        // "read" gets 100 from the plain tag, 10 from {test}, 1 from {b-a_r9} and 20 from {zz},
        // which is 131.0; {} would add 500 and {te st} 700.
        const long long n = i + 1;
        log += dump(t(i * 10), "read", 1000 * n, {{0, 1000 * n}});
        log += dump(t(i * 10), "{test}-read", 100 * n, {{0, 100 * n}});
        log += dump(t(i * 10), "{b-a_r9}-read", 10 * n, {{0, 10 * n}});
        log += dump(t(i * 10), "{}-read", 5000 * n, {{0, 5000 * n}});       // no namespace between the braces
        log += dump(t(i * 10), "{te st}-read", 7000 * n, {{0, 7000 * n}});  // a blank in it
        log += dump(t(i * 10), "write", 3 * n, {{0, 3 * n}});
        // The tag after a second "histogram dump: " in the line.
        log += dump(t(i * 10), "junk histogram dump: {zz}-read", 200 * n, {{0, 200 * n}});
    }
    log += log_line(t(40), "after");
    struct Case {
        std::string hist;
        std::optional<std::string> ns;
        std::string ops;  // at 12:00:10; empty: no rows
    };
    // A namespace with a blank is passed over by a plain name but found when the search names it,
    // as "te st" shows with 700.0. The name has to cover the whole name in the tag: "ead" and
    // "rea" find nothing in "read".
    const Case cases[] = {
        {"read", std::nullopt, "131.0"},  // with the namespaces of one or more plain characters
        {"r.ad", std::nullopt, "131.0"},
        {"{test}-read", std::nullopt, "10.0"},
        {"{t[e]st}-read", std::nullopt, "10.0"},
        {"{b-a_r9}-read", std::nullopt, "1.0"},
        {"read", "test", "10.0"},
        {"read", "t.st", "10.0"},
        {"read", "te st", "700.0"},
        {"write", std::nullopt, "0.3"},
        {"ead", std::nullopt, ""},
        {"rea", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        Rows r = rows(log, [&](LogSearch& s) {
            s.search_strs = {c.hist};
            s.ns = c.ns;
        });
        SCOPED_TRACE(c.hist + " " + c.ns.value_or("-"));
        if (c.ops.empty()) {
            EXPECT_TRUE(r.times.empty());
            continue;
        }
        EXPECT_EQ(cell(r, "('ops/sec', None)", t(10)), c.ops);
    }
}

TEST_F(LatencyTest, SharesAboveThresholds) {
    // The first dump is all zeros, so the counts of the second are the slice's own. Bucket b lies
    // above a threshold of 2^k when b > k: above 1 ms are 80 + 20 of 1000, above 8 ms only the 20
    // of bucket 4, above 64 ms none.
    std::string log = dump(t(0), "read", 0, {}) + dump(t(10), "read", 1000, {{0, 900}, {1, 80}, {4, 20}}) +
                      log_line(t(20), "after");
    Rows r = rows(log);
    EXPECT_EQ(cell(r, "(1, 'ms')", t(10)), "10.00");
    EXPECT_EQ(cell(r, "(8, 'ms')", t(10)), "2.00");
    EXPECT_EQ(cell(r, "(64, 'ms')", t(10)), "0.00");
    // Two thresholds one bucket apart are 1 and 2 ms. Bucket 1 does not lie above 2 ms, so only
    // the 20 of bucket 4 are left, and no third column is made.
    Rows two = rows(log, [](LogSearch& s) {
        s.bucket_count = 2;
        s.every_nth_bucket = 1;
    });
    EXPECT_EQ(cell(two, "(2, 'ms')", t(10)), "2.00");
    EXPECT_EQ(two.columns.count("(4, 'ms')"), 0u);
}

// Counts as dumps write them and as they may stand in a damaged line: each
// is read up to its ")", or the end of the line, by the integer reader.
TEST_F(LatencyTest, BucketCountsAsTheirLinesSay) {
    struct Case {
        std::string buckets;  // of the second dump, 200 in all
        std::string above_1;  // the share above 1 ms; empty: the count does not read
    };
    // The base holds 100 operations in bucket 0, so a count of 50 in bucket 01 is 50 of 100 new
    // ones. The divisor is the growth of the total, not the sum of the buckets:
    // 9999999999999999999 over 100 gives a share far past 100 percent. A label must have its two
    // digits, so "(1: 50)" is not bucket 01.
    const Case cases[] = {
        {"(00: 0000000150) (01: 0000000050)", "50.00"},
        {"(00: 00000150) (01: 00000050)", "50.00"},
        {"(00: 0000000000000150) (01: 0000000000000050)", "50.00"},
        {"(00: 0000000000000000150) (01: 0000000000000000050)", "50.00"},    // 19 digits
        {"(00: 00000000000000000150) (01: 00000000000000000050)", "50.00"},  // 20
        {"(00: 150) (01: 000000000000000000000000000050)", "50.00"},         // past 64 bits of digits
        {"(00: 150) (01: 9999999999999999999)", "10000000000000000000.00"},
        {"(00: 150) (01: 0000005x)", ""},
        {"(00: 150) (01: 50", "50.00"},                                      // no ")" at the end
        {"(00: 150) (01: 50) (01: 70)", "50.00"},                            // the first entry of a label counts
        {"(00: 150)x(01: 50)(02: 1)", "51.00"},
        {"(00: +150) (01:  50)", "50.00"},
        {"(00: 150) (1: 50) (01: 30)", "30.00"},
        {"(00: 150) (01: 5x0)", ""},
        {"(00: 150) (01: )", ""},
        {"(00: 150) (01: 99999999999999999999999999999999999999999999)", ""},  // past 128 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buckets);
        const std::string log = dump(t(0), "read", 100, {{0, 100}}) +
                                log_line(t(10), "histogram dump: read (200 total) msec") +
                                log_line(t(10), "(hist.c:154) " + c.buckets) + log_line(t(20), "after");
        if (c.above_1.empty()) {
            // The exception leaves through the stream's next(), so it reaches the test out of the
            // reading loop in `rows`.
            EXPECT_THROW(rows(log), UnreadableNumberError);
            continue;
        }
        EXPECT_EQ(cell(rows(log), "(1, 'ms')", t(10)), c.above_1);
    }
}

TEST_F(LatencyTest, SizeAndCountThresholds) {
    for (const std::string name : {"device-read-size", "query-rec-count"}) {
        // The dumps disagree about the unit, "bytes" and then the default "msec", yet the columns
        // are in bytes or records: for query-rec-count the name decides, not the dump line. The
        // ten new operations all lie in bucket 25, above each threshold.
        std::string log = dump(t(0), name, 10, {{0, 10}}, "bytes") + dump(t(10), name, 20, {{25, 10}, {0, 10}}) +
                          log_line(t(20), "after");
        Rows r = rows(log, [&](LogSearch& s) { s.search_strs = {name}; });
        std::string unit = name == "query-rec-count" ? "records" : "bytes";
        EXPECT_EQ(cell(r, "(1, '" + unit + "')", t(10)), "100.00") << name;
        EXPECT_EQ(cell(r, "(64, '" + unit + "')", "max"), "100.00") << name;
    }
}

// Every row holds each measure its log's rows have had: after a change of
// unit the former unit's columns stay, empty, in the rows and in the
// closing row.
TEST_F(LatencyTest, AChangeOfUnitKeepsTheFormerColumnsEmpty) {
    // The running counts go on across the change of unit, so the slice ending at 12:00:20 pairs a
    // dump in msec with one in usec. It adds 100 operations to bucket 0 and shows 0.00 in the new
    // unit.
    std::string log = dump(t(0), "read", 100, {{0, 100}}) + dump(t(10), "read", 200, {{0, 100}, {4, 100}}) +
                      dump(t(20), "read", 300, {{0, 200}, {4, 100}}, "usec") +
                      dump(t(30), "read", 400, {{0, 200}, {4, 200}}, "usec") + log_line(t(40), "after");
    LogSearch s;
    s.search_strs = {"read"};
    s.read_all_lines = true;
    s.bucket_count = 2;
    s.every_nth_bucket = 3;
    // The helper `rows` would merge the steps and hide which row held which empty column, so the
    // stream is read here row by row.
    auto primed_log = primed(log, s);
    std::vector<std::string> rows;
    for (auto stream = primed_log->latency_iterator(); auto step = stream.next();)
        rows.push_back(test::row_map(*step).str());
    // Columns keep the order in which they first appeared, so those in 'us' follow 'ops/sec'. The
    // closing average of 66.67 is (100 + 0 + 100) / 3 and takes in the slice that was shown in ms.
    const std::vector<std::string> want = {
        "{(1, 'ms'): {'Jan 01 2024 12:00:10': '100.00'}, (8, 'ms'): {'Jan 01 2024 12:00:10': '100.00'}, "
        "('ops/sec', None): {'Jan 01 2024 12:00:10': '10.0'}}",
        "{(1, 'ms'): {}, (8, 'ms'): {}, ('ops/sec', None): {'Jan 01 2024 12:00:20': '10.0'}, "
        "(1, 'us'): {'Jan 01 2024 12:00:20': '0.00'}, (8, 'us'): {'Jan 01 2024 12:00:20': '0.00'}}",
        "{(1, 'ms'): {}, (8, 'ms'): {}, ('ops/sec', None): {'Jan 01 2024 12:00:30': '10.0'}, "
        "(1, 'us'): {'Jan 01 2024 12:00:30': '100.00'}, (8, 'us'): {'Jan 01 2024 12:00:30': '100.00'}}",
        "{(1, 'ms'): {}, (8, 'ms'): {}, ('ops/sec', None): {'avg': '10.0', 'max': '10.0'}, "
        "(1, 'us'): {'avg': '66.67', 'max': '100.00'}, (8, 'us'): {'avg': '66.67', 'max': '100.00'}}",
    };
    EXPECT_EQ(rows, want);
}

TEST_F(LatencyTest, RestartsShowANegativeRateAndNoShares) {
    // At 12:00:20 the total falls from 2000 to 100, and -1900 over 10 seconds is -190.0. Bucket 3
    // keeps its base of 1000 from before the restart: at 500 it adds nothing, and at 2000 it
    // counts 1000.
    std::string log = dump(t(0), "read", 1000, {{0, 500}, {3, 500}}) + dump(t(10), "read", 2000, {{0, 1000}, {3, 1000}}) +
                      dump(t(20), "read", 100, {{0, 50}, {3, 50}}) +       // restarted
                      dump(t(30), "read", 1100, {{0, 600}, {3, 500}}) +    // bucket 3 still below its old count
                      dump(t(40), "read", 2600, {{0, 600}, {3, 2000}}) + log_line(t(50), "after");
    Rows r = rows(log);
    EXPECT_EQ(cell(r, "('ops/sec', None)", t(20)), "-190.0");
    EXPECT_EQ(cell(r, "(1, 'ms')", t(20)), "0.00");
    EXPECT_EQ(cell(r, "(1, 'ms')", t(30)), "0.00");
    EXPECT_EQ(cell(r, "(1, 'ms')", t(40)), "66.67");  // 1000 above the old base of bucket 3, of 1500
}

TEST_F(LatencyTest, RelativeStatistic) {
    std::string log;
    for (int i = 0; i < 3; ++i) {
        // The read counter in this line grows by 200 every 10 seconds, which gives the 20.0
        // records a second. The histogram itself grows by 100, so the two rates cannot be mistaken
        // for each other.
        log += log_line(t(i * 10), "batch-sub: tsvc (0,0) proxy (0,0,0) read (" + std::to_string(200 * i) +
                                       ",0,0,1) write (0,0,0,0)");
        log += dump(t(i * 10), "batch-index", 100LL * (i + 1), {{0, 100LL * (i + 1)}});
    }
    log += log_line(t(30), "after");
    Rows r = rows(log, [](LogSearch& s) {
        s.search_strs = {"batch-index"};
        s.show_relative_stats = true;
    });
    EXPECT_EQ(cell(r, "('recs/sec', None)", t(10)), "20.0");
    EXPECT_EQ(cell(r, "('recs/sec', None)", "avg"), "20.0");
    Rows plain = rows(log, [](LogSearch& s) { s.search_strs = {"batch-index"}; });
    EXPECT_EQ(plain.columns.count("('recs/sec', None)"), 0u);
}

TEST_F(LatencyTest, WhatGivesNoRows) {
    // A single dump is a base with nothing to pair it with. The closing row still comes, but
    // without a column.
    Rows one = rows(dump(t(0), "read", 100, {{0, 100}}) + log_line(t(10), "after"));
    EXPECT_TRUE(one.times.empty());
    EXPECT_TRUE(one.closing);
    EXPECT_TRUE(one.columns.empty());
    // The last dump of a window counts only when a line follows it.
    EXPECT_TRUE(rows(dump(t(0), "read", 100, {{0, 100}}) + dump(t(10), "read", 200, {{0, 200}})).times.empty());
    // A slice that is not a positive number ends the stream before even a closing row, unlike a
    // log with too few dumps. A bucket count of 0 does the same.
    for (const char* slice : {"0", "-5", "x"}) {
        Rows r = rows(steady("read", 3), [&](LogSearch& s) { s.slice_duration = slice; });
        EXPECT_FALSE(r.closing) << slice;
    }
    Rows no_buckets = rows(steady("read", 3), [](LogSearch& s) { s.bucket_count = 0; });
    EXPECT_FALSE(no_buckets.closing);
    // A total that does not read, or does not fit in 128 bits, ends the stream.
    EXPECT_THROW(rows(dump(t(0), "read", 100, {{0, 100}}) + log_line(t(5), "histogram dump: read (x total) msec") +
                      log_line(t(10), "after")),
                 UnreadableNumberError);
    // The bad total stands in the only dump, so it is read, and fails, without waiting for a
    // second dump to pair with.
    EXPECT_THROW(rows(log_line(t(0), "histogram dump: read (999999999999999999999999999999999999999999 total) msec") +
                      log_line(t(10), "after")),
                 UnreadableNumberError);
}

TEST(LatencyMerge, AFailedLogGetsAClosingRowOfEmptyLists) {
    TempDir dir;
    // Dumps at 1, 11 and 21 seconds give rows at 11 and 21, shown as 12:00:20 and 12:00:30. These
    // are the times that reappear in the other log's empty cells.
    dir.write("a.log", log_line(t(0), "node id A1") + steady("read", 3, 10, 1));
    // The first dump of this log reads well and the second fails, so the log breaks off before it
    // has a row of its own.
    dir.write("b.log", log_line(t(0), "node id B2") + dump(t(1), "read", 100, {{0, 100}}) +
                           log_line(t(5), "histogram dump: read (bad total) msec") + log_line(t(40), "after"));
    LogHandler handler(dir.path());
    LatencyOptions o;
    o.hist = "read";
    o.every_nth_bucket = 3;
    // With a page size of 0 the rows come as one page, the closing cells included, which is why a
    // single text is expected below.
    o.output_page_size = 0;
    auto pages = handler.loglatency(handler.get_logs_by_index({}), o);
    std::vector<std::string> out;
    while (auto p = pages.next()) out.push_back(p->at(Value("B2")).str());
    ASSERT_EQ(out.size(), 1u);
    // The failed log neither ends the merge nor drops out of it. It gets the measures and times of
    // the log that was read, with an empty list in each cell, so both logs have the same shape.
    EXPECT_EQ(out[0],
              "{(1, 'ms'): {'Jan 01 2024 12:00:20': [], 'Jan 01 2024 12:00:30': [], 'avg': [], 'max': []}, "
              "(8, 'ms'): {'Jan 01 2024 12:00:20': [], 'Jan 01 2024 12:00:30': [], 'avg': [], 'max': []}, "
              "(64, 'ms'): {'Jan 01 2024 12:00:20': [], 'Jan 01 2024 12:00:30': [], 'avg': [], 'max': []}, "
              "('ops/sec', None): {'Jan 01 2024 12:00:20': [], 'Jan 01 2024 12:00:30': [], 'avg': [], 'max': []}}");
}

}  // namespace log_latency_test
}  // namespace zv::log_analyzer
