/*
 * Converts between calendar text and a count of seconds since the start of year 1, without time
 * zones or the C library's calendar functions. Dates go through day numbers in both directions,
 * and a DateTime made here stays between the first second of year 1 and the last of year 9999.
 * Parsing tries a fixed-column reader first, which remembers the last day it read per thread, and
 * falls back to a cursor-based reader that accepts looser spacing and explains failures.
 */
#include "lib/utils/civil_time.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "lib/utils/constants.h"

namespace zv {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
constexpr int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097
    // + 135080 - 719468 = 0.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int64_t year;
    int month, day;
};

// The inverse of days_from_civil, with the same March-based years and 400-year eras of 146097
// days.
constexpr Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The divisions take out the leap days before dividing by 365, so the last day of a leap year
    // does not spill into the next: doe 135080 becomes 134991 and gives year 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

// Shifts the 1970-based day numbers so that 0001-01-01 is day 0; str() adds it back.
constexpr int64_t kEpochDays = days_from_civil(1, 1, 1);
constexpr int64_t kMaxSeconds = (days_from_civil(10000, 1, 1) - kEpochDays) * 86400 - 1;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be in 1..12, since it indexes the table; from_civil checks it first.
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A small cursor over the text being read.
struct Cursor {
    // Reading steps move `i` past what they accept and leave it in place when they fail; `i` never
    // passes the end of the text.
    std::string_view s;
    size_t i = 0;

    bool blanks() {
        size_t start = i;
        while (i < s.size() && is_blank(s[i])) ++i;
        return i > start;
    }
    bool lit(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // One to `max_digits` digits.
    std::optional<int> number(size_t max_digits, size_t min_digits = 1) {
        // Stops at max_digits even if more digits follow, so number(2) on "123" yields 12 and
        // leaves the 3 for the next step. The callers' limit of four digits also keeps the sum
        // within int.
        size_t start = i;
        int v = 0;
        while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
        if (i - start < min_digits) {
            i = start;
            return std::nullopt;
        }
        return v;
    }
    std::optional<int> month() {
        if (s.size() - i < 3) return std::nullopt;
        for (size_t m = 0; m < kMonths.size(); ++m) {
            bool same = true;
            for (size_t k = 0; k < 3 && same; ++k) same = lower_ascii(s[i + k]) == lower_ascii(kMonths[m][k]);
            if (same) {
                i += 3;
                return static_cast<int>(m) + 1;
            }
        }
        return std::nullopt;
    }
};

}  // namespace

std::optional<DateTime> DateTime::from_civil(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    int64_t days = days_from_civil(year, month, day) - kEpochDays;
    return DateTime(days * 86400 + hour * 3600 + minute * 60 + second);
}

std::optional<DateTime> DateTime::plus(Seconds d) const {
    int64_t s = 0;
    // Rejects a sum that overflows 64 bits as well as one outside the supported years.
    if (__builtin_add_overflow(seconds_, d.count(), &s) || s < 0 || s > kMaxSeconds) return std::nullopt;
    return DateTime(s);
}

DateTime DateTime::plus_saturated(Seconds d) const {
    int64_t s = 0;
    // After an overflow `s` holds a wrapped value, so the sign of the step decides which end of
    // the range to take.
    if (__builtin_add_overflow(seconds_, d.count(), &s)) s = d.count() < 0 ? 0 : kMaxSeconds;
    if (s < 0) s = 0;
    if (s > kMaxSeconds) s = kMaxSeconds;
    return DateTime(s);
}

std::string DateTime::str() const {
    // Splits into whole days and the second of the day; this needs a count that is not negative. A
    // rest of 81614 prints as 22:40:14.
    const int64_t days = seconds_ / 86400, rest = seconds_ % 86400;
    const Civil c = civil_from_days(days + kEpochDays);
    // Written digit by digit: pages print a great many of these.
    char buf[20];
    // Writes exactly two digits, so `v` must be in 0..99; the year is therefore written as two
    // halves, 2011 as 20 and 11.
    auto two = [&](size_t at, int64_t v) {
        buf[at] = static_cast<char>('0' + v / 10);
        buf[at + 1] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(buf, kMonths[c.month - 1].data(), 3);
    buf[3] = buf[6] = buf[11] = ' ';
    buf[14] = buf[17] = ':';
    two(4, c.day);
    two(7, c.year / 100);
    two(9, c.year % 100);
    two(12, rest / 3600);
    two(15, rest / 60 % 60);
    two(18, rest % 60);
    return std::string(buf, sizeof buf);
}

namespace {

// Gives -1 unless both characters are digits; the caller guarantees that at + 1 lies inside the
// text.
int two_digits(std::string_view s, size_t at) {
    char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// The layout every server line has, "Sep 22 2011 22:40:14", read without
// the general reader's steps; none when the text is laid out otherwise.
std::optional<DateTime> parse_fixed(std::string_view text) {
    if (text.size() != 20 || text[3] != ' ' || text[6] != ' ' || text[11] != ' ' || text[14] != ':' || text[17] != ':')
        return std::nullopt;
    int h = two_digits(text, 12), m = two_digits(text, 15), sec = two_digits(text, 18);
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return std::nullopt;
    // Lines come in runs of one day: the day's start is read once per run.
    thread_local char last_date[11] = {};
    // Kept per thread, so no lock is needed. Only a valid date is stored, and a bad one leaves the
    // previous pair intact.
    thread_local std::optional<DateTime> last_day;
    if (!last_day || std::memcmp(last_date, text.data(), 11) != 0) {
        Cursor c{text};
        auto mon = c.month();
        int day = two_digits(text, 4), hi = two_digits(text, 7), lo = two_digits(text, 9);
        if (!mon || day < 0 || hi < 0 || lo < 0) return std::nullopt;
        auto start = DateTime::from_civil(hi * 100 + lo, *mon, day, 0, 0, 0);
        if (!start) return std::nullopt;
        std::memcpy(last_date, text.data(), 11);
        last_day = start;
    }
    return last_day->plus(Seconds(h * 3600 + m * 60 + sec));
}

}  // namespace

std::optional<DateTime> parse_datetime(std::string_view text, std::string* reason) {
    // A failure here is not final: "Sep 2 2011 9:05:07" misses the fixed columns but passes below,
    // and bad text goes on to get its reason.
    if (auto t = parse_fixed(text)) return t;
    Cursor c{text};
    std::optional<int> mon, day, year, hour, minute, second;
    // The steps run left to right and stop at the first failure, so each dereferenced value is
    // already set. Seconds 60 and 61 pass this stage and are refused by from_civil, which gives
    // them a message of their own.
    bool read = (mon = c.month()) && c.blanks() && (day = c.number(2)) && c.blanks() && (year = c.number(4, 4)) &&
                c.blanks() && (hour = c.number(2)) && *hour <= 23 && c.lit(':') && (minute = c.number(2)) &&
                *minute <= 59 && c.lit(':') && (second = c.number(2)) && *second <= 61;
    if (read && (*day < 1 || *day > 31)) read = false;
    if (!read) {
        if (reason)
            *reason = "time data '" + std::string(text) + "' does not match format '" + std::string(DT_FMT) + "'";
        return std::nullopt;
    }
    // Text left after a complete time is an error, trailing blanks included.
    if (c.i != text.size()) {
        if (reason) *reason = "unconverted data remains: " + std::string(text.substr(c.i));
        return std::nullopt;
    }
    auto t = DateTime::from_civil(*year, *mon, *day, *hour, *minute, *second);
    if (!t && reason) *reason = *second > 59 ? "second must be in 0..59" : "day is out of range for month";
    return t;
}

}  // namespace zv
