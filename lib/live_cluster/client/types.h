// The vocabulary the whole cluster client shares: node endpoints, the code
// tables of the security-administration protocol, and the two error families
// (info-protocol and admin-protocol) with the plain I/O and time-out errors
// of the transport beside them. Each error states its kind (errors.h), which
// is all that code above the client asks of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/conf.h"  // Addr_Port_TLSName, Seed, format_seed
#include "lib/utils/errors.h"

namespace zv {

enum class ZVCommand : uint8_t {
    AUTHENTICATE = 0,
    CREATE_USER = 1,
    DROP_USER = 2,
    SET_PASSWORD = 3,
    CHANGE_PASSWORD = 4,
    GRANT_ROLES = 5,
    REVOKE_ROLES = 6,
    QUERY_USERS = 9,
    CREATE_ROLE = 10,
    DELETE_ROLE = 11,
    ADD_PRIVLEGES = 12,
    DELETE_PRIVLEGES = 13,
    SET_WHITELIST = 14,
    SET_RATE_QUOTAS = 15,
    QUERY_ROLES = 16,
    LOGIN = 20,
};

enum class ZVField : uint8_t {
    USER = 0,
    PASSWORD = 1,
    OLD_PASSWORD = 2,
    CREDENTIAL = 3,
    CLEAR_PASSWORD = 4,
    SESSION_TOKEN = 5,
    SESSION_TTL = 6,
    AUTH_MODE = 7,
    ROLES = 10,
    ROLE = 11,
    PRIVILEGES = 12,
    WHITELIST = 13,
    READ_QUOTA = 14,
    WRITE_QUOTA = 15,
    READ_INFO = 16,
    WRITE_INFO = 17,
    CONNECTIONS = 18,
};

enum class ZVPrivilege : uint8_t {
    USER_ADMIN = 0,
    SYS_ADMIN = 1,
    DATA_ADMIN = 2,
    UDF_ADMIN = 3,
    SINDEX_ADMIN = 4,
    READ = 10,
    READ_WRITE = 11,
    READ_WRITE_UDF = 12,
    WRITE = 13,
    TRUNCATE = 14,
    MASKING_ADMIN = 15,
    READ_MASKED = 16,
    WRITE_MASKED = 17,
    ERROR = 255,
};

// "read-write" for READ_WRITE.
std::string_view privilege_text(ZVPrivilege p);
// Case-insensitive, "_" counts as "-"; an unknown name gives ERROR.
ZVPrivilege privilege_str_to_enum(std::string_view text);
bool is_global_only_scope(ZVPrivilege p);
// Throws std::invalid_argument("<code> is not a valid ZVPrivilege").
ZVPrivilege privilege_from_code(int code);

enum class ZVResponse : int {
    ERROR_RESPONSE_CODE = -1,
    OK = 0,
    UNKNOWN_SERVER_ERROR = 1,
    QUERY_END = 50,
    SECURITY_NOT_SUPPORTED = 51,
    SECURITY_NOT_ENABLED = 52,
    INVALID_COMMAND = 54,
    UNRECOGNIZED_FIELD_ID = 55,
    VALID_BUT_UNEXPECTED_COMMANDS = 56,
    NO_USER_OR_UNRECOGNIZED_USER = 60,
    USER_ALREADY_EXISTS = 61,
    NO_PASSWORD_OR_BAD_PASSWORD = 62,
    EXPIRED_PASSWORD = 63,
    FORBIDDEN_PASSWORD = 64,
    NO_CREDENTIAL_OR_BAD_CREDENTIAL = 65,
    EXPIRED_SESSION = 66,
    NO_ROLE_OR_INVALID_ROLE = 70,
    ROLE_ALREADY_EXISTS = 71,
    NO_PRIVILEGES_OR_UNRECOGNIZED_PRIVILEGES = 72,
    BAD_WHITELIST = 73,
    QUOTAS_NOT_ENABLED = 74,
    BAD_RATE_QUOTA = 75,
    NOT_AUTHENTICATED = 80,
    ROLE_OR_PRIVILEGE_VIOLATION = 81,
    NOT_WHITELISTED = 82,
    RATE_QUOTA_EXCEEDED = 83,
    ERROR_IN_LDAP_SETUP = 91,
    ERROR_IN_LDAP_TLS_SETUP = 92,
    UNABLE_TO_AUTHENTICATE_LDAP_USER = 93,
    ERROR_QUERYING_LDAP_SERVER = 94,
};

// The member with that code, ERROR_RESPONSE_CODE for any other number.
ZVResponse response_from_code(int code);
// "User already exists" for 61; "Error response code (99)" for 99.
std::string response_text(int code);

// ---- admin-protocol errors -------------------------------------------------

class ZVProtocolError : public OwnMessageError, public KindedError {
public:
    // Text: "<message> : <result text>.".
    ZVProtocolError(int code, std::string message);
    ErrorKind kind() const noexcept override { return ErrorKind::Other; }
    // The whole text, as what() gives it.
    std::string message() const { return what(); }
    // The code exactly as the server sent it (possibly outside the table).
    int zv_response() const { return code_; }

    friend bool operator==(const ZVProtocolError& a, const ZVProtocolError& b) {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    int code_;
    std::string message_;
};

// A credential or session failure: the caller treats the node as lost.
class ZVProtocolConnectionError : public ZVProtocolError {
public:
    using ZVProtocolError::ZVProtocolError;
    ErrorKind kind() const noexcept override { return ErrorKind::Auth; }
};

struct ZVProtocolExcFactory {
    // Returned, not thrown, so the caller raises the right dynamic type.
    static std::unique_ptr<ZVProtocolError> create_exc(int code, std::string message);
    // Throws what create_exc would return.
    [[noreturn]] static void raise(int code, std::string message);
};

// ---- info-protocol errors --------------------------------------------------

// A request the node answered unusably, or one the client refused to send
// (a version gate): the Corrupt kind.
class ZVInfoError : public OwnMessageError, public KindedError {
public:
    // Text: "<message> : <response>." or "<message>." for an empty detail.
    explicit ZVInfoError(std::string message, std::string response = {});
    ErrorKind kind() const noexcept override { return ErrorKind::Corrupt; }
    const std::string& message() const { return message_; }
    const std::string& response() const { return response_; }
    std::string_view reason() const noexcept override { return response_; }

    friend bool operator==(const ZVInfoError& a, const ZVInfoError& b) {
        return a.message_ == b.message_ && a.response_ == b.response_;
    }

private:
    std::string message_;
    std::string response_;
};

// A server reply that is an error. Building one from "ok" (any case) or an
// empty reply throws std::invalid_argument: that reply is not an error.
class ZVInfoResponseError : public ZVInfoError {
public:
    ZVInfoResponseError(std::string message, std::string raw_response);
    const std::string& raw_response() const { return raw_response_; }

    friend bool operator==(const ZVInfoResponseError& a, const ZVInfoResponseError& b) {
        return static_cast<const ZVInfoError&>(a) == static_cast<const ZVInfoError&>(b) &&
               a.raw_response_ == b.raw_response_;
    }

protected:
    struct DetailGiven {};
    ZVInfoResponseError(std::string message, std::string raw_response, std::string detail, DetailGiven);

private:
    std::string raw_response_;
};

// The connection lost its authentication.
class ZVInfoNotAuthenticatedError : public ZVInfoResponseError {
public:
    using ZVInfoResponseError::ZVInfoResponseError;
    ErrorKind kind() const noexcept override { return ErrorKind::Auth; }
};

// A cluster-stable request failed.
class ZVInfoClusterStableError : public ZVInfoResponseError {
public:
    using ZVInfoResponseError::ZVInfoResponseError;
};

class ZVInfoCheckpointError : public ZVInfoResponseError {
public:
    ZVInfoCheckpointError(std::string message, std::string raw_response);
};

// A checkpoint save parked the node: it refuses commands while staying up.
class ZVInfoCheckpointParkedError : public ZVInfoCheckpointError {
public:
    using ZVInfoCheckpointError::ZVInfoCheckpointError;
};

class BaseConfigType;

// What a refused configuration change asks the node about its schema.
class ConfigSchemaLookup {
public:
    virtual ~ConfigSchemaLookup() = default;
    // Sub-context names under a context path; throwing counts as none.
    virtual std::vector<std::string> config_subcontext(const std::vector<std::string>& path) = 0;
    // The parameter's type, or null for none; throwing leaves the generic detail.
    virtual std::shared_ptr<const BaseConfigType> config_type(const std::vector<std::string>& path,
                                                              const std::string& param) = 0;
};

class ZVInfoConfigError : public ZVInfoResponseError {
public:
    ZVInfoConfigError(std::string message, std::optional<std::string> reply, ConfigSchemaLookup& node,
                      const std::vector<std::string>& context, const std::string& param,
                      const std::string& value);

private:
    static std::string find_detail(const std::optional<std::string>& reply, ConfigSchemaLookup& node,
                                   const std::vector<std::string>& context, const std::string& param,
                                   const std::string& value);
};

// Detail cleaned out of an error reply (the rule of ZVInfoResponseError).
std::string info_error_detail(std::string_view reply);
// Detail cleaned out of a checkpoint error reply.
std::string checkpoint_error_detail(std::string_view reply);

// A login refused before anything is sent: the mode would put the clear
// password on an unencrypted connection.
class ZVAuthModeError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// ---- transport errors ------------------------------------------------------

// A failed exchange: "Error: <cause>". Not an own-message error: the logger
// adds a trace, as for any operating-system failure.
class ZVIOError : public std::runtime_error, public KindedError {
public:
    using std::runtime_error::runtime_error;
    ErrorKind kind() const noexcept override { return ErrorKind::Unreachable; }
};

// A network step that outlived the socket's time-out.
class ZVTimeoutError : public std::runtime_error, public KindedError {
public:
    using std::runtime_error::runtime_error;
    ErrorKind kind() const noexcept override { return ErrorKind::Timeout; }
};

}  // namespace zv
