// `features`: which features each node of a running cluster uses, one
// YES/NO row per feature, printed at once.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/get_features_controller.h"
#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class FeaturesController : public LiveClusterCommandController {
public:
    FeaturesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    GetFeaturesController getter_;
};

}  // namespace zv
