// `show distribution` and `show latencies`: the histogram commands. The
// distributions print as deferred output calls once both of the default's
// members are in; the latency tables print at once.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/interpreting_getters.h"
#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class ShowDistributionController : public LiveClusterCommandController {
public:
    ShowDistributionController();

    asio::awaitable<CommandResult> do_time_to_live(Words line);
    // `-b` byte-wise, `-k <n>` buckets (default 5).
    asio::awaitable<CommandResult> do_object_size(Words line);

protected:
    // Time to live, then object size, each on its own copy of the words.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    GetDistributionController getter_;
};

class ShowLatenciesController : public LiveClusterCommandController {
public:
    ShowLatenciesController();

protected:
    // `-e <n>` increment and `-b <n>` buckets (default 3 each), `-v`.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    GetLatenciesController getter_;
};

}  // namespace zv
