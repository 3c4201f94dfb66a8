// Compiles a pattern once with PCRE2 and matches texts against it. Copies of a Regex share the
// compiled code, while each match call makes its own match data, so matching writes to nothing
// shared. The code unit width must be defined before pcre2.h is included: it ties the unsuffixed
// names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "lib/utils/regex.h"

#include <pcre2.h>

namespace zv {

struct Regex::Impl {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

namespace {
std::shared_ptr<Regex::Impl> compile(const std::string& pattern, Regex::Flags flags) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // With these options invalid UTF-8 in a text is not an error; the bad bytes just match
    // nothing.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (flags == Regex::Flags::IgnoreCase) options |= PCRE2_CASELESS;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                                     &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw RegexError(std::string(reinterpret_cast<char*>(buf)) + " at position " + std::to_string(offset));
    }
    auto impl = std::make_shared<Regex::Impl>();
    impl->code = code;
    // A failed JIT compile is not an error: pcre2_match then uses the interpreter.
    impl->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return impl;
}

struct MatchData {
    explicit MatchData(pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};
}  // namespace

// The compile step reads pattern_, which is ready because it is declared before impl_.
Regex::Regex(std::string_view pattern, Flags flags) : pattern_(pattern), flags_(flags), impl_(compile(pattern_, flags)) {}
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;

bool Regex::search(std::string_view text) const {
    MatchData md(impl_->code);
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.data, nullptr);
    // Negative codes cover both no match and matching errors; either gives false.
    return rc >= 0;
}

std::optional<std::vector<std::string>> Regex::match_groups(std::string_view text) const {
    MatchData md(impl_->code);
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.data, nullptr);
    if (rc < 0) return std::nullopt;
    // The count comes from the pattern, not the match, so the result's size is fixed: a(b)?(c) on
    // "ac" gives "ac", "" and "c".
    uint32_t count = pcre2_get_ovector_count(md.data);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            out.emplace_back();
        else
            out.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return out;
}

}  // namespace zv
