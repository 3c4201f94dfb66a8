/*
 * Reads configuration from the selected nodes and returns it as deferred print calls, so nothing
 * is printed while a command's reads are still under way. Security, service and network share one
 * coroutine and differ only in title and getter call; namespaces have their own because one read
 * yields several tables. The default runs all four together and returns their output in a fixed
 * order.
 */
#include "lib/live_cluster/show_config_controller.h"

#include <utility>
#include <vector>

#include "lib/utils/async.h"
#include "lib/view/view.h"

namespace zv {

namespace {

const char* const CONFIG_USAGE = "[-r] [--flip] [diff] [like <config-substring>] [with node1 [node2 [...]]]";

std::vector<ModifierHelp> config_modifiers() {
    return {show_help::repeat(), show_help::flip(), show_help::diff_rows(), show_help::like_configuration(),
            show_help::with()};
}

CommandHelp config_help(std::string text) {
    return CommandHelp({std::move(text)}, {.usage = CONFIG_USAGE, .modifiers = config_modifiers()});
}

}  // namespace

ShowConfigController::ShowConfigController() : getter_(shared_cluster()) {
    // These modifiers hold for every command here, but only do_namespace passes the `for` words to
    // its getter.
    modifiers = {"with", "like", "diff", "for"};
    set_help(config_help("A collection of commands that display configuration settings"));
    set_default_help(CommandHelp({"Displays security, service, network, and namespace configuration"}));
    add_command("security", &ShowConfigController::do_security, config_help("Displays security configuration"));
    add_command("service", &ShowConfigController::do_service, config_help("Displays service configuration"));
    add_command("network", &ShowConfigController::do_network, config_help("Displays network configuration"));
    add_command("namespace", &ShowConfigController::do_namespace,
                CommandHelp({"Displays namespace configuration."},
                            {.usage = "[-r] [--flip] [diff] [for <ns-substring>] [like <config-substring>] "
                                      "[with node1 [node2 [...]]]",
                             .modifiers = {show_help::repeat(), show_help::flip(), show_help::diff_rows(),
                                           show_help::for_namespace(), show_help::like_configuration(),
                                           show_help::with()}}));
}

// Has to run before show_view_options, which reads the same `mods` the flags are taken from.
ShowFlags ShowConfigController::take_flags(Words& line) {
    ShowFlags flags;
    flags.title_every_nth = take_repeat(line, mods, modifiers);
    flags.flip = take_flip(line, mods, modifiers);
    return flags;
}

// `fetch` is taken by value so that the coroutine frame keeps the callable alive while its read is
// pending; the caller's lambda is gone by then.
asio::awaitable<CommandResult> ShowConfigController::one_table(
    Words line, std::string title, std::function<asio::awaitable<Value>(NodeSelector)> fetch) {
    ShowFlags flags = take_flags(line);
    Value data = co_await fetch(nodes());
    ViewOptions o = show_view_options(mods, flags);
    co_return show_output([title, data, o](ClusterLike& c) { CliView::show_config(title, data, c, o); });
}

// Not a coroutine: it returns one_table's awaitable, and the flags are not read until that is
// awaited. The lambda needs this controller to outlive the read.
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
    // The outer keys are namespaces, so two namespaces give two tables, each holding the settings
    // of the nodes under that key.
    Value data = co_await getter_.get_namespace(true, nodes(), mods["for"]);
    ViewOptions o = show_view_options(mods, flags);
    std::vector<CommandResult> outputs;
    for (const Value& ns : ascending_keys(data)) {
        std::string title = ns.str() + " Namespace Configuration";
        // Each closure needs its own copy, as `data` is gone when the tables are printed.
        Value per_node = data.at(ns);
        outputs.push_back(show_output([title, per_node, o](ClusterLike& c) { CliView::show_config(title, per_node, c, o); }));
    }
    co_return CommandResult::list(std::move(outputs));
}

asio::awaitable<CommandResult> ShowConfigController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    // The push order is the print order, whichever read finishes first. Each member takes flags
    // from its own `line`; a shared one would be stripped by the first.
    members.push_back(do_security(line));
    members.push_back(do_service(line));
    members.push_back(do_network(line));
    members.push_back(do_namespace(line));
    co_return CommandResult::list(co_await gather(std::move(members)));
}

}  // namespace zv
