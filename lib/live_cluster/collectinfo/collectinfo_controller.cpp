/*
 * Runs one live collection from option parsing to the finished archive. `_do_default` reads the
 * options, fixes the output paths, changes some process-wide settings (log handler and level,
 * colour, node timeout), then awaits `collect_bundle`, `write_derived_outputs` and
 * `archive_and_report` in turn before undoing those settings. The derived step comes after the
 * bundle because its analyzer root opens the directory the bundle was written to. Log text reaches
 * its files through `append`, so the pieces of one log stand in the order they were awaited. Most
 * failures of a single command become text in the log instead of ending the run.
 */
#include "lib/live_cluster/collectinfo/collectinfo_controller.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "lib/collectinfo_analyzer/collectinfo_root_controller.h"
#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/collectinfo/bundle.h"
#include "lib/live_cluster/collectinfo/ledger.h"
#include "lib/live_cluster/collectinfo/sysinfo.h"
#include "lib/live_cluster/features_controller.h"
#include "lib/live_cluster/info_controller.h"
#include "lib/live_cluster/show/show_controller.h"
#include "lib/live_cluster/ssh_options.h"
#include "lib/live_cluster/ssh_options_help.h"
#include "lib/utils/async.h"
#include "lib/utils/async_util.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/constants.h"
#include "lib/utils/deferred.h"
#include "lib/utils/logger.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/sheet/style_json.h"

namespace zv {

namespace {

namespace fs = std::filesystem;
using collectinfo::CollectionContext;

Logger& log() { return get_logger("lib.live_cluster.collectinfo_controller"); }

const std::string kSeparator(COLLECTINFO_SEPERATOR);
constexpr const char* kAbort = "Aborting collectinfo. To bypass use --ignore-errors.";

// The live commands captured in the text log, in their order: each is its
// controller word and the words given to it.
struct Captured {
    const char* controller;  // "info", "show" or "features"
    const char* words;
};
// The order here is the order of the blocks in the log. `write_text_log` adds the optional pmap
// entry and then features after these, so features comes last.
const std::vector<Captured> kTextLogCommands = {
    {"info", "network"},
    {"info", "memory -v"},
    {"info", "namespace"},
    {"info", "set"},
    {"info", "xdr"},
    {"info", "dc"},
    {"info", "sindex"},
    {"info", "release"},
    {"show", "config"},
    {"show", "config xdr"},
    {"show", "config dc"},
    {"show", "config cluster"},
    {"show", "distribution"},
    {"show", "distribution eviction"},
    {"show", "distribution object_size -b"},
    {"show", "latencies -v -e 1 -b 17"},
    {"show", "statistics"},
    {"show", "statistics xdr"},
    {"show", "statistics dc"},
    {"show", "statistics sindex"},
};
// The live info commands of the summary log.
const std::vector<const char*> kSummaryInfoCommands = {"network", "memory", "namespace", "set", "xdr", "dc", "sindex"};
// Raw info requests sent to every node for the text log.
const std::vector<std::string> kRawRequests = {
    "connection",       "service-clear-std", "service-clear-alt", "service-tls-std",  "service-tls-alt",
    "peers-clear-std",  "peers-clear-alt",   "peers-tls-std",     "peers-tls-alt",    "alumni-clear-std",
    "alumni-tls-std",   "alumni-clear-alt",  "alumni-tls-alt",    "peers-generation", "roster:",
};

// Separator, heading line, content. `block({"config", "xdr"}, "X")` gives the separator, then
// "config xdr" and a newline, then "X". With no words the heading line is left out, newline
// included, so the content follows the separator directly.
std::string block(const std::vector<std::string>& words, const std::string& content) {
    std::string head = join(words, " ");
    return kSeparator + (head.empty() ? "" : head + "\n") + content;
}

// Opens and closes the file on each call and creates it when it is not there yet, so different
// steps can add to one path without sharing a stream.
void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

// What a command printed, with the JSON style off while it ran.
asio::awaitable<std::string> capture(BaseController& controller, Words words) {
    // The JSON style is a process-wide setting, so its old value is kept here and put back on both
    // ways out, after a result and after an exception.
    const bool json = sheet::get_style_json();
    sheet::set_style_json(false);
    std::string text;
    try {
        // Declared inside the try block so that the capture has ended before the style is restored
        // or the exception travels on.
        StdoutCapture capture_sink;
        auto pending = controller.execute(std::move(words));
        CommandResult result = co_await std::move(pending);
        // Deferred calls can still print, so they run while the sink is alive; run later, their
        // output would miss `text`.
        run_deferred_calls(std::move(result));
        text = capture_sink.text();
    } catch (...) {
        sheet::set_style_json(json);
        throw;
    }
    sheet::set_style_json(json);
    co_return text;
}

// Formats the replies as one line such as {'A': ok, 'B': timed out}, with a node's error shown by
// its message in the place of its reply. A value that is not a map gives "{}".
std::string reply_map_text(const Value& replies) {
    std::vector<std::string> parts;
    if (replies.is_map())
        for (const auto& [node, reply] : replies.as_map())
            parts.push_back("'" + node.str() + "': " + (reply.is_error() ? reply.as_error().message : reply.str()));
    return "{" + join(parts, ", ") + "}";
}

// One live command's block; its failure's text stands in for it.
// Arguments by value: callers pass temporaries that end before the await.
asio::awaitable<void> capture_live(const BaseController& live, std::string path, Captured command,
                                   std::vector<std::string> with_words) {
    // Both strings are owned copies. `words_text` also supplies the block heading further down,
    // which therefore reads "network" for an info command, without the controller word.
    const std::string controller = command.controller, words_text = command.words;
    if (controller == "info")
        log().info("Capturing output of command 'info " + words_text + "' and writing to zvcollectinfo.log");
    else if (controller == "show")
        log().info("Capturing output of command 'show " + words_text + "' for zvcollectinfo.log");
    else
        log().info("Capturing output of command 'features' and writing to zvcollectinfo.log");
    // The `with` words join the command's own, so the command covers the same nodes as the run and
    // the heading shows that selection.
    Words words = split_words(words_text);
    for (const auto& w : with_words) words.push_back(w);
    // Lives outside the try blocks because `capture` takes the controller by reference and uses it
    // across its suspension; the runner has to outlast that await.
    std::unique_ptr<BaseController> runner;
    try {
        if (controller == "info") runner = live.make_child<InfoController>();
        else if (controller == "show") runner = live.make_child<ShowController>();
        else runner = live.make_child<FeaturesController>();
    } catch (const std::exception& e) {
        // When the controller cannot be built, the error text goes into the log without separator
        // or heading and the caller carries on with its next command.
        append(path, e.what());
        co_return;
    }
    try {
        // `words` is copied into the call, not moved, because the heading of the block still needs
        // it afterwards.
        auto pending = capture(*runner, words);
        std::string text = co_await std::move(pending);
        append(path, block(words, text));
    } catch (const std::exception& e) {
        append(path, e.what());
    }
}

// Asks all nodes whatever the `with` words say, so the raw requests in the text log are not
// narrowed by the run's selection. The per-node replies come back as one map value.
asio::awaitable<Value> raw_info(std::shared_ptr<Cluster> cluster, std::string request) {
    auto pending = cluster->info(std::move(request), NodeSelector::all());
    NodeDict<Value> replies = co_await std::move(pending);
    co_return to_value(replies);
}

struct RunPaths {
    std::string prefix;  // "<dir>/<time>_"
    std::string header;  // "<time> UTC\n"
};

// The raw histogram requests of every namespace: the older dump on servers
// below 4.2.0, else the three histogram forms; namespace-major.
asio::awaitable<std::vector<std::string>> histogram_requests(std::shared_ptr<Cluster> cluster) {
    // The order of the two requests matters: the settled results are read by position, 0 for the
    // build and 1 for the namespaces. Settling lets one fail without losing the other's reply.
    std::vector<asio::awaitable<Value>> asked;
    asked.push_back(raw_info(cluster, "build"));
    asked.push_back(raw_info(cluster, "namespaces"));
    auto pending = gather_settled(std::move(asked));
    std::vector<Outcome<Value>> replies = co_await std::move(pending);
    // The version of the node last in the reply; unknown when it failed.
    std::string version;
    // The map must be checked for emptiness before `std::prev(end())`, which is only valid when
    // there is at least one entry.
    if (replies[0].ok() && replies[0].value && replies[0].value->is_map() && !replies[0].value->as_map().empty()) {
        const Value& last = std::prev(replies[0].value->as_map().end())->second;
        if (last.is_text()) version = last.as_text();
    }
    // Every node's namespaces; none at all when any node failed.
    std::vector<std::string> namespaces;
    // Names are kept once, in the order first seen: replies "test;bar" and "bar;baz" give test,
    // bar, baz. Empty pieces, as after a trailing ";", are skipped.
    if (replies[1].ok() && replies[1].value && replies[1].value->is_map()) {
        for (const auto& [node, reply] : replies[1].value->as_map()) {
            if (!reply.is_text()) {
                namespaces.clear();
                break;
            }
            for (const auto& ns : split(reply.as_text(), ";"))
                if (!ns.empty() && std::find(namespaces.begin(), namespaces.end(), ns) == namespaces.end())
                    namespaces.push_back(ns);
        }
    }
    // Stays false for an unknown version, so the three newer histogram forms are then requested.
    bool old_server = false;
    try {
        old_server = !version.empty() && version_below(version, "4.2.0");
    } catch (const std::exception&) {
        // A build that does not compare is an unknown version.
    }
    // For namespace "test" on build 4.1.0 this gives "hist-dump:ns=test;hist=ttl" and
    // "hist-dump:ns=test;hist=objsz"; on 4.2.0 it gives three "histogram:namespace=test;type=..."
    // requests. With no namespaces the list is empty and only the fixed raw requests are sent.
    std::vector<std::string> requests;
    for (const auto& ns : namespaces) {
        if (old_server)
            for (const char* h : {"ttl", "objsz"}) requests.push_back("hist-dump:ns=" + ns + ";hist=" + h);
        else
            for (const char* h : {"ttl", "object-size", "object-size-linear"})
                requests.push_back("histogram:namespace=" + ns + ";type=" + h);
    }
    co_return requests;
}

// Writes the run's header, a version block, the live commands and then the raw requests. A command
// or request that fails leaves its error text and the next one still runs, so an exception from a
// single capture does not make this log count as failed.
asio::awaitable<void> write_text_log(const LiveClusterCommandController& live, RunPaths run,
                                     std::vector<std::string> with_words, bool pmap) {
    std::shared_ptr<Cluster> cluster = live.shared_cluster();
    const std::string path = run.prefix + "zvcollectinfo.log";
    log().info("Capturing pretty print output for zvcollectinfo.log . . .");
    // The histogram requests are worked out before the first write, because they depend on the
    // servers' build and namespaces.
    auto listing = histogram_requests(cluster);
    std::vector<std::string> histograms = co_await std::move(listing);
    std::vector<std::string> requests = kRawRequests;
    requests.insert(requests.end(), histograms.begin(), histograms.end());
    append(path, run.header);
    std::vector<std::string> version_words = {"zvsh version " + BaseController::zvsh_version()};
    for (const auto& w : with_words) version_words.push_back(w);
    append(path, block(version_words, ""));

    // A copy, since the shared list is constant and pmap is added only for runs that asked for it.
    std::vector<Captured> commands = kTextLogCommands;
    if (pmap) commands.push_back({"show", "pmap"});
    commands.push_back({"features", ""});
    for (const auto& command : commands) {
        auto pending = capture_live(live, path, command, with_words);
        co_await std::move(pending);
    }
    for (const auto& request : requests) {
        log().info("Capturing output of zvinfo command '" + request + "' and writing to zvcollectinfo.log");
        // One try per request, so that a failing request costs only its own block.
        try {
            auto pending = raw_info(cluster, request);
            Value replies = co_await std::move(pending);
            append(path, block({request}, reply_map_text(replies)));
        } catch (const std::exception& e) {
            append(path, e.what());
        }
    }
    log().info("Finished capturing pretty print output for zvcollectinfo.log.");
}

// Serves both analyzer logs. With `with_version` it writes a version block, the report and then
// the live info commands; without it, just the header and the report. A null root is logged as
// critical and returns normally, so the caller does not count it as a failed output.
asio::awaitable<void> write_analyzer_log(const BaseController& live, CollectinfoRootController* root, RunPaths run,
                                         std::string name, Words words, bool with_version,
                                         std::vector<std::string> with_words = {}) {
    const std::string path = run.prefix + name;
    if (!root) {
        log().critical("Collectinfo root controller is not initialized.");
        if (with_version) append(path, run.header + block({"zvsh version " + BaseController::zvsh_version()}, ""));
        co_return;
    }
    append(path, run.header);
    if (with_version) append(path, block({"zvsh version " + BaseController::zvsh_version()}, ""));
    try {
        auto pending = capture(*root, words);
        std::string text = co_await std::move(pending);
        append(path, block(words, text));
    } catch (const std::exception& e) {
        append(path, e.what());
    }
    if (!with_version) co_return;  // the health log holds the report alone
    for (const char* info : kSummaryInfoCommands) {
        // These blocks come from the live cluster, not from the snapshots, so their figures can
        // differ from the report above them, which is computed from the bundle.
        auto pending = capture_live(live, path, {"info", info}, with_words);
        co_await std::move(pending);
    }
}

// A derived output that failed: its file holds the error's text. False when
// the run is to stop its derived outputs here.
bool output_failed(const std::string& path, const std::string& error, bool ignore_errors) {
    // Appended, so whatever the output had already written before it failed stays in front of the
    // error text.
    append(path, error);
    log().warning("Failed to generate " + path + " file.");
    log().debug(error);
    if (ignore_errors) return true;
    log().error(kAbort);
    return false;
}

void copy_server_config(const RunPaths& run, const std::string& zvconfig_file) {
    const std::string source = zvconfig_file.empty() ? "/etc/zorvan/zorvan.conf" : zvconfig_file;
    const std::string target = run.prefix + "zorvan.conf";
    log().info("Copying file " + source + " to " + target);
    // The times are read before the copy reads the file and moves its
    // access time.
    struct stat before {};
    // If the source cannot be read for its times, the copy is still tried and its own error
    // explains the failure; only the step that sets the times is skipped.
    const bool have_times = ::stat(source.c_str(), &before) == 0;
    std::error_code ec;
    // The error-code form does not throw for file system errors, which lets the reporting below
    // handle a missing source and a failed copy alike.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (!ec && have_times) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        // Gives the copy the source's access and modification times. A failure here goes through
        // the same report as a failed copy.
        if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) ec = std::error_code(errno, std::generic_category());
    }
    if (!ec) return;
    log().warning("Failed to generate " + target + " file.");
    std::string why = "Failed to copy " + source + ": " + ec.message();
    log().warning(why);
    // The reason is put where the configuration would have been, so it travels with the archive.
    append(target, why);
}

// The command's options, taken out of the words; the "with" words, when
// they select nodes, go to `with_words` for the derived logs' commands.
CollectionContext read_options(Words& words, ModifierMap& mods, NodeSelector selection,
                               std::vector<std::string>& with_words) {
    // The helpers below remove each option they read from `words` and `mods`. Every known option
    // must therefore be taken before the check for unrecognized words, or it would be reported as
    // one.
    const std::vector<std::string> groups = {"with"};
    auto text = [&](std::string_view arg) { return get_arg_and_delete_from_mods(words, arg, ValueType::Text, Value(), groups, mods); };
    auto whole = [&](std::string_view arg, Value fallback) {
        return get_arg_and_delete_from_mods(words, arg, ValueType::Int, std::move(fallback), groups, mods);
    };
    auto flag = [&](std::string_view arg) { return check_arg_and_delete_from_mods(words, arg, false, groups, mods); };

    CollectionContext ctx;
    Value n = whole("-n", Value(1)), s = whole("-s", Value(5));
    // A value that is not an integer falls back to the default. Zero and negative counts pass
    // through here and are refused by `_do_default`.
    ctx.snp_count = n.is_int() ? static_cast<int>(n.as_int()) : 1;
    ctx.wait_time = s.is_int() ? static_cast<int>(s.as_int()) : 5;
    ctx.ssh = take_ssh_options(words, mods, groups);
    ctx.output_prefix = collectinfo::stripped_option(text("--output-prefix"));
    ctx.zvconfig_file = collectinfo::stripped_option(text("--zvconfig-file"));
    ctx.ignore_errors = flag("--ignore-errors");
    ctx.selection = std::move(selection);
    // Tests `ctx.selection`, because the parameter has been moved from by now. When all nodes are
    // selected `with_words` stays empty and the derived commands run without a `with` clause.
    if (auto it = mods.find("with"); it != mods.end() && !it->second.empty() && !ctx.selection.is_all()) {
        with_words.push_back("with");
        for (const auto& w : it->second) with_words.push_back(w);
    }
    // Every word from "with" on names nodes; only those before it can be unknown.
    words.erase(std::find(words.begin(), words.end(), "with"), words.end());
    // Unknown words are reported but do not stop the run.
    if (!words.empty()) log().error("Unrecognized option(s): " + join(words, ", "));
    return ctx;
}

struct DerivedOutputs {
    bool failed = false;  // one failed and the rest were dropped
    std::vector<std::string> failed_cmds;  // of the local sysinfo log
};

// The logs made from the collected bundle (the text log, and the summary
// and health logs through an analyzer over it), then the local host's
// sysinfo log and server configuration when it runs a node. One after
// another; a failed one drops those after it, unless errors are to be
// passed over.
asio::awaitable<DerivedOutputs> write_derived_outputs(const LiveClusterCommandController& live, const RunPaths& run,
                                                      const std::string& cf_dir, const CollectionContext& ctx,
                                                      const std::vector<std::string>& with_words) {
    std::shared_ptr<Cluster> cl = live.shared_cluster();
    DerivedOutputs derived;
    // The analyzer root records its version for the whole process; the live
    // run's comes back however this ends.
    ScopedVersion keep_version;
    // Built once and shared by the summary and health logs. It opens `cf_dir`, so the bundle must
    // already be written there.
    auto root = std::make_unique<CollectinfoRootController>(BaseController::zvsh_version(), cf_dir,
                                                            BaseController::zvsh_build());
    // A log paired with the function that starts it. Nothing runs until `write` is called, and
    // `path` tells the failure report which file to name.
    struct Output {
        std::string path;
        std::function<asio::awaitable<void>()> write;
    };
    // The lambdas capture this coroutine's locals and parameters by reference; that holds because
    // they are called and awaited below before it returns.
    std::vector<Output> outputs;
    outputs.push_back(
        {run.prefix + "zvcollectinfo.log", [&] { return write_text_log(live, run, with_words, ctx.get_pmap); }});
    outputs.push_back({run.prefix + "summary.log", [&] {
                           return write_analyzer_log(live, root.get(), run, "summary.log", {"summary"}, true,
                                                     with_words);
                       }});
    outputs.push_back({run.prefix + "health.log", [&] {
                           return write_analyzer_log(live, root.get(), run, "health.log", {"health", "-v"}, false);
                       }});
    for (const auto& output : outputs) {
        // Holds its own copy of the message, since the exception is gone once the handler ends.
        std::optional<std::string> failure;
        try {
            auto pending = output.write();
            co_await std::move(pending);
        } catch (const std::exception& e) {
            failure = std::string(e.what());
        }
        // `output_failed` is called only when there was a failure. It returns true under
        // --ignore-errors, so the loop goes on to the next log; otherwise the loop ends and the
        // local host's files are skipped as well.
        if (failure && !output_failed(output.path, *failure, ctx.ignore_errors)) {
            derived.failed = true;
            break;
        }
    }
    if (!derived.failed) {
        // The system log and the server configuration describe this machine, so they are collected
        // only when it is itself one of the cluster's nodes.
        if (cl->is_localhost_a_node()) {
            const std::string sysinfo = run.prefix + "sysinfo.log";
            bool written = true;
            try {
                // Used when there are no seed nodes; otherwise the first seed's port is taken.
                int port = 3000;
                auto seeds = cl->get_seed_nodes();
                if (!seeds.empty()) port = seeds.front().port;
                derived.failed_cmds = collectinfo::collect_sys_info(port, run.header, sysinfo);
            } catch (const std::exception& e) {
                // With --ignore-errors `written` stays true and the configuration is still copied;
                // without it the output counts as failed and the copy is skipped.
                written = output_failed(sysinfo, e.what(), ctx.ignore_errors);
                derived.failed = !written;
            }
            if (written) copy_server_config(run, ctx.zvconfig_file);
        } else {
            log().info("Localhost is not an Zorvan node. Skipping sysinfo.log and zorvan.conf collection.");
        }
    }
    // The analyzer is closed before the caller archives the directory it was reading.
    root->close();
    co_return derived;
}

// The failed host commands, then the archive and what the run amounted to.
void archive_and_report(const std::string& cf_dir, const std::vector<std::string>& failed_cmds, bool aborted,
                        bool derived_failed) {
    // Reported ahead of the archive step, so the list appears even when archiving fails. In that
    // case the function returns without the notes or the summary. The two flags are not both true
    // in one run, because derived outputs are built only after a collection that was not aborted.
    collectinfo::report_failed_commands(failed_cmds);
    auto [archive, ok] = collectinfo::archive_dir(cf_dir);
    if (!ok) {
        log().error(collectinfo::ARCHIVE_FAILED_MSG);
        return;
    }
    if (aborted)
        log().warning(
            "The collection did not complete. The archive holds the snapshots collected before the failure, "
            "and its metadata records the collection as aborted.");
    if (derived_failed)
        log().warning(
            "Every snapshot was collected and written, but building the derived output failed. One or more "
            "of them may be missing or incomplete in the archive; the earlier error names the file. The "
            "snapshot data itself is unaffected.");
    collectinfo::print_collectinfo_summary(archive);
}

}  // namespace

CollectinfoController::CollectinfoController() {
    // The defaults shown in this help, 1 snapshot and 5 seconds, repeat the fallbacks in
    // `read_options`; a change to one needs the other.
    std::vector<ModifierHelp> modifiers = {
        ModifierHelp("-n", "Number of snapshots.", "1"),
        ModifierHelp("-s", "Sleep time in seconds between each snapshot.", "5 sec"),
    };
    for (auto& m : ssh_options_modifier_help()) modifiers.push_back(std::move(m));
    modifiers.push_back(ModifierHelp("--output-prefix", "Output directory name prefix."));
    modifiers.push_back(ModifierHelp("--zvconfig-file", "Zorvan config file path to collect.", "/etc/zorvan/zorvan.conf"));
    // `this->` is required, because the local help list of the same name hides the member.
    this->modifiers = {"with"};
    set_help(CommandHelp(
        {"Collects cluster info, zorvan conf file for local node and system stats from all nodes if remote server "
         "credentials provided. If credentials are not available then it will collect system stats from local node "
         "only."},
        {.short_msg = "Collects cluster info, system stats, and zorvan conf file for local node",
         .usage = "[-n <num-snapshots>] [-s <sleep>] [" + std::string(SSH_OPTIONS_USAGE) +
                  "] [--output-prefix <prefix>] [--zvconfig-file <path>]",
         .modifiers = std::move(modifiers)}));
}

asio::awaitable<CommandResult> CollectinfoController::_do_default(Words words) {
    // The list is a member and would otherwise carry over from an earlier run of this controller,
    // for instance when this run aborts before the system log.
    failed_cmds.clear();
    std::vector<std::string> with_words;
    CollectionContext ctx = read_options(words, mods, nodes(), with_words);
    ctx.get_pmap = process_state().get_pmap;
    // Checked before any path is prepared, so a refused count leaves no output directory behind.
    if (ctx.snp_count < 1) {
        log().error("Wrong collectinfo snapshot count");
        co_return CommandResult();
    }

    // Taken once, so that the output paths and the header in each log carry the same time.
    const std::time_t start = std::time(nullptr);
    collectinfo::CollectinfoPathInfo paths;
    try {
        paths = collectinfo::get_collectinfo_path(start, ctx.output_prefix);
    } catch (const std::exception& e) {
        log().error(e.what());
        co_return CommandResult();
    }
    std::shared_ptr<Cluster> cl = shared_cluster();
    RunPaths run{paths.cf_dir + "/" + paths.files_prefix, ""};
    run.header = collectinfo::collectinfo_timestamp(start) + "\n";
    ctx.requested_timeout = cl->connection().timeout;
    // The timeout is only ever raised. With a floor of 5, a requested 1 becomes 5 for this run,
    // while a requested 10 stays 10 and the cluster is left untouched.
    ctx.effective_timeout = std::max(ctx.requested_timeout, collectinfo::collectinfo_node_timeout());

    // From here on every change to the process is undone at the end.
    auto debug_file = std::make_shared<collectinfo::FileLogHandler>(run.prefix + "collectinfo_debug.log");
    add_log_handler(debug_file);
    // Optional so that the log level can be put back at a chosen point below, before any exception
    // is rethrown.
    std::optional<collectinfo::ScopedCollectionLogging> levels;
    levels.emplace(LogLevel::Debug);
    const bool colour = terminal::color_enabled();
    // Keeps colour out of the command output that is captured into the logs.
    terminal::enable_color(false);
    if (ctx.effective_timeout != ctx.requested_timeout) {
        log().debug("Raising per-node timeout to " + Value(ctx.effective_timeout).str() + "s for collectinfo");
        cl->set_timeout(ctx.effective_timeout);
    }

    // Exceptions are held here instead of leaving directly, so that one restore sequence serves
    // success, failure and cancellation.
    std::exception_ptr escaped;
    // An interrupted collection still archives what it has, then ends as
    // cancelled, not as a finished command.
    std::exception_ptr cancelled;
    try {
        bool aborted = false;
        try {
            auto pending = collectinfo::collect_bundle(cl, run.prefix, ctx);
            co_await std::move(pending);
        } catch (const std::exception& e) {
            if (is_cancellation(e)) cancelled = std::current_exception();
            // Decides whether --ignore-errors applies. A file system error or a cancellation
            // aborts even with that option; any other error aborts only without it, and with it
            // the derived outputs are still built from what was collected.
            const bool missing_file = dynamic_cast<const fs::filesystem_error*>(&e) != nullptr;
            log().error(collectinfo::error_message(std::current_exception()));
            if (missing_file) {
                log().error("Failed to open a local file needed by the collection. Archiving what was collected.");
                aborted = true;
            } else if (cancelled || !ctx.ignore_errors) {
                log().error(kAbort);
                aborted = true;
            }
        }
        DerivedOutputs derived;
        if (!aborted) {
            auto pending = write_derived_outputs(*this, run, paths.cf_dir, ctx, with_words);
            derived = co_await std::move(pending);
            // Moved to the member before the report reads it; `derived.failed` is a plain flag and
            // is still valid afterwards.
            failed_cmds = std::move(derived.failed_cmds);
        }
        // Reached after an aborted collection too. Only an exception that leaves the derived step
        // skips the archive.
        archive_and_report(paths.cf_dir, failed_cmds, aborted, derived.failed);
    } catch (...) {
        escaped = std::current_exception();
    }

    // The same comparison as when the timeout was raised, and neither value changes in between, so
    // it is restored exactly when it was changed.
    if (ctx.effective_timeout != ctx.requested_timeout) cl->set_timeout(ctx.requested_timeout);
    remove_log_handler(debug_file);
    levels.reset();
    terminal::enable_color(colour);
    // Rethrown only after everything is restored. An escaped exception takes precedence over a
    // recorded cancellation.
    if (escaped) std::rethrow_exception(escaped);
    if (cancelled) std::rethrow_exception(cancelled);
    co_return CommandResult();
}

}  // namespace zv
