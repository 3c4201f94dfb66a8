// The base of every error whose text explains it fully, so that logging it
// prints no trace (user mistakes and the protocol error families), and the
// kinds a failure can be of. A failure keeps its kind wherever it goes, a
// node's error value included, so code above the cluster client (views,
// getters, the offline analyzer) tells failures apart by kind without
// knowing the client's error types.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv {

class OwnMessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A user-facing command error carrying its complete message.
class ShellException : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// Ctrl-C or SIGTERM ended what the program was waiting for: a prompt, the
// start-up, or a command of a single-command run.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("Interrupted") {}
};

inline bool carries_its_own_message(const std::exception& e) {
    return dynamic_cast<const OwnMessageError*>(&e) != nullptr;
}

// The text of a caught failure: what() of an exception, else "unknown error".
inline std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// What went wrong, in the failure classes collection records use:
// the request outlived its time-out; the node or host could not be reached
// (a refused or lost connection, any other operating-system failure); the
// login or session was refused; the node answered with something unusable
// (an error reply, a malformed or undecodable one); anything else.
enum class ErrorKind { Timeout, Unreachable, Auth, Corrupt, Other };

// "timeout", "unreachable", "auth", "corrupt", "other".
std::string_view error_kind_name(ErrorKind kind);
// The error type's name that stands for an error without text:
// "TimeoutError", "ConnectionError", "AuthenticationError", "InfoError",
// "Error".
std::string_view error_type_name(ErrorKind kind);

// Mixed into an error type that states its own kind; the client's error
// families do.
class KindedError {
public:
    virtual ~KindedError() = default;
    virtual ErrorKind kind() const noexcept = 0;
    // The peer's own words for the failure, when it sent any (a node's
    // error reply); empty for the others.
    virtual std::string_view reason() const noexcept { return {}; }
};

// The kind an error states; an operating-system error that states none is
// Unreachable, anything else Other.
ErrorKind error_kind(const std::exception& e);
// The same for a caught failure; Other for none or a non-standard one.
ErrorKind error_kind(const std::exception_ptr& e);

struct ErrorValue;
class Value;
// The kind of a failure carried as a value (Other when it keeps no cause).
ErrorKind error_kind(const ErrorValue& e);
// The peer's words an error carries (KindedError::reason); empty for one
// that carries none.
std::string_view error_reason(const std::exception& e);
// The kind of an error value; none for any other value.
std::optional<ErrorKind> error_kind(const Value& v);

}  // namespace zv
