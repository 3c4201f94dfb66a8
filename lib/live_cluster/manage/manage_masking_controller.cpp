/*
 * Adds and drops data-masking rules for a single bin. Both commands turn the typed words into a
 * RuleTarget, ask for confirmation, and pass one info call to change_principal. Adding also parses
 * the masking function's parameters and checks the node builds before it prompts. An exception
 * from the call is reworded by call_reported, while a returned value goes through check_result
 * before the success line is printed. Parsing and value checks come first, so a malformed command
 * fails before a node is contacted.
 */
#include "lib/live_cluster/manage/manage_masking_controller.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/live_cluster/manage/manage_value_check.h"
#include "lib/utils/async.h"
#include "lib/utils/constants.h"
#include "lib/utils/text.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

// Where one bin's rule applies, and the bin type.
struct RuleTarget {
    std::string ns, set, bin, type;
};

// Looks up each keyword's following word, so the order of the keywords does not matter. Namespace,
// set and bin must all be present; a missing type becomes "string", the same default that
// masking_help prints. Both commands build their info call from the returned fields, so a field
// added here needs its own check_info_value before the return.
RuleTarget rule_target(const Words& words) {
    auto ns = ManageLeafCommandController::word_after(words, "namespace");
    auto set = ManageLeafCommandController::word_after(words, "set");
    auto bin = ManageLeafCommandController::word_after(words, "bin");
    if (!ns || !set || !bin) throw ShellException("All parameters are required: namespace, set, bin");
    RuleTarget t{*ns, *set, *bin, ManageLeafCommandController::word_after(words, "type").value_or("string")};
    check_info_value("namespace", t.ns, InfoValueRole::Key);
    check_info_value("set", t.set, InfoValueRole::Key);
    check_info_value("bin", t.bin, InfoValueRole::Key);
    check_info_value("type", t.type);
    return t;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// The name and value pairs between the function name and the first of the
// rule's keywords.
Params function_params(const Words& words) {
    Words found;
    // Starts at 1 because word 0 is the function name. For "redact position 0 length 4 namespace
    // test" the loop collects four words and stops at "namespace", giving the pairs (position, 0)
    // and (length, 4). A parameter therefore cannot be named after one of the four keywords.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "bin" || w == "set" || w == "type" || w == "namespace") break;
        found.push_back(w);
    }
    // The pairing loop below reads found[i + 1], so an odd count must be rejected first. No words
    // at all is valid and gives an empty list.
    if (found.size() % 2 != 0)
        throw ShellException("Unexpected error parsing function parameters: Function parameters must be in key-value "
                             "pairs. Found " + std::to_string(found.size()) + " arguments: " + join(found, " "));
    Params params;
    for (size_t i = 0; i < found.size(); i += 2) {
        check_info_value("parameter name", found[i], InfoValueRole::Key);
        // The parameter's own name serves as the label, so an error about the value points at the
        // parameter the user typed.
        check_info_value(found[i], found[i + 1]);
        params.emplace_back(found[i], found[i + 1]);
    }
    return params;
}

// The call's own failure (not the node's refusal) under the command's text.
asio::awaitable<Value> call_reported(asio::awaitable<Value> call, std::string failure_text) {
    // The await sits inside the try so that an exception raised while the call runs is caught
    // here. Cancellation is rethrown unchanged, since wrapping it in a ShellException would make a
    // cancelled command look like a failed one. A refusal that comes back as a value passes
    // through untouched for check_result.
    try {
        co_return co_await std::move(call);
    } catch (const std::exception& e) {
        if (is_cancellation(e)) throw;
        failure_text += e.what();
    }
    throw ShellException(failure_text);
}

CommandHelp masking_help(std::vector<std::string> text, std::string short_text, std::string usage,
                         std::vector<ModifierHelp> modifiers) {
    // Appended last, so "type" follows the caller's own modifiers in the help of both commands.
    modifiers.emplace_back("type", "The bin type for the masking rule", "string");
    return CommandHelp(std::move(text),
                       {.short_msg = std::move(short_text), .usage = std::move(usage), .modifiers = std::move(modifiers)});
}

}  // namespace

ManageMaskingController::ManageMaskingController() {
    set_help(CommandHelp({"Manage masking rules Data masking allows you to obscure sensitive data in bins. Use 'add' "
                          "to create masking rules and 'drop' to remove them. View existing rules with 'show "
                          "masking'."},
                         {.short_msg = "Manage masking rules"}));
    add_controller<ManageMaskingAddController>("add");
    add_controller<ManageMaskingDropController>("drop");
}

ManageMaskingAddController::ManageMaskingAddController() : meta_getter_(shared_cluster()) {
    required_modifiers = {"namespace", "set", "bin"};
    set_help(masking_help({"Add masking rules to redact or replace sensitive data in bins."},
                          "Add masking rules with dynamic function support",
                          "<function> [function-args] namespace <namespace> set <set> bin <bin> [type <type>]",
                          {ModifierHelp("function", "Masking function name (e.g. redact, constant)."),
                           ModifierHelp("function-args", "Function parameters in key-value pairs (e.g. position 0 "
                                                         "length 4 value *)"),
                           ModifierHelp("namespace", "The namespace to apply the rule to"),
                           ModifierHelp("set", "The set to apply the rule to"),
                           ModifierHelp("bin", "The bin to apply the rule to")}));
}

asio::awaitable<CommandResult> ManageMaskingAddController::_do_default(Words words) {
    const std::string function = words.front();
    Params params = function_params(words);
    RuleTarget t = rule_target(words);
    check_info_value("function", function, InfoValueRole::Key);
    Value builds = co_await meta_getter_.get_builds(NodeSelector::all());
    // Checked before the prompt, so the user is not asked to confirm a rule that the servers
    // cannot take.
    if (!builds_reach(builds, SERVER_DATA_MASKING_FIRST_VERSION))
        throw ShellException("Data masking is not supported on one or more servers.  Requires v. 8.1.1 and later.");
    std::string function_text = function;
    // Rebuilds the function as typed for the prompt, for example "redact position 0 length 4". The
    // call itself uses the separate function and params values.
    for (const auto& [name, value] : params) function_text += " " + name + " " + value;
    std::string message = "You're about to add a masking rule for bin '" + t.bin + "' in namespace '" + t.ns +
                          "', set '" + t.set + "' with function '" + function_text + "'.";
    if (!co_await confirm_if_warned(std::move(message))) co_return CommandResult();
    // Captures copies, so the call does not depend on this coroutine's locals when it is run for a
    // node.
    Cluster::NodeCall call = [t, function, params](Node& n) {
        return n.info_masking_add_rule(t.ns, t.set, t.bin, t.type, function, params);
    };
    auto sent = change_principal(std::move(call));
    Value result = co_await call_reported(std::move(sent), "Failed to add masking rule: ");
    check_result(result, LoggedErrors::None);
    CoreView::print_result(std::string_view("Successfully added masking rule. Use 'show masking' to view the rules."));
    co_return CommandResult();
}

ManageMaskingDropController::ManageMaskingDropController() {
    required_modifiers = {"namespace", "set", "bin"};
    set_help(masking_help({"Drop masking rules. Removes any masking rule applied to the specified bin"},
                          "Drop masking rules", "namespace <namespace> set <set> bin <bin> [type <type>]",
                          {ModifierHelp("namespace", "The namespace to remove the rule from"),
                           ModifierHelp("set", "The set to remove the rule from"),
                           ModifierHelp("bin", "The bin to remove the rule from")}));
}

asio::awaitable<CommandResult> ManageMaskingDropController::_do_default(Words words) {
    RuleTarget t = rule_target(words);
    std::string message = "You're about to drop the masking rule for bin '" + t.bin + "' in namespace '" + t.ns +
                          "', set '" + t.set + "'.";
    if (!co_await confirm_if_warned(std::move(message))) co_return CommandResult();
    Cluster::NodeCall call = [t](Node& n) { return n.info_masking_remove_rule(t.ns, t.set, t.bin, t.type); };
    auto sent = change_principal(std::move(call));
    Value result = co_await call_reported(std::move(sent), "Failed to remove masking rule: ");
    check_result(result, LoggedErrors::None);
    CoreView::print_result(std::string_view("Successfully dropped masking rule."));
    co_return CommandResult();
}

}  // namespace zv
