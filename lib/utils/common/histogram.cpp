/*
 * Reshapes the histograms of all nodes into a namespace-first map and adds to each one the figures
 * to print. create_histogram_output chooses among percentiles, logarithmic ranges and byte-wise
 * buckets, and each of these starts from flip_usable. Results are stored in the histogram itself,
 * under "percentiles" or "values". The two bucket forms also put a "columns" list beside the nodes
 * of a namespace, which must happen after the loops over those nodes, or the list would be taken
 * for another node.
 */
#include "lib/utils/common/histogram.h"

#include <algorithm>
#include <set>
#include <vector>

#include "lib/utils/common/stat_values.h"
#include "lib/utils/constants.h"
#include "lib/utils/sizes.h"

namespace zv {

namespace {

using stat_values::as_int;

// Error values are not maps, so this one test drops failed and empty results alike.
bool usable(const Value& v) { return v.is_map() && !v.empty(); }

// {node: {ns: histogram}} -> {ns: {node: histogram}}, empty and failed
// values left out.
Value flip_usable(const Value& data) {
    Map out;
    if (!data.is_map()) return Value(std::move(out));
    for (const auto& [node, namespaces] : data.as_map()) {
        if (!usable(namespaces)) continue;
        for (const auto& [ns, histogram] : namespaces.as_map()) {
            // Tested before the slot is made, so a namespace without a usable histogram on any
            // node gets no entry at all.
            if (!usable(histogram)) continue;
            Value& slot = out[ns];
            if (!slot.is_map()) slot = Value::empty_map();
            slot.as_map().set(node, histogram);
        }
    }
    return Value(std::move(out));
}

// A count that does not read becomes 0 instead of being dropped, because the position in the list
// is the bucket number. Data that is not a sequence gives no counts.
std::vector<Int> counts_of(const Value& histogram) {
    std::vector<Int> counts;
    const Value& data = histogram.get(Value("data"));
    if (data.is_sequence())
        for (const auto& c : data.as_list()) counts.push_back(as_int(c).value_or(0));
    return counts;
}

Int width_of(const Value& histogram) { return as_int(histogram.get(Value("width"))).value_or(0); }

// ------------------------------------------------------------ percentiles

constexpr int PERCENTILE_COUNT = 10;

// The bucket positions (from 1) at which the running share first reaches
// 10 %, 20 %, ... 100 %. The thresholds grow by repeated addition of 0.1, so
// the third is slightly above 0.3 and the last slightly below 1.0.
std::vector<Int> percentile_buckets(const std::vector<Int>& counts) {
    Int total = 0;
    for (Int c : counts) total += c;
    // Without any objects there is no share to compute and the division below would be by zero;
    // ten zeros keep the row at its usual length.
    if (total == 0) return std::vector<Int>(PERCENTILE_COUNT, 0);
    std::vector<Int> out;
    double running = 0;
    double threshold = 0.1;
    for (size_t i = 0; i < counts.size() && threshold <= 1.0; ++i) {
        running += static_cast<double>(counts[i]);
        double portion = running / static_cast<double>(total);
        // A loop and not a single test, since one bucket can pass several thresholds. Counts {5,
        // 5} give 1 five times, then 2 five times. With {3, 7} the share 0.3 stays just under the
        // third threshold, so the result is 1, 1 and then 2 eight times.
        while (portion >= threshold && threshold <= 1.0) {
            out.push_back(static_cast<Int>(i) + 1);
            threshold += 0.1;
        }
    }
    return out;
}

Value percentile_output(std::string_view name, const Value& data) {
    Value out = flip_usable(data);
    for (auto& [ns, per_node] : out.as_map())
        for (auto& [node, histogram] : per_node.as_map()) {
            Int width = width_of(histogram);
            Value percentiles = Value::empty_list();
            for (Int r : percentile_buckets(counts_of(histogram))) {
                Int bound = r * width;
                // Object sizes use the last value inside the bucket: position 3 with width 100
                // gives 299, where other histograms give 300. Position 0 means no objects and
                // stays 0.
                if (name == "objsz" && r > 0) bound -= 1;
                percentiles.push_back(Value(bound));
            }
            histogram["percentiles"] = std::move(percentiles);
        }
    return out;
}

// ------------------------------------------------------------ byte-wise buckets

constexpr Int BLOCK_SIZE = 128;
constexpr Int OLD_BLOCK_SIZE = 512;
// The last bucket of the older object-size histogram holds everything above.
constexpr Int LAST_BUCKET = 99;

// The larger block applies below 2.7.0 and from 3.0.0 up to, but not including, 3.1.3; builds
// between those two spans use the smaller one. A build that is no text, or that makes the version
// comparison throw, also gets the smaller one.
Int block_size_of(const Value& build) {
    if (!build.is_text()) return BLOCK_SIZE;
    const std::string& b = build.as_text();
    try {
        if (version_below(b, "2.7.0") || (version_at_least(b, "3.0.0") && version_below(b, "3.1.3")))
            return OLD_BLOCK_SIZE;
    } catch (const std::exception&) {
    }
    return BLOCK_SIZE;
}

std::string without_blanks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// Names the bytes covered by the buckets from start_bucket up to, but not including, end_bucket.
// With width 1 and blocks of 128, buckets 2 to 4 run from (2 - 1) * 128 + 1 = 129 to (4 - 1) * 128
// = 384, and the range starting at bucket 4 begins at 385, so neighbours neither overlap nor leave
// a gap.
std::string range_key(Int start_bucket, Int end_bucket, Int width, Int block) {
    std::string start = "0 B";
    if (start_bucket > 0) {
        Int v = (start_bucket * width - 1) * block;
        // With width 1, bucket 1 gives 0 here and keeps it, so its range starts at 0 and not at 1.
        v = v >= 1 ? v + 1 : 0;
        start = size(Value(v));
        // The last bucket has no upper bound, so the key names only the start: bucket 99 with
        // width 1 and blocks of 128 gives the size of 12545 bytes after ">".
        if (start_bucket == LAST_BUCKET || end_bucket > LAST_BUCKET) return ">" + without_blanks(start);
    }
    return without_blanks(start + "-" + size(Value((end_bucket * width - 1) * block)));
}

// Start buckets of the ranges, then the end of the last: each non-empty
// bucket alone when there are at most k, else k ranges over the span, the
// wider ones last.
std::vector<Int> start_buckets(const std::vector<Int>& indices, Int k) {
    std::vector<Int> out;
    // Each bucket brings its own end, so {3, 7} gives 3, 4, 7, 8. The range 4 to 7 between them
    // holds no objects, and adjacent buckets repeat a boundary, which makes an empty range; both
    // sum to 0 and are never shown. No indices give no ranges.
    if (static_cast<Int>(indices.size()) <= k) {
        for (Int x : indices) {
            out.push_back(x);
            out.push_back(x + 1);
        }
        return out;
    }
    // The indices must be in ascending order. There are more of them than k here, so the span
    // exceeds k and each range holds at least one bucket.
    Int span = indices.back() - indices.front() + 1;
    Int base = span / k;
    // For buckets 0 to 9 and k = 4, base is 2 and narrow is 4 - 2 = 2, so the widths are 2, 2, 3,
    // 3 and the boundaries 0, 2, 4, 7, 10.
    Int narrow = k - span % k;
    Int at = indices.front();
    for (Int i = 0; i < k; ++i) {
        out.push_back(at);
        at += i < narrow ? base : base + 1;
    }
    out.push_back(at);
    return out;
}

// Column keys in the order they were first asked for, with a flag at the same position that tells
// whether any node has objects there. The index method adds an unknown key as not shown, and both
// lists must grow together.
struct Columns {
    std::vector<std::string> keys;
    std::vector<bool> shown;
    size_t index(const std::string& key) {
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it != keys.end()) return static_cast<size_t>(it - keys.begin());
        keys.push_back(key);
        shown.push_back(false);
        return keys.size() - 1;
    }
};

// Works in two passes: the first finds the buckets in use on any node, so that all nodes are cut
// at the same boundaries, and the second sums each node's counts between them.
void byte_wise_namespace(Map& per_node, Int k, const Value& builds) {
    Int block = BLOCK_SIZE, width = 0;
    std::set<Int> non_empty;
    for (const auto& [node, histogram] : per_node) {
        // One node with the larger block is enough to name the prepared columns by it.
        if (block_size_of(builds.get(node)) == OLD_BLOCK_SIZE) block = OLD_BLOCK_SIZE;
        width = width_of(histogram);
        std::vector<Int> counts = counts_of(histogram);
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] > 0) non_empty.insert(static_cast<Int>(i));
    }
    std::vector<Int> starts = start_buckets(std::vector<Int>(non_empty.begin(), non_empty.end()), k);
    Columns columns;
    // Registers the columns in bucket order before any node is summed, which fixes their order in
    // the output.
    for (size_t r = 0; r + 1 < starts.size(); ++r) columns.index(range_key(starts[r], starts[r + 1], width, block));

    for (auto& [node, histogram] : per_node) {
        Int node_block = block_size_of(builds.get(node));
        Int node_width = width_of(histogram);
        std::vector<Int> counts = counts_of(histogram);
        Map values;
        for (size_t r = 0; r + 1 < starts.size(); ++r) {
            // The key is built from the node's own width and block. When these differ from the
            // prepared ones, the key is new and its column goes to the end of the list.
            std::string key = range_key(starts[r], starts[r + 1], node_width, node_block);
            size_t column = columns.index(key);
            Int sum = 0;
            // Also bounded by the node's own counts, since a boundary may come from another node
            // with a longer list.
            for (Int i = starts[r]; i < starts[r + 1] && i < static_cast<Int>(counts.size()); ++i) sum += counts[i];
            // A column appears once any node has objects in it; the values keep the zero sums as
            // well.
            if (sum > 0) columns.shown[column] = true;
            values.set(Value(key), Value(sum));
        }
        histogram["values"] = Value(std::move(values));
    }
    Value shown = Value::empty_list();
    for (size_t c = 0; c < columns.keys.size(); ++c)
        if (columns.shown[c]) shown.push_back(Value(columns.keys[c]));
    per_node.set(Value("columns"), std::move(shown));
}

Value byte_wise_output(const Value& data, Int k, const Value& builds) {
    // Checked before the data is looked at, because start_buckets divides by k.
    if (k < 1) throw BucketCountError();
    Value out = flip_usable(data);
    for (auto& [ns, per_node] : out.as_map()) byte_wise_namespace(per_node.as_map(), k, builds);
    return out;
}

// ------------------------------------------------------------ logarithmic ranges

// The byte value of a range start ("16", "1K", "4M"); nothing when it is no number.
std::optional<Int> range_start_value(std::string_view start) {
    static constexpr std::string_view SUFFIXES = "KMGTPE";
    Int factor = 1;
    if (!start.empty())
        if (size_t p = SUFFIXES.find(start.back()); p != std::string_view::npos) {
            // The place of the suffix gives the power of 1024: "4M" has M at position 1, so the
            // factor is 1024 * 1024 and the result 4194304.
            for (size_t i = 0; i <= p; ++i) factor *= 1024;
            start.remove_suffix(1);
        }
    // A suffix alone leaves nothing to read, and signs or decimal points are refused, so only
    // plain digits pass.
    if (start.empty() || start.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    auto v = as_int(Value(start));
    if (!v) return std::nullopt;
    return *v * factor;
}

Value logarithmic_output(const Value& data) {
    Value out = flip_usable(data);
    for (auto& [ns, per_node] : out.as_map()) {
        std::vector<std::string> keys;
        for (auto& [node, histogram] : per_node.as_map()) {
            Map values;
            const Value& ranges = histogram.get(Value("data"));
            if (ranges.is_map())
                for (const auto& [range, count] : ranges.as_map()) {
                    std::string text = range.str();
                    size_t dash = text.find('-');
                    if (dash == std::string::npos) continue;
                    // Anything from a second dash on is cut off, so "1K-2K-x" becomes "1K-2K".
                    // Without a second dash the length is far too large and substr stops at the
                    // end of the text.
                    size_t end = text.find('-', dash + 1);
                    std::string key = text.substr(0, dash) + "-" + text.substr(dash + 1, end - dash - 1);
                    values.set(Value(key), count);
                    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
                }
            // Set even when the data is no map, so that the second pass finds a map to read from.
            histogram["values"] = Value(std::move(values));
        }
        // A start that is no number sorts last, in first-seen order.
        std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
            // Starts compare by value because text order would put "1K" before "2".
            auto va = range_start_value(std::string_view(a).substr(0, a.find('-')));
            auto vb = range_start_value(std::string_view(b).substr(0, b.find('-')));
            if (!va || !vb) return va.has_value() && !vb.has_value();
            return *va < *vb;
        });
        Value columns = Value::empty_list();
        for (const auto& key : keys) columns.push_back(Value(key));
        // Only now are the keys of all nodes known. Each node's values are rebuilt in column
        // order, with 0 for a range it did not report.
        for (auto& [node, histogram] : per_node.as_map()) {
            const Value& values = histogram.get(Value("values"));
            Map ordered;
            for (const auto& key : keys) ordered.set(Value(key), values.get(Value(key), Value(0)));
            // Replaced only after the loop, since values refers to the entry being overwritten.
            histogram["values"] = Value(std::move(ordered));
        }
        per_node.as_map().set(Value("columns"), std::move(columns));
    }
    return out;
}

}  // namespace

// Looks at every usable histogram before judging, so a mix is found between namespaces of one node
// as well as between nodes. The presence of the key decides, whatever it holds.
std::optional<std::string> get_histogram_units(const Value& histogram_data) {
    std::optional<std::string> units;
    bool with_units = false, without_units = false;
    if (histogram_data.is_map())
        for (const auto& [node, namespaces] : histogram_data.as_map()) {
            if (!usable(namespaces)) continue;
            for (const auto& [ns, histogram] : namespaces.as_map()) {
                if (!usable(histogram)) continue;
                if (const Value* u = histogram.find(Value("units"))) {
                    with_units = true;
                    units = u->str();
                } else {
                    without_units = true;
                }
            }
        }
    if (with_units && without_units) throw HistogramFormatError();
    return units;
}

Value create_histogram_output(std::string_view histogram_name, const Value& histogram_data,
                              ByteDistribution byte_distribution, std::optional<Int> bucket_count,
                              const std::optional<Value>& builds) {
    // Percentiles need no common format, so this path returns before the units are examined and
    // accepts a mix.
    if (byte_distribution == ByteDistribution::No) return percentile_output(histogram_name, histogram_data);
    // Only the presence of units matters here; the text itself is not used. A mix of formats
    // throws from this call.
    if (get_histogram_units(histogram_data)) return logarithmic_output(histogram_data);
    if (!bucket_count || !builds) return Value::empty_map();
    return byte_wise_output(histogram_data, *bucket_count, *builds);
}

}  // namespace zv
