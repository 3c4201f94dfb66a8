#include "lib/utils/sizes.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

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

namespace {

// The digits "%0.3f" writes for q, worked out exactly from its binary value
// with integers: a tenth of the cost of formatting the double, which tables
// of sizes pay by the million. None for what the integers do not settle: a
// value that is negative, not finite, too large or too small for them, or
// exactly halfway between two thousandths (printf's tie rule then applies).
std::optional<uint64_t> thousandths(double q) {
    if (!(q >= 0) || std::signbit(q) || q >= 0x1p53) return std::nullopt;
    auto bits = std::bit_cast<uint64_t>(q);
    int biased = static_cast<int>(bits >> 52);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0 && m != 0) return std::nullopt;  // subnormal
    if (biased != 0) m |= uint64_t{1} << 52;
    int shift = biased == 0 ? 0 : 1075 - biased;  // q = m / 2^shift, exactly
    unsigned __int128 p = static_cast<unsigned __int128>(m) * 1000;
    if (shift <= 0) return static_cast<uint64_t>(p << -shift);
    if (shift >= 127) return std::nullopt;
    unsigned __int128 t = p >> shift;
    unsigned __int128 rest = p - (t << shift);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest == half) return std::nullopt;
    return static_cast<uint64_t>(rest > half ? t + 1 : t);
}

}  // namespace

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
    if (std::optional<uint64_t> t = thousandths(q)) {
        char digits[32];
        char* end = std::to_chars(digits, digits + sizeof digits, *t / 1000).ptr;
        uint64_t frac = *t % 1000;
        *end++ = '.';
        *end++ = static_cast<char>('0' + frac / 100);
        *end++ = static_cast<char>('0' + frac / 10 % 10);
        *end++ = static_cast<char>('0' + frac % 10);
        std::string out;
        out.reserve(static_cast<size_t>(end - digits) + suffix.size());
        out.append(digits, end);
        out += suffix;
        return out;
    }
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
