// The worked examples: one record in both text styles, and the JSON
// document with an aggregate, a formatter and a missing entry.
#include "tests/view/sheet_test_util.h"

namespace zv::sheet::testing {
namespace render_examples_test {

// Three worked examples pin the exact text that render() produces for a sheet. The two text tests
// share one sheet and one single-node record, so their outputs differ only by the style passed.
// The JSON test builds its own sheet to add a formatter, an aggregator and a missing value. Data
// is joined by source name first and by record key second, so the names in from_source, in the
// projectors and in the source map must agree.
const Sheet& example_sheet() {
    static const Sheet sheet(
        {
            Field("Node", Projectors::String("node_names")),
            Field("Build", Projectors::String("builds")),
            Field("Uptime", Projectors::Number("uptime"), {.converter = Converters::time_seconds}),
        },
        {.from_source = {"node_names", "builds", "uptime"}});
    return sheet;
}

// All three maps use the key "n1", which is what joins them into one record. The uptime of 3723
// seconds is 1 * 3600 + 2 * 60 + 3, shown as 01:02:03.
struct ExampleData {
    Value names = map_of({{"n1", "10.0.0.1:3000"}});
    Value builds = map_of({{"n1", "7.0.0"}});
    Value uptime = map_of({{"n1", 3723}});
    DataSources sources() const { return {{"node_names", names}, {"builds", builds}, {"uptime", uptime}}; }
};

using ExampleTest = SheetTest;

TEST_F(ExampleTest, ColumnStyle) {
    ExampleData d;
    auto out = render(example_sheet(), "Example", d.sources());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~~~~Example~~~~~~~~~~~\n"
              "         Node|Build|  Uptime\n"
              "10.0.0.1:3000|7.0.0|01:02:03\n"
              "Number of rows: 1\n");
}

TEST_F(ExampleTest, RowStyle) {
    ExampleData d;
    // In this style each field becomes a line, so the row count is 3 for one record, where the
    // column style counts 1.
    auto out = render(example_sheet(), "Example", d.sources(), {.style = SheetStyle::Rows});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "~~~~~~~Example~~~~~~~~\n"
              "Node  |10.0.0.1:3000\n"
              "Build |7.0.0        \n"
              "Uptime|01:02:03     \n"
              "Number of rows: 3\n");
}

TEST_F(ExampleTest, JsonDocument) {
    static const Sheet sheet(
        {
            Field("Node", Projectors::String("node_names")),
            Field("Objects", Projectors::Number("stats", "objects"),
                  {.formatters = {Formatters::red_alert(
                       [](const EntryData& e) { return e.value().as_int() > 100; })},
                   .aggregator = Aggregators::sum()}),
        },
        {.from_source = {"node_names", "stats"}});
    Value names = map_of({{"a", "10.0.0.1:3000"}, {"b", "10.0.0.2:3000"}});
    // Record "b" has a stats map without "objects", so its cell is missing: raw "null", converted
    // "--", no format. The sum skips it and stays 150. Only "a" passes the 150 > 100 test and gets
    // "red-alert".
    Value stats = map_of({{"a", map_of({{"objects", 150}})}, {"b", map_of({})}});
    auto out = render(sheet, "Example", {{"node_names", names}, {"stats", stats}}, {.style = SheetStyle::Json});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, R"({
  "title": "Example",
  "groups": [
    {
      "records": [
        {
          "Node": {
            "raw": "10.0.0.1:3000",
            "converted": "10.0.0.1:3000"
          },
          "Objects": {
            "raw": 150,
            "converted": "150",
            "format": "red-alert"
          }
        },
        {
          "Node": {
            "raw": "10.0.0.2:3000",
            "converted": "10.0.0.2:3000"
          },
          "Objects": {
            "raw": "null",
            "converted": "--"
          }
        }
      ],
      "aggregates": {
        "Objects": {
          "raw": 150,
          "converted": "150"
        }
      }
    }
  ]
})");
}

}  // namespace render_examples_test
}  // namespace zv::sheet::testing
