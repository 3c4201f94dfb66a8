/*
 * Turns a raw histogram reply into a record with the histogram's name, its bucket data and,
 * depending on the reply's form, a width or units. parse_raw_histogram filters out replies that
 * are empty or not text, then picks one of three parsers, by version flag first and by scale
 * second. The two parsers that give a width read their figures through whole_number, and its
 * std::invalid_argument passes straight to the caller. No state is kept between calls.
 */
#include "lib/utils/common/raw_histogram.h"

#include <stdexcept>
#include <vector>

#include "lib/utils/constants.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

// A whole number as the server writes it (surrounding blanks allowed).
Int whole_number(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    // Must come before substr: with b at npos, substr would throw std::out_of_range instead of the
    // std::invalid_argument callers are told to expect.
    if (b == std::string::npos) throw std::invalid_argument("invalid whole number: ''");
    std::string t = text.substr(b, e - b + 1);
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) throw std::invalid_argument("invalid whole number: '" + text + "'");
    // Counted as magnitude, so that the most negative count still fits; a
    // count past what a value holds is damaged output, not a number.
    constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 127;
    const bool negative = t[0] == '-';
    unsigned __int128 v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') throw std::invalid_argument("invalid whole number: '" + text + "'");
        const unsigned digit = static_cast<unsigned>(t[i] - '0');
        // Tested before multiplying, so v never passes the limit. With a limit of 128 and v = 12,
        // digit 8 gives (128 - 8) / 10 = 12 and is accepted, while digit 9 gives 119 / 10 = 11 and
        // is refused.
        if (v > (kLimit - digit) / 10) throw std::invalid_argument("whole number out of range: '" + text + "'");
        v = v * 10 + digit;
    }
    if (!negative && v == kLimit) throw std::invalid_argument("whole number out of range: '" + text + "'");
    // The negation is done on the unsigned value, where wrapping is defined, so a magnitude of
    // exactly 2^127 becomes the lowest Int.
    return negative ? static_cast<Int>(-v) : static_cast<Int>(v);
}

Value old_histogram(std::string_view name, std::string_view reply) {
    std::vector<std::string> fields = split(reply, ",");
    if (fields.size() < 2) throw std::invalid_argument("histogram reply without a bucket width");
    std::string& last = fields.back();
    // Cuts the terminator, which whole_number would refuse: "x,10,5,0,3;" gives width 10 and data
    // 5, 0, 3. Without a ";" find returns npos and the field stays whole.
    last = last.substr(0, last.find(';'));
    Value rec;
    rec["histogram"] = std::string(name);
    rec["width"] = whole_number(fields[1]);
    Value data = Value::empty_list();
    for (size_t i = 2; i < fields.size(); ++i) data.push_back(whole_number(fields[i]));
    rec["data"] = std::move(data);
    return rec;
}

Value new_linear_histogram(std::string_view name, std::string_view reply) {
    Value found = Value::empty_map();
    for (const auto& field : split(reply, ":")) {
        auto parts = split(field, "=");
        if (parts.size() < 2) continue;
        if (parts[0] == "units" || parts[0] == "bucket-width" || parts[0] == "buckets") found[parts[0]] = parts[1];
    }
    if (found.empty()) return Value::empty_map();
    const Value* buckets = found.find("buckets");
    const Value* width = found.find("bucket-width");
    // A reply with none of the three known fields gives an empty map above; one with some of them
    // but no buckets or width is broken. Units may be missing and are then left out of the record.
    if (!buckets || !width) throw std::invalid_argument("histogram reply without buckets or bucket-width");
    Value rec;
    rec["histogram"] = std::string(name);
    if (const Value* units = found.find("units")) rec["units"] = *units;
    rec["width"] = whole_number(width->as_text());
    Value data = Value::empty_list();
    for (const auto& piece : split(buckets->as_text(), ",")) data.push_back(whole_number(piece));
    rec["data"] = std::move(data);
    return rec;
}

Value new_log_histogram(std::string_view name, std::string_view reply) {
    std::vector<std::string> fields = split(reply, ":");
    auto first = split(fields[0], "=");
    if (first.size() < 2) throw std::invalid_argument("histogram reply without units");
    if (first[0] != "units") return Value::empty_map();
    Value rec;
    rec["units"] = first[1];
    rec["data"] = Value::empty_map();
    rec["histogram"] = std::string(name);
    // Taken after rec has all its keys, so the reference need not survive another insertion.
    Map& data = rec["data"].as_map();
    for (size_t i = 1; i < fields.size(); ++i) {
        auto parts = split(fields[i], "=");
        if (parts.size() < 2) continue;
        std::string label = parts[0];
        // "[1K-2K)=5" is stored as "1K-2K" with the count kept as the text "5". Each end is
        // checked for emptiness separately, since removing ")" may leave nothing.
        if (!label.empty() && label.back() == ')') label.pop_back();
        if (!label.empty() && label.front() == '[') label.erase(0, 1);
        data.set(Value(label), Value(parts[1]));
    }
    return rec;
}

}  // namespace

Value parse_raw_histogram(std::string_view histogram, const Value& histogram_data, HistogramScale scale,
                          bool new_histogram_version) {
    if (!histogram_data.is_text() || histogram_data.as_text().empty()) return Value::empty_map();
    const std::string& reply = histogram_data.as_text();
    if (!new_histogram_version) return old_histogram(histogram, reply);
    if (scale == HistogramScale::Logarithmic) return new_log_histogram(histogram, reply);
    return new_linear_histogram(histogram, reply);
}

bool is_new_histogram_version(std::string_view build) {
    if (build.empty()) return false;
    try {
        return version_at_least(build, SERVER_NEW_HISTOGRAM_FIRST_VERSION);
    } catch (const VersionCompareError&) {
        return false;
    }
}

}  // namespace zv
