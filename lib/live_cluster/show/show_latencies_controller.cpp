/*
 * Reads histograms and latency figures from the selected nodes and turns them into tables. Option
 * words are taken out of the line and the modifier map first, because view options and name
 * filters are built from that same map afterwards. The distribution commands return closures that
 * own their data and print later, so their default can gather both in a fixed order. The latency
 * command resolves its `for` patterns to namespace names, then reads figures and node kinds
 * together and prints before it returns.
 */
#include "lib/live_cluster/show/show_latencies_controller.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/help_rows.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/view/core_view.h"
#include "lib/view/show_options.h"
#include "lib/utils/async.h"
#include "lib/utils/common/histogram.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"
#include "lib/view/show_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.show_latencies_controller"); }

std::vector<std::string> names_of(const std::set<std::string>& modifiers) {
    return std::vector<std::string>(modifiers.begin(), modifiers.end());
}

// A whole-number option read like `-r`: the default when absent or not a number.
Int take_number(Words& line, std::string_view option, Int default_value, ModifierMap& mods,
                const std::set<std::string>& modifiers) {
    Value n = get_arg_and_delete_from_mods(line, option, ValueType::Int, Value(default_value), names_of(modifiers), mods);
    return n.is_int() ? n.as_int() : default_value;
}

// Narrows to int only after limiting to a million either way, so a huge option value cannot wrap:
// 3000000 becomes 1000000, while 0 and -5 pass unchanged.
int clamped(Int v) { return static_cast<int>(std::max<Int>(-1000000, std::min<Int>(v, 1000000))); }

// The distribution tables select namespaces by their like-patterns, and
// the distributions' namespace words are the `for` words.
ViewOptions distribution_view_options(const ModifierMap& mods) {
    // Works on a copy, since `mods` belongs to the command and is read again by the other member
    // of the default.
    ModifierMap by_namespace = mods;
    by_namespace["like"] = mods.count("for") ? mods.at("for") : std::vector<std::string>{};
    return show_view_options(by_namespace, {});
}

}  // namespace

// ------------------------------------------------------------ show distribution

ShowDistributionController::ShowDistributionController() : getter_(shared_cluster()) {
    modifiers = {"with", "for"};
    set_help(help_rows::distribution().with_nodes());
    set_default_help(help_rows::distribution_default().help());
    // Live, the listing shows this command's own text: it has no short one.
    help_rows::Row ttl = help_rows::distribution_ttl();
    ttl.options.short_msg.clear();
    add_command("time_to_live", &ShowDistributionController::do_time_to_live, ttl.with_nodes());
    add_command("object_size", &ShowDistributionController::do_object_size,
                help_rows::distribution_object_size().with_nodes());
}

asio::awaitable<CommandResult> ShowDistributionController::do_time_to_live(Words) {
    auto reading = getter_.do_distribution("ttl", nodes());
    Value data = co_await std::move(reading);
    ViewOptions o = distribution_view_options(mods);
    // The closure takes ownership of the data and options because it runs after this coroutine has
    // finished.
    co_return show_output([data = std::move(data), o = std::move(o)](ClusterLike& c) {
        ShowView::show_distribution("TTL Distribution", data, "Seconds", "ttl", c, o);
    });
}

asio::awaitable<CommandResult> ShowDistributionController::do_object_size(Words line) {
    bool byte_wise = take_flag(line, "-b", mods, modifiers);
    Int buckets = take_number(line, "-k", 5, mods, modifiers);
    ViewOptions o = distribution_view_options(mods);
    if (byte_wise) {
        // Checked before anything is sent: the buckets are cut into k ranges.
        if (buckets < 1) throw ShellException(BucketCountError().what());
        auto reading = getter_.do_object_size(true, buckets, nodes());
        Value data = co_await std::move(reading);
        co_return show_output([data = std::move(data), o = std::move(o)](ClusterLike& c) {
            ShowView::show_object_distribution("Object Size Distribution", data, "Bytes", "objsz", c, o);
        });
    }
    auto reading = getter_.do_object_size(false, buckets, nodes());
    Value data = co_await std::move(reading);
    std::string unit;
    // A missing unit falls back to "Record Blocks". A histogram that cannot be read is logged and
    // gives an empty result instead of an exception, so under the default the time-to-live table
    // still prints.
    try {
        unit = get_histogram_units(data).value_or("Record Blocks");
    } catch (const HistogramFormatError& e) {
        log().error(e.what());
        co_return CommandResult();
    }
    co_return show_output([data = std::move(data), unit, o = std::move(o)](ClusterLike& c) {
        ShowView::show_distribution("Object Size Distribution", data, unit, "objsz", c, o);
    });
}

asio::awaitable<CommandResult> ShowDistributionController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    members.push_back(do_time_to_live(line));
    members.push_back(do_object_size(line));
    // gather returns results in the order pushed, so the time-to-live table comes first even if
    // the object sizes arrive sooner.
    co_return CommandResult::list(co_await gather(std::move(members)));
}

// ------------------------------------------------------------ show latencies

ShowLatenciesController::ShowLatenciesController() : getter_(shared_cluster()) {
    modifiers = {"with", "like", "for"};
    // Live, the bucket options come first.
    const help_rows::Row row = help_rows::latencies();
    std::vector<ModifierHelp> mods_help = {
        ModifierHelp("-e", "Exponential increment of latency buckets, i.e. 2^0 2^(e) ... 2^(e * i)", "3"),
        ModifierHelp("-b", "Number of latency buckets to display.", "3"),
        ModifierHelp("-v", "Set to display verbose output of optionally configured histograms.")};
    // The shared row's modifiers follow the bucket options and `with` closes the list, matching
    // the order of the usage text below.
    for (const ModifierHelp& m : row.options.modifiers) mods_help.push_back(m);
    mods_help.push_back(show_help::with());
    std::string usage = "[-e <increment>] [-b <num-buckets>] [-v] " + row.options.usage + " [with node1 [node2 [...]]";
    set_help(row.replacing(std::move(usage), std::move(mods_help)));
}

asio::awaitable<CommandResult> ShowLatenciesController::_do_default(Words line) {
    using namespace asio::experimental::awaitable_operators;
    int increment = clamped(take_number(line, "-e", 3, mods, modifiers));
    int buckets = clamped(take_number(line, "-b", 3, mods, modifiers));
    bool verbose = take_flag(line, "-v", mods, modifiers);
    ViewOptions o = show_view_options(mods, {});
    // Worked out once so that all reads below cover the same nodes.
    NodeSelector selected = nodes();
    // Stays unset when there are no `for` words; patterns that match nothing give a set that is
    // present but empty, so the two cases stay distinct.
    std::optional<std::set<std::string>> ns_set;
    const std::vector<std::string>& for_mods = mods["for"];
    if (!for_mods.empty()) {
        // The patterns are matched here against the real namespace names, which costs an extra
        // read before the latency reads can start.
        std::set<std::string> all = co_await getter_.get_namespace_set(selected);
        std::vector<std::string> kept;
        try {
            kept = filter_list(std::vector<std::string>(all.begin(), all.end()), for_mods);
        } catch (const RegexError& e) {
            throw ShellException(std::string("Invalid pattern: ") + e.what());
        }
        ns_set.emplace(kept.begin(), kept.end());
    }
    auto reading = getter_.get_all(selected, buckets, increment, verbose, ns_set);
    auto classifying = getter_.get_latencies_and_latency_nodes(selected);
    // `&&` runs both reads at once and waits for both; if one throws, the other is cancelled and
    // the exception comes out here.
    auto [data, kinds] = co_await (std::move(reading) && std::move(classifying));
    // Warns if even one node is in the `latency` group, or if none is in `latencies`: 3 in
    // `latencies` and 1 in `latency` warns, 4 and 0 does not. The table is printed either way.
    if (kinds.latencies.empty() || !kinds.latency.empty())
        log().warning("'show latencies' is not fully supported on zorvan versions <= 5.0");
    LiveClusterLike cluster(shared_cluster());
    ShowView::show_latency(data, cluster, o);
    co_return CommandResult();
}

}  // namespace zv
