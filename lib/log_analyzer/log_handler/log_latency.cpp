#include "lib/log_analyzer/log_handler/log_latency.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <functional>

#include "lib/log_analyzer/log_handler/key_values.h"
#include "lib/log_analyzer/log_handler/log_reader.h"
#include "lib/view/sheet/value_ops.h"

namespace zv::log_analyzer {

namespace {

// Built on first use: a start that never reads latencies does not pay for it.
const std::vector<std::string>& stat_strings() {
    static const std::vector<std::string> strings = {"batch-sub:", "read"};
    return strings;
}

std::string fixed(double v, int decimals) { return shown_rate(v, decimals).text; }

// a + b element by element over the longer list.
void add_into(std::vector<Int>& a, const std::vector<Int>& b) {
    if (a.size() < b.size()) a.resize(b.size(), 0);
    for (size_t i = 0; i < b.size(); ++i) a[i] += b[i];
}

// How many digits start the text, counted up to 20, and in `v` the number
// they make when there are no more than 19 (so that it fits in 64 bits).
size_t read_digits(std::string_view text, uint64_t& v) {
    v = 0;
    size_t n = 0;
    for (; n < text.size() && n <= 19; ++n) {
        const unsigned d = static_cast<unsigned char>(text[n]) - '0';
        if (d > 9) break;
        v = v * 10 + d;
    }
    return n;
}

// A count as dumps write it (digits, often zero-padded), read without the
// general reader's 128-bit steps while it fits in 64 bits; anything else
// goes to the general reader.
std::optional<Int> read_count(std::string_view text) {
    uint64_t v = 0;
    const size_t n = read_digits(text, v);
    if (n > 0 && n <= 19 && n == text.size()) return Int(v);
    return sheet::parse_int_text(text);
}

Int read_total(std::string_view line) {
    size_t open = line.rfind('('), close = line.rfind(" total)");
    std::optional<Int> total;
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        total = read_count(line.substr(open + 1, close - open - 1));
    if (!total) throw UnreadableNumberError("Cannot read the total of the histogram dump: " + std::string(line));
    return *total;
}

// The counts of the labels from `start` up found in a bucket line, each
// "(<two-digit label>: <count>)"; the first entry of a label counts. `sum`
// follows the sum of the counts.
size_t read_buckets(std::string_view line, size_t start, std::vector<Int>& counts, Int& sum) {
    size_t found = 0;
    uint64_t seen = 0;  // at most 26 buckets
    for (size_t at = line.find('('); at != std::string_view::npos && at + 5 <= line.size(); at = line.find('(', at + 1)) {
        char a = line[at + 1], b = line[at + 2];
        if (a < '0' || a > '9' || b < '0' || b > '9' || line[at + 3] != ':' || line[at + 4] != ' ') continue;
        size_t k = static_cast<size_t>((a - '0') * 10 + (b - '0'));
        if (k < start || k >= counts.size() || (seen >> k & 1)) continue;
        const size_t from = at + 5;
        // A count of digits up to its ")" or the end of the line, as dumps
        // write it, is read on the way; anything else is cut at the ")".
        uint64_t digits = 0;
        const size_t n = read_digits(line.substr(from), digits);
        const size_t end = from + n;
        std::optional<Int> v;
        if (n > 0 && n <= 19 && (end == line.size() || line[end] == ')')) {
            v = Int(digits);
            at = end;  // no "(" before it
        } else {
            const size_t to = line.find(')', from);
            v = read_count(line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        }
        if (!v) throw UnreadableNumberError("Cannot read a bucket count: " + std::string(line));
        sum += *v - counts[k];
        counts[k] = *v;
        seen |= uint64_t(1) << k;
        ++found;
    }
    return found;
}

std::vector<Int> stat_values(std::string_view line) {
    static const KeyValueForms forms(stat_strings().back(), false);
    auto form = forms.first_form(line);
    if (!form) return {};
    return forms.numbers(*form, line).value_or(std::vector<Int>{});
}

// A fixed text searched in every line of a window: the searcher is built once.
class Needle {
public:
    explicit Needle(std::string_view text) : text_(text), searcher_(text_.begin(), text_.end()) {}
    bool in(std::string_view line) const { return find(line) != std::string_view::npos; }
    // Where the text first starts in the line at or after `from`, or npos.
    size_t find(std::string_view line, size_t from = 0) const {
        if (from > line.size()) return std::string_view::npos;
        auto at = std::search(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), searcher_);
        return at == line.end() ? std::string_view::npos : static_cast<size_t>(at - line.begin());
    }

private:
    std::string text_;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
};

bool is_tag(const LatencySetup& setup, std::string_view line) {
    static const Needle prefix(LogLatency::HIST_TAG_PREFIX);
    // Each "histogram dump: " in the line is a place a tag may stand at;
    // the next cannot start inside it, as the text cannot overlap itself.
    for (size_t at = prefix.find(line); at != std::string_view::npos;
         at = prefix.find(line, at + LogLatency::HIST_TAG_PREFIX.size())) {
        if (std::any_of(setup.tags.begin(), setup.tags.end(), [&](const DumpTag& t) { return t.stands_at(line, at); }))
            return true;
    }
    return false;
}

std::string unit_name(std::string_view dump_unit) { return dump_unit == "usec" ? "us" : "ms"; }

Value& column(Map& row, const Value& key) {
    Value* v = row.find(key);
    if (!v) {
        row.set(key, Value::empty_map());
        v = row.find(key);
    }
    return *v;
}

// Feeds the carried line, then lines of the log, until the reader is done
// (true) or the log asks for a pause (false).
bool pump(DumpReader& reader, ServerLog& log, std::optional<TimedLine>& carried) {
    auto finished = [&] {
        carried = std::move(reader.next_line);
        return true;
    };
    if (carried) {
        const TimedLine held = std::move(*carried);
        carried.reset();
        const LineView view{held.time, held.line};
        if (reader.feed(&view)) return finished();
    }
    while (true) {
        auto step = log.next_line_view();
        if (step.paused()) return false;
        if (reader.feed(step ? &*step : nullptr)) return finished();
    }
}

}  // namespace

// ------------------------------------------------------------ rates

ShownRate shown_rate(double v, int decimals) {
    const uint64_t scale = decimals == 1 ? 10 : 100;
    const auto bits = std::bit_cast<uint64_t>(v);
    const auto exponent = static_cast<int>(bits >> 52 & 0x7FF);
    constexpr uint64_t kFraction = (uint64_t(1) << 52) - 1;
    if (exponent < 1023 + 46) {
        // Below 2^46 in size, as rates and shares are, the value is a whole
        // number of 53 bits over a power of two of at least 2^7: times the
        // scale it is rounded here in whole numbers, exactly. The text read
        // back is that whole number over the scale, which one division of
        // doubles rounds as reading the text does.
        const uint64_t mantissa = exponent == 0 ? bits & kFraction : (bits & kFraction) | (uint64_t(1) << 52);
        const int shift = 1075 - (exponent == 0 ? 1 : exponent);
        const uint64_t scaled = mantissa * scale;  // below 2^60
        uint64_t whole = 0;                        // and no half of it past 2^63
        if (shift < 64) {
            whole = scaled >> shift;
            const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
            if (rest > half || (rest == half && (whole & 1))) ++whole;
        }
        const bool negative = bits >> 63;  // -0.0 and what rounds to 0 from below keep their sign, as printf's
        char text[32];
        char* end = text;
        if (negative) *end++ = '-';
        end = std::to_chars(end, text + sizeof text, whole / scale).ptr;
        *end++ = '.';
        const uint64_t fraction = whole % scale;
        if (decimals == 2) *end++ = static_cast<char>('0' + fraction / 10);
        *end++ = static_cast<char>('0' + fraction % 10);
        const double value = static_cast<double>(whole) / static_cast<double>(scale);
        return ShownRate{std::string(text, end), negative ? -value : value};
    }
    char text[512];  // room for the 309 digits of the largest double
    char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
    ShownRate s{std::string(text, end)};
    std::from_chars(s.text.data(), s.text.data() + s.text.size(), s.value);  // as strtod reads it
    return s;
}

// ------------------------------------------------------------ tags

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What "[a-zA-Z0-9_-]" takes.
bool is_namespace_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Whether every character of the name stands for itself in an expression:
// letters, digits, "_", "-", "}", and "{" before a letter, where it cannot
// open a repeat count. Anything else leaves the name to the expression.
bool is_plain_name(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (is_namespace_char(c) || c == '}') continue;
        if (c == '{' && i + 1 < name.size() && is_letter(name[i + 1])) continue;
        return false;
    }
    return true;
}

}  // namespace

DumpTag::DumpTag(std::string name, bool any_namespace) : any_namespace_(any_namespace) {
    const bool plain = is_plain_name(name);
    name_ = std::move(name) + " ";
    if (!plain)
        expression_.emplace(std::string(LogLatency::HIST_TAG_PREFIX) + (any_namespace ? "{[a-zA-Z0-9_-]+}-" : "") +
                            name_);
}

bool DumpTag::stands_at(std::string_view line, size_t at) const {
    if (expression_) return expression_->search(line);
    std::string_view rest = line.substr(at + LogLatency::HIST_TAG_PREFIX.size());
    if (any_namespace_) {
        // The namespace is the run of its characters up to the first that
        // is not one, which "}" is not.
        if (rest.empty() || rest.front() != '{') return false;
        size_t end = 1;
        while (end < rest.size() && is_namespace_char(rest[end])) ++end;
        if (end == 1 || rest.substr(end, 2) != "}-") return false;
        rest.remove_prefix(end + 2);
    }
    return rest.starts_with(name_);
}

// ------------------------------------------------------------ reading dumps

DumpReader::DumpReader(const LatencySetup& setup, DateTime after, std::optional<DateTime> before)
    : setup_(setup), after_(after), before_(before) {}

bool DumpReader::done(const LineView* next) {
    if (dump) dump->stats = stats_;
    if (next) next_line = TimedLine{next->time, std::string(next->line)};
    return true;
}

// The dump being read is complete; `line` comes after it.
bool DumpReader::complete(const LineView* line) {
    in_buckets_ = false;
    if (!further_) {
        dump = current_;
        if (!setup_.summing && !setup_.relative_stat) return done(line);
        further_ = true;
        if (!before_) before_ = current_.time.plus_saturated(Seconds(LogLatency::NS_SLICE_SECONDS));
        return false;
    }
    dump->total += current_.total;
    add_into(dump->counts, current_.counts);
    return false;
}

bool DumpReader::feed(const LineView* line) {
    while (true) {
        if (!in_buckets_) {
            if (!line) return done(nullptr);
            const DateTime t = line->time;
            if (t < after_) return false;
            if (t > setup_.end_date || (before_ && t > *before_)) return done(line);
            const std::string_view text = line->line;
            if (setup_.relative_stat && LogReader::contains_substrings_in_order(text, stat_strings()))
                add_into(stats_, stat_values(text));
            if (is_tag(setup_, text)) {
                current_.total = read_total(text);
                current_.counts.assign(setup_.buckets, 0);
                counts_sum_ = 0;
                current_.time = t;
                current_.unit = text.find("usec") != std::string_view::npos ? "usec" : "msec";
                in_buckets_ = true;
                start_label_ = 0;
                line_after_tag_ = false;
            }
            return false;
        }
        // Lines that end inside a dump's buckets leave it unused.
        if (!line) return done(nullptr);
        if (line_after_tag_ && counts_sum_ >= current_.total) {
            if (complete(line)) return true;
            continue;
        }
        static const Needle bucket_line(LogLatency::HIST_BUCKET_LINE_SUBSTRING);
        if (bucket_line.in(line->line)) {
            size_t found = read_buckets(line->line, start_label_, current_.counts, counts_sum_);
            if (found == 0) {
                if (complete(line)) return true;
                continue;
            }
            start_label_ += found;
        }
        line_after_tag_ = true;
        return false;
    }
}

// ------------------------------------------------------------ rows

namespace {

// The tags, buckets and statistic the histogram's name asks for.
LatencySetup latency_setup(const LatencySettings& s) {
    LatencySetup setup;
    setup.end_date = s.end_date;
    const auto has = [&](std::string_view part) { return s.hist.find(part) != std::string::npos; };
    if (has("device-read-size") || has("device-write-size")) {
        setup.buckets = 26;
        setup.fixed_unit = "bytes";
    } else if (has("query-rec-count")) {
        setup.buckets = 26;
        setup.fixed_unit = "records";
    }
    static const Regex with_ns("^\\{.+\\}-[a-zA-Z0-9_-]+");
    if (s.ns) {
        setup.tags.emplace_back("{" + *s.ns + "}-" + s.hist, false);
    } else if (with_ns.search(s.hist)) {
        setup.tags.emplace_back(s.hist, false);
    } else {
        setup.tags.emplace_back(s.hist, false);
        setup.tags.emplace_back(s.hist, true);
        setup.summing = true;
    }
    if (s.relative_stats && s.hist == "batch-index") setup.relative_stat = "recs/sec";
    return setup;
}

// The rates of one slice, as its row shows them.
struct SliceRates {
    ShownRate ops;
    std::vector<ShownRate> above;  // per shown bucket
    std::vector<ShownRate> stats;
};

// One slice's rates from two dumps in a row, and the running sums and maxima
// of the closing row. A count below the older dump's stays the newer base.
class SliceTally {
public:
    SliceTally(std::vector<size_t> shown, bool relative_stat)
        : shown_(std::move(shown)), relative_stat_(relative_stat), above_sums_(shown_.size(), 0),
          above_max_(shown_.size(), 0) {}

    const std::vector<size_t>& shown() const { return shown_; }

    SliceRates add(const HistogramDump& old, HistogramDump& nd) {
        const Int slice_total = nd.total - old.total;
        std::vector<Int> slice_counts(nd.counts.size(), 0);
        for (size_t i = 0; i < nd.counts.size(); ++i) {
            if (nd.counts[i] < old.counts[i]) nd.counts[i] = old.counts[i];
            else slice_counts[i] = nd.counts[i] - old.counts[i];
        }
        const int64_t secs = nd.time.since(old.time).count();
        SliceRates r;
        r.ops = shown_rate(static_cast<double>(slice_total) / static_cast<double>(secs), 1);
        total_ops_ += slice_total;
        total_secs_ += secs;
        max_rate_ = slices_ == 0 ? r.ops.value : std::max(max_rate_, r.ops.value);
        r.above = above_shares(slice_counts, slice_total);
        if (relative_stat_) r.stats = stat_rates(old, nd, secs);
        ++slices_;
        return r;
    }

    // The averages and maxima under "avg" and "max"; nothing without a slice.
    void write_summary(Map& row, const std::vector<Value>& keys, const Value& ops_key, const Value& stat_key) const {
        if (slices_ == 0) return;
        for (size_t k = 0; k < shown_.size(); ++k) {
            Value& c = column(row, keys[k]);
            c[Value("avg")] = Value(fixed(above_sums_[k] / static_cast<double>(slices_), 2));
            c[Value("max")] = Value(fixed(above_max_[k], 2));
        }
        Value& ops = column(row, ops_key);
        ops[Value("avg")] = Value(fixed(static_cast<double>(total_ops_) / static_cast<double>(total_secs_), 1));
        ops[Value("max")] = Value(fixed(max_rate_, 1));
        if (relative_stat_ && !stat_totals_.empty() && !stat_max_.empty()) {
            Value& st = column(row, stat_key);
            st[Value("avg")] = Value(fixed(static_cast<double>(stat_totals_[0]) / static_cast<double>(total_secs_), 1));
            st[Value("max")] = Value(fixed(stat_max_[0], 1));
        }
    }

private:
    // The share of operations above each shown bucket, in percent.
    std::vector<ShownRate> above_shares(const std::vector<Int>& slice_counts, Int slice_total) {
        std::vector<double> pct(slice_counts.size(), 0);
        if (slice_total > 0)
            for (size_t i = 0; i < pct.size(); ++i)
                pct[i] = static_cast<double>(slice_counts[i]) / static_cast<double>(slice_total) * 100;
        std::vector<ShownRate> above(shown_.size());
        for (size_t k = 0; k < shown_.size(); ++k) {
            double a = 0;
            for (size_t j = shown_[k] + 1; j < pct.size(); ++j) a += pct[j];
            above[k] = shown_rate(a, 2);
            above_sums_[k] += above[k].value;
            above_max_[k] = slices_ == 0 ? above[k].value : std::max(above_max_[k], above[k].value);
        }
        return above;
    }

    std::vector<ShownRate> stat_rates(const HistogramDump& old, const HistogramDump& nd, int64_t secs) {
        std::vector<ShownRate> rates;
        std::vector<Int> values(std::max(nd.stats.size(), old.stats.size()), 0);
        for (size_t i = 0; i < values.size(); ++i) {
            Int now = i < nd.stats.size() ? nd.stats[i] : 0;
            values[i] = i < old.stats.size() && i < nd.stats.size() ? now - old.stats[i] : now;
            rates.push_back(shown_rate(static_cast<double>(values[i]) / static_cast<double>(secs), 1));
        }
        add_into(stat_totals_, values);
        if (stat_max_.size() < rates.size()) stat_max_.resize(rates.size(), 0);
        for (size_t i = 0; i < rates.size(); ++i)
            stat_max_[i] = slices_ == 0 ? rates[i].value : std::max(stat_max_[i], rates[i].value);
        return rates;
    }

    std::vector<size_t> shown_;
    bool relative_stat_;
    int64_t slices_ = 0, total_secs_ = 0;
    Int total_ops_ = 0;
    double max_rate_ = 0;
    std::vector<double> above_sums_, above_max_;
    std::vector<Int> stat_totals_;
    std::vector<double> stat_max_;
};

// The bucket columns of the current unit, made again when it changes.
class BucketKeys {
public:
    explicit BucketKeys(const std::vector<size_t>& shown) : shown_(shown) {}
    const std::vector<Value>& of(const std::string& unit) {
        if (unit != unit_ || keys_.empty()) {
            keys_.clear();
            for (size_t i : shown_) keys_.push_back(Value::tuple({Value(Int(1) << i), Value(unit)}));
            unit_ = unit;
        }
        return keys_;
    }

private:
    const std::vector<size_t>& shown_;
    std::vector<Value> keys_;
    std::string unit_;
};

// The measures of a log's rows. A row holds every measure the rows before
// it had, in the order they came, and those it has no value for are empty:
// after a change of unit the former unit's columns stay.
class RowColumns {
public:
    // The measure's text in the row being made; a new measure comes last.
    void set(const Value& key, std::string text) {
        // The measures come in the same order in every row: the one after
        // the last is tried first.
        const std::vector<Value>& keys = *keys_;
        if (next_ >= keys.size() || !(keys[next_] == key)) {
            next_ = 0;
            while (next_ < keys.size() && !(keys[next_] == key)) ++next_;
            if (next_ == keys.size()) {
                // The rows made so far keep the measures they had.
                auto more = std::make_shared<std::vector<Value>>(keys);
                more->push_back(key);
                keys_ = std::move(more);
                cells_.emplace_back();
            }
        }
        cells_[next_++] = Value(std::move(text));
    }

    // The row made, as cells under the measures; the measures stay for the next.
    void take(TimedRow& row) {
        row.columns = keys_;
        row.cells = std::move(cells_);
        cells_.assign(keys_->size(), Value());
        next_ = 0;
    }

    // Every measure with an empty map: what the closing row is written into.
    Map empty_row() const {
        Map row;
        for (const auto& key : *keys_) row.set(key, Value::empty_map());
        return row;
    }

private:
    std::shared_ptr<const std::vector<Value>> keys_ = std::make_shared<const std::vector<Value>>();
    std::vector<Value> cells_;  // none for a measure without a value
    size_t next_ = 0;
};

// The time a row stands at: the dump's, rounded up to ten seconds if asked.
DateTime row_time_of(const DateTime& t, bool rounding_time) {
    if (rounding_time && t.second_of_minute() % 10 != 0) return t.plus_saturated(Seconds(10 - t.second_of_minute() % 10));
    return t;
}

}  // namespace

Stream<TimedRow> LogLatency::compute_latency(ServerLog& log, LatencySettings s) {
    if (s.hist.empty() || s.bucket_count < 1 || s.every_nth < 1 || !s.slice || s.slice->count() <= 0) co_return;
    const LatencySetup setup = latency_setup(s);
    const Seconds slice = *s.slice > Seconds(1) ? *s.slice - Seconds(1) : *s.slice;
    std::vector<size_t> shown;
    for (size_t i = 0; i < setup.buckets && shown.size() < static_cast<size_t>(s.bucket_count);
         i += static_cast<size_t>(s.every_nth))
        shown.push_back(i);
    SliceTally tally(std::move(shown), setup.relative_stat.has_value());
    BucketKeys bucket_keys(tally.shown());
    const Value ops_key = Value::tuple({Value("ops/sec"), Value()});
    const Value stat_key = Value::tuple({Value(setup.relative_stat.value_or("")), Value()});
    RowColumns columns;
    Map closing_row;
    std::optional<TimedLine> carried;

    DumpReader first(setup, s.from, std::nullopt);
    while (!pump(first, log, carried)) co_yield pause;
    if (first.dump) {
        HistogramDump old = std::move(*first.dump);
        std::string unit = setup.fixed_unit.value_or(unit_name(old.unit));
        while (s.end_date > old.time) {
            DumpReader next(setup, old.time.plus_saturated(slice), std::nullopt);
            while (!pump(next, log, carried)) co_yield pause;
            if (!next.dump) break;
            HistogramDump nd = std::move(*next.dump);
            if (!setup.fixed_unit) unit = unit_name(nd.unit);
            SliceRates rates = tally.add(old, nd);
            const DateTime row_time = row_time_of(nd.time, s.rounding_time);
            const auto& keys = bucket_keys.of(unit);
            for (size_t k = 0; k < keys.size(); ++k) columns.set(keys[k], std::move(rates.above[k].text));
            columns.set(ops_key, std::move(rates.ops.text));
            if (setup.relative_stat)
                columns.set(stat_key, rates.stats.empty() ? std::string("-") : std::move(rates.stats[0].text));
            TimedRow out{false, row_time};
            columns.take(out);
            co_yield out;
            old = std::move(nd);
        }
        closing_row = columns.empty_row();
        tally.write_summary(closing_row, bucket_keys.of(unit), ops_key, stat_key);
    }
    TimedRow closing{true, DateTime(), Value(std::move(closing_row))};
    co_yield closing;
}

}  // namespace zv::log_analyzer
