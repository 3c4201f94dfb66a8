/*
 * Serves the `info` command and its namespace and transactions groups by asking the cluster's
 * nodes for statistics, configuration and builds and passing the replies to InfoView's tables. A
 * command typically pushes its fetches into a vector, awaits them together with gather, and reads
 * the replies by the position at which each was pushed, so push order and r[...] indexes must
 * change together. Results hold closures that own their data and print when they are later run
 * with a cluster. The modifiers in mods steer the view options, and they are read before the
 * closure is built. Where builds matter, build_below compares each node's version with a gate and
 * leaves unreadable ones undecided.
 */
#include "lib/live_cluster/info_controller.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/help_rows.h"
#include "lib/live_cluster/fan_out.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/view/core_view.h"
#include "lib/view/info_view.h"
#include "lib/view/show_options.h"
#include "lib/view/view_support.h"
#include "lib/utils/async.h"
#include "lib/utils/common/memory_accounting.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.info_controller"); }

// The transaction monitors' own set in every strong-consistency namespace.
constexpr const char* MRT_MONITOR_SET = "<ZRV~MRT";

const char* const WITH_USAGE = "[with node1 [node2 [...]]]";

ModifierHelp with_help() { return ModifierHelp("with", std::string(ModifierHelpText::WITH), "all"); }

// Fills in the `with` usage and modifier help where the caller left them empty. A command with
// further modifiers must therefore list `with` again itself, as `xdr` does, because a non-empty
// list is taken as it stands.
CommandHelp with_only(std::vector<std::string> text, CommandHelpOptions options = {}) {
    if (options.usage.empty()) options.usage = WITH_USAGE;
    if (options.modifiers.empty()) options.modifiers = {with_help()};
    return CommandHelp(std::move(text), std::move(options));
}

// Whether the build reads and lies below the gate; an unreadable build
// counts as neither below nor above.
std::optional<bool> build_below(const Value& build, std::string_view gate) {
    // Three outcomes let callers tell "new" from "unknown". Against the gate "8.1.1", a build
    // "7.0.0" gives true, "8.1.1" itself gives false, and an empty or non-text reply gives
    // nullopt.
    if (!build.is_text() || build.as_text().empty()) return std::nullopt;
    try {
        // version_at_least may throw on text it cannot parse; the catch turns that into "unknown",
        // so one node's odd build does not end the whole command.
        return !version_at_least(build.as_text(), gate);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "Valorum", "Pellion" or "Sartine" by the first of them the reply names,
// in any letter case; "N/E" when it names none.
std::string short_edition(const std::string& reply) {
    std::string lowered = lower(reply);
    // The order of this list decides when a reply names more than one: "pellion sartine" gives
    // "Pellion". Both sides are lowered for the search, while the capitalised spelling is what is
    // returned.
    for (const char* edition : {"Valorum", "Pellion", "Sartine"})
        if (lowered.find(lower(edition)) != std::string::npos) return edition;
    return "N/E";
}

// Wraps a message so that it is logged when the result is run, not when it is built. This keeps it
// in its place among the tables of a result list.
Deferred warning(std::string text) {
    return [text = std::move(text)]() -> CommandResult {
        log().warning(text);
        return CommandResult();
    };
}

}  // namespace

// ---------------------------------------------------------------- info

InfoController::InfoController()
    : config_getter_(shared_cluster()), stats_getter_(shared_cluster()), meta_getter_(shared_cluster()) {
    // Both modifiers are declared for the whole group, so `for` reaches commands that have no
    // filter. do_xdr uses it to pick datacenters, and do_memory refuses it with an error.
    modifiers = {"with", "for"};
    set_help(CommandHelp({"A collection of commands that display summary tables for various aspects of Zorvan "
                          "namespaces"},
                         {.short_msg = "Provides summary tables for various aspects of Zorvan functionality",
                          .usage = WITH_USAGE,
                          .modifiers = {with_help()}}));
    set_default_help(CommandHelp({"Displays network, namespace, and xdr summary information"}));
    add_command("network", &InfoController::do_network, with_only({"Displays network information for the cluster"}));
    add_command("memory", &InfoController::do_memory,
                CommandHelp(show_help::memory_text(), {.short_msg = show_help::MEMORY_SHORT,
                                                       .usage = "[-v] [with node1 [node2 [...]]]",
                                                       .modifiers = {show_help::memory_verbose(), with_help()}}));
    add_command("set", &InfoController::do_set, with_only({"Displays summary information for each set"}));
    add_command("dc", &InfoController::do_dc,
                with_only({"Displays summary information for each datacenter. Replaced by \"info xdr\" for server "
                           ">= 5.0."},
                          {.hide = true}));
    add_command("xdr", &InfoController::do_xdr,
                with_only({"Displays summary information for each datacenter"},
                          {.usage = "[for <dc-substring>] [with node1 [node2 [...]]]",
                           .modifiers = {ModifierHelp("for", "Filter datacenters using a substring match"),
                                         with_help()}}));
    add_command("sindex", &InfoController::do_sindex,
                with_only({"Displays summary information for Secondary Indexes"}));
    add_command("release", &InfoController::do_release,
                with_only({"Displays detailed release information for the cluster (8.1.1 or later)"}));
    add_controller<InfoNamespaceController>("namespace");
    add_controller<InfoTransactionsController>("transactions");
}

asio::awaitable<CommandResult> InfoController::_do_default(Words line) {
    // Words still in the line here matched no subcommand, so they are reported instead of being
    // ignored and answered with the default tables.
    if (!line.empty())
        throw ShellException("info: '" + line.front() +
                             "' is not a valid subcommand. See 'help info' for available subcommands.");
    // Held in this coroutine's frame until gather has finished, because the namespace part below
    // works through a reference to it.
    auto namespaces = make_child<InfoNamespaceController>();
    std::vector<asio::awaitable<CommandResult>> parts;
    parts.push_back(do_network({}));
    // The controller is passed as a parameter, not captured: a coroutine lambda's captures live in
    // the closure object, which is gone after this statement, while its parameters are kept in the
    // coroutine's own frame. The two namespace tables are wrapped as one list so that this part
    // has the same result type as the others.
    parts.push_back([](InfoNamespaceController& ns) -> asio::awaitable<CommandResult> {
        co_return CommandResult::list(co_await ns.usage_and_object(NodeSelector::all()));
    }(*namespaces));
    parts.push_back(do_xdr({}));
    std::vector<CommandResult> results = co_await gather(std::move(parts));
    std::vector<CommandResult> outputs;
    // Flattens one level: the namespace and xdr parts come back as lists and their items are moved
    // up in order, while an empty result is dropped. A network table, a list of two namespace
    // tables and a list of one xdr table become four outputs.
    for (CommandResult& part : results) {
        if (part.is_list())
            for (CommandResult& item : part.items()) outputs.push_back(std::move(item));
        else if (!part.is_none())
            outputs.push_back(std::move(part));
    }
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> InfoController::do_network(Words) {
    NodeSelector selected = nodes();
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(fan_out_value(cluster(), selected, [](Node& n) { return n.info_statistics(); }));
    fetches.push_back(raw_info_value(cluster(), "cluster-name", selected));
    fetches.push_back(fan_out_value(cluster(), selected, [](Node& n) { return n.info_build(); }));
    fetches.push_back(fan_out_value(cluster(), selected, [](Node& n) { return n.info_version(); }));
    std::vector<Value> r = co_await gather(std::move(fetches));
    ViewOptions o = ViewOptions::from_modifiers(mods);
    // Drawn now, while the command's other parts still wait on the nodes,
    // and printed in its place: a turn later, so that the requests the last
    // replies led to go out first.
    auto executor = co_await asio::this_coro::executor;
    // Posting with nothing to run puts this coroutine's continuation on the executor's queue, so
    // it gives way once even though its own replies are already in.
    auto turn = asio::post(executor, asio::use_awaitable);
    co_await std::move(turn);
    std::optional<std::string> text;
    // An error while drawing is kept and rethrown when the result is printed. It thus surfaces
    // where a table drawn at print time would fail, and not out of this coroutine while the other
    // parts are still being gathered.
    std::exception_ptr failure;
    try {
        // The version replies (r[3]) go before the builds (r[2]) here, the reverse of the order in
        // which they were fetched.
        text = InfoView::info_network_text(r[0], r[3], r[2], *live_cluster_like(), o);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return show_output([text = std::move(text), failure](ClusterLike&) {
        if (failure) std::rethrow_exception(failure);
        view_support::print_rendered(text);
    });
}

asio::awaitable<CommandResult> InfoController::do_memory(Words line) {
    // The flag is looked for in both the line and the modifier groups, and mods may be changed by
    // it. It therefore has to come before nodes() and ViewOptions::from_modifiers.
    std::vector<std::string> groups(modifiers.begin(), modifiers.end());
    bool verbose = check_arg_and_delete_from_mods(line, "--verbose", false, groups, mods);
    // The short spelling is tried when the long one was not found; either one turns the verbose
    // view on.
    if (!verbose) verbose = check_arg_and_delete_from_mods(line, "-v", false, groups, mods);
    // Refused before any request is sent, so an unsupported filter costs no round trip and does
    // not pass for a filtered result.
    if (!mods["for"].empty())
        throw ShellException("info memory: the 'for' modifier is not supported. Host, cgroup, and heap values are "
                             "per-node and cannot be filtered by namespace.");
    NodeSelector selected = nodes();
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(stats_getter_.get_service(selected));
    fetches.push_back(config_getter_.get_service(selected));
    fetches.push_back(stats_getter_.get_namespace(Flip::No, selected));
    fetches.push_back(fan_out_value(cluster(), selected, [](Node& n) { return n.info_build(); }));
    fetches.push_back(raw_info_value(cluster(), "edition", selected));
    std::vector<Value> r = co_await gather(std::move(fetches));
    // A reference into r, not a copy. It stays usable after the other elements are moved out, and
    // is itself moved into the closure at the end, so nothing may read the builds after that.
    Value& builds = r[3];

    std::vector<std::string> missing = nodes_missing_memory_alloc_stats(builds);
    if (!missing.empty()) {
        // Names are looked up just when there is something to warn about. A node without a known
        // name is shown by its key, and the number of names serves as the total against which the
        // listed nodes are summarised.
        NodeDict<std::string> names = cluster().get_node_names(selected);
        std::vector<std::string> shown;
        for (const std::string& node : missing)
            shown.push_back(names.contains(node) ? names.at(node) : node);
        log().warning("Allocation figures require server 8.2 or later; allocation totals are empty for " +
                      summarize_nodes(shown, names.size()) +
                      ", whose build is older or unreadable. See the Build column.");
    }
    // Nodes whose edition reply is an error or empty get no entry at all, which differs from
    // "N/E", the mark for a reply that was read but names no known edition.
    Map editions;
    for (const auto& [node, reply] : r[4].as_map())
        if (reply.is_text() && !reply.as_text().empty()) editions.set(node, Value(short_edition(reply.as_text())));
    Value ns_agg = aggregate_ns_memory_stats(r[2], Value(std::move(editions)));
    ViewOptions o = ViewOptions::from_modifiers(mods);
    // Init-captures move the replies into the closure, since r is destroyed with this coroutine's
    // frame. The aggregate was worked out above, so printing needs no further requests for it.
    co_return show_output([stats = std::move(r[0]), configs = std::move(r[1]), ns_agg = std::move(ns_agg),
                           builds = std::move(builds), verbose, o](ClusterLike& c) {
        InfoView::info_memory(stats, configs, ns_agg, c, builds, verbose, o);
    });
}

asio::awaitable<CommandResult> InfoController::do_set(Words) {
    auto pending = fan_out_value(cluster(), nodes(), [](Node& n) { return n.info_all_set_statistics(); });
    Value stats = co_await std::move(pending);
    ViewOptions o = ViewOptions::from_modifiers(mods);
    co_return show_output([stats = std::move(stats), o](ClusterLike& c) { InfoView::info_set(stats, c, o); });
}

asio::awaitable<CommandResult> InfoController::do_dc(Words) {
    NodeSelector selected = nodes();
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(fan_out_value(cluster(), selected, [](Node& n) { return n.info_all_dc_statistics(); }));
    fetches.push_back(config_getter_.get_xdr_dcs(Flip::No, {}, selected));
    fetches.push_back(fan_out_value(cluster(), selected, [](Node& n) { return n.info_build(); }));
    std::vector<Value> r = co_await gather(std::move(fetches));
    const Value& configs = r[1];
    // Joins each node's datacenter statistics with its configuration, starting from the nodes in
    // the statistics reply. Statistics {DC1: {a: 1}} and configuration {DC1: {b: 2}} give {DC1:
    // {a: 1, b: 2}}.
    Map merged;
    for (const auto& [node, stats] : r[0].as_map()) {
        const Value& config = configs.get(node);
        bool config_usable = config.is_map() && !config.empty();
        // A copy, because the fetched map is read through const references while the joined
        // figures are written into this one.
        Value out = stats;
        if (stats.is_map() && !stats.empty() && config_usable) {
            // Walks the datacenters of the statistics, so one that appears in the configuration
            // alone is not added here. Where both sides hold the same key, the configuration's
            // value replaces the statistic.
            for (auto& [dc, dc_stats] : out.as_map()) {
                const Value& dc_config = config.get(dc);
                if (!dc_stats.is_map() || !dc_config.is_map()) continue;
                for (const auto& [k, v] : dc_config.as_map()) dc_stats.as_map().set(k, v);
            }
        } else if ((stats.is_error() || stats.empty()) && config_usable) {
            out = config;
        }
        merged.set(node, std::move(out));
    }
    // Two flags, not one, because a cluster can hold servers on both sides of the gate; it then
    // gets the table and the deprecation notice. Unreadable builds set neither, so if no build can
    // be read the result is an empty list.
    bool old_servers = false, new_servers = false;
    for (const auto& [_, build] : r[2].as_map()) {
        std::optional<bool> below = build_below(build, SERVER_NEW_XDR5_VERSION);
        if (!below) continue;
        (*below ? old_servers : new_servers) = true;
    }
    // The table comes before the notice. The merged map is not split by build, so once one old
    // server is found the table covers the newer nodes as well.
    std::vector<CommandResult> outputs;
    ViewOptions o = ViewOptions::from_modifiers(mods);
    if (old_servers)
        outputs.push_back(show_output(
            [stats = Value(std::move(merged)), o](ClusterLike& c) { InfoView::info_dc(stats, c, o); }));
    if (new_servers)
        outputs.push_back(warning("'info dc' is deprecated on zorvan versions >= 5.0. Use 'info xdr' instead."));
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> InfoController::do_xdr(Words) {
    NodeSelector selected = nodes();
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(stats_getter_.get_xdr_dcs(Flip::No, mods["for"], selected));
    fetches.push_back(stats_getter_.get_xdr(selected));
    // Converts the enabled flags to a Value so that this request can sit in the same vector as the
    // others. Cluster and selector are parameters because the closure itself does not outlive the
    // statement.
    fetches.push_back([](Cluster& c, NodeSelector s) -> asio::awaitable<Value> {
        auto pending = c.is_XDR_enabled(std::move(s));
        co_return to_value(co_await std::move(pending));
    }(cluster(), selected));
    fetches.push_back(fan_out_value(cluster(), selected, [](Node& n) { return n.info_build(); }));
    std::vector<Value> r = co_await gather(std::move(fetches));
    const Value& builds = r[3];
    // The two groups take their figures from different replies: newer nodes use the per-datacenter
    // statistics in r[0], older ones the node-wide XDR statistics in r[1].
    Map new_group, old_group;
    for (const auto& [node, dcs] : r[0].as_map()) {
        // value_or(false) puts a node with an unreadable build into the new group, so it is still
        // shown. For example, a node below the gate goes to old_group, while one at the gate or
        // with an empty build goes to new_group.
        if (build_below(builds.get(node), SERVER_NEW_XDR5_VERSION).value_or(false))
            old_group.set(node, r[1].get(node));
        else
            new_group.set(node, dcs);
    }
    ViewOptions o = ViewOptions::from_modifiers(mods);
    std::vector<CommandResult> outputs;
    // A group without nodes prints no table, so a cluster of one generation gets one table and a
    // mixed one gets two. The enabled flags are copied, not moved, because both closures may need
    // them.
    if (!new_group.empty())
        outputs.push_back(show_output([stats = Value(std::move(new_group)), enabled = r[2], o](ClusterLike& c) {
            InfoView::info_XDR(stats, enabled, c, o);
        }));
    if (!old_group.empty())
        outputs.push_back(show_output(
            [stats = Value(std::move(old_group)), builds = r[3], enabled = r[2], o](ClusterLike& c) {
                InfoView::info_old_XDR(stats, builds, enabled, c, o);
            }));
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> InfoController::do_sindex(Words) {
    // Every node's indexes are read; `with` narrows only what is shown.
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(stats_getter_.get_sindex(Flip::No, NodeSelector::all()));
    fetches.push_back(config_getter_.get_namespace(Flip::No, NodeSelector::all()));
    std::vector<Value> r = co_await gather(std::move(fetches));
    ViewOptions o = ViewOptions::from_modifiers(mods);
    // The configurations go along with the statistics because the view takes both; each closure
    // owns its maps, as r ends with this coroutine.
    co_return show_output([stats = std::move(r[0]), configs = std::move(r[1]), o](ClusterLike& c) {
        InfoView::info_sindex(stats, configs, c, o);
    });
}

asio::awaitable<CommandResult> InfoController::do_release(Words) {
    NodeSelector selected = nodes();
    // Awaited on its own, ahead of the release request, so that the version check can end the
    // command before an unsupported request goes out.
    Value builds = co_await meta_getter_.get_builds(selected);
    // One readable build below the gate stops the command for the whole selection: with "8.1.1"
    // and "8.0.0" selected, no table is shown for either. A build that cannot be read does not
    // stop it.
    for (const auto& [_, build] : builds.as_map())
        if (build_below(build, SERVER_RELEASE_INFO_FIRST_VERSION).value_or(false)) {
            log().warning("'info release' is not supported on zorvan versions < 8.1.1");
            co_return CommandResult();
        }
    auto pending = fan_out_value(cluster(), selected, [](Node& n) { return n.info_release(); });
    Value releases = co_await std::move(pending);
    ViewOptions o = ViewOptions::from_modifiers(mods);
    co_return show_output(
        [releases = std::move(releases), o](ClusterLike& c) { InfoView::info_release(releases, c, o); });
}

// ---------------------------------------------------------------- info namespace

InfoNamespaceController::InfoNamespaceController() : stats_getter_(shared_cluster()) {
    modifiers = {"with"};
    set_help(with_only(
        {"A collection of commands that display summary tables for various aspects of Zorvan namespaces"}));
    // The default help comes from help_rows, while the text for the group and its subcommands is
    // written here.
    set_default_help(help_rows::info_namespace().help());
    add_command("usage", &InfoNamespaceController::do_usage,
                with_only({"Displays usage information for each namespace."}));
    add_command("object", &InfoNamespaceController::do_object,
                with_only({"Displays object information for each namespace."}));
}

// The selector is a parameter and is not read from the modifiers here, so the plain `info` command
// can ask for all nodes while `info namespace` passes on its own selection. Taking it by value
// keeps it alive across the awaits.
asio::awaitable<CommandResult> InfoNamespaceController::usage(NodeSelector selected) {
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(stats_getter_.get_service(selected));
    fetches.push_back(stats_getter_.get_namespace(Flip::No, selected));
    std::vector<Value> r = co_await gather(std::move(fetches));
    ViewOptions o = ViewOptions::from_modifiers(mods);
    co_return show_output([service = std::move(r[0]), ns = std::move(r[1]), o](ClusterLike& c) {
        InfoView::info_namespace_usage(ns, service, c, o);
    });
}

asio::awaitable<CommandResult> InfoNamespaceController::object(NodeSelector selected) {
    // These getters are locals of the coroutine, so they stay alive while it waits for the fetches
    // they started. They must not be moved into a narrower scope than the gather below.
    GetStatisticsController stats(shared_cluster());
    GetConfigController config(shared_cluster());
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(stats.get_namespace(Flip::No, selected));
    fetches.push_back(config.get_rack_ids(Flip::No, selected));
    std::vector<Value> r = co_await gather(std::move(fetches));
    ViewOptions o = ViewOptions::from_modifiers(mods);
    co_return show_output([ns = std::move(r[0]), racks = std::move(r[1]), o](ClusterLike& c) {
        InfoView::info_namespace_object(ns, racks, c, o);
    });
}

// Runs both tables' requests together and returns the results in push order, usage first,
// whichever finishes earlier. Each part fetches its own namespace statistics.
asio::awaitable<std::vector<CommandResult>> InfoNamespaceController::usage_and_object(NodeSelector selected) {
    std::vector<asio::awaitable<CommandResult>> parts;
    parts.push_back(usage(selected));
    parts.push_back(object(selected));
    co_return co_await gather(std::move(parts));
}

// Not a coroutine itself: it hands back the one made by usage, with the selector worked out at the
// time of the call.
asio::awaitable<CommandResult> InfoNamespaceController::do_usage(Words) { return usage(nodes()); }

asio::awaitable<CommandResult> InfoNamespaceController::do_object(Words) { return object(nodes()); }

asio::awaitable<CommandResult> InfoNamespaceController::_do_default(Words) {
    // Honours this command's own `with`, unlike the plain `info` command, which calls
    // usage_and_object with all nodes.
    co_return CommandResult::list(co_await usage_and_object(nodes()));
}

// ---------------------------------------------------------------- info transactions

InfoTransactionsController::InfoTransactionsController() : stats_getter_(shared_cluster()) {
    modifiers = {"with"};
    set_help(with_only({"Displays transaction metrics for each 'strong-consistency' enabled namespace."}));
    set_default_help(help_rows::info_transactions().help());
    add_command("monitors", &InfoTransactionsController::do_monitors,
                with_only({"Displays monitor-related transaction metrics for each 'strong-consistency' enabled "
                           "namespace."}));
    add_command("provisionals", &InfoTransactionsController::do_provisionals,
                with_only({"Displays provisional-related transaction metrics for each 'strong-consistency' "
                           "enabled namespace."}));
}

asio::awaitable<CommandResult> InfoTransactionsController::do_monitors(Words) {
    NodeSelector selected = nodes();
    Value stats = co_await stats_getter_.get_strong_consistency_namespace(Flip::No, selected);
    // Collects each namespace name once, in the order first met, since nodes usually share
    // namespaces. Nodes holding {a, b} and {b, c} give a, b, c. Nodes whose reply is not a map add
    // nothing.
    std::vector<std::string> namespaces;
    for (const auto& [_, per_ns] : stats.as_map())
        if (per_ns.is_map())
            for (const auto& [ns, __] : per_ns.as_map())
                if (std::find(namespaces.begin(), namespaces.end(), ns.str()) == namespaces.end())
                    namespaces.push_back(ns.str());
    // Finding no such namespace is an ordinary state, not an error: it is noted at debug level and
    // an empty result is returned without asking for any set.
    if (namespaces.empty()) {
        log().debug("No namespaces with strong consistency enabled were found for do_monitors");
        co_return CommandResult();
    }
    // One request round per namespace, pushed in the order of namespaces, so that sets[i] below
    // belongs to namespaces[i]. The lambda captures the name by value and does not depend on the
    // loop variable.
    std::vector<asio::awaitable<Value>> fetches;
    for (const std::string& ns : namespaces)
        fetches.push_back(fan_out_value(cluster(), selected,
                                        [ns](Node& n) { return n.info_set_statistics(ns, MRT_MONITOR_SET); }));
    std::vector<Value> sets = co_await gather(std::move(fetches));
    // Writes the monitor set's figures into the matching namespace entry of stats, so that the
    // view receives a single tree. The references below point into stats, which is why it is moved
    // into the closure only after this loop.
    for (size_t i = 0; i < namespaces.size(); ++i) {
        Value ns_key(namespaces[i]);
        for (const auto& [node, reply] : sets[i].as_map()) {
            // An error reply leaves the namespace without these figures, instead of showing zeros
            // that were never reported. Nodes that answered here but are absent from stats are
            // passed over.
            if (reply.is_error() || !stats.as_map().contains(node)) continue;
            Value& node_stats = stats[node];
            // A namespace may be missing on some nodes, so its presence is checked before indexing
            // and no entry is made for a node that does not hold it.
            if (!node_stats.is_map() || !node_stats.as_map().contains(ns_key)) continue;
            Value& ns_stats = node_stats[ns_key];
            // A reply that is neither an error nor a map counts as zero. So {data_used_bytes: 512}
            // gives 512 for that key, and a non-map reply gives 0 for all three figures.
            auto figure = [&](const char* key) {
                return Value(reply.is_map() ? int_or_zero(reply.get(Value(key))) : Int(0));
            };
            // Stored under a key of its own, so a data_used_bytes figure of the namespace itself
            // is left as it was. The two stop-writes keys below keep their names and replace any
            // value the namespace had under them.
            ns_stats["pseudo_mrt_monitor_used_bytes"] = figure("data_used_bytes");
            ns_stats["stop-writes-count"] = figure("stop-writes-count");
            ns_stats["stop-writes-size"] = figure("stop-writes-size");
        }
    }
    ViewOptions o = ViewOptions::from_modifiers(mods);
    co_return show_output(
        [stats = std::move(stats), o](ClusterLike& c) { InfoView::info_transactions_monitors(stats, c, o); });
}

asio::awaitable<CommandResult> InfoTransactionsController::do_provisionals(Words) {
    Value stats = co_await stats_getter_.get_strong_consistency_namespace(Flip::No, nodes());
    bool any = false;
    // A single node with a non-empty map is enough to show the table; errors and empty maps do not
    // count.
    for (const auto& [_, per_ns] : stats.as_map()) any = any || (per_ns.is_map() && !per_ns.empty());
    if (!any) {
        log().debug("No namespaces with strong consistency enabled were found for do_provisionals");
        co_return CommandResult();
    }
    ViewOptions o = ViewOptions::from_modifiers(mods);
    co_return show_output(
        [stats = std::move(stats), o](ClusterLike& c) { InfoView::info_transactions_provisionals(stats, c, o); });
}

asio::awaitable<CommandResult> InfoTransactionsController::_do_default(Words line) {
    // Both parts fetch the strong-consistency statistics separately, so do_monitors can add its
    // figures to its own copy without them appearing in the provisionals table. The monitors'
    // result comes first.
    std::vector<asio::awaitable<CommandResult>> parts;
    parts.push_back(do_monitors(line));
    parts.push_back(do_provisionals(line));
    co_return CommandResult::list(co_await gather(std::move(parts)));
}

}  // namespace zv
