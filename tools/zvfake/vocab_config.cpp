// Reading and changing the configuration, and the log sinks' levels.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace {

// Answers the commands that read and change the node's configuration and the levels of its log
// sinks. The configuration handlers split the command into ordered parameters, take the context
// from the first one, and read or write the JSON under the node's root, so a change by set_config
// shows in the next get_config. Namespace settings live with their namespace, xdr goes to its own
// pair of functions, and log sinks are reached by position, not through the logging context.
// Changes go through set_existing, which refuses unknown names, except for a setting of a set,
// which is written as given.
vocab::Answer set_config_namespace(Node& n, const Params& p) {
    const char* other = std::string(ns_selector(n)) == "id" ? "namespace" : "id";
    const std::string* ns = param(p, ns_selector(n));
    // The selector word depends on the node. The other word is refused outright, so a request that
    // uses the wrong one, or both, gets BAD_PARAM before any namespace is looked up.
    if (!ns || param(p, other)) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    auto kv = the_parameter(p, {"context", "id", "namespace", "set"});
    if (!kv) return BAD_PARAM;
    if (const std::string* set = param(p, "set")) {
        json& sets = obj_at(*nsd, "sets");
        // A set the data does not know yet is created here with both children, so it can be
        // configured before anything else mentions it.
        if (!sets.contains(*set)) sets[*set] = {{"statistics", json::object()}, {"config", json::object()}};
        obj_at(sets[*set], "config")[kv->first] = kv->second;
        return "ok";
    }
    return set_existing(obj_at(*nsd, "config"), kv->first, kv->second) ? "ok" : BAD_PARAM;
}

}  // namespace

namespace vocab {

Answer get_config(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    json& cfg = obj_at(root(n), "config");
    if (p.empty()) return fields(obj_at(cfg, "service"), ';');
    if (p[0].first != "context") return BAD_PARAM;
    const std::string& ctx = p[0].second;
    if (ctx == "xdr") return get_config_xdr(n, p);
    if (ctx == "namespace") {
        const char* other = std::string(ns_selector(n)) == "id" ? "namespace" : "id";
        const std::string* ns = param(p, ns_selector(n));
        if (!ns || param(p, other) || p.size() != 2) return BAD_PARAM;
        json* nsd = find_ns(n, *ns);
        if (!nsd) return NS_NOT_FOUND;
        return fields(obj_at(*nsd, "config"), ';');
    }
    // Extra parameters are refused before the context is looked up, so an unknown context with a
    // second parameter gives BAD_PARAM here but BAD_CONTEXT in set_config.
    if (p.size() != 1) return BAD_PARAM;
    if (ctx == "logging" || !cfg.contains(ctx)) {
        // These three names are valid even when the data holds nothing for them, hence an empty
        // reply and not an error. A request for logging ends in BAD_CONTEXT even when the data has
        // it.
        if (ctx == "service" || ctx == "network" || ctx == "security") return std::string();
        return BAD_CONTEXT;
    }
    return fields(cfg[ctx], ';');
}

Answer set_config(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (p.empty() || p[0].first != "context") return BAD_PARAM;
    const std::string& ctx = p[0].second;
    if (ctx == "namespace") return set_config_namespace(n, p);
    if (ctx == "xdr") return set_config_xdr(n, p);
    json& cfg = obj_at(root(n), "config");
    if (ctx == "logging" || !cfg.contains(ctx)) return BAD_CONTEXT;
    if (p.size() != 2) return BAD_PARAM;
    return set_existing(cfg[ctx], p[1].first, p[1].second) ? "ok" : BAD_PARAM;
}

Answer logs(Node& n, const Fixture&, const std::string&) {
    std::vector<std::string> out;
    int id = 0;
    // A sink's id is its position, and ordered_json keeps insertion order. The function sink
    // counts over the same object, so the two walks must stay alike: files a and b give "0:a;1:b",
    // and id 1 then finds b.
    for (const auto& [file, _] : obj_at(obj_at(root(n), "config"), "logging").items())
        out.push_back(std::to_string(id++) + ":" + file);
    return join(out, ";");
}

namespace {
json* sink(Node& n, const std::string& id) {
    if (!all_digits(id)) return nullptr;
    long want = std::stol(id);
    long i = 0;
    for (auto& [_, levels] : obj_at(obj_at(root(n), "config"), "logging").items())
        if (i++ == want) return &levels;
    return nullptr;
}
}  // namespace

Answer log_sink(Node& n, const Fixture&, const std::string& command) {
    // The id is what follows the first four characters, so "log/0" gives 0; a shorter command
    // would make substr throw.
    json* s = sink(n, command.substr(4));
    if (!s) return std::string("ERROR:4:log sink not found");
    std::vector<std::string> out;
    for (const auto& [ctx, level] : s->items()) out.push_back(ctx + ":" + text(level));
    return join(out, ";");
}

Answer log_set(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (p.size() != 2 || p[0].first != "id") return BAD_PARAM;
    json* s = sink(n, p[0].second);
    if (!s) return std::string("ERROR:4:log sink not found");
    return set_existing(*s, p[1].first, p[1].second) ? "ok" : BAD_PARAM;
}

}  // namespace vocab

}  // namespace zv::fake
