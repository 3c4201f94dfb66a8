/*
 * Builds the `show` command table by tying each sub-command word to the controller that handles
 * it. The constructor is all there is: no fetching or drawing happens here, and a new sub-command
 * becomes reachable by adding its controller to this list.
 */
#include "lib/live_cluster/show/show_controller.h"

#include "lib/help_rows.h"
#include "lib/live_cluster/show/show_acl_controllers.h"
#include "lib/live_cluster/show/show_cluster_controllers.h"
#include "lib/live_cluster/show/show_config_controller.h"
#include "lib/live_cluster/show/show_jobs_controller.h"
#include "lib/live_cluster/show/show_latencies_controller.h"
#include "lib/live_cluster/show/show_statistics_controller.h"

namespace zv {

ShowController::ShowController() {
    set_help(help_rows::show().help());
    // Lets `show stats` stand for `show statistics`. The target must match a name registered
    // below, so renaming that entry means changing the alias as well.
    aliases = {{"stats", "statistics"}};
    add_controller<ShowDistributionController>("distribution");
    add_controller<ShowMappingController>("mapping");
    add_controller<ShowPmapController>("pmap");
    add_controller<ShowBestPracticesController>("best-practices");
    add_controller<ShowJobsController>("jobs");
    add_controller<ShowUdfsController>("udfs");
    add_controller<ShowStopWritesController>("stop-writes");
    add_controller<ShowRacksController>("racks");
    add_controller<ShowRosterController>("roster");
    add_controller<ShowRolesController>("roles");
    add_controller<ShowUsersController>("users");
    add_controller<ShowSIndexController>("sindex");
    add_controller<ShowConfigController>("config");
    add_controller<ShowLatenciesController>("latencies");
    add_controller<ShowStatisticsController>("statistics");
    add_controller<ShowUserAgentsController>("user-agents");
    add_controller<ShowMaskingController>("masking");
}

}  // namespace zv
