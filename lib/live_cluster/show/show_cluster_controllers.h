// The show commands over cluster-wide state: stop-writes limits, with the
// others of their kind (mappings, partition map, roster, racks, best
// practices, user agents) beside them. Each prints at once unless its
// default runs several members.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class ShowMappingController : public LiveClusterCommandController {
public:
    ShowMappingController();

    asio::awaitable<CommandResult> do_ip(Words line);
    asio::awaitable<CommandResult> do_node(Words line);

protected:
    // Both mappings, addresses first.
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowPmapController : public LiveClusterCommandController {
public:
    ShowPmapController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowRosterController : public LiveClusterCommandController {
public:
    ShowRosterController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowBestPracticesController : public LiveClusterCommandController {
public:
    ShowBestPracticesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowRacksController : public LiveClusterCommandController {
public:
    ShowRacksController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowUserAgentsController : public LiveClusterCommandController {
public:
    ShowUserAgentsController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// {node: [{"user-agent": base64 text, "count"}] or error} -> {node:
// [{"client_version", "app_id", "count"}]}; a failed node or a record that
// does not decode raises ShellException naming the node.
Value decode_user_agents(const Value& user_agents);

class ShowStopWritesController : public LiveClusterCommandController {
public:
    ShowStopWritesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv
