/*
 * Builds the top of the `show` command tree: each name is bound to the controller that handles the
 * words after it.
 */
#include "lib/live_cluster/show_controller.h"

#include "lib/live_cluster/show_cluster_controllers.h"
#include "lib/live_cluster/show_config_controller.h"
#include "lib/live_cluster/show_latencies_controller.h"
#include "lib/live_cluster/show_statistics_controller.h"

namespace zv {

ShowController::ShowController() {
    set_help(CommandHelp({"A collection of commands used to display information about the Zorvan cluster"}));
    // An alias points at a name registered below, so `show stats` runs the statistics controller.
    aliases = {{"stats", "statistics"}};
    add_controller<ShowDistributionController>("distribution");
    add_controller<ShowStopWritesController>("stop-writes");
    add_controller<ShowConfigController>("config");
    add_controller<ShowLatenciesController>("latencies");
    add_controller<ShowStatisticsController>("statistics");
}

}  // namespace zv
