/*
 * Builds the settings path and the user agent text, looks names up in fixed lists, and orders
 * server builds. The version part works bottom up: characters are classified, runs of one class
 * become number or text pieces, and two builds are compared piece by piece. The gate checks test
 * the sign of that result, so they throw whatever the comparison throws. The settings path is
 * computed once and shared by later callers.
 */
#include "lib/utils/constants.h"

#include <cstdlib>
#include <optional>
#include <variant>

namespace zv {

const std::string& admin_home() {
    // Computed on the first call and kept, so a later change of HOME has no effect. An unset or
    // empty HOME falls back to /root, and one trailing slash is dropped.
    static const std::string home = [] {
        const char* h = std::getenv("HOME");
        std::string base = h && *h ? h : "/root";
        if (base.size() > 1 && base.back() == '/') base.pop_back();
        return base + "/.zorvan/";
    }();
    return home;
}

std::string_view collectinfo_error_class_reason(std::string_view c) {
    if (c == CollectinfoErrorClass::TIMEOUT) return "timed out";
    if (c == CollectinfoErrorClass::UNREACHABLE) return "unreachable";
    if (c == CollectinfoErrorClass::AUTH) return "authentication failed";
    if (c == CollectinfoErrorClass::CORRUPT) return "returned an unusable response";
    if (c == CollectinfoErrorClass::OTHER) return "failed";
    return c;
}

std::string_view Enumeration::operator[](std::string_view name) const {
    // Returns the stored member, not the argument, so the result does not depend on the caller's
    // string staying alive.
    for (std::string_view m : members_)
        if (m == name) return m;
    throw std::out_of_range(std::string(name));
}

bool Enumeration::contains(std::string_view name) const {
    for (std::string_view m : members_)
        if (m == name) return true;
    return false;
}

namespace {
constexpr std::string_view kAuthModes[] = {"INTERNAL", "EXTERNAL", "EXTERNAL_INSECURE", "PKI"};
constexpr std::string_view kAdminModes[] = {"LIVE_CLUSTER", "COLLECTINFO_ANALYZER", "LOG_ANALYZER"};
}  // namespace

constinit const Enumeration AuthMode{kAuthModes};
constinit const Enumeration AdminMode{kAdminModes};

std::string user_agent_text(std::string_view version, std::string_view user) {
    std::string out(USER_AGENT_FORMAT_VERSION);
    out += ",zvsh-";
    out += version;
    out += ',';
    out += user.empty() ? ZVSH_APP_ID : user;
    return out;
}

namespace {

using Piece = std::variant<unsigned long long, std::string_view>;

enum class CharClass { Digit, Lower, Other, Dot };

CharClass classify(char c) {
    if (c >= '0' && c <= '9') return CharClass::Digit;
    if (c >= 'a' && c <= 'z') return CharClass::Lower;
    if (c == '.') return CharClass::Dot;
    return CharClass::Other;
}

// The piece of `v` at `i` or after (dots only part pieces), `i` moved past
// it; none at the end. A run of digits is its number, any other run its text.
std::optional<Piece> next_piece(std::string_view v, size_t& i) {
    while (i < v.size() && classify(v[i]) == CharClass::Dot) ++i;
    if (i == v.size()) return std::nullopt;
    const CharClass k = classify(v[i]);
    size_t j = i + 1;
    while (j < v.size() && classify(v[j]) == k) ++j;
    std::string_view run = v.substr(i, j - i);
    i = j;
    if (k != CharClass::Digit) return Piece(run);
    unsigned long long n = 0;
    for (char c : run) n = n * 10 + static_cast<unsigned>(c - '0');
    return Piece(n);
}

}  // namespace

// Piece by piece, nothing kept: a command asks it of every node's build
// again and again.
int compare_versions(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) throw VersionCompareError("cannot compare an empty version");
    size_t ia = 0, ib = 0;
    while (true) {
        std::optional<Piece> pa = next_piece(a, ia), pb = next_piece(b, ib);
        // "5.0" against "5.0.1" runs out first and is lower; for the same reason "5.0" is lower
        // than "5.0.0".
        if (!pa || !pb) return pa ? 1 : (pb ? -1 : 0);
        // Variants holding different alternatives order by index, so without this test a number
        // would sort below every text. "8.1-rc" against "8.1.0" throws here, as "-" meets 0.
        if (pa->index() != pb->index())
            throw VersionCompareError("cannot compare versions '" + std::string(a) + "' and '" + std::string(b) + "'");
        if (*pa == *pb) continue;
        return *pa < *pb ? -1 : 1;
    }
}

bool version_at_least(std::string_view build, std::string_view gate) { return compare_versions(build, gate) >= 0; }
bool version_below(std::string_view build, std::string_view gate) { return compare_versions(build, gate) < 0; }

bool has_namespace_truncate_command(std::string_view build) {
    for (const auto& [first, end] : SERVER_TRUNCATE_NAMESPACE_CMD_FIRST_VERSIONS) {
        if (!version_at_least(build, first)) continue;
        if (end.empty() || version_below(build, end)) return true;
    }
    return false;
}

}  // namespace zv
