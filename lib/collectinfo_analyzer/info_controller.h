// The offline `info` group: the summary tables of network, namespaces,
// sets, XDR, datacenters, indexes, releases, memory and transactions,
// computed from the newest snapshot of the bundle.
#pragma once

#include "lib/collectinfo_analyzer/collectinfo_command_controller.h"

namespace zv::collectinfo {

class InfoController : public CollectinfoCommandController {
public:
    InfoController();
    CommandResult do_network(Words line);
    CommandResult do_memory(Words line);
    CommandResult do_set(Words line);
    CommandResult do_xdr(Words line);
    CommandResult do_dc(Words line);
    CommandResult do_sindex(Words line);
    CommandResult do_release(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class InfoNamespaceController : public CollectinfoCommandController {
public:
    InfoNamespaceController();
    CommandResult do_usage(Words line);
    CommandResult do_object(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class InfoTransactionsController : public CollectinfoCommandController {
public:
    InfoTransactionsController();
    CommandResult do_monitors(Words line);
    CommandResult do_provisionals(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv::collectinfo
