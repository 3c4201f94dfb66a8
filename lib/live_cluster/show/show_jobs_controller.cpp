/*
 * Lists query, scan and sindex-builder jobs through one shared routine, show_kind, which picks the
 * getter, the title and the version check from the kind of job. The named commands and the default
 * differ in what they ask of it when the servers no longer have that kind: the former log an
 * error, the latter passes over it silently. Jobs are fetched inside the command, while the table
 * is returned as a deferred output.
 */
#include "lib/live_cluster/show/show_jobs_controller.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/help_rows.h"
#include "lib/live_cluster/interpreting_getters.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/view/core_view.h"
#include "lib/view/show_options.h"
#include "lib/utils/async.h"
#include "lib/utils/common/jobs.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/view/show_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.show_jobs_controller"); }

const char* const JOBS_USAGE =
    "[--flip] [--where <field>=<regex> [...]] [for <ns-substring> [<set-substring>]] [like <field-substring>] "
    "[trid <trid1> [<trid2>]] [with node1 [node2 [...]]]";

// The modifier list is built by a lambda called on the spot, since `with` has to be appended to
// the shared job modifiers inside the initializer.
CommandHelp jobs_help(std::vector<std::string> text, std::string short_msg) {
    return CommandHelp(
        std::move(text),
        {.short_msg = std::move(short_msg),
         .usage = JOBS_USAGE,
         .modifiers = [] {
             std::vector<ModifierHelp> m = show_help::jobs_modifiers();
             m.push_back(show_help::with());
             return m;
         }()});
}

}  // namespace

ShowJobsController::ShowJobsController() {
    modifiers = {"with", "like", "for", "trid"};
    set_help(help_rows::jobs().help());
    set_default_help(CommandHelp({"Displays jobs from all available modules"}));
    add_command("queries", &ShowJobsController::do_queries,
                jobs_help({"Displays query jobs. For easier viewing run \"page on\" first."}, "Displays query jobs"));
    add_command("scans", &ShowJobsController::do_scans,
                jobs_help({"Displays scan jobs. For easier viewing run \"page on\" first. Removed in server v. 6.0 "
                           "and later."},
                          "Displays scan jobs. Removed in server v. 6.0 and later"));
    add_command("sindex-builder", &ShowJobsController::do_sindex_builder,
                jobs_help({"Displays sindex-builder jobs. Removed in server v. 5.7 and later."},
                          "Displays sindex-builder jobs. Removed in server v. 5.7 and later"));
}

// The node selection is taken once and used for both the build check and the job fetch, so both
// concern the same nodes. Queries skip the check altogether.
asio::awaitable<CommandResult> ShowJobsController::show_kind(Kind kind, Words line, WhenUnsupported unsupported) {
    NodeSelector selected = nodes();
    if (kind != Kind::Query) {
        GetClusterMetadataController meta(shared_cluster());
        auto reading = meta.get_builds(selected);
        Value builds = co_await std::move(reading);
        bool scans = kind == Kind::Scan;
        // The kind is given up only when no selected node is below the limit. Going by the
        // message's 6.0 for scans, nodes on 5.6 and 6.1 still have their scans fetched, while
        // nodes on 6.0 and 6.1 do not.
        if (!any_build_below(builds, scans ? SERVER_QUERIES_ABORT_ALL_FIRST_VERSION
                                            : SERVER_SINDEX_BUILDER_REMOVED_VERSION)) {
            // Either way the result is empty; only the logging differs.
            if (unsupported == WhenUnsupported::Log)
                log().error(scans ? "Scans were unified into queries in server v. 6.0 and later. Use 'show jobs "
                                    "queries' instead."
                                  : "SIndex builder jobs were removed in server v. 5.7 and later.");
            co_return CommandResult();
        }
    }
    // Comes after the version check, so the line is not parsed for a kind that is given up, and
    // before the modifiers are read for the options, `trid` and `for`, as this call is handed them
    // too.
    JobsMods job_mods = parse_jobs_mods(line, std::vector<std::string>(modifiers.begin(), modifiers.end()), mods);
    ShowFlags flags;
    flags.flip = job_mods.flip;
    ViewOptions o = show_view_options(mods, flags);
    // Stays unset when no transaction IDs were given, so the view can tell "no filter" from a
    // list.
    std::optional<std::vector<std::string>> trid;
    if (!mods["trid"].empty()) trid = mods["trid"];
    GetJobsController getter(shared_cluster());
    ForMods for_mods = mods["for"];
    // The `for` and `where` filters go to the getter, whereas `trid` is applied later by the view.
    auto reading = kind == Kind::Query  ? getter.get_query(selected, for_mods, job_mods.where)
                   : kind == Kind::Scan ? getter.get_scans(selected, for_mods, job_mods.where)
                                        : getter.get_sindex_builder(selected, for_mods, job_mods.where);
    Value jobs = co_await std::move(reading);
    std::string title = kind == Kind::Query  ? "Query Jobs"
                        : kind == Kind::Scan ? "Scan Jobs"
                                             : "SIndex Builder Jobs";
    co_return show_output([title, jobs = std::move(jobs), trid, o = std::move(o)](ClusterLike& c) {
        ShowView::show_jobs(title, c, jobs, trid, o);
    });
}

asio::awaitable<CommandResult> ShowJobsController::do_queries(Words line) {
    return show_kind(Kind::Query, std::move(line), WhenUnsupported::Log);
}

asio::awaitable<CommandResult> ShowJobsController::do_scans(Words line) {
    return show_kind(Kind::Scan, std::move(line), WhenUnsupported::Log);
}

asio::awaitable<CommandResult> ShowJobsController::do_sindex_builder(Words line) {
    return show_kind(Kind::SIndexBuilder, std::move(line), WhenUnsupported::Log);
}

// Skip keeps a plain `show jobs` free of errors on newer servers. When the selected nodes are all
// on 6.0 or later, the list holds the query table and two empty results.
asio::awaitable<CommandResult> ShowJobsController::_do_default(Words line) {
    std::vector<asio::awaitable<CommandResult>> members;
    members.push_back(show_kind(Kind::Query, line, WhenUnsupported::Skip));
    members.push_back(show_kind(Kind::Scan, line, WhenUnsupported::Skip));
    members.push_back(show_kind(Kind::SIndexBuilder, line, WhenUnsupported::Skip));
    co_return CommandResult::list(co_await gather(std::move(members)));
}

}  // namespace zv
