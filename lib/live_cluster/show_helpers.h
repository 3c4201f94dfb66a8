// What the live show commands add to the shared show options: the pieces
// that hand a command's data to the output object as deferred calls.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base_controller.h"
#include "lib/utils/deferred.h"
#include "lib/utils/value.h"
#include "lib/view/show_options.h"
#include "lib/view/view.h"

namespace zv {

class ClusterLike;

// The shared cluster as the output layer's cluster.
std::shared_ptr<ClusterLike> live_cluster_like();

// A deferred call of `print` with the cluster-like object.
Deferred show_output(std::function<void(ClusterLike&)> print);

}  // namespace zv
