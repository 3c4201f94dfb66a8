// What the node says of itself (release, version, edition, cluster name, feature key)
// and of the clients that named themselves to it.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace vocab {

// Answers what the node says of itself and keeps count of the user agents that clients report.
// Each handler reads the JSON under the node's root and falls back to a default where a value is
// absent; only user_agent_set writes to it, and user_agents lists what it stored. Commands newer
// than the node's build give nullopt, which is different from an error reply.
Answer user_agents(Node& n, const Fixture&, const std::string&) {
    if (!from(n, "8.1")) return std::nullopt;
    std::string out;
    for (const auto& ua : list_at(root(n), "user_agents")) out += fields(ua, ':') + ";";
    return out;
}

Answer user_agent_set(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "8.1")) return std::nullopt;
    Params p = params_of(command);
    const std::string* value = param(p, "value");
    if (!value || p.size() != 1) return BAD_PARAM;
    json& agents = list_at(root(n), "user_agents");
    for (auto& ua : agents)
        if (text(ua.value("user-agent", json(""))) == *value) {
            // The count is kept as text. The leading "0" lets an empty value parse as zero, and
            // stoll reads base ten, so it does not turn the number octal: "9" becomes "09", then
            // 9, and is stored as "10".
            ua["count"] = std::to_string(std::stoll("0" + text(ua.value("count", json(0)))) + 1);
            return std::string("ok");
        }
    agents.push_back({{"user-agent", *value}, {"count", "1"}});
    return std::string("ok");
}

Answer release(Node& n, const Fixture&, const std::string&) {
    if (!from(n, "8.1.1")) return std::nullopt;
    json& r = root(n);
    // A copy, so the defaults filled in below appear in the reply without being written to the
    // node's data.
    json rel = r.value("release", json::object());
    if (!rel.contains("edition")) rel["edition"] = "Valorum";
    if (!rel.contains("version")) rel["version"] = n.build;
    return fields(rel, ';');
}

Answer version(Node& n, const Fixture&, const std::string&) {
    json& r = root(n);
    // A whole version line given in the data wins over the one built from n.build. It does not
    // affect release, which looks only inside its own object.
    if (r.contains("version")) return text(r["version"]);
    return "Valorum build " + n.build;
}

Answer edition(Node& n, const Fixture&, const std::string&) {
    const json& rel = root(n).value("release", json::object());
    return rel.contains("edition") ? text(rel["edition"]) : std::string("Valorum");
}

// A node that was given no cluster name says "null", as servers do.
Answer cluster_name(Node& n, const Fixture&, const std::string&) {
    const json& r = root(n);
    // The contains test has to come first: r is const, and operator[] on a const json must not be
    // given an absent key.
    if (!r.contains("cluster_name") || r["cluster_name"].is_null()) return std::string("null");
    return text(r["cluster_name"]);
}

Answer feature_key(Node& n, const Fixture&, const std::string&) {
    return fields(flat(root(n).value("feature_key", json::object())), ';');
}

}  // namespace vocab

}  // namespace zv::fake
