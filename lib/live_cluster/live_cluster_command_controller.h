// The base of every live-mode command controller: the one `Cluster` of the
// process, published by the live root once it is built, read by every
// command controller (they are made afresh for each command, without
// arguments, so the cluster cannot travel through their constructors).
#pragma once

#include <memory>

#include "lib/base_controller.h"

namespace zv {

class Cluster;

class LiveClusterCommandController : public CommandController {
public:
    LiveClusterCommandController() = default;
    explicit LiveClusterCommandController(std::shared_ptr<Cluster> c) { shared_cluster() = std::move(c); }

    // The shared cluster; empty until the live root has been constructed.
    static std::shared_ptr<Cluster>& shared_cluster() {
        static std::shared_ptr<Cluster> cluster;
        return cluster;
    }
    Cluster& cluster() const { return *shared_cluster(); }
};

}  // namespace zv
