// The one TLS client context of the process, built once from the TLS
// options: protocol versions, ciphers, trusted CAs, the client certificate
// and key, and the server-certificate checks (TLS name, revocation lists).
// OpenSSL and Asio stay behind the pimpl so that this header is cheap.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "lib/live_cluster/client/wire/ssl_util.h"

namespace zv {

// Module settings; the start-up road fills them from the merged options.
struct TlsOptions {
    bool enable = false;
    std::optional<std::string> cafile;
    std::optional<std::string> capath;
    std::optional<std::string> keyfile;
    // The option text: "env:<VAR>", "file:<PATH>" or the password itself.
    std::optional<std::string> keyfile_password;
    std::optional<std::string> certfile;
    std::optional<std::string> protocols;
    std::optional<std::string> cipher_suite;
    bool crl_check = false;
    bool crl_check_all = false;
};

class SSLContext {
public:
    // Throws SSLContextError with the message of the failing option. With
    // TLS off nothing is built and enabled() is false.
    explicit SSLContext(const TlsOptions& options);
    ~SSLContext();
    SSLContext(const SSLContext&) = delete;
    SSLContext& operator=(const SSLContext&) = delete;

    bool enabled() const { return impl_ != nullptr; }
    bool crl_check() const { return crl_check_; }
    bool crl_check_all() const { return crl_check_all_; }
    // Serials (normalized lower-case hex) of every revoked certificate read.
    const std::unordered_set<std::string>& revoked_serials() const { return revoked_; }

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    bool crl_check_ = false;
    bool crl_check_all_ = false;
    std::unordered_set<std::string> revoked_;
};

// Shared by every socket; null means plain TCP.
using SSLContextHandle = std::shared_ptr<const SSLContext>;

// Null when TLS is off; otherwise the built context (or SSLContextError).
SSLContextHandle make_ssl_context(const TlsOptions& options);

}  // namespace zv
