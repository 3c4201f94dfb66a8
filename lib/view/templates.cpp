/*
 * Holds the sheet definitions for info responses, checkpoints, distributions, latencies,
 * stop-writes, configuration, XDR and grep counts, with the converters, formatters and aggregators
 * they are built from. A sheet names its data sources, takes values out of them through
 * projectors, and then has converters and formatters work on the finished row. Formatters and some
 * converters look up other fields of that row by name, so a field's title is also a key: renaming
 * "Node ID", "Metric", "Usage%", "Stop-Writes" or "ops/sec" means changing the lookups as well.
 * Each sheet is a static local, built on first use and then shared.
 */
#include "lib/view/templates.h"

#include <exception>
#include <vector>

#include "lib/utils/errors.h"
#include "lib/utils/text.h"
#include "lib/view/sheet/value_ops.h"

namespace zv::templates {

using namespace sheet;
using namespace sheet::Projectors;

namespace {

// Whether the row's "Node ID" is the given common value (a non-empty id:
// a missing id and a missing common value must not match each other).
bool node_id_is(const EntryData& e, std::string_view common_key) {
    const Value* id = e.record().find("Node ID");
    const Value& want = e.common(common_key);
    return id && id->is_text() && !id->as_text().empty() && want.is_text() && *id == want;
}

// A value that is not text gives false, so callers need no type check of their own.
bool text_contains(const Value& v, std::string_view part) {
    return v.is_text() && v.as_text().find(part) != std::string::npos;
}

}  // namespace

// Errors of these two kinds are treated as something the node replied. response_reasons turns them
// into plain text, and the response sheet passes this test to its projector; errors of other kinds
// stay errors.
bool is_answered_error(const ErrorValue& e) {
    const ErrorKind kind = error_kind(e);
    return kind == ErrorKind::Corrupt || kind == ErrorKind::Auth;
}

// ------------------------------------------------------------ node column family

std::string node_marker(const Value* node_id, const Value& principal, const Value& self_node) {
    if (!node_id || !node_id->is_text() || node_id->as_text().empty()) return "";
    // The principal is tested first, so a node that is both the principal and the connected one
    // gets "*" and not "@".
    if (*node_id == principal) return "*";
    if (*node_id == self_node) return "@";
    return "";
}

const Field& node_field() {
    // The marker and the colours come from the row's "Node ID", not from the name shown. A sheet
    // has to carry hidden_node_id_field or another field of that title beside this one; without it
    // the name appears bare.
    static const Field field(
        "Node", String("node_names"),
        {.converter =
             [](const EntryData& e) {
                 std::string text = node_marker(e.record().find("Node ID"), e.common("principal"),
                                                e.common("self_node"));
                 if (e.value().is_text()) text += e.value().as_text();
                 else text += e.value().str();
                 return Value(std::move(text));
             },
         .formatters = {Formatters::green_alert([](const EntryData& e) { return node_id_is(e, "principal"); }),
                        Formatters::bold_cyan_alert([](const EntryData& e) { return node_id_is(e, "self_node"); })}});
    return field;
}

const Field& hidden_node_id_field() {
    // Never printed; it puts the id into the row, where node_field and its formatters look for it.
    static const Field field("Node ID", String("node_ids"), {.hidden = true});
    return field;
}

Field marked_node_id_field(FieldAlignment align) {
    // Here the value shown is itself the id, so it is passed to node_marker directly. The field is
    // returned by value, unlike its neighbours, because the alignment is the caller's choice.
    return Field(
        "Node ID", String("node_ids"),
        {.converter =
             [](const EntryData& e) {
                 return Value(node_marker(&e.value(), e.common("principal"), e.common("self_node")) + e.value().str());
             },
         .formatters = {Formatters::green_alert([](const EntryData& e) { return node_id_is(e, "principal"); }),
                        Formatters::bold_cyan_alert([](const EntryData& e) { return node_id_is(e, "self_node"); })},
         .align = align,
         .hidden = false});
}

const Field& namespace_field() {
    // The name is the key of each entry in "ns_stats", so a sheet using this field must step
    // through that source.
    static const Field field("Namespace", String("ns_stats", {}, ForEach::Key));
    return field;
}

// ------------------------------------------------------------ value functions

std::string format_zvinfo_error(std::string_view text) {
    // Only the first two letters are compared, in either case, and a reply that starts with them
    // is returned whole, along with whatever follows.
    if (text.size() >= 2 && (text[0] == 'o' || text[0] == 'O') && (text[1] == 'k' || text[1] == 'K'))
        return std::string(text);
    size_t first = text.find(':');
    if (first == std::string_view::npos) return std::string(text);
    // A command the node did not know: its ":" belong to the quoted
    // command, and any piece of it alone would read as a reason.
    constexpr std::string_view invalid = "Invalid command '";
    // The prefix itself contains a quote, so rfind finds one in any case. If the last quote stands
    // after the first colon, as in "Invalid command 'a:b'", that colon is inside the command and
    // the text stays whole. In "Invalid command 'a': reason" the colon comes after the quote, and
    // the result is "reason".
    if (text.starts_with(invalid) && text.rfind('\'') > first) return std::string(text);
    // The reason is the piece between the first colon and the second, or the end, without blanks
    // and full stops around it. "ERROR: not found." gives "not found", and "FAIL:busy:later" gives
    // "busy".
    std::string_view part = text.substr(first + 1);
    if (size_t second = part.find(':'); second != std::string_view::npos) part = part.substr(0, second);
    auto trimmed = [](char c) { return c == ' ' || c == '.'; };
    while (!part.empty() && trimmed(part.front())) part.remove_prefix(1);
    while (!part.empty() && trimmed(part.back())) part.remove_suffix(1);
    return std::string(part);
}

Value response_reasons(const Value& responses) {
    // Anything but a map of nodes is handed back as it came.
    if (!responses.is_map()) return responses;
    auto stripped = [](std::string_view part) {
        auto trimmed = [](char c) { return c == ' ' || c == '.'; };
        while (!part.empty() && trimmed(part.front())) part.remove_prefix(1);
        while (!part.empty() && trimmed(part.back())) part.remove_suffix(1);
        return std::string(part);
    };
    Map out;
    for (const auto& [node, reply] : responses.as_map()) {
        if (reply.is_text()) {
            out.set(node, Value(format_zvinfo_error(reply.as_text())));
            continue;
        }
        // Errors that are not an answer from the node remain error objects, so later steps can
        // still tell them from a text reply.
        if (!reply.is_error() || !is_answered_error(reply.as_error())) {
            out.set(node, reply);
            continue;
        }
        // The node layer's own reason, whole: the message around it may
        // hold ":" of its own (an address, a parameter value).
        std::string reason = stripped(reply.as_error().reason);
        // A reason that is empty, or holds nothing but blanks and full stops, says nothing, so the
        // reason is then cut out of the full message.
        if (reason.empty()) reason = format_zvinfo_error(reply.as_error().message);
        out.set(node, Value(reason));
    }
    return Value(std::move(out));
}

Value ignore_zero(const Value& v) {
    // The exception tells the sheet that this row has no entry here, which differs from showing 0.
    // Only numbers are tested; the text "0" passes through.
    if (v.is_number() && v == Value(0)) throw NoEntryException();
    return v;
}

Value ignore_null(const Value& v) {
    // This concerns the word "null" in any letter case. A Value that is itself null is not text
    // and is returned unchanged.
    if (v.is_text() && lower(v.as_text()) == "null") throw NoEntryException();
    return v;
}

Value weighted_avg(const List& values, const List& weights) {
    // Values and weights are paired by position, and a surplus in the longer list is ignored.
    // Without a single pair the result is a null Value, not 0.
    size_t n = std::min(values.size(), weights.size());
    if (n == 0) return Value();
    Value weighted(0), total(0);
    for (size_t i = 0; i < n; ++i) {
        weighted = value_add(weighted, value_mul(values[i], weights[i]));
        total = value_add(total, weights[i]);
    }
    // Weights that add up to 0 would mean dividing by 0, so the average is then given as 0.0. In
    // the normal case, values 10 and 20 with weights 1 and 3 give (10 + 60) / 4 = 17.5.
    if (total == Value(0)) return Value(0.0);
    return Value(value_div(weighted, total));
}

AggregatorPtr numeric_sum_aggregator_selector(const std::string&, bool is_numeric) {
    // A null aggregator means no total for that column, so text settings are not summed.
    return is_numeric ? Aggregators::sum() : nullptr;
}

ProjectorFactory latency_projector_selector(const std::string&) {
    // The column name plays no part in the choice: each latency column is read as a Float, which
    // includes "Time Span".
    return [](const std::string& source, const std::string& key) { return Float(source, key); };
}

namespace {

// The group's values, each weighted by the same row's "ops/sec"; entries
// without a number on either side are left out.
Value latency_weighted_avg(const std::vector<EntryData>& entries) {
    List values, weights;
    for (const EntryData& e : entries) {
        const Value* ops = e.record().find("ops/sec");
        // Value and weight are skipped together, so the two lists stay the same length and
        // weighted_avg pairs each value with the rate of its own row.
        if (!ops || !e.value().is_number() || !ops->is_number()) continue;
        values.push_back(e.value());
        weights.push_back(*ops);
    }
    return weighted_avg(values, weights);
}

}  // namespace

// Throughput adds up over the nodes, but percentages do not, so they are averaged by load. With 10
// at 100 ops/sec and 30 at 300 ops/sec the group shows (1000 + 9000) / 400 = 25, where a plain
// mean would give 20. The aggregators hold no data of a group and are shared between columns.
AggregatorPtr latency_aggregator_selector(const std::string& key, bool) {
    static const AggregatorPtr ops_sum = Aggregators::sum(Value(0), Converters::round(2));
    static const AggregatorPtr weighted =
        std::make_shared<ComplexAggregator>(latency_weighted_avg, Converters::round(2));
    if (key == "ops/sec") return ops_sum;
    if (key == "Time Span") return nullptr;
    return weighted;
}

// The unit is worked out from the row's metric name, so Usage and Threshold, which both use this
// converter, are shown in the same unit. Without a metric name the cell becomes a null Value.
Value stop_writes_converter_selector(const EntryData& e) {
    const Value* metric = e.record().find("Metric");
    if (!metric || !metric->is_text()) return Value();
    const std::string& m = metric->as_text();
    auto has = [&](std::string_view part) { return m.find(part) != std::string::npos; };
    // The order of the tests matters. A name such as "data_avail_pct" satisfies this one and the
    // next, and only this one inverts the figure, so it has to come first. A name with none of
    // these parts falls through to plain scientific units.
    if (has("pct") && has("avail")) return Value("(inverted) " + Converters::pct_inverted(e).str());
    if (has("pct")) return Converters::pct(e);
    if (has("bytes")) return Converters::byte(e);
    if (has("_ms")) return Converters::time_milliseconds(e);
    return Converters::scientific_units(e);
}

// ------------------------------------------------------------ sheets of the output core

const Sheet& node_info_responses() {
    static const Sheet sheet(
        {node_field(),
         Field("Response",
               Func(FieldType::String,
                    [](const List& args) {
                        return args[0];
                    },
                    {Exception("data", {}, is_answered_error)}),
               {.formatters = {Formatters::green_alert([](const EntryData& e) {
                                   // rfind with position 0 can match only at the start, so this
                                   // asks whether the reply begins with "ok", in small letters.
                                   // The red test below is its exact opposite, so a cell gets one
                                   // colour or the other, and an error value turns red.
                                   return e.value().is_text() && e.value().as_text().rfind("ok", 0) == 0;
                               }),
                               Formatters::red_alert([](const EntryData& e) {
                                   return !(e.value().is_text() && e.value().as_text().rfind("ok", 0) == 0);
                               })}})},
        {.from_source = {"data", "node_names"}, .order_by = FieldSorter("Node")});
    return sheet;
}

namespace {

Value checkpoint_files(const List& args) { return Value(args[0].str() + "/" + args[1].str()); }

Value checkpoint_progress(const List& args) {
    // With no files to copy there is nothing to divide by, and the progress is 0. Otherwise 3 of 8
    // files gives 37.5, already scaled to 100 for the pct converter of the field.
    if (args[1] == Value(0)) return Value(0.0);
    return Value(value_div(args[0], args[1]) * 100.0);
}

Predicate state_is(std::string state) {
    // The state is captured by value because the predicate lives on in a static sheet long after
    // the argument is gone. The comparison is exact, including case.
    return [state](const EntryData& e) { return e.value().is_text() && e.value().as_text() == state; };
}

}  // namespace

const Sheet& show_checkpoint_status() {
    // Only "data" is stepped through, one row per namespace on each node. "status" is read per
    // node, so the parked columns repeat on all of a node's rows.
    static const Sheet sheet(
        {Field("Namespace", String("data", {}, ForEach::Key)), node_field(), hidden_node_id_field(),
         Field("State", String("data", "state"),
               {.formatters = {Formatters::red_alert(state_is("failed")), Formatters::green_alert(state_is("done")),
                               Formatters::yellow_alert(state_is("copying"))}}),
         Field("Files", Func(FieldType::String, checkpoint_files,
                             {Number("data", "files_completed"), Number("data", "files_total")})),
         Field("Progress",
               Func(FieldType::Number, checkpoint_progress,
                    {Number("data", "files_completed"), Number("data", "files_total")}),
               {.converter = Converters::pct}),
         Field("Parked", Boolean("status", "is_parked")),
         Field("Park Time", Number("status", "park_ms"), {.converter = Converters::time_milliseconds})},
        {.from_source = {"data", "status", "node_names", "node_ids"},
         .for_each = "data",
         .group_by = "Namespace",
         .order_by = FieldSorter("Node")});
    return sheet;
}

const Sheet& node_errors_sheet() {
    // Uses a plain name field without marker or colour, as no node ids are among the sources. No
    // order is set either.
    static const Sheet sheet({Field("Node", String("node_names")), Field("Sections", String("data", "sections")),
                              Field("Error", String("data", "reason"))},
                             {.from_source = {"data", "node_names"}});
    return sheet;
}

// ------------------------------------------------------------ show sheets

const Sheet& show_distribution_sheet() {
    static const Sheet sheet(
        [] {
            std::vector<Member> fields{TitleField("Node", String("node_names"))};
            // Column i is labelled (i + 1) * 10 percent and reads element i of the percentile
            // list: "10%" is element 0 and "100%" is element 9. The list must therefore hold its
            // ten numbers in rising order. The surrounding lambda is called at once, so that a
            // loop can build the members of a static sheet.
            for (int i = 0; i < 10; ++i)
                fields.emplace_back(Field(std::to_string((i + 1) * 10) + "%", Number("histogram", i)));
            return fields;
        }(),
        {.from_source = {"node_names", "histogram"}, .order_by = FieldSorter("Node")});
    return sheet;
}

const Sheet& show_object_distribution_sheet() {
    // The columns come from the data and keep its order, since sorting the bucket labels as text
    // could put "10" before "2".
    static const Sheet sheet(
        {TitleField("Node", String("node_names")),
         DynamicFields("histogram", {.required = true, .order = DynamicFieldOrder::Source})},
        {.from_source = {"node_names", "histogram"}, .order_by = FieldSorter("Node")});
    return sheet;
}

const Sheet& show_latency_sheet() {
    // The keys of "histogram" are the tuples made by ShowView::format_latency, and the numbers 0
    // and 1 pick their namespace and histogram name. The third part, the slice, is not shown; it
    // only keeps the rows of one histogram apart. Grouping by the first two gives each histogram
    // its own aggregate line.
    static const Sheet sheet({Field("Namespace", String("histogram", 0, ForEach::Key)),
                              Field("Histogram", String("histogram", 1, ForEach::Key)),
                              TitleField("Node", String("node_names")),
                              DynamicFields("histogram", {.required = true,
                                                          .aggregator_selector = latency_aggregator_selector,
                                                          .projector_selector = latency_projector_selector,
                                                          .order = DynamicFieldOrder::Source})},
                             {.from_source = {"node_names", "histogram"},
                              .for_each = "histogram",
                              .group_by = {"Namespace", "Histogram"},
                              .order_by = FieldSorter("Node")});
    return sheet;
}

namespace {

// A stop-writes amount as a share of its limit: "avail" metrics count what
// is left, so they are turned into what is used; 0 is no amount at all.
ProjectorPtr stop_writes_usage_pct(const std::string& key) {
    // Used for both the amount and its limit, so that Div compares like with like. For an "avail"
    // metric at 10 with a threshold of 5, they become 90 and 95, and the ratio is about 0.95.
    // Raising no entry for 0 also keeps a zero limit from becoming the divisor.
    return Func(
        FieldType::Number,
        [](const List& args) {
            Value v = args[0];
            if (text_contains(args[1], "avail")) v = value_sub(Value(100), v);
            return ignore_zero(v);
        },
        {Number("stop_writes", key), String("stop_writes", "metric")});
}

bool usage_at_least(const EntryData& e, double limit) {
    const Value* usage = e.record().find("Usage%");
    // "Usage%" holds the ratio, not the percentage shown on screen, so the limits are fractions:
    // 0.9 means 90 percent. A row without a usable ratio is not coloured by this test.
    return usage && usage->is_number() && usage->as_double() >= limit;
}

Formatter row_yellow() {
    // Looks at the "Stop-Writes" field of the row and not at the cell's own value; with this
    // formatter on the visible fields, the whole row turns yellow together.
    return Formatters::yellow_alert([](const EntryData& e) {
        const Value* sw = e.record().find("Stop-Writes");
        return sw && sw->is_bool() && sw->as_bool();
    });
}
Formatter value_red() {
    return Formatters::red_alert([](const EntryData& e) { return usage_at_least(e, 0.9); });
}
Formatter value_yellow() {
    // A ratio of 0.95 passes this test and the red one too, which is why value_red stands before
    // it in the formatter list of "Usage%".
    return Formatters::yellow_alert([](const EntryData& e) { return usage_at_least(e, 0.75); });
}

}  // namespace

const Sheet& show_stop_writes_sheet() {
    // The hidden key field ties each row to one stop-writes record. Rows are sorted by the usage
    // ratio and, where that is equal, by metric name.
    static const Sheet sheet(
        {Field("key", String("stop_writes", {}, ForEach::Key), {.hidden = true}),
         Field("Config", String("stop_writes", "config"), {.formatters = {row_yellow()}}),
         Field("Namespace", String("stop_writes", "namespace"), {.formatters = {row_yellow()}}),
         Field("Set", String("stop_writes", "set"), {.formatters = {row_yellow()}}),
         Field("Node", String("node_names"), {.formatters = {row_yellow()}}),
         Field("Stop-Writes", Boolean("stop_writes", "stop_writes"), {.formatters = {value_red(), row_yellow()}}),
         Field("Metric", String("stop_writes", "metric"), {.formatters = {row_yellow()}}),
         Field("Usage%", Div(stop_writes_usage_pct("metric_usage"), stop_writes_usage_pct("metric_threshold")),
               {.converter = Converters::ratio_to_pct, .formatters = {value_red(), value_yellow(), row_yellow()}}),
         Field("Usage", Number("stop_writes", "metric_usage"),
               {.converter = stop_writes_converter_selector, .formatters = {row_yellow()}}),
         Field("Threshold",
               Func(FieldType::Number, [](const List& args) { return ignore_zero(args[0]); },
                    {Number("stop_writes", "metric_threshold")}),
               {.converter = stop_writes_converter_selector, .formatters = {row_yellow()}})},
        {.from_source = {"node_names", "stop_writes"},
         .for_each = "stop_writes",
         .order_by = {FieldSorter("Usage%"), FieldSorter("Metric")}});
    return sheet;
}

namespace {

// Used by the sheets that can show totals: numbers are summed and text columns get no total. The
// names are sorted because nodes may report their settings in different orders.
DynamicFields summed_dynamic_fields(const std::string& source) {
    return DynamicFields(source, {.required = true,
                                  .aggregator_selector = numeric_sum_aggregator_selector,
                                  .order = DynamicFieldOrder::Ascending});
}

}  // namespace

const Sheet& show_config_sheet() {
    // The rows style turns the table, so that a long list of settings runs down the page with one
    // column per node.
    static const Sheet sheet({node_field(), hidden_node_id_field(), summed_dynamic_fields("data")},
                             {.from_source = {"node_names", "data", "node_ids"},
                              .order_by = FieldSorter("Node"),
                              .default_style = SheetStyle::Rows});
    return sheet;
}

const Sheet& show_xdr_ns_sheet() {
    // The data is keyed by datacenter within each node, and the totals are formed per datacenter
    // because the rows are grouped by it.
    static const Sheet sheet({Field("Datacenter", String("data", {}, ForEach::Key)), node_field(),
                              hidden_node_id_field(), summed_dynamic_fields("data")},
                             {.from_source = {"node_names", "data", "node_ids"},
                              .for_each = "data",
                              .group_by = "Datacenter",
                              .order_by = {FieldSorter("Datacenter"), FieldSorter("Node")},
                              .default_style = SheetStyle::Rows});
    return sheet;
}

const Sheet& show_xdr_ns_sheet_by_dc() {
    // The same layout with the roles exchanged: the keys inside each node are namespaces here, and
    // the caller makes one table per datacenter. No aggregator is given, so this sheet has no
    // totals.
    static const Sheet sheet({Field("Namespace", String("data", {}, ForEach::Key)), node_field(),
                              hidden_node_id_field(),
                              DynamicFields("data", {.required = true, .order = DynamicFieldOrder::Ascending})},
                             {.from_source = {"node_names", "data", "node_ids"},
                              .for_each = "data",
                              .group_by = "Namespace",
                              .order_by = {FieldSorter("Namespace"), FieldSorter("Node")},
                              .default_style = SheetStyle::Rows});
    return sheet;
}

const Sheet& show_xdr_filters() {
    // The keys are pairs of datacenter and namespace, in that order, so part 1 is shown first and
    // part 0 second. Swapping the two numbers would put names under the wrong heading without any
    // error. The node names are not a source, as the table has no node column.
    static const Sheet sheet({Field("Namespace", String("data", 1, ForEach::Key)),
                              Field("Datacenter", String("data", 0, ForEach::Key)),
                              Field("Base64 Expression", String("data", "b64-exp"), {.allow_diff = true}),
                              Field("Expression", String("data", "exp"), {.allow_diff = true})},
                             {.from_source = "data",
                              .for_each = "data",
                              .group_by = "Namespace",
                              .order_by = {FieldSorter("Namespace"), FieldSorter("Datacenter")}});
    return sheet;
}

const Sheet& grep_count_sheet() {
    // The title of each node is taken from the "node" entry of the "node_ids" source, not from
    // "node_names". The counts lie one level down, under "count_result", and keep the order in
    // which they were collected.
    static const Sheet sheet({TitleField("Node", String("node_ids", "node")),
                              DynamicFields("data.count_result", {.required = true, .order = DynamicFieldOrder::Source})},
                             {.from_source = {"node_ids", "data"},
                              .order_by = FieldSorter("Node"),
                              .default_style = SheetStyle::Rows});
    return sheet;
}

}  // namespace zv::templates
