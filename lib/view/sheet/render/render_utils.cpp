#include "lib/view/sheet/render/render_utils.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "lib/view/sheet/decleration.h"

namespace zv::sheet {

size_t text_width(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string center(std::string_view text, size_t width, std::string_view fill) {
    size_t len = text_width(text);
    if (len >= width) return std::string(text);
    size_t p = width - len;
    size_t left = p / 2 + ((p % 2 == 1 && width % 2 == 1) ? 1 : 0);
    size_t right = p - left;
    std::string out;
    out.reserve(text.size() + p * fill.size());
    for (size_t i = 0; i < left; ++i) out += fill;
    out += text;
    for (size_t i = 0; i < right; ++i) out += fill;
    return out;
}

std::string align(std::string_view text, size_t width, FieldAlignment alignment) {
    size_t len = text_width(text);
    if (len >= width) return std::string(text);
    switch (alignment) {
        case FieldAlignment::Right: {
            std::string out(width - len, ' ');
            out += text;
            return out;
        }
        case FieldAlignment::Left: {
            std::string out(text);
            out.append(width - len, ' ');
            return out;
        }
        case FieldAlignment::Center: return center(text, width, " ");
    }
    return std::string(text);
}

void append_aligned(std::string& out, std::string_view text, size_t width, FieldAlignment alignment) {
    size_t len = text_width(text);
    if (len >= width) {
        out += text;
        return;
    }
    size_t pad = width - len;
    switch (alignment) {
        case FieldAlignment::Right:
            out.append(pad, ' ');
            out += text;
            return;
        case FieldAlignment::Left:
            out += text;
            out.append(pad, ' ');
            return;
        case FieldAlignment::Center: out += center(text, width, " "); return;
    }
}

std::string make_control_visible(std::string_view s) {
    bool clean = true;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) {
            clean = false;
            break;
        }
    if (clean) return std::string(s);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 8);
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string_view strip_space(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

struct LikeSelector::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    ~Impl() {
        if (match) pcre2_match_data_free(match);
        if (code) pcre2_code_free(code);
    }
};

LikeSelector::LikeSelector(const std::vector<std::string>& patterns) : impl_(std::make_unique<Impl>()) {
    if (patterns.empty()) return;
    std::string expr;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (i) expr += '|';
        expr += '(';
        for (char c : patterns[i])
            if (c != '\'' && c != '"') expr += c;
        expr += ')';
    }
    int err = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expr.data()), expr.size(), PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &offset,
                                nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        throw SheetRenderError(std::string(reinterpret_cast<char*>(msg)) + " at position " +
                               std::to_string(offset));
    }
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
    impl_->match = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
}

LikeSelector::~LikeSelector() = default;

bool LikeSelector::matches(std::string_view key) const {
    if (!impl_->code) return true;
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(key.data()), key.size(), 0, 0, impl_->match,
                         nullptr);
    return rc >= 0;
}

}  // namespace zv::sheet
