#include "lib/utils/sizes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "lib/utils/util.h"

namespace zv {

namespace {
constexpr double K = 1024.0;

constexpr UnitTable::Unit kByte[] = {{K * K * K * K * K, " PB", ""}, {K * K * K * K, " TB", ""},
                                     {K * K * K, " GB", ""},         {K * K, " MB", ""},
                                     {K, " KB", ""},                 {1, " B ", ""}};
constexpr UnitTable::Unit kByteVerbose[] = {{K * K * K * K * K, " petabyte ", " petabytes"},
                                            {K * K * K * K, " terabyte ", " terabytes"},
                                            {K * K * K, " gigabyte ", " gigabytes"},
                                            {K * K, " megabyte ", " megabytes"},
                                            {K, " kilobyte ", " kilobytes"},
                                            {1, " byte     ", " bytes    "}};
constexpr UnitTable::Unit kSi[] = {{1e15, " P", ""}, {1e12, " T", ""}, {1e9, " G", ""},
                                   {1e6, " M", ""},  {1e3, " K", ""},  {1, "  ", ""}};
constexpr UnitTable::Unit kTime[] = {{86400, " days", ""}, {3600, " hrs ", ""}, {60, " mins", ""}, {1, " secs", ""}};
}  // namespace

constinit const UnitTable byte{kByte};
constinit const UnitTable byte_verbose{kByteVerbose};
constinit const UnitTable si{kSi};
constinit const UnitTable si_float{kSi};
constinit const UnitTable time{kTime};

const std::vector<const UnitTable*>& systems() {
    static const std::vector<const UnitTable*> all = {&byte, &byte_verbose, &si, &si_float, &time};
    return all;
}

std::string size(double n, const UnitTable& table) {
    const UnitTable::Unit* unit = &table.units.back();
    for (const auto& u : table.units)
        if (n >= u.factor) {
            unit = &u;
            break;
        }
    double q = n / unit->factor;
    // fmt writes what "%0.3f" writes (the exact binary value, rounded alike)
    // at a fraction of printf's cost; tables format sizes by the million.
    const std::string_view suffix = (!unit->plural.empty() && q != 1.0) ? unit->plural : unit->suffix;
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.3f}"), q);
    out.append(suffix);
    return fmt::to_string(out);
}

std::string size(const Value& n, const UnitTable& table) {
    return size(n.is_number() ? n.as_double() : n.is_bool() ? (n.as_bool() ? 1.0 : 0.0) : std::nan(""), table);
}

bool is_file_size(const Value& v) {
    std::string text = v.str();
    auto reads_as_float = [](const std::string& t) {
        return convert_value(Value(t), ValueType::Float).has_value();
    };
    if (reads_as_float(text)) return true;
    for (const UnitTable* table : systems()) {
        for (const auto& u : table->units) {
            for (std::string_view suffix : {u.suffix, u.plural}) {
                if (suffix.empty()) continue;
                std::string rest;
                for (size_t i = 0; i < text.size();) {
                    if (text.compare(i, suffix.size(), suffix) == 0) {
                        i += suffix.size();
                    } else {
                        rest += text[i++];
                    }
                }
                if (reads_as_float(rest)) return true;
            }
        }
    }
    return false;
}

}  // namespace zv
