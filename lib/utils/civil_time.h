// Naive civil date-times as the server writes them in its logs (no zone
// applied, no locale, no mktime), whole seconds only, read and written in
// the DT_FMT form that log pages and options use ("Sep 22 2011 22:40:14").
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

using Seconds = std::chrono::seconds;

// Seconds since 0001-01-01 00:00:00 of the proleptic Gregorian calendar;
// years 1 to 9999, as the server's logs and the user's options can name.
class DateTime {
public:
    constexpr DateTime() = default;
    // None outside the calendar or for fields out of range.
    static std::optional<DateTime> from_civil(int year, int month, int day, int hour, int minute, int second);

    int64_t seconds() const { return seconds_; }
    auto operator<=>(const DateTime&) const = default;

    // The time moved by `d`, or none when that leaves years 1 to 9999.
    std::optional<DateTime> plus(Seconds d) const;
    // As plus, but held at the calendar's ends.
    DateTime plus_saturated(Seconds d) const;
    Seconds since(DateTime earlier) const { return Seconds(seconds_ - earlier.seconds_); }
    DateTime truncated_to_hour() const { return DateTime(seconds_ - seconds_ % 3600); }
    int second_of_minute() const { return static_cast<int>(seconds_ % 60); }

    // "%b %d %Y %H:%M:%S" with English month names.
    std::string str() const;

private:
    explicit constexpr DateTime(int64_t s) : seconds_(s) {}
    int64_t seconds_ = 0;
};

// The whole text read as "%b %d %Y %H:%M:%S": month names in any case, one
// or two digits for day and clock fields, blanks between the parts. When it
// does not read, `reason` (if given) receives why, as "time data '<text>'
// does not match format '<format>'", "unconverted data remains: <rest>" or
// "day is out of range for month".
std::optional<DateTime> parse_datetime(std::string_view text, std::string* reason = nullptr);

}  // namespace zv
