// The offline `show` group: the per-node configuration, statistics,
// distribution and latency tables of the newest snapshot, and the other
// show reports (partition map, access control, modules, indexes, roster,
// best practices, jobs, racks, stop-writes, user agents, masking rules),
// each printed at once and titled with its snapshot's time.
#pragma once

#include "lib/collectinfo_analyzer/collectinfo_command_controller.h"
#include "lib/collectinfo_analyzer/get_controller.h"
#include "lib/view/show_options.h"

namespace zv::collectinfo {

// Top of the offline show group. It declares a constructor and nothing else, so it has no report
// of its own here, and a bare call is left to the base class.
class ShowController : public CollectinfoCommandController {
public:
    ShowController();
};

class ShowConfigController : public CollectinfoCommandController {
public:
    ShowConfigController();
    CommandResult do_security(Words line);
    CommandResult do_service(Words line);
    CommandResult do_network(Words line);
    CommandResult do_namespace(Words line);
    CommandResult do_dc(Words line);

protected:
    // The default is a coroutine, while the do_ commands return their result directly and can be
    // called without awaiting.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    // Common path for a single table. The stanza is a view, so the text behind it must stay alive
    // until the call returns.
    CommandResult one_table(Words line, std::string_view stanza, const std::string& title);
};

class ShowConfigXDRController : public CollectinfoCommandController {
public:
    ShowConfigXDRController();
    CommandResult do_dc(Words line);
    CommandResult do_namespace(Words line);
    CommandResult do_filter(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    // Takes the words by value, so a command can hand over its own copy.
    CommandResult xdr_table(Words line);
};

class ShowStatisticsController : public CollectinfoCommandController {
public:
    ShowStatisticsController();
    CommandResult do_service(Words line);
    CommandResult do_namespace(Words line);
    CommandResult do_sets(Words line);
    CommandResult do_bins(Words line);
    CommandResult do_sindex(Words line);
    CommandResult do_dc(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    // Takes the words by reference, unlike the commands, so that flags it removes are gone from
    // the caller's copy too. Call it before the remaining words are read.
    ShowFlags take_flags(Words& line);
};

class ShowStatisticsXDRController : public CollectinfoCommandController {
public:
    ShowStatisticsXDRController();
    CommandResult do_dc(Words line);
    CommandResult do_namespace(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    ShowFlags take_flags(Words& line);
    // Has no flags parameter, so any flags must be read from the words passed in.
    CommandResult xdr_table(Words line);
};

class ShowDistributionController : public CollectinfoCommandController {
public:
    ShowDistributionController();
    CommandResult do_time_to_live(Words line);
    CommandResult do_object_size(Words line);

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

// Has no subcommands of its own: the whole report is the default command.
class ShowLatenciesController : public CollectinfoCommandController {
public:
    ShowLatenciesController();

protected:
    asio::awaitable<CommandResult> _do_default(Words line) override;
};

}  // namespace zv::collectinfo
