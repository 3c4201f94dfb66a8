// `info`: the summary tables of a live cluster (network, namespaces, sets,
// indexes, memory, XDR, releases, transactions). Every command gathers its
// data first and returns deferred output calls, so its tables print only
// once everything is in.
#pragma once

#include <asio/awaitable.hpp>

#include <vector>

#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class InfoController : public LiveClusterCommandController {
public:
    InfoController();

    asio::awaitable<CommandResult> do_network(Words line);
    asio::awaitable<CommandResult> do_memory(Words line);
    asio::awaitable<CommandResult> do_set(Words line);
    // Hidden: the datacenter table of servers before 5.0.
    asio::awaitable<CommandResult> do_dc(Words line);
    asio::awaitable<CommandResult> do_xdr(Words line);
    asio::awaitable<CommandResult> do_sindex(Words line);
    asio::awaitable<CommandResult> do_release(Words line);

protected:
    // Network, then namespace usage and objects, then XDR.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    GetConfigController config_getter_;
    GetStatisticsController stats_getter_;
    GetClusterMetadataController meta_getter_;
};

class InfoNamespaceController : public LiveClusterCommandController {
public:
    InfoNamespaceController();

    asio::awaitable<CommandResult> do_usage(Words line);
    asio::awaitable<CommandResult> do_object(Words line);

    // The usage and object outputs, usage first, for the given nodes; the
    // info group's default action splices them into its own list.
    asio::awaitable<std::vector<CommandResult>> usage_and_object(NodeSelector selected);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    asio::awaitable<CommandResult> usage(NodeSelector selected);
    asio::awaitable<CommandResult> object(NodeSelector selected);

    GetStatisticsController stats_getter_;
};

class InfoTransactionsController : public LiveClusterCommandController {
public:
    InfoTransactionsController();

    asio::awaitable<CommandResult> do_monitors(Words line);
    asio::awaitable<CommandResult> do_provisionals(Words line);

protected:
    // Monitors, then provisionals.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    GetStatisticsController stats_getter_;
};

}  // namespace zv
