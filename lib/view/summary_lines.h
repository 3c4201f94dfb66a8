// The lines of the summary's list view: a name and its information aligned
// at one column, the usage and data-usage lines built from their records,
// and the numbered list that holds them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/types.h"

namespace zv {

class SummaryLine {
public:
    SummaryLine(std::string name, std::string info) : name_(std::move(name)), info_(std::move(info)) {}
    // The name padded to 25 characters, ":  ", the information.
    std::string str() const;

protected:
    std::string name_, info_;
};

class SummaryUsageLine : public SummaryLine {
public:
    // "Total {total}, {used_pct:.2f}% used ({used}), {avail_pct:.2f}% available {con_str}({avail})"
    static constexpr const char* DEFAULT_FORMAT =
        "Total {total}, {used_pct:.2f}% used ({used}), {avail_pct:.2f}% available {con_str}({avail})";
    // A `format` names the fields {total}, {used}, {avail}, {used_pct},
    // {avail_pct} and {con_str}. Giving both `contiguous` and a format throws
    // std::invalid_argument. Without `used` the line cannot be built
    // (std::invalid_argument). A record lacking a field the format needs
    // gives "<used> used".
    SummaryUsageLine(std::string name, const SummaryStorageUsageDict& usage, bool contiguous = false,
                     std::optional<std::string> format = std::nullopt);
};

class SummaryLicenseLine : public SummaryLine {
public:
    SummaryLicenseLine(const SummaryClusterLicenseAggDict& aggregate, bool compression_enabled);
};

class NumberedList {
public:
    void add(const SummaryLine& line) { lines_.push_back(line.str()); }
    // Each line as "   <n>." padded to 3, two blanks and the line, numbered from 1.
    std::string str() const;
    bool empty() const { return lines_.empty(); }

private:
    std::vector<std::string> lines_;
};

}  // namespace zv
