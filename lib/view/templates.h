// Every sheet the output object renders, each declared once and shared
// read-only, with the node column family the per-node sheets start with and
// the small value functions the declarations use. Declarations are built on
// first use, so no sheet depends on the order static objects are built in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/value.h"
#include "lib/view/sheet/sheet.h"

namespace zv::templates {

// ------------------------------------------------------------ node column family

// "*" for the expected principal, else "@" for the node on this host, else
// empty; empty as well when the id is missing or empty. A missing common
// map gives none for both common values, which match no id.
std::string node_marker(const Value* node_id, const Value& principal, const Value& self_node);

// "Node": the node's display name after its mark; green for the principal,
// bold cyan for the self node.
const sheet::Field& node_field();
// "Node ID": always hidden; gives node_field its id.
const sheet::Field& hidden_node_id_field();
// "Node ID" shown: the node mark followed by the id, coloured like
// node_field.
sheet::Field marked_node_id_field(sheet::FieldAlignment align);
// "Namespace": the for-each key of `ns_stats`.
const sheet::Field& namespace_field();

// ------------------------------------------------------------ value functions

// A reply that starts with "ok" (any case) unchanged; else the text between
// the first and second ":" with blanks and full stops trimmed; a text
// without ":", or "Invalid command '<command>'." for a command holding one,
// unchanged.
std::string format_zvinfo_error(std::string_view text);
// A failure the node answered with (a refusal, or a refused login), which
// the response table shows as its reason; transport failures show the
// error marker.
bool is_answered_error(const ErrorValue& e);
// The reply table's values: texts shortened as above, a refusal the node
// answered with turned into its reason, transport failures left as errors.
Value response_reasons(const Value& responses);

// The zero filter: 0 becomes a missing entry (throws NoEntryException).
Value ignore_zero(const Value& v);
// The null filter: the text "null" in any case becomes a missing entry.
Value ignore_null(const Value& v);
// No value without pairs; 0.0 for a zero weight total; else the weighted mean.
Value weighted_avg(const List& values, const List& weights);

sheet::AggregatorPtr numeric_sum_aggregator_selector(const std::string& key, bool is_numeric);
sheet::ProjectorFactory latency_projector_selector(const std::string& key);
sheet::AggregatorPtr latency_aggregator_selector(const std::string& key, bool is_numeric);
// The converter the stop-writes "Metric" of the entry's row asks for.
Value stop_writes_converter_selector(const sheet::EntryData& e);

// ------------------------------------------------------------ sheets

const sheet::Sheet& node_info_responses();
const sheet::Sheet& show_checkpoint_status();
const sheet::Sheet& node_errors_sheet();

const sheet::Sheet& show_distribution_sheet();
const sheet::Sheet& show_object_distribution_sheet();
const sheet::Sheet& show_latency_sheet();
const sheet::Sheet& show_stop_writes_sheet();
const sheet::Sheet& show_config_sheet();
const sheet::Sheet& show_xdr_ns_sheet();
const sheet::Sheet& show_xdr_ns_sheet_by_dc();
const sheet::Sheet& show_xdr_filters();

// The log analyzer's counts: one column per log file, one row per time slice.
const sheet::Sheet& grep_count_sheet();

}  // namespace zv::templates
