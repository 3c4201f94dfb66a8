// The JSON document, byte for byte.
#include <cmath>

#include "tests/support/golden.h"
#include "tests/view/fixtures.h"

namespace zv::sheet::testing {
namespace json_test {

using namespace Projectors;
using JsonTest = SheetTest;

// Renders sheets in the JSON style and compares the documents with golden files or with literal
// text, including blanks and line breaks. Most cases build a small sheet and a source map, render
// them and look at the raw and converted value kept for each cell. This helper fixes the golden
// directory to "view". It names the shared function from the global namespace, because a plain
// testing:: would find the enclosing namespace instead.
void expect_golden(const std::string& actual, const std::string& name) {
    ::zv::testing::expect_golden(actual, "view", name);
}

TEST_F(JsonTest, UsageDocumentWithGroupsSubgroupsAggregatesAndDescription) {
    UsageData d;
    // The description contains quotes so that the golden also covers escaping outside the cells.
    auto out = render(usage_sheet(), "Namespace Usage", d.sources(),
                      {.style = SheetStyle::Json, .common = d.common, .description = "Usage \"per\" namespace"});
    // Stops before the result is dereferenced, since a rendering may come back empty.
    ASSERT_TRUE(out);
    // The document ends without a line break.
    EXPECT_NE(out->back(), '\n');
    expect_golden(*out, "usage.json");
    // the document does not depend on colour or terminal size
    terminal::enable_color(true);
    set_terminal(20, 3);
    // Repeats the rendering with colour, a tiny terminal and repeated titles, which must not
    // change a byte.
    auto again = render(usage_sheet(), "Namespace Usage", d.sources(),
                        {.style = SheetStyle::Json, .common = d.common, .description = "Usage \"per\" namespace",
                         .title_repeat = true});
    terminal::enable_color(false);
    EXPECT_EQ(*again, *out);
}

TEST_F(JsonTest, StatisticsDocumentOfDynamicFields) {
    StatsData d;
    // The sheet's default style is Rows, so JSON has to be asked for.
    auto out = render(stats_sheet(), "Service Statistics", d.sources(), {.style = SheetStyle::Json});
    ASSERT_TRUE(out);
    expect_golden(*out, "stats.json");
}

TEST_F(JsonTest, EscapesNumbersAndNestedValues) {
    static const Sheet sheet({Field("Node", String("s", "node")), Field("v", Identity("s", "v"))}, {.from_source = "s"});
    Map nested;
    // An integer key and a list here, a text key and a tuple on the next line. In the raw JSON the
    // key 1 becomes "1" and both sequences become arrays. The converted text keeps the difference,
    // as in {1: [True, None], 'k': (1.5, 'x')}.
    nested.set(Value(1), Value{true, Value()});
    nested.set(Value("k"), Value::tuple({1.5, "x"}));
    Value s = map_of({
        {"a", map_of({{"node", "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\"\\\t"}, {"v", std::nan("")}})},
        {"b", map_of({{"node", "b"}, {"v", HUGE_VAL}})},
        {"c", map_of({{"node", "c"}, {"v", -HUGE_VAL}})},
        {"d", map_of({{"node", "d"}, {"v", Value(nested)}})},
        {"e", map_of({{"node", "e"}, {"v", 1e-05}})},
        {"f", map_of({{"node", "f"}, {"v", Value::empty_list()}})},
    });
    auto out = render(sheet, "T\xc3\xa9", {{"s", s}}, {.style = SheetStyle::Json});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, R"({
  "title": "T\u00e9",
  "groups": [
    {
      "records": [
        {
          "Node": {
            "raw": "caf\u00e9 \ud83d\ude00 \"q\"\\\t",
            "converted": "caf\u00e9 \ud83d\ude00 \"q\"\\"
          },
          "v": {
            "raw": NaN,
            "converted": "nan"
          }
        },
        {
          "Node": {
            "raw": "b",
            "converted": "b"
          },
          "v": {
            "raw": Infinity,
            "converted": "inf"
          }
        },
        {
          "Node": {
            "raw": "c",
            "converted": "c"
          },
          "v": {
            "raw": -Infinity,
            "converted": "-inf"
          }
        },
        {
          "Node": {
            "raw": "d",
            "converted": "d"
          },
          "v": {
            "raw": {
              "1": [
                true,
                null
              ],
              "k": [
                1.5,
                "x"
              ]
            },
            "converted": "{1: [True, None], 'k': (1.5, 'x')}"
          }
        },
        {
          "Node": {
            "raw": "e",
            "converted": "e"
          },
          "v": {
            "raw": 1e-05,
            "converted": "1e-05"
          }
        },
        {
          "Node": {
            "raw": "f",
            "converted": "f"
          },
          "v": {
            "raw": [],
            "converted": "[]"
          }
        }
      ]
    }
  ]
})");
}

TEST_F(JsonTest, HiddenFieldsAndEmptyRenderings) {
    static const Sheet sheet({Field("a", String("s", "a")), Field("secret", String("s", "b"), {.hidden = true})},
                             {.from_source = "s"});
    // The visible column has no value and the other one is hidden, so no record remains. The
    // document is still produced, with an empty group list and the description after it.
    Value none = map_of({{"n", map_of({{"b", "x"}})}});
    EXPECT_EQ(*render(sheet, "T", {{"s", none}}, {.style = SheetStyle::Json, .description = "d"}),
              "{\n  \"title\": \"T\",\n  \"groups\": [],\n  \"description\": \"d\"\n}");
    // The blanks stay in the raw value and are trimmed from the converted one. The hidden column
    // is left out even though it has a value.
    Value some = map_of({{"n", map_of({{"a", " padded  "}, {"b", "x"}})}});
    EXPECT_EQ(*render(sheet, "T", {{"s", some}}, {.style = SheetStyle::Json}),
              "{\n  \"title\": \"T\",\n  \"groups\": [\n    {\n      \"records\": [\n        {\n          \"a\": {\n"
              "            \"raw\": \" padded  \",\n            \"converted\": \"padded\"\n          }\n        }\n"
              "      ]\n    }\n  ]\n}");
}

TEST_F(JsonTest, DiffNulledEntriesAreJsonNull) {
    static const Sheet sheet({Field("g", String("s", "g")), Field("m", String("s", "m"), {.allow_diff = true})},
                             {.from_source = "s", .group_by = "g"});
    // Group "a" holds x and y, which differ and are kept. Group "b" holds a single value with
    // nothing to differ from, so its entry is replaced by null and "--".
    Value s = map_of({{"1", map_of({{"g", "a"}, {"m", "x"}})}, {"2", map_of({{"g", "a"}, {"m", "y"}})},
                      {"3", map_of({{"g", "b"}, {"m", "z"}})}});
    auto out = render(sheet, "T", {{"s", s}}, {.style = SheetStyle::Json, .dynamic_diff = true});
    EXPECT_NE(out->find("\"m\": {\n            \"raw\": null,\n            \"converted\": \"--\"\n          }"),
              std::string::npos)
        << *out;
    EXPECT_NE(out->find("\"raw\": \"y\""), std::string::npos);
}

TEST_F(JsonTest, SciUnitsAreStrippedAndErrorValuesFail) {
    static const Sheet sheet({Field("n", Number("s"), {.converter = Converters::scientific_units})}, {.from_source = "s"});
    Value s = map_of({{"a", 12}});
    // The closing quote directly after 12.000 shows that no trailing blank is left where a unit
    // would stand.
    EXPECT_NE(render(sheet, "T", {{"s", s}}, {.style = SheetStyle::Json})->find("\"converted\": \"12.000\"\n"),
              std::string::npos);
    static const Sheet raw({Field("v", Identity("s"))}, {.from_source = "s"});
    Value err = map_of({{"a", Value::error("boom")}});
    // An error value has no JSON form, so the whole rendering fails instead of a single cell.
    EXPECT_THROW(render(raw, "T", {{"s", err}}, {.style = SheetStyle::Json}), SheetRenderError);
    // the text styles show the error's message instead
    EXPECT_NE(render(raw, "T", {{"s", err}})->find("boom"), std::string::npos);
}

}  // namespace json_test
}  // namespace zv::sheet::testing
