// The collectinfo command's process-wide switches that start-up sets before
// any command runs.
#pragma once

namespace zv {

struct CollectinfoController {
    // --pmap: collectinfo also gathers partition-map data.
    static inline bool get_pmap = false;
};

}  // namespace zv
