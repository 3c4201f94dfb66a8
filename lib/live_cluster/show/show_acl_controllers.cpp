/*
 * Runs the show commands for users, roles, UDF modules, secondary indexes and masking rules. Each
 * handler builds a getter on the shared cluster, awaits the replies and passes them to a ShowView
 * printer. All but the user statistics ask the principal alone and unwrap its single reply with
 * principal_value. Users, roles and masking rules then go through admin_reply, which logs an
 * admin-protocol error and raises any other, while modules and indexes log whatever error value
 * they get. The statistics command asks all nodes and prints partial results, raising only when
 * every node failed.
 */
#include "lib/live_cluster/show/show_acl_controllers.h"

#include <optional>
#include <string>
#include <utility>

#include "lib/help_rows.h"
#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/client/types.h"
#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/view/core_view.h"
#include "lib/view/show_options.h"
#include "lib/utils/base64.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/utf8.h"
#include "lib/view/show_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.show_acl_controllers"); }

// The one value of a request sent to the expected principal.
Value principal_value(const Value& result) {
    // An empty or non-map result gives a default Value, since entry(0) needs at least one entry.
    // With several nodes in the map this would be just the first one's reply.
    if (!result.is_map() || result.as_map().empty()) return Value();
    return result.as_map().entry(0).second;
}

// An error value's failure, raised as it was.
[[noreturn]] void raise_error(const Value& error) {
    // Rethrowing the stored cause keeps the original exception type for callers that catch by
    // type. An error without a cause has only its message left, so it becomes a ShellException.
    // The value must be an error, since as_error() is called unconditionally.
    if (error.as_error().cause) std::rethrow_exception(error.as_error().cause);
    throw ShellException(error.as_error().message);
}

bool is_admin_protocol_error(const Value& error) {
    if (!error.as_error().cause) return false;
    // An exception_ptr does not reveal its type, so the cause is rethrown and sorted by the catch
    // clauses; classes derived from ZVProtocolError match too. Nothing escapes from here, and an
    // error without a cause counts as not being a protocol error.
    try {
        std::rethrow_exception(error.as_error().cause);
    } catch (const ZVProtocolError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The principal's reply to an administration query: none after logging an
// admin-protocol error; any other failure raised.
std::optional<Value> admin_reply(const Value& result) {
    Value v = principal_value(result);
    // A default Value from an empty result is passed on like a reply when it is not an error, so
    // callers test only whether the optional is filled. An empty optional means the error has
    // already been logged and there is nothing to print.
    if (!v.is_error()) return v;
    if (!is_admin_protocol_error(v)) raise_error(v);
    log().error(v.as_error().message);
    return std::nullopt;
}

// An error value's message, or the reply itself.
std::string error_text(const Value& v) { return v.is_error() ? v.as_error().message : v.str(); }

// Base64 text decoded and checked as UTF-8; the failure says why.
std::string decoded_text(const std::string& text) {
    std::string bytes = base64_decode(text);
    // The throw is a std::invalid_argument because the caller catches std::exception and puts
    // what() in its log line.
    if (!is_valid_utf8(bytes)) throw std::invalid_argument("the content is not valid UTF-8");
    return bytes;
}

ViewOptions plain_options(const ModifierMap& mods) { return show_view_options(mods, {}); }

}  // namespace

// ------------------------------------------------------------ users

ShowUsersController::ShowUsersController() {
    set_help(help_rows::users().help());
    set_default_help(help_rows::users_default().help());
    add_controller<ShowUsersStatsController>("statistics");
}

asio::awaitable<CommandResult> ShowUsersController::_do_default(Words line) {
    GetAclController getter(shared_cluster());
    // Without a word all users are fetched; otherwise the first word is the user name and later
    // words are ignored.
    auto pending = line.empty() ? getter.get_users(NodeSelector::principal())
                                : getter.get_user(line.front(), NodeSelector::principal());
    Value result = co_await std::move(pending);
    if (auto users = admin_reply(result)) ShowView::show_users(*users, plain_options(mods));
    co_return CommandResult();
}

ShowUsersStatsController::ShowUsersStatsController() {
    set_help(CommandHelp({"Displays users, open connections, and quota usage for the Zorvan cluster."},
                         {.short_msg = "Displays users, open connections, and quota usage",
                          .usage = "[<username>]",
                          .modifiers = {ModifierHelp("user", "Display output for a single user.")}}));
}

asio::awaitable<CommandResult> ShowUsersStatsController::_do_default(Words line) {
    GetAclController getter(shared_cluster());
    auto pending = line.empty() ? getter.get_users(NodeSelector::all()) : getter.get_user(line.front(), NodeSelector::all());
    Value result = co_await std::move(pending);
    // The flag starts true only for a map with entries, because the loop below can clear it but
    // not set it; an empty map would otherwise count as total failure. With three nodes, two
    // errors and one reply clear the flag and all three entries reach the view, while three errors
    // leave it set.
    bool all_failed = result.is_map() && !result.as_map().empty();
    if (result.is_map())
        for (const auto& [node, v] : result.as_map()) all_failed = all_failed && v.is_error();
    // The helper simply takes the first entry, so of several failures the first node's is raised,
    // with its original exception where there is one.
    if (all_failed) raise_error(principal_value(result));
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_users_stats(cluster, result, plain_options(mods));
    co_return CommandResult();
}

// ------------------------------------------------------------ roles

ShowRolesController::ShowRolesController() {
    set_help(help_rows::roles().help());
}

asio::awaitable<CommandResult> ShowRolesController::_do_default(Words line) {
    GetAclController getter(shared_cluster());
    auto pending = line.empty() ? getter.get_roles(NodeSelector::principal())
                                : getter.get_role(line.front(), NodeSelector::principal());
    Value result = co_await std::move(pending);
    if (auto roles = admin_reply(result)) ShowView::show_roles(*roles, plain_options(mods));
    co_return CommandResult();
}

// ------------------------------------------------------------ modules

ShowUdfsController::ShowUdfsController() {
    modifiers = {"like"};
    // Live, a module's source can be shown too.
    const help_rows::Row row = help_rows::udfs();
    // The shared help row covers only the listing, so the file name is put in front of both its
    // modifiers and its usage text.
    std::vector<ModifierHelp> mods_help = {ModifierHelp("filename", "Show the source code of a specific UDF module")};
    for (const ModifierHelp& m : row.options.modifiers) mods_help.push_back(m);
    set_help(row.replacing("[<filename>] " + row.options.usage, std::move(mods_help)));
}

asio::awaitable<CommandResult> ShowUdfsController::_do_default(Words line) {
    GetUdfController getter(shared_cluster());
    ViewOptions o = plain_options(mods);
    // The first word is a file name unless it is "like", which starts a filter on the listing. A
    // module named exactly "like" therefore cannot be picked this way.
    if (!line.empty() && line.front() != "like") {
        std::string file = line.front();
        auto pending = getter.get_udf(NodeSelector::principal(), file);
        Value reply = principal_value(co_await std::move(pending));
        if (reply.is_error()) {
            log().error("Failed to retrieve UDF '" + file + "': " + error_text(reply));
            co_return CommandResult();
        }
        // A failure can also arrive inside an ordinary map reply under the key "error", so it is
        // looked for separately from an error value, and before the content is decoded.
        if (const Value* error = reply.is_map() ? reply.find(Value("error")) : nullptr) {
            log().error("Failed to retrieve UDF '" + file + "' error: " + error->str());
            co_return CommandResult();
        }
        std::string content;
        try {
            // A reply without "content" is treated as empty text. Decoding and the UTF-8 check
            // share this try block, so a failure in either is logged with the file name and
            // nothing is printed.
            const Value* encoded = reply.is_map() ? reply.find(Value("content")) : nullptr;
            content = decoded_text(encoded ? encoded->str() : std::string());
        } catch (const std::exception& e) {
            log().error("Failed to decode UDF content for '" + file + "': " + e.what());
            co_return CommandResult();
        }
        // A missing type is shown as "Unknown" and does not stop the source from being printed.
        const Value* type = reply.is_map() ? reply.find(Value("type")) : nullptr;
        Map record;
        record.set(Value("Filename"), Value(file));
        record.set(Value("Type"), Value(type ? type->str() : std::string("Unknown")));
        record.set(Value("Content"), Value(content));
        ShowView::show_single_udf(Value(std::move(record)), file, o);
        co_return CommandResult();
    }
    auto pending = getter.get_udfs(NodeSelector::principal());
    Value udfs = principal_value(co_await std::move(pending));
    if (udfs.is_error()) {
        log().error(udfs.as_error().message);
        co_return CommandResult();
    }
    ShowView::show_udfs(udfs, o);
    co_return CommandResult();
}

// ------------------------------------------------------------ secondary indexes

ShowSIndexController::ShowSIndexController() {
    modifiers = {"like"};
    set_help(help_rows::sindex().help());
}

asio::awaitable<CommandResult> ShowSIndexController::_do_default(Words) {
    GetSIndexController getter(shared_cluster());
    auto pending = getter.get_sindexs(NodeSelector::principal());
    Value indexes = principal_value(co_await std::move(pending));
    // Unlike the user, role and masking queries, an error of any kind is logged and ends the
    // command here without being raised.
    if (indexes.is_error()) {
        log().error(indexes.as_error().message);
        co_return CommandResult();
    }
    ShowView::show_sindex(indexes, plain_options(mods));
    co_return CommandResult();
}

// ------------------------------------------------------------ masking rules

ShowMaskingController::ShowMaskingController() {
    modifiers = {"namespace", "set"};
    set_help(CommandHelp({"Display masking rules",
                          "Shows all configured data masking rules. Rules can be filtered by namespace", "and set."},
                         {.short_msg = "Display masking rules",
                          .usage = "[namespace <namespace> [set <set>]]",
                          .modifiers = {ModifierHelp("namespace", "Filter by namespace"),
                                        ModifierHelp("set", "Filter by set")}}));
}

asio::awaitable<CommandResult> ShowMaskingController::_do_default(Words line) {
    std::optional<std::string> namespace_, set_;
    for (size_t i = 0; i < line.size(); ++i) {
        // Each keyword takes the next word as its value: for "namespace test set demo", i = 0
        // takes "test" and i = 2 takes "demo". A keyword at the end of the line has no value and
        // sets nothing, other words are skipped, and a repeated keyword keeps its last value.
        if (line[i] == "namespace" && i + 1 < line.size())
            namespace_ = line[++i];
        else if (line[i] == "set" && i + 1 < line.size())
            set_ = line[++i];
    }
    // Checked after the whole line is read, so "set demo namespace test" is accepted in that order
    // too. "set demo" alone throws before any request is sent.
    if (set_ && !namespace_) throw ShellException("Set filter can only be used with namespace filter");
    GetMaskingRulesController getter(shared_cluster());
    // Both filters go into the request as optionals; with neither set, the rules are asked for
    // without a filter.
    auto pending = getter.get_masking_rules(NodeSelector::principal(), namespace_, set_);
    Value result = co_await std::move(pending);
    if (auto rules = admin_reply(result)) ShowView::show_masking_rules(*rules, plain_options(mods));
    co_return CommandResult();
}

}  // namespace zv
