// The help rows of the commands both the live mode and the bundle analyzer
// have: their text, usage and modifiers as the analyzer shows them. The live
// mode takes the same row and adds what only it takes (the node selection,
// the SSH options), so a text is written once for both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base_controller.h"

namespace zv::help_rows {

struct Row {
    std::vector<std::string> text;
    CommandHelpOptions options;

    // As the analyzer shows it.
    CommandHelp help() const;
    // With `usage_tail` after its usage and `more` after its modifiers.
    CommandHelp plus(std::string_view usage_tail, std::vector<ModifierHelp> more) const;
    // The live form of a command that takes a node selection:
    // "[with node1 [node2 [...]]]" after the usage, and its modifier last.
    CommandHelp with_nodes() const;
    // Its text and short text over another usage and other modifiers.
    CommandHelp replacing(std::string usage, std::vector<ModifierHelp> modifiers) const;
};

Row show();

Row config_group();
Row config_default();
Row config_security();
Row config_service();
Row config_network();
Row config_namespace();
Row config_dc();
Row config_xdr();
Row config_xdr_default();
Row config_xdr_dc();
Row config_xdr_namespace();
Row config_xdr_filter();

Row stats_group();
Row stats_default();
Row stats_service();
Row stats_namespace();
Row stats_sets();
Row stats_bins();
Row stats_sindex();
Row stats_dc();
Row stats_xdr();
Row stats_xdr_default();
Row stats_xdr_dc();
Row stats_xdr_namespace();

Row distribution();
Row distribution_default();
Row distribution_ttl();
Row distribution_object_size();
Row latencies();

Row users();
Row users_default();
Row roles();
Row udfs();
Row sindex();
Row roster();
Row jobs();
Row stop_writes();

Row info_namespace();
Row info_transactions();
Row features();
Row summary();

Row exit();
Row help();

}  // namespace zv::help_rows
