/*
 * Checks and repairs UTF-8. utf8_sequence_length judges one sequence; is_valid_utf8 and
 * to_valid_utf8 walk a text with it, moving on by the length it returns and treating 0 as invalid.
 */
#include "lib/utils/utf8.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace zv {

// The caller must pass an i below s.size(), since the first byte is read unchecked.
size_t utf8_sequence_length(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t len;
    // The second byte's range narrows for some lead bytes: E0 80 would be overlong, ED A0 a
    // surrogate, F4 90 past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        // Replies are mostly ASCII (a big cluster's peer lists run to tens
        // of kilobytes per node): skip such bytes 64 at a time, then 8.
        while (n - i >= 64) {
            const auto* p = reinterpret_cast<const __m128i*>(s + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                             _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
            // A set top bit in one of the 64 bytes means non-ASCII, so the smaller steps take
            // over.
            if (_mm_movemask_epi8(any)) break;
            i += 64;
        }
        while (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        size_t len = utf8_sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes, std::string_view replacement) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) {
            out += replacement;
            // Moves one byte only, so a valid character right after is kept: E2 82 41 gives two
            // replacements and "A".
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace zv
