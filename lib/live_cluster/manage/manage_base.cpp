/*
 * Carries arguments down the command tree and gives leaf commands their confirmation, node calls
 * and result handling. A controller that takes an argument strips it from the words, files it
 * under its own word and copies the whole modifier map to the next controller, so a leaf sees what
 * its ancestors took. A leaf then asks for the typed token if warnings are on, awaits a call on
 * the principal, the selection or all nodes, and gets failures back as error values. Those values
 * are logged, raised or tabulated depending on which helper the leaf picks, and a change whose
 * connection failed is reported as possibly applied.
 */
#include "lib/live_cluster/manage/manage_base.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <utility>

#include "lib/live_cluster/client/types.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"
#include "lib/utils/stdin_line.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/manage_view.h"
#include "lib/view/templates.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_base"); }

// Past any capture (watch) and the pager: the operator must see the
// challenge before the shell waits on the answer.
void write_to_terminal(const std::string& text) {
    // Output already buffered has to go out first, or it could appear after the challenge that is
    // written directly here.
    flush_stdout();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void raise_error_value(const Value& v) {
    const ErrorValue& e = v.as_error();
    // Rethrowing the stored cause keeps its concrete type for callers that catch by class; an
    // error holding only text becomes a ShellException.
    if (e.cause) std::rethrow_exception(e.cause);
    throw ShellException(e.message);
}

// Tests the type of the stored cause by rethrowing it, so classes derived from E match too. An
// error without a cause matches nothing. The value must already be an error.
template <class E>
bool error_is(const Value& v) {
    const ErrorValue& e = v.as_error();
    if (!e.cause) return false;
    try {
        std::rethrow_exception(e.cause);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A failure of the transport, not a refusal the node answered with: the
// request may have reached the node before the connection failed.
bool unanswered(const Value& v) {
    if (!v.is_error()) return false;
    ErrorKind kind = error_kind(v.as_error());
    return kind == ErrorKind::Unreachable || kind == ErrorKind::Timeout;
}

std::string lost_after_sending(const std::string& node) {
    return "Connection to node " + node + " lost after the request was sent; it may have been applied.";
}

}  // namespace

// ---------------------------------------------------------------- tree base

Words LiveClusterManageCommandController::controller_arg_context() const {
    Words ctx = _context;
    if (!controller_arg.empty()) ctx.push_back("<" + controller_arg + ">");
    return ctx;
}

void LiveClusterManageCommandController::pre_controller(Words& words) {
    if (!controller_arg.empty() && !_context.empty()) {
        const std::string& own = _context.back();
        auto& taken = mods[own];
        // A modifier word here means the argument was left out. Without this test the keyword
        // would be consumed as the argument and its own values left stranded.
        if (words.empty() || modifiers.count(words.front()) || required_modifiers.count(words.front()))
            throw ShellException(own + " is required");
        taken.push_back(words.front());
        // The argument must be gone before the lookup below, which expects the sub-command's word
        // in front. With "bar" as the last context word, the words "test create x" leave
        // mods["bar"] ending in "test" and "create x" to dispatch.
        words.erase(words.begin());
    }
    if (words.empty()) return;
    std::string word = words.front();
    if (auto a = aliases.find(word); a != aliases.end()) word = a->second;
    auto keys = commands.find_keys(word);
    // An unknown or ambiguous word is no error at this point: nothing is handed down and the words
    // stay as they are.
    if (keys.size() != 1) return;
    const Entry& entry = commands.get_exact(keys.front());
    // This replaces the child's whole map, so modifiers from an earlier command do not linger
    // there.
    if (entry.is_controller()) entry.controller()->mods = mods;
}

// ---------------------------------------------------------------- leaves

bool& ManageLeafCommandController::warn() const { return mode_state().live.manage_warn; }

std::string make_challenge_token() {
    static std::mt19937_64 mix{std::random_device{}()};
    static std::uint64_t counter = 0;
    auto now = std::chrono::system_clock::now().time_since_epoch().count();
    // The counter makes the hashed text differ between two calls within one clock tick; the random
    // engine keeps the token from following from the time alone.
    std::uint64_t h = std::hash<std::string>{}(std::to_string(now) + ":" + std::to_string(++counter)) ^ mix();
    auto signed_hash = static_cast<std::int64_t>(h);
    // Large enough for six digits after the "0x" prefix, whatever the hash.
    std::uint64_t magnitude = signed_hash < 0 ? 0 - h : h;
    // Setting bit 60 guarantees 16 hexadecimal digits. The longest text is then "-0x" plus 16
    // digits and the terminator, 20 bytes, which fits the buffer.
    magnitude |= std::uint64_t(1) << 60;
    char hex[24];
    std::snprintf(hex, sizeof hex, "%s0x%llx", signed_hash < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude));
    // The offset is fixed at 2: "0x1a2b3c4d..." gives "1a2b3c", while "-0x1a2b3c4d..." gives
    // "x1a2b3".
    return std::string(hex).substr(2, 6);
}

asio::awaitable<bool> ManageLeafCommandController::prompt_challenge(std::string message) {
    using terminal::Off;
    using terminal::Style;
    const std::string token = make_challenge_token();
    std::string text;
    if (!message.empty()) text = message + "\n";
    text += "Confirm that you want to proceed by typing " + terminal::styled(token, Style::bold, Off::reset) +
            ", or cancel by typing anything else.\n";
    write_to_terminal(text);
    std::optional<std::string> line = co_await read_stdin_line();
    // End of input raises instead of returning false, so it stays distinct from an operator who
    // typed something else to cancel.
    if (!line) throw ShellException("End of input while waiting for the confirmation");
    co_return trim_view(*line) == token;
}

asio::awaitable<bool> ManageLeafCommandController::confirm_if_warned(std::string message) const {
    if (!warn()) co_return true;
    co_return co_await prompt_challenge(std::move(message));
}

asio::awaitable<Value> ManageLeafCommandController::call_principal(Cluster::NodeCall call) {
    auto pending = cluster().call_node_method_async(NodeSelector::principal(), std::move(call));
    NodeDict<Value> results = co_await std::move(pending);
    // Returns on the first entry; the throw below is reached only when no node matched. An error
    // reply is returned as a value, so the caller must check it.
    for (auto& [key, value] : results) co_return std::move(value);
    throw ShellException("Unable to find any Zorvan nodes");
}

asio::awaitable<Value> ManageLeafCommandController::change_principal(Cluster::NodeCall call) {
    auto pending = cluster().call_node_method_async(NodeSelector::principal(), std::move(call));
    NodeDict<Value> results = co_await std::move(pending);
    for (auto& [key, value] : results) {
        if (unanswered(value)) {
            // The result key is looked up to show the node's address; the key itself stands in if
            // the node is no longer listed.
            const Cluster::NodePtr* node = cluster().nodes().find(key);
            throw ShellException(lost_after_sending(node ? (*node)->ip() : key));
        }
        co_return std::move(value);
    }
    throw ShellException("Unable to find any Zorvan nodes");
}

asio::awaitable<Value> ManageLeafCommandController::call_selected(Cluster::NodeCall call) {
    auto pending = cluster().call_node_method_async(nodes(), std::move(call));
    NodeDict<Value> results = co_await std::move(pending);
    co_return to_value(results);
}

asio::awaitable<Value> ManageLeafCommandController::call_all(Cluster::NodeCall call) {
    auto pending = cluster().call_node_method_async(NodeSelector::all(), std::move(call));
    NodeDict<Value> results = co_await std::move(pending);
    co_return to_value(results);
}

void ManageLeafCommandController::print_responses(std::string_view title, const Value& replies) {
    LiveClusterLike like(shared_cluster());
    ManageView::print_info_responses(title, replies, like, mods);
}

void ManageLeafCommandController::print_change_responses(std::string_view title, const Value& replies) {
    print_responses(title, replies);
    report_failed_changes(replies);
}

void ManageLeafCommandController::report_failed_changes(const Value& replies) {
    if (!replies.is_map()) return;
    bool failed = false;
    for (const auto& [node, reply] : replies.as_map()) {
        // An error the node answered with is a definite reply, so it neither gets a line here nor
        // affects the exit status.
        if (!reply.is_error() || templates::is_answered_error(reply.as_error())) continue;
        failed = true;
        log().error(unanswered(reply) ? lost_after_sending(node.str())
                                      : node.str() + ": " + reply.as_error().message);
    }
    // A change that some node may have missed is not a finished change.
    if (failed) set_exit_code(1);
}

std::string ManageLeafCommandController::with_text(const std::string& separator) {
    NodeSelector sel = nodes();
    if (sel.is_all()) return "all";
    if (!sel.is_list) return sel.word;
    return join(sel.names, separator);
}

bool ManageLeafCommandController::check_result(const Value& result, LoggedErrors logged) {
    if (!result.is_error()) return true;
    // With None neither test can hold, so any error is raised. An error of the other family, or
    // one without a cause, is raised as well.
    bool log_it = (logged == LoggedErrors::Protocol && error_is<ZVProtocolError>(result)) ||
                  (logged == LoggedErrors::Info && error_is<ZVInfoError>(result));
    if (!log_it) raise_error_value(result);
    log().error(std::string_view(result.as_error().message));
    return false;
}

bool ManageLeafCommandController::builds_reach(const Value& builds, std::string_view gate) {
    // The version check takes a map of named gates, so a single entry is passed and read back
    // under the same name.
    return check_version_support({{"gate", std::string(gate)}}, builds).at("gate");
}

std::optional<std::string> ManageLeafCommandController::word_after(const Words& words, std::string_view keyword) {
    auto it = std::find(words.begin(), words.end(), keyword);
    // A keyword in last place has no value and counts as absent. For "a to b to c" and "to" the
    // result is "b", since later occurrences are ignored.
    if (it == words.end() || it + 1 == words.end()) return std::nullopt;
    return *(it + 1);
}

}  // namespace zv
