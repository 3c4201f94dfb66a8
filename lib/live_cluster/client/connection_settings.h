// What every connection to a node is opened with: the credentials, TLS, the
// time-out, the user-agent text and how peers are found. Built once at start
// from the merged settings and handed whole to the shell, the cluster, each
// node and each socket, so that no layer copies it field by field.
#pragma once

#include <optional>
#include <string>

#include "lib/live_cluster/client/wire/ssl_context.h"
#include "lib/utils/secret.h"

namespace zv {

struct ConnectionSettings {
    std::optional<std::string> user;
    // The prompt sentinel (VBPIPQUZHXLLRWP) until someone has asked for it.
    // One copy, shared by every copy of these settings, wiped at the end.
    Secret password;
    std::string auth_mode = "INTERNAL";
    SSLContextHandle ssl_context;  // none while TLS is off
    // TLS was asked for: no connection is ever made in the clear.
    bool tls_required = false;
    // Seconds that every connect, handshake, login and request may take.
    double timeout = 1;
    // Peers are found through the alumni lists as well (-s), through the
    // alternate service addresses (-a), or not at all: the seeds only.
    bool services_alumni = false;
    bool services_alternate = false;
    bool single_node = false;
    // Sent to the servers that take it.
    std::optional<std::string> user_agent;
};

}  // namespace zv
