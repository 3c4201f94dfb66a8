// The offline show reports beside the per-node tables: partition map,
// users and roles, modules, indexes, roster, best practices, jobs, racks,
// stop-writes, user agents and masking rules.
#pragma once

#include <string>

#include "lib/collectinfo_analyzer/collectinfo_command_controller.h"
#include "lib/utils/value.h"

namespace zv::collectinfo {

// Prints one partition map analysis for each snapshot that has one; it takes no modifiers.
class ShowPmapController : public CollectinfoCommandController {
public:
    ShowPmapController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Lists users as the principal node reports them, for all users or for the one named by the first
// word.
class ShowUsersController : public CollectinfoCommandController {
public:
    ShowUsersController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// The per-node counterpart of the user list, reached as its "statistics" subcommand.
class ShowUsersStatsController : public CollectinfoCommandController {
public:
    ShowUsersStatsController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Roles are printed from a single node's answer, once per snapshot.
class ShowRolesController : public CollectinfoCommandController {
public:
    ShowRolesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowUdfsController : public CollectinfoCommandController {
public:
    ShowUdfsController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Prefers the principal's index records and falls back to the first node with a warning, as the
// module and rack reports do.
class ShowSIndexController : public CollectinfoCommandController {
public:
    ShowSIndexController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Hands the view the rosters of all nodes in a snapshot, with no single node chosen.
class ShowRosterController : public CollectinfoCommandController {
public:
    ShowRosterController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

class ShowBestPracticesController : public CollectinfoCommandController {
public:
    ShowBestPracticesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Three reports over the same job data, one for each kind of job; the default runs them one after
// another.
class ShowJobsController : public CollectinfoCommandController {
public:
    ShowJobsController();
    CommandResult do_scans(Words line);
    CommandResult do_queries(Words line);
    CommandResult do_sindex_builder(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    // Shared body of the three commands: module is the key looked up in each node's data, title
    // the heading of the table.
    CommandResult jobs(Words line, const std::string& module, const std::string& title);
};

class ShowRacksController : public CollectinfoCommandController {
public:
    ShowRacksController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Combines service, namespace and set figures, statistics as well as config, into one summary.
class ShowStopWritesController : public CollectinfoCommandController {
public:
    ShowStopWritesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Reads the newest snapshot only and groups the decoded records by node.
class ShowUserAgentsController : public CollectinfoCommandController {
public:
    ShowUserAgentsController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// {"client_version", "app_id", "count"} of one user-agent entry; throws
// with the reason when the entry cannot be read.
Value user_agent_record(const Value& entry);

// A set filter without a namespace filter is refused with a ShellException.
class ShowMaskingController : public CollectinfoCommandController {
public:
    ShowMaskingController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv::collectinfo
