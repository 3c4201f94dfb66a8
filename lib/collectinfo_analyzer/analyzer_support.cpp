/*
 * Picks timestamps and entries out of a getter's result and turns absent or malformed input into
 * empty values, so that callers can loop and look up without testing first.
 */
#include "lib/collectinfo_analyzer/analyzer_support.h"

#include <algorithm>

namespace zv::collectinfo {

std::vector<std::string> ascending_timestamps(const Value& data) {
    std::vector<std::string> out;
    if (!data.is_map()) return out;
    for (const auto& [key, entry] : data.as_map()) out.push_back(key.str());
    // Text order equals time order as long as the keys are zero-padded with the largest unit
    // first.
    std::sort(out.begin(), out.end());
    return out;
}

Value entry_at(const Value& data, const std::string& timestamp) {
    if (!data.is_map()) return Value::empty_map();
    const Value* entry = data.find(Value(timestamp));
    // A None entry counts as missing.
    if (!entry || entry->is_none()) return Value::empty_map();
    return *entry;
}

bool has_data(const Value& v) { return !v.is_none() && !v.is_error() && !v.empty(); }

ViewOptions options_at(const ModifierMap& mods, const ShowFlags& flags, const std::string& timestamp) {
    ViewOptions o = show_view_options(mods, flags);
    o.timestamp = timestamp;
    return o;
}

ViewOptions options_at(const std::string& timestamp) {
    ViewOptions o;
    o.timestamp = timestamp;
    return o;
}

}  // namespace zv::collectinfo
