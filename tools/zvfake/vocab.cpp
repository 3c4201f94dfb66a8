#include "vocab.h"

#include "fixture.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zv::fake {

using json = nlohmann::ordered_json;

struct NodeData {
    json d = json::object();
    // Checkpoint save under way; the per-namespace progress lives in d["checkpoint"].
    bool saving = false;
    bool parked = false;
    long long park_ms = 0;
    long long park_for_ms = 0;  // the running save's time-out
    double park_until = 0;      // fake-clock time at which the park ends
};

namespace {

// ---- error replies (the detail is the text after the second colon) ----
const char* const NS_NOT_FOUND = "ERROR:20:namespace not found";
const char* const SET_NOT_FOUND = "ERROR:2:set not found";
const char* const BAD_PARAM = "ERROR:4:invalid parameter";
const char* const BAD_CONTEXT = "ERROR:4:invalid context";
const char* const NOT_FOUND = "ERROR:2:not found";
const char* const DC_NOT_FOUND = "ERROR:4:DC not found";
const char* const DC_EXISTS = "ERROR:4:DC already exists";
const char* const UDF_NOT_FOUND = "error=not_found";
const char* const INDEX_NOT_FOUND = "ERROR:201:index not found";
const char* const INDEX_EXISTS = "ERROR:200:index already exists";
const char* const PARKED = "ERROR:9:checkpoint-save in progress";

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error("fixture " + where + ": " + what);
}

// Children for range loops: a reference that outlives the loop, never a temporary.
const json& sub_obj(const json& obj, const char* key) {
    static const json empty = json::object();
    return obj.is_object() && obj.contains(key) && obj[key].is_object() ? obj[key] : empty;
}
const json& sub_arr(const json& obj, const char* key) {
    static const json empty = json::array();
    return obj.is_object() && obj.contains(key) && obj[key].is_array() ? obj[key] : empty;
}

// ---- text forms ----

std::string text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "null";
    if (v.is_array()) {
        std::string out;
        for (const auto& e : v) out += (out.empty() ? "" : ",") + text(e);
        return out;
    }
    return v.dump();
}

// Nested objects become dotted names ("heartbeat": {"mode": x} is "heartbeat.mode").
void flatten_into(const json& obj, const std::string& prefix, json& out) {
    for (const auto& [k, v] : obj.items()) {
        if (v.is_object()) flatten_into(v, prefix + k + ".", out);
        else out[prefix + k] = text(v);
    }
}

json flat(const json& obj) {
    json out = json::object();
    if (obj.is_object()) flatten_into(obj, "", out);
    return out;
}

std::string fields(const json& obj, char sep) {
    std::string out;
    if (!obj.is_object()) return out;
    for (const auto& [k, v] : obj.items()) {
        if (!out.empty()) out += sep;
        out += k + "=" + text(v);
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// ---- request parameters: "<cmd>:k=v;k=v" ----

using Params = std::vector<std::pair<std::string, std::string>>;

Params params_after(const std::string& command, std::size_t offset) {
    Params out;
    if (offset >= command.size()) return out;
    for (const auto& piece : split(command.substr(offset), ';')) {
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (eq == std::string::npos) out.emplace_back(piece, std::string());
        else out.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
    return out;
}

Params params_of(const std::string& command) {
    auto colon = command.find(':');
    return colon == std::string::npos ? Params{} : params_after(command, colon + 1);
}

const std::string* param(const Params& p, const std::string& key) {
    for (const auto& [k, v] : p)
        if (k == key) return &v;
    return nullptr;
}

// True when every parameter's key is one of the allowed ones.
bool only(const Params& p, std::initializer_list<const char*> allowed) {
    for (const auto& [k, _] : p)
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; })) return false;
    return true;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// ---- the node's data ----

NodeData& data(Node& n) {
    if (!n.data) n.data = std::make_shared<NodeData>();
    return *n.data;
}
json& root(Node& n) { return data(n).d; }

json& obj_at(json& parent, const char* key) {
    if (!parent.contains(key) || !parent[key].is_object()) parent[key] = json::object();
    return parent[key];
}
json& list_at(json& parent, const char* key) {
    if (!parent.contains(key) || !parent[key].is_array()) parent[key] = json::array();
    return parent[key];
}

json* find_key(json& obj, const std::string& key) {
    if (!obj.is_object() || !obj.contains(key)) return nullptr;
    return &obj[key];
}

json* find_ns(Node& n, const std::string& ns) { return find_key(obj_at(root(n), "namespaces"), ns); }

bool from(const Node& n, std::string_view gate) { return compare_builds(n.build, gate) >= 0; }

// The selector word of namespace configuration and index commands.
const char* ns_selector(const Node& n) { return from(n, "7.2") ? "namespace" : "id"; }
const char* index_selector(const Node& n) { return from(n, "7.2") ? "namespace" : "ns"; }

bool has_namespace_truncate(const Node& n) {
    static const std::array<std::pair<const char*, const char*>, 4> ranges = {
        {{"4.3.1.11", "4.3.2.0"}, {"4.4.0.11", "4.4.1.0"}, {"4.5.0.6", "4.5.1.0"}, {"4.5.1.5", ""}}};
    for (const auto& [first, end] : ranges)
        if (compare_builds(n.build, first) >= 0 && (!*end || compare_builds(n.build, end) < 0)) return true;
    return false;
}

// ---- base64 and the module hash ----

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64_encode(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += B64[(v >> s) & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += B64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> b64_decode(const std::string& in) {
    if (in.size() % 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = in[i + j];
            const char* at = c ? std::strchr(B64, c) : nullptr;
            if (c == '=' && i + 4 == in.size() && j >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (!at || pad) return std::nullopt;
            v = v << 6 | static_cast<unsigned>(at - B64);
        }
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
    }
    return out;
}

std::string sha1_hex(const std::string& in) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), md, &len, EVP_sha1(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// ---- fixture checks ----

void require(const json& obj, const char* key, json::value_t type, const std::string& where) {
    if (!obj.contains(key)) return;
    const json& v = obj[key];
    bool ok = type == json::value_t::object ? v.is_object() : type == json::value_t::array ? v.is_array() : v.is_string();
    if (!ok)
        fail(where, std::string("\"") + key + "\" must be " +
                        (type == json::value_t::object ? "an object" : type == json::value_t::array ? "a list" : "a string"));
}

// Checks and hands back the same object, so that loops over it see a living value.
const json& object_of_objects(const json& v, const std::string& where) {
    for (const auto& [k, e] : v.items())
        if (!e.is_object()) fail(where + " \"" + k + "\"", "must be an object");
    return v;
}

json list_of_objects(const json& v, const std::string& where) {
    for (const auto& e : v)
        if (!e.is_object()) fail(where, "each entry must be an object");
    return v;
}

json parse_config(const json& cfg, const std::string& where) {
    json out = json::object();
    for (const auto& [ctx, params] : cfg.items()) {
        if (!params.is_object()) fail(where + " config \"" + ctx + "\"", "must be an object");
        if (ctx == "logging") {
            json sinks = json::object();
            for (const auto& [file, levels] : params.items()) {
                if (!levels.is_object()) fail(where + " logging \"" + file + "\"", "must be an object of context -> level");
                sinks[file] = flat(levels);
            }
            out[ctx] = sinks;
        } else {
            out[ctx] = flat(params);
        }
    }
    return out;
}

json parse_namespace(const json& ns, const std::string& where) {
    const auto O = json::value_t::object;
    for (const char* k : {"statistics", "config", "sets", "bins", "sindexes", "histograms", "roster", "racks", "roster_racks"})
        require(ns, k, O, where);
    json out = ns;
    out["statistics"] = flat(ns.value("statistics", json::object()));
    out["config"] = flat(ns.value("config", json::object()));
    json sets = json::object();
    for (const auto& [name, s] : object_of_objects(sub_obj(ns, "sets"), where + " set").items()) {
        require(s, "statistics", O, where + " set \"" + name + "\"");
        require(s, "config", O, where + " set \"" + name + "\"");
        sets[name] = {{"statistics", flat(s.value("statistics", json::object()))},
                      {"config", flat(s.value("config", json::object()))}};
    }
    out["sets"] = sets;
    out["sindexes"] = object_of_objects(sub_obj(ns, "sindexes"), where + " sindex");
    out["histograms"] = object_of_objects(sub_obj(ns, "histograms"), where + " histogram");
    return out;
}

json parse_xdr(const json& x, const std::string& where) {
    const auto O = json::value_t::object;
    require(x, "config", O, where);
    require(x, "statistics", O, where);
    require(x, "dcs", O, where);
    json out = {{"config", flat(x.value("config", json::object()))},
                {"statistics", flat(x.value("statistics", json::object()))},
                {"dcs", json::object()}};
    for (const auto& [dc, d] : object_of_objects(sub_obj(x, "dcs"), where + " dc").items()) {
        std::string w = where + " dc \"" + dc + "\"";
        require(d, "config", O, w);
        require(d, "statistics", O, w);
        require(d, "namespaces", O, w);
        require(d, "nodes", json::value_t::array, w);
        json entry = {{"config", flat(d.value("config", json::object()))},
                      {"statistics", flat(d.value("statistics", json::object()))},
                      {"nodes", d.value("nodes", json::array())},
                      {"namespaces", json::object()}};
        for (const auto& [ns, e] : object_of_objects(sub_obj(d, "namespaces"), w + " namespace").items()) {
            json ne = {{"config", flat(e.value("config", json::object()))},
                       {"statistics", flat(e.value("statistics", json::object()))}};
            if (e.contains("filter")) ne["filter"] = flat(e["filter"]);
            entry["namespaces"][ns] = ne;
        }
        out["dcs"][dc] = entry;
    }
    return out;
}

// ---- reply pieces shared by several families ----

std::vector<std::string> namespace_names(Node& n) {
    std::vector<std::string> out;
    for (const auto& [k, _] : obj_at(root(n), "namespaces").items()) out.push_back(k);
    return out;
}

std::string list_or_null(const json& rec, const char* key) {
    if (!rec.contains(key)) return "null";
    const json& v = rec[key];
    if (v.is_array() && v.empty()) return "null";
    return text(v);
}

std::string roster_fields(const json& roster) {
    return std::string("roster=") + list_or_null(roster, "roster") + ":pending_roster=" +
           list_or_null(roster, "pending_roster") + ":observed_nodes=" + list_or_null(roster, "observed_nodes");
}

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

std::string jobs_listing(Node& n, const std::string& module) {
    std::string out;
    for (const auto& job : list_at(root(n), "jobs")) {
        if (job.value("module", "") != module) continue;
        json copy = job;
        copy.erase("module");
        out += fields(copy, ':') + ";";
    }
    return out;
}

// Removes the job; true when there was one.
bool kill_job(Node& n, const std::string& module, const std::string& trid) {
    json& jobs = list_at(root(n), "jobs");
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].value("module", "") == module && text(jobs[i].value("trid", json(""))) == trid) {
            jobs.erase(i);
            return true;
        }
    return false;
}

json& checkpoint(Node& n) { return obj_at(root(n), "checkpoint"); }

std::string checkpoint_report(Node& n) {
    NodeData& nd = data(n);
    std::string out;
    for (const auto& [ns, st] : obj_at(checkpoint(n), "namespaces").items())
        out += ns + ":state=" + st.value("state", "idle") + ":files_completed=" + text(st.value("files_completed", json(0))) +
               ":files_total=" + text(st.value("files_total", json(0))) + ";";
    // The node's own fields come last, so that whichever entry a reader trusts, it sees them.
    out += std::string("is_parked=") + (nd.parked ? "true" : "false") + ":park_ms=" + std::to_string(nd.park_ms);
    return out;
}

std::string sindex_record(const std::string& ns, const std::string& name, const json& idx, bool v2, bool b64) {
    static const std::pair<const char*, const char*> known[] = {
        {"set", "null"}, {"bin", "null"}, {"type", "numeric"}, {"indextype", "default"},
        {"context", "null"}, {"exp", "null"}, {"state", "RW"}};
    std::string out = "ns=" + ns + ":indexname=" + name;
    for (const auto& [key, def] : known) {
        std::string v = idx.contains(key) ? text(idx[key]) : def;
        if (std::string(key) == "type") {
            if (v2 && v == "numeric") v = "integer";
            if (!v2 && v == "integer") v = "numeric";
        }
        if (std::string(key) == "exp" && b64 && idx.contains("exp_b64")) v = text(idx["exp_b64"]);
        out += std::string(":") + key + "=" + v;
    }
    for (const auto& [k, v] : idx.items()) {
        if (k == "statistics" || k == "exp_b64" ||
            std::any_of(std::begin(known), std::end(known), [&](const auto& p) { return k == p.first; }))
            continue;
        out += ":" + k + "=" + text(v);
    }
    return out;
}

// Sets an existing parameter of a flat configuration map; false when it has none of that name.
bool set_existing(json& cfg, const std::string& key, const std::string& value) {
    if (!cfg.is_object() || !cfg.contains(key)) return false;
    cfg[key] = value;
    return true;
}

// The one parameter of a set-command that is not one of the named words.
std::optional<std::pair<std::string, std::string>> the_parameter(const Params& p,
                                                                 std::initializer_list<const char*> words) {
    std::optional<std::pair<std::string, std::string>> found;
    for (const auto& kv : p) {
        if (std::any_of(words.begin(), words.end(), [&](const char* w) { return kv.first == w; })) continue;
        if (found) return std::nullopt;
        found = kv;
    }
    return found;
}

vocab::Answer set_config_namespace(Node& n, const Params& p) {
    const char* other = std::string(ns_selector(n)) == "id" ? "namespace" : "id";
    const std::string* ns = param(p, ns_selector(n));
    if (!ns || param(p, other)) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    auto kv = the_parameter(p, {"context", "id", "namespace", "set"});
    if (!kv) return BAD_PARAM;
    if (const std::string* set = param(p, "set")) {
        json& sets = obj_at(*nsd, "sets");
        if (!sets.contains(*set)) sets[*set] = {{"statistics", json::object()}, {"config", json::object()}};
        obj_at(sets[*set], "config")[kv->first] = kv->second;
        return "ok";
    }
    return set_existing(obj_at(*nsd, "config"), kv->first, kv->second) ? "ok" : BAD_PARAM;
}

bool valid_rewind(const std::string& r) {
    if (r == "all") return true;
    std::size_t start = !r.empty() && (r[0] == '+' || r[0] == '-') ? 1 : 0;
    return all_digits(r.substr(start));
}

vocab::Answer set_config_xdr(Node& n, const Params& p) {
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
        json* d = find_key(all, *dc);
        if (!ns && !node_addr) {
            if (!only(p, {"context", "dc", "datacenter", "action"})) return BAD_PARAM;
            if (*action == "create") {
                if (d) return DC_EXISTS;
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
                const std::string* rewind = param(p, "rewind");
                if (rewind && !valid_rewind(*rewind)) return BAD_PARAM;
                if (!find_ns(n, *ns)) return NS_NOT_FOUND;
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

vocab::Answer get_config_xdr(Node& n, const Params& p) {
    json& x = obj_at(root(n), "xdr");
    if (!from(n, "5.0")) return only(p, {"context"}) ? vocab::Answer(fields(obj_at(x, "config"), ';')) : BAD_PARAM;
    if (!only(p, {"context", "dc", "namespace"})) return BAD_PARAM;
    const std::string* dc = param(p, "dc");
    const std::string* ns = param(p, "namespace");
    if (!dc) {
        if (ns) return BAD_PARAM;
        std::string cfg = fields(obj_at(x, "config"), ';');
        return "dcs=" + join(dc_names(n), ",") + (cfg.empty() ? "" : ";" + cfg);
    }
    json* d = find_key(dcs(n), *dc);
    if (!d) return DC_NOT_FOUND;
    if (ns) {
        json* shipped = find_key(obj_at(*d, "namespaces"), *ns);
        if (!shipped) return NS_NOT_FOUND;
        return fields(obj_at(*shipped, "config"), ';');
    }
    std::string cfg = fields(obj_at(*d, "config"), ';');
    return (cfg.empty() ? "" : cfg + ";") + "node-address-port=" + text(list_at(*d, "nodes")) +
           ";namespaces=" + dc_namespaces(*d);
}

}  // namespace

// ---- public ----

int compare_builds(std::string_view a, std::string_view b) {
    auto pieces = [](std::string_view s) {
        std::vector<std::pair<bool, std::string>> out;  // (is number, text)
        std::size_t i = 0;
        while (i < s.size()) {
            if (s[i] == '.') {
                ++i;
                continue;
            }
            std::size_t j = i;
            auto cls = [](char c) { return std::isdigit((unsigned char)c) ? 0 : (c >= 'a' && c <= 'z') ? 1 : c == '.' ? 3 : 2; };
            int k = cls(s[i]);
            while (j < s.size() && cls(s[j]) == k) ++j;
            std::string piece(s.substr(i, j - i));
            if (k == 0) {
                piece.erase(0, std::min(piece.find_first_not_of('0'), piece.size() - 1));
            }
            out.emplace_back(k == 0, piece);
            i = j;
        }
        return out;
    };
    auto pa = pieces(a), pb = pieces(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const auto& x = pa[i];
        const auto& y = pb[i];
        if (x.first != y.first) return x.first ? -1 : 1;
        if (x.first && x.second.size() != y.second.size()) return x.second.size() < y.second.size() ? -1 : 1;
        if (int c = x.second.compare(y.second)) return c < 0 ? -1 : 1;
    }
    return pa.size() == pb.size() ? 0 : pa.size() < pb.size() ? -1 : 1;
}

// {"header": "origin_target" | "working_master" | "none", "partitions": [{"ns", "id",
// "state", "replica", "origin", "target", "working_master"}]}: every field but "ns" and
// "id" has a default, so a fixture names only what a test is about.
json parse_partition_info(const json& p, const std::string& where) {
    std::string header = p.value("header", std::string("origin_target"));
    if (header != "origin_target" && header != "working_master" && header != "none")
        fail(where, "\"header\" must be \"origin_target\", \"working_master\" or \"none\"");
    json partitions = list_of_objects(p.value("partitions", json::array()), where + " partitions");
    for (auto& r : partitions) {
        if (!r.contains("ns") || !r.contains("id")) fail(where, "each partition needs \"ns\" and \"id\"");
        for (const char* k : {"state", "replica", "origin", "target", "working_master"})
            if (!r.contains(k)) r[k] = std::string(k == std::string("state") ? "S" : k == std::string("working_master") ? "" : "0");
    }
    return {{"header", header}, {"partitions", partitions}};
}

std::shared_ptr<NodeData> parse_node_data(const json& n, const std::string& where) {
    const auto O = json::value_t::object;
    const auto A = json::value_t::array;
    for (const char* k : {"statistics", "config", "namespaces", "latencies", "latency", "udfs", "xdr", "release",
                          "feature_key", "checkpoint", "partition_info"})
        require(n, k, O, where);
    for (const char* k : {"jobs", "masking", "user_agents", "health_outliers", "best_practices"}) require(n, k, A, where);
    require(n, "version", json::value_t::string, where);
    require(n, "cluster_key", json::value_t::string, where);
    if (n.contains("cluster_name") && !n["cluster_name"].is_string() && !n["cluster_name"].is_null())
        fail(where + " cluster_name", "must be a text or null");
    auto nd = std::make_shared<NodeData>();
    json& d = nd->d;
    for (const char* k : {"latencies", "latency", "release", "feature_key", "version", "cluster_key", "cluster_name",
                          "best_practices"})
        if (n.contains(k)) d[k] = n[k];
    d["statistics"] = flat(n.value("statistics", json::object()));
    d["config"] = parse_config(n.value("config", json::object()), where);
    d["namespaces"] = json::object();
    for (const auto& [ns, e] : object_of_objects(sub_obj(n, "namespaces"), where + " namespace").items())
        d["namespaces"][ns] = parse_namespace(e, where + " namespace \"" + ns + "\"");
    json udfs = json::object();
    for (const auto& [file, u] : sub_obj(n, "udfs").items()) {
        if (u.is_string()) udfs[file] = {{"type", "LUA"}, {"content", u}};
        else if (u.is_object() && u.value("content", json()).is_string()) udfs[file] = {{"type", u.value("type", "LUA")}, {"content", u["content"]}};
        else fail(where + " udf \"" + file + "\"", "must be the module text or {\"type\", \"content\"}");
    }
    d["udfs"] = udfs;
    for (const char* k : {"jobs", "masking", "user_agents", "health_outliers"})
        d[k] = list_of_objects(n.value(k, json::array()), where + " " + k);
    for (const auto& job : d["jobs"])
        if (!job.contains("module") || !job.contains("trid")) fail(where + " jobs", "each job needs \"module\" and \"trid\"");
    d["xdr"] = parse_xdr(n.value("xdr", json::object()), where + " xdr");
    d["partition_info"] = parse_partition_info(n.value("partition_info", json::object()), where + " partition_info");
    json cp = n.value("checkpoint", json::object());
    json progress = json::object();
    json totals = cp.value("namespaces", json::object());
    for (const auto& [ns, _] : d["namespaces"].items()) {
        long long total = 1;
        std::string outcome = "done";
        if (totals.contains(ns)) {
            total = totals[ns].value("files_total", 1LL);
            outcome = totals[ns].value("outcome", std::string("done"));
            if (outcome != "done" && outcome != "failed")
                fail(where + " checkpoint", "a namespace's \"outcome\" is \"done\" or \"failed\"");
        }
        progress[ns] = {{"state", "idle"}, {"files_completed", 0}, {"files_total", total}, {"outcome", outcome}};
    }
    d["checkpoint"] = {{"namespaces", progress},
                       {"files_per_poll", cp.value("files_per_poll", 1LL)},
                       {"park", cp.value("park", true)}};
    return nd;
}

std::optional<std::string> parked_reply(const Node& node, const Fixture& fx, const std::string& command) {
    if (!node.data || !node.data->parked) return std::nullopt;
    if (fx.security.now() >= node.data->park_until) {  // the park time-out elapsed
        node.data->parked = false;
        node.data->park_ms = 0;
        return std::nullopt;
    }
    if (command == "checkpoint-status") return std::nullopt;
    return std::string(PARKED);
}

namespace vocab {

Answer statistics(Node& n, const Fixture&, const std::string&) { return fields(obj_at(root(n), "statistics"), ';'); }

Answer namespaces(Node& n, const Fixture&, const std::string&) { return join(namespace_names(n), ";"); }

Answer namespace_statistics(Node& n, const Fixture&, const std::string& command) {
    json* ns = find_ns(n, command.substr(std::string("namespace/").size()));
    if (!ns) return std::string("type=unknown");
    return fields(obj_at(*ns, "statistics"), ';');
}

Answer sets(Node& n, const Fixture&, const std::string& command) {
    if (command != "sets" && command.rfind("sets/", 0) != 0) return std::nullopt;
    auto path = command == "sets" ? std::vector<std::string>{} : split(command.substr(5), '/');
    if (path.size() > 2) return BAD_PARAM;
    auto entry = [](const std::string& ns, const std::string& set, json& s) {
        json all = obj_at(s, "statistics");
        for (const auto& [k, v] : obj_at(s, "config").items()) all[k] = v;
        std::string f = fields(all, ':');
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

Answer health_outliers(Node& n, const Fixture&, const std::string&) {
    std::vector<std::string> out;
    for (const auto& o : list_at(root(n), "health_outliers")) out.push_back(fields(o, ':'));
    return join(out, ";");
}

Answer best_practices(Node& n, const Fixture&, const std::string&) {
    if (!from(n, "5.7")) return std::nullopt;
    json& failed = list_at(root(n), "best_practices");
    return "failed_best_practices=" + (failed.empty() ? std::string("none") : text(failed));
}

Answer bins(Node& n, const Fixture&, const std::string&) {
    if (from(n, "7.0")) return std::nullopt;
    std::string out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items()) {
        std::vector<std::string> items;
        json& b = obj_at(nsd, "bins");
        for (const auto& [k, v] : b.items())
            if (k != "names") items.push_back(k + "=" + text(v));
        if (b.contains("names") && b["names"].is_array())
            for (const auto& name : b["names"]) items.push_back(text(name));
        out += ns + ":" + join(items, ",") + ";";
    }
    return out;
}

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
    if (p.size() != 1) return BAD_PARAM;
    if (ctx == "logging" || !cfg.contains(ctx)) {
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

Answer latency(Node& n, const Fixture&, const std::string&) {
    if (from(n, "5.1")) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [name, h] : obj_at(root(n), "latency").items()) {
        json cols = h.value("columns", json::array({">1ms", ">8ms", ">64ms"}));
        out.push_back(name + ":" + text(h.value("start", json("00:00:00"))) + "-GMT,ops/sec," + text(cols));
        for (const auto& row : sub_arr(h, "rows")) out.push_back(text(row));
    }
    return join(out, ";");
}

Answer latencies(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "5.1")) return std::nullopt;
    Params p = params_of(command);
    if (!only(p, {"hist"})) return BAD_PARAM;
    const std::string* hist = param(p, "hist");
    std::vector<std::string> out;
    for (const auto& [name, h] : obj_at(root(n), "latencies").items()) {
        if (hist && name != *hist) continue;
        std::string entry = name + ":" + text(h.value("unit", json("msec"))) + "," + text(h.value("ops", json("0.0")));
        for (const auto& b : sub_arr(h, "buckets")) entry += "," + text(b);
        out.push_back(entry);
    }
    return join(out, ";");
}

Answer udf_list(Node& n, const Fixture&, const std::string&) {
    std::string out;
    for (const auto& [file, u] : obj_at(root(n), "udfs").items())
        out += "filename=" + file + ",hash=" + sha1_hex(text(u["content"])) + ",type=" + text(u["type"]) + ";";
    return out;
}

Answer udf_get(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* file = param(p, "filename");
    if (!file) return BAD_PARAM;
    json* u = find_key(obj_at(root(n), "udfs"), *file);
    if (!u) return std::string(UDF_NOT_FOUND);
    return "type=" + text((*u)["type"]) + ";content=" + b64_encode(text((*u)["content"]));
}

Answer udf_put(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* file = param(p, "filename");
    const std::string* len = param(p, "content-len");
    const std::string* content = param(p, "content");
    if (!file || file->empty() || !len || !content) return std::string("error=invalid_parameter");
    if (!all_digits(*len) || std::stoul(*len) != content->size()) return std::string("error=invalid_content_len");
    auto decoded = b64_decode(*content);
    if (!decoded) return std::string("error=invalid_base64_content");
    const std::string* type = param(p, "udf-type");
    obj_at(root(n), "udfs")[*file] = {{"type", type ? *type : "LUA"}, {"content", *decoded}};
    return std::string("ok");
}

Answer udf_remove(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* file = param(p, "filename");
    if (!file) return BAD_PARAM;
    json& udfs = obj_at(root(n), "udfs");
    if (!udfs.contains(*file)) return std::string(UDF_NOT_FOUND);
    udfs.erase(*file);
    return std::string("ok");
}

Answer roster(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (!only(p, {"namespace"})) return BAD_PARAM;
    if (const std::string* ns = param(p, "namespace")) {
        json* nsd = find_ns(n, *ns);
        if (!nsd) return NS_NOT_FOUND;
        if (!nsd->contains("roster")) return std::string("ERROR:4:namespace is not strong-consistency");
        return roster_fields((*nsd)["roster"]);
    }
    std::vector<std::string> out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items())
        if (nsd.contains("roster")) out.push_back("ns=" + ns + ":" + roster_fields(nsd["roster"]));
    return join(out, ";");
}

Answer roster_set(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    const std::string* nodes = param(p, "nodes");
    if (!ns || !nodes || !only(p, {"namespace", "nodes"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    if (!nsd->contains("roster")) return std::string("ERROR:4:namespace is not strong-consistency");
    json list = json::array();
    for (const auto& id : split(*nodes, ','))
        if (!id.empty()) list.push_back(id);
    (*nsd)["roster"]["pending_roster"] = list;
    return std::string("ok");
}

Answer cluster_stable(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (!only(p, {"size", "namespace", "ignore_migrations"})) return BAD_PARAM;
    json& stats = obj_at(root(n), "statistics");
    if (const std::string* size = param(p, "size"))
        if (stats.contains("cluster_size") && text(stats["cluster_size"]) != *size)
            return std::string("ERROR::cluster-size-mismatch");
    if (const std::string* ns = param(p, "namespace"))
        if (!find_ns(n, *ns)) return std::string("ERROR::unknown-namespace");
    const std::string* ignore = param(p, "ignore_migrations");
    bool ignoring = ignore && *ignore == "true";
    if (!ignoring && stats.contains("migrate_partitions_remaining") && text(stats["migrate_partitions_remaining"]) != "0")
        return std::string("ERROR::unstable-cluster");
    json& r = root(n);
    if (r.contains("cluster_key")) return text(r["cluster_key"]);
    if (stats.contains("cluster_key")) return text(stats["cluster_key"]);
    return std::string("1A2B3C4D5E6F");
}

Answer racks(Node& n, const Fixture&, const std::string&) {
    std::vector<std::string> out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items()) {
        if (!nsd.contains("racks") && !nsd.contains("roster_racks")) continue;
        std::string entry = "ns=" + ns;
        for (const auto& [id, nodes] : sub_obj(nsd, "roster_racks").items())
            entry += ":roster_rack_" + id + "=" + text(nodes);
        for (const auto& [id, nodes] : sub_obj(nsd, "racks").items())
            entry += ":rack_" + id + "=" + text(nodes);
        out.push_back(entry);
    }
    return join(out, ";");
}

Answer rack_ids(Node& n, const Fixture&, const std::string&) {
    std::vector<std::string> out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items())
        out.push_back(ns + ":" + text(nsd.value("rack_id", json("0"))));
    return join(out, ";");
}

namespace {
std::string linear_histogram(const json& h, const char* default_units) {
    json buckets = h.value("buckets", json::array());
    long long width = h.value("width", 1LL);
    return "units=" + text(h.value("units", json(default_units))) + ":hist-width=" +
           std::to_string(width * static_cast<long long>(buckets.size())) + ":bucket-width=" + std::to_string(width) +
           ":buckets=" + text(buckets);
}
}  // namespace

Answer hist_dump(Node& n, const Fixture&, const std::string& command) {
    if (from(n, "4.2")) return std::nullopt;
    Params p = params_of(command);
    const std::string* ns = param(p, "ns");
    const std::string* hist = param(p, "hist");
    if (!ns || !hist || !only(p, {"ns", "hist"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    if (*hist != "ttl" && *hist != "objsz") return std::string("ERROR:4:invalid histogram");
    json* h = find_key(obj_at(*nsd, "histograms"), *hist);
    if (!h) return std::string();
    json buckets = h->value("buckets", json::array());
    std::string out = *ns + ":" + *hist + "=" + std::to_string(buckets.size()) + "," + text(h->value("width", json(1)));
    for (const auto& b : buckets) out += "," + text(b);
    return out + ";";
}

Answer histogram(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "4.2")) return std::nullopt;
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    const std::string* type = param(p, "type");
    if (!ns || !type || !only(p, {"namespace", "type"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json& hists = obj_at(*nsd, "histograms");
    if (*type == "ttl" || *type == "object-size-linear") {
        json* h = find_key(hists, *type == "ttl" ? "ttl" : "objsz");
        return h ? linear_histogram(*h, *type == "ttl" ? "seconds" : "bytes") : std::string();
    }
    if (*type != "object-size") return std::string("ERROR:4:invalid histogram type");
    json* h = find_key(hists, "object-size");
    if (!h) return std::string();
    std::string out = "units=" + text(h->value("units", json("bytes")));
    for (const auto& [label, count] : sub_obj(*h, "ranges").items()) out += ":" + label + "=" + text(count);
    return out;
}

Answer truncate(Node& n, const Fixture&, const std::string& command) {
    auto colon = command.find(':');
    std::string verb = command.substr(0, colon);
    bool undo = verb == "truncate-undo" || verb == "truncate-namespace-undo";
    bool ns_form = verb == "truncate-namespace" || verb == "truncate-namespace-undo";
    if (colon == std::string::npos || (!ns_form && verb != "truncate" && verb != "truncate-undo")) return std::nullopt;
    if (ns_form && !has_namespace_truncate(n)) return std::nullopt;
    Params p = params_after(command, colon + 1);
    const std::string* ns = param(p, "namespace");
    const std::string* set = param(p, "set");
    const std::string* lut = param(p, "lut");
    if (!ns || (ns_form && set) || (undo && lut) || !only(p, {"namespace", "set", "lut"})) return BAD_PARAM;
    if (lut && !all_digits(*lut)) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json* target = nsd;
    if (set) {
        target = find_key(obj_at(*nsd, "sets"), *set);
        if (!target) return SET_NOT_FOUND;
    }
    obj_at(*target, "statistics")["truncate_lut"] = undo ? "0" : lut ? *lut : "now";
    return std::string("ok");
}

Answer recluster(Node& n, const Fixture&, const std::string&) {
    // A new cluster view adopts every pending roster.
    for (auto& [_, nsd] : obj_at(root(n), "namespaces").items())
        if (nsd.contains("roster") && nsd["roster"].contains("pending_roster"))
            nsd["roster"]["roster"] = nsd["roster"]["pending_roster"];
    return std::string("ok");
}

Answer quiesce(Node& n, const Fixture&, const std::string& command) {
    if (command != "quiesce:" && command != "quiesce-undo:") return std::nullopt;
    const char* value = command == "quiesce:" ? "true" : "false";
    for (auto& [_, nsd] : obj_at(root(n), "namespaces").items()) obj_at(nsd, "statistics")["pending_quiesce"] = value;
    return std::string("ok");
}

Answer revive(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    if (!ns || p.size() != 1) return BAD_PARAM;
    return find_ns(n, *ns) ? std::string("ok") : std::string(NS_NOT_FOUND);
}

Answer jobs(Node& n, const Fixture&, const std::string& command) {
    if (from(n, "6.3")) return std::nullopt;
    Params p = params_of(command);
    const std::string* module = param(p, "module");
    if (!module || (*module != "scan" && *module != "query" && *module != "sindex-builder")) return BAD_PARAM;
    if (*module == "sindex-builder" && from(n, "5.7")) return BAD_PARAM;
    if (p.size() == 1) return jobs_listing(n, *module);
    const std::string* cmd = param(p, "cmd");
    const std::string* trid = param(p, "trid");
    if (!cmd || *cmd != "kill-job" || !trid || p.size() != 3) return BAD_PARAM;
    return kill_job(n, *module, *trid) ? std::string("OK") : std::string(NOT_FOUND);
}

Answer job_show(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "6.3")) return std::nullopt;
    if (command == "scan-show" && from(n, "6.4")) return std::nullopt;
    return jobs_listing(n, command == "scan-show" ? "scan" : "query");
}

Answer job_abort(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "6.3")) return std::nullopt;
    std::string module = command.rfind("scan", 0) == 0 ? "scan" : "query";
    Params p = params_of(command);
    const std::string* trid = param(p, "trid");
    if (!trid || p.size() != 1) return BAD_PARAM;
    return kill_job(n, module, *trid) ? std::string("OK") : std::string(NOT_FOUND);
}

Answer job_abort_all(Node& n, const Fixture&, const std::string& command) {
    bool scans = command == "scan-abort-all:";
    if (scans == from(n, "6.0")) return std::nullopt;  // scans below 6.0, queries from it
    std::string module = scans ? "scan" : "query";
    int killed = 0;
    json& jobs = list_at(root(n), "jobs");
    for (std::size_t i = jobs.size(); i-- > 0;)
        if (jobs[i].value("module", "") == module) {
            jobs.erase(i);
            ++killed;
        }
    return "OK - number of " + std::string(scans ? "scans" : "queries") + " killed: " + std::to_string(killed);
}

Answer masking(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "8.1.1")) return std::nullopt;
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    const std::string* set = param(p, "set");
    const std::string* bin = param(p, "bin");
    const std::string* type = param(p, "type");
    const std::string* function = param(p, "function");
    if (!ns || !set || !bin || !type || !function) return BAD_PARAM;
    if (!find_ns(n, *ns)) return NS_NOT_FOUND;
    json& rules = list_at(root(n), "masking");
    auto same = [&](const json& r) {
        return r.value("ns", "") == *ns && r.value("set", "") == *set && r.value("bin", "") == *bin;
    };
    auto it = std::find_if(rules.begin(), rules.end(), same);
    if (*function == "remove") {
        if (it == rules.end() || p.size() != 5) return std::string("ERROR:4:rule not found");
        rules.erase(it);
        return std::string("ok");
    }
    json rule = {{"ns", *ns}, {"set", *set}, {"bin", *bin}, {"type", *type}, {"function", *function}};
    for (const auto& [k, v] : p)
        if (k != "namespace" && k != "set" && k != "bin" && k != "type" && k != "function") rule[k] = v;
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
        out.push_back(fields(r, ';'));
    }
    return join(out, ":");
}

Answer checkpoint_save(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "8.2")) return std::nullopt;
    if (command != "checkpoint-save" && command.rfind("checkpoint-save:", 0) != 0) return std::nullopt;
    Params p = params_of(command);
    if (!only(p, {"timeout"})) return BAD_PARAM;
    long long timeout = 300;
    if (const std::string* t = param(p, "timeout")) {
        if (!all_digits(*t) || t->size() > 5 || std::stoll(*t) < 1 || std::stoll(*t) > 3600)
            return std::string("ERROR:4:invalid timeout");
        timeout = std::stoll(*t);
    }
    NodeData& nd = data(n);
    if (nd.saving) return checkpoint_report(n);  // one save at a time: say how far it got
    json& cp = checkpoint(n);
    for (auto& [_, st] : obj_at(cp, "namespaces").items()) {
        st["state"] = "copying";
        st["files_completed"] = 0;
    }
    nd.saving = true;
    nd.parked = false;
    nd.park_for_ms = timeout * 1000;
    return std::string("ok");
}

Answer checkpoint_status(Node& n, const Fixture& fx, const std::string&) {
    if (!from(n, "8.2")) return std::nullopt;
    NodeData& nd = data(n);
    if (nd.saving) {
        // Every poll moves each namespace on by files_per_poll; a finished
        // namespace takes its outcome, and when all are finished the node
        // parks (with "park") for the save's time-out on the fake clock.
        json& cp = checkpoint(n);
        long long step = cp.value("files_per_poll", 1LL);
        bool all_done = true;
        for (auto& [_, st] : obj_at(cp, "namespaces").items()) {
            long long total = st.value("files_total", 0LL);
            long long done = std::min(total, st.value("files_completed", 0LL) + step);
            st["files_completed"] = done;
            st["state"] = done >= total ? st.value("outcome", std::string("done")) : "copying";
            all_done = all_done && done >= total;
        }
        if (all_done) {
            nd.saving = false;
            nd.parked = cp.value("park", true);
            nd.park_ms = nd.parked ? nd.park_for_ms : 0;
            nd.park_until = fx.security.now() + static_cast<double>(nd.park_for_ms) / 1000.0;
        }
    }
    return checkpoint_report(n);
}

Answer sindex_list(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (!only(p, {"v", "b64", "ns", "namespace"})) return BAD_PARAM;
    const std::string* v = param(p, "v");
    const std::string* b64 = param(p, "b64");
    if ((v && (*v != "v2" || !from(n, "8.2"))) || (b64 && (*b64 != "true" || !from(n, "8.2")))) return BAD_PARAM;
    const std::string* only_ns = param(p, "ns");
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
    return fields(flat(idx->value("statistics", json::object())), ';');
}

Answer sindex_create(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const char* selector = index_selector(n);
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
        auto comma = data->find(',');
        if (comma == std::string::npos || param(p, "bin") || param(p, "type")) return BAD_PARAM;
        bin = data->substr(0, comma);
        type = data->substr(comma + 1);
    } else {
        const std::string* b = param(p, "bin");
        const std::string* t = param(p, "type");
        if ((b && !from(n, "8.1")) || (b && !t)) return BAD_PARAM;
        if (b) bin = *b;
        if (t) type = *t;
    }
    const std::string* indextype = param(p, "indextype");
    const std::string* exp = param(p, "exp");
    const std::string* context = param(p, "context");
    bool set_index = indextype && *indextype == "set";
    if ((exp && !from(n, "8.1")) || (context && !from(n, "6.1")) || (set_index && (!from(n, "8.1.2") || !set)))
        return BAD_PARAM;
    if (!set_index && type.empty()) return BAD_PARAM;
    if ((type == "integer" && !from(n, "8.2")) || (type == "blob" && !from(n, "7.0"))) return std::string("ERROR:4:invalid type");
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json& indexes = obj_at(*nsd, "sindexes");
    if (indexes.contains(*name)) return std::string(INDEX_EXISTS);
    idx["bin"] = bin;
    idx["type"] = set_index && type.empty() ? "null" : type;
    idx["indextype"] = indextype ? *indextype : "default";
    idx["context"] = context ? *context : "null";
    idx["exp"] = exp ? *exp : "null";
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
    if (param(p, other) || !ns || !name || !only(p, {"ns", "namespace", "set", "indexname"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json& indexes = obj_at(*nsd, "sindexes");
    if (!indexes.contains(*name)) return std::string(INDEX_NOT_FOUND);
    indexes.erase(*name);
    return std::string("OK");
}

// The three layouts of the server's partition table: with an origin/target header
// (older builds), with a working-master header, and without a header (oldest).
Answer partition_info(Node& n, const Fixture&, const std::string&) {
    const json& p = obj_at(root(n), "partition_info");
    std::string header = p.value("header", std::string("origin_target"));
    std::vector<std::string> records;
    if (header == "origin_target") records.push_back("namespace:partition:state:replica:origin:target:version");
    if (header == "working_master")
        records.push_back("namespace:partition:state:replica:n_dupl:working_master:emigrates:immigrates:version");
    for (const auto& r : sub_arr(p, "partitions")) {
        std::string ns = text(r["ns"]), id = text(r["id"]), state = text(r["state"]), replica = text(r["replica"]);
        if (header == "working_master")
            records.push_back(ns + ":" + id + ":" + state + ":" + replica + ":0:" + text(r["working_master"]) + ":0:0:1");
        else
            records.push_back(ns + ":" + id + ":" + state + ":" + replica + ":" + text(r["origin"]) + ":" +
                              text(r["target"]) + ":1");
    }
    return join(records, ";");
}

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
            ua["count"] = std::to_string(std::stoll("0" + text(ua.value("count", json(0)))) + 1);
            return std::string("ok");
        }
    agents.push_back({{"user-agent", *value}, {"count", "1"}});
    return std::string("ok");
}

Answer xdr_old(Node& n, const Fixture&, const std::string& command) {
    if (from(n, "5.0")) return std::nullopt;
    json& x = obj_at(root(n), "xdr");
    if (command == "dcs") return join(dc_names(n), ";");
    if (command == "statistics/xdr") return fields(obj_at(x, "statistics"), ';');
    if (command.rfind("dc/", 0) == 0) {
        json* d = find_key(dcs(n), command.substr(3));
        if (!d) return DC_NOT_FOUND;
        return fields(obj_at(*d, "statistics"), ';');
    }
    if (command != "get-dc-config" && command != "get-dc-config:") return std::nullopt;
    std::vector<std::string> out;
    for (auto& [dc, d] : dcs(n).items()) {
        std::string cfg = fields(obj_at(d, "config"), ':');
        out.push_back("dc-name=" + dc + ":nodes=" + text(list_at(d, "nodes")) + ":namespaces=" + dc_namespaces(d) +
                      (cfg.empty() ? "" : ":" + cfg));
    }
    return join(out, ";");
}

Answer get_stats(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "5.0")) return std::nullopt;
    Params p = params_of(command);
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
    if (!dc || !only(p, {"dc", "b64", "namespace"}) || (b64 && *b64 != "true")) return BAD_PARAM;
    json* d = find_key(dcs(n), *dc);
    if (!d) return DC_NOT_FOUND;
    const std::string* only_ns = param(p, "namespace");
    std::vector<std::string> out;
    for (auto& [ns, e] : obj_at(*d, "namespaces").items()) {
        if (only_ns && ns != *only_ns) continue;
        json filter = e.value("filter", json::object());
        std::string exp = text(filter.value("exp", json("null")));
        if (b64) exp = text(filter.value("b64_exp", json(exp)));
        out.push_back("namespace=" + ns + ":exp=" + exp);
    }
    return join(out, ";");
}

Answer release(Node& n, const Fixture&, const std::string&) {
    if (!from(n, "8.1.1")) return std::nullopt;
    json& r = root(n);
    json rel = r.value("release", json::object());
    if (!rel.contains("edition")) rel["edition"] = "Valorum";
    if (!rel.contains("version")) rel["version"] = n.build;
    return fields(rel, ';');
}

Answer version(Node& n, const Fixture&, const std::string&) {
    json& r = root(n);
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
    if (!r.contains("cluster_name") || r["cluster_name"].is_null()) return std::string("null");
    return text(r["cluster_name"]);
}

Answer feature_key(Node& n, const Fixture&, const std::string&) {
    return fields(flat(root(n).value("feature_key", json::object())), ';');
}

}  // namespace vocab

}  // namespace zv::fake
