/*
 * Prints the `info` summary tables from a collected bundle. The commands share one path: a getter
 * or the log handler gives a map keyed by snapshot timestamp, for_each_snapshot visits the
 * snapshots, entry_at picks one timestamp's part, and InfoView draws it with options_at(ts).
 * Further data, such as configuration or set statistics, is fetched once before the loop and
 * picked by the same timestamp. Some commands reshape that part first, joining configuration into
 * statistics or splitting nodes by build. The namespace and transactions subcommands have
 * controllers of their own, whose defaults run both of their tables.
 */
#include "lib/collectinfo_analyzer/info_controller.h"

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/collectinfo_analyzer/analyzer_support.h"
#include "lib/collectinfo_analyzer/get_controller.h"
#include "lib/help_rows.h"
#include "lib/utils/common/memory_accounting.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"
#include "lib/view/info_view.h"

namespace zv::collectinfo {

namespace {

Logger& log() { return get_logger("lib.collectinfo_analyzer.info_controller"); }

// The transaction monitors' own set in every strong-consistency namespace.
constexpr const char* MRT_MONITOR_SET = "<ZRV~MRT";

// Whether a build reads and lies below the gate; a build the bundle does not
// record ("N/E" or empty) or that cannot be compared is neither.
std::optional<bool> build_below(const std::string& build, std::string_view gate) {
    if (build.empty() || build == "N/E") return std::nullopt;
    try {
        return version_below(build, gate);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The whole number of a build's leading digits; none without any.
std::optional<long> major_version(const std::string& build) {
    // At most nine digits are taken, so the number stays below 1,000,000,000 and std::stol cannot
    // overflow even where long has 32 bits. "5.7.0" gives 5 and "N/E" gives none. The cast is
    // needed because isdigit is undefined for a negative char.
    size_t n = 0;
    while (n < build.size() && n < 9 && std::isdigit(static_cast<unsigned char>(build[n]))) ++n;
    if (n == 0) return std::nullopt;
    return std::stol(build.substr(0, n));
}

Int whole_or_zero(const Value& v) {
    // A missing or unreadable figure becomes 0, so the caller can store a whole number whatever
    // the bundle holds.
    std::optional<Value> n = convert_value(v, ValueType::Int);
    return n && n->is_int() ? n->as_int() : 0;
}

}  // namespace

// ---------------------------------------------------------------- info

InfoController::InfoController() {
    modifiers = {"for"};
    set_help(CommandHelp({"Commands that display summary tables for various aspects of Zorvan functionality."},
                         {.short_msg = "Provides summary tables for various aspects of Zorvan functionality"}));
    set_default_help(CommandHelp({"Displays network, namespace, and xdr summary information."}));
    add_command("network", &InfoController::do_network,
                CommandHelp({"Displays network information for the cluster"}));
    add_command("memory", &InfoController::do_memory,
                CommandHelp(show_help::memory_text(), {.short_msg = show_help::MEMORY_SHORT,
                                                       .usage = "[-v]",
                                                       .modifiers = {show_help::memory_verbose()}}));
    add_command("set", &InfoController::do_set, CommandHelp({"Displays summary information for each set"}));
    add_command("xdr", &InfoController::do_xdr,
                CommandHelp({"Displays summary information for each datacenter"},
                            {.usage = "[for <dc-substring>]",
                             .modifiers = {ModifierHelp("for", "Filter datacenters using a substring match")}}));
    add_command("dc", &InfoController::do_dc,
                CommandHelp({"Displays summary information for each datacenter. Replaced by \"info xdr\" for server "
                             ">= 5.0."},
                            {.hide = true}));
    add_command("sindex", &InfoController::do_sindex,
                CommandHelp({"Displays summary information for Secondary Indexes"}));
    add_command("release", &InfoController::do_release,
                CommandHelp({"Displays detailed release information for the cluster (8.1.1 or later)"}));
    add_controller<InfoNamespaceController>("namespace");
    add_controller<InfoTransactionsController>("transactions");
}

asio::awaitable<CommandResult> InfoController::_do_default(Words line) {
    // Words left over here matched no subcommand, so the error comes before the first table is
    // printed.
    if (!line.empty())
        throw ShellException("info: '" + line.front() +
                             "' is not a valid subcommand. See 'help info' for available subcommands.");
    do_network({});
    // Run through execute with no words, the child goes to its own default, which prints the usage
    // and then the object tables. It is awaited so that the xdr tables come after them.
    auto namespaces = make_child<InfoNamespaceController>();
    Words no_words;
    co_await namespaces->execute(no_words);
    do_xdr({});
    co_return CommandResult();
}

CommandResult InfoController::do_network(Words) {
    Value stats = log_handler().info_statistics("service");
    for_each_snapshot(log_handler(), stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        InfoView::info_network(entry_at(stats, ts), to_value(snapshot.get_cluster_name()),
                              to_value(snapshot.get_zvd_version()), to_value(snapshot.get_zvd_build()), snapshot,
                              options_at(ts));
    });
    return CommandResult();
}

CommandResult InfoController::do_memory(Words line) {
    const std::vector<std::string> names(modifiers.begin(), modifiers.end());
    bool verbose = check_arg_and_delete_from_mods(line, "--verbose", false, names, mods);
    if (!verbose) verbose = check_arg_and_delete_from_mods(line, "-v", false, names, mods);
    // find is used rather than mods["for"] so that the test adds no entry. A `for` without values
    // passes.
    if (auto it = mods.find("for"); it != mods.end() && !it->second.empty())
        throw ShellException(
            "info memory: the 'for' modifier is not supported. Host, cgroup, and heap values are per-node and cannot "
            "be filtered by namespace.");
    GetStatisticsController stats_getter(log_handler());
    Value service = stats_getter.get_service();
    Value namespaces = stats_getter.get_namespace();
    Value configs = GetConfigController(log_handler()).get_service();
    // Both sets gather over all snapshots: three nodes seen in two snapshots under the same names
    // count as 3, not 6, in the warning's total.
    std::set<std::string> all_names;
    std::set<std::string> missing;
    for_each_snapshot(log_handler(), service, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value service_at = entry_at(service, ts);
        // A snapshot without service statistics is left before its nodes are counted, so the
        // warning speaks of nodes that had a table.
        if (!has_data(service_at)) return;
        Value builds = to_value(snapshot.get_zvd_build());
        NodeDict<std::string> display = snapshot.get_node_names();
        for (const auto& [key, name] : display) all_names.insert(name);
        for (const std::string& key : nodes_missing_memory_alloc_stats(builds)) {
            const std::string* name = display.find(key);
            // A node with no display name, or an empty one, is named by its key, so it still shows
            // up in the warning.
            missing.insert(name && !name->empty() ? *name : key);
        }
        Value aggregate = aggregate_ns_memory_stats(entry_at(namespaces, ts), to_value(snapshot.get_zvd_version()));
        InfoView::info_memory(service_at, entry_at(configs, ts), aggregate, snapshot, builds, verbose, options_at(ts));
    });
    // Placed after the loop so that one warning covers the bundle instead of one for each
    // snapshot.
    if (!missing.empty())
        log().warning("Allocation figures require server 8.2 or later; allocation totals are empty for " +
                      summarize_nodes(std::vector<std::string>(missing.begin(), missing.end()), all_names.size()) +
                      ", whose build is older or unreadable. See the Build column.");
    return CommandResult();
}

CommandResult InfoController::do_set(Words) {
    Value stats = GetStatisticsController(log_handler()).get_sets();
    for_each_snapshot(log_handler(), stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value at = entry_at(stats, ts);
        if (has_data(at)) InfoView::info_set(at, snapshot, options_at(ts));
    });
    return CommandResult();
}

CommandResult InfoController::do_xdr(Words) {
    GetStatisticsController getter(log_handler());
    Value xdr = getter.get_xdr();
    // mods["for"] gives an empty list when the modifier was not used, which keeps every
    // datacenter.
    Value dcs = getter.get_xdr_dcs(mods["for"]);
    for_each_snapshot(log_handler(), xdr, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value xdr_at = entry_at(xdr, ts);
        if (!has_data(xdr_at) || !xdr_at.is_map()) return;
        Value dcs_at = entry_at(dcs, ts);
        Value builds = to_value(snapshot.get_zvd_build());
        Value enabled = Value::empty_map();
        Value old_group = Value::empty_map();
        Value new_group = Value::empty_map();
        for (const auto& [node, stats] : xdr_at.as_map()) {
            // Set before the build test, so enabled also holds the nodes whose build cannot be
            // read, though these go into neither group.
            enabled[node] = true;
            // The gate picks the source of a node's row: below it the node's own xdr statistics,
            // from it on the datacenter statistics, with an empty map when there are none so that
            // the node stays in the group.
            std::optional<bool> below = build_below(builds.get(node).str(), SERVER_NEW_XDR5_VERSION);
            if (!below) continue;
            if (*below)
                old_group[node] = stats;
            else
                new_group[node] = dcs_at.get(node, Value::empty_map());
        }
        // A cluster in the middle of an upgrade can fill both groups and then gets both tables; an
        // empty group prints none.
        if (!new_group.empty()) InfoView::info_XDR(new_group, enabled, snapshot, options_at(ts));
        if (!old_group.empty()) InfoView::info_old_XDR(old_group, builds, enabled, snapshot, options_at(ts));
    });
    return CommandResult();
}

CommandResult InfoController::do_dc(Words) {
    // Flip::Yes puts the datacenter above the node, {ts: {dc: {node: stats}}}, so a datacenter's
    // configuration can be matched with its statistics in one look-up.
    Value stats = log_handler().info_statistics("dc", Flip::Yes);
    Value configs = log_handler().info_getconfig("dc", Flip::Yes);
    for_each_snapshot(log_handler(), stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_dc = entry_at(stats, ts);
        if (!has_data(per_dc) || !per_dc.is_map()) return;
        Value config_at = entry_at(configs, ts);
        for (auto& [dc, per_node] : per_dc.as_map()) {
            const Value* config = config_at.is_map() ? config_at.find(dc) : nullptr;
            if (!config || !config->is_map() || config->empty()) continue;
            // A datacenter with configuration but no usable statistics takes the configuration as
            // its data, so it still gets rows.
            if (per_node.is_error() || per_node.empty() || !per_node.is_map()) {
                per_node = *config;
                continue;
            }
            for (auto& [node, node_stats] : per_node.as_map()) {
                // The join follows the nodes that have statistics; one known by configuration
                // alone is not added here.
                const Value* node_config = config->find(node);
                if (!node_config || !node_config->is_map() || !node_stats.is_map()) continue;
                // Configuration wins where both have a key: statistics {a: 1, b: 2} with
                // configuration {b: 5, c: 3} become {a: 1, b: 5, c: 3}.
                for (const auto& [key, value] : node_config->as_map()) node_stats[key] = value;
            }
        }
        bool old_nodes = false;
        bool new_nodes = false;
        // Builds decide what is printed. "4.9.0" sets old_nodes and "5.0.0" sets new_nodes; a
        // mixed cluster sets both and gets the table and the warning, and a build without leading
        // digits sets neither.
        for (const auto& [node, build] : snapshot.get_zvd_build()) {
            std::optional<long> major = major_version(build);
            if (!major) continue;
            (*major >= 5 ? new_nodes : old_nodes) = true;
        }
        if (old_nodes) {
            // The view is given nodes outermost, so the levels are turned back: {dc1: {n1: s}}
            // becomes {n1: {dc1: s}}. A node's inner map is made once, at its first datacenter, so
            // that later ones join it instead of replacing it.
            Value node_first = Value::empty_map();
            for (const auto& [dc, per_node] : per_dc.as_map()) {
                if (!per_node.is_map()) continue;
                for (const auto& [node, node_stats] : per_node.as_map()) {
                    if (!node_first.contains(node)) node_first[node] = Value::empty_map();
                    node_first[node][dc] = node_stats;
                }
            }
            InfoView::info_dc(node_first, snapshot, options_at(ts));
        }
        if (new_nodes)
            CoreView::print_result(std::string_view(
                "WARNING: 'info dc' is deprecated on zorvan versions >= 5.0.\nUse 'info xdr' instead."));
    });
    return CommandResult();
}

CommandResult InfoController::do_sindex(Words) {
    Value stats = GetStatisticsController(log_handler()).get_sindex();
    Value configs = GetConfigController(log_handler()).get_namespace();
    for_each_snapshot(log_handler(), stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value stats_at = entry_at(stats, ts);
        Value configs_at = entry_at(configs, ts);
        // The table needs both maps, so a snapshot with indexes but no namespace configuration
        // prints nothing.
        if (has_data(stats_at) && has_data(configs_at))
            InfoView::info_sindex(stats_at, configs_at, snapshot, options_at(ts));
    });
    return CommandResult();
}

CommandResult InfoController::do_release(Words) {
    Value release = log_handler().info_release();
    Value builds = log_handler().info_meta_data("zvd_build");
    for_each_snapshot(log_handler(), release, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value builds_at = entry_at(builds, ts);
        // One node below the gate is enough to drop the table for the whole snapshot. Builds that
        // are not text or cannot be compared do not count against it, the latter through
        // value_or(false).
        bool unsupported = false;
        if (builds_at.is_map())
            for (const auto& [node, build] : builds_at.as_map()) {
                if (!build.is_text()) continue;
                if (build_below(build.as_text(), SERVER_RELEASE_INFO_FIRST_VERSION).value_or(false)) unsupported = true;
            }
        if (unsupported) {
            log().warning("'info release' is not supported on zorvan versions < 8.1.1");
            // Leaves the callback, not the command: later snapshots are still tried.
            return;
        }
        Value release_at = entry_at(release, ts);
        if (has_data(release_at)) InfoView::info_release(release_at, snapshot, options_at(ts));
    });
    return CommandResult();
}

// ---------------------------------------------------------------- info namespace

InfoNamespaceController::InfoNamespaceController() {
    set_help(CommandHelp(
        {"A collection of commands that display summary tables for various aspects of Zorvan namespaces"},
        {.short_msg = "Provides summary tables for various aspects of Zorvan functionality"}));
    set_default_help(help_rows::info_namespace().help());
    add_command("usage", &InfoNamespaceController::do_usage,
                CommandHelp({"Displays usage information for each namespace"}));
    add_command("object", &InfoNamespaceController::do_object,
                CommandHelp({"Displays object information for each namespace."}));
}

CommandResult InfoNamespaceController::do_usage(Words) {
    GetStatisticsController getter(log_handler());
    Value ns_stats = getter.get_namespace();
    Value service = getter.get_service();
    for_each_snapshot(log_handler(), ns_stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value ns_at = entry_at(ns_stats, ts);
        // Namespace statistics alone decide whether the table is drawn; the service entry is
        // passed on as found, even if empty.
        if (has_data(ns_at)) InfoView::info_namespace_usage(ns_at, entry_at(service, ts), snapshot, options_at(ts));
    });
    return CommandResult();
}

CommandResult InfoNamespaceController::do_object(Words) {
    Value ns_stats = GetStatisticsController(log_handler()).get_namespace();
    Value rack_ids = GetConfigController(log_handler()).get_rack_ids();
    for_each_snapshot(log_handler(), ns_stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value ns_at = entry_at(ns_stats, ts);
        if (has_data(ns_at)) InfoView::info_namespace_object(ns_at, entry_at(rack_ids, ts), snapshot, options_at(ts));
    });
    return CommandResult();
}

asio::awaitable<CommandResult> InfoNamespaceController::_do_default(Words) {
    do_usage({});
    do_object({});
    co_return CommandResult();
}

// ---------------------------------------------------------------- info transactions

namespace {

// The strong-consistency namespace statistics of each timestamp that has
// some namespace; the others are reported at debug level and left out.
Value sc_namespaces_by_time(const CollectinfoLogHandler& handler) {
    Value stats = GetStatisticsController(handler).get_strong_consistency_namespace();
    Value out = Value::empty_map();
    for (const std::string& ts : ascending_timestamps(stats)) {
        Value at = entry_at(stats, ts);
        if (!has_data(at) || !at.is_map()) continue;
        // The getter has removed nodes without such a namespace but keeps their timestamp, so the
        // test here is per timestamp: one node with a namespace left is enough.
        bool any = false;
        for (const auto& [node, per_ns] : at.as_map())
            if (per_ns.is_map() && !per_ns.empty()) any = true;
        if (!any) {
            log().debug("No namespaces with strong consistency enabled were found at " + ts);
            continue;
        }
        out[ts] = std::move(at);
    }
    return out;
}

}  // namespace

InfoTransactionsController::InfoTransactionsController() {
    set_help(CommandHelp({"Displays transaction metrics for each 'strong-consistency' enabled namespace."}));
    set_default_help(help_rows::info_transactions().help());
    add_command("monitors", &InfoTransactionsController::do_monitors,
                CommandHelp({"Displays monitor-related transaction metrics for each 'strong-consistency' enabled "
                             "namespace."}));
    add_command("provisionals", &InfoTransactionsController::do_provisionals,
                CommandHelp({"Displays provisional-related transaction metrics for each 'strong-consistency' "
                             "enabled namespace."}));
}

CommandResult InfoTransactionsController::do_monitors(Words) {
    Value stats = sc_namespaces_by_time(log_handler());
    // Leaving here saves reading the set statistics of the whole bundle when there is nothing to
    // add them to.
    if (stats.empty()) return CommandResult();
    Value sets = GetStatisticsController(log_handler()).get_sets();
    for_each_snapshot(log_handler(), stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value at = entry_at(stats, ts);
        Value sets_at = entry_at(sets, ts);
        if (sets_at.is_map()) {
            // Joins the figures of each namespace's monitor set into that namespace's own
            // statistics, because the view gets no set data. Nodes without set statistics go on
            // unchanged.
            for (const auto& [node, node_sets] : sets_at.as_map()) {
                Value* per_ns = at.find(node);
                if (!per_ns || !per_ns->is_map()) continue;
                for (auto& [ns, ns_stats] : per_ns->as_map()) {
                    if (!ns_stats.is_map()) continue;
                    // Set statistics are keyed by the (namespace, set) tuple, so the look-up needs
                    // a tuple, not a text. A namespace without the monitor set leaves monitor as
                    // none.
                    Value monitor = node_sets.is_map()
                                        ? node_sets.get(Value::tuple({ns, Value(MRT_MONITOR_SET)}), Value())
                                        : Value();
                    // The used bytes get a key of their own, while the two stop-writes figures
                    // keep the names they have in the set. Through whole_or_zero an absent figure
                    // is stored as 0.
                    ns_stats["pseudo_mrt_monitor_used_bytes"] = whole_or_zero(monitor.get(Value("data_used_bytes")));
                    ns_stats["stop-writes-count"] = whole_or_zero(monitor.get(Value("stop-writes-count")));
                    ns_stats["stop-writes-size"] = whole_or_zero(monitor.get(Value("stop-writes-size")));
                }
            }
        }
        InfoView::info_transactions_monitors(at, snapshot, options_at(ts));
    });
    return CommandResult();
}

CommandResult InfoTransactionsController::do_provisionals(Words) {
    Value stats = sc_namespaces_by_time(log_handler());
    for_each_snapshot(log_handler(), stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        InfoView::info_transactions_provisionals(entry_at(stats, ts), snapshot, options_at(ts));
    });
    return CommandResult();
}

asio::awaitable<CommandResult> InfoTransactionsController::_do_default(Words) {
    // Each table filters the strong-consistency namespaces anew, so the fields do_monitors adds to
    // its own map do not reach do_provisionals, and the debug line for a timestamp without any can
    // come twice.
    do_monitors({});
    do_provisionals({});
    co_return CommandResult();
}

}  // namespace zv::collectinfo
