/*
 * Runs the index checkpoint commands: it asks the chosen nodes to save, then follows them until
 * their namespaces finish, they park, or the wait runs out. A save passes option parsing, a
 * version gate, a quiesce warning and a confirmation before the irreversible request goes out. The
 * nodes that accepted are polled, and what the polls saw gathers in a PollOutcome, from which one
 * outcome per node is reported. The bare command and its status subcommand share one base-class
 * path that reads and shows the statuses once.
 */
#include "lib/live_cluster/manage/manage_checkpoint_controller.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "lib/live_cluster/live_cluster_like.h"
#include "lib/utils/async.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"
#include "lib/view/manage_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_checkpoint_controller"); }

const char* const kNodeIdHelp = "Acceptable values are ip:port, node-id, or FQDN.";

// Only the texts "done" and "failed" count as finished, so a missing or unfamiliar state keeps a
// namespace pending rather than passing as success.
bool is_terminal_state(const Value& state) {
    return state.is_text() && (state.as_text() == "done" || state.as_text() == "failed");
}

// The reference points into `status` or to a static empty map, so callers can loop without a null
// check but must not keep it longer than `status`. An error reply reads as having no namespaces.
const Value& namespaces_of(const Value& status) {
    static const Value none = Value::empty_map();
    if (!status.is_map()) return none;
    const Value* ns = status.find(Value("namespaces"));
    return ns && ns->is_map() ? *ns : none;
}

bool parked(const Value& status) { return status.is_map() && status.get(Value("is_parked"), Value(false)).truthy(); }

// Tells whether waiting for a node can stop. Parking ends the wait whatever the namespaces say;
// otherwise they must all be finished. With test=done and bar=copying the answer is false until
// bar ends or the node parks.
bool terminal(const Value& status) {
    if (!status.is_map()) return false;
    if (parked(status)) return true;
    const Value& ns = namespaces_of(status);
    // No namespaces means that nothing has been reported yet. Without this check the loop below
    // would run zero times and the node would count as finished.
    if (ns.empty()) return false;
    for (const auto& [name, record] : ns.as_map())
        if (!is_terminal_state(record.get(Value("state"), Value("")))) return false;
    return true;
}

// One copying namespace is enough. poll() uses this to move its deadline, so other unfinished
// states do not buy more time.
bool copying(const Value& status) {
    for (const auto& [name, record] : namespaces_of(status).as_map())
        if (record.get(Value("state"), Value("")) == Value("copying")) return true;
    return false;
}

void error_line(const std::string& text) {
    log().error(std::string_view(text));
    set_exit_code(2);
}

// Sets the same exit code as an error: a node whose end was not seen is no success for a calling
// script, even though only a warning is logged.
void warning_line(const std::string& text) {
    log().warning(std::string_view(text));
    set_exit_code(2);
}

// The whole number after `flag` in `words`, both words then taken out of
// `words` and of the plain words; `fallback` when the flag is absent.
int take_number(Words& words, ModifierMap& mods, const std::string& flag, int fallback) {
    auto it = std::find(words.begin(), words.end(), flag);
    if (it == words.end()) return fallback;
    // Refusing a flag without a value here also keeps `it + 2` in the erase below within the list.
    if (it + 1 == words.end()) throw ShellException(flag + " must be an integer.");
    // Copied before the erase, which destroys the string the iterator points at.
    const std::string text = *(it + 1);
    words.erase(it, it + 2);
    size_t used = 0;
    long long v = 0;
    try {
        // `used` receives the number of characters parsed. "30s" gives 2 of 3 and is refused
        // below; text that is no number, or too large for a long long, throws and ends with 0.
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw ShellException(flag + " must be an integer.");
    clear_val_from_list_in_dict({"line"}, mods, flag);
    clear_val_from_list_in_dict({"line"}, mods, text);
    // The clamp keeps the narrowing to int from wrapping. 5000000000 becomes 1000000 and -7
    // becomes -1, both still outside the 1-3600 given in the help, so take_options reports a range
    // error.
    return static_cast<int>(std::clamp<long long>(v, -1, 1000000));
}

// A word left over: a flag written after `with` is named as such.
void refuse_leftovers(const Words& line, const Words& with) {
    // Dashed words are reported first and from both lists, because a flag after `with` lands among
    // the node names and would otherwise be taken for a node. Other words after `with` are left
    // alone, as they name nodes.
    Words dashed;
    for (const Words* words : {&line, &with})
        for (const auto& w : *words)
            if (!w.empty() && w.front() == '-') dashed.push_back(w);
    if (!dashed.empty())
        throw ShellException("Unrecognized input: " + join(dashed, " ") + ". Flags must come before 'with'.");
    if (!line.empty()) throw ShellException("Unrecognized input: " + join(line, " "));
}

// The node keys mapped to their replies, in the nodes' order.
Value by_node_key(const std::vector<Cluster::NodePtr>& nodes, std::vector<Value> replies) {
    Map out;
    // Pairs by position: replies[i] must belong to nodes[i], so both lists need the same order and
    // length.
    for (size_t i = 0; i < nodes.size(); ++i) out.set(Value(nodes[i]->key()), std::move(replies[i]));
    return Value(std::move(out));
}

// A departing node that still holds replicas starts migrations: the
// namespaces not yet quiesced are named, per node.
asio::awaitable<void> warn_unquiesced(const std::vector<Cluster::NodePtr>& targets) {
    std::vector<asio::awaitable<Value>> reads;
    for (const auto& node : targets) reads.push_back(node->info_all_namespace_statistics());
    std::vector<Value> stats = co_await gather(std::move(reads));
    std::vector<std::string> parts, keys;
    for (size_t i = 0; i < targets.size(); ++i) {
        // A node whose statistics could not be read is passed over, since this is advice and does
        // not hold up the save.
        if (!stats[i].is_map()) continue;
        std::vector<std::string> not_quiesced;
        for (const auto& [ns, s] : stats[i].as_map()) {
            if (!s.is_map()) continue;
            // A missing `effective_is_quiesced` reads as empty text and so counts as not quiesced.
            if (s.get(Value("effective_is_quiesced"), Value("")).str() != "true") not_quiesced.push_back(ns.str());
        }
        if (not_quiesced.empty()) continue;
        parts.push_back(targets[i]->key() + " (" + join(not_quiesced, ", ") + ")");
        keys.push_back(targets[i]->key());
    }
    if (!parts.empty())
        log().warning("Not quiesced: " + join(parts, ", ") + ". Departure will trigger migrations. Recommended: "
                      "'manage quiesce with " + join(keys, " ") +
                      "', then 'manage recluster', and checkpoint once migrations finish.");
}

// The one line of a started node's outcome, from its last poll.
void report_node(const std::string& key, const ManageCheckpointSaveController::PollOutcome& polled) {
    // The order of the checks below decides the report: a failed namespace outranks everything,
    // then come a node that gave no status, one without namespaces, and a timeout. Success is what
    // remains. A node that timed out with one failed namespace is thus reported as failed.
    auto good = polled.last_good.find(key);
    auto err = polled.last_error.find(key);
    const bool is_timed_out = std::find(polled.timed_out.begin(), polled.timed_out.end(), key) != polled.timed_out.end();
    std::vector<std::string> failed, unfinished, other;
    if (good != polled.last_good.end())
        for (const auto& [ns, record] : namespaces_of(good->second).as_map()) {
            const Value state = record.get(Value("state"), Value(""));
            if (state == Value("failed")) failed.push_back(ns.str());
            // A failed namespace is terminal and goes into `failed` only. `unfinished` and `other`
            // hold the same namespaces, the latter with the state added, as in bar=copying.
            if (!is_terminal_state(state)) {
                unfinished.push_back(ns.str());
                other.push_back(ns.str() + "=" + state.str());
            }
        }
    if (!failed.empty())
        return error_line("Checkpoint FAILED on " + key + " for namespace(s): " + join(failed, ", ") +
                          ". Retention is single-copy, so no checkpoint exists and this node will cold-start.");
    if (good == polled.last_good.end())
        return warning_line("Stopped polling " + key + " before it reported a checkpoint status (last poll: " +
                            (err != polled.last_error.end() ? checkpoint_error_text(err->second) : "no response") +
                            "). Follow it with 'manage checkpoint status'.");
    // note() drops a node's error once a good status arrives, so an error found here means that
    // the latest poll failed and the status in `good` is older.
    const std::string last = err != polled.last_error.end() ? checkpoint_error_text(err->second) : "in progress";
    if (namespaces_of(good->second).empty()) {
        if (parked(good->second)) return log().warning(key + " parked with no namespace checkpointing.");
        return warning_line("Stopped polling " + key + " before it parked. No namespace is checkpointing (last poll: " +
                            last + ") - follow it with 'manage checkpoint status'.");
    }
    if (is_timed_out)
        return warning_line("Stopped polling " + key + " while namespace(s) " + join(unfinished, ", ") +
                            " were still in progress (last poll: " + last +
                            "). Follow it with 'manage checkpoint status'.");
    // A node that did not time out left the pending list, so a namespace still unfinished here
    // means that parking ended the wait, not completion.
    if (!other.empty())
        return error_line(key + " parked with namespace(s) not in a terminal state: " + join(other, ", ") +
                          ". Check the server log before restarting it.");
    CoreView::print_result(std::string_view("Checkpoint complete on " + key + "."));
}

}  // namespace

std::string checkpoint_error_text(const Value& error) {
    if (!error.is_error()) return error.str();
    const ErrorValue& e = error.as_error();
    if (!e.message.empty()) return e.message;
    return std::string(error_type_name(error_kind(e)));
}

// ---------------------------------------------------------------- base

ManageCheckpointLeafController::ManageCheckpointLeafController() : meta_getter_(shared_cluster()) {}

// Parked nodes are added only when the selector covers all nodes, and one already found is not
// listed twice. Throws instead of returning an empty list, so callers need no check for that.
std::vector<Cluster::NodePtr> ManageCheckpointLeafController::_get_nodes(bool include_parked) {
    NodeSelector sel = nodes();
    std::vector<Cluster::NodePtr> found = cluster().get_nodes(sel);
    if (include_parked && sel.is_all())
        for (const auto& node : cluster().get_parked_nodes())
            if (std::find(found.begin(), found.end(), node) == found.end()) found.push_back(node);
    if (found.empty()) throw ShellException("Unable to find any Zorvan nodes");
    return found;
}

// A failed lookup counts as not parked. Both commands resolve their nodes again after the version
// gate, so an empty selection is still raised there.
bool ManageCheckpointLeafController::_parked_in_scope() {
    try {
        for (const auto& node : _get_nodes(true))
            if (node->checkpoint_parked()) return true;
    } catch (const std::exception&) {
    }
    return false;
}

// Statuses are matched to nodes by position. An error reply stays in the map under its node's key,
// so callers can tell which node failed.
asio::awaitable<Value> ManageCheckpointLeafController::_get_checkpoint_status(
    const std::vector<Cluster::NodePtr>& nodes) {
    std::vector<asio::awaitable<Value>> reads;
    for (const auto& node : nodes) reads.push_back(node->info_checkpoint_status());
    std::vector<Value> statuses = co_await gather(std::move(reads));
    Map out;
    for (size_t i = 0; i < nodes.size(); ++i) out.set(Value(nodes[i]->key()), std::move(statuses[i]));
    co_return Value(std::move(out));
}

// Unreadable builds are tolerated when a parked node is in scope or the caller is lenient, as
// status() is; save passes false. Builds that were read must reach the minimum version in either
// mode.
asio::awaitable<void> ManageCheckpointLeafController::_check_version_support(bool lenient) {
    const bool parked_in_scope = _parked_in_scope();
    Value builds = Value::empty_map();
    try {
        builds = co_await meta_getter_.get_builds(nodes());
    } catch (const std::exception& e) {
        // A cancellation is rethrown even in lenient mode, or an interrupted command would carry
        // on as if the builds were merely unreadable.
        if (is_cancellation(e) || !(lenient || parked_in_scope)) throw;
        builds = Value::empty_map();
    }
    const bool none = !builds.is_map() || builds.empty();
    // A parked node explains the missing builds, so no warning is given. This has to come before
    // the lenient branch, which does warn.
    if (none && parked_in_scope) co_return;
    if (none && lenient) {
        log().warning("Could not read the build version of one or more nodes. They may be parked by a "
                      "checkpoint-save. Attempting the command anyway.");
        co_return;
    }
    if (none || !builds_reach(builds, SERVER_INDEX_CHECKPOINT_FIRST_VERSION))
        throw ShellException("The index checkpoint is not supported on one or more servers.  Requires v. 8.2 and "
                             "later.");
}

void ManageCheckpointLeafController::log_errors(const Value& replies) {
    if (!replies.is_map()) return;
    for (const auto& [node, reply] : replies.as_map())
        if (reply.is_error()) log().error(node.str() + ": " + checkpoint_error_text(reply));
}

// Error replies are left out of the table, and `with_` is narrowed to the nodes that remain. When
// no node gave a good status nothing is printed, not even an empty table.
void ManageCheckpointLeafController::show_status(const Value& statuses) {
    Map good;
    std::vector<std::string> keys;
    for (const auto& [node, status] : statuses.as_map())
        if (!status.is_error()) {
            good.set(node, status);
            keys.push_back(node.str());
        }
    if (good.empty()) return;
    LiveClusterLike like(shared_cluster());
    ViewOptions o;
    o.with_ = keys;
    ManageView::show_checkpoint_status(Value(std::move(good)), like, o);
}

// Errors are logged before the table, so a partly reachable selection shows both: with two good
// replies and one error, one log line and then a table of two nodes.
asio::awaitable<CommandResult> ManageCheckpointLeafController::status() {
    co_await _check_version_support(true);
    std::vector<Cluster::NodePtr> targets = _get_nodes(true);
    Value statuses = co_await _get_checkpoint_status(targets);
    log_errors(statuses);
    show_status(statuses);
    co_return CommandResult();
}

// ---------------------------------------------------------------- status

ManageCheckpointController::ManageCheckpointController() {
    modifiers = {"with"};
    add_controller<ManageCheckpointSaveController>("save");
    add_controller<ManageCheckpointStatusController>("status");
    set_help(CommandHelp(
        {"Checkpoint a node's shared-memory segments to durable storage so it can warm restart, and follow the "
         "progress. Without a subcommand this displays the status, the same as 'manage checkpoint status'."},
        {.short_msg = "Checkpoint a node's shared-memory segments or display checkpoint progress",
         .usage = "[with node1 [node2 [...]]]",
         .modifiers = {ModifierHelp("with", std::string("The node(s) to query. ") + kNodeIdHelp, "all")}}));
    set_default_help(CommandHelp({"Display the per-namespace progress of an index checkpoint"}));
}

asio::awaitable<CommandResult> ManageCheckpointController::_do_default(Words) { co_return co_await status(); }

ManageCheckpointStatusController::ManageCheckpointStatusController() {
    modifiers = {"with"};
    set_help(CommandHelp(
        {"Display the per-namespace progress of an index checkpoint. A parked node has left the cluster, so it is only "
         "reachable when this session was seeded at it (zvsh -h <parked node>)."},
        {.short_msg = "Display the per-namespace progress of an index checkpoint",
         .usage = "[with node1 [node2 [...]]]",
         .modifiers = {ModifierHelp("with", std::string("The node(s) to query. ") + kNodeIdHelp, "all")}}));
}

asio::awaitable<CommandResult> ManageCheckpointStatusController::_do_default(Words) { co_return co_await status(); }

// ---------------------------------------------------------------- save

ManageCheckpointSaveController::ManageCheckpointSaveController() {
    // Required here but optional for status: a save makes its nodes leave the cluster, so the user
    // has to say which.
    required_modifiers = {"with"};
    set_help(CommandHelp(
        {"Checkpoint a node's shared-memory segments to durable storage so it can warm restart. The node leaves the "
         "cluster first, then copies, then parks until it is stopped or the park timeout elapses. This cannot be "
         "undone, so \"--warn\" is on by default. Quiesce the node first ('manage quiesce', then 'manage recluster', "
         "wait for migrations) so its departure does not trigger migrations."},
        {.short_msg = "Checkpoint a node's shared-memory segments so it can warm restart",
         .usage = "[--timeout <seconds>] [--poll-interval <seconds>] [--no-wait] [--no-warn] with node1 [node2 [...]]",
         .modifiers = {
             ModifierHelp("--timeout", "Seconds the node holds the post-save park waiting to be stopped. Range 1-3600.",
                          "300 seconds"),
             ModifierHelp("--poll-interval",
                          "Seconds between checkpoint-status polls. Range 1-3600, and cannot exceed --timeout.",
                          "2 seconds"),
             ModifierHelp("--no-wait", "Issue the checkpoint and return without polling for completion.", "false"),
             ModifierHelp("--no-warn", "Turn off --warn mode. This is not advised."),
             ModifierHelp("with", std::string("The node(s) to checkpoint. ") + kNodeIdHelp)}}));
}

// Throws on the first bad option. Recognised words are taken out along the way, so
// refuse_leftovers must come last: what is still in `line` by then was not understood.
ManageCheckpointSaveController::SaveOptions ManageCheckpointSaveController::take_options(Words& words) {
    // Flags are read from anywhere among the words; only those written
    // before `with` leave the plain words, so one after it is refused.
    Words& line = mods["line"];
    SaveOptions o;
    o.no_warn = check_arg_and_delete_from_mods(words, "--no-warn", false, {"line"}, mods);
    o.no_wait = check_arg_and_delete_from_mods(words, "--no-wait", false, {"line"}, mods);
    o.timeout = take_number(words, mods, "--timeout", CHECKPOINT_TIMEOUT_DEFAULT);
    if (o.timeout < CHECKPOINT_TIMEOUT_MIN || o.timeout > CHECKPOINT_TIMEOUT_MAX)
        throw ShellException("--timeout must be between " + std::to_string(CHECKPOINT_TIMEOUT_MIN) + " and " +
                             std::to_string(CHECKPOINT_TIMEOUT_MAX) + ".");
    // The timeout is read first because it caps the interval. The default is lowered to fit: with
    // the 2 seconds named in the help, `--timeout 1` alone gives an interval of 1 instead of a
    // range error.
    o.interval = take_number(words, mods, "--poll-interval", std::min(CHECKPOINT_POLL_INTERVAL_DEFAULT, o.timeout));
    if (o.interval < CHECKPOINT_POLL_INTERVAL_MIN || o.interval > o.timeout)
        throw ShellException("--poll-interval must be between " + std::to_string(CHECKPOINT_POLL_INTERVAL_MIN) +
                             " and " + std::to_string(o.timeout) + ".");
    refuse_leftovers(line, mods["with"]);
    return o;
}

// Keeps, in target order, the nodes that did not answer with an error. Only these are polled and
// reported later; a refusal is shown and logged here.
asio::awaitable<std::vector<Cluster::NodePtr>> ManageCheckpointSaveController::save(
    const std::vector<Cluster::NodePtr>& targets, int timeout) {
    std::vector<asio::awaitable<Value>> saves;
    for (const auto& node : targets) saves.push_back(node->info_checkpoint_save(Value(timeout)));
    std::vector<Value> results = co_await gather(std::move(saves));
    const Value replies = by_node_key(targets, std::move(results));
    print_responses("Checkpoint Save", replies);
    log_errors(replies);
    std::vector<Cluster::NodePtr> started;
    for (const auto& node : targets) {
        const Value* reply = replies.find(Value(node->key()));
        if (reply && !reply->is_error()) started.push_back(node);
    }
    co_return started;
}

// A node that still copies keeps the deadline moving; a cancelled poll
// counts its pending nodes as timed out and carries the cancellation.
asio::awaitable<ManageCheckpointSaveController::PollOutcome> ManageCheckpointSaveController::poll(
    const std::vector<Cluster::NodePtr>& started, int timeout, int interval) {
    using Clock = std::chrono::steady_clock;
    // Stays 5 seconds under the timeout but lasts at least one interval. Timeout 300 with interval
    // 2 gives 295 seconds; timeout 4 gives max(-1, 2), so 2 seconds.
    const auto window = std::chrono::seconds(std::max(timeout - CHECKPOINT_POLL_MARGIN, interval));
    auto deadline = Clock::now() + window;
    PollOutcome polled;
    std::vector<Cluster::NodePtr> pending = started;
    try {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!pending.empty()) {
            Value statuses = co_await _get_checkpoint_status(pending);
            // Recorded before finished nodes leave `pending`, so their final status is kept for
            // the report.
            polled.note(statuses);
            show_status(statuses);
            bool any_copying = false;
            pending = still_pending(pending, statuses, any_copying);
            if (pending.empty()) break;
            // One copying node renews the full window for all pending nodes, and the deadline is
            // tested only when none copies. With a 295 second window, polling stops at the first
            // poll that comes at least 295 seconds after copying was last seen.
            if (any_copying) {
                deadline = Clock::now() + window;
            } else if (Clock::now() >= deadline) {
                for (const auto& node : pending) polled.timed_out.push_back(node->key());
                log().warning("Stopped polling after " + std::to_string(timeout) +
                              " seconds. Nodes still in progress: " + join(polled.timed_out, ", "));
                break;
            }
            // The pause comes after the checks, so the first poll is immediate and a finished run
            // ends without another wait.
            timer.expires_after(std::chrono::seconds(interval));
            co_await timer.async_wait(asio::use_awaitable);
        }
    } catch (const std::exception& e) {
        if (!is_cancellation(e)) throw;
        // Kept instead of thrown, so that _do_default can report the nodes first and raise it
        // afterwards. Other exceptions leave at once, without a report.
        polled.cancelled = std::current_exception();
        for (const auto& node : pending) polled.timed_out.push_back(node->key());
    }
    co_return polled;
}

// A good status survives later errors, so a node that stops answering still has its last known
// progress. It also wipes an older error, which report_node relies on.
void ManageCheckpointSaveController::PollOutcome::note(const Value& statuses) {
    for (const auto& [key, status] : statuses.as_map()) {
        if (status.is_error()) {
            last_error[key.str()] = status;
        } else {
            last_good[key.str()] = status;
            last_error.erase(key.str());
        }
    }
}

// A node whose poll failed stays pending, as an error says nothing about its checkpoint, and it
// does not count as copying. `any_copying` is only raised here, so the caller must clear it before
// the call.
std::vector<Cluster::NodePtr> ManageCheckpointSaveController::still_pending(
    const std::vector<Cluster::NodePtr>& pending, const Value& statuses, bool& any_copying) {
    std::vector<Cluster::NodePtr> still;
    for (const auto& node : pending) {
        const Value& status = statuses.get(Value(node->key()), Value());
        if (!status.is_error() && terminal(status)) continue;
        still.push_back(node);
        any_copying |= copying(status);
    }
    return still;
}

// Bad flags throw before a node is contacted, and the version gate and the confirmation come
// before the save, which cannot be undone.
asio::awaitable<CommandResult> ManageCheckpointSaveController::_do_default(Words words) {
    const SaveOptions o = take_options(words);
    co_await _check_version_support(false);
    std::vector<Cluster::NodePtr> targets = _get_nodes(false);
    // Runs even with --no-warn, which only skips the prompt below.
    co_await warn_unquiesced(targets);
    if (!o.no_warn) {
        std::string target = nodes().is_all() ? "EVERY node in the cluster" : "node(s): " + join(mods["with"], ", ");
        std::string message = "You are about to checkpoint " + target +
                              ". Each leaves the cluster, saves its shared-memory segments to durable storage, then "
                              "parks until it is stopped or the park timeout elapses (" +
                              std::to_string(o.timeout) + "s). This cannot be undone.";
        if (!co_await prompt_challenge(std::move(message))) co_return CommandResult();
    }
    // The nodes saved are the nodes resolved above, which are then polled.
    const std::vector<Cluster::NodePtr> started = co_await save(targets, o.timeout);
    // Stands before the --no-wait return, so that a save no node accepted sets the exit code in
    // that mode too.
    if (started.empty()) {
        error_line("Checkpoint was not started on any node.");
        co_return CommandResult();
    }
    if (o.no_wait) co_return CommandResult();
    const PollOutcome polled = co_await poll(started, o.timeout, o.interval);
    // Reports come before the rethrow, so a cancelled wait still tells how each started node
    // stood.
    for (const auto& node : started) report_node(node->key(), polled);
    if (polled.cancelled) std::rethrow_exception(polled.cancelled);
    co_return CommandResult();
}

}  // namespace zv
