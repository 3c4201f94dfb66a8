// Namespaces, their sets and (below 7.0) their bin names.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace vocab {

// Lists the node's namespaces, their statistics, their sets and, below 7.0, their bin names. The
// handlers walk the "namespaces" object under the node's root and turn each part into text without
// altering stored values. An unknown namespace is reported differently by command:
// namespace_statistics gives "type=unknown", while sets gives an error.
Answer namespaces(Node& n, const Fixture&, const std::string&) { return join(namespace_names(n), ";"); }

Answer namespace_statistics(Node& n, const Fixture&, const std::string& command) {
    // The prefix is cut off by length and not checked, so the caller must pass only commands that
    // begin with "namespace/".
    json* ns = find_ns(n, command.substr(std::string("namespace/").size()));
    if (!ns) return std::string("type=unknown");
    return fields(obj_at(*ns, "statistics"), ';');
}

Answer sets(Node& n, const Fixture&, const std::string& command) {
    if (command != "sets" && command.rfind("sets/", 0) != 0) return std::nullopt;
    // The 5 is the length of "sets/". "sets/test/demo" gives the path test, demo for a single set,
    // "sets/test" covers one namespace, and plain "sets" covers every namespace.
    auto path = command == "sets" ? std::vector<std::string>{} : split(command.substr(5), '/');
    if (path.size() > 2) return BAD_PARAM;
    auto entry = [](const std::string& ns, const std::string& set, json& s) {
        json all = obj_at(s, "statistics");
        // Configuration is laid over a copy of the statistics, so on a shared name the configured
        // value wins, in the place the statistic had.
        for (const auto& [k, v] : obj_at(s, "config").items()) all[k] = v;
        std::string f = fields(all, ':');
        // The colon is added only when there are fields, so a bare set ends as "set=demo;" with no
        // stray separator.
        return "ns=" + ns + ":set=" + set + (f.empty() ? "" : ":" + f) + ";";
    };
    if (!path.empty()) {
        json* ns = find_ns(n, path[0]);
        if (!ns) return NS_NOT_FOUND;
        json& sets = obj_at(*ns, "sets");
        if (path.size() == 2) {
            json* s = find_key(sets, path[1]);
            if (!s) return SET_NOT_FOUND;
            return entry(path[0], path[1], *s);
        }
        std::string out;
        for (auto& [set, s] : sets.items()) out += entry(path[0], set, s);
        return out;
    }
    std::string out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items())
        for (auto& [set, s] : obj_at(nsd, "sets").items()) out += entry(ns, set, s);
    return out;
}

Answer bins(Node& n, const Fixture&, const std::string&) {
    if (from(n, "7.0")) return std::nullopt;
    std::string out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items()) {
        std::vector<std::string> items;
        json& b = obj_at(nsd, "bins");
        for (const auto& [k, v] : b.items())
            if (k != "names") items.push_back(k + "=" + text(v));
        // The names go last wherever they are stored, after the key=value items: a count item
        // num=2 with names a and b gives "test:num=2,a,b;".
        if (b.contains("names") && b["names"].is_array())
            for (const auto& name : b["names"]) items.push_back(text(name));
        out += ns + ":" + join(items, ",") + ";";
    }
    return out;
}

}  // namespace vocab

}  // namespace zv::fake
