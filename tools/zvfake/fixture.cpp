/*
 * Turns a JSON fixture file into checked nodes, users, roles and TLS settings, and fills node
 * values into text. load_fixture runs the parts in order: users and roles first, then TLS, then
 * the nodes, whose tls_port is refused unless TLS settings were found. The get_ helpers check a
 * field's type and decide what an absent field means. Failed checks throw, so no half-built
 * fixture is returned. Fault matching and placeholder filling then work on the loaded data by
 * request text and node name.
 */
#include "fixture.h"

#include "vocab.h"

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace zv::fake {

// Ordered, so that structured node data keeps the order the fixture gives it.
using json = nlohmann::ordered_json;

const char* listener_name(ListenerKind kind) {
    switch (kind) {
        case ListenerKind::standard: return "std";
        case ListenerKind::tls: return "tls";
        case ListenerKind::admin: return "admin";
    }
    return "?";
}

namespace {

struct FaultName {
    FaultKind kind;
    const char* name;
};
// The one table behind both parse_fault_kind and fault_kind_name. A kind added to the enum but not
// here cannot be named in a fixture and prints as "?".
const FaultName FAULT_NAMES[] = {
    {FaultKind::delay, "delay"},     {FaultKind::noanswer, "noanswer"}, {FaultKind::close, "close"},
    {FaultKind::garbage, "garbage"}, {FaultKind::error, "error"},       {FaultKind::notauth, "notauth"},
    {FaultKind::code, "code"},       {FaultKind::huge, "huge"},         {FaultKind::drip, "drip"},
    {FaultKind::fields, "fields"},     {FaultKind::escapes, "escapes"},
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error("fixture " + where + ": " + what);
}

// The contains test comes first because indexing a const json object with an absent key is
// undefined. A null counts as present and is refused rather than replaced by def.
std::string get_text(const json& obj, const char* key, const std::string& where, const std::string& def = "") {
    if (!obj.contains(key)) return def;
    if (!obj[key].is_string()) fail(where, std::string("\"") + key + "\" must be a string");
    return obj[key].get<std::string>();
}

std::optional<std::uint16_t> get_port(const json& obj, const char* key, const std::string& where) {
    if (!obj.contains(key) || obj[key].is_null()) return std::nullopt;
    if (!obj[key].is_number_integer()) fail(where, std::string("\"") + key + "\" must be an integer");
    // Checked at full width before narrowing: 65536 cast straight to 16 bits would become 0. Port
    // 0 itself is accepted, and stays distinct from no port.
    auto v = obj[key].get<long long>();
    if (v < 0 || v > 65535) fail(where, std::string("\"") + key + "\" outside 0-65535");
    return static_cast<std::uint16_t>(v);
}

std::uint32_t get_u32(const json& obj, const char* key, const std::string& where) {
    // Absent means 0 here; unlike in get_port, null is an error.
    if (!obj.contains(key)) return 0;
    if (!obj[key].is_number_integer()) fail(where, std::string("\"") + key + "\" must be an integer");
    auto v = obj[key].get<long long>();
    if (v < 0 || v > 4294967295LL) fail(where, std::string("\"") + key + "\" outside 0-4294967295");
    return static_cast<std::uint32_t>(v);
}

std::vector<std::string> get_texts(const json& obj, const char* key, const std::string& where) {
    std::vector<std::string> out;
    if (!obj.contains(key)) return out;
    if (!obj[key].is_array()) fail(where, std::string("\"") + key + "\" must be a list of strings");
    for (const auto& v : obj[key]) {
        if (!v.is_string()) fail(where, std::string("\"") + key + "\" must be a list of strings");
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::vector<std::uint32_t> get_numbers(const json& obj, const char* key, const std::string& where) {
    std::vector<std::uint32_t> out;
    if (!obj.contains(key)) return out;
    if (!obj[key].is_array() || obj[key].size() > 255) fail(where, std::string("\"") + key + "\" must be a list of at most 255 numbers");
    for (const auto& v : obj[key]) {
        // The parser stores a non-negative integer as unsigned, so the first test turns away -1,
        // 1.5 and text alike.
        if (!v.is_number_unsigned() || v.get<unsigned long long>() > 4294967295ULL)
            fail(where, std::string("\"") + key + "\" must hold unsigned 32-bit numbers");
        out.push_back(v.get<std::uint32_t>());
    }
    return out;
}

// Fake nodes serve loopback only, so a fixture can never make the program listen elsewhere.
bool is_loopback(const std::string& address) {
    // Numeric forms only: a host name such as "localhost" fails both conversions and is refused.
    // IPv4 passes when its top byte is 127, after ntohl has put the network-order value in host
    // order; IPv6 passes for its single loopback address.
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::map<std::string, std::string> get_replies(const json& obj, const char* key, const std::string& where) {
    std::map<std::string, std::string> out;
    if (!obj.contains(key)) return out;
    if (!obj[key].is_object()) fail(where, std::string("\"") + key + "\" must be an object of request -> reply text");
    for (const auto& [k, v] : obj[key].items()) {
        if (!v.is_string()) fail(where + " " + key + " \"" + k + "\"", "reply must be a string");
        out[k] = v.get<std::string>();
    }
    return out;
}

Fault parse_fault(const json& f, const std::string& where) {
    if (!f.is_object()) fail(where, "each fault must be an object");
    Fault fault;
    fault.request = get_text(f, "request", where, "*");
    // An absent kind reads as empty text, which no table entry matches, so it fails like a
    // misspelt one.
    auto kind = parse_fault_kind(get_text(f, "kind", where));
    if (!kind) fail(where, "unknown fault kind \"" + get_text(f, "kind", where) + "\"");
    fault.kind = *kind;
    // Kept as text whatever its JSON type, so 250 and "250" both become "250".
    if (f.contains("arg")) fault.arg = f["arg"].is_string() ? f["arg"].get<std::string>() : f["arg"].dump();
    // Left out, times keeps its default of -1, which means without limit; a negative count cannot
    // be written in the fixture.
    if (f.contains("times")) {
        if (!f["times"].is_number_integer() || f["times"].get<int>() < 0) fail(where, "\"times\" must be a count");
        fault.times = f["times"].get<int>();
    }
    return fault;
}

std::unique_ptr<Node> parse_node(const json& n, std::size_t index) {
    std::string where = "node " + std::to_string(index);
    if (!n.is_object()) fail(where, "must be an object");
    auto node = std::make_unique<Node>();
    // index counts from 0 and the default names from 1, so the first node is "n1". Until the name
    // is known, errors give the index.
    node->name = get_text(n, "name", where, "n" + std::to_string(index + 1));
    where = "node \"" + node->name + "\"";
    // The default ends in 2 + index, so index 253 gives 255; one further gives 256, which is no
    // valid address and is refused just below.
    node->address = get_text(n, "address", where, "127.0.0." + std::to_string(2 + index));
    if (!is_loopback(node->address)) fail(where, "address " + node->address + " is not a loopback address");
    node->port = get_port(n, "port", where).value_or(0);
    node->tls_port = get_port(n, "tls_port", where);
    node->admin_port = get_port(n, "admin_port", where);
    char id[32];
    // Twelve hex digits padded with zeros: index 0 gives BB9000000000001, and index 9 ends in A.
    std::snprintf(id, sizeof id, "BB9%012zX", index + 1);
    node->node_id = get_text(n, "node_id", where, id);
    node->build = get_text(n, "build", where, "8.1.0.0");
    node->tls_name = get_text(n, "tls_name", where);
    node->info = get_replies(n, "info", where);
    for (auto& [k, v] : get_replies(n, "info_prefix", where)) node->info_prefix.emplace_back(k, v);
    // Longest first, so a scan that stops at the first matching prefix finds the most specific
    // one, "ab/cd/" before "ab/". Equal lengths need no order: two different prefixes of one
    // length cannot both start the same request.
    std::sort(node->info_prefix.begin(), node->info_prefix.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    if (n.contains("faults")) {
        if (!n["faults"].is_array()) fail(where, "\"faults\" must be a list");
        for (const auto& f : n["faults"]) node->faults.push_back(parse_fault(f, where + " fault"));
    }
    // Pairs each key with the field it sets, so both flags share one type check; an absent key
    // leaves the default.
    for (const auto& [key, flag] :
         {std::pair{"alumni_only", &node->alumni_only}, std::pair{"unlisted", &node->unlisted}}) {
        if (!n.contains(key)) continue;
        if (!n[key].is_boolean()) fail(where, std::string("\"") + key + "\" must be true or false");
        *flag = n[key].get<bool>();
    }
    if (node->alumni_only && node->unlisted) fail(where, "a node cannot be both \"alumni_only\" and \"unlisted\"");
    node->data = parse_node_data(n, where);
    return node;
}

void parse_users(const json& top, Security& sec) {
    if (!top.contains("users")) return;
    if (!top["users"].is_array()) fail("users", "must be a list");
    // The presence of the list decides: an empty "users" list still enables security.
    sec.enabled = true;
    for (const auto& u : top["users"]) {
        if (!u.is_object()) fail("users", "each user must be an object");
        User user;
        user.name = get_text(u, "user", "users");
        std::string where = "user \"" + user.name + "\"";
        if (user.name.empty()) fail("users", "a user needs a \"user\" name");
        user.password_hash = get_text(u, "password_hash", where);
        const std::string& h = user.password_hash;
        // Checks the form alone, with the size first so that the indexes are in range. An absent
        // hash passes, and the letter in h[2] is not compared, so "$2b$" passes too.
        if (!h.empty() && (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$'))
            fail(where, "\"password_hash\" must be a 60-character \"$2a$\" bcrypt hash");
        // Kept as names; they are not looked up in the roles list, which is parsed later.
        user.roles = get_texts(u, "roles", where);
        if (user.roles.size() > 255) fail(where, "more than 255 roles");
        for (const auto& r : user.roles)
            if (r.size() > 255) fail(where, "role name longer than 255 bytes");
        user.auth_mode = get_text(u, "auth_mode", where);
        user.connections = get_u32(u, "connections", where);
        user.read_info = get_numbers(u, "read_info", where);
        user.write_info = get_numbers(u, "write_info", where);
        // emplace leaves an existing entry alone and reports it, so a repeated name stops the load
        // instead of silently losing one of the two users.
        if (!sec.users.emplace(user.name, user).second) fail(where, "given twice");
    }
}

void parse_roles(const json& top, Security& sec) {
    if (!top.contains("roles")) return;
    if (!top["roles"].is_array()) fail("roles", "must be a list");
    for (const auto& r : top["roles"]) {
        if (!r.is_object()) fail("roles", "each role must be an object");
        Role role;
        role.name = get_text(r, "role", "roles");
        std::string where = "role \"" + role.name + "\"";
        if (role.name.empty() || role.name.size() > 255) fail("roles", "a role needs a \"role\" name of 1-255 bytes");
        for (const auto& p : get_texts(r, "privileges", where)) {
            auto priv = parse_privilege_text(p);
            if (!priv) fail(where, "unknown privilege \"" + p + "\"");
            role.privileges.push_back(*priv);
        }
        if (role.privileges.size() > 255) fail(where, "more than 255 privileges");
        role.whitelist = get_texts(r, "whitelist", where);
        role.read_quota = get_u32(r, "read_quota", where);
        role.write_quota = get_u32(r, "write_quota", where);
        if (!sec.roles.emplace(role.name, role).second) fail(where, "given twice");
    }
}

std::optional<TlsConfig> parse_tls(const json& top, const std::filesystem::path& base) {
    if (!top.contains("tls") || top["tls"].is_null()) return std::nullopt;
    const json& t = top["tls"];
    if (!t.is_object()) fail("tls", "must be an object");
    auto resolve = [&](const char* key) {
        std::string p = get_text(t, key, "tls");
        // Must stay empty: joining a directory with an empty path yields the directory itself,
        // which would pass the checks for cert and key below as if a file had been named.
        if (p.empty()) return p;
        std::filesystem::path path(p);
        return (path.is_absolute() ? path : base / path).string();
    };
    TlsConfig tls{resolve("cert"), resolve("key"), resolve("ca"), false};
    if (t.contains("require_client_cert")) {
        if (!t["require_client_cert"].is_boolean()) fail("tls", "\"require_client_cert\" must be true or false");
        tls.require_client_cert = t["require_client_cert"].get<bool>();
    }
    if (tls.cert.empty() || tls.key.empty()) fail("tls", "needs \"cert\" and \"key\"");
    if (tls.require_client_cert && tls.ca.empty()) fail("tls", "\"require_client_cert\" needs \"ca\"");
    return tls;
}

}  // namespace

std::optional<FaultKind> parse_fault_kind(const std::string& text) {
    for (const auto& f : FAULT_NAMES)
        if (text == f.name) return f.kind;
    return std::nullopt;
}

const char* fault_kind_name(FaultKind kind) {
    for (const auto& f : FAULT_NAMES)
        if (kind == f.kind) return f.name;
    return "?";
}

bool Fault::matches(const std::string& request_text) const {
    if (request == "*") return true;
    if (!request.empty() && request.back() == '*')
        return request_text.compare(0, request.size() - 1, request, 0, request.size() - 1) == 0;
    return request == request_text;
}

// The node stays owned by nodes, and the pointer stays valid as the list grows, since unique_ptr
// holds each node. Null when no node has the name.
Node* Fixture::find(const std::string& name) const {
    for (const auto& n : nodes)
        if (n->name == name) return n.get();
    return nullptr;
}

Fixture load_fixture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read fixture " + path);
    std::stringstream text;
    text << in.rdbuf();
    json top;
    try {
        top = json::parse(text.str());
    } catch (const json::exception& e) {
        throw std::runtime_error("fixture " + path + " is not valid JSON: " + e.what());
    }
    if (!top.is_object()) fail("file", "must hold a JSON object");
    Fixture fx;
    parse_users(top, fx.security);
    parse_roles(top, fx.security);
    // Tested here because get_u32 would turn an absent entry into 0 and overwrite the value
    // Security starts with.
    if (top.contains("session_ttl")) fx.security.session_ttl = get_u32(top, "session_ttl", "session_ttl");
    if (top.contains("quotas_enabled")) {
        if (!top["quotas_enabled"].is_boolean()) fail("quotas_enabled", "must be true or false");
        fx.security.quotas_enabled = top["quotas_enabled"].get<bool>();
    }
    fx.tls = parse_tls(top, std::filesystem::path(path).parent_path());
    if (!top.contains("nodes") || !top["nodes"].is_array() || top["nodes"].empty())
        fail("nodes", "must be a non-empty list");
    std::set<std::string> names;
    for (const auto& n : top["nodes"]) {
        auto node = parse_node(n, fx.nodes.size());
        // Default names take part too: a first node named "n2" clashes with an unnamed second one.
        if (!names.insert(node->name).second) fail("node \"" + node->name + "\"", "name given twice");
        if (node->tls_port && !fx.tls) fail("node \"" + node->name + "\"", "\"tls_port\" needs a top-level \"tls\"");
        fx.nodes.push_back(std::move(node));
    }
    return fx;
}

std::string substitute_placeholders(const std::string& text, const Node& self, const Fixture& fixture) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        // A missing brace, opening or closing, ends the scan, and the remaining text is copied as
        // it is.
        std::size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        std::string inner = text.substr(open + 1, close - open - 1);
        std::string key = inner;
        const Node* node = &self;
        // Splits at the first colon: "port:n2" asks for the port of n2. An unknown node gives null
        // and so no value.
        if (auto colon = inner.find(':'); colon != std::string::npos) {
            key = inner.substr(0, colon);
            node = fixture.find(inner.substr(colon + 1));
        }
        std::optional<std::string> value;
        if (node) {
            if (key == "port") value = std::to_string(node->port);
            else if (key == "tls_port" && node->tls_port) value = std::to_string(*node->tls_port);
            else if (key == "admin_port" && node->admin_port) value = std::to_string(*node->admin_port);
            else if (key == "address") value = node->address;
            else if (key == "node_id") value = node->node_id;
            else if (key == "build") value = node->build;
            else if (key == "name") value = node->name;
            else if (key == "tls_name") value = node->tls_name;
        }
        if (value) {
            // The inserted value is not scanned again, so braces inside it stay as they are.
            out += *value;
            pos = close + 1;
        } else {
            // Just the brace is copied and the scan resumes right after it, so with port 3000 "{a
            // {port}}" becomes "{a 3000}".
            out += '{';
            pos = open + 1;
        }
    }
    return out;
}

}  // namespace zv::fake
