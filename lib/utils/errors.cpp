/*
 * Sorts failures into error kinds and gives each kind its names. The error_kind overloads reduce
 * an exception, an exception pointer, a stored error or a value to the same few kinds, and two
 * switches turn a kind into its collectinfo class or its error type name. Other is the fallback
 * for what is not recognized.
 */
#include "lib/utils/errors.h"

#include <system_error>

#include "lib/utils/constants.h"
#include "lib/utils/value.h"

namespace zv {

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Timeout: return CollectinfoErrorClass::TIMEOUT;
        case ErrorKind::Unreachable: return CollectinfoErrorClass::UNREACHABLE;
        case ErrorKind::Auth: return CollectinfoErrorClass::AUTH;
        case ErrorKind::Corrupt: return CollectinfoErrorClass::CORRUPT;
        case ErrorKind::Other: break;
    }
    return CollectinfoErrorClass::OTHER;
}

std::string_view error_type_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Timeout: return "TimeoutError";
        case ErrorKind::Unreachable: return "ConnectionError";
        case ErrorKind::Auth: return "AuthenticationError";
        case ErrorKind::Corrupt: return "InfoError";
        case ErrorKind::Other: break;
    }
    return "Error";
}

ErrorKind error_kind(const std::exception& e) {
    // Tested first so that an error carrying its own kind keeps it, even if it is also a
    // system_error.
    if (const auto* k = dynamic_cast<const KindedError*>(&e)) return k->kind();
    if (dynamic_cast<const std::system_error*>(&e)) return ErrorKind::Unreachable;
    return ErrorKind::Other;
}

ErrorKind error_kind(const std::exception_ptr& e) {
    if (!e) return ErrorKind::Other;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return error_kind(x);
    } catch (...) {
        return ErrorKind::Other;
    }
}

ErrorKind error_kind(const ErrorValue& e) { return e.kind; }

std::string_view error_reason(const std::exception& e) {
    const auto* kinded = dynamic_cast<const KindedError*>(&e);
    return kinded ? kinded->reason() : std::string_view();
}

std::optional<ErrorKind> error_kind(const Value& v) {
    // None means the value is no error at all, which differs from ErrorKind::Other.
    if (!v.is_error()) return std::nullopt;
    return error_kind(v.as_error());
}

}  // namespace zv
