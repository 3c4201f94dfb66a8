/*
 * Checks how histogram replies from several nodes become display tables: percentiles for linear
 * histograms, size ranges for the byte-wise view, and ready-made ranges for histograms that carry
 * units. Small builders make input keyed by node and then namespace, while create_histogram_output
 * returns namespace and then node, so the checks read results in the opposite order to the one
 * they were built in.
 */
#include "lib/utils/common/histogram.h"

#include <gtest/gtest.h>

#include "tests/common/common_fixtures.h"

namespace zv {
namespace histogram_test {

using test::ints;
using test::list_of;
using test::map_of;
using test::N1;
using test::N2;

// The "histogram" field stays "objsz" even where a test asks for "ttl": the name passed to
// create_histogram_output decides the treatment, not this field.
Value linear(std::vector<long long> counts, long long width = 1) {
    return map_of({{"histogram", "objsz"}, {"width", Value(width)}, {"data", ints(counts)}});
}

// Wraps one histogram as the only namespace of one node, then reads it back through the flipped
// layout, namespace first.
Value percentiles_of(const char* name, const Value& histogram) {
    Value out = create_histogram_output(name, map_of({{N1, map_of({{"test", histogram}})}}));
    return out.get(Value("test")).get(Value(N1)).get(Value("percentiles"));
}

TEST(Histogram, PercentilesTable) {
    struct Case {
        const char* what;
        const char* name;
        Value histogram;
        Value want;
    };
    // With all ten objects in bucket 1 and width 4, each percentile is the bucket's upper end, (1
    // + 1) * 4 = 8, and object sizes take one off to give 7. A histogram without objects still
    // yields ten entries, all 0, and the object-size step must not turn those into -1.
    const Case cases[] = {
        {"all counts 0", "ttl", linear({0, 0, 0}), ints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"no buckets", "ttl", linear({}), ints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"one full bucket times the width", "ttl", linear({0, 10, 0, 0}, 4), ints({8, 8, 8, 8, 8, 8, 8, 8, 8, 8})},
        {"object sizes end one below", "objsz", linear({0, 10, 0, 0}, 4), ints({7, 7, 7, 7, 7, 7, 7, 7, 7, 7})},
        // The thresholds grow by adding 0.1: the third is above 0.3, so an
        // even spread reaches it only in the fourth bucket.
        {"thresholds by repeated addition", "ttl", linear({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
         ints({1, 2, 4, 4, 5, 6, 7, 8, 9, 10})},
        {"zero stays zero for object sizes", "objsz", linear({0, 0}), ints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) EXPECT_EQ(percentiles_of(c.name, c.histogram), c.want) << c.what;
}

// The empty "bar" and the two failed nodes must leave no trace: neither an empty namespace entry
// nor a node entry under "test".
TEST(Histogram, PercentilesFlipAndSkipEmptyAndFailed) {
    Value data = map_of({{N1, map_of({{"test", linear({1})}, {"bar", Value::empty_map()}})},
                         {N2, map_of({{"test", Value::error("timed out")}})},
                         {"10.0.0.3:3000", Value::error("timed out")}});
    Value out = create_histogram_output("ttl", data);
    ASSERT_EQ(out.as_map().keys(), (std::vector<Value>{Value("test")}));
    EXPECT_EQ(out.get(Value("test")).as_map().keys(), (std::vector<Value>{Value(N1)}));
    // The histogram keeps its own fields beside the percentiles.
    EXPECT_EQ(out.get(Value("test")).get(Value(N1)).get(Value("width")), Value(1));
}

Value byte_wise(const Value& data, Int k, const Value& builds) {
    return create_histogram_output("objsz", data, ByteDistribution::Yes, k, builds);
}

// Only two buckets hold objects, fewer than the five ranges asked for, so each gets a range of its
// own. With 128-byte blocks, a range from bucket s up to but not including bucket e reads (s - 1)
// * 128 + 1 to (e - 1) * 128: buckets 3 to 4 give 257 to 384.
TEST(Histogram, ByteWiseFewNonEmptyBuckets) {
    std::vector<long long> counts(10, 0);
    counts[3] = 4;
    counts[7] = 2;
    Value out = byte_wise(map_of({{N1, map_of({{"test", linear(counts)}})}}), 5, map_of({{N1, "5.0.0"}}));
    const Value& ns = out.get(Value("test"));
    // Start buckets [3, 4, 7, 8]: the middle range is empty and not shown.
    EXPECT_EQ(ns.get(Value(N1)).get(Value("values")),
              map_of({{"257.000B-384.000B", 4}, {"385.000B-768.000B", 0}, {"769.000B-896.000B", 2}}));
    // The columns leave out the range that is 0 on the only node, although the node's values still
    // carry it.
    EXPECT_EQ(ns.get(Value("columns")), list_of({"257.000B-384.000B", "769.000B-896.000B"}));
}

// The two trailing zero buckets fall outside the span. The ten left do not divide by three, so the
// last range takes the extra bucket and counts 4; it ends at (10 - 1) * 128 = 1152 bytes, shown as
// 1.125KB.
TEST(Histogram, ByteWiseSpanSplitIntoKRanges) {
    std::vector<long long> counts(12, 1);
    counts[10] = counts[11] = 0;
    Value out = byte_wise(map_of({{N1, map_of({{"test", linear(counts)}})}}), 3, map_of({{N1, "5.0.0"}}));
    // Buckets 0 to 9 in three ranges 0-3, 3-6, 6-10; the first starts at "0 B".
    EXPECT_EQ(out.get(Value("test")).get(Value(N1)).get(Value("values")),
              map_of({{"0B-256.000B", 3}, {"257.000B-640.000B", 3}, {"641.000B-1.125KB", 4}}));
}

// Each case looks at the first range key alone, which shows the block size chosen from the build.
// Bucket 2 starts at 1 * 128 + 1 = 129 with small blocks and at 1 * 512 + 1 = 513 with large ones;
// a build that can't be read gets the small ones.
TEST(Histogram, ByteWiseRangeKeys) {
    struct Case {
        const char* what;
        std::vector<long long> counts;
        const char* build;
        const char* want_first;
    };
    std::vector<long long> last(101, 0);
    // Bucket 99 starts at 98 * 128 + 1 = 12545 bytes, which is 12.251KB, and its key has no upper
    // end.
    last[99] = 1;
    const Case cases[] = {
        {"bucket 0 to 1", {1}, "5.0.0", "0B-0.000B"},
        {"bucket 2 to 3", {0, 0, 1}, "5.0.0", "129.000B-256.000B"},
        {"512-byte blocks of 3.0.5", {0, 0, 1}, "3.0.5", "513.000B-1.000KB"},
        {"512-byte blocks before 2.7.0", {0, 0, 1}, "2.6.9", "513.000B-1.000KB"},
        {"128-byte blocks from 3.1.3", {0, 0, 1}, "3.1.3", "129.000B-256.000B"},
        {"an unreadable build", {0, 0, 1}, "N/E", "129.000B-256.000B"},
        {"the last bucket holds everything above", last, "5.0.0", ">12.251KB"},
    };
    for (const auto& c : cases) {
        Value out = byte_wise(map_of({{N1, map_of({{"test", linear(c.counts)}})}}), 5, map_of({{N1, c.build}}));
        const Value& values = out.get(Value("test")).get(Value(N1)).get(Value("values"));
        // Stops here on an empty result, since entry(0) below needs at least one range.
        ASSERT_FALSE(values.empty()) << c.what;
        EXPECT_EQ(values.as_map().entry(0).first, Value(c.want_first)) << c.what;
    }
}

// Ranges are shared by the nodes of a namespace: bucket 0 from the second node and bucket 3 from
// the first give the starts 0, 1, 3 and 4. The second node has data for bucket 0 only, so the
// buckets past its end must count as 0 rather than be read.
TEST(Histogram, ByteWiseShorterNodeCountsZero) {
    Value data = map_of({{N1, map_of({{"test", linear({0, 0, 0, 5})}})}, {N2, map_of({{"test", linear({1})}})}});
    Value out = byte_wise(data, 5, map_of({{N1, "5.0.0"}, {N2, "5.0.0"}}));
    EXPECT_EQ(out.get(Value("test")).get(Value(N2)).get(Value("values")),
              map_of({{"0B-0.000B", 1}, {"0.000B-256.000B", 0}, {"257.000B-384.000B", 0}}));
}

// Leaving out the bucket count or the builds gives an empty result, whereas a count of 0 is an
// error, even when the builds map is empty.
TEST(Histogram, ByteWiseNeedsBucketCountAndBuilds) {
    Value data = map_of({{N1, map_of({{"test", linear({1})}})}});
    EXPECT_EQ(create_histogram_output("objsz", data, ByteDistribution::Yes), Value::empty_map());
    EXPECT_EQ(create_histogram_output("objsz", data, ByteDistribution::Yes, 5), Value::empty_map());
    try {
        byte_wise(data, 0, Value::empty_map());
        ADD_FAILURE() << "no error";
    } catch (const BucketCountError& e) {
        EXPECT_STREQ(e.what(), "-k must be a whole number of at least 1");
    }
}

// Counts are strings here and the ranges are the map's keys; the "units" field sets this format
// apart from the linear one.
Value logarithmic(std::initializer_list<Map::Entry> ranges) {
    return map_of({{"histogram", "object-size"}, {"units", "bytes"}, {"data", map_of(ranges)}});
}

// Columns are the union over both nodes, ordered by size, so 1K-2K comes after 16-32. A key with a
// dash but no numbers goes last, and one without a dash is dropped. Counts that were reported stay
// strings, while the gaps are filled with the number 0.
TEST(Histogram, LogarithmicRangesInNumericOrder) {
    Value data = map_of({{N1, map_of({{"test", logarithmic({{"1K-2K", "3"}, {"16-32", "5"}, {"x-y", "1"},
                                                            {"0-16", "2"}, {"nodash", "9"}})}})},
                         {N2, map_of({{"test", logarithmic({{"4M-8M", "1"}, {"0-16", "7"}})}})}});
    Value out = create_histogram_output("object-size", data, ByteDistribution::Yes);
    const Value& ns = out.get(Value("test"));
    EXPECT_EQ(ns.get(Value("columns")), list_of({"0-16", "16-32", "1K-2K", "4M-8M", "x-y"}));
    EXPECT_EQ(ns.get(Value(N2)).get(Value("values")),
              map_of({{"0-16", "7"}, {"16-32", 0}, {"1K-2K", 0}, {"4M-8M", "1"}, {"x-y", 0}}));
}

// Units must be the same on all nodes: a histogram with units beside one without is an error, not
// a case for falling back to either format.
TEST(Histogram, UnitsMixedOrNot) {
    Value with_units = logarithmic({{"0-16", "1"}});
    EXPECT_EQ(get_histogram_units(map_of({{N1, map_of({{"test", with_units}})}})), std::optional<std::string>("bytes"));
    EXPECT_EQ(get_histogram_units(map_of({{N1, map_of({{"test", linear({1})}})}})), std::nullopt);
    Value mixed = map_of({{N1, map_of({{"test", with_units}})}, {N2, map_of({{"test", linear({1})}})}});
    EXPECT_THROW(get_histogram_units(mixed), HistogramFormatError);
    try {
        // The bucket count and builds are given, so the mixed formats are what makes this call
        // throw.
        create_histogram_output("objsz", mixed, ByteDistribution::Yes, 5, map_of({}));
        ADD_FAILURE() << "no error";
    } catch (const HistogramFormatError& e) {
        EXPECT_STREQ(e.what(), "Different histogram formats on different nodes");
    }
}

}  // namespace histogram_test
}  // namespace zv
