/*
 * Runs the `features`, `summary` and `health` commands on a loaded bundle. The log handler returns
 * each stanza keyed by timestamp; a command picks the timestamps it needs, passes the data cut out
 * for them to a shared calculation and hands the result to a view. `features` goes through the
 * snapshots one by one, `summary` uses the newest, and `health` merges them into one input tree.
 * That tree is laid out by the table in input_rows, built on the first run and then kept by the
 * health checker, so later runs just execute rules.
 */
#include "lib/collectinfo_analyzer/report_controllers.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/collectinfo_analyzer/analyzer_support.h"
#include "lib/health/health_checker.h"
#include "lib/health/input_dump.h"
#include "lib/health/input_tree.h"
#include "lib/help_rows.h"
#include "lib/utils/common/features.h"
#include "lib/utils/common/summary.h"
#include "lib/utils/helper_threads.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/health_view.h"
#include "lib/view/show_view.h"
#include "lib/view/summary_view.h"

namespace zv::collectinfo {

namespace {

Logger& log() { return get_logger("lib.collectinfo_analyzer.report_controllers"); }

}  // namespace

// ---------------------------------------------------------------- features

FeaturesController::FeaturesController() {
    modifiers = {"like"};
    set_help(help_rows::features().help());
}

// The six stanzas are read once for the whole bundle, and the callback cuts out the part for its
// timestamp. Service statistics drive the loop, so the snapshots shown follow from that stanza.
asio::awaitable<CommandResult> FeaturesController::_do_default(Words) {
    const CollectinfoLogHandler& h = log_handler();
    Value service_stats = h.info_statistics("service");
    Value ns_stats = h.info_statistics("namespace");
    Value dc_stats = h.info_statistics("dc");
    Value service_config = h.info_getconfig("service");
    Value ns_config = h.info_getconfig("namespace");
    Value security_config = h.info_getconfig("security");
    for_each_snapshot(h, service_stats, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value service_at = entry_at(service_stats, ts);
        Value ns_at = entry_at(ns_stats, ts);
        Value features = find_nodewise_features(service_at, ns_at, entry_at(dc_stats, ts), entry_at(service_config, ts),
                                                entry_at(ns_config, ts), entry_at(security_config, ts));
        // The features go through the config view, since they have the same shape of one set of
        // named values per node. The words after `like` reach it through mods.
        ShowView::show_config("Features", features, snapshot, options_at(mods, ShowFlags{}, ts));
    });
    co_return CommandResult();
}

// ---------------------------------------------------------------- summary

SummaryController::SummaryController() {
    set_help(help_rows::summary().help());
}

namespace {

// "V-", "P-" or "S-" before the build by the edition's name; the bare build
// for any other edition.
std::string server_version(const std::string& build, const std::string& edition) {
    // Lowercasing makes the match independent of case, and a substring is enough. Build 6.4.0 with
    // an edition text containing "Pellion" gives "P-6.4.0", and an empty edition gives "6.4.0".
    std::string e = lower(edition);
    if (e.find("valorum") != std::string::npos) return "V-" + build;
    if (e.find("pellion") != std::string::npos) return "P-" + build;
    if (e.find("sartine") != std::string::npos) return "S-" + build;
    return build;
}

}  // namespace

// Builds the cluster summary for a single point in time. Names, operating systems and editions are
// optional extras: if they can't be read, the summary is still printed without them.
asio::awaitable<CommandResult> SummaryController::_do_default(Words line) {
    bool list_view = check_arg_and_delete_from_mods(line, "-l", false, {}, mods);
    const CollectinfoLogHandler& h = log_handler();
    Value service_stats = h.info_statistics("service");
    // Service statistics decide which snapshot is the newest, and the other stanzas are then read
    // at that same timestamp, so figures from different times are not mixed. Without service
    // statistics the command ends with no output.
    std::vector<std::string> timestamps = ascending_timestamps(service_stats);
    if (timestamps.empty()) co_return CommandResult();
    const std::string ts = timestamps.back();
    std::shared_ptr<CollectinfoSnapshot> snapshot = h.get_cinfo_log_at(ts);

    Value cluster_names = Value::empty_map();
    try {
        // The snapshot pointer may be null, and reading the names may throw. Both leave an empty
        // map, so the nodes simply get no cluster name.
        if (snapshot) cluster_names = to_value(snapshot->get_cluster_name());
    } catch (const std::exception&) {
        cluster_names = Value::empty_map();
    }
    Value builds = entry_at(h.info_meta_data("zvd_build"), ts);
    Value editions = entry_at(h.info_meta_data("edition"), ts);
    Value metadata = Value::empty_map();
    // The three maps are created up front, so that they exist for create_summary even when no
    // build information was collected.
    metadata["server_build"] = Value::empty_map();
    metadata["server_version"] = Value::empty_map();
    metadata["cluster_name"] = Value::empty_map();
    if (builds.is_map()) {
        for (const auto& [node, build] : builds.as_map()) {
            // A node without a build text is left out of all three maps, so its cluster name is
            // not recorded either.
            if (!build.is_text() || build.as_text().empty()) continue;
            const Value& edition = editions.get(node);
            metadata["server_build"][node] = build;
            metadata["server_version"][node] =
                server_version(build.as_text(), edition.is_text() ? edition.as_text() : "");
            const Value& name = cluster_names.get(node);
            if (name.is_text() && !name.as_text().empty()) metadata["cluster_name"][node] = name;
        }
    }
    Value os_versions = Value::empty_map();
    try {
        Value uname = entry_at(h.get_sys_data("uname"), ts);
        Value lsb = entry_at(h.get_sys_data("lsb"), ts);
        if (has_data(uname) && lsb.is_map()) {
            for (const auto& [node, lsb_value] : lsb.as_map()) {
                // The entry is made before the test, so a node that lacks either half keeps an
                // empty map instead of having no key at all.
                os_versions[node] = Value::empty_map();
                const Value& uname_value = uname.get(node);
                if (lsb_value.is_none() || uname_value.is_none()) continue;
                // Both halves are needed for the line: the description "Debian 12" and the kernel
                // release "6.1.0" give "Debian 12 (6.1.0)".
                os_versions[node]["description"] = lsb_value.get(Value("description")).str() + " (" +
                                                   uname_value.get(Value("kernel_release")).str() + ")";
            }
        }
    } catch (const std::exception&) {
        // The operating-system line is a courtesy: what was built so far stands.
    }
    // Stands after the try block on purpose, so that nodes handled before an exception keep their
    // text.
    metadata["os_version"] = std::move(os_versions);

    Value service_at = entry_at(service_stats, ts);
    Value ns_at = entry_at(h.info_statistics("namespace"), ts);
    SummaryDict summary = create_summary(service_at, ns_at, entry_at(h.info_statistics("dc"), ts), metadata,
                                         entry_at(h.info_getconfig("service"), ts),
                                         entry_at(h.info_getconfig("namespace"), ts),
                                         entry_at(h.info_getconfig("security"), ts),
                                         entry_at(h.info_meta_data("feature-key"), ts));
    SummaryView::print_summary(summary, list_view);
    co_return CommandResult();
}

// ---------------------------------------------------------------- health

namespace {

using health::KeyPlan;
namespace plan = health::plan;

// Names the handler call that read_row makes for a row. A new value needs a case there as well.
enum class Getter { Statistics, Config, OriginalConfig, Metadata, System };

// One line of the health input table: where a stanza is read, under which component and
// sub-component it is filed, and how its own levels map to keys. The pointers refer to string
// literals, so nothing here owns or frees them.
struct InputRow {
    Getter getter;
    const char* stanza;
    const char* component;
    const char* sub_component;
    // Passed on by build_input as ForceNewKeys::Yes or No. In the table iostat, interrupts and
    // scheduler are the rows that set it to false.
    bool forced;
    KeyPlan key_plan;
};

KeyPlan nodes() { return {plan::cluster(), plan::node()}; }
// One separator divides the node levels from the rest, and the entries after it share a group. For
// the DC level the plan is cluster, node, separator, DC.
KeyPlan nodes_then(std::vector<health::PlanEntry> rest) {
    KeyPlan p = nodes();
    p.push_back(plan::separator());
    for (auto& e : rest) p.push_back(std::move(e));
    return p;
}
// Adds the entry without a separator, so it belongs to the same group as cluster and node.
// Swapping this for nodes_then would change the layout of the keys.
KeyPlan nodes_with(health::PlanEntry e) { return {plan::cluster(), plan::node(), std::move(e)}; }
// Host data already key-first: its first level stays as it is.
KeyPlan host_key_first(std::vector<health::PlanEntry> rest = {}) {
    // The leading separator comes before cluster and node, unlike in the other plans. With DEVICE
    // as the extra level the plan is separator, cluster, node, separator, DEVICE.
    KeyPlan p = {plan::separator(), plan::cluster(), plan::node()};
    for (auto& e : rest) {
        // Here each extra level gets a separator of its own, whereas nodes_then puts all of its
        // levels behind a single one.
        p.push_back(plan::separator());
        p.push_back(std::move(e));
    }
    return p;
}

// The table is built on first use and lives as long as the program, so the returned reference
// stays valid. C++ guarantees that this initialisation runs once even if two threads arrive
// together.
const std::vector<InputRow>& input_rows() {
    static const std::vector<InputRow> rows = [] {
        using G = Getter;
        std::vector<InputRow> r;
        auto add = [&](G g, const char* stanza, const char* comp, const char* sub, bool forced, KeyPlan p) {
            r.push_back({g, stanza, comp, sub, forced, std::move(p)});
        };
        auto ns = [] { return plan::level("NAMESPACE"); };
        add(G::Statistics, "service", "SERVICE", "STATISTICS", true, nodes());
        add(G::Statistics, "namespace", "NAMESPACE", "STATISTICS", true, nodes_then({ns()}));
        // Sets take their keys from named fields, with more than one accepted spelling for each
        // key, instead of from one plain level as the namespaces do.
        add(G::Statistics, "set", "SET", "STATISTICS", true,
            nodes_then({plan::named_by("NAMESPACE", {"ns_name", "ns"}), plan::named_by("SET", {"set_name", "set"})}));
        add(G::Statistics, "bin", "BIN", "STATISTICS", true, nodes_then({ns()}));
        add(G::Statistics, "xdr", "XDR", "STATISTICS", true, nodes());
        add(G::Statistics, "dc", "DC", "STATISTICS", true, nodes_then({plan::level("DC")}));
        add(G::Statistics, "sindex", "SINDEX", "STATISTICS", true,
            nodes_then({plan::named_by("NAMESPACE", {"ns"}), plan::named_by("SET", {"set"}),
                        plan::named_by("SINDEX", {"indexname"})}));
        add(G::Config, "service", "SERVICE", "CONFIG", true, nodes());
        add(G::Config, "xdr", "XDR", "CONFIG", true, nodes());
        add(G::Config, "network", "NETWORK", "CONFIG", true, nodes());
        add(G::Config, "dc", "DC", "CONFIG", true, nodes_then({plan::level("DC")}));
        add(G::Config, "namespace", "NAMESPACE", "CONFIG", true, nodes_then({ns()}));
        add(G::Config, "roster", "ROSTER", "CONFIG", true, nodes_then({ns()}));
        {
            // Namespace and rack levels each need their own group. Passing both to nodes_then
            // would place them behind one separator, so the second separator is added by hand.
            KeyPlan racks = nodes_then({ns()});
            racks.push_back(plan::separator());
            racks.push_back(plan::level("RACKS"));
            add(G::Config, "racks", "RACKS", "CONFIG", true, std::move(racks));
        }
        add(G::OriginalConfig, "service", "SERVICE", "ORIGINAL_CONFIG", true, nodes());
        add(G::OriginalConfig, "xdr", "XDR", "ORIGINAL_CONFIG", true, nodes());
        add(G::OriginalConfig, "network", "NETWORK", "ORIGINAL_CONFIG", true, nodes());
        add(G::OriginalConfig, "dc", "DC", "ORIGINAL_CONFIG", true, nodes_then({plan::level("DC")}));
        add(G::OriginalConfig, "namespace", "NAMESPACE", "ORIGINAL_CONFIG", true, nodes_then({ns()}));
        // This row and the next two are filed under the same METADATA and CLUSTER path. The fixed
        // KEY value, such as "version" or "edition", is what keeps their entries apart.
        add(G::Metadata, "zvd_build", "METADATA", "CLUSTER", true, nodes_with(plan::fixed("KEY", "version")));
        add(G::Metadata, "edition", "METADATA", "CLUSTER", true, nodes_with(plan::fixed("KEY", "edition")));
        add(G::Metadata, "node_id", "METADATA", "CLUSTER", true, nodes_with(plan::fixed("KEY", "node-id")));
        add(G::Metadata, "endpoints", "METADATA", "ENDPOINTS", true, nodes_with(plan::fixed("KEY", "endpoints")));
        add(G::Metadata, "services", "METADATA", "SERVICES", true, nodes_with(plan::fixed("KEY", "services")));
        add(G::Metadata, "udf", "UDF", "METADATA", true, nodes_then({plan::level("FILENAME")}));
        add(G::Metadata, "health", "METADATA", "HEALTH", true, nodes_then({plan::level("OUTLIER")}));
        // The plan has to match the shape of the parsed host data: free-m, top, iostat and
        // interrupts use the key-first plan, while the other system rows start with the node
        // levels.
        add(G::System, "free-m", "SYSTEM", "FREE", true, host_key_first());
        add(G::System, "top", "SYSTEM", "TOP", true, host_key_first());
        add(G::System, "iostat", "SYSTEM", "IOSTAT", false, host_key_first({plan::level("DEVICE")}));
        add(G::System, "meminfo", "SYSTEM", "MEMINFO", true, nodes());
        add(G::System, "dmesg", "SYSTEM", "DMESG", true, nodes());
        add(G::System, "lscpu", "SYSTEM", "LSCPU", true, nodes_with(plan::level("LSCPU")));
        add(G::System, "sysctlall", "SYSTEM", "SYSCTLALL", true, nodes_with(plan::level("SYSCTL")));
        add(G::System, "iptables", "SYSTEM", "IPTABLES", true, nodes());
        add(G::System, "hdparm", "SYSTEM", "HDPARM", true, nodes_with(plan::level("HDPARM")));
        add(G::System, "limits", "SYSTEM", "LIMITS", true, nodes_with(plan::level("LIMITS")));
        add(G::System, "interrupts", "SYSTEM", "INTERRUPTS", false,
            host_key_first({plan::level("INTERRUPT_TYPE"), plan::level("INTERRUPT_ID"),
                            plan::level("INTERRUPT_DEVICE")}));
        add(G::System, "df", "SYSTEM", "DF", true, nodes_then({plan::level("FILE_SYSTEM")}));
        add(G::System, "lsb", "SYSTEM", "LSB", true, nodes_with(plan::level("LSB")));
        add(G::System, "environment", "SYSTEM", "ENVIRONMENT", true, nodes_with(plan::level("ENVIRONMENT")));
        add(G::System, "scheduler", "SYSTEM", "SCHEDULER", false, nodes_then({plan::level("DEVICE")}));
        return r;
    }();
    return rows;
}

Value read_row(const CollectinfoLogHandler& h, const InputRow& row) {
    switch (row.getter) {
        case Getter::Statistics: return h.info_statistics(row.stanza);
        case Getter::Config: return h.info_getconfig(row.stanza);
        case Getter::OriginalConfig: return h.info_get_originalconfig(row.stanza);
        case Getter::Metadata: return h.info_meta_data(row.stanza);
        case Getter::System: return h.get_sys_data(row.stanza);
    }
    // The switch has no default, which lets a compiler warn when an enumerator lacks a case. This
    // return covers a value outside the enumeration.
    return Value();
}

// Megabytes to bytes, every number of the value.
void megabytes_to_bytes(Value& v) {
    // Integers stay integers and doubles stay doubles: 2 becomes 2097152 and 1.5 becomes
    // 1572864.0. Maps and lists are walked in place, and text or none is left as it is.
    if (v.is_int()) {
        v = Value(v.as_int() * 1048576);
    } else if (v.is_double()) {
        v = Value(v.as_double() * 1048576.0);
    } else if (v.is_map()) {
        for (auto& [key, child] : v.as_map()) megabytes_to_bytes(child);
    } else if (v.is_list()) {
        for (Value& child : v.as_list()) megabytes_to_bytes(child);
    }
}

// An option that was not given has no text and yields nullopt, so callers can tell it from one
// given with a value.
std::optional<std::string> stripped(const Value& v) {
    if (!v.is_text()) return std::nullopt;
    return strip_string(v.as_text());
}

}  // namespace

HealthCheckController::HealthCheckController() {
    set_help(CommandHelp(
        {"Displays health summary based on collectinfo data.",
         "Note: This command is deprecated and is no longer actively maintained. It will be removed in a future "
         "release."},
        {.short_msg = "Displays health summary (deprecated)",
         .usage = "[-dv] [-f <query_file>] [-o <output_file>] [-oc <output_filter_category>] "
                  "[-wl <output_filter_warn_level>]",
         .modifiers = {
             ModifierHelp("-f <string>", "Query file path. Default: inbuilt health queries."),
             ModifierHelp("-o <string>",
                          "Output file path. This parameter works if Query file path provided, otherwise health "
                          "command will work in interactive mode."),
             ModifierHelp("-v", "Enable to display extra details of assert errors."),
             ModifierHelp("-d", "Enable to display extra details of exceptions."),
             ModifierHelp("-oc <string>",
                          "Output filter Category. This parameter works if Query file path provided, otherwise "
                          "health command will work in interactive mode. Format: string of dot (.) separated "
                          "category levels"),
             ModifierHelp("-wl <string>",
                          "Output filter Warning level. Expected value CRITICAL or WARNING or INFO. This parameter "
                          "works if Query file path provided, otherwise health command will work in interactive "
                          "mode."),
         }}));
}

// Merges the rows of the table into one tree, snapshot by snapshot. Stanzas without data are
// skipped and leave no branch behind.
Value HealthCheckController::build_input(const CollectinfoLogHandler& h) {
    Value tree = Value::empty_map();
    for (const InputRow& row : input_rows()) {
        Value result = read_row(h, row);
        if (!has_data(result)) continue;
        // The string_view makes this a comparison of characters; two plain char pointers would be
        // compared by address. The scaling must happen before the tree is filled, because the
        // values are merged with the others afterwards.
        if (std::string_view(row.stanza) == "free-m") megabytes_to_bytes(result);
        // The counter starts again for every row, so the oldest timestamp of that row becomes
        // snapshot 0, the next one snapshot 1, and so on. The key is a position and not the time
        // itself.
        uint64_t count = 0;
        for (const std::string& ts : ascending_timestamps(result)) {
            // Each call gets a fresh copy of the plan, so the shared table stays unchanged
            // whatever the call does with its argument.
            KeyPlan key_plan = row.key_plan;
            health::create_health_input_dict(entry_at(result, ts), tree, key_plan,
                                             {health::create_snapshot_key(count), row.component, row.sub_component},
                                             row.forced ? health::ForceNewKeys::Yes : health::ForceNewKeys::No);
            ++count;
        }
    }
    return tree;
}

asio::awaitable<CommandResult> HealthCheckController::_do_default(Words words) {
    log().warning(
        "The 'health' command is deprecated and is no longer actively maintained. It will be removed in a future "
        "release.");
    const std::vector<std::string> none;
    // Both helpers take their option out of mods when they read it and hold references to locals.
    // An option that is absent comes back as the none default.
    auto text = [&](std::string_view arg) {
        return get_arg_and_delete_from_mods(words, arg, ValueType::Text, Value(), none, mods);
    };
    auto flag = [&](std::string_view arg) { return check_arg_and_delete_from_mods(words, arg, false, none, mods); };
    std::optional<std::string> output_file = stripped(text("-o"));
    bool verbose = flag("-v");
    bool debug = flag("-d");
    Value category_value = text("-oc");
    Value level_value = text("-wl");
    std::optional<std::string> rule_file = stripped(text("-f"));

    // An argument of "system.cpu" becomes SYSTEM, CPU: the text is split at the dots, and each
    // part is trimmed and put in upper case. Without -oc the list stays empty.
    std::vector<std::string> category_filter;
    if (category_value.is_text())
        for (const auto& level : split(strip_string(category_value.as_text()), "."))
            category_filter.push_back(upper(strip_string(level)));
    std::optional<std::string> level_filter;
    if (level_value.is_text()) level_filter = upper(strip_string(level_value.as_text()));

    // The checker is shared between commands and keeps its input data, which is why the tree needs
    // building just once.
    HealthChecker& checker = *health_checker();
    // A long rule run goes off the loop, so that Ctrl-C or SIGTERM ends it
    // between two statements; its partial result is never shown.
    std::function<Value(const std::atomic<bool>&)> run = [&checker, &handler = log_handler(), &built = input_built(),
                                                          &rule_file](const std::atomic<bool>& stop) {
        if (!built) {
            Value tree = build_input(handler);
            // The dump is written when FEATKEY is set and not empty. It comes before h_eval, so
            // the file shows the tree as it was built. A failed write throws before the checker
            // receives any data.
            if (const char* key = std::getenv("FEATKEY");
                key && *key && !write_health_input_dump(INPUT_DUMP_FILE, tree))
                throw ShellException(std::string("Cannot write ") + INPUT_DUMP_FILE);
            // Evaluation works on the tree itself and therefore has to precede the move, after
            // which the local tree must not be used.
            health::h_eval(tree);
            checker.set_health_input_data(std::move(tree));
            // Set last, so that an exception in any earlier step leaves the flag false and the
            // next `health` command builds the input again.
            built = true;
        }
        // The stop flag is passed by address, so the rule run can see it change while it is under
        // way.
        return checker.execute(rule_file, &stop);
    };
    auto running = off_loop_until_stopped(std::move(run));
    Value result = co_await std::move(running);
    // Nothing is printed for an empty result or one that is not a map.
    if (result.is_map() && !result.empty())
        HealthView::print_health_output(result, verbose, debug, output_file, category_filter, level_filter);
    // The hint depends on -v alone and also appears when no check has failed.
    if (!verbose) log().info("Please use -v option for more details on failure. \n");
    co_return CommandResult();
}

}  // namespace zv::collectinfo
