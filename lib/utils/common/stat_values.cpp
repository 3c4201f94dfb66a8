/*
 * Reads single figures out of loosely typed maps, giving an empty optional or "" where there is
 * nothing usable. The keyed readers find the value through entry or first_entry and pass it to
 * as_int or as_float, which leave text to convert_value and then check the type that came back.
 */
#include "lib/utils/common/stat_values.h"

#include <cmath>

#include "lib/utils/util.h"

namespace zv::stat_values {

const Value* entry(const Value& map, std::string_view key) {
    return map.find_text(key);
}

// Presence decides, not readability: if the first key holds "max" and the second "5", first_int
// gives nothing rather than 5.
const Value* first_entry(const Value& map, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
        if (const Value* v = entry(map, k)) return v;
    return nullptr;
}

std::optional<Int> as_int(const Value& v) {
    if (v.is_double()) {  // a fraction is no whole number
        double d = v.as_double();
        // The bound keeps the cast below within Int's range; 12.0 passes as 12.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 1e38) return std::nullopt;
        return static_cast<Int>(d);
    }
    auto converted = convert_value(v, ValueType::Int);
    if (!converted || !converted->is_int()) return std::nullopt;
    return converted->as_int();
}

std::optional<double> as_float(const Value& v) {
    auto converted = convert_value(v, ValueType::Float);
    if (!converted || !converted->is_double() || !std::isfinite(converted->as_double())) return std::nullopt;
    return converted->as_double();
}

std::optional<Int> int_at(const Value& map, std::string_view key) {
    const Value* v = entry(map, key);
    return v ? as_int(*v) : std::nullopt;
}

std::optional<Int> first_int(const Value& map, std::initializer_list<std::string_view> keys) {
    const Value* v = first_entry(map, keys);
    return v ? as_int(*v) : std::nullopt;
}

std::optional<double> first_float(const Value& map, std::initializer_list<std::string_view> keys) {
    const Value* v = first_entry(map, keys);
    return v ? as_float(*v) : std::nullopt;
}

std::string text_at(const Value& map, std::string_view key) {
    const Value* v = entry(map, key);
    return v ? v->str() : std::string();
}

bool flash_or_pmem(std::string_view backing) { return backing == "flash" || backing == "pmem"; }

// Relies on the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The cast is unchecked, so d
// must be finite and within range.
Int round_half_even(double d) { return static_cast<Int>(std::nearbyint(d)); }

}  // namespace zv::stat_values
