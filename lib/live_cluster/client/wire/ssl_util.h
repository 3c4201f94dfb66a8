// The pure pieces of the TLS set-up: protocol-list parsing, key-file
// password references, and certificate host-name matching with wildcards.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/utils/errors.h"

namespace zv {

// A TLS option that cannot be turned into a context.
class SSLContextError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

struct TlsVersions {
    bool tls1_0 = false;
    bool tls1_1 = false;
    bool tls1_2 = false;
    int count() const { return int(tls1_0) + int(tls1_1) + int(tls1_2); }
};

// Applies the tokens left to right to an empty set; no list (or an empty
// one) gives TLS 1.2 alone. Throws SSLContextError with the option's texts.
TlsVersions parse_tls_protocols(const std::optional<std::string>& protocols);

// "env:<VAR>", "file:<PATH>" or the password itself (trimmed of blanks).
// Throws SSLContextError("Invalid keyfile_password <option> \n<reason>").
std::string resolve_keyfile_password(std::string_view option);

// Certificate name pattern against a host name, one wildcard at most in the
// leftmost label. Throws SSLContextError for more than one wildcard there.
bool dnsname_match(std::string_view pattern, std::string_view hostname);

// Lower-case hexadecimal without leading zeros ("0" for zero) of a
// big-endian magnitude given as upper- or lower-case hex digits.
std::string normalize_serial_hex(std::string_view hex);

}  // namespace zv
