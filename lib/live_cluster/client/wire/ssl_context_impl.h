// The OpenSSL side of SSLContext, for the few client files that open TLS
// streams; everything else includes ssl_context.h only.
#pragma once

#include <asio/ssl.hpp>

#include <optional>
#include <string>

#include "lib/live_cluster/client/wire/ssl_context.h"

namespace zv {

struct SSLContext::Impl {
    explicit Impl(asio::ssl::context::method m) : ctx(m) {}
    asio::ssl::context ctx;
};

// The check run for each certificate of a server's chain during a handshake.
// On refusal `failure` gets the reason ("Wrong tls_name 'x'", a revoked
// serial, or OpenSSL's own verdict).
bool verify_server_certificate(const SSLContext& context, bool preverified, X509_STORE_CTX* store,
                               const std::optional<std::string>& tls_name, std::string& failure);

}  // namespace zv
