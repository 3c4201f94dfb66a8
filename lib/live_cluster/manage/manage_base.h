// The bases every `manage` controller shares: an argument word taken after
// its own word and handed down the tree with the modifier map, and the leaf
// base with the typed confirmation and the result conventions. A leaf header
// includes this, not the `manage` word's header, which includes the leaves.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class LiveClusterManageCommandController : public LiveClusterCommandController {
public:
    // The placeholder of the argument word this controller takes right after
    // its own word ("ns", "dc", ...); empty when it takes none.
    std::string controller_arg;

    // The controller's context, then "<" + controller_arg + ">" when it
    // takes an argument: what its help shows.
    Words controller_arg_context() const;
    Words help_context() const override { return controller_arg_context(); }

protected:
    // Takes the argument word (stored under this controller's own word in
    // `mods`), then hands a copy of `mods` to the sub-controller the next
    // word names, so arguments taken high in the tree reach the leaves.
    void pre_controller(Words& words) override;
};

// How a principal-only leaf treats an error value in its result.
enum class LoggedErrors {
    Protocol,  // security-administration errors are logged; others raised
    Info,      // info errors are logged; others raised
    None,      // every error is raised
};

class ManageLeafCommandController : public LiveClusterManageCommandController {
public:
    // Whether leaves ask for confirmation: set by "enable --warn", cleared
    // by a plain "enable". One switch for the whole mode.
    bool& warn() const;

    // The typed confirmation: prints the message (when there is one) and a
    // fresh token, straight to the terminal, then reads one line. True only
    // when the line, blanks stripped, is the token. End of input fails with
    // a ShellException; a cancellation (Ctrl-C) propagates.
    static asio::awaitable<bool> prompt_challenge(std::string message = "");
    // The challenge under "enable --warn"; true without it.
    asio::awaitable<bool> confirm_if_warned(std::string message = "") const;

    // Whether the oldest of the builds ({node: build}) reaches the gate.
    static bool builds_reach(const Value& builds, std::string_view gate);
    // The word right after the first `keyword` among the words.
    static std::optional<std::string> word_after(const Words& words, std::string_view keyword);

protected:
    // Runs `call` on the expected principal alone and gives its one value.
    asio::awaitable<Value> call_principal(Cluster::NodeCall call);
    // The same for a call that changes the node: a connection that fails
    // once the request is on its way raises a ShellException saying that
    // the change may have been applied, instead of a bare transport error.
    asio::awaitable<Value> change_principal(Cluster::NodeCall call);
    // Runs `call` on the nodes of the selection ("with", default all) and
    // gives {node key: reply or error}.
    asio::awaitable<Value> call_selected(Cluster::NodeCall call);
    // Runs `call` on every live node: {node key: reply or error}.
    asio::awaitable<Value> call_all(Cluster::NodeCall call);
    // The per-node reply table of a `with` leaf.
    void print_responses(std::string_view title, const Value& replies);
    // The table of a `with` leaf that changed the nodes, then one error
    // line for each node that did not answer (its row shows only the error
    // mark); any such node ends the run with status 1.
    void print_change_responses(std::string_view title, const Value& replies);
    // Those error lines and that status alone, for {node key: reply}.
    static void report_failed_changes(const Value& replies);
    // The `with` words joined by ", " ("all" for the whole cluster).
    std::string with_text(const std::string& separator = ", ");
    // False after logging an error value of the logged family; raises any
    // other error value; true for a good value.
    static bool check_result(const Value& result, LoggedErrors logged);
};

// A fresh six-character token: characters 3 to 8 of the hexadecimal form of
// a signed hash ("x" first when the hash is negative).
std::string make_challenge_token();

}  // namespace zv
