#include "lib/utils/constants.h"

#include <cstdlib>
#include <variant>

namespace zv {

const std::string& admin_home() {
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

std::vector<Piece> split_version(std::string_view v) {
    std::vector<Piece> out;
    size_t i = 0;
    while (i < v.size()) {
        CharClass k = classify(v[i]);
        if (k == CharClass::Dot) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < v.size() && classify(v[j]) == k) ++j;
        std::string_view run = v.substr(i, j - i);
        if (k == CharClass::Digit) {
            unsigned long long n = 0;
            for (char c : run) n = n * 10 + static_cast<unsigned>(c - '0');
            out.emplace_back(n);
        } else {
            out.emplace_back(run);
        }
        i = j;
    }
    return out;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) throw VersionCompareError("cannot compare an empty version");
    auto pa = split_version(a), pb = split_version(b);
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        if (pa[i].index() != pb[i].index())
            throw VersionCompareError("cannot compare versions '" + std::string(a) + "' and '" + std::string(b) + "'");
        if (pa[i] == pb[i]) continue;
        return pa[i] < pb[i] ? -1 : 1;
    }
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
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
