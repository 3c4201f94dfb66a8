/*
 * Fetches statistics from the selected nodes and turns them into titled tables. Each command takes
 * its flags out of its own copy of the words, waits for the getter, then builds view options from
 * the shared modifier map. Most results are wrapped in print calls that own their data and run
 * after the coroutine ends, in list order. The XDR datacenter and namespace commands instead print
 * before returning, so in the XDR default they come ahead of the deferred table.
 */
#include "lib/live_cluster/show/show_statistics_controller.h"

#include <utility>
#include <vector>

#include "lib/help_rows.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/utils/async.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/view/core_view.h"
#include "lib/view/show_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.show_statistics_controller"); }

// Everything is taken by value and moved into the closure, which outlives the caller's frame;
// `command` is used only during this call and is not captured.
Deferred stats_output(const LiveClusterCommandController& command, std::string title, Value data, ViewOptions o) {
    return command.show_output([title = std::move(title), data = std::move(data), o = std::move(o)](ClusterLike& c) {
        ShowView::show_stats(title, data, c, o);
    });
}

}  // namespace

ShowStatisticsController::ShowStatisticsController() : getter_(shared_cluster()), meta_getter_(shared_cluster()) {
    modifiers = {"with", "like", "for"};
    set_help(help_rows::stats_group().with_nodes());
    set_default_help(help_rows::stats_default().help());
    add_command("service", &ShowStatisticsController::do_service, help_rows::stats_service().with_nodes());
    add_command("namespace", &ShowStatisticsController::do_namespace,
                help_rows::stats_namespace().with_nodes());
    add_command("sets", &ShowStatisticsController::do_sets,
                help_rows::stats_sets().with_nodes());
    add_command("bins", &ShowStatisticsController::do_bins,
                help_rows::stats_bins().with_nodes());
    add_command("sindex", &ShowStatisticsController::do_sindex,
                help_rows::stats_sindex().with_nodes());
    add_command("dc", &ShowStatisticsController::do_dc,
                help_rows::stats_dc().with_nodes());
    // `xdr` is a nested controller with its own modifiers, getter and default command.
    add_controller<ShowStatisticsXDRController>("xdr");
}

ShowFlags ShowStatisticsController::take_flags(Words& line) {
    return take_table_flags(line, mods, modifiers, TotalFlag::Yes);
}

asio::awaitable<CommandResult> ShowStatisticsController::do_service(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = co_await getter_.get_service(nodes());
    co_return stats_output(*this, "Service Statistics", std::move(data), show_view_options(mods, flags));
}

asio::awaitable<CommandResult> ShowStatisticsController::do_namespace(Words line) {
    ShowFlags flags = take_flags(line);
    // Flipped data has namespaces as outer keys with the per-node figures below, so each key
    // becomes one table: `bar` and `test` give "bar Namespace Statistics", then "test Namespace
    // Statistics". No namespaces gives an empty list.
    Value data = co_await getter_.get_namespace(Flip::Yes, nodes(), mods["for"]);
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    for (const Value& ns : ascending_keys(data))
        outputs.push_back(stats_output(*this, ns.str() + " Namespace Statistics", data.at(ns), o));
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> ShowStatisticsController::do_sets(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = co_await getter_.get_sets(Flip::Yes, nodes(), mods["for"]);
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    for (const Value& key : keys_in_order(data)) {
        // A sequence key is read as namespace and set: (test, users) gives "test users Set
        // Statistics". The checks let a plain key, a one-element key or a missing set name through
        // with an empty set part.
        std::string ns = key.is_sequence() && key.size() > 0 ? key[0].str() : key.str();
        std::string set = key.is_sequence() && key.size() > 1 && !key[1].is_none() ? key[1].str() : "";
        outputs.push_back(stats_output(*this, ns + " " + set + " Set Statistics", data.at(key), o));
    }
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> ShowStatisticsController::do_bins(Words line) {
    ShowFlags flags = take_flags(line);
    NodeSelector selected = nodes();
    ForMods for_mods = mods["for"];
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(getter_.get_bins(Flip::Yes, selected, for_mods));
    fetches.push_back(meta_getter_.get_builds(selected));
    // Results keep the order of `fetches`: index 0 holds the bins, index 1 the builds.
    std::vector<Value> results = co_await gather(std::move(fetches));
    // One node new enough is sufficient for this message. It is logged at once, ahead of the
    // deferred tables, and does not stop them: older nodes in a mixed cluster may still have bins
    // to show.
    if (any_build_at_least(results[1], SERVER_INFO_BINS_REMOVAL_VERSION))
        log().error("Server version 7.0 removed namespace bin-name limits and statistics.");
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    for (const Value& ns : keys_in_order(results[0]))
        outputs.push_back(stats_output(*this, ns.str() + " Bin Statistics", results[0].at(ns), o));
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> ShowStatisticsController::do_sindex(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = co_await getter_.get_sindex(Flip::Yes, nodes(), mods["for"]);
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    for (const Value& index : ascending_keys(data))
        outputs.push_back(stats_output(*this, index.str() + " SIndex Statistics", data.at(index), o));
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> ShowStatisticsController::do_dc(Words line) {
    ShowFlags flags = take_flags(line);
    // The empty list means that no name filter reaches the getter, unlike in the XDR controller's
    // do_dc.
    Value data = co_await getter_.get_xdr_dcs(Flip::No, {}, nodes());
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    outputs.push_back(show_output([data, o](ClusterLike& c) { ShowView::show_xdr_dc_stats(data, c, o); }));
    // Deferred like the table and listed after it, so the warning appears below the output;
    // logging it directly would put it first.
    outputs.push_back(Deferred([]() -> CommandResult {
        log().warning("'show statistics dc' is deprecated. Please use 'show statistics xdr dc' instead.");
        return CommandResult();
    }));
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> ShowStatisticsController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    // Each member gets its own `line`, because taking the flags edits it and a shared one would
    // leave the later members without them.
    members.push_back(do_sets(line));
    members.push_back(do_service(line));
    members.push_back(do_namespace(line));
    co_return CommandResult::list(co_await gather(std::move(members)));
}

// ------------------------------------------------------------ show statistics xdr

ShowStatisticsXDRController::ShowStatisticsXDRController() : getter_(shared_cluster()) {
    modifiers = {"with", "like", "diff", "for"};
    set_help(help_rows::stats_xdr().with_nodes());
    set_default_help(help_rows::stats_xdr_default().help());
    add_command("dc", &ShowStatisticsXDRController::do_dc,
                help_rows::stats_xdr_dc().with_nodes());
    add_command(
        "namespace", &ShowStatisticsXDRController::do_namespace,
        help_rows::stats_xdr_namespace().with_nodes());
}

ShowFlags ShowStatisticsXDRController::take_flags(Words& line) {
    return take_table_flags(line, mods, modifiers, TotalFlag::Yes);
}

// Not registered as a command: only the default runs it.
asio::awaitable<CommandResult> ShowStatisticsXDRController::xdr_table(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = co_await getter_.get_xdr(nodes());
    co_return stats_output(*this, "XDR Statistics", std::move(data), show_view_options(mods, flags));
}

asio::awaitable<CommandResult> ShowStatisticsXDRController::do_dc(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = co_await getter_.get_xdr_dcs(Flip::No, mods["for"], nodes());
    LiveClusterLike cluster(shared_cluster());
    // Printed before returning, so a local cluster object is enough and nothing is left for the
    // result to carry.
    ShowView::show_xdr_dc_stats(data, cluster, show_view_options(mods, flags));
    co_return CommandResult();
}

asio::awaitable<CommandResult> ShowStatisticsXDRController::do_namespace(Words line) {
    ShowFlags flags = take_flags(line);
    // A flag of this table alone, so it is read apart from the shared ones; it has to be set
    // before the view options are built from `flags`.
    flags.by_dc = take_flag(line, "--by-dc", mods, modifiers);
    Value data = co_await getter_.get_xdr_namespaces(nodes(), mods["for"]);
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_xdr_ns_stats(data, cluster, show_view_options(mods, flags));
    co_return CommandResult();
}

asio::awaitable<CommandResult> ShowStatisticsXDRController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    // The first two print when their own read finishes, so their order on screen can vary. Their
    // results are empty, and only the XDR table is left in the returned list to print.
    members.push_back(do_dc(line));
    members.push_back(do_namespace(line));
    members.push_back(xdr_table(line));
    co_return CommandResult::list(co_await gather(std::move(members)));
}

}  // namespace zv
