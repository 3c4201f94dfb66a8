// The sheets of the info outputs: network, namespace usage and objects,
// sets, secondary indexes, releases, memory, transactions, and the XDR and
// datacenter tables, with the value functions only they use.
#pragma once

#include <string>
#include <string_view>

#include "lib/utils/value.h"
#include "lib/view/sheet/sheet.h"

namespace zv::templates {

// "P-", "V-" or "S-" before the build by the edition the version text names.
std::string project_build(const Value& build, const Value& version);
// "No" when not enabled, "Building" while populating, else "Yes".
std::string set_index_projector(bool enabled, bool populating);
// The free-memory floor of a row: 100 minus its "Stop%", or minus the
// server's default when the row has none (or 0).
double stop_writes_free_pct(const sheet::EntryData& e);
// The aggregate of a ratio field: its values weighted by the same rows'
// hidden "Total" of `subgroup`.
sheet::AggregatorPtr usage_weighted_avg(const std::string& subgroup);

const sheet::Sheet& info_network_sheet();
const sheet::Sheet& info_namespace_usage_sheet();
const sheet::Sheet& info_namespace_object_sheet();
const sheet::Sheet& info_set_sheet();
const sheet::Sheet& info_sindex_sheet();
const sheet::Sheet& info_release_sheet();

const sheet::Sheet& info_memory_headline_sheet();
const sheet::Sheet& info_memory_sheet();
const sheet::Sheet& info_memory_index_sheet();
const sheet::Sheet& info_memory_process_sheet();
const sheet::Sheet& info_transactions_monitors_sheet();
const sheet::Sheet& info_transactions_provisionals_sheet();

const sheet::Sheet& info_dc_sheet();
const sheet::Sheet& info_old_xdr_sheet();
const sheet::Sheet& info_xdr_sheet();

}  // namespace zv::templates
