/*
 * Builds the show commands that print configuration, statistics, distribution and latency tables
 * from collected snapshots. The constructors register modifiers, help texts and sub-commands. A
 * handler usually takes its flags out of the words, reads one data set keyed by timestamp through
 * log_handler() or a getter built on it, and has for_each_snapshot call a lambda that passes the
 * entry for each timestamp to ShowView. The parsed modifiers live in the member mods, which a
 * controller's handlers share, while each handler gets its own copy of the words. A bare group
 * command runs a chosen set of those handlers in turn.
 */
#include "lib/collectinfo_analyzer/show_controller.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "lib/collectinfo_analyzer/analyzer_support.h"
#include "lib/collectinfo_analyzer/show_other_controllers.h"
#include "lib/help_rows.h"
#include "lib/utils/common/histogram.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/regex.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"
#include "lib/view/show_view.h"

namespace zv::collectinfo {

namespace {

// The logger is looked up by name at each call, so this file holds no logger object of its own.
Logger& log() { return get_logger("lib.collectinfo_analyzer.show_controller"); }

// Compiles user patterns into one optional matcher. An empty list gives nullopt, which kept()
// reads as "no filter" and not as "match nothing". Callers run this before they loop over
// snapshots, so a bad pattern stops the command before it prints any of its tables.
std::optional<Regex> patterns_of(const std::vector<std::string>& patterns) {
    if (patterns.empty()) return std::nullopt;
    try {
        return compile_likes(patterns);
    } catch (const RegexError& e) {
        // The regex error is rethrown as the shell's own exception type, with the engine's message
        // kept so the user can see what is wrong with the pattern.
        throw ShellException(std::string("Invalid pattern: ") + e.what());
    }
}

// The nullopt test must come first: it lets everything through and also guards the dereference.
bool kept(const std::optional<Regex>& re, const std::string& text) { return !re || re->search(text); }

// Picks one positional word as a list of zero or one items, ready for patterns_of. With the words
// {test, idx}, index 1 gives {idx}; with {test} alone it gives {}, and so no filter for that
// position.
std::vector<std::string> word(const std::vector<std::string>& words, size_t i) {
    if (words.size() <= i) return {};
    return {words[i]};
}

// Whether any build of any timestamp reaches the gate.
bool any_build_at_least_over_time(const Value& builds_by_ts, std::string_view gate) {
    // Anything but a map of timestamps counts as "no build reaches the gate", so the caller stays
    // silent when there is no build data.
    if (!builds_by_ts.is_map()) return false;
    for (const auto& [ts, builds] : builds_by_ts.as_map())
        if (any_build_at_least(builds, gate)) return true;
    return false;
}

// Runs each member on its own copy of the words.
template <class C>
CommandResult run_members(C& self, const Words& line, std::initializer_list<CommandResult (C::*)(Words)> members) {
    // The line is const here and the members take Words by value, so flags one member strips are
    // still there for the next. The mods member gets no such copy: what one member removes from it
    // is gone for those after it. The members' results are dropped, and an exception from one ends
    // the run before the rest.
    for (auto member : members) (self.*member)(line);
    return CommandResult();
}

}  // namespace

// ------------------------------------------------------------ show

ShowController::ShowController() {
    set_help(help_rows::show().help());
    // The alias target must equal the name that ShowStatisticsController is registered under
    // below.
    aliases["stats"] = "statistics";
    add_controller<ShowDistributionController>("distribution");
    add_controller<ShowPmapController>("pmap");
    add_controller<ShowBestPracticesController>("best-practices");
    add_controller<ShowJobsController>("jobs");
    add_controller<ShowRacksController>("racks");
    add_controller<ShowRosterController>("roster");
    add_controller<ShowRolesController>("roles");
    add_controller<ShowUsersController>("users");
    add_controller<ShowUserAgentsController>("user-agents");
    add_controller<ShowUdfsController>("udfs");
    add_controller<ShowStopWritesController>("stop-writes");
    add_controller<ShowSIndexController>("sindex");
    add_controller<ShowConfigController>("config");
    add_controller<ShowLatenciesController>("latencies");
    add_controller<ShowStatisticsController>("statistics");
    add_controller<ShowMaskingController>("masking");
}

// ------------------------------------------------------------ show config

ShowConfigController::ShowConfigController() {
    // Configuration tables accept "diff", which the statistics controllers do not list. The
    // handlers pass this same set to take_table_flags.
    modifiers = {"like", "diff", "for"};
    set_help(help_rows::config_group().help());
    set_default_help(help_rows::config_default().help());
    add_command("security", &ShowConfigController::do_security, help_rows::config_security().help());
    add_command("service", &ShowConfigController::do_service, help_rows::config_service().help());
    add_command("network", &ShowConfigController::do_network, help_rows::config_network().help());
    add_command("namespace", &ShowConfigController::do_namespace,
                help_rows::config_namespace().help());
    add_command("dc", &ShowConfigController::do_dc,
                help_rows::config_dc().help());
    add_controller<ShowConfigXDRController>("xdr");
}

// Shared body of the security, service and network commands, which differ only in stanza and
// title. It prints one table per timestamp, so a bundle with two snapshots gives two tables under
// the same title.
CommandResult ShowConfigController::one_table(Words line, std::string_view stanza, const std::string& title) {
    ShowFlags flags = take_table_flags(line, mods, modifiers, TotalFlag::No);
    // No Flip is asked for here, since one table covers the whole stanza. The namespace command
    // needs the flipped form to split its data into tables.
    Value data = log_handler().info_getconfig(stanza);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_config(title, entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    return CommandResult();
}

CommandResult ShowConfigController::do_security(Words line) {
    return one_table(std::move(line), "security", "Security Configuration");
}
CommandResult ShowConfigController::do_service(Words line) {
    return one_table(std::move(line), "service", "Service Configuration");
}
CommandResult ShowConfigController::do_network(Words line) {
    return one_table(std::move(line), "network", "Network Configuration");
}

// Prints one table per namespace within each timestamp, so two snapshots with three namespaces
// each give six tables.
CommandResult ShowConfigController::do_namespace(Words line) {
    ShowFlags flags = take_table_flags(line, mods, modifiers, TotalFlag::No);
    // With Flip::Yes the keys directly below a timestamp are namespaces, which is what lets
    // per_ns.at(ns) serve as the content of a single table.
    Value data = log_handler().info_getconfig("namespace", Flip::Yes);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_ns = entry_at(data, ts);
        // The options depend on the timestamp and not on the namespace, so they are built once and
        // reused for every table of this snapshot.
        ViewOptions o = options_at(mods, flags, ts);
        for (const Value& ns : keys_in_order(per_ns))
            ShowView::show_config(ns.str() + " Namespace Configuration", per_ns.at(ns), snapshot, o);
    });
    return CommandResult();
}

// Reads and shows the same data as the dc command under "show config xdr", and adds a deprecation
// warning. A change to one of the two handlers usually belongs in the other as well.
CommandResult ShowConfigController::do_dc(Words line) {
    ShowFlags flags = take_table_flags(line, mods, modifiers, TotalFlag::No);
    Value data = GetConfigController(log_handler()).get_xdr_dcs(mods["for"]);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_xdr_dc_config(entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    // Logged after the loop, so the warning appears once and below the tables, however many
    // snapshots there are.
    log().warning("The 'show config dc' command is deprecated. Please use 'show config xdr dc' instead.");
    return CommandResult();
}

// A bare "show config" prints these four stanzas in this order. The dc and xdr tables are left out
// and have to be asked for by name.
asio::awaitable<CommandResult> ShowConfigController::_do_default(Words line) {
    co_return run_members(*this, line,
                          {&ShowConfigController::do_security, &ShowConfigController::do_service,
                           &ShowConfigController::do_network, &ShowConfigController::do_namespace});
}

// ------------------------------------------------------------ show config xdr

ShowConfigXDRController::ShowConfigXDRController() {
    modifiers = {"like", "diff", "for"};
    set_help(help_rows::config_xdr().help());
    set_default_help(help_rows::config_xdr_default().help());
    add_command("dc", &ShowConfigXDRController::do_dc,
                help_rows::config_xdr_dc().help());
    add_command("namespace", &ShowConfigXDRController::do_namespace,
                help_rows::config_xdr_namespace().help());
    add_command("filter", &ShowConfigXDRController::do_filter,
                help_rows::config_xdr_filter().help());
}

// This handler is not registered as a command: it is reached only through _do_default, as the
// first of its three tables.
CommandResult ShowConfigXDRController::xdr_table(Words line) {
    ShowFlags flags = take_table_flags(line, mods, modifiers, TotalFlag::No);
    Value data = GetConfigController(log_handler()).get_xdr();
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_config("XDR Configuration", entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    return CommandResult();
}

CommandResult ShowConfigXDRController::do_dc(Words line) {
    ShowFlags flags = take_table_flags(line, mods, modifiers, TotalFlag::No);
    // The "for" words go to the getter, so the selection happens while the data is fetched and the
    // loop below needs no pattern of its own.
    Value data = GetConfigController(log_handler()).get_xdr_dcs(mods["for"]);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_xdr_dc_config(entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    return CommandResult();
}

CommandResult ShowConfigXDRController::do_namespace(Words line) {
    ShowFlags flags = take_table_flags(line, mods, modifiers, TotalFlag::No);
    Value data = GetConfigController(log_handler()).get_xdr_namespaces(mods["for"]);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_xdr_ns_config(entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    return CommandResult();
}

// Unlike its siblings, this handler walks the timestamps itself, because show_xdr_filters takes no
// snapshot argument.
CommandResult ShowConfigXDRController::do_filter(Words line) {
    ShowFlags flags = take_table_flags(line, mods, modifiers, TotalFlag::No);
    Value data = GetConfigController(log_handler()).get_xdr_filters(mods["for"]);
    for (const std::string& ts : ascending_timestamps(data))
        ShowView::show_xdr_filters(entry_at(data, ts), options_at(mods, flags, ts));
    return CommandResult();
}

// The filter table is not part of the default output; it is shown only by its own command.
asio::awaitable<CommandResult> ShowConfigXDRController::_do_default(Words line) {
    co_return run_members(*this, line,
                          {&ShowConfigXDRController::xdr_table, &ShowConfigXDRController::do_dc,
                           &ShowConfigXDRController::do_namespace});
}

// ------------------------------------------------------------ show statistics

ShowStatisticsController::ShowStatisticsController() {
    modifiers = {"like", "for"};
    set_help(help_rows::stats_group().help());
    set_default_help(help_rows::stats_default().help());
    add_command("service", &ShowStatisticsController::do_service, help_rows::stats_service().help());
    add_command("namespace", &ShowStatisticsController::do_namespace,
                help_rows::stats_namespace().help());
    add_command("sets", &ShowStatisticsController::do_sets,
                help_rows::stats_sets().help());
    add_command("bins", &ShowStatisticsController::do_bins,
                help_rows::stats_bins().help());
    add_command("sindex", &ShowStatisticsController::do_sindex,
                help_rows::stats_sindex().help());
    add_command("dc", &ShowStatisticsController::do_dc,
                help_rows::stats_dc().help());
    add_controller<ShowStatisticsXDRController>("xdr");
}

// Takes the line by reference so that the flags leave the caller's copy, and a handler can go on
// to parse what remains. Statistics tables pass TotalFlag::Yes where the configuration tables pass
// No.
ShowFlags ShowStatisticsController::take_flags(Words& line) {
    return take_table_flags(line, mods, modifiers, TotalFlag::Yes);
}

CommandResult ShowStatisticsController::do_service(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = log_handler().info_statistics("service");
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_stats("Service Statistics", entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    return CommandResult();
}

// The "for" patterns are applied here to the namespace names, as info_statistics is not given
// them. Each name that passes gets its own table, in ascending order.
CommandResult ShowStatisticsController::do_namespace(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = log_handler().info_statistics("namespace", Flip::Yes);
    std::optional<Regex> nss = patterns_of(mods["for"]);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_ns = entry_at(data, ts);
        ViewOptions o = options_at(mods, flags, ts);
        for (const Value& ns : ascending_keys(per_ns))
            if (kept(nss, ns.str()))
                ShowView::show_stats(ns.str() + " Namespace Statistics", per_ns.at(ns), snapshot, o);
    });
    return CommandResult();
}

CommandResult ShowStatisticsController::do_sets(Words line) {
    ShowFlags flags = take_flags(line);
    // The getter receives the "for" words and does the selecting, so every set that comes back is
    // shown.
    Value data = GetStatisticsController(log_handler()).get_sets(mods["for"], Flip::Yes);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_set = entry_at(data, ts);
        ViewOptions o = options_at(mods, flags, ts);
        for (const Value& key : keys_in_order(per_set)) {
            // A key is normally a sequence of namespace and set: ["test", "demo"] becomes the
            // title "test demo Set Statistics". A key that is not a sequence, or is an empty one,
            // is used whole as the namespace part.
            std::string ns = key.is_sequence() && key.size() > 0 ? key[0].str() : key.str();
            // A missing or none second item gives an empty set name. Both the size and the none
            // test are needed before key[1] is turned into text.
            std::string set = key.is_sequence() && key.size() > 1 && !key[1].is_none() ? key[1].str() : "";
            ShowView::show_stats(ns + " " + set + " Set Statistics", per_set.at(key), snapshot, o);
        }
    });
    return CommandResult();
}

CommandResult ShowStatisticsController::do_bins(Words line) {
    ShowFlags flags = take_flags(line);
    // One build at or above the gate, in any snapshot, is enough for this message. It is logged
    // and not thrown, so snapshots that do hold bin statistics are still printed below.
    if (any_build_at_least_over_time(GetClusterMetadataController(log_handler()).get_builds(), SERVER_INFO_BINS_REMOVAL_VERSION))
        log().error("Server version 7.0 removed namespace bin-name limits and statistics.");
    Value data = log_handler().info_statistics("bin", Flip::Yes);
    std::optional<Regex> nss = patterns_of(mods["for"]);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_ns = entry_at(data, ts);
        // This return leaves only the lambda: the snapshot without bin data is skipped and the
        // loop goes on to the next timestamp.
        if (!has_data(per_ns)) return;
        ViewOptions o = options_at(mods, flags, ts);
        for (const Value& ns : keys_in_order(per_ns))
            if (kept(nss, ns.str())) ShowView::show_stats(ns.str() + " Bin Statistics", per_ns.at(ns), snapshot, o);
    });
    return CommandResult();
}

// Here the "for" words are positional: the first filters namespaces and the second filters index
// names, and both must match. With "for test idx", an index that matches idx in another namespace
// is not shown.
CommandResult ShowStatisticsController::do_sindex(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = log_handler().info_statistics("sindex", Flip::Yes);
    const std::vector<std::string> for_words = mods["for"];
    std::optional<Regex> nss = patterns_of(word(for_words, 0));
    std::optional<Regex> indexes = patterns_of(word(for_words, 1));
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_index = entry_at(data, ts);
        if (!has_data(per_index)) return;
        ViewOptions o = options_at(mods, flags, ts);
        for (const Value& key : keys_in_order(per_index)) {
            // The key is one string of separate words. For "test demo idx", word 0 (test) is
            // matched as the namespace and word 2 (idx) as the index name; word 1 appears in the
            // title but is never filtered on.
            std::vector<std::string> parts = split_words(key.str());
            std::string ns = parts.size() > 0 ? parts[0] : "";
            // With fewer than three words the name is empty, and an index pattern, if given, is
            // tested against that empty text.
            std::string index = parts.size() > 2 ? parts[2] : "";
            if (kept(nss, ns) && kept(indexes, index))
                ShowView::show_stats(key.str() + " SIndex Statistics", per_index.at(key), snapshot, o);
        }
    });
    return CommandResult();
}

// Passes no "for" words to the getter, whereas the dc command under "show statistics xdr" does.
// The deprecation warning follows the tables.
CommandResult ShowStatisticsController::do_dc(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = GetStatisticsController(log_handler()).get_xdr_dcs();
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_xdr_dc_stats(entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    log().warning("'show statistics dc' is deprecated. Please use 'show statistics xdr dc' instead.");
    return CommandResult();
}

// The order of this list is the order on screen: sets come first, then service, then namespaces.
// Bins, sindex, dc and xdr run only when named.
asio::awaitable<CommandResult> ShowStatisticsController::_do_default(Words line) {
    co_return run_members(*this, line,
                          {&ShowStatisticsController::do_sets, &ShowStatisticsController::do_service,
                           &ShowStatisticsController::do_namespace});
}

// ------------------------------------------------------------ show statistics xdr

ShowStatisticsXDRController::ShowStatisticsXDRController() {
    modifiers = {"like", "for"};
    set_help(help_rows::stats_xdr().help());
    set_default_help(help_rows::stats_xdr_default().help());
    add_command("dc", &ShowStatisticsXDRController::do_dc,
                help_rows::stats_xdr_dc().help());
    add_command(
        "namespace", &ShowStatisticsXDRController::do_namespace,
        help_rows::stats_xdr_namespace().help());
}

ShowFlags ShowStatisticsXDRController::take_flags(Words& line) {
    return take_table_flags(line, mods, modifiers, TotalFlag::Yes);
}

// Reached only through _do_default, since no command name is registered for it.
CommandResult ShowStatisticsXDRController::xdr_table(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = GetStatisticsController(log_handler()).get_xdr();
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_stats("XDR Statistics", entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    return CommandResult();
}

CommandResult ShowStatisticsXDRController::do_dc(Words line) {
    ShowFlags flags = take_flags(line);
    Value data = GetStatisticsController(log_handler()).get_xdr_dcs(mods["for"]);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        ShowView::show_xdr_dc_stats(entry_at(data, ts), snapshot, options_at(mods, flags, ts));
    });
    return CommandResult();
}

CommandResult ShowStatisticsXDRController::do_namespace(Words line) {
    ShowFlags flags = take_flags(line);
    // Must follow take_flags, which fills the whole ShowFlags value; set earlier, by_dc would be
    // overwritten by that assignment. It reads the same line, from which the common flags have
    // already been taken.
    flags.by_dc = take_flag(line, "--by-dc", mods, modifiers);
    Value data = GetStatisticsController(log_handler()).get_xdr_namespaces(mods["for"]);
    // Gathered over all snapshots and read after the loop, so the warning is given at most once.
    bool incomplete = false;
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value per_node = entry_at(data, ts);
        // A node whose entry is empty or not a map marks the data as incomplete, but the table is
        // still shown with what the other nodes have. If the whole entry is not a map, no node is
        // examined and the flag stays as it was.
        if (per_node.is_map())
            for (const auto& [node, per_dc] : per_node.as_map())
                if (!per_dc.is_map() || per_dc.empty()) incomplete = true;
        ShowView::show_xdr_ns_stats(per_node, snapshot, options_at(mods, flags, ts));
    });
    if (incomplete)
        log().warning(
            "XDR namespace statistics were introduced in server 5.0 and not added to the collectinfo file until "
            "zvsh 2.13.0");
    return CommandResult();
}

asio::awaitable<CommandResult> ShowStatisticsXDRController::_do_default(Words line) {
    co_return run_members(*this, line,
                          {&ShowStatisticsXDRController::xdr_table, &ShowStatisticsXDRController::do_dc,
                           &ShowStatisticsXDRController::do_namespace});
}

// ------------------------------------------------------------ show distribution

ShowDistributionController::ShowDistributionController() {
    modifiers = {"for"};
    set_help(help_rows::distribution().help());
    set_default_help(help_rows::distribution_default().help());
    add_command("time_to_live", &ShowDistributionController::do_time_to_live,
                help_rows::distribution_ttl().help());
    add_command(
        "object_size", &ShowDistributionController::do_object_size,
        help_rows::distribution_object_size().help());
}

// The words are ignored, so options such as -b and -k, which the default run also passes here,
// affect only the object size output.
CommandResult ShowDistributionController::do_time_to_live(Words) {
    Value data = log_handler().info_histogram("ttl");
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value raw = entry_at(data, ts);
        if (!has_data(raw)) return;
        // The raw per-node histogram is reduced to table rows before it reaches the view, and
        // snapshots without data never get this far.
        Value rows = create_histogram_output("ttl", raw);
        ViewOptions o = options_at(mods, ShowFlags{}, ts);
        ShowView::show_distribution("TTL Distribution", rows, "Seconds", "ttl", snapshot, o);
    });
    return CommandResult();
}

// Has two modes. Without -b it shows the "objsz" histogram in the unit the data reports; with -b
// it asks for a second form of the histogram and shows it in bytes, with a chosen number of
// buckets.
CommandResult ShowDistributionController::do_object_size(Words line) {
    const std::vector<std::string> names(modifiers.begin(), modifiers.end());
    bool byte_distribution = check_arg_and_delete_from_mods(line, "-b", false, names, mods);
    // Taken before the mode is chosen, so that -k and its number leave the line and the modifiers
    // in both modes. The number itself is used only with -b, and 5 applies when -k is absent.
    Value buckets = get_arg_and_delete_from_mods(line, "-k", ValueType::Int, Value(5), names, mods);
    if (!byte_distribution) {
        Value data = log_handler().info_histogram("objsz");
        for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
            Value raw = entry_at(data, ts);
            if (!has_data(raw)) return;
            Value rows;
            // Fallback unit, kept when the histogram does not name one itself.
            std::string unit = "Record Blocks";
            try {
                rows = create_histogram_output("objsz", raw);
                if (std::optional<std::string> u = get_histogram_units(raw)) unit = *u;
            } catch (const HistogramFormatError&) {
                // Nodes whose formats differ cannot share one table. Only this timestamp is given
                // up: the return leaves the lambda, and later snapshots are still tried.
                log().error("Different histogram formats on different nodes");
                return;
            }
            ViewOptions o = options_at(mods, ShowFlags{}, ts);
            ShowView::show_distribution("Object Size Distribution", rows, unit, "objsz", snapshot, o);
        });
        return CommandResult();
    }
    // Guards as_int() against a value of another type, falling back to the same 5 as the default
    // above.
    Int bucket_count = buckets.is_int() ? buckets.as_int() : 5;
    Value data = log_handler().info_histogram("objsz", true);
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        // The builds come from the snapshot being shown and not from the bundle as a whole, so
        // each timestamp is converted according to its own nodes.
        Value builds = to_value(snapshot.get_zvd_build());
        Value rows = create_histogram_output("objsz", entry_at(data, ts), ByteDistribution::Yes, bucket_count, builds);
        ViewOptions o = options_at(mods, ShowFlags{}, ts);
        ShowView::show_object_distribution("Object Size Distribution", rows, "Bytes", "objsz", snapshot, o);
    });
    return CommandResult();
}

asio::awaitable<CommandResult> ShowDistributionController::_do_default(Words line) {
    co_return run_members(*this, line,
                          {&ShowDistributionController::do_time_to_live, &ShowDistributionController::do_object_size});
}

// ------------------------------------------------------------ show latencies

ShowLatenciesController::ShowLatenciesController() {
    modifiers = {"like", "for"};
    set_help(help_rows::latencies().help());
    set_default_help(CommandHelp({"Displays latency information for Zorvan cluster."}));
}

// Prints one latency view per timestamp. With "for" words, the per-namespace rows are first cut
// down to the matching namespaces; without them the data goes to the view as it was read. The
// words themselves are not used, only mods.
asio::awaitable<CommandResult> ShowLatenciesController::_do_default(Words) {
    const std::vector<std::string> for_words = mods["for"];
    // The namespace lists are needed only for filtering, so they are not read when there are no
    // "for" words. The empty Value is not a map, which switches the filter off below.
    Value namespaces = for_words.empty() ? Value() : log_handler().info_namespaces();
    std::optional<Regex> nss = patterns_of(for_words);
    Value data = log_handler().info_latency();
    for_each_snapshot(log_handler(), data, [&](CollectinfoSnapshot& snapshot, const std::string& ts) {
        Value latency = entry_at(data, ts);
        // Points into namespaces, which outlives the loop. A timestamp with no namespace list
        // gives null, and its latency data is then shown unfiltered.
        const Value* lists = namespaces.is_map() ? namespaces.find(Value(ts)) : nullptr;
        if (lists && lists->is_map()) {
            // The union over all nodes: a namespace listed by just one node is kept for every
            // node. If the lists hold test and bar and the pattern matches only test, the set is
            // {test}.
            std::set<std::string> wanted;
            for (const auto& [node, names] : lists->as_map()) {
                if (!names.is_sequence()) continue;
                for (const Value& ns : names.as_list())
                    if (kept(nss, ns.str())) wanted.insert(ns.str());
            }
            // The filtered tree is built beside the old one, level by level: node, histogram,
            // kind, then namespace. Nodes and histograms without data are dropped on the way.
            Value rebuilt = Value::empty_map();
            if (latency.is_map()) {
                for (const auto& [node, per_hist] : latency.as_map()) {
                    if (!has_data(per_hist) || !per_hist.is_map()) continue;
                    Value node_out = Value::empty_map();
                    for (const auto& [hist, kinds] : per_hist.as_map()) {
                        if (!has_data(kinds) || !kinds.is_map()) continue;
                        Value hist_out = Value::empty_map();
                        for (const auto& [kind, rows] : kinds.as_map()) {
                            // Only the "namespace" kind has namespaces as its keys. Other kinds
                            // are copied whole, so totals among them still cover the namespaces
                            // that were filtered out.
                            if (kind.str() != "namespace") {
                                hist_out[kind] = rows;
                                continue;
                            }
                            Value kept_ns = Value::empty_map();
                            if (rows.is_map())
                                for (const auto& [ns, ns_rows] : rows.as_map())
                                    if (wanted.count(ns.str())) kept_ns[ns] = ns_rows;
                            // Stored even when no namespace was kept, so the histogram stays in
                            // the tree with an empty map for this kind.
                            hist_out[kind] = std::move(kept_ns);
                        }
                        node_out[hist] = std::move(hist_out);
                    }
                    rebuilt[node] = std::move(node_out);
                }
            }
            // Replaced only after the loops are done, because they iterate over the map inside
            // latency. If latency was not a map, the view receives an empty one.
            latency = std::move(rebuilt);
        }
        ShowView::show_latency(latency, snapshot, options_at(mods, ShowFlags{}, ts));
    });
    co_return CommandResult();
}

}  // namespace zv::collectinfo
