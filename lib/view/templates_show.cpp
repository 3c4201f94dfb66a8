/*
 * Declares the tables that show cluster state such as roles, jobs, rosters and racks, each as a
 * static Sheet built on the first call and returned by reference from then on. A sheet names its
 * data sources, and its fields pull a value from them through a projector, then may pass it to a
 * converter, formatters and an aggregator for the group. The value functions at the top are the
 * custom steps in that path and signal a missing value or a failed reply by throwing. Source keys
 * and column titles are plain strings, so the titles used in grouping, sorting and weighting must
 * match the field declarations.
 */
#include "lib/view/templates_show.h"

#include <vector>

#include "lib/utils/constants.h"
#include "lib/utils/text.h"
#include "lib/view/sheet/value_ops.h"
#include "lib/view/templates.h"

namespace zv::templates {

using namespace sheet;
using namespace sheet::Projectors;

// ------------------------------------------------------------ value functions

Value turn_empty_to_none(const Value& v) {
    // A none value and an empty list end the same way, as a missing entry, so a user without roles
    // gets no entry instead of an empty string.
    if (v.is_none() || (v.is_sequence() && v.size() == 0)) throw NoEntryException();
    return v;
}

// A source that is not a map, an absent key and a key holding none all become NoEntryException, so
// callers have one case to handle. The map test must come first because find is only meant for
// maps.
Value extract_value_from_dict(const Value& map, const std::string& key) {
    const Value* v = map.is_map() ? map.find(Value(key)) : nullptr;
    if (!v || v->is_none()) throw NoEntryException();
    return *v;
}

// Only a list holding exactly the one text "null" counts as empty: ["null"] is joined as an empty
// list, while ["null", "A1"] keeps both items. The change is made on a local value, and the
// joining converter gets a new EntryData built from that value alone, without the row's record.
Value roster_null_to_empty_list_converter(const EntryData& e) {
    const Value& v = e.value();
    Value list = v;
    if (v.is_sequence() && v.size() == 1 && v[0] == Value("null")) list = Value(List{});
    return Converters::list_to_comma_sep_str(EntryData(list));
}

// The order of the tests matters. An error is thrown before anything can turn it into text, then
// none or an empty list counts as success and gives the OK text. A scalar is shown as its own
// text, and a list of names such as a and b becomes "a, b".
Value ok_or_list(const Value& reply) {
    if (reply.is_error()) throw ErrorEntryException(reply);
    if (reply.is_none() || (reply.is_sequence() && reply.size() == 0)) return Value(std::string(ZVINFO_RESPONSE_OK));
    if (!reply.is_sequence()) return Value(reply.str());
    std::vector<std::string> names;
    for (const Value& n : reply.as_list()) names.push_back(n.str());
    return Value(join(names, ", "));
}

// Matches by substring and the first hit wins, so a key containing both "recs" and "bytes" is
// shown in scientific units, not as a byte size. A key that matches nothing gets an empty
// Converter.
Converter jobs_converter_selector(const std::string& key) {
    auto has = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    if (has("recs") || has("rps") || has("pids")) return Converters::scientific_units;
    if (has("bytes")) return Converters::byte;
    if (has("timeout") || has("time")) return Converters::time_milliseconds;
    return {};
}

// ------------------------------------------------------------ sheets

namespace {

// The type test guards as_text, and it makes a value that is not text compare as different from
// any text.
bool value_is(const EntryData& e, std::string_view text) { return e.value().is_text() && e.value().as_text() == text; }

// Shares its test with not_ok_red, negated there, so a given value meets exactly one of the two
// conditions.
Formatter ok_green() {
    return Formatters::green_alert([](const EntryData& e) { return value_is(e, ZVINFO_RESPONSE_OK); });
}
Formatter not_ok_red() {
    return Formatters::red_alert([](const EntryData& e) { return !value_is(e, ZVINFO_RESPONSE_OK); });
}

// The key is moved into the closure because the projector lives on in a static sheet, long after
// this call's arguments are gone. The result of `over` arrives as args[0].
ProjectorPtr extract(std::string key, FieldType type, ProjectorPtr over) {
    return Func(type, [key = std::move(key)](const List& args) { return extract_value_from_dict(args[0], key); },
                {std::move(over)});
}

ProjectorPtr empty_to_none(FieldType type, ProjectorPtr over) {
    return Func(type, [](const List& args) { return turn_empty_to_none(args[0]); }, {std::move(over)});
}

AggregatorPtr summed_units() { return Aggregators::sum(Value(0), Converters::scientific_units); }

// The weighted mean of a quota subgroup's entries, each weighted by the
// same row's quota of that subgroup.
AggregatorPtr quota_weighted_avg(const std::string& subgroup) {
    // Values and weights are pushed in step, so index i of both lists belongs to the same row. For
    // ratios 0.5 and 0.9 with quotas 100 and 300 the result is (50 + 270) / 400 = 0.8. A row
    // without a quota throws, abandoning the whole mean rather than leaving that row out.
    auto f = [subgroup](const std::vector<EntryData>& entries) {
        List values, weights;
        for (const EntryData& e : entries) {
            // Looks the weight up by column title, so it depends on the "Quota" field that
            // quota_tps_subgroup declares under the same subgroup name.
            const Value* quota = e.record().find(subgroup, "Quota");
            if (!quota || quota->is_none()) throw std::out_of_range("no quota");
            values.push_back(e.value());
            weights.push_back(*quota);
        }
        return weighted_avg(values, weights);
    };
    return std::make_shared<ComplexAggregator>(f, Converters::ratio_to_pct);
}

bool pct_at_least(const EntryData& e, double limit) {
    return e.value().is_number() && e.value().as_double() * 100.0 >= limit;
}

// `key` names a nested map in the user's record, and every column reads one number out of it. Both
// helper lambdas capture by reference, which works because they are called only while this
// function runs.
Subgroup quota_tps_subgroup(const std::string& subgroup, const std::string& key) {
    auto m = [&] { return Identity("data", key); };
    auto number_of = [&](const std::string& name) { return extract(name, FieldType::Number, m()); };
    // A separate projector for the divisor of Usage%: it goes through ignore_zero, while the Quota
    // column shows the number as extracted.
    ProjectorPtr quota = Func(
        FieldType::Number, [](const List& args) { return ignore_zero(args[0]); }, {number_of("quota")});
    // Usage% counts single-record and limited query traffic against the quota, and leaves the
    // limitless queries out. With 30 and 20 against a quota of 200 the ratio is 0.25, shown as
    // 25%. A ratio of 0.95 meets both alert conditions, so the red one is listed ahead of the
    // yellow one.
    return Subgroup(
        subgroup,
        {Field("Quota", number_of("quota"), {.converter = Converters::scientific_units, .aggregator = summed_units()}),
         Field("Usage%", Div(Sum({number_of("single-record-tps"), number_of("scan-query-rps-limited")}), quota),
               {.converter = Converters::ratio_to_pct,
                .formatters = {Formatters::red_alert([](const EntryData& e) { return pct_at_least(e, 90.0); }),
                               Formatters::yellow_alert([](const EntryData& e) { return pct_at_least(e, 75.0); })},
                .aggregator = quota_weighted_avg(subgroup)}),
         Field("Single Record TPS", number_of("single-record-tps"),
               {.converter = Converters::scientific_units, .aggregator = summed_units()}),
         Field("PI/SI Query Limited RPS", number_of("scan-query-rps-limited"),
               {.converter = Converters::scientific_units, .aggregator = summed_units()}),
         Field("PI/SI Query Limitless", number_of("scan-query-limitless"),
               {.converter = Converters::scientific_units, .aggregator = summed_units()})});
}

ProjectorPtr null_filtered(const std::string& key) {
    return Func(FieldType::String, [](const List& args) { return ignore_null(args[0]); }, {String("data", key)});
}

}  // namespace

// Each mapping entry is read by position, so the caller must supply pairs with the node ID first
// and the IP second.
const Sheet& show_mapping_to_ip_sheet() {
    static const Sheet sheet({Field("Node ID", String("mapping", 0)), Field("IP", String("mapping", 1))},
                             {.from_source = "mapping", .order_by = FieldSorter("Node ID")});
    return sheet;
}

// Reads the same source name as show_mapping_to_ip_sheet but expects the pairs the other way
// round, with the IP at position 0.
const Sheet& show_mapping_to_id_sheet() {
    static const Sheet sheet({Field("IP", String("mapping", 0)), Field("Node ID", String("mapping", 1))},
                             {.from_source = "mapping", .order_by = FieldSorter("IP")});
    return sheet;
}

// Each node's pmap is walked by namespace, the key becoming the Namespace column. Grouping by that
// column makes the sums add up the partition counts of the nodes within one namespace.
const Sheet& show_pmap_sheet() {
    static const Sheet sheet(
        {Field("Namespace", String("pmap", {}, ForEach::Key)), node_field(), hidden_node_id_field(),
         Field("Cluster Key", String("pmap", "cluster_key")),
         Subgroup("Partitions",
                  {Field("Primary", Number("pmap", "master_partition_count"), {.aggregator = Aggregators::sum()}),
                   Field("Secondary", Number("pmap", "prole_partition_count"), {.aggregator = Aggregators::sum()}),
                   Field("Unavailable", Number("pmap", "unavailable_partitions"), {.aggregator = Aggregators::sum()}),
                   Field("Dead", Number("pmap", "dead_partitions"), {.aggregator = Aggregators::sum()})})},
        {.from_source = {"node_names", "node_ids", "pmap"},
         .for_each = "pmap",
         .group_by = "Namespace",
         .order_by = FieldSorter("Node")});
    return sheet;
}

// Roles keeps the Undefined type so that the list reaches the joining converter as a list. The
// quotas sit one level deeper, in the read-info and write-info maps, hence extract.
const Sheet& show_users() {
    static const Sheet sheet(
        {Field("User", String("data", {}, ForEach::Key)),
         Field("Roles", empty_to_none(FieldType::Undefined, Identity("data", "roles")),
               {.converter = Converters::list_to_comma_sep_str, .align = FieldAlignment::Right}),
         Subgroup("Read", {Field("Quota", extract("quota", FieldType::Undefined, Identity("data", "read-info")))}),
         Subgroup("Write", {Field("Quota", extract("quota", FieldType::Undefined, Identity("data", "write-info")))}),
         Field("Auth Mode", empty_to_none(FieldType::String, Identity("data", "auth-mode")),
               {.align = FieldAlignment::Right})},
        {.from_source = "data", .for_each = "data", .order_by = FieldSorter("User")});
    return sheet;
}

// Rows are one user on one node, grouped by user, so the totals and the quota-weighted usage are
// taken across the nodes for each user.
const Sheet& show_users_stats() {
    static const Sheet sheet(
        {Field("User", String("data", {}, ForEach::Key)), node_field(),
         Field("Connections", Number("data", "connections"),
               {.converter = Converters::scientific_units, .aggregator = summed_units()}),
         quota_tps_subgroup("Read", "read-info"), quota_tps_subgroup("Write", "write-info")},
        {.from_source = {"data", "node_names"},
         .for_each = "data",
         .group_by = "User",
         .order_by = {FieldSorter("User"), FieldSorter("Node")}});
    return sheet;
}

// The Allowlist column reads the source key "whitelist"; the title and the key differ and must be
// changed separately.
const Sheet& show_roles() {
    static const Sheet sheet(
        {Field("Role", String("data", {}, ForEach::Key)),
         Field("Privileges", empty_to_none(FieldType::String, Identity("data", "privileges")),
               {.converter = Converters::list_to_comma_sep_str, .align = FieldAlignment::Right}),
         Field("Allowlist", empty_to_none(FieldType::String, Identity("data", "whitelist")),
               {.converter = Converters::list_to_comma_sep_str, .align = FieldAlignment::Right}),
         Subgroup("Quotas", {Field("Read", String("data", "read-quota")), Field("Write", String("data", "write-quota"))})},
        {.from_source = "data", .for_each = "data", .order_by = FieldSorter("Role")});
    return sheet;
}

const Sheet& show_udfs() {
    static const Sheet sheet({Field("Filename", String("data", {}, ForEach::Key)), Field("Hash", String("data", "hash")),
                              Field("Type", String("data", "type"))},
                             {.from_source = "data", .for_each = "data", .order_by = FieldSorter("Filename")});
    return sheet;
}

// No for_each is set: the namespace comes from the "ns" value of the record, not from a key. The
// three optional text columns go through ignore_null.
const Sheet& show_sindex() {
    static const Sheet sheet(
        {Field("Index Name", String("data", "indexname")), Field("Namespace", String("data", "ns")),
         Field("Set", String("data", "set")), Field("Bin", Number("data", {"bins", "bin"})),
         Field("Bin Type", String("data", "type")), Field("Index Type", String("data", "indextype")),
         Field("State", String("data", "state")), Field("Context", null_filtered("context")),
         Field("Expression", null_filtered("exp")), Field("ZEL", null_filtered("zel"))},
        {.from_source = "data",
         .group_by = {"Namespace", "Set"},
         .order_by = {FieldSorter("Index Name"), FieldSorter("Namespace"), FieldSorter("Set")}});
    return sheet;
}

const Sheet& show_masking_rules() {
    static const Sheet sheet(
        {Field("Namespace", String("data", "ns")), Field("Set", String("data", "set")),
         Field("Bin", String("data", "bin")), Field("Type", String("data", "type")),
         Field("Function", String("data", "function"))},
        {.from_source = "data",
         .group_by = {"Namespace", "Set"},
         .order_by = {FieldSorter("Namespace"), FieldSorter("Set"), FieldSorter("Bin")}});
    return sheet;
}

// The three roster columns differ only in title and key, so they share one builder that gives each
// the "null" handling and allow_diff.
const Sheet& show_roster() {
    auto roster = [](const std::string& title, const std::string& key) {
        return Field(title, Identity("data", key),
                     {.converter = roster_null_to_empty_list_converter, .allow_diff = true});
    };
    static const Sheet sheet(
        {node_field(), marked_node_id_field(FieldAlignment::Left), Field("Namespace", String("data", {}, ForEach::Key)),
         roster("Current Roster", "roster"), roster("Pending Roster", "pending_roster"),
         roster("Observed Nodes", "observed_nodes")},
        {.from_source = {"data", "node_names", "node_ids"},
         .for_each = "data",
         .group_by = "Namespace",
         .order_by = {FieldSorter("Node ID"), FieldSorter("Namespace")}});
    return sheet;
}

// Identity hands over the node's whole reply, which ok_or_list reduces to text in the projector.
// The formatters therefore compare the finished text, and an empty list of failed practices shows
// as green.
const Sheet& show_best_practices() {
    static const Sheet sheet(
        {node_field(), hidden_node_id_field(),
         Field("Response", Func(FieldType::String, [](const List& args) { return ok_or_list(args[0]); },
                                {Identity("data")}),
               {.formatters = {ok_green(), not_ok_red()}})},
        // Ordered, as every per-node table: the cluster's discovery order
        // changes from run to run and from the order a bundle keeps.
        {.from_source = {"data", "node_names", "node_ids"}, .order_by = FieldSorter("Node")});
    return sheet;
}

// Columns with fixed titles come first, and DynamicFields adds columns from the keys of the job
// data in ascending order, choosing each converter by key name. Progress is yellow at any value
// other than 100, such as 99, and green at 100.
const Sheet& show_jobs() {
    static const Sheet sheet(
        {hidden_node_id_field(), node_field(), Field("Namespace", String("data", "ns")),
         Field("Module", String("data", "module")), Field("Type", String("data", "job-type")),
         Field("Progress%", Percent("data", "job-progress"),
               {.converter = Converters::pct,
                .formatters = {Formatters::yellow_alert([](const EntryData& e) { return e.value() != Value(100); }),
                               Formatters::green_alert([](const EntryData& e) { return e.value() == Value(100); })}}),
         Field("Transaction ID", Number("data", "trid")),
         Field("Time Since Done", Number("data", "time-since-done"), {.converter = Converters::time_milliseconds}),
         DynamicFields("data", {.required = false,
                                .converter_selector = jobs_converter_selector,
                                .order = DynamicFieldOrder::Ascending})},
        {.from_source = {"data", "node_names", "node_ids"},
         .for_each = "data",
         .group_by = {"Namespace", "Module", "Type"},
         .order_by = {FieldSorter("Progress%"), FieldSorter("Time Since Done"), FieldSorter("Node")},
         .default_style = SheetStyle::Rows});
    return sheet;
}

// The for_each key is itself a pair: position 0 gives the namespace and position 1 the rack ID,
// while the node list comes from the value under that key.
const Sheet& show_racks() {
    static const Sheet sheet({Field("Namespace", String("data", 0, ForEach::Key)),
                              Field("Rack ID", Number("data", 1, ForEach::Key)),
                              Field("Nodes", Identity("data", "nodes"), {.converter = Converters::list_to_comma_sep_str})},
                             {.from_source = "data",
                              .for_each = "data",
                              .group_by = "Namespace",
                              .order_by = FieldSorter("Rack ID")});
    return sheet;
}

// The response is shown as the text received, without ok_or_list, so only the exact OK text turns
// green and any other is red.
const Sheet& kill_jobs() {
    static const Sheet sheet(
        {hidden_node_id_field(), node_field(), Field("Transaction ID", Number("data", "trid")),
         Field("Namespace", String("data", "ns")), Field("Module", String("data", "module")),
         Field("Type", String("data", "job-type")),
         Field("Response", String("data", "response"), {.formatters = {ok_green(), not_ok_red()}})},
        {.from_source = {"data", "node_names", "node_ids"},
         .for_each = "data",
         .group_by = {"Namespace", "Module", "Type"}});
    return sheet;
}

// The node name is part of each record here, so the sheet needs no node_names source and does not
// use node_field.
const Sheet& user_agents_sheet() {
    static const Sheet sheet({Field("Node", String("data", "node")), Field("Client Version", String("data", "client_version")),
                              Field("App ID", String("data", "app_id")), Field("Count", Number("data", "count"))},
                             {.from_source = "data", .order_by = {FieldSorter("Node"), FieldSorter("Client Version")}});
    return sheet;
}

}  // namespace zv::templates
