// XDR: the layout below 5.0, the newer statistics and filters, and its configuration.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace {

const char* const DC_NOT_FOUND = "ERROR:4:DC not found";
const char* const DC_EXISTS = "ERROR:4:DC already exists";

// Returns a reference into the node's own tree, so a caller that adds or erases an entry changes
// the node's state.
json& dcs(Node& n) { return obj_at(obj_at(root(n), "xdr"), "dcs"); }

std::vector<std::string> dc_names(Node& n) {
    std::vector<std::string> out;
    for (const auto& [k, _] : dcs(n).items()) out.push_back(k);
    return out;
}

std::string dc_namespaces(const json& dc) {
    std::vector<std::string> names;
    for (const auto& [k, _] : dc["namespaces"].items()) names.push_back(k);
    return join(names, ",");
}

// Accepts "all", or digits with at most one leading sign, such as "30", "+30" or "-30".
bool valid_rewind(const std::string& r) {
    if (r == "all") return true;
    std::size_t start = !r.empty() && (r[0] == '+' || r[0] == '-') ? 1 : 0;
    return all_digits(r.substr(start));
}

}  // namespace

// The XDR context of the configuration commands.
vocab::Answer detail::set_config_xdr(Node& n, const Params& p) {
    // The word that names a datacenter depends on the node's version, and the other version's word
    // is refused outright. With an action the command creates, deletes or edits a datacenter;
    // without one it changes a single configuration value.
    const char* key = from(n, "5.0") ? "dc" : "datacenter";
    const char* other = from(n, "5.0") ? "datacenter" : "dc";
    if (param(p, other)) return BAD_PARAM;
    const std::string* dc = param(p, key);
    const std::string* ns = param(p, "namespace");
    const std::string* action = param(p, "action");
    const std::string* node_addr = param(p, "node-address-port");
    json& all = dcs(n);
    if (ns && !dc) return BAD_PARAM;
    if (action) {
        if (!dc) return BAD_PARAM;
        // May be null here: create requires that the datacenter is absent, while every other
        // action needs it present.
        json* d = find_key(all, *dc);
        // With neither a namespace nor a node address the action applies to the datacenter itself.
        if (!ns && !node_addr) {
            if (!only(p, {"context", "dc", "datacenter", "action"})) return BAD_PARAM;
            if (*action == "create") {
                if (d) return DC_EXISTS;
                // All four members are created at once because dc_namespaces reads "namespaces"
                // through a const reference, where operator[] cannot insert a missing key.
                all[*dc] = {{"config", json::object()}, {"statistics", json::object()}, {"nodes", json::array()},
                            {"namespaces", json::object()}};
                return "ok";
            }
            if (*action != "delete") return BAD_PARAM;
            if (!d) return DC_NOT_FOUND;
            all.erase(*dc);
            return "ok";
        }
        if (!d) return DC_NOT_FOUND;
        if (ns) {
            json& shipped = obj_at(*d, "namespaces");
            if (*action == "add") {
                // The rewind is checked for form but not stored. It is checked before the
                // namespace, so a malformed value gives BAD_PARAM even when the namespace is
                // unknown.
                const std::string* rewind = param(p, "rewind");
                if (rewind && !valid_rewind(*rewind)) return BAD_PARAM;
                if (!find_ns(n, *ns)) return NS_NOT_FOUND;
                // Adding a namespace that is already shipped keeps its config and statistics and
                // still answers ok; removing one that is not shipped is an error.
                if (!shipped.contains(*ns)) shipped[*ns] = {{"config", json::object()}, {"statistics", json::object()}};
                return "ok";
            }
            if (*action != "remove") return BAD_PARAM;
            if (!shipped.contains(*ns)) return NS_NOT_FOUND;
            shipped.erase(*ns);
            return "ok";
        }
        json& nodes = list_at(*d, "nodes");
        auto it = std::find(nodes.begin(), nodes.end(), json(*node_addr));
        if (*action == "add") {
            // The list holds an address once: a repeated add changes nothing and answers ok.
            if (it == nodes.end()) nodes.push_back(*node_addr);
            return "ok";
        }
        if (*action != "remove") return BAD_PARAM;
        if (it == nodes.end()) return NOT_FOUND;
        nodes.erase(it);
        return "ok";
    }
    auto kv = the_parameter(p, {"context", "dc", "datacenter", "namespace"});
    if (!kv) return BAD_PARAM;
    // The target starts as the XDR-wide config and narrows to the datacenter, then to the
    // namespace within it. An unknown datacenter or namespace is reported before the setting is
    // tried.
    json* cfg = &obj_at(obj_at(root(n), "xdr"), "config");
    if (dc) {
        json* d = find_key(all, *dc);
        if (!d) return DC_NOT_FOUND;
        cfg = &obj_at(*d, "config");
        if (ns) {
            json* shipped = find_key(obj_at(*d, "namespaces"), *ns);
            if (!shipped) return NS_NOT_FOUND;
            cfg = &obj_at(*shipped, "config");
        }
    }
    return set_existing(*cfg, kv->first, kv->second) ? "ok" : BAD_PARAM;
}

vocab::Answer detail::get_config_xdr(Node& n, const Params& p) {
    json& x = obj_at(root(n), "xdr");
    // Below 5.0 only the XDR-wide config can be read here; per-datacenter settings come from
    // xdr_old.
    if (!from(n, "5.0")) return only(p, {"context"}) ? vocab::Answer(fields(obj_at(x, "config"), ';')) : BAD_PARAM;
    if (!only(p, {"context", "dc", "namespace"})) return BAD_PARAM;
    const std::string* dc = param(p, "dc");
    const std::string* ns = param(p, "namespace");
    if (!dc) {
        if (ns) return BAD_PARAM;
        std::string cfg = fields(obj_at(x, "config"), ';');
        // The separator is added only when settings follow: "dcs=a,b" alone, or "dcs=a,b;" and
        // then the settings.
        return "dcs=" + join(dc_names(n), ",") + (cfg.empty() ? "" : ";" + cfg);
    }
    json* d = find_key(dcs(n), *dc);
    if (!d) return DC_NOT_FOUND;
    if (ns) {
        json* shipped = find_key(obj_at(*d, "namespaces"), *ns);
        if (!shipped) return NS_NOT_FOUND;
        return fields(obj_at(*shipped, "config"), ';');
    }
    // Settings come first, then the nodes and namespaces, which are printed even when the config
    // is empty.
    std::string cfg = fields(obj_at(*d, "config"), ';');
    return (cfg.empty() ? "" : cfg + ";") + "node-address-port=" + text(list_at(*d, "nodes")) +
           ";namespaces=" + dc_namespaces(*d);
}

namespace vocab {

// One handler serves several commands and tells them apart by their text. From 5.0 on, or for a
// text it does not know, it returns nullopt.
Answer xdr_old(Node& n, const Fixture&, const std::string& command) {
    if (from(n, "5.0")) return std::nullopt;
    json& x = obj_at(root(n), "xdr");
    if (command == "dcs") return join(dc_names(n), ";");
    if (command == "statistics/xdr") return fields(obj_at(x, "statistics"), ';');
    if (command.rfind("dc/", 0) == 0) {
        // Drops the three characters of "dc/", so "dc/east" looks up "east".
        json* d = find_key(dcs(n), command.substr(3));
        if (!d) return DC_NOT_FOUND;
        return fields(obj_at(*d, "statistics"), ';');
    }
    if (command != "get-dc-config" && command != "get-dc-config:") return std::nullopt;
    std::vector<std::string> out;
    for (auto& [dc, d] : dcs(n).items()) {
        std::string cfg = fields(obj_at(d, "config"), ':');
        // Fields within a datacenter are split by ':' because ';' separates the datacenters.
        out.push_back("dc-name=" + dc + ":nodes=" + text(list_at(d, "nodes")) + ":namespaces=" + dc_namespaces(d) +
                      (cfg.empty() ? "" : ":" + cfg));
    }
    return join(out, ";");
}

Answer get_stats(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "5.0")) return std::nullopt;
    Params p = params_of(command);
    // The context must be the first parameter: the same words with dc ahead of it give
    // BAD_CONTEXT.
    if (p.empty() || p[0].first != "context" || p[0].second != "xdr") return BAD_CONTEXT;
    const std::string* dc = param(p, "dc");
    const std::string* ns = param(p, "namespace");
    if (!dc || !only(p, {"context", "dc", "namespace"})) return BAD_PARAM;
    json* d = find_key(dcs(n), *dc);
    if (!d) return DC_NOT_FOUND;
    if (!ns) return fields(obj_at(*d, "statistics"), ';');
    json* shipped = find_key(obj_at(*d, "namespaces"), *ns);
    if (!shipped) return NS_NOT_FOUND;
    return fields(obj_at(*shipped, "statistics"), ';');
}

Answer xdr_filter(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "5.3")) return std::nullopt;
    Params p = params_of(command);
    const std::string* dc = param(p, "dc");
    const std::string* b64 = param(p, "b64");
    // b64 may be left out or be exactly "true"; "false" is refused, not read as off.
    if (!dc || !only(p, {"dc", "b64", "namespace"}) || (b64 && *b64 != "true")) return BAD_PARAM;
    json* d = find_key(dcs(n), *dc);
    if (!d) return DC_NOT_FOUND;
    const std::string* only_ns = param(p, "namespace");
    std::vector<std::string> out;
    for (auto& [ns, e] : obj_at(*d, "namespaces").items()) {
        // A namespace that the datacenter does not ship matches nothing, so the reply has no
        // record for it and no error.
        if (only_ns && ns != *only_ns) continue;
        json filter = e.value("filter", json::object());
        // A namespace without a filter still gets a record, with the word null as its expression.
        std::string exp = text(filter.value("exp", json("null")));
        // When no b64_exp is stored, the plain expression chosen above is sent instead.
        if (b64) exp = text(filter.value("b64_exp", json(exp)));
        out.push_back("namespace=" + ns + ":exp=" + exp);
    }
    return join(out, ";");
}

}  // namespace vocab

}  // namespace zv::fake
