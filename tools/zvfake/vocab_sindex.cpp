// Secondary indexes: listed, their statistics, created and deleted.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace {

// Lists, describes, creates and deletes secondary indexes, which are held by name in each
// namespace's "sindexes" object. sindex_create checks the whole request before it stores anything,
// and sindex_list turns the stored entries into text through sindex_record. Creating and deleting
// take the namespace under the one selector word the node's build uses, while listing accepts
// either word. Failures come back as error replies and leave the indexes as they were.
const char* const INDEX_NOT_FOUND = "ERROR:201:index not found";
const char* const INDEX_EXISTS = "ERROR:200:index already exists";

std::string sindex_record(const std::string& ns, const std::string& name, const json& idx, bool v2, bool b64) {
    // The table fixes the order of the leading columns and the value shown when the entry lacks
    // one, so a sparse entry still gives a full record.
    static const std::pair<const char*, const char*> known[] = {
        {"set", "null"}, {"bin", "null"}, {"type", "numeric"}, {"indextype", "default"},
        {"context", "null"}, {"exp", "null"}, {"state", "RW"}};
    std::string out = "ns=" + ns + ":indexname=" + name;
    for (const auto& [key, def] : known) {
        std::string v = idx.contains(key) ? text(idx[key]) : def;
        if (std::string(key) == "type") {
            // The stored type may have either spelling, so both directions are needed: v2 output
            // says integer, the older output numeric.
            if (v2 && v == "numeric") v = "integer";
            if (!v2 && v == "integer") v = "numeric";
        }
        if (std::string(key) == "exp" && b64 && idx.contains("exp_b64")) v = text(idx["exp_b64"]);
        out += std::string(":") + key + "=" + v;
    }
    for (const auto& [k, v] : idx.items()) {
        // The remaining keys follow in stored order. Statistics belong to sindex_stat, exp_b64 has
        // already served as exp if it was asked for, and the known columns would otherwise appear
        // twice.
        if (k == "statistics" || k == "exp_b64" ||
            std::any_of(std::begin(known), std::end(known), [&](const auto& p) { return k == p.first; }))
            continue;
        out += ":" + k + "=" + text(v);
    }
    return out;
}

}  // namespace

namespace vocab {

Answer sindex_list(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (!only(p, {"v", "b64", "ns", "namespace"})) return BAD_PARAM;
    const std::string* v = param(p, "v");
    const std::string* b64 = param(p, "b64");
    // Both options exist only from 8.2 and have one accepted value each, so after this check their
    // mere presence is enough to switch the format.
    if ((v && (*v != "v2" || !from(n, "8.2"))) || (b64 && (*b64 != "true" || !from(n, "8.2")))) return BAD_PARAM;
    const std::string* only_ns = param(p, "ns");
    // When both words are given, ns wins. A namespace that does not exist gives an empty list, not
    // an error.
    if (!only_ns) only_ns = param(p, "namespace");
    std::string out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items()) {
        if (only_ns && ns != *only_ns) continue;
        for (const auto& [name, idx] : obj_at(nsd, "sindexes").items())
            out += sindex_record(ns, name, idx, v != nullptr, b64 != nullptr) + ";";
    }
    return out;
}

Answer sindex_stat(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    const std::string* name = param(p, "indexname");
    if (!ns || !name || p.size() != 2) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json* idx = find_key(obj_at(*nsd, "sindexes"), *name);
    if (!idx) return std::string(INDEX_NOT_FOUND);
    // Nested statistics are flattened to dotted names first; an index without any is treated as
    // having an empty object.
    return fields(flat(idx->value("statistics", json::object())), ';');
}

Answer sindex_create(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const char* selector = index_selector(n);
    // The allowed list below holds both words, so the one this node does not use has to be refused
    // separately.
    const char* other = std::string(selector) == "ns" ? "namespace" : "ns";
    if (param(p, other) ||
        !only(p, {"indexname", "indextype", "ns", "namespace", "set", "context", "exp", "bin", "type", "indexdata"}))
        return BAD_PARAM;
    const std::string* name = param(p, "indexname");
    const std::string* ns = param(p, selector);
    if (!name || name->empty() || !ns) return BAD_PARAM;
    json idx = json::object();
    const std::string* set = param(p, "set");
    idx["set"] = set ? *set : "null";
    std::string bin = "null", type;
    if (const std::string* data = param(p, "indexdata")) {
        // The older form packs bin and type into one value, split at the first comma:
        // "age,numeric" gives bin age and type numeric. It cannot be mixed with the separate
        // parameters.
        auto comma = data->find(',');
        if (comma == std::string::npos || param(p, "bin") || param(p, "type")) return BAD_PARAM;
        bin = data->substr(0, comma);
        type = data->substr(comma + 1);
    } else {
        const std::string* b = param(p, "bin");
        const std::string* t = param(p, "type");
        // A separate bin needs 8.1 and a type beside it. A type without a bin passes, and the bin
        // then stays "null".
        if ((b && !from(n, "8.1")) || (b && !t)) return BAD_PARAM;
        if (b) bin = *b;
        if (t) type = *t;
    }
    const std::string* indextype = param(p, "indextype");
    const std::string* exp = param(p, "exp");
    const std::string* context = param(p, "context");
    bool set_index = indextype && *indextype == "set";
    // An index over a whole set needs 8.1.2 and must name its set, as there would be nothing to
    // index otherwise.
    if ((exp && !from(n, "8.1")) || (context && !from(n, "6.1")) || (set_index && (!from(n, "8.1.2") || !set)))
        return BAD_PARAM;
    // Only a set index may leave out the type, and it is then stored as "null".
    if (!set_index && type.empty()) return BAD_PARAM;
    // Only these two types depend on the build; other type names are stored as they come.
    if ((type == "integer" && !from(n, "8.2")) || (type == "blob" && !from(n, "7.0"))) return std::string("ERROR:4:invalid type");
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json& indexes = obj_at(*nsd, "sindexes");
    // Names are unique within a namespace, so the same name may exist in another one.
    if (indexes.contains(*name)) return std::string(INDEX_EXISTS);
    idx["bin"] = bin;
    idx["type"] = set_index && type.empty() ? "null" : type;
    idx["indextype"] = indextype ? *indextype : "default";
    idx["context"] = context ? *context : "null";
    idx["exp"] = exp ? *exp : "null";
    // The same text is kept under both keys, so an index created here lists the same exp with or
    // without b64.
    if (exp) idx["exp_b64"] = *exp;
    idx["state"] = "RW";
    indexes[*name] = idx;
    return std::string("OK");
}

Answer sindex_delete(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const char* selector = index_selector(n);
    const char* other = std::string(selector) == "ns" ? "namespace" : "ns";
    const std::string* ns = param(p, selector);
    const std::string* name = param(p, "indexname");
    // A set is accepted in the request but not compared with the index; namespace and name alone
    // decide what is deleted.
    if (param(p, other) || !ns || !name || !only(p, {"ns", "namespace", "set", "indexname"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json& indexes = obj_at(*nsd, "sindexes");
    // Erasing an absent key would pass silently, so the test is what produces the error reply.
    if (!indexes.contains(*name)) return std::string(INDEX_NOT_FOUND);
    indexes.erase(*name);
    return std::string("OK");
}

}  // namespace vocab

}  // namespace zv::fake
