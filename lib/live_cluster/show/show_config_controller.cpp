/*
 * Fetches configuration from the nodes and turns it into tables, with one controller for the
 * general contexts and one for XDR. A command first takes its flags from the line, then awaits the
 * getter, builds the view options and returns a closure that draws once it is given a ClusterLike.
 * The closures hold their own copies of title, data and options, so they can run after the command
 * has ended. Each default starts several members on copies of the same line, gathers them and
 * returns their outputs as one list. The XDR filters differ: they are drawn inside the command.
 */
#include "lib/live_cluster/show/show_config_controller.h"

#include <utility>
#include <vector>

#include "lib/help_rows.h"
#include "lib/utils/async.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/view/core_view.h"
#include "lib/view/show_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.show_config_controller"); }

}  // namespace

// The getter is a member because the fetch lambdas below reach it through `this`; the controller
// must therefore outlive any command still running.
ShowConfigController::ShowConfigController() : getter_(shared_cluster()) {
    modifiers = {"with", "like", "diff", "for"};
    set_help(help_rows::config_group().with_nodes());
    set_default_help(help_rows::config_default().help());
    add_command("security", &ShowConfigController::do_security, help_rows::config_security().with_nodes());
    add_command("service", &ShowConfigController::do_service, help_rows::config_service().with_nodes());
    add_command("network", &ShowConfigController::do_network, help_rows::config_network().with_nodes());
    add_command("namespace", &ShowConfigController::do_namespace,
                help_rows::config_namespace().with_nodes());
    add_command("dc", &ShowConfigController::do_dc,
                help_rows::config_dc().with_nodes());
    add_controller<ShowConfigXDRController>("xdr");
}

// Reads the flags against this controller's own modifiers. TotalFlag::No leaves the total flag out
// for configuration tables.
ShowFlags ShowConfigController::take_flags(Words& line) {
    return take_table_flags(line, mods, modifiers, TotalFlag::No);
}

// Shared body of the commands that draw a single table. The parameters are taken by value on
// purpose: an asio awaitable does not start until it is awaited, and by then the calling function
// has returned. References to its line or to the temporary lambda would dangle, whereas copies
// live in the coroutine frame.
asio::awaitable<CommandResult> ShowConfigController::one_table(
    Words line, std::string title, std::function<asio::awaitable<Value>(NodeSelector)> fetch) {
    ShowFlags flags = take_flags(line);
    Value data = co_await fetch(nodes());
    ViewOptions o = show_view_options(mods, flags);
    co_return show_output([title, data, o](ClusterLike& c) { ShowView::show_config(title, data, c, o); });
}

// Not a coroutine itself: it hands the awaitable of one_table straight to the caller, so its own
// locals are gone before the work begins. The service and network commands work the same way.
asio::awaitable<CommandResult> ShowConfigController::do_security(Words line) {
    return one_table(std::move(line), "Security Configuration",
                     [this](NodeSelector n) { return getter_.get_security(std::move(n)); });
}

asio::awaitable<CommandResult> ShowConfigController::do_service(Words line) {
    return one_table(std::move(line), "Service Configuration",
                     [this](NodeSelector n) { return getter_.get_service(std::move(n)); });
}

asio::awaitable<CommandResult> ShowConfigController::do_network(Words line) {
    return one_table(std::move(line), "Network Configuration",
                     [this](NodeSelector n) { return getter_.get_network(std::move(n)); });
}

asio::awaitable<CommandResult> ShowConfigController::do_namespace(Words line) {
    ShowFlags flags = take_flags(line);
    // Flip::Yes puts the namespace on the outside and the nodes inside, which is the shape the
    // loop below needs to give each namespace a table.
    Value data = co_await getter_.get_namespace(Flip::Yes, nodes(), mods["for"]);
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    // Sorted keys make the order of the tables stable: namespaces "test" and "bar" give "bar
    // Namespace Configuration" first, then "test Namespace Configuration". With no namespaces the
    // list stays empty and nothing is drawn.
    for (const Value& ns : ascending_keys(data)) {
        std::string title = ns.str() + " Namespace Configuration";
        Value per_node = data.at(ns);
        outputs.push_back(
            show_output([title, per_node, o](ClusterLike& c) { ShowView::show_config(title, per_node, c, o); }));
    }
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> ShowConfigController::do_dc(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = co_await getter_.get_xdr_dcs(Flip::No, {}, nodes());
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    outputs.push_back(show_output([data, o](ClusterLike& c) { ShowView::show_xdr_dc_config(data, c, o); }));
    // The warning is an output of its own, placed second, so it is logged after the tables have
    // been drawn and not while the data is being fetched.
    outputs.push_back(Deferred([]() -> CommandResult {
        log().warning("'show config dc' is deprecated. Please use 'show config xdr dc' instead.");
        return CommandResult();
    }));
    co_return CommandResult::list(std::move(outputs));
}

// Each member gets its own copy of the line, because take_flags works on it by reference. The last
// member returns a list itself, so the result is three tables followed by a nested list of
// namespace tables.
asio::awaitable<CommandResult> ShowConfigController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    members.push_back(do_security(line));
    members.push_back(do_service(line));
    members.push_back(do_network(line));
    members.push_back(do_namespace(line));
    co_return CommandResult::list(co_await gather(std::move(members)));
}

// ------------------------------------------------------------ show config xdr

ShowConfigXDRController::ShowConfigXDRController() : getter_(shared_cluster()), meta_getter_(shared_cluster()) {
    modifiers = {"with", "like", "diff", "for"};
    set_help(help_rows::config_xdr().with_nodes());
    set_default_help(help_rows::config_xdr_default().help());
    add_command("dcs", &ShowConfigXDRController::do_dcs,
                help_rows::config_xdr_dc().plus(" with node1 [node2 [...]]", {show_help::with()}));
    add_command("namespaces", &ShowConfigXDRController::do_namespaces,
                help_rows::config_xdr_namespace().plus(" with node1 [node2 [...]]", {show_help::with()}));
    add_command("filters", &ShowConfigXDRController::do_filters,
                help_rows::config_xdr_filter().plus(" with node1 [node2 [...]]", {show_help::with()}));
}

ShowFlags ShowConfigXDRController::take_flags(Words& line) {
    return take_table_flags(line, mods, modifiers, TotalFlag::No);
}

// Has no sub-command of its own and is reached only through the default.
asio::awaitable<CommandResult> ShowConfigXDRController::xdr_table(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = co_await getter_.get_xdr(nodes());
    ViewOptions o = show_view_options(mods, flags);
    co_return show_output([data, o](ClusterLike& c) { ShowView::show_config("XDR Configuration", data, c, o); });
}

asio::awaitable<CommandResult> ShowConfigXDRController::do_dcs(Words line) {
    ShowFlags flags = take_flags(line);
    // The `for` words are passed to the getter, so the selection is part of the fetch.
    Value data = co_await getter_.get_xdr_dcs(Flip::No, mods["for"], nodes());
    ViewOptions o = show_view_options(mods, flags);
    co_return show_output([data, o](ClusterLike& c) { ShowView::show_xdr_dc_config(data, c, o); });
}

asio::awaitable<CommandResult> ShowConfigXDRController::do_namespaces(Words line) {
    ShowFlags flags = take_flags(line);
    // Mind the argument order: the nodes come first here and the `for` words second, the reverse
    // of get_xdr_dcs.
    Value data = co_await getter_.get_xdr_namespaces(nodes(), mods["for"]);
    ViewOptions o = show_view_options(mods, flags);
    co_return show_output([data, o](ClusterLike& c) { ShowView::show_xdr_ns_config(data, c, o); });
}

// Builds and filters are read together, both from the principal, and picked out by position: 0 is
// the builds, 1 the filters. The table is drawn first, and the build check afterwards can only add
// a warning, not hold the table back.
asio::awaitable<CommandResult> ShowConfigXDRController::do_filters(Words line) {
    ShowFlags flags = take_flags(line);
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(meta_getter_.get_builds(NodeSelector::principal()));
    fetches.push_back(getter_.get_xdr_filters(NodeSelector::principal(), mods["for"]));
    std::vector<Value> results = co_await gather(std::move(fetches));
    ShowView::show_xdr_filters(results[1], show_view_options(mods, flags));
    for (const auto& [node, build] : results[0].as_map()) {
        // A node whose build could not be read has no text here and is passed over.
        if (!build.is_text()) continue;
        try {
            if (version_below(build.as_text(), SERVER_XDR_FILTER_FIRST_VERSION))
                log().warning("Server version 5.3 or newer is required to run 'show config xdr filter'");
        } catch (const std::exception&) {
            // A build that cannot be compared is left out of the test.
        }
    }
    co_return CommandResult();
}

// The filters are not among the members. As do_filters draws while it runs, its table would come
// out ahead of the deferred ones.
asio::awaitable<CommandResult> ShowConfigXDRController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    members.push_back(xdr_table(line));
    members.push_back(do_dcs(line));
    members.push_back(do_namespaces(line));
    co_return CommandResult::list(co_await gather(std::move(members)));
}

}  // namespace zv
