/*
 * Aborts running jobs, either by transaction id or all scans or queries at once. The path by id
 * reads the job listing while the user is being asked, then sends one abort to each node where an
 * id was found, picking the call by module. The path for all jobs first reads the builds of the
 * selected nodes, since scans and queries are killed by different server generations, and asks
 * only after that check has passed. The two "all" leaves differ just in the flag they hand to the
 * shared kill_all.
 */
#include "lib/live_cluster/manage/manage_jobs_controller.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/live_cluster/interpreting_getters.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/live_cluster/manage/manage_value_check.h"
#include "lib/utils/async.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/manage_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_jobs_controller"); }

// Search order for a transaction id: the kill loop stops at the first module that lists it. A name
// added here without its own branch there is killed through info_jobs_kill.
const char* const kModules[] = {"scan", "query", "sindex-builder"};

// {module: {node key: {trid: job record}}} of every live node.
asio::awaitable<Value> job_listing(std::shared_ptr<Cluster> cluster) {
    // Kept as a local so that the getter stays alive in the coroutine frame until get_all has
    // finished.
    GetJobsController jobs(std::move(cluster));
    co_return co_await jobs.get_all();
}

// Wraps the yes/no answer in a Value so that it can be gathered in one vector with the job
// listing. The leaf is held by reference and must outlive the coroutine; the caller ensures this
// by awaiting it within its own body.
asio::awaitable<Value> confirmation(const ManageLeafCommandController& leaf, std::string message) {
    bool ok = co_await leaf.confirm_if_warned(std::move(message));
    co_return Value(ok);
}

}  // namespace

ManageJobsController::ManageJobsController() {
    set_help(CommandHelp({"Manage running jobs"}));
    add_controller<ManageJobsKillController>("kill");
}

ManageJobsKillController::ManageJobsKillController() {
    set_help(CommandHelp({"Abort jobs"}));
    add_controller<ManageJobsKillTridController>("trids");
    add_controller<ManageJobsKillAllController>("all");
}

ManageJobsKillAllController::ManageJobsKillAllController() {
    set_help(CommandHelp({"Kill all jobs for a specified module"}));
    add_controller<ManageJobsKillAllScansController>("scans");
    add_controller<ManageJobsKillAllQueriesController>("queries");
}

// The ids arrive as the required "line" modifier. No `with` is set up here, because the target
// nodes come from the job listing.
ManageJobsKillTridController::ManageJobsKillTridController() {
    required_modifiers = {"line"};
    set_help(CommandHelp({"Abort jobs using their transaction ids."},
                         {.short_msg = "Abort jobs using their transaction ids",
                          .usage = "<trid1> [<trid2> [...]]",
                          .modifiers = {ModifierHelp("trid", "The transaction ids of the jobs you would like to kill")}}));
}

asio::awaitable<CommandResult> ManageJobsKillTridController::_do_default(Words) {
    const Words trids = mods["line"];
    // Every id is checked before the listing is requested, the question is asked or an id is put
    // into an abort call.
    for (const auto& t : trids) check_info_value("trid", t, InfoValueRole::Key);
    // The listing is read while the challenge waits for its answer.
    std::string message = "You're about to kill the following transactions: " + join(trids, ", ");
    // The push order fixes the result indexes used below: 0 is the listing, 1 is the answer.
    std::vector<asio::awaitable<Value>> both;
    both.push_back(job_listing(shared_cluster()));
    both.push_back(confirmation(*this, std::move(message)));
    std::vector<Value> results = co_await gather(std::move(both));
    // A refusal drops the listing, and no abort has been sent by then.
    if (!results[1].truthy()) co_return CommandResult();
    const Value& listing = results[0];

    Map killed;  // node key -> trid -> record
    bool found = false;
    for (const auto& trid : trids) {
        for (const char* module : kModules) {
            const Value& per_node = listing.get(Value(module), Value());
            if (!per_node.is_map()) continue;
            // Collects each node that lists this id under the current module, with a copy of its
            // job record. An id running on three nodes gives three entries and so three separate
            // aborts.
            std::vector<std::pair<std::string, Value>> runs;
            for (const auto& [node, jobs] : per_node.as_map())
                if (const Value* job = jobs.find(Value(trid))) runs.emplace_back(node.str(), *job);
            if (runs.empty()) continue;
            found = true;
            for (auto& [node, job] : runs) {
                std::string mod = module;
                Cluster::NodeCall call;
                if (mod == "scan")
                    call = [trid](Node& n) { return n.info_scan_abort(trid); };
                else if (mod == "query")
                    call = [trid](Node& n) { return n.info_query_abort(trid); };
                else
                    call = [mod, trid](Node& n) { return n.info_jobs_kill(mod, trid); };
                // The abort goes only to the node that listed the job, and its reply is awaited
                // before the next one is sent.
                NodeSelector one = NodeSelector::of_names({node});
                auto pending = cluster().call_node_method_async(one, std::move(call));
                NodeDict<Value> reply = co_await std::move(pending);
                // The reply is added to the job's own record so the view can show both; a record
                // that isn't a map is replaced by an empty one to have a place for it.
                Value record = job.is_map() ? job : Value::empty_map();
                record["response"] = reply.empty() ? Value("") : reply.begin()->second;
                // Several ids may hit the same node, so its map is created once and later ids are
                // added to it.
                Value& node_jobs = killed[Value(node)];
                if (!node_jobs.is_map()) node_jobs = Value::empty_map();
                node_jobs.as_map().set(Value(trid), std::move(record));
            }
            // Once an id is found under one module, the remaining modules are not searched: a
            // match in "scan" means "query" is never looked at for that id.
            break;
        }
    }
    // Printed only if none of the ids matched; a single match is enough to suppress it.
    if (!found) log().error("The provided trid(s) could not be found.");
    if (!killed.empty()) {
        // A node's first failed kill stands for the node.
        Map failures;
        for (const auto& [node, jobs] : killed)
            for (const auto& [trid, record] : jobs.as_map()) {
                const Value& response = record.get(Value("response"), Value());
                if (response.is_error() && !failures.contains(node)) failures.set(node, response);
            }
        LiveClusterLike like(shared_cluster());
        ManageView::killed_jobs(like, Value(std::move(killed)));
        report_failed_changes(Value(std::move(failures)));
    }
    co_return CommandResult();
}

// Shared body of both "all" leaves; `queries` selects the version rule, the wording and the abort
// call. A refused version or a declined question ends the command before any abort is sent.
asio::awaitable<CommandResult> ManageJobsKillAllLeafCommandController::kill_all(bool queries) {
    Cluster::NodeCall build = [](Node& n) { return n.info_build(); };
    Value builds = co_await call_selected(std::move(build));
    bool any_new = false;
    // Builds are tested one node at a time, so a single new node sets any_new. With nodes on 5.7
    // and 6.0 it becomes true: killing queries goes ahead and killing scans is refused. Nodes that
    // answered with an error are skipped; if all did, any_new stays false.
    for (const auto& [node, b] : builds.as_map()) {
        if (b.is_error()) continue;
        Map one;
        one.set(node, b);
        any_new |= builds_reach(Value(std::move(one)), SERVER_QUERIES_ABORT_ALL_FIRST_VERSION);
    }
    if (queries && !any_new) {
        log().error("Killing all queries is only supported on server v. 6.0 and later.");
        co_return CommandResult();
    }
    if (!queries && any_new) {
        log().error("Killing scans is not supported on server v. 6.0 and later.");
        co_return CommandResult();
    }
    const std::string kind = queries ? "query" : "scan";
    std::string message = nodes().is_all() ? "You're about to kill all " + kind + " jobs on all nodes."
                                           : "You're about to kill all " + kind + " jobs on node(s): " + with_text() + ".";
    if (!co_await confirm_if_warned(std::move(message))) co_return CommandResult();
    Cluster::NodeCall call;
    if (queries)
        call = [](Node& n) { return n.info_query_abort_all(); };
    else
        call = [](Node& n) { return n.info_scan_abort_all(); };
    // Uses the same node selection as the build check, so older nodes in a mixed selection receive
    // the call too.
    Value replies = co_await call_selected(std::move(call));
    print_change_responses("Kill Jobs", replies);
    co_return CommandResult();
}

// The `with` modifier narrows the nodes for both the build check and the abort in kill_all.
ManageJobsKillAllScansController::ManageJobsKillAllScansController() {
    modifiers = {"with"};
    set_help(CommandHelp({"Abort all scan jobs. Removed in server v. 6.0 and later. Use \"manage jobs kill all queries\" "
                          "instead."},
                         {.short_msg = "Abort all scan jobs. Removed in server v. 6.0 and later",
                          .usage = "[with node1 [node2 [...]]]"}));
}

asio::awaitable<CommandResult> ManageJobsKillAllScansController::_do_default(Words) { co_return co_await kill_all(false); }

ManageJobsKillAllQueriesController::ManageJobsKillAllQueriesController() {
    modifiers = {"with"};
    set_help(CommandHelp({"Abort all query jobs. Supported on server v. 6.0 and later."},
                         {.short_msg = "Abort all query jobs. Supported on server v. 6.0 and later",
                          .usage = "[with node1 [node2 [...]]]"}));
}

asio::awaitable<CommandResult> ManageJobsKillAllQueriesController::_do_default(Words) { co_return co_await kill_all(true); }

}  // namespace zv
