/*
 * Builds reply text that strains a client's parser or its display: one function generates a long
 * field list, one rewrites a message's header and leaves its body alone, and one appends names
 * with control bytes. Each works on its own and returns a finished string.
 */
#include "hostile.h"

#include "wire.h"

#include <cstdlib>

namespace zv::fake {

std::string many_fields(std::size_t count) {
    std::string out;
    out.reserve(count * 16);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ';';
        std::string n = std::to_string(i);
        out += "f_";
        out += n;
        out += '=';
        out += n;
    }
    return out;
}

std::string with_declared_size(std::string message, const std::string& declared) {
    std::uint64_t size = HUGE_DECLARED_SIZE;
    // Digits alone replace the default, so "4096" gives 4096 while "-1" or "4k" keeps it.
    if (!declared.empty() && declared.find_first_not_of("0123456789") == std::string::npos)
        size = std::strtoull(declared.c_str(), nullptr, 10);
    // Too short to hold a size field, so it goes back unchanged.
    if (message.size() < HEADER_SIZE) return message;
    std::string header = encode_header(static_cast<std::uint8_t>(message[0]), static_cast<std::uint8_t>(message[1]), size);
    message.replace(0, HEADER_SIZE, header);
    return message;
}

std::string with_escape_laden_names(const std::string& value) {
    // The explicit length 8 keeps the bytes after the NUL.
    static const std::string names[] = {
        "\x1b[2Jclear_screen", "\x1b" "creset", "\xc2\x9b" "31mc1_csi", "\x1b[?1049halt_screen\x07",
        std::string("nul\0name", 8),
    };
    std::string out = value;
    int n = 0;
    for (const std::string& name : names) {
        if (!out.empty()) out += ';';
        out += name + "=" + std::to_string(++n);
    }
    return out;
}

}  // namespace zv::fake
