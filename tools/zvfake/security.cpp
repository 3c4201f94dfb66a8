/*
 * Plays the server's side of user administration: it checks logins, keeps sessions, and edits or
 * lists users and roles held in memory. A decoded request enters through handle, which lets login
 * and authenticate run first because they set the connection's user; every other command needs
 * that user to be set. Changes go through modify, which returns a bare result code, while the
 * queries build their own replies. Login stores a random token in the session table, and
 * authenticate later accepts that token on another connection. The remaining helpers translate
 * between codes and text, and compute and compare bcrypt hashes.
 */
#include "security.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zv::fake {

namespace {

// A bcrypt setting with cost 10. Because it is constant, one password always gives the same hash
// text, so hashes from different places can be compared directly.
const char* const FIXED_SALT = "$2a$10$Qm3Rt5Vx8Zb1Nd4Kp6Ls2e";

struct PrivilegeName {
    std::uint8_t code;
    const char* text;
};

// Read in both directions, text to code and code to text. The entry for 255 serves output only:
// parsing skips it, and modify_role refuses it in a request.
const PrivilegeName PRIVILEGES[] = {
    {0, "user-admin"},     {1, "sys-admin"},       {2, "data-admin"},    {3, "udf-admin"},
    {4, "sindex-admin"},   {10, "read"},           {11, "read-write"},   {12, "read-write-udf"},
    {13, "write"},         {14, "truncate"},       {15, "masking-admin"}, {16, "read-masked"},
    {17, "write-masked"},  {255, "error"},
};

// CRYPTO_memcmp takes a single length, so the sizes must be compared first. Its running time does
// not depend on where the bytes differ. Two empty strings count as equal, so a caller must rule
// out an empty stored hash beforehand.
bool same_bytes(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string record(std::uint8_t result, std::uint8_t command, const std::vector<AdminField>& fields = {}) {
    return encode_admin_record(result, command, fields);
}

// One record without fields, framed as a complete message; this is the form of reply for commands
// that only report a result.
std::string plain_reply(std::uint8_t result, std::uint8_t command) {
    return encode_admin_message(record(result, command));
}

// An absent field and an empty one look the same here. Code that must tell them apart calls find
// itself.
std::string text_field(const AdminRequest& req, std::uint8_t type) {
    const AdminField* f = req.find(type);
    return f ? f->value : std::string();
}

// Checks the form only: 60 characters beginning with "$2a$", which is what client_password_hash
// produces. It cannot tell which password the hash belongs to.
bool is_client_hash(const std::string& v) {
    return v.size() == 60 && v.compare(0, 4, "$2a$") == 0;
}

// An empty result does not say whether the field was absent or could not be decoded. modify_role
// therefore also asks find, to tell an omitted quota from a malformed one.
std::optional<std::uint32_t> u32_field(const AdminRequest& req, std::uint8_t type) {
    const AdminField* f = req.find(type);
    if (!f) return std::nullopt;
    return decode_u32(f->value);
}

}  // namespace

std::string command_name(std::uint8_t code) {
    switch (code) {
        case cmd::AUTHENTICATE: return "AUTHENTICATE";
        case cmd::CREATE_USER: return "CREATE_USER";
        case cmd::DROP_USER: return "DROP_USER";
        case cmd::SET_PASSWORD: return "SET_PASSWORD";
        case cmd::CHANGE_PASSWORD: return "CHANGE_PASSWORD";
        case cmd::GRANT_ROLES: return "GRANT_ROLES";
        case cmd::REVOKE_ROLES: return "REVOKE_ROLES";
        case cmd::QUERY_USERS: return "QUERY_USERS";
        case cmd::CREATE_ROLE: return "CREATE_ROLE";
        case cmd::DELETE_ROLE: return "DELETE_ROLE";
        case cmd::ADD_PRIVLEGES: return "ADD_PRIVLEGES";
        case cmd::DELETE_PRIVLEGES: return "DELETE_PRIVLEGES";
        case cmd::SET_WHITELIST: return "SET_WHITELIST";
        case cmd::SET_RATE_QUOTAS: return "SET_RATE_QUOTAS";
        case cmd::QUERY_ROLES: return "QUERY_ROLES";
        case cmd::LOGIN: return "LOGIN";
        // An unknown code is shown as its decimal number, so the caller still gets a usable label.
        default: return std::to_string(code);
    }
}

std::string field_name(std::uint8_t type) {
    // Indexed by the field type's number, so the order is fixed. The two null entries hold places
    // 8 and 9, which puts ROLES at 10; a type in a gap or past the end is shown as a number.
    static const char* const names[] = {"USER",          "PASSWORD",   "OLD_PASSWORD", "CREDENTIAL",
                                        "CLEAR_PASSWORD", "SESSION_TOKEN", "SESSION_TTL", "AUTH_MODE",
                                        nullptr,         nullptr,      "ROLES",        "ROLE",
                                        "PRIVILEGES",    "WHITELIST",  "READ_QUOTA",   "WRITE_QUOTA",
                                        "READ_INFO",     "WRITE_INFO", "CONNECTIONS"};
    if (type < std::size(names) && names[type]) return names[type];
    return std::to_string(type);
}

// Covers passwords, their hashes and session tokens. A new field that carries any of these has to
// be added here, since an unlisted type counts as not secret.
bool is_secret_field(std::uint8_t type) {
    return type == fld::PASSWORD || type == fld::OLD_PASSWORD || type == fld::CREDENTIAL ||
           type == fld::CLEAR_PASSWORD || type == fld::SESSION_TOKEN;
}

// Reads "privilege", "privilege.namespace" or "privilege.namespace.set". For example,
// "Read_Write.test.demo" is normalised to "read-write" and gives code 11 with namespace "test" and
// set "demo". An unknown name gives an empty result, which callers also use to learn whether a
// text is a privilege at all.
std::optional<WirePrivilege> parse_privilege_text(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Adds a part before testing for the end, so even an empty text yields one part and parts[0]
    // exists.
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string name = parts[0];
    // Case and the choice between "_" and "-" do not matter in the privilege name. The namespace
    // and set keep their exact spelling.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return c == '_' ? '-' : std::tolower(c); });
    for (const auto& p : PRIVILEGES) {
        if (name == p.text && p.code != 255) {
            WirePrivilege w{p.code, parts.size() > 1 ? parts[1] : "", parts.size() > 2 ? parts[2] : ""};
            // An overlong namespace or set makes the whole text invalid; it is not cut to fit.
            if (w.ns.size() > 255 || w.set.size() > 255) return std::nullopt;
            return w;
        }
    }
    return std::nullopt;
}

// The reverse of parse_privilege_text: code 10 with namespace "test" gives "read.test". An unknown
// code appears as its number, and a set is written only after a namespace, because the position of
// a part gives its meaning.
std::string privilege_text(const WirePrivilege& p) {
    std::string out = std::to_string(p.code);
    for (const auto& n : PRIVILEGES)
        if (n.code == p.code) out = n.text;
    if (!p.ns.empty()) {
        out += "." + p.ns;
        if (!p.set.empty()) out += "." + p.set;
    }
    return out;
}

// The salt argument may also be a complete hash: crypt_r takes the method, cost and salt from its
// start. Hashing a candidate with the stored hash as salt therefore reproduces the stored hash
// when the two belong together.
std::string bcrypt(const std::string& key, const std::string& salt) {
    // crypt_data is a large structure, so it lives on the heap. The result points into it and is
    // copied to the returned string before it is freed.
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_r(key.c_str(), salt.c_str(), data.get());
    // crypt_r reports failure with a null pointer or with a text starting with "*", depending on
    // the library. Both become an empty string.
    if (!out || out[0] == '*') return {};
    return out;
}

std::string client_password_hash(const std::string& password) {
    return bcrypt(password, FIXED_SALT);
}

// Wall-clock seconds plus an adjustable offset. Session expiry is both set and tested through
// this, so raising the offset makes existing sessions expire without waiting.
double Security::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() + clock_offset;
}

// The stored hash is either the client's fixed-salt hash itself, or a bcrypt hash made
// over that hash (as a server keeps it); a clear password (external modes) is checked
// against the stored hash directly or through the fixed salt.
bool Security::credential_matches(const User& u, const AdminRequest& req) const {
    // A user without a stored hash matches nothing. This also keeps the empty string of a failed
    // bcrypt call from comparing equal.
    if (u.password_hash.empty()) return false;
    // When a clear password is present it alone decides, and a credential in the same request is
    // not looked at.
    if (const AdminField* clear = req.find(fld::CLEAR_PASSWORD)) {
        if (same_bytes(bcrypt(clear->value, u.password_hash), u.password_hash)) return true;
        return same_bytes(client_password_hash(clear->value), u.password_hash);
    }
    const AdminField* cred = req.find(fld::CREDENTIAL);
    if (!cred) return false;
    // The plain comparison comes first because it costs no bcrypt run. An empty credential fails
    // both tests.
    if (same_bytes(cred->value, u.password_hash)) return true;
    return !cred->value.empty() && same_bytes(bcrypt(cred->value, u.password_hash), u.password_hash);
}

std::string Security::handle(const AdminRequest& req, ConnectionAuth& auth, std::optional<std::uint8_t> forced_result) {
    // A forced result is answered before anything else, even when security is off. Nothing is
    // executed, so users, sessions and the connection's state stay as they were.
    if (forced_result) {
        if (req.command == cmd::QUERY_USERS || req.command == cmd::QUERY_ROLES)
            return encode_admin_message(record(*forced_result, req.command));
        return plain_reply(*forced_result, req.command);
    }
    if (!enabled) return plain_reply(result::SECURITY_NOT_ENABLED, req.command);
    // These two must come before the check of auth.user, because they are what sets it; behind it,
    // no connection could ever log in.
    switch (req.command) {
        case cmd::LOGIN: return login(req, auth);
        case cmd::AUTHENTICATE: return plain_reply(authenticate(req, auth), req.command);
        default: break;
    }
    if (!auth.user) return plain_reply(result::NOT_AUTHENTICATED, req.command);
    switch (req.command) {
        case cmd::QUERY_USERS: return query_users(req);
        case cmd::QUERY_ROLES: return query_roles(req);
        default: return plain_reply(modify(req), req.command);
    }
}

// A success both marks this connection as authenticated and creates a session whose token can be
// used elsewhere.
std::string Security::login(const AdminRequest& req, ConnectionAuth& auth) {
    std::string name;
    // A request with no fields relies on the name taken from the connection's certificate. That
    // name must still be a known user, but no password is checked.
    if (req.fields.empty()) {  // certificate login
        if (!auth.cert_user) return plain_reply(result::BAD_CREDENTIAL, req.command);
        name = *auth.cert_user;
        if (!users.count(name)) return plain_reply(result::NO_USER, req.command);
    } else {
        name = text_field(req, fld::USER);
        auto it = users.find(name);
        if (it == users.end()) return plain_reply(result::NO_USER, req.command);
        if (!credential_matches(it->second, req)) return plain_reply(result::BAD_CREDENTIAL, req.command);
    }
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return plain_reply(result::UNKNOWN_SERVER_ERROR, req.command);
    // The token is raw binary and may contain NUL bytes, so the string is built with an explicit
    // length.
    std::string token(reinterpret_cast<char*>(raw), sizeof raw);
    // An expiry of 0 means the session does not expire, and authenticate tests for that. With a
    // lifetime of 60 and a clock at 1000, the expiry is 1060.
    sessions_[token] = Session{name, session_ttl ? now() + session_ttl : 0};
    auth.user = name;
    std::vector<AdminField> fields{{fld::SESSION_TOKEN, token}};
    // The lifetime field is left out when sessions do not expire, so the client never receives a
    // lifetime of zero.
    if (session_ttl) fields.push_back({fld::SESSION_TTL, encode_u32(session_ttl)});
    return encode_admin_message(record(result::OK, req.command, fields));
}

// A token, when present, decides the outcome and a credential beside it is ignored. On failure
// auth.user keeps its earlier value.
std::uint8_t Security::authenticate(const AdminRequest& req, ConnectionAuth& auth) {
    const AdminField* user_field = req.find(fld::USER);
    if (const AdminField* token = req.find(fld::SESSION_TOKEN)) {
        auto it = sessions_.find(token->value);
        if (it == sessions_.end()) return result::BAD_CREDENTIAL;
        // Expired sessions are removed when they are next used. The first attempt therefore
        // reports EXPIRED_SESSION, and a repeat with the same token finds nothing and reports
        // BAD_CREDENTIAL.
        if (it->second.expires_at && now() >= it->second.expires_at) {
            sessions_.erase(it);
            return result::EXPIRED_SESSION;
        }
        // The user name is optional beside a token, but if sent it must be the session's own.
        if (user_field && user_field->value != it->second.user) return result::BAD_CREDENTIAL;
        // Dropping a user leaves the sessions in place, so the name is looked up again here.
        if (!users.count(it->second.user)) return result::NO_USER;
        auth.user = it->second.user;
        return result::OK;
    }
    // credential_matches would also accept a clear password. This line makes the credential field
    // compulsory for this command, while login takes either.
    if (!req.find(fld::CREDENTIAL)) return result::BAD_CREDENTIAL;
    // Without a user field the name from the certificate is used.
    std::string name = user_field ? user_field->value : auth.cert_user.value_or("");
    auto it = users.find(name);
    if (it == users.end()) return result::NO_USER;
    if (!credential_matches(it->second, req)) return result::BAD_CREDENTIAL;
    auth.user = name;
    return result::OK;
}

// Sorts commands by what they change, users or roles. A code in neither group is refused before
// any field is read.
std::uint8_t Security::modify(const AdminRequest& req) {
    switch (req.command) {
        case cmd::CREATE_USER: case cmd::DROP_USER: case cmd::SET_PASSWORD: case cmd::CHANGE_PASSWORD:
        case cmd::GRANT_ROLES: case cmd::REVOKE_ROLES:
            return modify_user(req);
        case cmd::CREATE_ROLE: case cmd::DELETE_ROLE: case cmd::ADD_PRIVLEGES: case cmd::DELETE_PRIVLEGES:
        case cmd::SET_WHITELIST: case cmd::SET_RATE_QUOTAS:
            return modify_role(req);
        default:
            return result::INVALID_COMMAND;
    }
}

// The user name and roles are checked before the command is examined, so a request with an unknown
// role fails without changing anything.
std::uint8_t Security::modify_user(const AdminRequest& req) {
    const AdminField* user_field = req.find(fld::USER);
    if (!user_field || user_field->value.empty()) return result::NO_USER;
    const std::string& name = user_field->value;
    std::vector<std::string> req_roles;
    if (const AdminField* f = req.find(fld::ROLES)) {
        auto decoded = decode_roles(f->value);
        if (!decoded) return result::BAD_ROLE;
        req_roles = *decoded;
        // A user's role may be one defined in roles or a privilege text such as "read.test". One
        // unknown entry refuses the entire list.
        for (const auto& r : req_roles)
            if (!roles.count(r) && !parse_privilege_text(r)) return result::BAD_ROLE;
    }
    auto it = users.find(name);
    if (req.command == cmd::CREATE_USER) {
        if (it != users.end()) return result::USER_ALREADY_EXISTS;
        std::string hash = text_field(req, fld::PASSWORD);
        if (!is_client_hash(hash)) return result::BAD_PASSWORD;
        User u;
        u.name = name;
        u.password_hash = hash;
        u.roles = req_roles;
        users[name] = u;
        return result::OK;
    }
    if (it == users.end()) return result::NO_USER;
    User& u = it->second;
    switch (req.command) {
        case cmd::DROP_USER:
            users.erase(it);
            return result::OK;
        case cmd::CHANGE_PASSWORD: {
            // Wraps the old password hash as a credential so that credential_matches does the
            // comparison, which then covers both forms of stored hash. Once it passes, the new
            // hash is stored by the same code as SET_PASSWORD.
            AdminRequest old_check;
            old_check.fields.push_back({fld::CREDENTIAL, text_field(req, fld::OLD_PASSWORD)});
            if (!credential_matches(u, old_check)) return result::BAD_PASSWORD;
            [[fallthrough]];
        }
        case cmd::SET_PASSWORD: {
            std::string hash = text_field(req, fld::PASSWORD);
            if (!is_client_hash(hash)) return result::BAD_PASSWORD;
            u.password_hash = hash;
            return result::OK;
        }
        case cmd::GRANT_ROLES:
            // Roles the user already has are skipped, so repeating a grant changes nothing and
            // still succeeds.
            for (const auto& r : req_roles)
                if (std::find(u.roles.begin(), u.roles.end(), r) == u.roles.end()) u.roles.push_back(r);
            return result::OK;
        case cmd::REVOKE_ROLES:
            // Roles the user does not have are ignored, and the command still reports success.
            for (const auto& r : req_roles) u.roles.erase(std::remove(u.roles.begin(), u.roles.end(), r), u.roles.end());
            return result::OK;
        default:
            return result::INVALID_COMMAND;
    }
}

// Decodes all the optional fields before looking up the role. A malformed field is thus reported
// ahead of an unknown role, and an existing role is never left half changed.
std::uint8_t Security::modify_role(const AdminRequest& req) {
    const AdminField* role_field = req.find(fld::ROLE);
    if (!role_field || role_field->value.empty()) return result::BAD_ROLE;
    const std::string& name = role_field->value;
    std::vector<WirePrivilege> privs;
    if (const AdminField* f = req.find(fld::PRIVILEGES)) {
        auto decoded = decode_privileges(f->value);
        if (!decoded) return result::BAD_PRIVILEGES;
        for (const auto& p : *decoded)
            if (p.code == 255) return result::BAD_PRIVILEGES;
        privs = *decoded;
    }
    auto read_quota = u32_field(req, fld::READ_QUOTA);
    auto write_quota = u32_field(req, fld::WRITE_QUOTA);
    // A field that is present but gave no number is malformed, whereas an absent field is fine.
    if ((req.find(fld::READ_QUOTA) && !read_quota) || (req.find(fld::WRITE_QUOTA) && !write_quota))
        return result::BAD_RATE_QUOTA;
    // Even a quota of 0 is refused while quotas are disabled, because what counts is that the
    // field was sent.
    if ((read_quota || write_quota) && !quotas_enabled) return result::QUOTAS_NOT_ENABLED;
    std::vector<std::string> whitelist;
    if (const AdminField* f = req.find(fld::WHITELIST)) {
        std::size_t start = 0;
        // The condition only keeps an empty value from producing an entry; the loop itself ends at
        // the last comma. "a,b" gives two entries, while "a,,b" and "a," each give an empty one,
        // which is refused below.
        while (!f->value.empty()) {
            std::size_t comma = f->value.find(',', start);
            whitelist.push_back(f->value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        for (const auto& a : whitelist)
            if (a.empty()) return result::BAD_WHITELIST;
    }
    auto it = roles.find(name);
    if (req.command == cmd::CREATE_ROLE) {
        // A name that reads as a privilege, such as "read", is reserved. Otherwise an entry in a
        // user's role list could mean either the privilege or the role.
        if (it != roles.end() || parse_privilege_text(name)) return result::ROLE_ALREADY_EXISTS;
        Role r;
        r.name = name;
        r.privileges = privs;
        r.whitelist = whitelist;
        r.read_quota = read_quota.value_or(0);
        r.write_quota = write_quota.value_or(0);
        roles[name] = r;
        return result::OK;
    }
    if (it == roles.end()) return result::BAD_ROLE;
    Role& r = it->second;
    // Privileges are equal only when code, namespace and set all agree, so "read" and "read.test"
    // are separate entries and removing one leaves the other.
    auto same = [](const WirePrivilege& a, const WirePrivilege& b) {
        return a.code == b.code && a.ns == b.ns && a.set == b.set;
    };
    switch (req.command) {
        case cmd::DELETE_ROLE:
            roles.erase(it);
            // Takes the name away from every user as well. Otherwise a role created later under
            // the same name would apply to its former holders at once.
            for (auto& [_, u] : users) u.roles.erase(std::remove(u.roles.begin(), u.roles.end(), name), u.roles.end());
            return result::OK;
        case cmd::ADD_PRIVLEGES:
            // An empty list is an error here, although CREATE_ROLE accepts one.
            if (privs.empty()) return result::BAD_PRIVILEGES;
            for (const auto& p : privs)
                if (std::none_of(r.privileges.begin(), r.privileges.end(), [&](const auto& q) { return same(p, q); }))
                    r.privileges.push_back(p);
            return result::OK;
        case cmd::DELETE_PRIVLEGES:
            if (privs.empty()) return result::BAD_PRIVILEGES;
            for (const auto& p : privs)
                r.privileges.erase(std::remove_if(r.privileges.begin(), r.privileges.end(),
                                                  [&](const auto& q) { return same(p, q); }),
                                   r.privileges.end());
            return result::OK;
        case cmd::SET_WHITELIST:
            // Replaces the whole list, so an absent or empty whitelist field clears it.
            r.whitelist = whitelist;
            return result::OK;
        case cmd::SET_RATE_QUOTAS:
            // Only the quotas that were sent change. Sending 0 sets the quota to 0, while leaving
            // the field out keeps the old value.
            if (read_quota) r.read_quota = *read_quota;
            if (write_quota) r.write_quota = *write_quota;
            return result::OK;
        default:
            return result::INVALID_COMMAND;
    }
}

// Records go out in one block, the end-of-query record in a block of its own, so that
// a reader must cope with more than one block.
std::string Security::query_users(const AdminRequest& req) const {
    std::vector<const User*> selected;
    if (const AdminField* f = req.find(fld::USER)) {
        auto it = users.find(f->value);
        // An unknown name gets a single error record, with no end-of-query record after it.
        if (it == users.end()) return encode_admin_message(record(result::NO_USER, req.command));
        selected.push_back(&it->second);
    } else {
        for (const auto& [_, u] : users) selected.push_back(&u);
    }
    std::string block;
    for (const User* u : selected) {
        // Name and roles are sent for each user. The other fields are left out when empty or zero,
        // so a client has to treat their absence as "no value".
        std::vector<AdminField> fields{{fld::USER, u->name}, {fld::ROLES, encode_roles(u->roles)}};
        if (!u->auth_mode.empty()) fields.push_back({fld::AUTH_MODE, u->auth_mode});
        if (!u->read_info.empty()) fields.push_back({fld::READ_INFO, encode_usage(u->read_info)});
        if (!u->write_info.empty()) fields.push_back({fld::WRITE_INFO, encode_usage(u->write_info)});
        if (u->connections) fields.push_back({fld::CONNECTIONS, encode_u32(u->connections)});
        block += record(result::OK, req.command, fields);
    }
    // With no users to report, the first block is dropped and the end record is the whole reply.
    std::string out = block.empty() ? std::string() : encode_admin_message(block);
    return out + encode_admin_message(record(result::QUERY_END, req.command));
}

std::string Security::query_roles(const AdminRequest& req) const {
    std::vector<const Role*> selected;
    if (const AdminField* f = req.find(fld::ROLE)) {
        auto it = roles.find(f->value);
        if (it == roles.end()) return encode_admin_message(record(result::BAD_ROLE, req.command));
        selected.push_back(&it->second);
    } else {
        for (const auto& [_, r] : roles) selected.push_back(&r);
    }
    std::string block;
    for (const Role* r : selected) {
        std::vector<AdminField> fields{{fld::ROLE, r->name}, {fld::PRIVILEGES, encode_privileges(r->privileges)}};
        if (!r->whitelist.empty()) {
            std::string joined;
            // Joins the entries with commas, the form that modify_role splits again.
            for (const auto& a : r->whitelist) joined += (joined.empty() ? "" : ",") + a;
            fields.push_back({fld::WHITELIST, joined});
        }
        // A quota of 0 is not sent, so a role without quotas and one set to 0 look the same to the
        // client.
        if (r->read_quota) fields.push_back({fld::READ_QUOTA, encode_u32(r->read_quota)});
        if (r->write_quota) fields.push_back({fld::WRITE_QUOTA, encode_u32(r->write_quota)});
        block += record(result::OK, req.command, fields);
    }
    std::string out = block.empty() ? std::string() : encode_admin_message(block);
    return out + encode_admin_message(record(result::QUERY_END, req.command));
}

}  // namespace zv::fake
