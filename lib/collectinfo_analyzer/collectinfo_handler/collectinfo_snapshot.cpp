/*
 * Serves one collected bundle snapshot as if it were a cluster. The constructor strips
 * blank-holding names from the node map, derives display names from it, then builds one record per
 * named node and an id table from those records. Identity questions are answered from the records.
 * Data questions go back to the node map through select() and select_stanza(), which turn a node's
 * unreadable data into an empty map instead of failing the call. Missing levels read as none
 * through member(), so lookups can be nested without checks. After release() the same getters find
 * nothing to serve.
 */
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_snapshot.h"

#include <algorithm>
#include <stdexcept>

#include "lib/utils/common/raw_histogram.h"
#include "lib/utils/constants.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

// Gives member() something that outlives the call to refer to when a lookup fails.
const Value kNone;

// A missing key and a non-map both give kNone, so nested calls fall through to none at the first
// gap. The reference points into `map` and is good only as long as that value lives.
const Value& member(const Value& map, std::string_view key) {
    if (!map.is_map()) return kNone;
    const Value* v = map.find(Value(key));
    return v ? *v : kNone;
}

std::string text_of(const Value& v) { return v.is_text() ? v.as_text() : v.str(); }

// Only the space character counts, and a name that is not a text never has one.
bool has_blank(const Value& name) { return name.is_text() && name.as_text().find(' ') != std::string::npos; }

// Removes the entries whose names hold a blank; false when the map has an
// unexpected shape.
bool drop_blank_names(Value& map) {
    if (map.is_none()) return true;
    if (!map.is_map()) return false;
    // The loop walks the list of keys, not the entries, because entries are erased on the way.
    for (const Value& key : map.as_map().keys())
        if (has_blank(key)) map.as_map().erase(key);
    return true;
}

// Namespaces and sets whose names hold a blank are dropped everywhere: the
// commands would split them into words.
void clean(Value& node_map) {
    if (!node_map.is_map()) return;
    for (auto& [key, entry] : node_map.as_map()) {
        Value* zv_stat = entry.is_map() ? entry.find(Value("zv_stat")) : nullptr;
        if (!zv_stat || !zv_stat->is_map()) continue;
        // Both sections keep a "namespace" map keyed by namespace name, so a name has to go from
        // both or it would still show up in one of them.
        for (const char* section : {"config", "statistics"}) {
            Value* s = zv_stat->find(Value(section));
            if (!s) continue;
            if (!s->is_map()) return;
            Value* ns = s->find(Value("namespace"));
            if (ns && !drop_blank_names(*ns)) return;
        }
        // Sets are looked for under statistics only. The loop above has already left the function
        // if this section was not a map, so find() can be used on it directly.
        Value* stats = zv_stat->find(Value("statistics"));
        Value* ns = stats ? stats->find(Value("namespace")) : nullptr;
        if (!ns) continue;
        for (auto& [name, data] : ns->as_map()) {
            if (!data.is_map()) return;
            Value* sets = data.find(Value("set"));
            if (sets && !drop_blank_names(*sets)) return;
        }
    }
}

// {node key: display name} for every entry with a key and data.
NodeDict<std::string> names_of(const Value& node_map) {
    NodeDict<std::string> names;
    if (!node_map.is_map()) return names;
    for (const auto& [key, entry] : node_map.as_map()) {
        if (!key.truthy() || !entry.truthy()) continue;
        const Value& name = member(member(member(entry, "zv_stat"), "meta_data"), "node_names");
        names.set(text_of(key), name.truthy() ? text_of(name) : text_of(key));
    }
    return names;
}

// Lines up ids of different length so that comparing texts compares digit positions. Bare, "B"
// sorts after "A0"; padded, "B" ends in "0B" and sorts before it. Longer ids pass unchanged.
std::string pad16(const std::string& id) { return id.size() >= 16 ? id : std::string(16 - id.size(), '0') + id; }

// The value of one node's section as the selector serves it; throws where
// the data lacks a key or has another shape.
Value select_stanza(const Value& d, std::string_view type, std::string_view stanza, const Value& entry) {
    if (stanza.empty()) return d;
    // These stanzas lie one level down, inside each namespace, and are regrouped here. A section
    // without "namespace" throws at the at() call, which select() turns into an empty map.
    if (stanza == "namespace" || stanza == "bin" || stanza == "bins" || stanza == "set" || stanza == "sindex" ||
        stanza == "namespace_list") {
        const Map& n = d.at(Value("namespace")).as_map();
        if (stanza == "namespace_list") {
            Value names = Value::empty_list();
            for (const auto& [ns, _] : n) names.push_back(ns);
            return names;
        }
        Value out = Value::empty_map();
        for (const auto& [ns, data] : n) {
            // A namespace's own values are stored under "service", beside "set", "bin" and the
            // like. Asking for "namespace" on {"test": {"service": S}} therefore gives {"test":
            // S}.
            const std::string_view inner = stanza == "namespace" ? std::string_view("service") : stanza;
            const Value* part = data.as_map().find(Value(inner));
            // A namespace without the wanted part is left out, not given an empty entry.
            if (!part) continue;
            if (stanza == "set") {
                // Set names may repeat across namespaces, so the key is the pair: set "demo" of
                // namespace "test" is stored under ("test", "demo").
                for (const auto& [set, values] : part->as_map()) out.as_map().set(Value::tuple({ns, set}), values);
            } else if (stanza == "sindex") {
                for (const auto& [index, values] : part->as_map()) {
                    const Value* set = values.as_map().find(Value("set"));
                    // The set name is part of the key built below, so an index that records none
                    // cannot be listed.
                    if (!set) continue;
                    // The three names joined by blanks form one text key, such as "test demo
                    // idx1".
                    out.as_map().set(Value(text_of(ns) + " " + text_of(*set) + " " + text_of(index)), values);
                }
            } else {
                out.as_map().set(ns, *part);
            }
        }
        return out;
    }
    // Configuration comes in two layouts: wrapped, with "dc_configs" and its siblings inside
    // "xdr", or flat, with the stanza at the top of the section. The wrapped one is tried first;
    // in the flat one "xdr" is returned whole.
    if (type == "config" && (stanza == "dc" || stanza == "xdr" || stanza == "xdr_ns")) {
        const Value& x = member(d, "xdr");
        const char* wrapped = stanza == "xdr" ? "xdr_configs" : stanza == "dc" ? "dc_configs" : "ns_configs";
        if (x.is_map() && x.contains(Value(wrapped))) return x.at(Value(wrapped));
        return d.at(Value(stanza));
    }
    // When "xdr" and "dc" hold the same keys, the answer is an empty map. Sorting makes the order
    // of the keys irrelevant: DC1, DC2 equals DC2, DC1. Two missing sections also compare equal,
    // so that case ends here and does not reach the throwing at().
    if (type == "statistics" && stanza == "xdr") {
        const Value& xdr = member(d, "xdr");
        const Value& dc = member(d, "dc");
        std::vector<Value> xk = xdr.is_map() ? xdr.as_map().keys() : std::vector<Value>{};
        std::vector<Value> dk = dc.is_map() ? dc.as_map().keys() : std::vector<Value>{};
        std::sort(xk.begin(), xk.end());
        std::sort(dk.begin(), dk.end());
        if (xk == dk) return Value::empty_map();
        return d.at(Value("xdr"));
    }
    if (type == "meta_data") {
        if (stanza == "endpoints" || stanza == "services") {
            const Value& v = d.at(Value(stanza));
            // Text is cut at ";" so that "a:3000;b:3000" becomes a list of two. A value already in
            // another shape is passed on as it is.
            if (!v.is_text()) return v;
            Value parts = Value::empty_list();
            for (auto& p : split(v.as_text(), ";")) parts.push_back(std::move(p));
            return parts;
        }
        if (stanza == "edition") return convert_edition_to_shortform(text_of(d.at(Value("edition"))));
        // Unlike the stanzas above, a missing release is answered with an empty map and does not
        // throw.
        if (stanza == "release") return d.get(Value("release"), Value::empty_map());
    }
    // The histogram may be stored under either of two names. "object-size" wins; "objsz" is used
    // only where the node's build is not a new histogram version. The build sits in the node's
    // metadata, outside this section, which is why `entry` is passed in.
    if (type == "histogram" && stanza == "object-size") {
        if (const Value* v = d.find(Value("object-size"))) return *v;
        const Value& build = member(member(member(entry, "zv_stat"), "meta_data"), "zvd_build");
        if (!is_new_histogram_version(build.is_text() ? build.as_text() : "") && d.contains(Value("objsz")))
            return d.at(Value("objsz"));
        return Value::empty_map();
    }
    const Value& v = d.at(Value(stanza));
    // A node's per-section statistics and configuration are maps; any
    // other shape is a node that has none, as an empty reply is.
    bool sectioned = type == "statistics" || type == "config" || type == "original_config";
    return sectioned && !v.is_map() ? Value::empty_map() : v;
}

}  // namespace

// Only one leading star is removed. Left in place it would upset the principal choice, because "*"
// sorts below "0" and a padded "*BB9" would lose to "BB0".
void CollectinfoNode::set_node_id(std::string id) {
    if (!id.empty() && id[0] == '*') id.erase(0, 1);
    node_id = std::move(id);
}

CollectinfoSnapshot::CollectinfoSnapshot(std::string cluster_name, std::string timestamp, Value node_map,
                                         std::string cinfo_file)
    : cluster_name_(std::move(cluster_name)),
      timestamp_(std::move(timestamp)),
      node_map_(std::move(node_map)),
      cinfo_file_(std::move(cinfo_file)) {
    // Cleaning comes first so that everything derived or served afterwards sees the reduced map.
    clean(node_map_);
    node_names_ = names_of(node_map_);
    try {
        for (const auto& [key, name] : node_names_) {
            CollectinfoNode n;
            n.timestamp = timestamp_;
            n.node_name = key;
            n.cluster_name = cluster_name_;
            const Value& meta = member(member(node_map_.get(Value(key)), "zv_stat"), "meta_data");
            // A field the metadata lacks keeps the record's default, "N/E". The same holds for the
            // three fields below.
            if (const Value& v = member(meta, "node_id"); !v.is_none()) n.set_node_id(text_of(v));
            if (const Value& v = member(meta, "ip"); !v.is_none()) n.ip = text_of(v);
            if (const Value& v = member(meta, "zvd_build"); !v.is_none()) n.zvd_build = text_of(v);
            if (const Value& v = member(meta, "edition"); !v.is_none())
                n.zvd_version = convert_edition_to_shortform(text_of(v));
            nodes_.set(key, std::move(n));
        }
    } catch (const std::exception&) {
        // One failing node discards all the records, not just its own. The display names were set
        // before and stay.
        nodes_ = {};  // a snapshot without records still serves its data
    }
    // Built after the try block from the final records, so both tables hold the same keys even
    // when the records were dropped.
    for (const auto& [key, n] : nodes_) node_ids_.set(key, n.node_id);
}

NodeDict<std::string> CollectinfoSnapshot::get_node_names(const OutputNodeSelection&) { return node_names_; }

NodeDict<std::string> CollectinfoSnapshot::get_node_ids(const OutputNodeSelection&) { return node_ids_; }

std::string CollectinfoSnapshot::get_expected_principal() { return expected_principal(); }

std::string CollectinfoSnapshot::expected_principal() const {
    try {
        std::vector<std::string> known;
        for (const auto& [key, n] : nodes_)
            if (!n.node_id.empty() && n.node_id != "N/E") known.push_back(n.node_id);
        // With a single node its id is returned even if it is "N/E". get_data() then finds that
        // same text in the id table and still selects the node.
        if (known.empty()) return nodes_.size() == 1 ? nodes_.begin()->second.node_id : std::string(UNKNOWN_PRINCIPAL);
        // The start value pads to sixteen zeros. The winner is returned as recorded, without
        // padding, because get_data() compares it with the recorded ids.
        std::string best = "0";
        for (const auto& id : known)
            if (pad16(id) > pad16(best)) best = id;
        return best;
    } catch (const std::exception&) {
        return std::string(UNKNOWN_PRINCIPAL);
    }
}

NodeDict<std::string> CollectinfoSnapshot::get_node_sock_names() {
    NodeDict<std::string> out;
    for (const auto& [key, n] : nodes_) out.set(key, n.sock_name());
    return out;
}

// A key without a record still yields one address, "N/E", because get_node() makes up a record for
// it.
std::vector<std::string> CollectinfoSnapshot::get_node_ips(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& n : get_node(key)) out.push_back(n.ip);
    return out;
}

std::vector<CollectinfoNode> CollectinfoSnapshot::get_node(const std::string& key) const {
    if (const CollectinfoNode* n = nodes_.find(key)) return {*n};
    CollectinfoNode n;
    n.timestamp = timestamp_;
    n.node_name = key;
    n.set_node_id(key);
    return {n};
}

// The caller must have checked that the node map is a map; get_data() does so. With `only` set,
// nodes whose key text differs are skipped.
Value CollectinfoSnapshot::select(std::string_view type, std::string_view stanza,
                                  const std::optional<std::string>& only) const {
    Value out = Value::empty_map();
    for (const auto& [key, entry] : node_map_.as_map()) {
        if (!key.truthy() || !entry.truthy()) continue;
        if (only && text_of(key) != *only) continue;
        const Value& zv_stat = member(entry, "zv_stat");
        const Value* d = zv_stat.is_map() ? zv_stat.find(Value(type)) : nullptr;
        if (!d) continue;
        // The entry is made before the data is read, so a node that has the type stays visible
        // even when reading its stanza throws. A node without the type never gets this far.
        Value& slot = out.as_map()[key];
        try {
            slot = select_stanza(*d, type, stanza, entry);
        } catch (const std::exception&) {
            slot = Value::empty_map();
        }
    }
    return out;
}

Value CollectinfoSnapshot::get_data(std::string_view type, std::string_view stanza, std::string_view nodes) const {
    // Checked before the test for empty data, so a wrong selector throws even on a released
    // snapshot.
    if (nodes != "all" && nodes != "principal")
        throw std::invalid_argument("collectinfo getter only supports 'principal' and 'all'");
    if (type.empty() || !node_map_.is_map() || node_map_.empty()) return Value::empty_map();
    std::optional<std::string> principal_key;
    // The principal is known by id but the data is keyed by node, so the id is traced back to the
    // first node that bears it. If none does, as with UNKNOWN_PRINCIPAL, the key stays unset and
    // select() serves all nodes.
    if (nodes == "principal") {
        std::string principal = expected_principal();
        for (const auto& [key, id] : node_ids_)
            if (id == principal) {
                principal_key = key;
                break;
            }
    }
    Value out = select(type, stanza, principal_key);
    // A principal without an access-control or masking section must not
    // hide the other nodes' sections.
    bool principal_scoped =
        std::find(PRINCIPAL_SCOPED_TYPES.begin(), PRINCIPAL_SCOPED_TYPES.end(), type) != PRINCIPAL_SCOPED_TYPES.end();
    // An empty result means the principal has no such section at all. A section that could not be
    // read leaves an entry with an empty map, and then there is no second pass.
    if (principal_key && out.empty() && principal_scoped) out = select(type, stanza, std::nullopt);
    return out;
}

// Gives the stored section as it is, without the regrouping that select_stanza() does. The
// pointers lead into the node map.
std::vector<std::pair<std::string, const Value*>> CollectinfoSnapshot::data_views(std::string_view type) const {
    std::vector<std::pair<std::string, const Value*>> out;
    if (!node_map_.is_map()) return out;
    for (const auto& [key, entry] : node_map_.as_map()) {
        if (!key.truthy() || !entry.truthy()) continue;
        const Value& zv_stat = member(entry, "zv_stat");
        if (const Value* d = zv_stat.is_map() ? zv_stat.find(Value(type)) : nullptr) out.emplace_back(text_of(key), d);
    }
    return out;
}

// Needs no "zv_stat" in the entry, so a node that delivered only system data is found here too.
Value CollectinfoSnapshot::get_sys_data(std::string_view stanza) const {
    Value out = Value::empty_map();
    if (stanza.empty() || !node_map_.is_map()) return out;
    for (const auto& [key, entry] : node_map_.as_map()) {
        const Value& sys = member(entry, "sys_stat");
        if (!sys.is_map()) continue;
        if (const Value* v = sys.find(Value(stanza))) out.as_map().set(key, *v);
    }
    return out;
}

bool CollectinfoSnapshot::has_sys_data(const std::string& key) const {
    return has_content(member(node_map_.get(Value(key)), "sys_stat"));
}

std::vector<std::string> CollectinfoSnapshot::nodes_without_zv_stat() const {
    std::vector<std::string> out;
    if (!node_map_.is_map()) return out;
    for (const auto& [key, entry] : node_map_.as_map()) {
        std::string k = text_of(key);
        if (k.empty()) continue;
        const Value& zv_stat = member(entry, "zv_stat");
        if (!zv_stat.truthy() || !zv_stat_has_zorvan_data(zv_stat)) out.push_back(k);
    }
    std::sort(out.begin(), out.end());
    return out;
}

NodeDict<std::vector<std::string>> CollectinfoSnapshot::endpoints(const char* stanza) const {
    NodeDict<std::vector<std::string>> out;
    if (!node_map_.is_map()) return out;
    for (const auto& [key, entry] : node_map_.as_map()) {
        std::vector<std::string> keys =
            endpoint_keys(member(member(member(entry, "zv_stat"), "meta_data"), stanza));
        if (!keys.empty()) out.set(text_of(key), std::move(keys));
    }
    return out;
}

NodeDict<std::vector<std::string>> CollectinfoSnapshot::get_advertised_peers() const { return endpoints("services"); }
NodeDict<std::vector<std::string>> CollectinfoSnapshot::get_own_endpoints() const { return endpoints("endpoints"); }

NodeDict<std::string> CollectinfoSnapshot::get_zvd_build() const {
    NodeDict<std::string> out;
    for (const auto& [key, n] : nodes_) out.set(key, n.zvd_build);
    return out;
}

NodeDict<std::string> CollectinfoSnapshot::get_zvd_version() const {
    NodeDict<std::string> out;
    for (const auto& [key, n] : nodes_) out.set(key, n.zvd_version);
    return out;
}

NodeDict<std::string> CollectinfoSnapshot::get_cluster_name() const {
    NodeDict<std::string> out;
    for (const auto& [key, n] : nodes_) out.set(key, n.cluster_name);
    return out;
}

// Pointers handed out by data_views() are dead after this. The cluster name, timestamp and input
// path stay readable.
void CollectinfoSnapshot::release() {
    node_map_ = Value();
    nodes_ = {};
    node_names_ = {};
    node_ids_ = {};
}

std::vector<std::string> endpoint_keys(const Value& value) {
    std::vector<std::string> keys;
    if (!value.truthy()) return keys;
    // Empty pieces are dropped, so "a:3000; b:3000;" gives two keys in spite of the trailing
    // separator.
    auto add_trimmed = [&](std::string_view piece) {
        std::string t(trim_view(piece));
        if (!t.empty()) keys.push_back(std::move(t));
    };
    if (value.is_text()) {
        for (const auto& piece : split(value.as_text(), ";")) add_trimmed(piece);
        return keys;
    }
    if (!value.is_sequence()) return keys;
    for (const Value& item : value.as_list()) {
        if (item.is_text()) {
            add_trimmed(item.as_text());
            continue;
        }
        // An item needs at least an address and a port; anything beyond these two is ignored.
        if (!item.is_sequence() || item.size() < 2) continue;
        std::string address = text_of(item[0]);
        if (item[0].is_none() || address.empty()) continue;
        std::string port = text_of(item[1]);
        keys.push_back(address.find(':') != std::string::npos ? "[" + address + "]:" + port : address + ":" + port);
    }
    return keys;
}

}  // namespace zv
