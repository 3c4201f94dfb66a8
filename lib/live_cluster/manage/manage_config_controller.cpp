/*
 * Turns each `manage config` command into a config change that is sent to the selected nodes. The
 * constructors build a command tree, and each leaf fills `mods`, checks the names and values it
 * got, asks the operator to confirm, sends one call to the nodes and prints their replies. Leaves
 * that set a parameter mostly share `set_param` for this; the create, delete, add and remove
 * leaves run the same steps themselves through `confirm_on_nodes` and `send`. Tab completion runs
 * beside this path: `complete` walks the same tree and asks the nodes' config schemas for
 * subcontexts, parameters and values.
 */
#include "lib/live_cluster/manage/manage_config_controller.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/live_cluster/client/client_context.h"
#include "lib/live_cluster/manage/manage_value_check.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_config_controller"); }

const char* const kWithHelp = "Optional nodes to apply the change to. Acceptable values are ip:port, node-id, or FQDN";

ModifierHelp with_help() { return ModifierHelp("with", kWithHelp, "all"); }

// Appends the `with` entry last, so the callers list only their own modifiers. A caller that gives
// no short text passes an empty one on to CommandHelp.
CommandHelp leaf_help(std::string text, std::string usage, std::vector<ModifierHelp> modifiers,
                      std::string short_text = "") {
    modifiers.push_back(with_help());
    return CommandHelp({std::move(text)},
                       {.short_msg = std::move(short_text), .usage = std::move(usage), .modifiers = std::move(modifiers)});
}

// A namespace-scope string built at load time: a static object in another source file must not
// construct these controllers, since this string may not exist yet.
const std::string kParamUsage = "param <parameter> to <value> [with node1 [node2 [...]]]";

}  // namespace

// ---------------------------------------------------------------- leaf base

void ManageConfigLeafController::setting_leaf() {
    // Assigns both sets instead of adding to them, so a constructor that needs a further modifier
    // has to insert it after this call, as the logging leaf does with `file`.
    modifiers = {"with"};
    required_modifiers = {PARAM, TO};
}

// Takes the parameter and its value out of `words` and leaves the rest, so that `subcontext` can
// then read what remains. For example {tcp, param, a, to, 5} gives param `a` and value `5` and
// leaves {tcp}.
ManageConfigLeafController::ParamValue ManageConfigLeafController::extract_param_value(Words& words) {
    ParamValue pv;
    // Handles the first occurrence of the keyword. The following word is taken whatever it is; a
    // keyword at the end is removed alone and leaves the target empty for the fallback to `mods`.
    auto take = [&](const char* keyword, std::string& into) {
        auto it = std::find(words.begin(), words.end(), keyword);
        if (it == words.end()) return;
        if (it + 1 != words.end()) {
            into = *(it + 1);
            words.erase(it, it + 2);
        } else {
            words.erase(it);
        }
    };
    take(PARAM, pv.param);
    take(TO, pv.value);
    // The words win over the modifier groups; `mods` is read only for a part that the words did
    // not give.
    if (pv.param.empty() && !mods[PARAM].empty()) pv.param = mods[PARAM].front();
    if (pv.value.empty() && !mods[TO].empty()) pv.value = mods[TO].front();
    // Both parts are checked here, before a caller puts them in a prompt or a request. An empty
    // part reaches the check too, since nothing above rejects it.
    check_info_value("param", pv.param, InfoValueRole::Key);
    check_info_value("to", pv.value);
    return pv;
}

// The words that end a subcontext path, used by `subcontext` and `complete`. A word in this set is
// not taken for a schema name.
std::set<std::string> ManageConfigLeafController::modifier_names() const {
    std::set<std::string> names = modifiers;
    names.insert(required_modifiers.begin(), required_modifiers.end());
    // These are added whatever the leaf itself accepts, so `rewind` or `dc` ends the path even in
    // a leaf that has no such modifier.
    names.insert({PARAM, TO, "with", "file", "rewind", "dc"});
    return names;
}

std::optional<std::string> ManageConfigLeafController::subcontext(const Words& words) const {
    // Called on the words that `extract_param_value` left. With {with, n1} the first word is a
    // modifier, so there is no subcontext; with {tcp} it is `tcp`. Words after the first are not
    // looked at.
    if (words.empty() || modifier_names().count(words.front())) return std::nullopt;
    check_info_value("subcontext", words.front(), InfoValueRole::Key);
    return words.front();
}

// `word` is the command word that the value follows, such as `namespace`, and not the
// `controller_arg` label such as `ns`. Only the first word of the group counts, and a missing one
// ends the command with a ShellException before anything is asked or sent.
std::string ManageConfigLeafController::arg(const std::string& word) {
    auto& group = mods[word];
    if (group.empty()) throw ShellException(word + " is required");
    return group.front();
}

void ManageConfigLeafController::print_recluster_msg_if_needed(const std::string& param) {
    // Matches the whole parameter name against the set that the leaf's constructor filled, so a
    // leaf with an empty set prints nothing.
    if (require_recluster.count(param))
        CoreView::print_result(
            std::string_view("Run \"manage recluster\" for your changes to " + param + " to take effect."));
}

// True means go on. With warnings off the answer is true without a prompt, so a caller can't tell
// consent from a skipped question. The message is taken by value because the coroutine extends it
// and may outlive the caller's string.
asio::awaitable<bool> ManageConfigLeafController::confirm_on_nodes(std::string message) {
    if (!warn()) co_return true;
    NodeSelector sel = nodes();
    if (sel.is_all()) {
        message += " on all nodes";
    } else {
        std::vector<std::string> ips;
        for (const auto& node : cluster().get_nodes(sel)) ips.push_back(node->ip());
        message += " on nodes: " + join(ips, ", ");
    }
    co_return co_await prompt_challenge(std::move(message));
}

// The last step of a change: it has no prompt of its own, so callers must have awaited
// `confirm_on_nodes` first. It returns after the selected nodes' replies are in and printed under
// `title`.
asio::awaitable<void> ManageConfigLeafController::send(std::string title, Cluster::NodeCall call) {
    Value replies = co_await call_selected(std::move(call));
    print_change_responses(title, replies);
}

// The shared path of the parameter leaves. The caller has already parsed a copy of `words` to
// build the challenge and title; this parses the untouched words again and gives the result to
// `make_call`, so both views agree as long as the caller passes the words unchanged.
asio::awaitable<CommandResult> ManageConfigLeafController::set_param(
    Words words, std::string challenge, std::string title, std::function<Cluster::NodeCall(const ParamValue&)> make_call) {
    ParamValue pv = extract_param_value(words);
    // An asio awaitable is lazy and move-only: the question is put at the co_await, not at this
    // call, and the awaitable has to be moved into it.
    auto asked = confirm_on_nodes(std::move(challenge));
    // A refusal ends the command with an empty result, before the node call is even built.
    if (!co_await std::move(asked)) co_return CommandResult();
    // `make_call` gets a reference to the local `pv`, so the call it returns has to hold its own
    // copy, as the leaves' lambdas do by capturing `p` by value.
    auto sent = send(std::move(title), make_call(pv));
    co_await std::move(sent);
    print_recluster_msg_if_needed(pv.param);
    co_return CommandResult();
}

// The path of this command inside the schema: {manage, config, network} becomes {network}. The two
// prefixes are dropped only at positions 0 and 1, so a later word with the same spelling stays.
std::vector<std::string> ManageConfigLeafController::schema_context() const {
    std::vector<std::string> ctx;
    for (size_t i = 0; i < _context.size(); ++i) {
        if (i == 0 && _context[i] == "manage") continue;
        if (i == 1 && _context[i] == "config") continue;
        ctx.push_back(_context[i]);
    }
    return ctx;
}

// ---------------------------------------------------------------- completion

namespace {

// The live nodes' schemas merged, each distinct list of schema files once
// per cluster: a large cluster costs what its few schema files cost.
std::vector<std::string> merged_schema_names(Cluster& cluster, ClientContext::MergedNames what,
                                             const std::vector<std::string>& path) {
    return cluster.context()->merged_schema_names(what, cluster.config_schemas(), path);
}

}  // namespace

// `path` is a schema path as built by `schema_context` plus the subcontexts typed so far.
// `complete` calls this once per level, to test a typed word and to list what may come next.
std::vector<std::string> ManageConfigLeafController::subcontext_candidates(const std::vector<std::string>& path) {
    return merged_schema_names(cluster(), ClientContext::MergedNames::dynamic_subcontexts, path);
}

std::vector<std::string> ManageConfigLeafController::param_candidates(const std::vector<std::string>& path) {
    return merged_schema_names(cluster(), ClientContext::MergedNames::params, path);
}

// Offers the values that a parameter can take: the members of an enum, true and false for a
// boolean, and a placeholder for open types. An unknown or non-dynamic parameter gives nothing.
std::vector<std::string> ManageConfigLeafController::value_candidates(const std::vector<std::string>& path,
                                                                      const std::string& param) {
    auto all = cluster().get_nodes(NodeSelector::all());
    if (all.empty()) return {};
    // The type is taken from one node, the first in the list, and not merged over the cluster as
    // the names are; an empty node list has already returned.
    auto types = cluster().config_type(path, param, NodeSelector::of_names({all.front()->key()}));
    if (types.empty()) return {};
    const auto& type = types.begin()->second;
    if (!type || !type->dynamic) return {};
    if (auto e = std::dynamic_pointer_cast<const EnumConfigType>(type))
        return std::vector<std::string>(e->values.begin(), e->values.end());
    if (std::dynamic_pointer_cast<const BoolConfigType>(type)) return {"true", "false"};
    // The placeholder goes through the prefix filter in `complete` like a real value, so it shows
    // after "to " and disappears once a digit is typed.
    if (std::dynamic_pointer_cast<const IntConfigType>(type)) return {"<int>"};
    if (std::dynamic_pointer_cast<const StringConfigType>(type)) return {"<string>"};
    return {};
}

// `words` is the input after this command's own name, with an empty last word when the cursor
// stands after a blank. The steps are: skip the command's argument, hand over to a subcommand if
// one is named, then collect candidates for the open position and filter them by what is typed
// there.
std::vector<std::string> ManageConfigLeafController::complete(Words words) {
    try {
        _init();
        // No words means that the cursor is still on the command's own name, so the name completes
        // to itself.
        if (words.empty()) return {_context.empty() ? std::string() : _context.back()};
        // A finished keyword without a blank completes to itself. This also guarantees that a word
        // follows PARAM and TO in the code below, which the iterator steps there depend on.
        if (words.back() == PARAM || words.back() == TO) return {words.back()};
        const std::set<std::string> names = modifier_names();
        std::vector<std::string> ctx = schema_context();
        // A command with an argument, such as `namespace <ns>`, expects it as the first word. A
        // blank there shows the placeholder "<ns>", and a name still being typed gets no
        // candidates.
        if (!controller_arg.empty()) {
            const std::string& first = words.front();
            if (names.count(first) || first == controller_arg) return {};
            if (first.empty()) return {"<" + controller_arg + ">"};
            if (words.size() == 1) return {};
            // The argument is a name from the operator and not a schema level, so it must not
            // reach `ctx`. At least one word is left, because a single word returned above.
            words.erase(words.begin());
        }
        // Tested before the modifier names: `dc` is both a subcommand of `xdr` and a modifier
        // name, and here the subcommand must win. The subcommand gets the words after its name and
        // finds its own context.
        if (!words.empty() && commands.contains(words.front())) {
            const Entry& entry = commands.get_exact(words.front());
            if (entry.is_controller()) return entry.controller()->complete(Words(words.begin() + 1, words.end()));
        }
        // After `with` come node names, which this function does not complete.
        if (std::find(words.begin(), words.end(), "with") != words.end()) return {};
        // Extends the schema path with the words before the first modifier: in the namespace leaf,
        // {test, storage, param, x} has lost `test` by now and gives {namespace, storage}.
        for (const auto& w : words) {
            if (names.count(w)) break;
            if (!w.empty()) ctx.push_back(w);
        }
        const bool ends_in_blank = words.back().empty();
        auto param_it = std::find(words.begin(), words.end(), PARAM);
        auto to_it = std::find(words.begin(), words.end(), TO);
        const bool has_param = param_it != words.end();
        const bool has_value = to_it != words.end();

        std::vector<std::string> candidates;
        std::string word;
        bool following_token = false;
        bool nothing_follows = true;
        bool words_follow_param = false;
        // Still inside the subcontext path. `base` counts the levels that come from the command
        // itself; only the words typed after them are checked against the schema.
        if (!has_param && !has_value) {
            size_t base = schema_context().size();
            std::vector<std::string> walked(ctx.begin(), ctx.begin() + std::min(base, ctx.size()));
            bool matched_all = true;
            for (size_t i = base; i < ctx.size(); ++i) {
                candidates = subcontext_candidates(walked);
                // The first word that the schema does not know at its level is taken as the
                // unfinished one, and the candidates of that level stay for the filter. With
                // subcontexts `heartbeat` and `fabric`, the word `hea` leaves `heartbeat`.
                if (std::find(candidates.begin(), candidates.end(), ctx[i]) == candidates.end()) {
                    word = ctx[i];
                    matched_all = false;
                    break;
                }
                walked.push_back(ctx[i]);
            }
            if (matched_all) {
                word.clear();
                // All typed words are known, so offer the level below them; the empty `word` lets
                // each candidate pass the filter.
                candidates = subcontext_candidates(ctx);
            }
            if (!ends_in_blank && matched_all && ctx.size() > base) {
                // The last typed word is complete; it names itself.
                word = ctx.back();
                // Goes back up one level, so the filter compares the word with its siblings. If no
                // sibling starts with it, it is the sole match and the result is empty; otherwise
                // it is listed with the longer names.
                walked.pop_back();
                candidates = subcontext_candidates(walked);
            }
        } else if (has_param && !has_value) {
            // A parameter name is being typed or has just been finished, and `to` is still to
            // come. The flags tell the filter below which of the two it is.
            candidates = param_candidates(ctx);
            if (param_it + 1 != words.end()) word = *(param_it + 1);
            following_token = true;
            // {param, a} sets this flag; {param, a, ""} clears it and sets `words_follow_param`,
            // since the blank already opens the next position.
            nothing_follows = param_it + 1 == words.end() || param_it + 2 == words.end();
            words_follow_param = param_it + 2 < words.end();
        } else if (has_param) {
            std::string param = param_it + 1 != words.end() ? *(param_it + 1) : "";
            // Both keywords are there, so the open position is the value. The parameter's type
            // decides what is offered, and `word` is the value as far as typed.
            candidates = value_candidates(ctx, param);
            if (to_it + 1 != words.end()) word = *(to_it + 1);
        } else {
            // A `to` without `param` gives no parameter to look up, so there is nothing to offer.
            return {};
        }

        std::vector<std::string> left;
        for (const auto& c : candidates)
            if (c.compare(0, word.size(), word) == 0) left.push_back(c);
        // The typed word is the only match, so it is complete. For a parameter `a`, {param, a}
        // gives "a to" and {param, a, ""} gives "to"; a finished subcontext or value gives
        // nothing.
        if (left.size() == 1 && left.front() == word) {
            if (following_token && nothing_follows && !ends_in_blank) return {word + " " + TO};
            if (following_token && ends_in_blank) return {TO};
            return {};
        }
        // The typed parameter is a prefix of several names, yet the operator has moved past it.
        // Listing those names would replace a word already left behind, so only `to` is offered,
        // and only after a blank.
        if (left.size() > 1 && following_token && words_follow_param) {
            if (ends_in_blank) return {TO};
            return {};
        }
        return left;
    } catch (const std::exception&) {
        // Completion runs while the operator types, so a failed schema lookup means no candidates
        // and not an error in the middle of the line.
        return {};
    }
}

// ---------------------------------------------------------------- config

ManageConfigController::ManageConfigController() {
    // Only groups the contexts; it has no parameters of its own, so it takes plain help without
    // the `with` entry.
    set_help(CommandHelp({"Change dynamic runtime configuration"}));
    add_controller<ManageConfigLoggingController>("logging");
    add_controller<ManageConfigServiceController>("service");
    add_controller<ManageConfigNetworkController>("network");
    add_controller<ManageConfigSecurityController>("security");
    add_controller<ManageConfigNamespaceController>("namespace");
    add_controller<ManageConfigXDRController>("xdr");
}

ManageConfigLoggingController::ManageConfigLoggingController() {
    setting_leaf();
    // Has to follow `setting_leaf`, which would otherwise overwrite the set and drop `file`.
    required_modifiers.insert("file");
    set_help(leaf_help("Change the logging context's dynamic runtime configuration",
                       "file <log-file-name> " + kParamUsage,
                       {ModifierHelp("file", "Name of log file as shown in the zorvan.conf."),
                        ModifierHelp("param", "The logging context."),
                        ModifierHelp("to", "The logging level to assign.")}));
}

asio::awaitable<CommandResult> ManageConfigLoggingController::_do_default(Words words) {
    // front() needs a non-empty group and has no check here, unlike `arg`; it relies on `file`
    // being a required modifier.
    const std::string file = mods["file"].front();
    check_info_value("file", file);
    ParamValue pv = extract_param_value(words);
    auto asked = confirm_on_nodes("Change logging context " + pv.param + " to " + pv.value + " for file " + file);
    if (!co_await std::move(asked)) co_return CommandResult();
    // This leaf sends by itself and not through `set_param`, so the words are parsed once, in
    // place. The lambda copies `file` and `pv`, so the call does not depend on the coroutine's
    // locals.
    Cluster::NodeCall call = [file, pv](Node& n) { return n.info_set_config_logging(file, pv.param, pv.value); };
    auto sent = send("Set Logging Context " + pv.param + " to " + pv.value, std::move(call));
    co_await std::move(sent);
    co_return CommandResult();
}

ManageConfigServiceController::ManageConfigServiceController() {
    setting_leaf();
    set_help(leaf_help("Change the service context's dynamic runtime configuration", kParamUsage,
                       {ModifierHelp("param", "The service configuration parameter."),
                        ModifierHelp("to", "The value to assign to the parameter.")}));
}

asio::awaitable<CommandResult> ManageConfigServiceController::_do_default(Words words) {
    // Parsing removes words, so it works on a copy: `set_param` needs the originals, to find
    // `param` and `to` again. The other parameter leaves built on `set_param` do the same.
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    auto pending = set_param(std::move(words), "Change service param " + pv.param + " to " + pv.value,
                                 "Set Service Param " + pv.param + " to " + pv.value, [](const ParamValue& p) {
                                     return Cluster::NodeCall(
                                         [p](Node& n) { return n.info_set_config_service(p.param, p.value); });
                                 });
    co_return co_await std::move(pending);
}

ManageConfigNetworkController::ManageConfigNetworkController() {
    setting_leaf();
    set_help(leaf_help("Change the network context's dynamic runtime configuration", "<subcontext> " + kParamUsage,
                       {ModifierHelp("subcontext", "The network subcontext where the parameter is located."),
                        ModifierHelp("param", "The network configuration parameter."),
                        ModifierHelp("to", "The value to assign to the parameter.")}));
}

asio::awaitable<CommandResult> ManageConfigNetworkController::_do_default(Words words) {
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    // Read after the parameter and value are gone, so the subcontext is found on either side of
    // them: {tcp, param, a, to, 5} and {param, a, to, 5, tcp} both leave {tcp}.
    std::optional<std::string> sub = subcontext(rest);
    // The network context has no parameters that this command sets without a subcontext, so a
    // missing one is logged and the command ends before the prompt.
    if (!sub) {
        log().error("Subcontext required.");
        co_return CommandResult();
    }
    std::string s = *sub;
    auto pending = set_param(std::move(words), "Change network " + s + " param " + pv.param + " to " + pv.value,
                                 "Set Network Param " + pv.param + " to " + pv.value, [s](const ParamValue& p) {
                                     return Cluster::NodeCall(
                                         [p, s](Node& n) { return n.info_set_config_network(p.param, p.value, s); });
                                 });
    co_return co_await std::move(pending);
}

ManageConfigSecurityController::ManageConfigSecurityController() {
    setting_leaf();
    set_help(leaf_help("Change the security context's dynamic runtime configuration", "[<subcontext>] " + kParamUsage,
                       {ModifierHelp("subcontext", "The security subcontext where the parameter is located.", "None"),
                        ModifierHelp("param", "The security configuration parameter."),
                        ModifierHelp("to", "The value to assign to the parameter.")}));
}

asio::awaitable<CommandResult> ManageConfigSecurityController::_do_default(Words words) {
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    // Optional here, in contrast to the network leaf: without one the challenge leaves it out and
    // the request gets an empty optional.
    std::optional<std::string> sub = subcontext(rest);
    std::string challenge = sub ? "Change security " + *sub + " param " + pv.param + " to " + pv.value
                                : "Change security param " + pv.param + " to " + pv.value;
    auto pending = set_param(std::move(words), std::move(challenge),
                                 "Set Security Param " + pv.param + " to " + pv.value, [sub](const ParamValue& p) {
                                     return Cluster::NodeCall([p, sub](Node& n) {
                                         return n.info_set_config_security(p.param, p.value, sub);
                                     });
                                 });
    co_return co_await std::move(pending);
}

ManageConfigNamespaceController::ManageConfigNamespaceController() {
    setting_leaf();
    // The label that completion shows as "<ns>". The value itself is stored under the command word
    // and read with arg("namespace").
    controller_arg = "ns";
    // After one of these two parameters is set, `set_param` tells the operator to run a recluster.
    // The spelling must equal the parameter name as typed.
    require_recluster = {"prefer-uniform-balance", "rack-id"};
    add_controller<ManageConfigNamespaceSetController>("set");
    set_help(leaf_help("Change a namespace context's dynamic runtime configuration", "[<subcontext>] " + kParamUsage,
                       {ModifierHelp("ns", "The name of the namespace you would like to configure."),
                        ModifierHelp("subcontext", "The namespace subcontext where the parameter is located.", "None"),
                        ModifierHelp("param", "The namespace configuration parameter."),
                        ModifierHelp("to", "The value to assign to the parameter.")}));
}

asio::awaitable<CommandResult> ManageConfigNamespaceController::_do_default(Words words) {
    // The name is fetched and checked before the parameter is parsed, so a missing namespace is
    // the first error the operator sees.
    const std::string ns = arg("namespace");
    check_info_value("namespace", ns, InfoValueRole::Key);
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    std::optional<std::string> sub = subcontext(rest);
    std::string challenge = sub ? "Change namespace " + ns + " " + *sub + " param " + pv.param + " to " + pv.value
                                : "Change namespace " + ns + " param " + pv.param + " to " + pv.value;
    auto pending = set_param(std::move(words), std::move(challenge),
                                 "Set Namespace Param " + pv.param + " to " + pv.value, [ns, sub](const ParamValue& p) {
                                     // The nullopt stands in the set position and `sub` in the
                                     // subcontext position; the set leaf calls the same request
                                     // the other way round.
                                     return Cluster::NodeCall([p, ns, sub](Node& n) {
                                         return n.info_set_config_namespace(p.param, p.value, ns, std::nullopt, sub);
                                     });
                                 });
    co_return co_await std::move(pending);
}

ManageConfigNamespaceSetController::ManageConfigNamespaceSetController() {
    setting_leaf();
    controller_arg = "set";
    set_help(leaf_help("Change a set context's dynamic runtime configuration", kParamUsage,
                       {ModifierHelp("ns", "The namespace you would like to configure."),
                        ModifierHelp("set", "The set subcontext you would like to configure."),
                        ModifierHelp("param", "The namespace configuration parameter."),
                        ModifierHelp("to", "The value to assign to the parameter.")}));
}

asio::awaitable<CommandResult> ManageConfigNamespaceSetController::_do_default(Words words) {
    // Needs both names of `namespace <ns> set <set>`, each stored under the command word in front
    // of it.
    const std::string ns = arg("namespace");
    const std::string set = arg("set");
    check_info_value("namespace", ns, InfoValueRole::Key);
    check_info_value("set", set, InfoValueRole::Key);
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    auto pending = set_param(std::move(words),
                                 "Change namespace " + ns + " set " + set + " param " + pv.param + " to " + pv.value,
                                 "Set Namespace Set Param " + pv.param + " to " + pv.value,
                                 [ns, set](const ParamValue& p) {
                                     // Here the set is filled and the subcontext is nullopt, so
                                     // this leaf does not read a subcontext from the words left
                                     // over.
                                     return Cluster::NodeCall([p, ns, set](Node& n) {
                                         return n.info_set_config_namespace(p.param, p.value, ns, set, std::nullopt);
                                     });
                                 });
    co_return co_await std::move(pending);
}

// ---------------------------------------------------------------- xdr

ManageConfigXDRController::ManageConfigXDRController() {
    setting_leaf();
    // `dc` here is a subcommand that takes a name and has its own subcommands; under `create` and
    // `delete` the same word is a required modifier.
    add_controller<ManageConfigXDRDCController>("dc");
    add_controller<ManageConfigXDRCreateController>("create");
    add_controller<ManageConfigXDRDeleteController>("delete");
    set_help(leaf_help("A collection of commands to add/remove xdr nodes, namespace, and change dynamic runtime "
                       "configuration",
                       kParamUsage,
                       {ModifierHelp("param", "The XDR configuration parameter."),
                        ModifierHelp("to", "The value to assign to the parameter.")}));
    set_default_help(CommandHelp({"Change the xdr context's dynamic runtime configuration"}));
}

asio::awaitable<CommandResult> ManageConfigXDRController::_do_default(Words words) {
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    auto pending = set_param(std::move(words), "Change XDR param " + pv.param + " to " + pv.value,
                                 "Set XDR Param " + pv.param + " to " + pv.value, [](const ParamValue& p) {
                                     // The request with only a parameter and a value addresses the
                                     // XDR context itself; the leaves below add the datacenter,
                                     // and then the namespace, as further arguments.
                                     return Cluster::NodeCall(
                                         [p](Node& n) { return n.info_set_config_xdr(p.param, p.value); });
                                 });
    co_return co_await std::move(pending);
}

ManageConfigXDRCreateController::ManageConfigXDRCreateController() {
    modifiers = {"with"};
    // No `param` or `to` here, so the sets are filled by hand and not by `setting_leaf`.
    required_modifiers = {"dc"};
    set_help(leaf_help("Create a new xdr datacenter", "xdr create dc <dc> [with node1 [node2 [...]]]",
                       {ModifierHelp("dc", "The name of the xdr datacenter you would like to create.")}));
}

asio::awaitable<CommandResult> ManageConfigXDRCreateController::_do_default(Words) {
    // The name comes from the `dc` modifier group, so the leftover words are not used. As with
    // `file` in the logging leaf, front() relies on the modifier being required.
    const std::string dc = mods["dc"].front();
    check_info_value("dc", dc, InfoValueRole::Key);
    auto asked = confirm_on_nodes("Create XDR DC " + dc);
    if (!co_await std::move(asked)) co_return CommandResult();
    Cluster::NodeCall call = [dc](Node& n) { return n.info_set_config_xdr_create_dc(dc); };
    auto sent = send("Create XDR DC " + dc, std::move(call));
    co_await std::move(sent);
    co_return CommandResult();
}

ManageConfigXDRDeleteController::ManageConfigXDRDeleteController() {
    modifiers = {"with"};
    required_modifiers = {"dc"};
    set_help(leaf_help("Delete an xdr datacenter", "dc <dc> [with node1 [node2 [...]]]",
                       {ModifierHelp("dc", "The name of the XDR datacenter you would like to delete.")}));
}

asio::awaitable<CommandResult> ManageConfigXDRDeleteController::_do_default(Words) {
    // Has the same precondition as the create leaf: `dc` is a required modifier, so its group must
    // hold a name by now.
    const std::string dc = mods["dc"].front();
    check_info_value("dc", dc, InfoValueRole::Key);
    auto asked = confirm_on_nodes("Delete XDR DC " + dc);
    if (!co_await std::move(asked)) co_return CommandResult();
    Cluster::NodeCall call = [dc](Node& n) { return n.info_set_config_xdr_delete_dc(dc); };
    auto sent = send("Delete XDR DC " + dc, std::move(call));
    co_await std::move(sent);
    co_return CommandResult();
}

ManageConfigXDRDCController::ManageConfigXDRDCController() {
    setting_leaf();
    // The datacenter name comes before the subcommand, as in `dc <dc> add node ...`; completion
    // skips that name before it looks for `namespace`, `add` or `remove`.
    controller_arg = "dc";
    add_controller<ManageConfigXDRDCNamespaceController>("namespace");
    add_controller<ManageConfigXDRDCAddController>("add");
    add_controller<ManageConfigXDRDCRemoveController>("remove");
    set_help(leaf_help("A collection of commands to change an xdr datacenter's dynamic runtime configuration",
                       kParamUsage,
                       {ModifierHelp("dc", "The XDR datacenter you would like to configure"),
                        ModifierHelp("param", "The XDR configuration parameter"),
                        ModifierHelp("to", "The value to assign to the parameter")}));
    set_default_help(CommandHelp({"Change an xdr datacenter's dynamic runtime configuration"}));
}

asio::awaitable<CommandResult> ManageConfigXDRDCController::_do_default(Words words) {
    // Uses `arg`, because the name follows the command word `dc` and is not a required modifier;
    // leaving it out gives "dc is required".
    const std::string dc = arg("dc");
    check_info_value("dc", dc, InfoValueRole::Key);
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    auto pending = set_param(std::move(words), "Change XDR DC " + dc + " param " + pv.param + " to " + pv.value,
                                 "Set XDR DC param " + pv.param + " to " + pv.value, [dc](const ParamValue& p) {
                                     return Cluster::NodeCall(
                                         [p, dc](Node& n) { return n.info_set_config_xdr(p.param, p.value, dc); });
                                 });
    co_return co_await std::move(pending);
}

ManageConfigXDRDCAddController::ManageConfigXDRDCAddController() {
    // Only passes on to its two leaves, so it sets no modifiers; the datacenter name given before
    // `add` is read by the leaf with arg("dc").
    set_help(CommandHelp({"Add a node or namespace to xdr datacenter"}));
    add_controller<ManageConfigXDRDCAddNodeController>("node");
    add_controller<ManageConfigXDRDCAddNamespaceController>("namespace");
}

ManageConfigXDRDCRemoveController::ManageConfigXDRDCRemoveController() {
    set_help(CommandHelp({"Remove a node or namespace from an xdr datacenter"}));
    add_controller<ManageConfigXDRDCRemoveNodeController>("node");
    add_controller<ManageConfigXDRDCRemoveNamespaceController>("namespace");
}

ManageConfigXDRDCAddNodeController::ManageConfigXDRDCAddNodeController() {
    modifiers = {"with"};
    // Only the label for completion. The leaf reads the address from the group of the command word
    // `node`.
    controller_arg = "ip:port";
    set_help(leaf_help("Add a node to an xdr datacenter", "[with node1 [node2 [...]]]",
                       {ModifierHelp("dc", "The XDR datacenter you would like to configure"),
                        ModifierHelp("node", "The node address to add to the datacenter")}));
}

asio::awaitable<CommandResult> ManageConfigXDRDCAddNodeController::_do_default(Words) {
    // The datacenter belongs to an outer command and the node to this one; `arg` reads both from
    // `mods` and stops at the first that is missing, so nothing is asked for half a command.
    const std::string dc = arg("dc");
    const std::string node = arg("node");
    check_info_value("dc", dc, InfoValueRole::Key);
    check_info_value("node", node);
    auto asked = confirm_on_nodes("Add node " + node + " to DC " + dc);
    if (!co_await std::move(asked)) co_return CommandResult();
    Cluster::NodeCall call = [dc, node](Node& n) { return n.info_set_config_xdr_add_node(dc, node); };
    auto sent = send("Add XDR Node " + node + " to DC " + dc, std::move(call));
    co_await std::move(sent);
    co_return CommandResult();
}

ManageConfigXDRDCRemoveNodeController::ManageConfigXDRDCRemoveNodeController() {
    modifiers = {"with"};
    controller_arg = "node:port";
    set_help(leaf_help("Remove a node from an xdr datacenter", "[with node1 [node2 [...]]]",
                       {ModifierHelp("dc", "The XDR datacenter you would like to configure"),
                        ModifierHelp("node", "The node address to remove from the datacenter")}));
}

asio::awaitable<CommandResult> ManageConfigXDRDCRemoveNodeController::_do_default(Words) {
    // Mirrors the add leaf: both names are required and checked before the prompt, and the lambda
    // keeps its own copies for the node call.
    const std::string dc = arg("dc");
    const std::string node = arg("node");
    check_info_value("dc", dc, InfoValueRole::Key);
    check_info_value("node", node);
    auto asked = confirm_on_nodes("Remove node " + node + " from DC " + dc);
    if (!co_await std::move(asked)) co_return CommandResult();
    Cluster::NodeCall call = [dc, node](Node& n) { return n.info_set_config_xdr_remove_node(dc, node); };
    auto sent = send("Remove XDR Node " + node + " from DC " + dc, std::move(call));
    co_await std::move(sent);
    co_return CommandResult();
}

ManageConfigXDRDCAddNamespaceController::ManageConfigXDRDCAddNamespaceController() {
    // `rewind` is optional, so it is listed here and not under the required modifiers; leaving it
    // out is a valid command.
    modifiers = {"with", "rewind"};
    controller_arg = "ns";
    set_help(leaf_help("Add a namespace to an xdr datacenter. When you are rewinding, the namespace to rewind must "
                       "already have been configured",
                       "[rewind <seconds>|all] [with node1 [node2 [...]]]",
                       {ModifierHelp("dc", "The XDR datacenter you would like to configure"),
                        ModifierHelp("ns", "The namespace to add to the datacenter"),
                        ModifierHelp("rewind", "Number of seconds to rewind a namespace's shipment of records. Use "
                                               "'all' to restart shipment completely.")},
                       "Add a namespace to an xdr datacenter"));
}

asio::awaitable<CommandResult> ManageConfigXDRDCAddNamespaceController::_do_default(Words) {
    const std::string dc = arg("dc");
    const std::string ns = arg("namespace");
    check_info_value("dc", dc, InfoValueRole::Key);
    check_info_value("namespace", ns, InfoValueRole::Key);
    // Stays empty when no rewind was given, and so lets the request tell "no rewind" from a value.
    // The text, a number of seconds or `all`, is passed on as typed; it is not converted to a
    // number here.
    std::optional<std::string> rewind;
    if (!mods["rewind"].empty()) {
        rewind = mods["rewind"].front();
        check_info_value("rewind", *rewind);
    }
    std::string challenge = "Add namespace " + ns + " to DC " + dc;
    // The rewind is part of what the operator agrees to: "Add namespace test to DC dc2 with rewind
    // 3600". The title above the replies does not repeat it.
    if (rewind) challenge += " with rewind " + *rewind;
    auto asked = confirm_on_nodes(std::move(challenge));
    if (!co_await std::move(asked)) co_return CommandResult();
    Cluster::NodeCall call = [dc, ns, rewind](Node& n) { return n.info_set_config_xdr_add_namespace(dc, ns, rewind); };
    auto sent = send("Add XDR Namespace " + ns + " to DC " + dc, std::move(call));
    co_await std::move(sent);
    co_return CommandResult();
}

ManageConfigXDRDCRemoveNamespaceController::ManageConfigXDRDCRemoveNamespaceController() {
    // Takes no `rewind`, unlike the add leaf; `with` is the only modifier.
    modifiers = {"with"};
    controller_arg = "ns";
    set_help(leaf_help("Remove a namespace from an xdr datacenter", "[with node1 [node2 [...]]]",
                       {ModifierHelp("dc", "The XDR datacenter you would like to configure"),
                        ModifierHelp("ns", "The namespace to remove from the datacenter")}));
}

asio::awaitable<CommandResult> ManageConfigXDRDCRemoveNamespaceController::_do_default(Words) {
    const std::string dc = arg("dc");
    const std::string ns = arg("namespace");
    check_info_value("dc", dc, InfoValueRole::Key);
    check_info_value("namespace", ns, InfoValueRole::Key);
    auto asked = confirm_on_nodes("Remove namespace " + ns + " from DC " + dc);
    if (!co_await std::move(asked)) co_return CommandResult();
    Cluster::NodeCall call = [dc, ns](Node& n) { return n.info_set_config_xdr_remove_namespace(dc, ns); };
    auto sent = send("Remove XDR Namespace " + ns + " from DC " + dc, std::move(call));
    co_await std::move(sent);
    co_return CommandResult();
}

ManageConfigXDRDCNamespaceController::ManageConfigXDRDCNamespaceController() {
    // Reached as `xdr dc <dc> namespace <ns>`, this leaf sets parameters, while the leaves of the
    // same word under `add` and `remove` change which namespaces the datacenter has.
    setting_leaf();
    controller_arg = "ns";
    set_help(leaf_help("Configure an xdr namespace", kParamUsage,
                       {ModifierHelp("dc", "The XDR datacenter you would like to configure"),
                        ModifierHelp("ns", "The datacenter namespace you would like to configure"),
                        ModifierHelp("param", "The XDR configuration parameter"),
                        ModifierHelp("to", "The value to assign to the parameter")}));
}

asio::awaitable<CommandResult> ManageConfigXDRDCNamespaceController::_do_default(Words words) {
    const std::string dc = arg("dc");
    const std::string ns = arg("namespace");
    check_info_value("dc", dc, InfoValueRole::Key);
    check_info_value("namespace", ns, InfoValueRole::Key);
    // As in the other parameter leaves, the copy is used up for the texts and the full words go to
    // `set_param`. No subcontext is read, so words left over in `rest` are ignored.
    Words rest = words;
    ParamValue pv = extract_param_value(rest);
    auto pending = set_param(std::move(words),
                                 "Change XDR DC " + dc + " namespace " + ns + " param " + pv.param + " to " + pv.value,
                                 "Set XDR Namespace Param " + pv.param + " to " + pv.value,
                                 [dc, ns](const ParamValue& p) {
                                     // The most specific form of the XDR request: datacenter and
                                     // namespace are both given, so the change applies to that one
                                     // namespace of that datacenter.
                                     return Cluster::NodeCall([p, dc, ns](Node& n) {
                                         return n.info_set_config_xdr(p.param, p.value, dc, ns);
                                     });
                                 });
    co_return co_await std::move(pending);
}

}  // namespace zv
