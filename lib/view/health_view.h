// The health report: the debug messages, the exception lists, the status
// summary and the assertion results by level and category, on the current
// output or appended to a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

struct HealthView {
    // Layout constants of the health report printer.
    static constexpr int H1_offset = 13;
    static constexpr int H2_offset = 15;
    static constexpr int H_width = 80;

    // A health result map as a report: debug messages, the exception lists
    // (with `debug`), the status summary and the assertion results by level
    // and category. With `output_file` the report is appended to that file
    // (the current output when it cannot be opened). The category filter
    // holds upper-case levels in order; a level filter other than CRITICAL,
    // WARNING or INFO shows every level.
    static void print_health_output(const Value& result, bool verbose = false, bool debug = false,
                                    const std::optional<std::string>& output_file = std::nullopt,
                                    const std::vector<std::string>& category_filter = {},
                                    const std::optional<std::string>& level_filter = std::nullopt);
    // Each key on a line of its own after `padding`; a map's entries below
    // it indented by two more blanks, any other value after " : ".
    static void print_dict(const Value& map, const std::string& padding = " ");
    // A saved value as the report shows it: whole numbers and number texts
    // with "," between thousands, floats with at most six decimals.
    static std::string _format_value(const Value& value, bool formatting);
};

}  // namespace zv
