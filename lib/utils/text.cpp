/*
 * Splits, trims and changes the case of byte strings, and makes control characters printable.
 * Letter case is handled for ASCII only, without the locale, so the bytes of UTF-8 characters pass
 * through unchanged. The control functions share control_length and plain_length, which step
 * through the text by whole characters; has_control_characters scans first, and
 * make_control_visible rewrites only when it finds something. The view-returning trims point into
 * their argument, which must outlive them.
 */
#include "lib/utils/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/utils/utf8.h"

namespace zv {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

}  // namespace

std::string join(const std::vector<std::string>& words, std::string_view sep, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        if (i > from) out += sep;
        out += words[i];
    }
    return out;
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        // Empty parts and "." are dropped but ".." is kept: "/a//./b/../c" gives a, b, "..", c.
        // The leading slash leaves no trace, so absolute and relative paths give the same list.
        if (!part.empty() && part != ".") out.emplace_back(part);
        pos = slash + 1;
    }
    return out;
}

std::vector<std::string> split(std::string_view text, std::string_view sep, int max_splits) {
    std::vector<std::string> out;
    size_t pos = 0;
    // A limit of zero or less means no limit, and n cuts leave at most n + 1 pieces: "a,b,c" with
    // one cut gives "a" and "b,c". An empty separator would match everywhere without advancing, so
    // it makes no cut.
    for (int cuts = 0; !sep.empty() && (max_splits <= 0 || cuts < max_splits); ++cuts) {
        size_t at = text.find(sep, pos);
        if (at == std::string_view::npos) break;
        out.emplace_back(text.substr(pos, at - pos));
        pos = at + sep.size();
    }
    // Runs even when nothing is left, so empty text gives one empty piece and a trailing separator
    // gives a final empty one.
    out.emplace_back(text.substr(pos));
    return out;
}

std::string_view trim_view(std::string_view s, std::string_view chars) {
    const size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    // The early return guarantees a character to keep, so the second search cannot fail. For "  ab
    // " it takes 3 - 2 + 1 = 2 characters from index 2.
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string_view trim_end_view(std::string_view s, std::string_view chars) {
    const size_t e = s.find_last_not_of(chars);
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string trimmed(std::string_view s, std::string_view chars) { return std::string(trim_view(s, chars)); }

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while ((i = text.find_first_not_of(kWhiteSpace, i)) != std::string_view::npos) {
        // The last word has no white space after it; min turns the npos into the end of the text.
        size_t end = std::min(text.find_first_of(kWhiteSpace, i), text.size());
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

// Only `s` is folded, so `lower_word` must already be in lower case: "OK" matches "ok", but
// nothing matches "OK".
bool equals_lower(std::string_view s, std::string_view lower_word) noexcept {
    if (s.size() != lower_word.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (lower_ascii(s[i]) != lower_word[i]) return false;
    return true;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

bool is_c0_control(unsigned char c, LineBreaks line_breaks) {
    // A carriage return is not exempt, so it still counts as a control when line breaks are kept.
    if (line_breaks == LineBreaks::keep && (c == '\n' || c == '\t')) return false;
    return c < 0x20 || c == 0x7f;
}

// Length of the control at s[i]: 1 for a C0 control, DEL or a stray C1
// byte, 2 for a C1 control written in UTF-8; 0 for no control.
size_t control_length(std::string_view s, size_t i, LineBreaks line_breaks) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return is_c0_control(c, line_breaks) ? 1 : 0;
    size_t n = utf8_sequence_length(s, i);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; from C2 A0 on the characters are printable
    // or at least no controls.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return 2;
    if (n == 0 && c < 0xA0) return 1;
    return 0;
}

// The length of the character at s[i] that is not a control.
size_t plain_length(std::string_view s, size_t i) {
    size_t n = utf8_sequence_length(s, i);
    return n == 0 ? 1 : n;
}

}  // namespace

namespace {

// Whether none of eight bytes is below 0x20, DEL or above 0x7f: such a run
// is plain ASCII and holds no control, which is most of any log line.
bool plain_ascii_word(const char* p) {
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // Subtracting 0x20 sets the top bit of a smaller byte: 0x1f becomes 0xff, while 0x20 becomes
    // 0. A borrow into the next byte starts only at a byte that is itself flagged, so the answer
    // for all eight stays exact.
    const uint64_t below_space = (w - ones * 0x20) & ~w;
    // The exclusive or turns DEL into zero, and subtracting one then sets its top bit in the same
    // way.
    const uint64_t del = ((w ^ (ones * 0x7f)) - ones) & ~(w ^ (ones * 0x7f));
    return ((w | below_space | del) & highs) == 0;
}

}  // namespace

bool has_control_characters(std::string_view s, LineBreaks line_breaks) {
    for (size_t i = 0; i < s.size();) {
        // A word that fails the test is not rejected, only examined one character at a time, with
        // the fast test tried again after each.
        if (i + 8 <= s.size() && plain_ascii_word(s.data() + i)) {
            i += 8;
            continue;
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (is_c0_control(c, line_breaks)) return true;
            ++i;
            continue;
        }
        if (control_length(s, i, line_breaks)) return true;
        // Skips the whole character, so that a continuation byte such as the 0x82 in E2 82 AC is
        // not taken for a stray C1 control.
        i += plain_length(s, i);
    }
    return false;
}

std::string make_control_visible(std::string_view s, LineBreaks line_breaks) {
    if (!has_control_characters(s, line_breaks)) return std::string(s);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        size_t n = control_length(s, i, line_breaks);
        if (n == 0) {
            size_t len = plain_length(s, i);
            out.append(s, i, len);
            i += len;
            continue;
        }
        // Each byte is escaped separately: ESC becomes \x1b, and a C1 control written as C2 85
        // becomes \xc2\x85.
        for (size_t k = 0; k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        i += n;
    }
    return out;
}

}  // namespace zv
