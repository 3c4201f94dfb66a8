/*
 * Converts bytes to padded Base64 and back, three bytes against four characters, through one
 * 24-bit integer per group. The encoder indexes the alphabet with 6-bit slices; the decoder looks
 * characters up in an inverse table built from that same alphabet at compile time, so the two
 * cannot disagree. Text the decoder refuses leaves as a thrown Base64Error, never as a partial
 * result.
 */
#include "lib/utils/base64.h"

#include <array>
#include <cstdint>

namespace zv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its 6-bit digit, or to -1 outside the alphabet; '=' is outside it, so padding
// must be handled before the lookup.
constexpr std::array<int8_t, 256> make_reverse() {
    std::array<int8_t, 256> table{};
    for (auto& t : table) t = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint32_t(uint8_t(bytes[i + 2]));
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: "Ma" gives 0x4D6100, whose slices 19, 22 and 4 print
        // "TWE", followed by one '='.
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) throw Base64Error("Incorrect padding");
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t n = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Only the counted pads of the last group pass here, positions 2 and 3 when pad is 2.
            // Another '=' reaches the table and throws, as the first one of "====" does.
            if (c == '=' && last && j >= 4 - pad) {
                n <<= 6;
                continue;
            }
            const int8_t d = kReverse[static_cast<unsigned char>(c)];
            if (d < 0) throw Base64Error(c == '=' ? "Excess data after padding" : "Non-base64 digit found");
            n = (n << 6) | uint32_t(d);
        }
        out += char((n >> 16) & 0xFF);
        if (!last || pad < 2) out += char((n >> 8) & 0xFF);
        if (!last || pad < 1) out += char(n & 0xFF);
        // Canonical text leaves the bits under the padding zero; anything
        // else is a different encoder's slip or a forged payload.
        if (last && ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)))
            throw Base64Error("Non-zero padding bits");
    }
    return out;
}

}  // namespace zv
