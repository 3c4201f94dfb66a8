/*
 * Sends one info request to the selected nodes and prints their replies. The plain words are
 * parsed into a RawInfoRequest first; a word that is not understood ends the command before
 * anything is sent. With a command, the cluster's own info call is used; without one, each node is
 * asked through info_without_names. Both branches fill the same per-node dictionary, so the
 * printing step does not depend on which ran.
 */
#include "lib/live_cluster/manage/zvinfo_controller.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/client/types.h"
#include "lib/live_cluster/client/wire/zvsocket.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.zvinfo_controller"); }

// What the plain words ask for.
struct RawInfoRequest {
    std::optional<std::string> command;
    bool one_per_line = false;
    bool show_node_names = true;
};

// Nothing when a word is not understood (after warning about it).
std::optional<RawInfoRequest> parse_plain_words(const Words& line) {
    RawInfoRequest request;
    for (size_t i = 0; i < line.size(); ++i) {
        const std::string& w = line[i];
        // The word after "-v" is taken whatever it is, so "-v -l" sends "-l" as the command, and a
        // repeated "-v" keeps the last one. A "-v" at the end of the line has nothing to take and
        // falls through to the warning.
        if (w == "-v" && i + 1 < line.size()) {
            request.command = line[++i];
        } else if (w == "-l") {
            request.one_per_line = true;
        } else if (w == "--no_node_name") {
            request.show_node_names = false;
        } else {
            log().warning("Do not understand '" + w + "' in '" + join(line, " ") + "'");
            return std::nullopt;
        }
    }
    // Quotes are removed anywhere in the command, not just at its ends: "get-stats:context='xdr'"
    // becomes "get-stats:context=xdr". A command made only of quotes becomes empty but still
    // counts as given, so the nameless request is not used for it.
    if (request.command)
        request.command->erase(std::remove_if(request.command->begin(), request.command->end(),
                                              [](char c) { return c == '"' || c == '\''; }),
                               request.command->end());
    return request;
}

// The empty request: a message with no names, answered with the node's
// list of name and value pairs.
asio::awaitable<Value> info_without_names(Node& node) {
    // This lambda is a coroutine that reads node through its closure, so the closure must outlive
    // every suspension. It is moved into call_guarded, which is awaited to its end here, and node
    // must stay valid for as long.
    std::function<asio::awaitable<Value>()> body = [&node]() -> asio::awaitable<Value> {
        auto loan = co_await node.borrow_socket();
        Value reply = co_await loan->info();
        // The socket goes back once the reply is read and before the reply is judged, so a none
        // reply still returns it. If info() throws, this line is skipped.
        loan.give_back();
        if (reply.is_none()) throw ZVInfoError("Invalid command ''");
        co_return reply;
    };
    co_return co_await node.call_guarded("info", std::move(body));
}

}  // namespace

ZVInfoController::ZVInfoController() {
    modifiers = {"with", "like"};
    // One action only, so the usage and modifiers are the word's own help.
    set_help(CommandHelp(
        {"Provides raw access to the info protocol."},
        {.usage = "[-v <command>] [-l] [--no_node_name] [like <field-substring>] [with node1 [node2 [...]]]",
         .modifiers = {ModifierHelp("-v", "The command to execute, e.g. \"get-stats:context=xdr;dc=dataCenterName\""),
                       ModifierHelp("-l", "Replace semicolons \";\" with newlines. If output does not contain "
                                          "semicolons \"-l\" will attempt to use colons \":\" followed by commas \",\"."),
                       ModifierHelp("--no_node_name", "Force to display output without printing node names."),
                       ModifierHelp("like", "Filter returned fields by substring match"),
                       ModifierHelp("with", "Show results from specified nodes. Acceptable values are ip:port, "
                                            "node-id, or FQDN")}}));
    set_default_help(CommandHelp({"Executes an info command."}));
}

asio::awaitable<CommandResult> ZVInfoController::_do_default(Words) {
    // The words come from mods["line"], which is kept apart from the "with" and "like" modifiers
    // declared in the constructor; the Words argument is unused.
    std::optional<RawInfoRequest> request = parse_plain_words(mods["line"]);
    if (!request) co_return CommandResult();
    NodeDict<Value> results;
    if (request->command) {
        auto pending = cluster().info(*request->command, nodes());
        results = co_await std::move(pending);
    } else {
        Cluster::NodeCall call = [](Node& node) { return info_without_names(node); };
        auto pending = cluster().call_node_method_async(nodes(), std::move(call));
        results = co_await std::move(pending);
    }
    LiveClusterLike like(shared_cluster());
    CoreView::zvinfo(to_value(std::move(results)), request->one_per_line, request->show_node_names, &like, mods);
    co_return CommandResult();
}

}  // namespace zv
