/*
 * Collects stop-writes figures from the selected nodes and prints them in the same call. The `for`
 * words go along with the read, so the view gets no separate namespace filter argument.
 */
#include "lib/live_cluster/show_cluster_controllers.h"

#include <string>
#include <utility>

#include "lib/live_cluster/live_cluster_like.h"
#include "lib/live_cluster/live_stop_writes.h"
#include "lib/live_cluster/show_helpers.h"
#include "lib/view/view.h"

namespace zv {

namespace {

const char* const WITH_USAGE = "[with node1 [node2 [...]]]";

}  // namespace

// ------------------------------------------------------------ show stop-writes

ShowStopWritesController::ShowStopWritesController() {
    modifiers = {"with", "for"};
    set_help(CommandHelp({"Displays all metrics that could trigger stop-writes"},
                         {.usage = std::string("[for <ns-substring>] ") + WITH_USAGE,
                          .modifiers = {show_help::for_namespace(), show_help::with()}}));
}

asio::awaitable<CommandResult> ShowStopWritesController::_do_default(Words) {
    ViewOptions o = show_view_options(mods, {});
    StopWritesDict data = co_await get_stop_writes(shared_cluster(), nodes(), mods["for"]);
    // A local object is enough because the view prints before this returns; a deferred print would
    // need to own both this and the data.
    LiveClusterLike cluster(shared_cluster());
    CliView::show_stop_writes(data, cluster, o);
    co_return CommandResult();
}

}  // namespace zv
