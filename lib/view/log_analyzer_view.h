// The log analyzer's outputs: matching lines, counts per slice, and the
// difference and latency pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

struct LogAnalyzerView {
    // Matching log lines, printed as they are; nothing for blank text.
    static void show_grep(std::string_view title, std::string_view grep_result);
    // {file key: {"count_result": {time: count, ..., "total": count}}}.
    static void show_grep_count(std::string_view title, const Value& grep_result, int title_every_nth = 0);
    // {file key: {"value": {time: list, "diff_end": bool}, "diff": {time: list}}}:
    // a Total, a Diff and a separator column per file, then the red
    // several-writers note when a file saw several writers.
    static void show_grep_diff(std::string_view title, const Value& grep_result, int title_every_nth = 0);
    // {file key: {(threshold, unit) | ("ops/sec", none) | (statistic, none):
    // {time: text}}}. False when the page showed nothing or the latency
    // units changed within it (after the two warning lines): the histogram
    // command stops there.
    static bool show_log_latency(std::string_view title, const Value& grep_result, int title_every_nth = 0);
    // The keys that read as DT_FMT times, in time order and written back in
    // that form, then the other keys in text order.
    static std::vector<std::string> _sort_list_with_string_and_datetime(const std::vector<std::string>& keys);
};

}  // namespace zv
