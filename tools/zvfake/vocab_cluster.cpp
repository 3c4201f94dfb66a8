// Rosters, racks, the cluster's stability and partitions, and the operations on the
// whole cluster (truncation, reclustering, quiescing, reviving).
#include "vocab_shared.h"

#include <array>

namespace zv::fake {

using namespace detail;

namespace {

bool has_namespace_truncate(const Node& n) {
    static const std::array<std::pair<const char*, const char*>, 4> ranges = {
        {{"4.3.1.11", "4.3.2.0"}, {"4.4.0.11", "4.4.1.0"}, {"4.5.0.6", "4.5.1.0"}, {"4.5.1.5", ""}}};
    for (const auto& [first, end] : ranges)
        if (compare_builds(n.build, first) >= 0 && (!*end || compare_builds(n.build, end) < 0)) return true;
    return false;
}

// A missing key and an empty list both read "null". Other values go through text, so ["A","B"]
// becomes "A,B".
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

}  // namespace

namespace vocab {

Answer roster(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (!only(p, {"namespace"})) return BAD_PARAM;
    // A named namespace without a roster is an error, whereas the listing further down merely
    // leaves such namespaces out.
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

// Changes the pending roster only. The active one stays as it is until recluster copies the
// pending list over it.
Answer roster_set(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    const std::string* nodes = param(p, "nodes");
    if (!ns || !nodes || !only(p, {"namespace", "nodes"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    if (!nsd->contains("roster")) return std::string("ERROR:4:namespace is not strong-consistency");
    json list = json::array();
    // Empty ids are dropped, so "A,,B" stores two nodes. "nodes=" is accepted and stores an empty
    // list, which roster then reports as "null".
    for (const auto& id : split(*nodes, ','))
        if (!id.empty()) list.push_back(id);
    (*nsd)["roster"]["pending_roster"] = list;
    return std::string("ok");
}

Answer cluster_stable(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    if (!only(p, {"size", "namespace", "ignore_migrations"})) return BAD_PARAM;
    json& stats = obj_at(root(n), "statistics");
    // Compared as text, so "03" does not match a size of 3. A node without the statistic skips the
    // check.
    if (const std::string* size = param(p, "size"))
        if (stats.contains("cluster_size") && text(stats["cluster_size"]) != *size)
            return std::string("ERROR::cluster-size-mismatch");
    if (const std::string* ns = param(p, "namespace"))
        if (!find_ns(n, *ns)) return std::string("ERROR::unknown-namespace");
    const std::string* ignore = param(p, "ignore_migrations");
    bool ignoring = ignore && *ignore == "true";
    // A missing statistic counts as no migrations. Only the exact value "true" for
    // ignore_migrations turns this check off.
    if (!ignoring && stats.contains("migrate_partitions_remaining") && text(stats["migrate_partitions_remaining"]) != "0")
        return std::string("ERROR::unstable-cluster");
    json& r = root(n);
    // The node's own key takes precedence over the one in its statistics; the constant serves
    // fixtures that give neither.
    if (r.contains("cluster_key")) return text(r["cluster_key"]);
    if (stats.contains("cluster_key")) return text(stats["cluster_key"]);
    return std::string("1A2B3C4D5E6F");
}

Answer racks(Node& n, const Fixture&, const std::string&) {
    std::vector<std::string> out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items()) {
        // Either kind of rack is enough for an entry. The sections are read through sub_obj, so
        // the one that is missing is not created by asking. With racks {"1":["A","B"]} alone,
        // "test" gives "ns=test:rack_1=A,B".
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

// Unlike racks, this lists every namespace, with rack 0 where none is given: "test:0;bar:2".
Answer rack_ids(Node& n, const Fixture&, const std::string&) {
    std::vector<std::string> out;
    for (auto& [ns, nsd] : obj_at(root(n), "namespaces").items())
        out.push_back(ns + ":" + text(nsd.value("rack_id", json("0"))));
    return join(out, ";");
}

Answer truncate(Node& n, const Fixture&, const std::string& command) {
    auto colon = command.find(':');
    std::string verb = command.substr(0, colon);
    bool undo = verb == "truncate-undo" || verb == "truncate-namespace-undo";
    bool ns_form = verb == "truncate-namespace" || verb == "truncate-namespace-undo";
    // A verb without a colon or with any other spelling is an unknown command, not a bad
    // parameter, hence nullopt before the parameters are looked at.
    if (colon == std::string::npos || (!ns_form && verb != "truncate" && verb != "truncate-undo")) return std::nullopt;
    if (ns_form && !has_namespace_truncate(n)) return std::nullopt;
    Params p = params_after(command, colon + 1);
    const std::string* ns = param(p, "namespace");
    const std::string* set = param(p, "set");
    const std::string* lut = param(p, "lut");
    // The namespace forms take no set, and an undo takes no lut.
    if (!ns || (ns_form && set) || (undo && lut) || !only(p, {"namespace", "set", "lut"})) return BAD_PARAM;
    if (lut && !all_digits(*lut)) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json* target = nsd;
    if (set) {
        // find_key, not obj_at, so that truncating an unknown set reports it instead of creating
        // it.
        target = find_key(obj_at(*nsd, "sets"), *set);
        if (!target) return SET_NOT_FOUND;
    }
    // No records exist to delete, so the effect is a mark in the statistics of the set or
    // namespace: "0" after an undo, else the given lut, else "now".
    obj_at(*target, "statistics")["truncate_lut"] = undo ? "0" : lut ? *lut : "now";
    return std::string("ok");
}

// The pending list is kept after adoption, so both rosters then read the same. Namespaces without
// a pending roster keep their active one.
Answer recluster(Node& n, const Fixture&, const std::string&) {
    // A new cluster view adopts every pending roster.
    for (auto& [_, nsd] : obj_at(root(n), "namespaces").items())
        if (nsd.contains("roster") && nsd["roster"].contains("pending_roster"))
            nsd["roster"]["roster"] = nsd["roster"]["pending_roster"];
    return std::string("ok");
}

Answer quiesce(Node& n, const Fixture&, const std::string& command) {
    // The colon is part of the command: plain "quiesce" is unknown.
    if (command != "quiesce:" && command != "quiesce-undo:") return std::nullopt;
    const char* value = command == "quiesce:" ? "true" : "false";
    // Stored as the text "true" or "false", matching the flattened statistics around it, and set
    // on every namespace.
    for (auto& [_, nsd] : obj_at(root(n), "namespaces").items()) obj_at(nsd, "statistics")["pending_quiesce"] = value;
    return std::string("ok");
}

Answer revive(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    // The size test rejects extra keys and a repeated namespace alike. The request only checks
    // that the namespace exists and changes nothing.
    if (!ns || p.size() != 1) return BAD_PARAM;
    return find_ns(n, *ns) ? std::string("ok") : std::string(NS_NOT_FOUND);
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
        // Indexing without a test relies on parse_partition_info, which insists on "ns" and "id"
        // and fills in the other fields.
        std::string ns = text(r["ns"]), id = text(r["id"]), state = text(r["state"]), replica = text(r["replica"]);
        // Rows must match the columns of the header sent above. For partition 0 of "test" with
        // default fields this form gives "test:0:S:0:0::0:0:1", nine fields with an empty master.
        // The other form gives "test:0:S:0:0:0:1" and also serves the layout without a header.
        if (header == "working_master")
            records.push_back(ns + ":" + id + ":" + state + ":" + replica + ":0:" + text(r["working_master"]) + ":0:0:1");
        else
            records.push_back(ns + ":" + id + ":" + state + ":" + replica + ":" + text(r["origin"]) + ":" +
                              text(r["target"]) + ":1");
    }
    return join(records, ";");
}

}  // namespace vocab

}  // namespace zv::fake
