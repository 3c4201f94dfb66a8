// The info outputs: network, namespaces, sets, indexes, releases, memory
// with its warnings, transactions, and the XDR and datacenter tables.
#include "lib/view/info_view.h"

#include <algorithm>
#include <optional>

#include "lib/utils/common/memory_accounting.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/view/core_view.h"
#include "lib/view/sheet/sheet.h"
#include "lib/view/templates_info.h"
#include "lib/view/view_support.h"

namespace zv {

using sheet::DataSources;
using sheet::RenderOptions;
using namespace view_support;

namespace {

// The value most nodes report (absent counting as a value of its own); of
// tied values the one seen first.
Value most_frequent(const std::vector<Value>& values) {
    // Kept as a list in first-seen order, so a tie can be settled by position; looking a value up
    // needs only equality. The values a, b, b, a give a:2, b:2.
    std::vector<std::pair<Value, int>> counts;
    for (const Value& v : values) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == v; });
        if (it == counts.end()) counts.emplace_back(v, 1);
        else ++it->second;
    }
    // Null until the first entry is seen, so an empty input falls through to the default Value
    // below.
    const std::pair<Value, int>* best = nullptr;
    // The strict comparison leaves the earlier entry in place on a tie: with a:2, b:2 the answer
    // is a.
    for (const auto& c : counts)
        if (!best || c.second > best->second) best = &c;
    return best ? best->first : Value();
}

// Works out the value most nodes agree on for three statistics, which the network sheet receives
// beside the rows. All three keys are set in the result, with a default Value where no node had
// statistics to count.
Map network_common_values(const Value& stats) {
    std::vector<Value> sizes, keys, principals;
    if (stats.is_map()) {
        for (const auto& [node, s] : stats.as_map()) {
            // A node whose statistics are an error or empty has no vote. One that has statistics
            // but lacks a figure does vote, for absent.
            if (!s.is_map() || s.empty()) continue;
            // Figures are reduced to their text before counting, so the comparison does not depend
            // on the type a node's value was held as.
            auto text_of = [&](const char* key) {
                const Value* v = s.find(Value(key));
                return v && !v->is_none() ? Value(v->str()) : Value();
            };
            sizes.push_back(text_of("cluster_size"));
            keys.push_back(text_of("cluster_key"));
            principals.push_back(text_of("paxos_principal"));
        }
    }
    Map extras;
    extras.set(Value("common_size"), most_frequent(sizes));
    extras.set(Value("common_key"), most_frequent(keys));
    extras.set(Value("common_principal"), most_frequent(principals));
    return extras;
}

// Each table of this view takes its title from here, so the timestamp suffix is formed in one
// place.
std::string title_of(std::string_view title, const ViewOptions& o) {
    return std::string(title) + CoreView::get_timestamp_suffix(o.timestamp);
}

// A per-node sheet over the selection's names and ids.
std::optional<std::string> rendered_per_node(const sheet::Sheet& sheet, std::string_view title, ClusterLike& cluster,
                                             const ViewOptions& o, DataSources sources, const Map& extras = {}) {
    // The names and ids follow the node selection in with_ and join the caller's sources as
    // node_names and node_ids. sources is taken by value because it is extended here.
    Value names = node_names_of(cluster, o.with_);
    Value ids = node_ids_of(cluster, o.with_);
    sources.emplace_back("node_names", names);
    sources.emplace_back("node_ids", ids);
    // extras are handed to CoreView::common, so a table's own common values reach the sheet
    // together with the cluster's.
    return sheet::render(sheet, title_of(title, o), sources, {.common = CoreView::common(cluster, extras)});
}

// Prints at once what rendered_per_node builds. A caller that needs the text for later, such as
// info_network_text, uses that function directly.
void render_per_node(const sheet::Sheet& sheet, std::string_view title, ClusterLike& cluster, const ViewOptions& o,
                     DataSources sources, const Map& extras = {}) {
    print_rendered(rendered_per_node(sheet, title, cluster, o, std::move(sources), extras));
}

// The map narrowed to the given node keys; an absent map reads as empty.
Value narrowed(const Value& per_node, const Value& names) {
    return filtered_map(per_node, [&](const Value& k, const Value&) { return names.contains(k); });
}

}  // namespace

// ------------------------------------------------------------ info tables

void InfoView::info_network(const Value& stats, const Value&, const Value& versions, const Value& builds,
                           ClusterLike& cluster, const ViewOptions& o) {
    // Printing goes through info_network_text, so the printed table and the returned text cannot
    // drift apart.
    print_rendered(info_network_text(stats, versions, builds, cluster, o));
}

std::optional<std::string> InfoView::info_network_text(const Value& stats, const Value& versions, const Value& builds,
                                                       ClusterLike& cluster, const ViewOptions& o) {
    Value names = node_names_of(cluster, o.with_);
    // Socket names are keyed by plain text and the selection by Value, hence the key.str() lookup
    // below. A selected node without a socket name gets no hosts entry.
    NodeDict<std::string> socks = cluster.get_node_sock_names();
    Map hosts;
    if (names.is_map())
        for (const auto& [key, name] : names.as_map())
            if (const std::string* sock = socks.find(key.str())) hosts.set(key, Value(*sock));
    Value hosts_value(std::move(hosts));
    // The common values are counted over all of stats, not just the nodes chosen by with_.
    // Narrowing the selection therefore does not change which value counts as common.
    return rendered_per_node(templates::info_network_sheet(), "Network Information", cluster, o,
                             {{"hosts", hosts_value}, {"builds", builds}, {"versions", versions}, {"stats", stats}},
                             network_common_values(stats));
}

void InfoView::info_namespace_usage(const Value& ns_stats, const Value& service_stats, ClusterLike& cluster,
                                   const ViewOptions& o) {
    // There is no early return for empty data: both sources go to the sheet, and rendering settles
    // whether there is anything to show.
    render_per_node(templates::info_namespace_usage_sheet(), "Namespace Usage Information", cluster, o,
                    {{"ns_stats", ns_stats}, {"service_stats", service_stats}});
}

void InfoView::info_namespace_object(const Value& stats, const Value& rack_ids, ClusterLike& cluster,
                                    const ViewOptions& o) {
    if (empty_data(stats)) return;
    // A namespace's rack id replaces the one its statistics hold; only the
    // statistics that hold one are copied to take it.
    std::optional<Value> replaced;
    // Replacing needs both maps. When the rack ids are empty or either side is not a map, the
    // statistics are shown with the rack ids they came with.
    if (!empty_data(rack_ids) && stats.is_map() && rack_ids.is_map()) {
        for (const auto& [node, per_ns] : stats.as_map()) {
            // A node without a usable rack map is passed over and keeps the ids its own statistics
            // report.
            const Value* racks = rack_ids.find(node);
            if (!per_ns.is_map() || !racks || !racks->is_map()) continue;
            for (const auto& [ns, s] : per_ns.as_map()) {
                const Value* rack = racks->find(ns);
                if (!rack || !s.find_text("rack-id")) continue;
                // The copy is made once, at the first match, while the loop goes on reading the
                // original. It has the same keys as stats, so the find_text that just succeeded
                // there can be dereferenced here without a test. With a configured id of 5 for
                // n1's namespace test and a reported 0, the copy ends up with 5.
                if (!replaced) replaced = stats;
                *(*replaced)[node][ns].find_text("rack-id") = *rack;
            }
        }
    }
    // With no match, replaced stays unset and the sheet reads stats itself.
    render_per_node(templates::info_namespace_object_sheet(), "Namespace Object Information", cluster, o,
                    {{"ns_stats", replaced ? *replaced : stats}});
}

void InfoView::info_set(const Value& stats, ClusterLike& cluster, const ViewOptions& o) {
    render_per_node(templates::info_set_sheet(), "Set Information", cluster, o, {{"set_stats", stats}});
}

void InfoView::info_sindex(const Value& sindex_stats, const Value& ns_configs, ClusterLike& cluster,
                          const ViewOptions& o) {
    if (empty_data(sindex_stats)) return;
    // Every node's indexes are read; only the selected nodes' rows are shown
    // and counted in the totals.
    Value data = narrowed(sindex_stats, node_names_of(cluster, o.with_));
    // data belongs to this call, so the sindex-type added to its rows below does not show up in
    // the caller's statistics.
    if (data.is_map()) {
        for (auto& [node, indexes] : data.as_map()) {
            if (!indexes.is_map()) continue;
            // A node without configuration gives a null pointer here. Its index rows are kept and
            // take the default type.
            const Value* configs = ns_configs.is_map() ? ns_configs.find(node) : nullptr;
            for (auto& [key, s] : indexes.as_map()) {
                if (!s.is_map()) continue;
                // The key's first word is the namespace, which is where the type is configured.
                // For "test demo idx", the lookup is sindex-type in the node's configuration of
                // test.
                std::vector<std::string> words = split_words(key.str());
                // The type used unless the namespace's configuration holds a usable one; a setting
                // that is none or an error does not replace it.
                Value type("shmem");
                const Value* ns = configs && configs->is_map() && !words.empty() ? configs->find(Value(words[0])) : nullptr;
                const Value* setting = ns && ns->is_map() ? ns->find(Value("sindex-type")) : nullptr;
                if (setting && !setting->is_none() && !setting->is_error()) type = *setting;
                // Set on each index row that is a map, so the sheet finds a type even where the
                // configuration is missing.
                s.as_map().set(Value("sindex-type"), type);
            }
        }
    }
    render_per_node(templates::info_sindex_sheet(), "Secondary Index Information", cluster, o,
                    {{"sindex_stats", data}});
}

void InfoView::info_release(const Value& release_data, ClusterLike& cluster, const ViewOptions& o) {
    if (empty_data(release_data)) return;
    render_per_node(templates::info_release_sheet(), "Release Information", cluster, o,
                    {{"release_data", release_data}});
}

// ------------------------------------------------------------ memory and transactions

void InfoView::_warn_memory_gaps(const Value& node_names, const Value& stats, const Value& headline,
                                const std::vector<std::string>& untracked_limits,
                                const std::vector<std::string>& no_capacity,
                                const std::vector<std::string>& missing_ns_stats) {
    Logger& log = get_logger("lib.view.view");
    // The number of selected nodes, which summarize_nodes receives along with the names to be
    // summarized.
    size_t total = node_names.is_map() ? node_names.size() : 0;
    // Turns node keys into display names for a warning. A key with no text name stands for itself,
    // so no node drops out of the message.
    auto display = [&](const std::vector<std::string>& keys) {
        std::vector<std::string> names;
        for (const std::string& k : keys) {
            const Value* name = node_names.is_map() ? node_names.find(Value(k)) : nullptr;
            names.push_back(name && name->is_text() ? name->as_text() : k);
        }
        return summarize_nodes(std::move(names), total);
    };
    // Tests whether the headline row has a capacity_bytes entry, whatever its value; a node with
    // no row counts as having no capacity.
    auto has_capacity = [&](const std::string& key) {
        const Value* row = headline.is_map() ? headline.find(Value(key)) : nullptr;
        return row && row->is_map() && row->contains(Value("capacity_bytes"));
    };
    // Nodes with an untracked limit are split by what the table shows for them: a host-wide
    // Capacity, or a blank one. Each goes into one list only, because the two warnings describe
    // different columns. If a and b are untracked and only a has a capacity, the first warning
    // names a and the second b.
    std::vector<std::string> untracked_host, untracked_blank;
    for (const std::string& k : untracked_limits) (has_capacity(k) ? untracked_host : untracked_blank).push_back(k);
    if (!untracked_host.empty())
        log.warning(display(untracked_host) +
                    ": the cgroup limit is not tracked, so Capacity, Free% and Stop% are host-wide, not cgroup-scoped, "
                    "and Alloc% is withheld. Enable cgroup-mem-tracking to scope them to the cgroup.");
    if (!untracked_blank.empty())
        log.warning(display(untracked_blank) +
                    ": the cgroup limit is not tracked, so Free% and Stop% are host-wide, not cgroup-scoped. Enable "
                    "cgroup-mem-tracking to report Capacity and Alloc%.");
    // Looks for a capacity in any headline row, because a blank Capacity is reported only when
    // some other node has one to contrast with. If all rows lack it, the message below is not
    // logged.
    bool any_capacity = false;
    if (headline.is_map())
        for (const auto& [k, row] : headline.as_map()) any_capacity = any_capacity || has_capacity(k.str());
    if (!no_capacity.empty() && any_capacity)
        log.warning("Capacity is blank for " + display(no_capacity) +
                    ": the server reported no cgroup limit and no host total.");
    // Collects the selected nodes whose statistics are absent, not a map (an error, for example)
    // or empty. Going by node_names rather than stats is what brings out a node that has no entry
    // at all.
    std::vector<std::string> no_stats;
    if (node_names.is_map()) {
        for (const auto& [k, name] : node_names.as_map()) {
            const Value* s = stats.is_map() ? stats.find(k) : nullptr;
            if (!s || !s->is_map() || s->empty()) no_stats.push_back(k.str());
        }
    }
    if (!no_stats.empty())
        log.warning("No service statistics for " + display(no_stats) +
                    ": Capacity, Free%, Alloc% and the heap figures are blank for them.");
    // This list and the two before it are worked out by derive_memory_headline and passed in by
    // info_memory; only the list of nodes without service statistics is gathered here.
    if (!missing_ns_stats.empty())
        log.warning("No namespace statistics for " + display(missing_ns_stats) +
                    ". Their allocation total is omitted because index arenas are unknown.");
}

void InfoView::info_memory(const Value& stats, const Value& configs, const Value& ns_agg, ClusterLike& cluster,
                          const Value& builds, bool verbose, const ViewOptions& o) {
    Value names = node_names_of(cluster, o.with_);
    // Without selected nodes neither warnings nor tables are produced. The loop below relies on
    // this check, since it reads names as a map without testing it again.
    if (empty_data(names)) return;
    Value ids = node_ids_of(cluster, o.with_);
    // A copy, because derive_memory_stats adds to it in place. Statistics that are not a map
    // become an empty one, so the derivation has a map to work on.
    Value enriched = stats.is_map() ? stats : Value::empty_map();
    // Has to run before the headline is derived and the tables are drawn, since both read the
    // enriched statistics.
    derive_memory_stats(enriched);
    std::vector<std::string> nodes;
    for (const auto& [k, v] : names.as_map()) nodes.push_back(k.str());
    // Absent builds stay an empty optional, which keeps them distinct from a builds map that has
    // no entries.
    std::optional<Value> build_map;
    if (!builds.is_none()) build_map = builds;
    MemoryHeadline h = derive_memory_headline(enriched, configs, ns_agg, build_map, nodes);
    // The warnings need the finished headline, as they depend on which rows got a capacity. They
    // are logged before the first table is printed.
    _warn_memory_gaps(names, enriched, h.headline, h.untracked_limits, h.no_capacity, h.missing_ns_stats);

    // The headline was derived from the full maps plus the list of selected nodes; the tables get
    // maps cut down to those nodes, so no other node can add a row or a total.
    Value stats_n = narrowed(enriched, names);
    Value configs_n = narrowed(configs, names);
    Value ns_agg_n = narrowed(ns_agg, names);
    Value builds_n = narrowed(builds, names);
    // Fetched once, like names and ids, and shared by all tables of this call. That is why the
    // local render is used here instead of render_per_node, which would fetch them again for each
    // table.
    Value common_map = CoreView::common(cluster);
    auto render = [&](const sheet::Sheet& sheet, std::string_view title, DataSources sources) {
        sources.emplace_back("node_names", names);
        sources.emplace_back("node_ids", ids);
        print_rendered(sheet::render(sheet, title_of(title, o), sources, {.common = common_map}));
    };
    render(templates::info_memory_headline_sheet(), "Memory Information",
           {{"headline", h.headline}, {"builds", builds_n}});
    if (!verbose) return;
    render(templates::info_memory_sheet(), "Host and CGroup Memory",
           {{"stats", stats_n}, {"configs", configs_n}, {"ns_agg", ns_agg_n}});
    render(templates::info_memory_index_sheet(), "Index and Data Memory", {{"ns_agg", ns_agg_n}});
    render(templates::info_memory_process_sheet(), "Process Heap", {{"stats", stats_n}});
}

void InfoView::info_transactions_monitors(const Value& ns_stats, ClusterLike& cluster, const ViewOptions& o) {
    if (empty_data(ns_stats)) return;
    render_per_node(templates::info_transactions_monitors_sheet(), "Transaction Monitor Metrics", cluster, o,
                    {{"ns_stats", ns_stats}});
}

void InfoView::info_transactions_provisionals(const Value& ns_stats, ClusterLike& cluster, const ViewOptions& o) {
    if (empty_data(ns_stats)) return;
    render_per_node(templates::info_transactions_provisionals_sheet(), "Transaction Provisionals Metrics", cluster, o,
                    {{"ns_stats", ns_stats}});
}

// ------------------------------------------------------------ XDR and datacenters

void InfoView::info_dc(const Value& stats, ClusterLike& cluster, const ViewOptions& o) {
    render_per_node(templates::info_dc_sheet(), "DC Information", cluster, o, {{"dc_stats", stats}});
}

void InfoView::info_old_XDR(const Value& stats, const Value& builds, const Value& xdr_enable, ClusterLike& cluster,
                           const ViewOptions& o) {
    // The table appears when at least one node has XDR on, so {n1: false, n2: true} prints it.
    // Only a boolean true counts; an error or a text in place of the flag is ignored. The scan
    // covers all nodes in the map, not just the selected ones.
    bool any = false;
    if (xdr_enable.is_map())
        for (const auto& [k, flag] : xdr_enable.as_map()) any = any || (flag.is_bool() && flag.as_bool());
    if (!any) return;
    render_per_node(templates::info_old_xdr_sheet(), "XDR Information", cluster, o,
                    {{"xdr_enable", xdr_enable}, {"builds", builds}, {"xdr_stats", stats}});
}

void InfoView::info_XDR(const Value& stats, const Value& xdr_enable, ClusterLike& cluster, const ViewOptions& o) {
    Value common_map = CoreView::common(cluster);
    // Turns {node: {dc: ...}} into {dc: {node: ...}}, since each dc gets its own table with nodes
    // as records. {n1: {east: s1}, n2: {east: s2}} becomes a single table for east holding s1 and
    // s2.
    Value by_dc = flip_keys(stats);
    Value names = node_names_of(cluster, std::nullopt);
    Value ids = node_ids_of(cluster, std::nullopt);
    // If the flipped data is not a map, the list is empty and nothing is printed.
    std::vector<Value> dcs = by_dc.is_map() ? by_dc.as_map().keys() : std::vector<Value>{};
    // Text order keeps the sequence of tables independent of the order in which nodes reported
    // their dcs. Numbers in names are not treated as numbers: dc10 comes before dc2.
    std::stable_sort(dcs.begin(), dcs.end(), [](const Value& a, const Value& b) { return a.str() < b.str(); });
    for (const Value& dc : dcs) {
        print_rendered(sheet::render(templates::info_xdr_sheet(), title_of("XDR Information " + dc.str(), o),
                                     DataSources{{"xdr_enable", xdr_enable},
                                                 {"node_ids", ids},
                                                 {"node_names", names},
                                                 {"xdr_stats", by_dc.at(dc)}},
                                     {.common = common_map}));
    }
}

}  // namespace zv
