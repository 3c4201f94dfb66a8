/*
 * Runs the health command: it gathers cluster and host data into one tree, hands the tree to the
 * health checker, runs the rules over it and prints the outcome. Each snapshot fans out every row
 * of a source table plus one request for host statistics, and a row that fails is left out instead
 * of ending the run. The checker, the time of the last collection and its snapshot count outlive a
 * single run, so a repeat soon after can skip the gathering. Within a run the tree must be handed
 * to the checker before the rules are executed.
 */
#include "lib/live_cluster/health_check_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lib/health/health_checker.h"
#include "lib/health/input_tree.h"
#include "lib/health/key_plans.h"
#include "lib/health/query.h"
#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/live_cluster/client/host/sys_stats.h"
#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/ssh_options.h"
#include "lib/live_cluster/ssh_options_help.h"
#include "lib/utils/async.h"
#include "lib/utils/helper_threads.h"
#include "lib/utils/logger.h"
#include "lib/utils/sys_data.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/health_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.health_check_controller"); }

using health::HealthSourceRow;

// The per-node data of one row of the gathering table: {node: data}.
asio::awaitable<Value> fetch_row(std::shared_ptr<Cluster> cluster, const HealthSourceRow& row) {
    const std::string& source = row.source;
    // Copied so that the lambdas below own their argument and do not refer back to the row.
    const std::string arg = row.argument;
    // These two sources go through the getters instead of a bare node call, so they arrive with
    // the getters' rules applied: failed nodes are already dropped, and index statistics are
    // joined with the index listing.
    if (source == "get_sindex") {
        GetStatisticsController getter(cluster);
        co_return co_await getter.get_sindex();
    }
    if (source == "get_roster") {
        GetConfigController getter(cluster);
        co_return co_await getter.get_roster();
    }
    // Stays unset until a source name matches. A name in the table without a branch here throws,
    // which the caller sees as one failed row: it is logged at debug level and the other rows go
    // on. A new kind of source therefore needs a branch here as well as a table row.
    Cluster::NodeCall call;
    if (source == "info_statistics") call = [](Node& n) { return n.info_statistics(); };
    else if (source == "info_all_namespace_statistics") call = [](Node& n) { return n.info_all_namespace_statistics(); };
    else if (source == "info_all_set_statistics") call = [](Node& n) { return n.info_all_set_statistics(); };
    else if (source == "info_bin_statistics") call = [](Node& n) { return n.info_bin_statistics(); };
    else if (source == "info_XDR_statistics") call = [](Node& n) { return n.info_XDR_statistics(); };
    else if (source == "info_all_dc_statistics") call = [](Node& n) { return n.info_all_dc_statistics(); };
    else if (source == "info_get_config") call = [arg](Node& n) { return n.info_get_config(arg); };
    else if (source == "info_xdr_config") call = [](Node& n) { return n.info_xdr_config(); };
    else if (source == "info_xdr_dcs_config") call = [](Node& n) { return n.info_xdr_dcs_config(); };
    else if (source == "info_racks") call = [](Node& n) { return n.info_racks(); };
    else if (source == "info_get_originalconfig") call = [arg](Node& n) { return n.info_get_originalconfig(arg); };
    else if (source == "info") call = [arg](Node& n) { return n.info(arg); };
    else if (source == "info_service_list") call = [](Node& n) { return n.info_service_list(); };
    else if (source == "info_peers_flat_list") call = [](Node& n) { return n.info_peers_flat_list(); };
    else if (source == "info_udf_list") call = [](Node& n) { return n.info_udf_list(); };
    else if (source == "info_health_outliers") call = [](Node& n) { return n.info_health_outliers(); };
    else throw std::logic_error("no node call for the health source " + source);
    NodeDict<Value> replies = co_await cluster->call_node_method_async(NodeSelector::all(), call);
    Value data = to_value(std::move(replies));
    if (source == "info" && arg == "edition") {
        // The edition's short form; nodes without one are left out.
        Value editions = Value::empty_map();
        // Error objects are not text, so failed nodes drop out here together with empty replies.
        // Of three nodes answering with an edition text, an empty text and an error, only the
        // first stays in the map.
        for (const auto& [node, text] : data.as_map())
            if (text.is_text() && !text.as_text().empty())
                editions.as_map().set(node, Value(convert_edition_to_shortform(text.as_text())));
        data = std::move(editions);
    }
    co_return data;
}

// One row's input, made into a tree of its own: the snapshot's, under the
// row's component path.
asio::awaitable<Value> fetch_part(std::shared_ptr<Cluster> cluster, const HealthSourceRow& row, std::string snapshot,
                                  Value& part) {
    Value raw = co_await fetch_row(std::move(cluster), row);
    // The reply that brought the row's last data holds other requests'
    // answers too, which make the next trip's requests: two turns of the
    // loop let those go out before this work.
    auto executor = co_await asio::this_coro::executor;
    for (int turn = 0; turn < 2; ++turn) {
        auto later = asio::post(executor, asio::use_awaitable);
        co_await std::move(later);
    }
    // Set only once the replies are in, so a fetch that throws leaves the caller's slot as it was.
    part = Value::empty_map();
    health::create_health_input_dict(std::move(raw), part, row.plan, {snapshot, row.component, row.sub_component()});
    // The result travels through the part reference. The returned value is a placeholder that
    // gives this task the same type as fetch_system, so both fit in one task list.
    co_return Value();
}

// Asks the nodes for the statistics of their hosts and returns {node: {section: data}}. The SSH
// options move into the call object, which stays in this coroutine's frame until the replies are
// in.
asio::awaitable<Value> fetch_system(std::shared_ptr<Cluster> cluster, SSHOptions ssh) {
    Cluster::NodeCall call = [ssh = std::move(ssh)](Node& n) {
        std::vector<std::string> every_section;
        return n.info_system_statistics(every_section, ssh.enable, ssh.config);
    };
    NodeDict<Value> replies = co_await cluster->call_node_method_async(NodeSelector::all(), call);
    co_return to_value(std::move(replies));
}

// A word after an option, stripped of blanks and then quotes; none when absent.
std::optional<std::string> stripped(const Value& v) {
    // An absent option arrives as a null value, and this test turns it into no value at all, which
    // the caller can tell from a given word.
    if (!v.is_text()) return std::nullopt;
    return strip_string(v.as_text());
}

}  // namespace

// Only describes the options; _do_default reads them. The two must be changed together, including
// the defaults shown for -n and -s, which repeat the fallbacks of 1 passed there.
HealthCheckController::HealthCheckController() {
    std::vector<ModifierHelp> modifiers = {
        ModifierHelp("-f", "Query file path", "inbuilt health queries."),
        ModifierHelp("-o",
                     "Output file path. This parameter works if Query file path provided, otherwise health command "
                     "will work in interactive mode."),
        ModifierHelp("-v", "Enable to display extra details of assert errors."),
        ModifierHelp("-d", "Enable to display extra details of exceptions."),
        ModifierHelp("-n", "Number of snapshots", "1"),
        ModifierHelp("-s", "Sleep time in seconds between each snapshot", "1 sec"),
        ModifierHelp("-oc",
                     "Output filter Category. This parameter works if Query file path provided, otherwise health "
                     "command will work in interactive mode. Format: string of dot (.) separated category levels"),
        ModifierHelp("-wl",
                     "Output filter Warning level. Expected value CRITICAL or WARNING or INFO. This parameter works if "
                     "Query file path provided, otherwise health command will work in interactive mode."),
    };
    for (auto& m : ssh_options_modifier_help()) modifiers.push_back(std::move(m));
    set_help(CommandHelp(
        {"Displays health summary. If remote server System credentials provided, then it will collect remote system "
         "stats and analyze that also. If credentials are not available then it will collect only localhost system "
         "statistics.",
         "Note: This command is deprecated and is no longer actively maintained. It will be removed in a future "
         "release."},
        {.short_msg = "Displays health summary (deprecated)",
         .usage = "[-dv] [-f <query_file>] [-o <output_file>] [-n <num_snapshots>] [-s <sleep_seconds>] "
                  "[-oc <output_filter_category>] [-wl <output_filter_warn_level>] [" +
                  std::string(SSH_OPTIONS_USAGE) + "]",
         .hide = true,
         .modifiers = std::move(modifiers)}));
}

// Reads the options, gathers a new tree or keeps the checker's present one, then executes the
// rules and prints what they found. The option values are all taken before the first suspension.
asio::awaitable<CommandResult> HealthCheckController::_do_default(Words words) {
    log().warning(
        "The 'health' command is deprecated and is no longer actively maintained. It will be removed in a future "
        "release.");
    const std::vector<std::string> none;
    // The null fallback marks an absent option; the is_text checks further down then leave the
    // matching file or filter unset.
    auto text = [&](std::string_view arg) { return get_arg_and_delete_from_mods(words, arg, ValueType::Text, Value(), none, mods); };
    auto whole = [&](std::string_view arg, Value fallback) {
        return get_arg_and_delete_from_mods(words, arg, ValueType::Int, std::move(fallback), none, mods);
    };
    auto flag = [&](std::string_view arg) { return check_arg_and_delete_from_mods(words, arg, false, none, mods); };

    std::optional<std::string> output_file = stripped(text("-o"));
    Value snapshots_value = whole("-n", Value(1));
    Value pause_value = whole("-s", Value(1));
    bool verbose = flag("-v");
    bool debug = flag("-d");
    Value category_value = text("-oc");
    Value level_value = text("-wl");
    SSHOptions ssh = take_ssh_options(words, mods, none);
    std::optional<std::string> rule_file = stripped(text("-f"));
    // A rule file may also be given without -f, as the front word. This is looked at after all
    // options have been read, and an explicit -f wins.
    if (!rule_file && !words.empty()) rule_file = strip_string(words.front());

    std::vector<std::string> category_filter;
    // The category is cut at its dots and each level is stripped and put in upper case, so
    // "network.latency" becomes the two levels NETWORK and LATENCY.
    if (category_value.is_text())
        for (const auto& level : split(category_value.as_text(), ".")) category_filter.push_back(upper(strip_string(level)));
    std::optional<std::string> level_filter;
    if (level_value.is_text()) level_filter = upper(strip_string(level_value.as_text()));

    // Clamped while still a wide integer, so the cast to int cannot overflow. A count of 5000
    // becomes 1000 and -3 becomes 0, which gathers no snapshot and leaves the tree empty; a value
    // that is not an integer counts as 1. The pause is held to at most one day in the same way.
    int count = snapshots_value.is_int() ? static_cast<int>(std::clamp<Int>(snapshots_value.as_int(), 0, 1000)) : 1;
    int pause = pause_value.is_int() ? static_cast<int>(std::clamp<Int>(pause_value.as_int(), 0, 86400)) : 1;

    HealthChecker& checker = *health_checker();
    // The built-in rules are read on a helper thread while the input is
    // gathered, once for the mode; a reading that fails leaves the run to
    // read them itself.
    std::optional<Started<std::shared_ptr<const health::RulesRead>>> reading;
    // Nothing is read ahead when the user names a rule file or when an earlier run has left its
    // reading with the checker.
    if (!rule_file && !checker.builtin_reading()) {
        auto read = off_loop_until_stopped<std::shared_ptr<const health::RulesRead>>([](const std::atomic<bool>& stop) {
            // A failure becomes a null pointer, so awaiting the reading later does not throw and
            // the command carries on.
            try {
                return health::read_rules_ahead(health::QUERIES, stop);
            } catch (const std::exception&) {
                return std::shared_ptr<const health::RulesRead>();
            }
        });
        auto executor = co_await asio::this_coro::executor;
        reading.emplace(executor, std::move(read));
    }
    auto& last = last_snapshot_collection_time();
    auto now = std::chrono::steady_clock::now();
    // The tree is reused only when it is at most 60 seconds old and holds the same number of
    // snapshots. After a run with -n 1, another 40 seconds later reuses it, while -n 3 gathers
    // afresh.
    if (!last || now - *last > std::chrono::seconds(60) || count != last_snapshot_count()) {
        Value tree = co_await gather(count, pause, std::move(ssh));
        // The dump has to come first: it records the tree as gathered, before h_eval works on it
        // and before it is moved into the checker.
        if (const char* key = std::getenv("FEATKEY"); key && *key) write_health_input_dump(INPUT_DUMP_FILE, tree);
        health::h_eval(tree);
        checker.set_health_input_data(std::move(tree));
        // Taken anew instead of using the earlier reading of the clock, so the age counts from the
        // end of the gathering. A long collection would otherwise be out of date as soon as it
        // finished. Both marks are set last, so a gathering that throws does not pass for a fresh
        // one.
        last = std::chrono::steady_clock::now();
        last_snapshot_count() = count;
    } else {
        log().info("Using previous collected snapshot data since it is not older than 1 minute.");
    }
    data_gathered();

    if (reading) {
        // Awaited only after the gathering, so the run waits just for whatever part of the reading
        // is still unfinished.
        auto taking = reading->take();
        checker.keep_builtin_reading(co_await std::move(taking));
    }
    // Without a rule file the built-in rules apply, and a null reading makes the checker read them
    // itself.
    Value result = checker.execute(rule_file, nullptr, checker.builtin_reading().get());
    if (result.is_map() && !result.empty())
        HealthView::print_health_output(result, verbose, debug, output_file, category_filter, level_filter);
    if (!verbose) log().info("Please use -v option for more details on failure. \n");
    co_return CommandResult();
}

// Takes the snapshots one after another into a single tree. The tree and the SSH options live in
// this frame, and gather_snapshot borrows both by reference while it is awaited.
asio::awaitable<Value> HealthCheckController::gather(int count, int pause, SSHOptions ssh) {
    log().info("Collecting " + std::to_string(count) + " collectinfo snapshot. Use -n to set number of snapshots.");
    Value tree = Value::empty_map();
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < count; ++i) {
        co_await gather_snapshot(i, tree, ssh);
        log().info("Snapshot " + std::to_string(i + 1));
        // An awaited pause, so an interrupt ends the command here too.
        asio::steady_timer timer(executor, std::chrono::seconds(pause));
        // The pause follows each snapshot, the last one too, so -n 3 -s 2 adds six seconds to the
        // gathering.
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return tree;
}

// Fans out all rows and the host request together, waits until each has settled, then joins the
// parts into the tree and adds the host sections last.
asio::awaitable<void> HealthCheckController::gather_snapshot(int number, Value& tree, const SSHOptions& ssh) {
    // The key heads every path written below, which keeps the data of one snapshot apart from that
    // of the next in the shared tree.
    std::string snapshot = health::create_snapshot_key(static_cast<uint64_t>(number));
    std::shared_ptr<Cluster> c = shared_cluster();
    const auto& rows = health::health_source_rows();
    // Each row's input is made as its replies come in, while the rows that
    // wait for more trips are still out, and joined in the rows' order at
    // the end.
    std::vector<Value> parts(rows.size());
    std::vector<asio::awaitable<Value>> tasks;
    tasks.reserve(rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) tasks.push_back(fetch_part(c, rows[i], snapshot, parts[i]));
    // Must stay last: the outcomes are matched to rows by index, and the host result is read from
    // the back.
    tasks.push_back(fetch_system(c, ssh));
    // Failures come back as outcomes instead of being thrown, so one bad row does not cost the
    // others. Waiting for all tasks also keeps the parts alive for as long as they are written to.
    std::vector<Outcome<Value>> outcomes = co_await gather_settled(std::move(tasks));

    for (size_t i = 0; i < rows.size(); ++i) {
        if (!outcomes[i].ok()) {
            log().debug("Health source " + rows[i].source + " " + rows[i].argument + " failed, left out");
            continue;
        }
        // Joining by row index makes the tree independent of the order in which replies arrived.
        health::merge_input_part(std::move(parts[i]), tree);
    }

    const Outcome<Value>& system = outcomes.back();
    // Without host data the snapshot simply has no host sections; the rows joined above stay in
    // the tree.
    if (!system.ok() || !system.value || !system.value->is_map()) co_return;
    // Turns {node: {section: data}} into {section: {node: data}}, since the steps below work on
    // one section across all nodes. If nodes A and B both report "free-m", the flipped map holds
    // one "free-m" entry with A and B under it.
    Value by_section = flip_keys(*system.value);
    if (!by_section.is_map()) co_return;
    for (const auto& row : health::health_system_rows()) {
        const Value* section = by_section.find(Value(row.section));
        if (!section) continue;
        // The guard is set around each section, so data that cannot be restructured costs that
        // section only.
        try {
            Value data = restructure_sys_data(*section, row.section);
            // This section's figures are in megabytes, as free -m prints them, and are converted
            // so that the tree holds bytes.
            if (row.section == "free-m") data = mbytes_to_bytes(std::move(data));
            health::KeyPlan plan = row.plan;
            health::create_health_input_dict(std::move(data), tree, plan, {snapshot, "SYSTEM", row.sub_component},
                                             row.forced);
        } catch (const std::exception& e) {
            log().debug("Host section " + row.section + " left out: " + e.what());
        }
    }
}

}  // namespace zv
