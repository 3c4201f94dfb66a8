/*
 * Turns the codes and reply texts of the cluster protocol into names, enum values and exceptions.
 * Result codes and privileges are found by a linear scan of two constant tables. The info errors
 * work out their detail while their base class is being built: a raw reply is refused if it is no
 * error, then cut down to its readable part and joined to the caller's message. A refused
 * configuration change also questions the node's schema, and gets a detail from there when the
 * reply explains nothing.
 */
#include "lib/live_cluster/client/types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/live_cluster/client/config_handler.h"
#include "lib/live_cluster/client/wire/constants.h"
#include "lib/utils/text.h"
#include "lib/utils/value.h"

namespace zv {

namespace {

bool starts_with_either(std::string_view s, std::string_view a, std::string_view b) {
    return s.starts_with(a) || s.starts_with(b);
}

// `info_error_text` adds a closing dot of its own, so the reply's must go or the text would end in
// two. " bad param. " becomes "bad param", and a text of blanks and dots alone becomes empty.
std::string strip_blanks_and_dots(std::string_view s) {
    auto is_strip = [](char c) { return c == ' ' || c == '.'; };
    size_t b = 0, e = s.size();
    while (b < e && is_strip(s[b])) ++b;
    while (e > b && is_strip(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

bool is_not_an_error(std::string_view reply) { return reply.empty() || lower(reply) == ZVINFO_RESPONSE_OK; }

[[noreturn]] void not_an_error() {
    throw std::invalid_argument("info() returned value \"ok\" which is not an error.");
}

const std::string& checked_reply(const std::string& raw) {
    if (is_not_an_error(raw)) not_an_error();
    return raw;
}

struct ResponseName {
    int code;
    std::string_view name;
};

// The size is spelled out and must match the rows: one set too high would add rows of code 0 with
// an empty name, and `response_text`, which keeps the last match, would take that name for code 0.
// The -1 row never matches, as both lookups want a code of 0 or more.
constexpr std::array<ResponseName, 30> kResponseNames = {{
    {-1, "ERROR_RESPONSE_CODE"},
    {0, "OK"},
    {1, "UNKNOWN_SERVER_ERROR"},
    {50, "QUERY_END"},
    {51, "SECURITY_NOT_SUPPORTED"},
    {52, "SECURITY_NOT_ENABLED"},
    {54, "INVALID_COMMAND"},
    {55, "UNRECOGNIZED_FIELD_ID"},
    {56, "VALID_BUT_UNEXPECTED_COMMANDS"},
    {60, "NO_USER_OR_UNRECOGNIZED_USER"},
    {61, "USER_ALREADY_EXISTS"},
    {62, "NO_PASSWORD_OR_BAD_PASSWORD"},
    {63, "EXPIRED_PASSWORD"},
    {64, "FORBIDDEN_PASSWORD"},
    {65, "NO_CREDENTIAL_OR_BAD_CREDENTIAL"},
    {66, "EXPIRED_SESSION"},
    {70, "NO_ROLE_OR_INVALID_ROLE"},
    {71, "ROLE_ALREADY_EXISTS"},
    {72, "NO_PRIVILEGES_OR_UNRECOGNIZED_PRIVILEGES"},
    {73, "BAD_WHITELIST"},
    {74, "QUOTAS_NOT_ENABLED"},
    {75, "BAD_RATE_QUOTA"},
    {80, "NOT_AUTHENTICATED"},
    {81, "ROLE_OR_PRIVILEGE_VIOLATION"},
    {82, "NOT_WHITELISTED"},
    {83, "RATE_QUOTA_EXCEEDED"},
    {91, "ERROR_IN_LDAP_SETUP"},
    {92, "ERROR_IN_LDAP_TLS_SETUP"},
    {93, "UNABLE_TO_AUTHENTICATE_LDAP_USER"},
    {94, "ERROR_QUERYING_LDAP_SERVER"},
}};

struct PrivilegeName {
    ZVPrivilege member;
    std::string_view text;
};

constexpr std::array<PrivilegeName, 14> kPrivileges = {{
    {ZVPrivilege::USER_ADMIN, "user-admin"},
    {ZVPrivilege::SYS_ADMIN, "sys-admin"},
    {ZVPrivilege::DATA_ADMIN, "data-admin"},
    {ZVPrivilege::UDF_ADMIN, "udf-admin"},
    {ZVPrivilege::SINDEX_ADMIN, "sindex-admin"},
    {ZVPrivilege::READ, "read"},
    {ZVPrivilege::READ_WRITE, "read-write"},
    {ZVPrivilege::READ_WRITE_UDF, "read-write-udf"},
    {ZVPrivilege::WRITE, "write"},
    {ZVPrivilege::TRUNCATE, "truncate"},
    {ZVPrivilege::MASKING_ADMIN, "masking-admin"},
    {ZVPrivilege::READ_MASKED, "read-masked"},
    {ZVPrivilege::WRITE_MASKED, "write-masked"},
    {ZVPrivilege::ERROR, "error"},
}};

std::string info_error_text(const std::string& message, const std::string& response) {
    return response.empty() ? message + "." : message + " : " + response + ".";
}

}  // namespace

std::string_view privilege_text(ZVPrivilege p) {
    for (const auto& e : kPrivileges)
        if (e.member == p) return e.text;
    return "error";
}

ZVPrivilege privilege_str_to_enum(std::string_view text) {
    std::string t = lower(text);
    std::replace(t.begin(), t.end(), '_', '-');
    for (const auto& e : kPrivileges)
        if (e.text == t) return e.member;
    return ZVPrivilege::ERROR;
}

// Rests on the numbering of the enum: 0 to 4 have no scope, the members from 10 up do. The request
// writer and the reply reader both use this answer to decide whether a namespace and a set follow
// the code, so changing it changes the wire format.
bool is_global_only_scope(ZVPrivilege p) { return static_cast<int>(p) <= 4; }

ZVPrivilege privilege_from_code(int code) {
    for (const auto& e : kPrivileges)
        if (static_cast<int>(e.member) == code) return e.member;
    throw std::invalid_argument(std::to_string(code) + " is not a valid ZVPrivilege");
}

ZVResponse response_from_code(int code) {
    for (const auto& e : kResponseNames)
        if (e.code == code && code >= 0) return static_cast<ZVResponse>(code);
    return ZVResponse::ERROR_RESPONSE_CODE;
}

// The name found is lowered, its underscores become blanks and its first letter is raised: 83
// turns "RATE_QUOTA_EXCEEDED" into "Rate quota exceeded". A code without a match keeps the default
// name and has its number added.
std::string response_text(int code) {
    std::string_view name = "ERROR_RESPONSE_CODE";
    bool known = false;
    for (const auto& e : kResponseNames)
        if (e.code == code && code >= 0) {
            name = e.name;
            known = true;
        }
    std::string text = lower(name);
    std::replace(text.begin(), text.end(), '_', ' ');
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!known) text += " (" + std::to_string(code) + ")";
    return text;
}

ZVProtocolError::ZVProtocolError(int code, std::string message)
    : OwnMessageError(message + " : " + response_text(code) + "."), code_(code), message_(std::move(message)) {}

std::unique_ptr<ZVProtocolError> ZVProtocolExcFactory::create_exc(int code, std::string message) {
    switch (code) {
        case 60: case 63: case 65: case 66: case 80: case 82:
            return std::make_unique<ZVProtocolConnectionError>(code, std::move(message));
        default:
            return std::make_unique<ZVProtocolError>(code, std::move(message));
    }
}

void ZVProtocolExcFactory::raise(int code, std::string message) {
    auto e = create_exc(code, std::move(message));
    // A throw copies the static type of its operand, so throwing `*e` alone would cut a connection
    // error down to its base and lose the Auth kind.
    if (auto* c = dynamic_cast<ZVProtocolConnectionError*>(e.get())) throw ZVProtocolConnectionError(*c);
    throw ZVProtocolError(*e);
}

ZVInfoError::ZVInfoError(std::string message, std::string response)
    : OwnMessageError(info_error_text(message, response)),
      message_(std::move(message)),
      response_(std::move(response)) {}

// "ERROR:4:bad param." has three colon pieces and gives "bad param"; "error=no space" gives "no
// space". Where the third piece is wanted and missing, the generic text stands in. A reply that
// starts with neither word is kept, only trimmed.
std::string info_error_detail(std::string_view r) {
    std::string detail;
    if (starts_with_either(r, "error", "ERROR")) {
        if (r.find('=') != std::string_view::npos) {
            detail = split(r, "=")[1];
        } else {
            auto pieces = split(r, ":");
            if (pieces.size() < 3) return std::string(GENERIC_ERROR_MSG);
            detail = pieces[2];
        }
    } else if (starts_with_either(r, "fail", "FAIL")) {
        auto pieces = split(r, ":");
        if (pieces.size() < 3) return std::string(GENERIC_ERROR_MSG);
        detail = pieces[2];
    } else {
        detail = r;
    }
    return strip_blanks_and_dots(detail);
}

// Unlike `info_error_detail`, this keeps everything after the second colon: "ERROR:4:a:b" gives
// "a:b", not "a". With fewer than two colons the whole reply is the detail.
std::string checkpoint_error_detail(std::string_view r) {
    std::string_view detail = r;
    if (starts_with_either(r, "error", "ERROR")) {
        size_t first = r.find(':');
        size_t second = first == std::string_view::npos ? first : r.find(':', first + 1);
        if (second != std::string_view::npos) detail = r.substr(second + 1);
    }
    std::string out = strip_blanks_and_dots(detail);
    return out.empty() ? std::string(GENERIC_ERROR_MSG) : out;
}

ZVInfoResponseError::ZVInfoResponseError(std::string message, std::string raw_response)
    : ZVInfoError(std::move(message), info_error_detail(checked_reply(raw_response))),
      raw_response_(std::move(raw_response)) {}

ZVInfoResponseError::ZVInfoResponseError(std::string message, std::string raw_response, std::string detail,
                                         DetailGiven)
    : ZVInfoError(std::move(message), std::move(detail)), raw_response_(std::move(raw_response)) {}

// `raw_response` is copied into the base, not moved: arguments are evaluated in no fixed order,
// and the detail is read from the same string.
ZVInfoCheckpointError::ZVInfoCheckpointError(std::string message, std::string raw_response)
    : ZVInfoResponseError(std::move(message), raw_response, checkpoint_error_detail(checked_reply(raw_response)),
                          DetailGiven{}) {}

ZVInfoConfigError::ZVInfoConfigError(std::string message, std::optional<std::string> reply,
                                     ConfigSchemaLookup& node, const std::vector<std::string>& context,
                                     const std::string& param, const std::string& value)
    : ZVInfoResponseError(std::move(message), reply.value_or(""), find_detail(reply, node, context, param, value),
                          DetailGiven{}) {}

// The context is checked first, then the server's own words, then the parameter's schema; the
// first to explain the refusal wins. Being static, it can run before the base class is built.
std::string ZVInfoConfigError::find_detail(const std::optional<std::string>& reply, ConfigSchemaLookup& node,
                                           const std::vector<std::string>& context, const std::string& param,
                                           const std::string& value) {
    std::vector<std::string> walked;
    // Each word is looked up under the words before it. For {"network", "bogus"} the paths asked
    // are {} and {"network"}; if the second lacks "bogus", the detail is "Invalid subcontext
    // bogus". A lookup that throws lists nothing, so its word is reported too.
    for (const auto& word : context) {
        std::vector<std::string> subs;
        try {
            subs = node.config_subcontext(walked);
        } catch (const std::exception&) {
            subs.clear();
        }
        if (std::find(subs.begin(), subs.end(), word) == subs.end()) return "Invalid subcontext " + word;
        walked.push_back(word);
    }
    if (reply && !is_not_an_error(*reply)) return info_error_detail(*reply);
    std::shared_ptr<const BaseConfigType> type;
    try {
        type = node.config_type(context, param);
    } catch (const std::exception&) {
        return std::string(GENERIC_ERROR_MSG);
    }
    // Reached only when the reply is missing, empty or "ok". Null must be ruled out before the
    // type's fields are read.
    if (!type) return "Invalid parameter";
    if (!type->dynamic) return "Parameter is not dynamically configurable";
    if (!type->validate(Value(value))) return "Invalid value for " + type->text();
    return std::string(GENERIC_ERROR_MSG);
}

}  // namespace zv
