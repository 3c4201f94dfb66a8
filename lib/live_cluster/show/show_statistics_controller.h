// `show statistics` (alias `show stats`) and `show statistics xdr`: the
// per-node statistics tables (service, namespaces, indexes, sets, bins, XDR,
// datacenters, shipped namespaces), read through the statistics getter and
// printed as deferred output calls once all the command's data is in (the
// XDR datacenter and namespace tables print at once).
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <string>

#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/live_cluster_command_controller.h"
#include "lib/view/show_options.h"

namespace zv {

class ShowStatisticsController : public LiveClusterCommandController {
public:
    ShowStatisticsController();

    asio::awaitable<CommandResult> do_service(Words line);
    asio::awaitable<CommandResult> do_namespace(Words line);
    asio::awaitable<CommandResult> do_sets(Words line);
    asio::awaitable<CommandResult> do_bins(Words line);
    asio::awaitable<CommandResult> do_sindex(Words line);
    // Hidden and deprecated: the datacenter tables, then a warning.
    asio::awaitable<CommandResult> do_dc(Words line);

protected:
    // The set tables, then the service table, then the namespace tables.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    ShowFlags take_flags(Words& line);

    GetStatisticsController getter_;
    GetClusterMetadataController meta_getter_;
};

class ShowStatisticsXDRController : public LiveClusterCommandController {
public:
    ShowStatisticsXDRController();

    asio::awaitable<CommandResult> do_dc(Words line);
    asio::awaitable<CommandResult> do_namespace(Words line);

protected:
    // The datacenter and namespace tables as their data comes in, then the
    // XDR table.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    ShowFlags take_flags(Words& line);
    asio::awaitable<CommandResult> xdr_table(Words line);

    GetStatisticsController getter_;
};

}  // namespace zv
