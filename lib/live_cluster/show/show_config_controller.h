// `show config` and `show config xdr`: the per-node configuration tables
// (security, service, network, namespaces, XDR, datacenters, shipped
// namespaces, filters), each read through the configuration getter and
// printed as a deferred output call once all the command's data is in
// (the filters print at once).
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <string>

#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/live_cluster_command_controller.h"
#include "lib/view/show_options.h"

namespace zv {

class ShowConfigController : public LiveClusterCommandController {
public:
    ShowConfigController();

    asio::awaitable<CommandResult> do_security(Words line);
    asio::awaitable<CommandResult> do_service(Words line);
    asio::awaitable<CommandResult> do_network(Words line);
    asio::awaitable<CommandResult> do_namespace(Words line);
    // Hidden and deprecated: the datacenter tables, then a warning.
    asio::awaitable<CommandResult> do_dc(Words line);

protected:
    // Security, service, network, then the namespace tables; other words
    // ("show config cluster") are ignored.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    ShowFlags take_flags(Words& line);
    asio::awaitable<CommandResult> one_table(Words line, std::string title,
                                             std::function<asio::awaitable<Value>(NodeSelector)> fetch);

    GetConfigController getter_;
};

class ShowConfigXDRController : public LiveClusterCommandController {
public:
    ShowConfigXDRController();

    asio::awaitable<CommandResult> do_dcs(Words line);
    asio::awaitable<CommandResult> do_namespaces(Words line);
    // The expected principal's filters, whatever `with` says; printed at once.
    asio::awaitable<CommandResult> do_filters(Words line);

protected:
    // The XDR table, then the datacenter tables, then the namespace tables.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    ShowFlags take_flags(Words& line);
    asio::awaitable<CommandResult> xdr_table(Words line);

    GetConfigController getter_;
    GetClusterMetadataController meta_getter_;
};

}  // namespace zv
