// The fake cluster as the fixture describes it, plus what changes while it runs
// (faults, replaced replies, builds); read by the dispatch and changed by the control socket.
#pragma once

#include "security.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::fake {

struct NodeData;  // vocab.h

enum class ListenerKind { standard, tls, admin };
const char* listener_name(ListenerKind kind);

// huge, drip, fields and escapes are the hostile node's faults (hostile.cpp).
enum class FaultKind { delay, noanswer, close, garbage, error, notauth, code, huge, drip, fields, escapes };
std::optional<FaultKind> parse_fault_kind(const std::string& text);
const char* fault_kind_name(FaultKind kind);

struct Fault {
    std::string request;  // exact request text or admin command name, "*" for all, "<prefix>*" for a prefix
    FaultKind kind = FaultKind::delay;
    std::string arg;      // delay: milliseconds; error: reply text; code: result code;
                          // huge: declared size; drip: milliseconds per byte; fields: count
    // How many more matching requests it applies to; negative: every one.
    mutable int times = -1;

    bool matches(const std::string& request_text) const;
};

struct TlsConfig {
    std::string cert;
    std::string key;
    std::string ca;
    bool require_client_cert = false;
};

struct Node {
    std::string name;
    std::string address;
    std::uint16_t port = 0;  // after start: the port actually bound
    std::optional<std::uint16_t> tls_port;
    std::optional<std::uint16_t> admin_port;
    std::string node_id;
    std::string build;
    std::string tls_name;
    std::map<std::string, std::string> info;
    std::vector<std::pair<std::string, std::string>> info_prefix;  // longest prefix wins
    // Run-time replacements of replies: a value replaces, nullopt makes the request unknown.
    std::map<std::string, std::optional<std::string>> overrides;
    std::vector<Fault> faults;
    // A node the cluster has lost: named only in the other nodes' alumni
    // lists, and down from the start (its ports are bound once, to be
    // known, then closed; `up` starts it).
    bool alumni_only = false;
    // A node the others do not list: left out of their peer and alumni
    // lists; it serves normally and lists them.
    bool unlisted = false;
    bool up = true;
    // Structured data (statistics, configuration, namespaces, ...) and its run-time changes.
    std::shared_ptr<NodeData> data;
};

struct Fixture {
    std::vector<std::unique_ptr<Node>> nodes;
    std::optional<TlsConfig> tls;
    Security security;

    Node* find(const std::string& name) const;
};

// Reads and checks a fixture file; throws std::runtime_error naming the offending entry.
// Relative TLS file paths are taken from the fixture's own directory.
Fixture load_fixture(const std::string& path);

// Replaces "{port}", "{tls_port}", "{admin_port}", "{address}", "{node_id}", "{build}",
// "{name}" and their "{key:<node>}" forms; anything else in braces stays as written.
std::string substitute_placeholders(const std::string& text, const Node& self, const Fixture& fixture);

}  // namespace zv::fake
