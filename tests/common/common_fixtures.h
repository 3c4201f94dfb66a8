// Small builders for the per-node maps the derived statistics read.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {
// Failure messages show values in their text form.
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.repr(); }
inline void PrintTo(const SummaryStorageUsageDict& u, std::ostream* os) {
    auto value = [](const std::optional<Value>& v) { return v ? v->repr() : std::string("-"); };
    auto pct = [](const std::optional<double>& d) { return d ? format_float(*d) : std::string("-"); };
    *os << "{total " << value(u.total) << ", used " << value(u.used) << ", used_pct " << pct(u.used_pct)
        << ", avail " << value(u.avail) << ", avail_pct " << pct(u.avail_pct) << "}";
}
}  // namespace zv

namespace zv::test {

// Node keys of a small fake cluster.
inline constexpr const char* N1 = "10.0.0.1:3000";
inline constexpr const char* N2 = "10.0.0.2:3000";
inline constexpr const char* N3 = "10.0.0.3:3000";

inline Value map_of(std::initializer_list<Map::Entry> entries) { return Value(Map(entries)); }

inline Value list_of(std::initializer_list<Value> items) {
    Value out = Value::empty_list();
    for (const auto& v : items) out.push_back(v);
    return out;
}

inline Value ints(const std::vector<long long>& items) {
    Value out = Value::empty_list();
    for (long long v : items) out.push_back(Value(v));
    return out;
}

inline Value set_key(const char* ns, const char* set) { return Value::tuple({Value(ns), Value(set)}); }

}  // namespace zv::test
