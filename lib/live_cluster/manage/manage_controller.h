// The privileged `manage` word: the root of the tree of manage commands,
// one sub-controller per command group. The bases they share are in
// manage_base.h; the leaves live beside it, one file per command group.
#pragma once

#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

class ManageController : public LiveClusterManageCommandController {
public:
    ManageController();
};

}  // namespace zv
