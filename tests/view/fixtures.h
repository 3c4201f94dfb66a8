// Small fixtures shared by the golden tests: a per-namespace usage sheet
// over three nodes (one of them failed), and a statistics-style sheet of
// dynamic fields.
#pragma once

#include "tests/view/sheet_test_util.h"

namespace zv::sheet::testing {

// Supplies two sheets and the data to render them with. Each sheet is a function-local static,
// built on the first call and then shared by reference, while the data structs build fresh values
// for each test. The two halves meet by name: the keys returned by sources() must match the
// from_source list of the sheet. The values shared by a whole rendering, such as the principal,
// are kept apart in UsageData and have to be passed in the render options.
inline const Sheet& usage_sheet() {
    using namespace Projectors;
    static const Sheet sheet(
        {
            TitleField("Namespace", String("ns_stats", {}, ForEach::Key)),
            TitleField("Node", String("node_names"),
                       {.formatters = std::vector<Formatter>{Formatters::green_alert([](const EntryData& e) {
                           // Compares with a hidden column, which a formatter can still read from
                           // the record. With the principal "B2" this matches n2, whose id is B2.
                           return e.record().get("Node ID") == e.common("principal");
                       })}}),
            Field("Node ID", String("node_ids"), {.hidden = true}),
            Field("Objects", Number("ns_stats", "objects"),
                  {.converter = Converters::scientific_units, .aggregator = Aggregators::sum()}),
            Subgroup("Memory",
                     {
                         Field("Used", Number("ns_stats", "used"),
                               {.converter = Converters::byte, .aggregator = Aggregators::sum()}),
                         Field("Used%", Div(Number("ns_stats", "used"), Number("ns_stats", "total")),
                               {.converter = Converters::ratio_to_pct,
                                .formatters = {Formatters::red_alert(
                                    [](const EntryData& e) { return e.value().as_double() >= 0.9; })}}),
                     }),
            Field("Stop Writes", Boolean("ns_stats", "stop_writes"),
                  {.formatters = {Formatters::red_alert([](const EntryData& e) { return e.value().as_bool(); })}}),
            Field("Uptime", Number("stats", "uptime"), {.converter = Converters::time_seconds}),
        },
        {.from_source = {"node_names", "node_ids", "ns_stats", "stats"},
         .for_each = "ns_stats",
         .group_by = "Namespace",
         .order_by = FieldSorter("Node")});
    return sheet;
}

// The sources share the node names n1 to n3 as keys, which is what joins them into rows. n3 has a
// name and an id but errors for its statistics, so it covers a node that is known yet failed.
struct UsageData {
    // n2 is listed before n1, so that sorting by Node makes a visible difference.
    Value names = map_of({{"n2", "10.0.0.2:3000"}, {"n1", "10.0.0.1:3000"}, {"n3", "10.0.0.3:3000"}});
    Value ids = map_of({{"n1", "A1"}, {"n2", "B2"}, {"n3", "C3"}});
    // For "test" on n1, 3774873 of 4194304 is about 0.8999999, just under the 0.9 that the Used%
    // alert asks for; n2 is at 0.25. "bar" has a total of 0 and so covers a ratio without a
    // divisor. Objects in "test" sum to 2500 + 1500 = 4000.
    Value ns = map_of({
        {"n2", map_of({{"test", map_of({{"objects", 2500}, {"used", 1048576}, {"total", 4194304},
                                        {"stop_writes", "false"}})}})},
        {"n1", map_of({{"test", map_of({{"objects", 1500}, {"used", 3774873}, {"total", 4194304},
                                        {"stop_writes", "true"}})},
                       {"bar", map_of({{"objects", 12}, {"used", 0}, {"total", 0}})}})},
        {"n3", Value::error("timed out")},
    });
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds, so swapped parts would show. n2 answered
    // without an uptime, unlike n3, which has no answer at all.
    Value stats = map_of({{"n1", map_of({{"uptime", 3723}})}, {"n2", map_of({})}, {"n3", Value::error("timed out")}});
    Value common = map_of({{"principal", "B2"}});

    DataSources sources() const {
        return {{"node_names", names}, {"node_ids", ids}, {"ns_stats", ns}, {"stats", stats}};
    }
};

}  // namespace zv::sheet::testing

namespace zv::sheet::testing {

// Per-node statistics as dynamic fields; numeric keys other than uptime sum.
inline const Sheet& stats_sheet() {
    using namespace Projectors;
    static const Sheet sheet(
        {TitleField("Node", String("node_names")),
         DynamicFields("stats", {.aggregator_selector = [](const std::string& k, bool numeric) -> AggregatorPtr {
                                     // A null aggregator leaves the column without a total. Uptime
                                     // is numeric, but a sum over nodes would mean nothing.
                                     return numeric && k != "uptime" ? Aggregators::sum() : nullptr;
                                 }})},
        {.from_source = {"node_names", "stats"}, .default_style = SheetStyle::Rows});
    return sheet;
}

struct StatsData {
    Value names = map_of({{"n1", "10.0.0.1:3000"}, {"n2", "10.0.0.2:3000"}, {"n3", "10.0.0.3:3000"}});
    // Mixes numbers, numbers held as text and plain text. "ratio" is missing on n2, so the columns
    // have to come from the keys of more than one node.
    Value stats = map_of({{"n1", map_of({{"uptime", 100}, {"client_reads", "10"}, {"mode", "fast"}, {"ratio", "0.5"}})},
                          {"n2", map_of({{"uptime", 200}, {"client_reads", "32"}, {"mode", "fast"}})},
                          {"n3", Value::error("down")}});
    DataSources sources() const { return {{"node_names", names}, {"stats", stats}}; }
};

}  // namespace zv::sheet::testing
