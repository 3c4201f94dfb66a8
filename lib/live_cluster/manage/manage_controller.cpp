/*
 * Builds the first level of the command tree below `manage`: the constructor sets the help text
 * and ties each command word to the controller type that handles it. Nothing is executed here; the
 * work is done in the controllers registered below, which may register further words of their own,
 * as `jobs` does with `kill`.
 */
#include "lib/live_cluster/manage/manage_controller.h"

#include "lib/live_cluster/manage/manage_acl_controller.h"
#include "lib/live_cluster/manage/manage_checkpoint_controller.h"
#include "lib/live_cluster/manage/manage_cluster_ops_controller.h"
#include "lib/live_cluster/manage/manage_config_controller.h"
#include "lib/live_cluster/manage/manage_jobs_controller.h"
#include "lib/live_cluster/manage/manage_masking_controller.h"
#include "lib/live_cluster/manage/manage_sindex_controller.h"
#include "lib/live_cluster/manage/manage_udfs_controller.h"

namespace zv {

ManageController::ManageController() {
    set_help(CommandHelp({"Administrative tasks like managing users, roles, udf, and sindexes. It should be used in "
                          "conjunction with the \"show users\" and \"show roles\" commands."},
                         {.short_msg = "Administrative tasks like managing users, roles, udf, and sindexes"}));
    // The string is the word the user types, so changing one changes the command line.
    add_controller<ManageJobsController>("jobs");
    add_controller<ManageReclusterController>("recluster");
    add_controller<ManageQuiesceController>("quiesce");
    add_controller<ManageCheckpointController>("checkpoint");
    add_controller<ManageReviveController>("revive");
    add_controller<ManageRosterController>("roster");
    add_controller<ManageTruncateController>("truncate");
    add_controller<ManageUdfsController>("udfs");
    add_controller<ManageSIndexController>("sindex");
    add_controller<ManageConfigController>("config");
    add_controller<ManageACLController>("acl");
    add_controller<ManageMaskingController>("masking");
    // "checkpoint" starts with the same letter; this entry settles that a lone "c" means "config".
    aliases["c"] = "config";
}

}  // namespace zv
