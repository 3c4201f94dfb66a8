/*
 * Answers the offline show reports from the log handler's data, read directly or through the Get
 * controllers. A report's data is a map keyed by snapshot time; the code walks the times with
 * for_each_snapshot or ascending_timestamps, takes one time's part with entry_at and hands it to
 * ShowView. Cluster-wide answers are printed from one node, chosen by choose_principal or
 * first_node_entry, while per-node reports pass on the whole node map. User agents and masking
 * rules use the last timestamp alone, and stop-writes ends after one summary. None of the
 * coroutines awaits anything, so each runs straight through once started.
 */
#include "lib/collectinfo_analyzer/show_other_controllers.h"

#include <optional>
#include <utility>
#include <vector>

#include "lib/collectinfo_analyzer/analyzer_support.h"
#include "lib/collectinfo_analyzer/get_controller.h"
#include "lib/help_rows.h"
#include "lib/utils/base64.h"
#include "lib/utils/common/jobs.h"
#include "lib/utils/common/stop_writes.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/utf8.h"
#include "lib/utils/util.h"
#include "lib/view/show_options.h"
#include "lib/view/show_view.h"

namespace zv::collectinfo {

namespace {

// Fetched by name at each use, so nothing here depends on the order in which globals are
// initialised.
Logger& log() { return get_logger("lib.collectinfo_analyzer.show_other_controllers"); }

// The first node's entry of {node: data}; none when there is no node.
Value first_node_entry(const Value& per_node) {
    // The empty test must come before entry(0), which needs at least one entry. Callers check the
    // result with has_data and skip the snapshot.
    if (!per_node.is_map() || per_node.empty()) return Value();
    return per_node.as_map().entry(0).second;
}

// The principal's entry of the command's data when the bundle names the
// principal's node and holds its data; else the first node's, after which
// the caller warns (the table comes first).
struct Chosen {
    // The key under which the data was found; the racks report needs it to rebuild a map by node.
    std::string node;
    Value data;
    bool fell_back = false;
    // The principal's id as the bundle gives it, not the node chosen; the fallback warning prints
    // it.
    std::string principal;
};

// Gives nullopt only when the snapshot has no node at all. The principal's id is turned into a
// node key through the id mapping, and that key must also be in per_node. If P maps to n2 and
// there is data for n1 and n2, n2 is chosen; with data for n1 alone, n1 is returned and fell_back
// is set.
std::optional<Chosen> choose_principal(const CollectinfoLogHandler& handler, const Value& per_node,
                                       const std::string& timestamp) {
    if (!per_node.is_map() || per_node.empty()) return std::nullopt;
    Chosen out;
    // An unknown principal becomes an empty id, which is looked up like any other; a miss leads to
    // the first node below.
    out.principal = handler.get_principal(timestamp).value_or("");
    Value ids = handler.get_node_id_to_ip_mapping(timestamp);
    // The key points into ids, so ids has to stay alive until the name and data have been copied
    // out.
    if (const Value* key = ids.find(Value(out.principal)); key && per_node.contains(*key)) {
        out.node = key->str();
        out.data = per_node.at(*key);
        return out;
    }
    const auto& first = per_node.as_map().entry(0);
    out.node = first.first.str();
    out.data = first.second;
    out.fell_back = true;
    return out;
}

// Does nothing unless the first node had to stand in, so callers can call it after each table
// without a test of their own.
void warn_fallback(const Chosen& c, std::string_view what) {
    if (c.fell_back)
        log().warning("No " + std::string(what) + " data found for principal node " + c.principal +
                      ". Using a random node instead.");
}

CommandHelp user_help(std::vector<std::string> text, std::string short_msg = "") {
    return CommandHelp(std::move(text), {.short_msg = std::move(short_msg),
                                         .usage = "[<username>]",
                                         .modifiers = {ModifierHelp("user", "Display output for a single user.")}});
}

// The users of the nodes selected, by name when the command's first word
// gives one (whatever it is: "like" included).
Value read_users(const CollectinfoLogHandler& handler, Words& line, const std::string& nodes) {
    // The nodes argument goes through unchanged: the user list asks for "principal" and the
    // statistics ask for "all". The name used is removed from the caller's line, so "u1 like x"
    // leaves "like x".
    GetAclController acl(handler);
    if (line.empty()) return acl.get_users(nodes);
    // Copied before the erase, which would leave a reference to the front word dangling.
    std::string name = line.front();
    line.erase(line.begin());
    return acl.get_user(name, nodes);
}

// One text for the three job commands, which accept the same words because they all run through
// jobs().
const char* const JOBS_USAGE =
    "[--flip] [--where <field>=<regex> [...]] [for <ns-substring> [<set-substring>]] [like <field-substring>] "
    "[trid <trid1> [<trid2>]]";

CommandHelp jobs_help(std::vector<std::string> text, std::string short_msg) {
    return CommandHelp(std::move(text), {.short_msg = std::move(short_msg),
                                         .usage = JOBS_USAGE,
                                         .modifiers = show_help::jobs_modifiers()});
}

}  // namespace

// ------------------------------------------------------------ pmap

ShowPmapController::ShowPmapController() {
    set_help(CommandHelp({"Displays partition map analysis of Zorvan cluster."}));
}

asio::awaitable<CommandResult> ShowPmapController::_do_default(Words) {
    Value data = log_handler().info_pmap();
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        // A snapshot without partition map data is passed over, so no empty table is printed for
        // it.
        Value pmap = entry_at(data, ts);
        if (has_data(pmap)) ShowView::show_pmap(pmap, snapshot, options_at(ts));
    });
    co_return CommandResult();
}

// ------------------------------------------------------------ users and roles

ShowUsersController::ShowUsersController() {
    modifiers = {"like"};
    set_help(help_rows::users().help());
    set_default_help(help_rows::users_default().help());
    // The statistics are a controller of their own, with their own modifiers and help, and do not
    // go through this class's default command.
    add_controller<ShowUsersStatsController>("statistics");
}

asio::awaitable<CommandResult> ShowUsersController::_do_default(Words line) {
    Value data = read_users(log_handler(), line, "principal");
    for (const std::string& ts : ascending_timestamps(data)) {
        // Only the principal was asked for, so the first entry is taken as the cluster's answer.
        Value users = first_node_entry(entry_at(data, ts));
        if (has_data(users)) ShowView::show_users(users, options_at(mods, ShowFlags{}, ts));
    }
    co_return CommandResult();
}

ShowUsersStatsController::ShowUsersStatsController() {
    modifiers = {"like"};
    set_help(user_help({"Displays users, open connections, and quota usage for the Zorvan cluster."},
                       "Displays users, open connections, and quota usage"));
}

asio::awaitable<CommandResult> ShowUsersStatsController::_do_default(Words line) {
    // Open connections and quota usage differ from node to node, so all nodes are read and the
    // whole node map goes to the view, not one entry of it.
    Value data = read_users(log_handler(), line, "all");
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_node = entry_at(data, ts);
        if (has_data(per_node)) ShowView::show_users_stats(snapshot, per_node, options_at(mods, ShowFlags{}, ts));
    });
    co_return CommandResult();
}

ShowRolesController::ShowRolesController() {
    modifiers = {"like"};
    set_help(help_rows::roles().help());
}

asio::awaitable<CommandResult> ShowRolesController::_do_default(Words) {
    // The controller is a temporary; the value it returns is kept for the loop below.
    Value data = GetAclController(log_handler()).get_roles();
    for (const std::string& ts : ascending_timestamps(data)) {
        Value roles = first_node_entry(entry_at(data, ts));
        if (has_data(roles)) ShowView::show_roles(roles, options_at(mods, ShowFlags{}, ts));
    }
    co_return CommandResult();
}

// ------------------------------------------------------------ modules and indexes

ShowUdfsController::ShowUdfsController() {
    modifiers = {"like"};
    set_help(help_rows::udfs().help());
}

// The words are ignored here: a "like" filter reaches the view through mods in options_at.
asio::awaitable<CommandResult> ShowUdfsController::_do_default(Words) {
    Value data = log_handler().info_meta_data("udf");
    for (const std::string& ts : ascending_timestamps(data)) {
        std::optional<Chosen> c = choose_principal(log_handler(), entry_at(data, ts), ts);
        // No node in this snapshot means neither a table nor a warning; the next snapshot is still
        // tried.
        if (!c) continue;
        ShowView::show_udfs(c->data, options_at(mods, ShowFlags{}, ts));
        warn_fallback(*c, "UDF");
    }
    co_return CommandResult();
}

ShowSIndexController::ShowSIndexController() {
    modifiers = {"like"};
    set_help(help_rows::sindex().help());
}

asio::awaitable<CommandResult> ShowSIndexController::_do_default(Words) {
    Value data = log_handler().info_statistics("sindex");
    for (const std::string& ts : ascending_timestamps(data)) {
        std::optional<Chosen> c = choose_principal(log_handler(), entry_at(data, ts), ts);
        if (!c) continue;
        // The view wants a plain list of records. A map such as {a: r1, b: r2} loses its keys and
        // becomes [r1, r2], a list is used as it stands, and any other kind leaves the list empty.
        Value records = Value::empty_list();
        if (c->data.is_map())
            for (const auto& [key, record] : c->data.as_map()) records.push_back(record);
        else if (c->data.is_sequence())
            records = c->data;
        // An empty list prints no table, but the fallback warning below is still given, since it
        // concerns the node and not the records.
        if (!records.empty()) ShowView::show_sindex(records, options_at(mods, ShowFlags{}, ts));
        warn_fallback(*c, "sindex");
    }
    co_return CommandResult();
}

// ------------------------------------------------------------ roster, best practices, racks

ShowRosterController::ShowRosterController() {
    modifiers = {"like", "diff", "for"};
    set_help(help_rows::roster().help());
}

asio::awaitable<CommandResult> ShowRosterController::_do_default(Words line) {
    ShowFlags flags;
    // Read once before the loop, so the tables of all snapshots have the same orientation.
    flags.flip = take_flip(line, mods, modifiers);
    Value data = GetConfigController(log_handler()).get_roster();
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        // There is no has_data test here, so the view also receives an entry that holds nothing.
        ShowView::show_roster(entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    co_return CommandResult();
}

ShowBestPracticesController::ShowBestPracticesController() {
    set_help(CommandHelp({"Displays any of Zorvan's violated \"best-practices\"."}));
}

asio::awaitable<CommandResult> ShowBestPracticesController::_do_default(Words) {
    Value data = log_handler().info_meta_data("best_practices");
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value failed = entry_at(data, ts);
        if (has_data(failed)) ShowView::show_best_practices(snapshot, failed, options_at(ts));
    });
    co_return CommandResult();
}

ShowRacksController::ShowRacksController() {
    set_help(CommandHelp({"Displays rack information for a rack-aware cluster"}));
}

asio::awaitable<CommandResult> ShowRacksController::_do_default(Words) {
    Value data = log_handler().info_getconfig("racks");
    for (const std::string& ts : ascending_timestamps(data)) {
        std::optional<Chosen> c = choose_principal(log_handler(), entry_at(data, ts), ts);
        // A chosen node without rack data is skipped before the warning, so a fallback is only
        // reported beside a table that was printed.
        if (!c || !has_data(c->data)) continue;
        // The view takes a map by node, so the single node's data is wrapped again under its own
        // key.
        ShowView::show_racks(Value(Map{{Value(c->node), c->data}}), options_at(ts));
        warn_fallback(*c, "racks");
    }
    co_return CommandResult();
}

// ------------------------------------------------------------ jobs

ShowJobsController::ShowJobsController() {
    modifiers = {"like", "for", "trid"};
    set_help(help_rows::jobs().help());
    // Help for the bare command, which runs all three job reports; each subcommand below carries
    // its own text.
    set_default_help(CommandHelp({"Displays scans, queries, and sindex-builder jobs."}));
    // The three commands differ only in the module name and title they pass to jobs(). The module
    // name must match the key in the bundle's job data exactly.
    add_command("scans", &ShowJobsController::do_scans,
                jobs_help({"Displays scan jobs. For easier viewing run \"page on\" first. Removed in server v. 6.0 "
                           "and later."},
                          "Displays scan jobs. Removed in server v. 6.0 and later"));
    add_command("queries", &ShowJobsController::do_queries,
                jobs_help({"Displays query jobs. For easier viewing run \"page on\" first."}, "Displays query jobs"));
    add_command("sindex-builder", &ShowJobsController::do_sindex_builder,
                jobs_help({"Displays sindex-builder jobs. Removed in server v. 5.7 and later."},
                          "Displays sindex-builder jobs. Removed in server v. 5.7 and later"));
}

// Prints one module's jobs, one table per snapshot. The data is stored by node and then module, so
// the loop turns it round to {node: jobs} for the wanted module before filtering and printing.
CommandResult ShowJobsController::jobs(Words line, const std::string& module, const std::string& title) {
    const std::vector<std::string> names(modifiers.begin(), modifiers.end());
    // Parsing must come first: it is given mods, and both the trid words and the "for" words are
    // read from mods afterwards.
    JobsMods jobs_mods = parse_jobs_mods(line, names, mods);
    Value data = log_handler().info_meta_data("jobs");
    // Stays unset unless at least one transaction id was given, so that the view can tell no
    // filter from a list of ids.
    std::optional<std::vector<std::string>> trid;
    if (auto it = mods.find("trid"); it != mods.end() && !it->second.empty()) trid = it->second;
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_node = entry_at(data, ts);
        // Leaves the lambda only: this snapshot is skipped and the others go on.
        if (!has_data(per_node) || !per_node.is_map()) return;
        // Module first: {module: {node: {transaction id: job}}}; only one module is wanted.
        Value jobs;
        // With {n1: {scan: S, query: Q}, n2: {query: R}} and module "scan", the result is {n1: S};
        // n2 is left out rather than given an empty entry. With "sindex-builder" no node matches
        // and jobs stays none.
        for (const auto& [node, modules] : per_node.as_map()) {
            const Value* part = modules.is_map() ? modules.find(Value(module)) : nullptr;
            if (!part) continue;
            // Made at the first match, so none still means that no node has the module.
            if (jobs.is_none()) jobs = Value::empty_map();
            jobs[node] = *part;
        }
        // Filtering needs a map, so it is skipped for none. The view is called either way and
        // receives the none value with the title.
        if (!jobs.is_none()) filter_jobs(jobs, mods["for"], jobs_mods.where);
        ShowFlags flags;
        flags.flip = jobs_mods.flip;
        ShowView::show_jobs(title, snapshot, jobs, trid, options_at(mods, flags, ts));
    });
    return CommandResult();
}

CommandResult ShowJobsController::do_scans(Words line) { return jobs(std::move(line), "scan", "Scan Jobs"); }
CommandResult ShowJobsController::do_queries(Words line) { return jobs(std::move(line), "query", "Query Jobs"); }
CommandResult ShowJobsController::do_sindex_builder(Words line) {
    return jobs(std::move(line), "sindex-builder", "SIndex Builder Jobs");
}

asio::awaitable<CommandResult> ShowJobsController::_do_default(Words line) {
    // Each call gets its own copy of the words, so what one report takes out while parsing is
    // still there for the next. The mods member is not copied and is shared by all three.
    do_scans(line);
    do_queries(line);
    do_sindex_builder(line);
    co_return CommandResult();
}

// ------------------------------------------------------------ stop-writes

ShowStopWritesController::ShowStopWritesController() {
    modifiers = {"for"};
    set_help(help_rows::stop_writes().help());
}

asio::awaitable<CommandResult> ShowStopWritesController::_do_default(Words) {
    // A copy, taken once; it is an empty list when no "for" was given. The first word selects the
    // namespace and the second the set.
    const std::vector<std::string> for_words = mods["for"];
    GetStatisticsController stats(log_handler());
    GetConfigController config(log_handler());
    Value service = stats.get_service();
    Value ns_stats = Value::empty_map();
    Value ns_config = Value::empty_map();
    // With both a namespace and a set given, the namespace tables stay empty, so that the summary
    // is not filled with namespace entries nobody asked for. "for test" reads them; "for test
    // demo" does not.
    if (for_words.size() < 2) {
        ns_stats = stats.get_namespace(for_words);
        ns_config = config.get_namespace(for_words);
    }
    // The set tables are read in both cases, with the full list of words.
    Value set_stats = stats.get_sets(for_words);
    Value set_config = config.get_sets(for_words);
    // The service statistics lead the walk: a time that appears only in the namespace or set data
    // is not visited.
    for (const std::string& ts : ascending_timestamps(service)) {
        Value service_at = entry_at(service, ts);
        if (!has_data(service_at)) continue;
        std::shared_ptr<CollectinfoSnapshot> snapshot = log_handler().get_cinfo_log_at(ts);
        // The view needs the snapshot object itself, so a time without one is passed over and the
        // next is tried.
        if (!snapshot) continue;
        Value ns_stats_at = entry_at(ns_stats, ts);
        Value set_stats_at = entry_at(set_stats, ts);
        // The order is service, namespace statistics, namespace config, set statistics, set
        // config. They are all of one type, so the compiler will not notice two that are swapped.
        StopWritesDict summary = create_stop_writes_summary(service_at, ns_stats_at, entry_at(ns_config, ts),
                                                            set_stats_at, entry_at(set_config, ts));
        ShowView::show_stop_writes(summary, *snapshot, options_at(ts));
        // One summary is printed, for the first time in the walk that has both service data and a
        // snapshot; times that were skipped do not count.
        break;
    }
    co_return CommandResult();
}

// ------------------------------------------------------------ user agents

ShowUserAgentsController::ShowUserAgentsController() {
    set_help(CommandHelp({"Display user agent information"}));
}

// Decodes the base64 text and splits it at commas: the second part is the client version and the
// last is the application id. "a,b,c" gives "b" and "c", and "a,b,c,d" gives "b" and "d".
Value user_agent_record(const Value& entry) {
    const Value& encoded = entry.get(Value("user-agent"));
    // Thrown reasons end up in the log: the report catches them entry by entry.
    if (!encoded.is_text()) throw std::runtime_error("no user-agent text");
    std::string decoded = base64_decode(encoded.as_text());
    // Base64 can hold any bytes, so the result is checked before it is split and passed on as
    // text.
    if (!is_valid_utf8(decoded)) throw std::runtime_error("the decoded user agent is not UTF-8 text");
    std::vector<std::string> parts = split(decoded, ",");
    Value record = Value::empty_map();
    // With fewer than three parts the fields cannot be told apart, so both become "unknown" and
    // the entry still counts. "a,b" takes this path.
    if (parts.size() < 3) {
        record["client_version"] = "unknown";
        record["app_id"] = "unknown";
    } else {
        record["client_version"] = strip_string(parts[1]);
        record["app_id"] = strip_string(parts.back());
    }
    // A count that is missing or will not convert rejects the whole entry, even when its text was
    // decoded.
    std::optional<Value> count = convert_value(entry.get(Value("count")), ValueType::Int);
    if (!count || !count->is_int()) throw std::runtime_error("the count is not a whole number");
    record["count"] = *count;
    return record;
}

asio::awaitable<CommandResult> ShowUserAgentsController::_do_default(Words) {
    Value data = GetUserAgentsController(log_handler()).get_user_agents();
    std::vector<std::string> timestamps = ascending_timestamps(data);
    if (timestamps.empty()) co_return CommandResult();
    // The last of the ascending times is the newest. This is a reference into timestamps, which
    // must not change while ts is in use.
    const std::string& ts = timestamps.back();
    std::shared_ptr<CollectinfoSnapshot> snapshot = log_handler().get_cinfo_log_at(ts);
    if (!snapshot) co_return CommandResult();
    Value per_node = entry_at(data, ts);
    Value records = Value::empty_map();
    for (const auto& [node, entries] : per_node.as_map()) {
        Value list = Value::empty_list();
        if (entries.is_sequence()) {
            for (const Value& entry : entries.as_list()) {
                // The try stands inside the loop, so a bad entry costs only itself: if the second
                // of three fails, the first and third are still listed.
                try {
                    list.push_back(user_agent_record(entry));
                } catch (const std::exception& e) {
                    log().error(std::string("Error processing user agent data: ") + e.what());
                }
            }
        }
        // A node whose entries were all rejected, or were no list, keeps its place with an empty
        // list.
        records[node] = std::move(list);
    }
    ShowView::show_user_agents(*snapshot, records, options_at(ts));
    co_return CommandResult();
}

// ------------------------------------------------------------ masking

ShowMaskingController::ShowMaskingController() {
    // These names are declared to the framework, but the default command does not read the filters
    // from the groups made from them.
    modifiers = {"namespace", "set"};
    set_help(CommandHelp({"Display masking rules", "Shows all configured data masking rules from collectinfo. "
                                                   "Rules can be filtered by namespace",
                          "and set."},
                         {.short_msg = "Display masking rules",
                          .usage = "[namespace <namespace> [set <set>]]",
                          .modifiers = {ModifierHelp("namespace", "Filter by namespace"),
                                        ModifierHelp("set", "Filter by set")}}));
}

asio::awaitable<CommandResult> ShowMaskingController::_do_default(Words line) {
    // The words themselves, not the framework's modifier groups: a word
    // after "namespace" or "set" is that filter, wherever it stands.
    const Words& words = line;
    std::optional<std::string> ns_filter, set_filter;
    for (size_t i = 0; i < words.size(); ++i) {
        // A filter word at the very end has no value after it and is ignored; words[++i] below
        // relies on this check to stay in range.
        if (i + 1 >= words.size()) break;
        if (words[i] == "namespace") {
            // The value is stepped over, so it is not read as a filter word itself: "namespace
            // set" filters on a namespace called "set". A repeated filter replaces the earlier
            // one.
            ns_filter = words[++i];
        } else if (words[i] == "set") {
            set_filter = words[++i];
        }
    }
    // Checked after all the words are read, so "set s namespace n" is accepted, and before any
    // data is fetched.
    if (set_filter && !ns_filter) throw ShellException("Set filter can only be used with namespace filter");
    Value data = GetMaskingRulesController(log_handler()).get_masking_rules();
    std::vector<std::string> timestamps = ascending_timestamps(data);
    if (timestamps.empty()) co_return CommandResult();
    const std::string& ts = timestamps.back();
    Value rules;
    const Value per_node = entry_at(data, ts);
    // The first node with a non-empty list speaks for the cluster; the lists of several nodes are
    // not merged.
    for (const auto& [node, node_rules] : per_node.as_map()) {
        if (node_rules.is_sequence() && !node_rules.empty()) {
            rules = node_rules;
            break;
        }
    }
    // No rules on any node prints nothing. Rules that are all filtered out below are a different
    // case: the view is still called, with an empty list.
    if (rules.is_none()) co_return CommandResult();
    if (ns_filter || set_filter) {
        Value kept = Value::empty_list();
        for (const Value& rule : rules.as_list()) {
            // The "ns" key wins over "namespace" when a rule has both. A rule with neither gets an
            // empty name, so it fails any filter that is not empty.
            std::string ns = rule.contains(Value("ns"))          ? rule.get(Value("ns")).str()
                             : rule.contains(Value("namespace")) ? rule.get(Value("namespace")).str()
                                                                 : "";
            std::string set = rule.contains(Value("set")) ? rule.get(Value("set")).str() : "";
            // Names are compared whole and with case, and a rule must pass both filters when both
            // are given.
            if (ns_filter && ns != *ns_filter) continue;
            if (set_filter && set != *set_filter) continue;
            kept.push_back(rule);
        }
        rules = std::move(kept);
    }
    ShowView::show_masking_rules(rules, options_at(ts));
    co_return CommandResult();
}

}  // namespace zv::collectinfo
