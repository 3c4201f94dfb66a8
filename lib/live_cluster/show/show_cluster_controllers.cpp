/*
 * Reads one kind of cluster-wide state per command and hands it to ShowView as a table. The usual
 * path is from the parsed modifiers to ViewOptions, through an awaited getter that yields a Value,
 * and on to the matching ShowView call. The two mapping commands return their drawing as a
 * Deferred, so the default can collect both before either appears; the other commands draw before
 * they return and give back an empty result. User agents take one extra step, in which the raw
 * records are decoded and a bad one ends the command before anything is drawn.
 */
#include "lib/live_cluster/show/show_cluster_controllers.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/help_rows.h"
#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/interpreting_getters.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/live_cluster/live_stop_writes.h"
#include "lib/view/core_view.h"
#include "lib/view/show_options.h"
#include "lib/utils/async.h"
#include "lib/utils/base64.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/utf8.h"
#include "lib/utils/util.h"
#include "lib/view/sheet/render/render_utils.h"
#include "lib/view/show_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.show_cluster_controllers"); }

// Usage text of the commands whose only modifier is `with`; it must agree with the `modifiers` set
// in their constructors.
const char* const WITH_USAGE = "[with node1 [node2 [...]]]";

// Pairs the shared usage text with the one `with` entry, so best-practices, racks and user-agents
// describe the modifier alike.
CommandHelp with_only_help(std::vector<std::string> text) {
    return CommandHelp(std::move(text), {.usage = WITH_USAGE, .modifiers = {show_help::with()}});
}

// Entries are set in ascending key order, since std::map is walked that way.
Value as_value(const std::map<std::string, std::string>& mapping) {
    Map out;
    for (const auto& [k, v] : mapping) out.set(Value(k), Value(v));
    return Value(std::move(out));
}

// {node: failed practice names or error}.
asio::awaitable<Value> failed_best_practices(Cluster& cluster, NodeSelector nodes) {
    auto pending = cluster.call_node_method_async(std::move(nodes), [](Node& n) { return n.info_best_practices(); });
    co_return to_value(co_await std::move(pending));
}

// An error gives its bare message, to be placed inside a longer sentence; other values give their
// text form.
std::string error_text(const Value& v) { return v.is_error() ? v.as_error().message : v.str(); }

}  // namespace

// ------------------------------------------------------------ show mapping

ShowMappingController::ShowMappingController() {
    // There is no `with` here: the mappings are asked of the cluster object, not of selected
    // nodes.
    modifiers = {"like"};
    set_help(CommandHelp({"A collection of commands to display mapping from IP to Node_id and Node_id to IPs"},
                         {.usage = "[like <ip or node_id substring>]",
                          .modifiers = {ModifierHelp("like", "Filter by IP or Node_id substring")}}));
    set_default_help(CommandHelp({"Displays mapping IPs to Node_id and Node_id to IPs"}));
    add_command("ip", &ShowMappingController::do_ip,
                CommandHelp({"Displays IP to Node_id mapping"},
                            {.usage = "[like <ip substring>]",
                             .modifiers = {ModifierHelp("like", "Filter by IP substring")}}));
    add_command("node", &ShowMappingController::do_node,
                CommandHelp({"Displays Node_id to IPs mapping"},
                            {.usage = "[like <node_id substring>]",
                             .modifiers = {ModifierHelp("like", "Filter by Node_id substring")}}));
}

// Fetches now and draws later. The data and options are moved into the closure, so running it
// needs neither this coroutine's frame nor the controller's modifiers, which are read before the
// fetch.
asio::awaitable<CommandResult> ShowMappingController::do_ip(Words) {
    ViewOptions o = show_view_options(mods, {});
    auto reading = cluster().get_IP_to_node_map();
    Value data = as_value(co_await std::move(reading));
    co_return Deferred([data = std::move(data), o = std::move(o)]() -> CommandResult {
        ShowView::show_mapping("IP", "NODE-ID", data, o);
        return CommandResult();
    });
}

asio::awaitable<CommandResult> ShowMappingController::do_node(Words) {
    ViewOptions o = show_view_options(mods, {});
    auto reading = cluster().get_node_to_IP_map();
    Value data = as_value(co_await std::move(reading));
    co_return Deferred([data = std::move(data), o = std::move(o)]() -> CommandResult {
        ShowView::show_mapping("NODE-ID", "IPs", data, o);
        return CommandResult();
    });
}

// Both members read the same modifiers, so one `like` filters both tables. The list is built only
// after gather has finished both fetches, and it holds the deferred drawings in the order the
// members were pushed.
asio::awaitable<CommandResult> ShowMappingController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    members.push_back(do_ip(line));
    members.push_back(do_node(line));
    co_return CommandResult::list(co_await gather(std::move(members)));
}

// ------------------------------------------------------------ show pmap

ShowPmapController::ShowPmapController() {
    set_help(CommandHelp({"Displays partition map analysis of the Zorvan cluster."}));
}

// Asks for the partition map of all nodes rather than nodes(), because the analysis covers the
// cluster as a whole.
asio::awaitable<CommandResult> ShowPmapController::_do_default(Words) {
    GetPmapController getter(shared_cluster());
    auto reading = getter.get_pmap(NodeSelector::all());
    Value data = co_await std::move(reading);
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_pmap(data, cluster, show_view_options(mods, {}));
    co_return CommandResult();
}

// ------------------------------------------------------------ show roster

ShowRosterController::ShowRosterController() {
    modifiers = {"for", "with", "diff"};
    set_help(help_rows::roster().with_nodes());
}

// The flip flag has to be taken from the line before the options are built, as it reaches the view
// through them. The getter itself is told Flip::No, so the flag changes how the roster is drawn
// and not the shape of the data fetched.
asio::awaitable<CommandResult> ShowRosterController::_do_default(Words line) {
    ShowFlags flags;
    flags.flip = take_flip(line, mods, modifiers);
    ViewOptions o = show_view_options(mods, flags);
    GetConfigController getter(shared_cluster());
    auto reading = getter.get_roster(Flip::No, nodes());
    Value data = co_await std::move(reading);
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_roster(data, cluster, o);
    co_return CommandResult();
}

// ------------------------------------------------------------ show best-practices

ShowBestPracticesController::ShowBestPracticesController() {
    modifiers = {"with"};
    set_help(with_only_help({"Displays any of Zorvan's violated \"best-practices\"."}));
}

// Two reads run together: builds from all nodes, practices from the selected ones. Their results
// are found by position, 0 for builds and 1 for practices, so the order of the pushes matters.
asio::awaitable<CommandResult> ShowBestPracticesController::_do_default(Words) {
    ViewOptions o = show_view_options(mods, {});
    GetClusterMetadataController meta(shared_cluster());
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(meta.get_builds(NodeSelector::all()));
    tasks.push_back(failed_best_practices(cluster(), nodes()));
    std::vector<Value> results = co_await gather(std::move(tasks));
    // An older build only causes a warning and the table is still drawn. Since the builds come
    // from the whole cluster, an old node outside the `with` selection also triggers it.
    if (any_build_below(results[0], SERVER_SHOW_BEST_PRACTICES_FIRST_VERSION))
        log().warning("'show best-practices' is not supported on zorvan versions < " +
                      std::string(SERVER_SHOW_BEST_PRACTICES_FIRST_VERSION));
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_best_practices(cluster, results[1], o);
    co_return CommandResult();
}

// ------------------------------------------------------------ show racks

ShowRacksController::ShowRacksController() {
    modifiers = {"with"};
    set_help(with_only_help({"Displays rack information for a rack-aware cluster"}));
}

asio::awaitable<CommandResult> ShowRacksController::_do_default(Words) {
    // The racks are the cluster's, so the principal alone answers, whatever
    // `with` says.
    GetConfigController getter(shared_cluster());
    auto reading = getter.get_racks(Flip::No, NodeSelector::principal());
    Value data = co_await std::move(reading);
    ShowView::show_racks(data, show_view_options(mods, {}));
    co_return CommandResult();
}

// ------------------------------------------------------------ show user-agents

namespace {

// Turns one raw record into client version, application ID and count. Each failure is thrown as a
// plain exception with a short reason; decode_user_agents catches it and adds the node. A record
// that is not a map fails the first check, so the later lookup of the count is only reached with a
// map.
Value decoded_agent(const std::string& node, const Value& record) {
    const Value* encoded = record.is_map() ? record.find(Value("user-agent")) : nullptr;
    if (!encoded) throw std::invalid_argument("no user-agent");
    std::string text = base64_decode(encoded->str());
    // Checked before the text is logged, split or put in a table.
    if (!is_valid_utf8(text)) throw std::invalid_argument("the user agent is not valid UTF-8");
    // The text originates with clients, so control characters are made visible before it reaches
    // the log.
    log().debug("Decoded user agent for " + node + ": " + make_control_visible(text));
    std::vector<std::string> parts = split(text, ",");
    std::string version = "unknown", app_id = "unknown";
    // The second piece is the version and the last one the application ID: "1,go-7.1,billing"
    // gives "go-7.1" and "billing", while "a,b,c,d" gives "b" and "d". With fewer than three
    // pieces both stay "unknown" and the record is kept.
    if (parts.size() >= 3) {
        version = strip_string(parts[1]);
        app_id = strip_string(parts.back());
    }
    const Value* count = record.find(Value("count"));
    // A missing count and one that cannot be converted both end up as nullopt and raise the same
    // error.
    auto n = count ? convert_value(*count, ValueType::Int) : std::nullopt;
    if (!n) throw std::invalid_argument("the count is not a whole number");
    Map out;
    out.set(Value("client_version"), Value(version));
    out.set(Value("app_id"), Value(app_id));
    out.set(Value("count"), *n);
    return Value(std::move(out));
}

}  // namespace

Value decode_user_agents(const Value& user_agents) {
    Map out;
    for (const auto& [node, records] : user_agents.as_map()) {
        std::string key = node.str();
        // Builds the exception without throwing it, so each throw stays visible where it happens.
        // A typical text is "Error processing user agent data from n1: no user-agent".
        auto failed = [&](const std::string& reason) {
            return ShellException("Error processing user agent data from " + key + ": " + reason);
        };
        // One failed node ends the whole decoding, and the nodes already decoded are dropped with
        // it.
        if (records.is_error()) throw failed(error_text(records));
        Value agents = Value::empty_list();
        // An answer that is neither an error nor a list leaves the node in the output with an
        // empty list.
        if (records.is_sequence())
            for (const Value& record : records.as_list()) {
                // Also catches what the helpers throw while decoding, so those errors name the
                // node too.
                try {
                    agents.push_back(decoded_agent(key, record));
                } catch (const std::exception& e) {
                    throw failed(e.what());
                }
            }
        out.set(node, std::move(agents));
    }
    return Value(std::move(out));
}

ShowUserAgentsController::ShowUserAgentsController() {
    modifiers = {"with"};
    set_help(with_only_help({"Displays client user agent information including version and application ID"}));
}

asio::awaitable<CommandResult> ShowUserAgentsController::_do_default(Words) {
    ViewOptions o = show_view_options(mods, {});
    GetUserAgentsController getter(shared_cluster());
    auto reading = getter.get_user_agents(nodes());
    // Decoding comes before any drawing, so a bad record raises its error without leaving a
    // partial table.
    Value data = decode_user_agents(co_await std::move(reading));
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_user_agents(cluster, data, o);
    co_return CommandResult();
}

// ------------------------------------------------------------ show stop-writes

ShowStopWritesController::ShowStopWritesController() {
    modifiers = {"with", "for"};
    set_help(help_rows::stop_writes().with_nodes());
}

asio::awaitable<CommandResult> ShowStopWritesController::_do_default(Words) {
    ViewOptions o = show_view_options(mods, {});
    // The `for` words go to get_stop_writes together with the node selection, and the answer is a
    // StopWritesDict rather than the Value used by the other commands here.
    auto reading = get_stop_writes(shared_cluster(), nodes(), mods["for"]);
    StopWritesDict data = co_await std::move(reading);
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_stop_writes(data, cluster, o);
    co_return CommandResult();
}

}  // namespace zv
