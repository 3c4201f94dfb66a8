/*
 * Scans a value character by character and throws at the first one its role refuses, so a value
 * that passes is left unchanged.
 */
#include "lib/live_cluster/manage/manage_value_check.h"

#include <cstdio>
#include <string>

#include "lib/utils/errors.h"

namespace zv {

namespace {

bool refused(char c, InfoValueRole role) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would test
    // below 0x20 and UTF-8 text would be refused.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ';') return true;
    if (role == InfoValueRole::Value) return false;
    if (c == '=') return true;
    return role == InfoValueRole::IndexName && c == ':';
}

std::string shown(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", u);
    return buf;
}

}  // namespace

void check_info_value(std::string_view word, std::string_view value, InfoValueRole role) {
    for (char c : value)
        if (refused(c, role)) throw ShellException("Invalid character '" + shown(c) + "' in " + std::string(word));
}

}  // namespace zv
