// The node's structured data as a fixture gives it, build comparison, and the text,
// parameter and data helpers that every answer family (vocab_*.cpp) shares.
#include "vocab.h"

#include "fixture.h"
#include "vocab_shared.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zv::fake {

namespace detail {

// Reads an object member without copying or inserting. The key is tested first because the const
// operator[] must not be given a missing key, and the fallback is static so that the returned
// reference outlives the call. A value of the wrong type also yields the empty object, which is
// why the fixture parsers call require beforehand.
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
    // Strings go out bare, without the quotes dump would add; numbers and booleans take their JSON
    // spelling further down.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "null";
    if (v.is_array()) {
        std::string out;
        // Nested lists flatten by recursion: [1,["a",true]] becomes "1,a,true".
        for (const auto& e : v) out += (out.empty() ? "" : ",") + text(e);
        return out;
    }
    return v.dump();
}

namespace {
// Nested objects become dotted keys with text values: {"a":{"b":1,"c":[2,3]}} gives "a.b" = "1"
// and "a.c" = "2,3". Lists are not descended into, and an empty nested object leaves no key
// behind.
void flatten_into(const json& obj, const std::string& prefix, json& out) {
    for (const auto& [k, v] : obj.items()) {
        if (v.is_object()) flatten_into(v, prefix + k + ".", out);
        else out[prefix + k] = text(v);
    }
}
}  // namespace

// Each value in the result is a text, so later comparisons need not care whether the fixture wrote
// 5 or "5". Anything but an object gives an empty object, not an error.
json flat(const json& obj) {
    json out = json::object();
    if (obj.is_object()) flatten_into(obj, "", out);
    return out;
}

// With ';' as separator, {"a":1,"b":[2,3]} gives "a=1;b=2,3".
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
    // The test is on the index, not on whether out is empty, so an empty first part still gets its
    // separator.
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers that do not want them must drop them, as params_after does.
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
Params params_after(const std::string& command, std::size_t offset) {
    Params out;
    // A command that ends at its colon has no parameters, which is not an error here.
    if (offset >= command.size()) return out;
    for (const auto& piece : split(command.substr(offset), ';')) {
        if (piece.empty()) continue;
        // Only the first '=' splits, so "k=a=b" gives the key "k" and the value "a=b". A word
        // without '=' becomes a key with an empty value, just like "k=". Order and duplicates are
        // kept.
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

// The first of several equal keys wins. Null means the key was not sent, while "k=" gives a
// pointer to an empty string. The pointer leads into p and is good only while p lives unchanged.
const std::string* param(const Params& p, const std::string& key) {
    for (const auto& [k, v] : p)
        if (k == key) return &v;
    return nullptr;
}

// Checks names alone: an empty list passes and so do duplicates, so required keys need their own
// test.
bool only(const Params& p, std::initializer_list<const char*> allowed) {
    for (const auto& [k, _] : p)
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; })) return false;
    return true;
}

bool all_digits(const std::string& s) {
    // An empty text is refused, so "k=" does not count as a number. The character is taken as
    // unsigned because isdigit is undefined for negative values.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// ---- the node's data ----

NodeData& data(Node& n) {
    // The data is created on first use, so the answer families can call this for a node that has
    // none yet.
    if (!n.data) n.data = std::make_shared<NodeData>();
    return *n.data;
}
json& root(Node& n) { return data(n).d; }

// The writing counterpart of sub_obj: a missing member is created, and one of another type is
// replaced by an empty object. Use it where the section should exist afterwards, not to test
// whether it does.
json& obj_at(json& parent, const char* key) {
    if (!parent.contains(key) || !parent[key].is_object()) parent[key] = json::object();
    return parent[key];
}
json& list_at(json& parent, const char* key) {
    if (!parent.contains(key) || !parent[key].is_array()) parent[key] = json::array();
    return parent[key];
}

json* find_key(json& obj, const std::string& key) {
    // Tested before indexing, since the non-const operator[] would insert a null under an unknown
    // key. Keep the returned pointer only until keys are added to or removed from the object, as
    // that may move its entries.
    if (!obj.is_object() || !obj.contains(key)) return nullptr;
    return &obj[key];
}

json* find_ns(Node& n, const std::string& ns) { return find_key(obj_at(root(n), "namespaces"), ns); }

bool from(const Node& n, std::string_view gate) { return compare_builds(n.build, gate) >= 0; }

const char* ns_selector(const Node& n) { return from(n, "7.2") ? "namespace" : "id"; }
const char* index_selector(const Node& n) { return from(n, "7.2") ? "namespace" : "ns"; }

std::vector<std::string> namespace_names(Node& n) {
    std::vector<std::string> out;
    for (const auto& [k, _] : obj_at(root(n), "namespaces").items()) out.push_back(k);
    return out;
}

bool set_existing(json& cfg, const std::string& key, const std::string& value) {
    // An unknown key is refused, not added, so the caller can report it. The value is stored as
    // text, the form flat gives the other entries.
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
        // A second candidate makes the request ambiguous, so none and several give the same empty
        // result. With the word "id", "id=x;a=1" finds a=1, but "id=x;a=1;b=2" finds nothing.
        if (found) return std::nullopt;
        found = kv;
    }
    return found;
}

}  // namespace detail

using namespace detail;

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error("fixture " + where + ": " + what);
}

// ---- fixture checks ----

void require(const json& obj, const char* key, json::value_t type, const std::string& where) {
    // A missing key passes: the parsers fill in defaults afterwards, and only a wrong shape is an
    // error.
    if (!obj.contains(key)) return;
    const json& v = obj[key];
    // Only object, array and string are told apart; passing another type here would test for a
    // string.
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

// Returns a copy, unlike object_of_objects, because callers pass temporaries from value() and
// parse_partition_info edits the result.
json list_of_objects(const json& v, const std::string& where) {
    for (const auto& e : v)
        if (!e.is_object()) fail(where, "each entry must be an object");
    return v;
}

json parse_config(const json& cfg, const std::string& where) {
    json out = json::object();
    for (const auto& [ctx, params] : cfg.items()) {
        if (!params.is_object()) fail(where + " config \"" + ctx + "\"", "must be an object");
        // Logging is one level deeper: sink, then context, then level. Each sink is flattened by
        // itself so that its name stays a key; flattening the whole section would turn "/a.log"
        // and "any" into the single key "/a.log.any".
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
    // These checks must precede the conversions below, because flat and sub_obj quietly turn a
    // wrong shape into an empty object and the mistake would go unnoticed.
    for (const char* k : {"statistics", "config", "sets", "bins", "sindexes", "histograms", "roster", "racks", "roster_racks"})
        require(ns, k, O, where);
    // Starting from a copy keeps the members not rewritten below, such as "roster", "racks" and
    // "rack_id", exactly as the fixture gives them. The roster answers rely on "roster" staying
    // absent where it was not given.
    json out = ns;
    out["statistics"] = flat(ns.value("statistics", json::object()));
    out["config"] = flat(ns.value("config", json::object()));
    json sets = json::object();
    for (const auto& [name, s] : object_of_objects(sub_obj(ns, "sets"), where + " set").items()) {
        require(s, "statistics", O, where + " set \"" + name + "\"");
        require(s, "config", O, where + " set \"" + name + "\"");
        // A set is rebuilt from these two sections, so its other keys are dropped.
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
    // Built from nothing, in contrast to parse_namespace: a key that is not named here does not
    // reach the node.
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
            // Copied only when present, so that no filter and an empty filter stay distinct.
            if (e.contains("filter")) ne["filter"] = flat(e["filter"]);
            entry["namespaces"][ns] = ne;
        }
        out["dcs"][dc] = entry;
    }
    return out;
}

}  // namespace

// ---- public ----

int compare_builds(std::string_view a, std::string_view b) {
    // Cuts a build into runs of one character class and drops the dots: "7.2.0-rc1" gives 7, 2, 0,
    // "-", "rc", 1.
    auto pieces = [](std::string_view s) {
        std::vector<std::pair<bool, std::string>> out;  // (is number, text)
        std::size_t i = 0;
        while (i < s.size()) {
            if (s[i] == '.') {
                ++i;
                continue;
            }
            std::size_t j = i;
            // The dot has a class of its own so that a run stops there. Capitals share a class
            // with punctuation.
            auto cls = [](char c) { return std::isdigit((unsigned char)c) ? 0 : (c >= 'a' && c <= 'z') ? 1 : c == '.' ? 3 : 2; };
            int k = cls(s[i]);
            while (j < s.size() && cls(s[j]) == k) ++j;
            std::string piece(s.substr(i, j - i));
            if (k == 0) {
                // Strips leading zeros but leaves one digit: "007" becomes "7", and for "000" the
                // search finds nothing, so size - 1 = 2 characters go and "0" remains.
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
        // Without leading zeros the longer digit run is the larger number, so "10" ranks above "9"
        // and runs of any length compare without overflow. At equal length the text comparison
        // below gives the numeric order.
        if (x.first && x.second.size() != y.second.size()) return x.second.size() < y.second.size() ? -1 : 1;
        if (int c = x.second.compare(y.second)) return c < 0 ? -1 : 1;
    }
    // All shared pieces are equal, so the build with more pieces is higher: "7.2" < "7.2.0".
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
        // The defaults are stored in the record itself, because the partition_info answer indexes
        // these keys on a const object without testing for them.
        for (const char* k : {"state", "replica", "origin", "target", "working_master"})
            if (!r.contains(k)) r[k] = std::string(k == std::string("state") ? "S" : k == std::string("working_master") ? "" : "0");
    }
    return {{"header", header}, {"partitions", partitions}};
}

std::shared_ptr<NodeData> parse_node_data(const json& n, const std::string& where) {
    const auto O = json::value_t::object;
    const auto A = json::value_t::array;
    // All shape checks run before anything is converted, so the error names the fixture's own key.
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
    // Copied unchanged and only when given, so an answer can tell a missing key from an empty one.
    // cluster_stable, for one, looks in the statistics when "cluster_key" is absent.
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
        // A bare string is shorthand for a module of type "LUA".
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
    // Runs over the namespaces parsed above, so it must stay after them. Each gets a progress
    // entry even when "checkpoint" does not mention it, and a checkpoint entry for an unknown
    // namespace is ignored.
    for (const auto& [ns, _] : d["namespaces"].items()) {
        // With these defaults and one file per poll, a save finishes on its first status poll.
        // With files_total 5 and files_per_poll 2 the polls report 2, 4 and 5.
        long long total = 1;
        std::string outcome = "done";
        if (totals.contains(ns)) {
            total = totals[ns].value("files_total", 1LL);
            outcome = totals[ns].value("outcome", std::string("done"));
            if (outcome != "done" && outcome != "failed")
                fail(where + " checkpoint", "a namespace's \"outcome\" is \"done\" or \"failed\"");
        }
        // The outcome is kept beside the state because checkpoint_status copies it into the state
        // only once all files are done.
        progress[ns] = {{"state", "idle"}, {"files_completed", 0}, {"files_total", total}, {"outcome", outcome}};
    }
    d["checkpoint"] = {{"namespaces", progress},
                       {"files_per_poll", cp.value("files_per_poll", 1LL)},
                       {"park", cp.value("park", true)}};
    return nd;
}

}  // namespace zv::fake
