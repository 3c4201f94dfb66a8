// Turning parsed time-to-live and object-size histograms of every node into
// the distribution rows the outputs print: percentiles, byte-range buckets
// for servers without units, and the logarithmic ranges of newer servers.
// Shared by the live getters and the bundle analyzer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/errors.h"
#include "lib/utils/value.h"

namespace zv {

// Some nodes report histogram units and others do not.
class HistogramFormatError : public OwnMessageError {
public:
    HistogramFormatError() : OwnMessageError("Different histogram formats on different nodes") {}
};

// A bucket count below 1 leaves nothing to divide the buckets into.
class BucketCountError : public OwnMessageError {
public:
    BucketCountError() : OwnMessageError("-k must be a whole number of at least 1") {}
};

enum class ByteDistribution { No, Yes };

// From {node: {namespace: parsed histogram}} to a namespace-first map.
// Without byte distribution: each usable histogram gains "percentiles", ten
// bucket bounds. With it: the logarithmic ranges when the histograms carry
// units, else the byte-wise buckets when both a bucket count and the builds
// {node: build} are given, else {}. Empty and failed values are skipped.
// Raises HistogramFormatError for a mix of formats, BucketCountError for a
// bucket count below 1.
Value create_histogram_output(std::string_view histogram_name, const Value& histogram_data,
                              ByteDistribution byte_distribution = ByteDistribution::No,
                              std::optional<Int> bucket_count = std::nullopt,
                              const std::optional<Value>& builds = std::nullopt);

// The "units" of the last histogram that has them, nothing when none has;
// HistogramFormatError when some have and others do not.
std::optional<std::string> get_histogram_units(const Value& histogram_data);

}  // namespace zv
