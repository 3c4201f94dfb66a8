// How byte counts and other large quantities are written for people, and
// how such a text is recognised again.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

// One unit table: (factor, suffix) pairs from the largest factor down to 1.
// The verbose table has a plural suffix for every pair.
// The tables are constants over static arrays, so that no start pays for them.
struct UnitTable {
    struct Unit {
        double factor;
        std::string_view suffix;
        std::string_view plural;  // empty except in the verbose table
    };
    std::span<const Unit> units;
};

extern const UnitTable byte;
extern const UnitTable byte_verbose;
extern const UnitTable si;
extern const UnitTable si_float;
extern const UnitTable time;
// All five tables, in the order above.
const std::vector<const UnitTable*>& systems();

// The number divided by the largest factor not above it, with exactly three
// decimals and the unit suffix ("1.500 KB", "0.000 B ").
std::string size(double n, const UnitTable& table = byte);
std::string size(const Value& n, const UnitTable& table = byte);
// Whether the text form reads as a number, with or without a unit suffix.
bool is_file_size(const Value& v);

}  // namespace zv
