// Program entry: registers the modes this program serves and hands the
// process arguments to the start-up road.
#include "zvsh/collectinfo_root.h"
#include "zvsh/live_root.h"
#include "zvsh/log_root.h"
#include "zvsh/startup.h"

int main(int argc, char** argv) {
    zv::register_live_cluster_root();
    zv::register_collectinfo_analyzer_root();
    zv::register_log_analyzer_root();
    zv::end_process(zv::run_zvsh(argc, argv));
}
