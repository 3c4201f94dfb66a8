// Data masking rules: set, replaced, removed and shown.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace vocab {

// Keeps the node's data masking rules in one "masking" list under its root and shows them again. A
// rule is identified by namespace, set and bin together, so masking replaces or removes the entry
// with the same three values and otherwise appends one. masking_show filters that list and formats
// what is left. Both exist from 8.1.1 on.
Answer masking(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "8.1.1")) return std::nullopt;
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    const std::string* set = param(p, "set");
    const std::string* bin = param(p, "bin");
    const std::string* type = param(p, "type");
    const std::string* function = param(p, "function");
    // Five parameters are needed even for a removal, although the type plays no part in finding
    // the rule.
    if (!ns || !set || !bin || !type || !function) return BAD_PARAM;
    if (!find_ns(n, *ns)) return NS_NOT_FOUND;
    json& rules = list_at(root(n), "masking");
    auto same = [&](const json& r) {
        return r.value("ns", "") == *ns && r.value("set", "") == *set && r.value("bin", "") == *bin;
    };
    auto it = std::find_if(rules.begin(), rules.end(), same);
    if (*function == "remove") {
        // A removal takes no further parameters; with a sixth one it gives the same reply as a
        // missing rule.
        if (it == rules.end() || p.size() != 5) return std::string("ERROR:4:rule not found");
        rules.erase(it);
        return std::string("ok");
    }
    json rule = {{"ns", *ns}, {"set", *set}, {"bin", *bin}, {"type", *type}, {"function", *function}};
    // Whatever else the request carries is kept in the rule as function arguments and comes back
    // in masking_show.
    for (const auto& [k, v] : p)
        if (k != "namespace" && k != "set" && k != "bin" && k != "type" && k != "function") rule[k] = v;
    // The old rule is overwritten whole, so arguments it had and the new one lacks are gone, while
    // its place in the list stays.
    if (it != rules.end()) *it = rule;
    else rules.push_back(rule);
    return std::string("ok");
}

Answer masking_show(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "8.1.1")) return std::nullopt;
    Params p = params_of(command);
    if (!only(p, {"ns", "set"})) return BAD_PARAM;
    const std::string* ns = param(p, "ns");
    const std::string* set = param(p, "set");
    std::vector<std::string> out;
    for (const auto& r : list_at(root(n), "masking")) {
        if (ns && r.value("ns", "") != *ns) continue;
        if (set && r.value("set", "") != *set) continue;
        // The separators are the other way round from most listings here: ';' within a rule and
        // ':' between rules.
        out.push_back(fields(r, ';'));
    }
    return join(out, ":");
}

}  // namespace vocab

}  // namespace zv::fake
