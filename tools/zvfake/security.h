// The fake cluster's access control: users, roles, session tokens and the answers to
// every security-administration command; shared by all nodes, like a real cluster's.
#pragma once

#include "wire.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::fake {

namespace cmd {
constexpr std::uint8_t AUTHENTICATE = 0, CREATE_USER = 1, DROP_USER = 2, SET_PASSWORD = 3, CHANGE_PASSWORD = 4,
                       GRANT_ROLES = 5, REVOKE_ROLES = 6, QUERY_USERS = 9, CREATE_ROLE = 10, DELETE_ROLE = 11,
                       ADD_PRIVLEGES = 12, DELETE_PRIVLEGES = 13, SET_WHITELIST = 14, SET_RATE_QUOTAS = 15,
                       QUERY_ROLES = 16, LOGIN = 20;
}

namespace fld {
constexpr std::uint8_t USER = 0, PASSWORD = 1, OLD_PASSWORD = 2, CREDENTIAL = 3, CLEAR_PASSWORD = 4,
                       SESSION_TOKEN = 5, SESSION_TTL = 6, AUTH_MODE = 7, ROLES = 10, ROLE = 11, PRIVILEGES = 12,
                       WHITELIST = 13, READ_QUOTA = 14, WRITE_QUOTA = 15, READ_INFO = 16, WRITE_INFO = 17,
                       CONNECTIONS = 18;
}

namespace result {
constexpr std::uint8_t OK = 0, UNKNOWN_SERVER_ERROR = 1, QUERY_END = 50, SECURITY_NOT_ENABLED = 52,
                       INVALID_COMMAND = 54, UNRECOGNIZED_FIELD_ID = 55, NO_USER = 60, USER_ALREADY_EXISTS = 61,
                       BAD_PASSWORD = 62, BAD_CREDENTIAL = 65, EXPIRED_SESSION = 66, BAD_ROLE = 70,
                       ROLE_ALREADY_EXISTS = 71, BAD_PRIVILEGES = 72, BAD_WHITELIST = 73, QUOTAS_NOT_ENABLED = 74,
                       BAD_RATE_QUOTA = 75, NOT_AUTHENTICATED = 80;
}

// The name of a command or field as the request log shows it ("LOGIN", "USER"); a number
// text for codes outside the tables.
std::string command_name(std::uint8_t code);
std::string field_name(std::uint8_t type);
bool is_secret_field(std::uint8_t type);

// "read-write.test.demo" <-> code, namespace and set; nullopt for an unknown privilege name.
std::optional<WirePrivilege> parse_privilege_text(const std::string& text);
std::string privilege_text(const WirePrivilege& p);

// bcrypt of the key under the salt (a whole "$2a$..." hash works as the salt); empty on failure.
std::string bcrypt(const std::string& key, const std::string& salt);
// The client's fixed-salt hash of a password.
std::string client_password_hash(const std::string& password);

struct User {
    std::string name;
    std::string password_hash;
    std::vector<std::string> roles;
    std::string auth_mode;
    std::uint32_t connections = 0;
    std::vector<std::uint32_t> read_info;
    std::vector<std::uint32_t> write_info;
};

struct Role {
    std::string name;
    std::vector<WirePrivilege> privileges;
    std::vector<std::string> whitelist;
    std::uint32_t read_quota = 0;
    std::uint32_t write_quota = 0;
};

// What the connection the request came over knows about its peer.
struct ConnectionAuth {
    std::optional<std::string> user;      // set once the connection logged in or authenticated
    bool tls = false;
    std::optional<std::string> cert_user;  // common name of a verified client certificate
};

class Security {
public:
    bool enabled = false;
    bool quotas_enabled = true;
    std::uint32_t session_ttl = 86400;  // 0: tokens never expire and no lifetime is sent
    double clock_offset = 0;            // seconds added to wall-clock time ("advance")

    std::map<std::string, User> users;
    std::map<std::string, Role> roles;

    double now() const;

    // Answers one security-administration request with the whole reply (one or more
    // messages). `forced_result` replaces the outcome (a fault), leaving state alone.
    std::string handle(const AdminRequest& req, ConnectionAuth& auth, std::optional<std::uint8_t> forced_result);

private:
    struct Session {
        std::string user;
        double expires_at = 0;  // 0: never
    };
    std::map<std::string, Session> sessions_;

    bool credential_matches(const User& u, const AdminRequest& req) const;
    std::string login(const AdminRequest& req, ConnectionAuth& auth);
    std::uint8_t authenticate(const AdminRequest& req, ConnectionAuth& auth);
    std::uint8_t modify(const AdminRequest& req);
    std::uint8_t modify_user(const AdminRequest& req);
    std::uint8_t modify_role(const AdminRequest& req);
    std::string query_users(const AdminRequest& req) const;
    std::string query_roles(const AdminRequest& req) const;
};

}  // namespace zv::fake
