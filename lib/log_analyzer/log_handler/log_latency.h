// Latency rows from the histogram dumps a server writes into its log. A dump
// is a tag line with a cumulative total and bucket lines with cumulative
// counts per power-of-two bucket; each row is the difference of two dumps:
// operations per second and the share of operations above 2^i units, with
// a closing row of averages and maxima. Only the previous dump and running
// sums are kept, so any window runs in constant memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log_analyzer/log_handler/server_log.h"
#include "lib/log_analyzer/log_handler/stream.h"
#include "lib/utils/civil_time.h"
#include "lib/utils/regex.h"

namespace zv::log_analyzer {

// What one histogram command asks of a log's lines.
struct LatencySettings {
    std::string hist;
    std::optional<Seconds> slice;  // none: did not read
    DateTime from;                 // the later of the window start and the log's first time
    DateTime end_date;             // the window end
    int64_t bucket_count = 3;
    int64_t every_nth = 1;
    bool rounding_time = true;
    std::optional<std::string> ns;
    bool relative_stats = false;
};

// One dump as read, several summed when they belong to one moment.
struct HistogramDump {
    Int total = 0;
    std::vector<Int> counts;
    DateTime time;
    std::vector<Int> stats;
    std::string unit;  // "msec" or "usec", from the tag line
};

// A rate as a row shows it, "%.1f" or "%.2f" of the value (its exact
// binary value rounded, halves to even, as printf writes it), and the
// value that text reads back as: what the closing row sums and compares is
// what the rows show. The text is written once, as the text of the value
// read back is the same text.
struct ShownRate {
    std::string text;
    double value = 0;
};
ShownRate shown_rate(double v, int decimals);

// One tag line form of a histogram's dumps: "histogram dump: " and the
// histogram's name, as an expression (the name is typed as one). A name of
// plain characters, as names are, is matched by comparisons that find
// exactly what the expression finds, since the expression runs on every
// tag line of every histogram in the window.
class DumpTag {
public:
    // The name alone, or the name after any "{<namespace>}-" when `any_namespace`.
    DumpTag(std::string name, bool any_namespace);
    // Whether the tag stands in the line at the "histogram dump: " that
    // starts at `at` (an expression is searched in the whole line).
    bool stands_at(std::string_view line, size_t at) const;

private:
    std::string name_;  // with the blank after it
    bool any_namespace_;
    std::optional<Regex> expression_;  // for a name that is not plain
};

// The histogram's tags, buckets and statistic, fixed for one command.
struct LatencySetup {
    std::vector<DumpTag> tags;
    bool summing = false;
    size_t buckets = 17;
    std::optional<std::string> fixed_unit;  // sizes and counts: their own unit
    std::optional<std::string> relative_stat;  // the column of the relative statistic
    DateTime end_date;
};

// Reads one dump (and, when summing, the dumps of the same moment after
// it) from lines fed one at a time.
class DumpReader {
public:
    DumpReader(const LatencySetup& setup, DateTime after, std::optional<DateTime> before);
    // Takes the next line (null: the lines have ended). True once reading
    // is over: `dump` holds the dump found, if any, and `next_line` (a
    // copy) the line to continue from. Throws for a total or count that
    // does not read.
    bool feed(const LineView* line);

    std::optional<HistogramDump> dump;
    std::optional<TimedLine> next_line;

private:
    bool done(const LineView* next);
    bool complete(const LineView* line);

    const LatencySetup& setup_;
    DateTime after_;
    std::optional<DateTime> before_;
    bool in_buckets_ = false;
    bool further_ = false;  // reading the dumps added to the first
    HistogramDump current_;
    Int counts_sum_ = 0;  // of current_.counts
    size_t start_label_ = 0;
    bool line_after_tag_ = false;
    std::vector<Int> stats_;
};

class LogLatency {
public:
    static constexpr std::string_view HIST_TAG_PREFIX = "histogram dump: ";
    static constexpr std::string_view HIST_BUCKET_LINE_SUBSTRING = "hist.c:";
    static constexpr int NS_SLICE_SECONDS = 5;

    // The rows of the dumps in the lines the log's next_line_view gives,
    // ending with the closing row; nothing at all for a missing name, a
    // bucket count or step below 1, or a slice that did not read or is not
    // positive. The log is asked for its lines directly, not through a
    // stream of them, which would add a coroutine's step to every line.
    static Stream<TimedRow> compute_latency(ServerLog& log, LatencySettings settings);
};

}  // namespace zv::log_analyzer
