// `show jobs`: the query, scan and secondary-index builder jobs of the
// nodes, each kind behind the server version that still has it, filtered
// by namespace, set, `--where` clauses and transaction ids, and printed as
// deferred output calls.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/live_cluster/live_cluster_command_controller.h"

namespace zv {

class ShowJobsController : public LiveClusterCommandController {
public:
    ShowJobsController();

    asio::awaitable<CommandResult> do_queries(Words line);
    asio::awaitable<CommandResult> do_scans(Words line);
    asio::awaitable<CommandResult> do_sindex_builder(Words line);

protected:
    // Every kind the nodes have, queries first, each on its own copy of
    // the words; the kinds they lack are skipped without a word.
    asio::awaitable<CommandResult> _do_default(Words line) override;

private:
    enum class Kind { Query, Scan, SIndexBuilder };
    enum class WhenUnsupported { Log, Skip };
    asio::awaitable<CommandResult> show_kind(Kind kind, Words line, WhenUnsupported unsupported);
};

}  // namespace zv
