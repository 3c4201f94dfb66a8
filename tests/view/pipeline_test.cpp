// The render pipeline: records, expansion, dynamic fields, filtering,
// grouping, ordering, preparation and the style switch.
#include "tests/view/fixtures.h"

namespace zv::sheet::testing {
namespace pipeline_test {

using namespace Projectors;
using PipelineTest = SheetTest;

// The data lines of a column table (between the headings and the row count).
std::vector<std::string> body(const std::optional<std::string>& out, size_t heading_lines = 1) {
    std::vector<std::string> lines;
    if (!out) return lines;
    // Collects complete lines; text after the last line break is ignored, and the loop ends when
    // no further break is found.
    for (size_t start = 0, nl; (nl = out->find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out->substr(start, nl - start));
    // A table has at least a title, its heading lines and the row count. With one heading line,
    // six lines in all give the three at positions 2 to 4. Aggregate lines stand before the row
    // count, so they are part of the result.
    if (lines.size() < 2 + heading_lines) return {};
    return std::vector<std::string>(lines.begin() + 1 + static_cast<long>(heading_lines), lines.end() - 1);
}

TEST_F(PipelineTest, RecordsAreTheUnionOfRowKeysInFirstAppearanceOrder) {
    // A appears in the first source alone, C in the second alone and B in both. Each key gets one
    // row, and a source without that key leaves "--" in its cells.
    static const Sheet sheet({Field("x", String("s1", "v")), Field("y", String("s2", "v"))},
                             {.from_source = {"s1", "s2"}});
    Value s1 = map_of({{"A", map_of({{"v", "a1"}})}, {"B", map_of({{"v", "b1"}})}});
    Value s2 = map_of({{"B", map_of({{"v", "b2"}})}, {"C", map_of({{"v", "c2"}})}});
    EXPECT_EQ(body(render(sheet, "T", {{"s1", s1}, {"s2", s2}})),
              (std::vector<std::string>{"a1|--", "b1|b2", "--|c2"}));
    // a list is a mapping from position to element
    static const Sheet list_sheet({Field("i", String("s"))}, {.from_source = "s"});
    Value list{"zero", "one"};
    EXPECT_EQ(body(render(list_sheet, "T", {{"s", list}})), (std::vector<std::string>{"zero", "one "}));
}

TEST_F(PipelineTest, ForEachExpandsMappingsAndMarksOtherValues) {
    // The sheet reads "data" twice for each item, once for its key and once for its value, while
    // "names" is read per node and repeats on each of the node's rows.
    static const Sheet sheet({Field("Node", String("names")), Field("Item", String("data", {}, ForEach::Key)),
                              Field("Value", String("data"))},
                             {.from_source = {"names", "data"}, .for_each = "data"});
    Value names = map_of({{"n1", "n1"}, {"n2", "n2"}, {"n3", "n3"}});
    // The three nodes show the three outcomes of the expansion: two items give two rows, an empty
    // mapping gives none, and an error gives one row marked "~~" so that the failure stays in
    // sight.
    Value data = map_of({{"n1", map_of({{"a", "1"}, {"b", "2"}})}, {"n2", Value::empty_map()},
                         {"n3", Value::error("down")}});
    EXPECT_EQ(body(render(sheet, "T", {{"names", names}, {"data", data}})),
              (std::vector<std::string>{"n1  |a   |1    ", "n1  |b   |2    ", "n3  |~~  |~~   "}));
}

TEST_F(PipelineTest, DynamicFieldsSkipKeysEarlierFieldsRead) {
    // The two sheets differ in the order of their fields alone. A placeholder leaves out the keys
    // read by fields declared before it, so "uptime" vanishes from the first sheet; in the second
    // the placeholder comes first and still lists it. The field is titled "up" so that its own
    // heading cannot satisfy the search for "uptime".
    static const Sheet after({Field("up", Number("s", "uptime")), DynamicFields("s")}, {.from_source = "s"});
    static const Sheet before({DynamicFields("s"), Field("up", Number("s", "uptime"))}, {.from_source = "s"});
    Value s = map_of({{"n", map_of({{"uptime", 5}, {"b", 1}})}});
    EXPECT_EQ(render(after, "T", {{"s", s}}, {.style = SheetStyle::Rows})->find("uptime"), std::string::npos);
    EXPECT_NE(render(before, "T", {{"s", s}}, {.style = SheetStyle::Rows})->find("uptime"), std::string::npos);
}

TEST_F(PipelineTest, DynamicFieldOrdersAndSelectors) {
    // Renders with the given order and selectors and returns the heading line alone, which names
    // the chosen keys from left to right.
    auto keys_of = [&](DynamicFieldOrder order, std::vector<std::string> selectors) {
        Sheet sheet({DynamicFields("s", {.order = order})}, {.from_source = "s"});
        Value s = map_of({{"n1", map_of({{"b_read", 1}, {"a_write", 2}})}, {"n2", map_of({{"c_other", 3}, {"b_read", 4}})}});
        auto out = render(sheet, "T", {{"s", s}}, {.style = SheetStyle::Columns, .selectors = std::move(selectors)});
        // Cuts out the second line of the output, the text between the first and the second line
        // break.
        return out->substr(out->find('\n') + 1, out->find('\n', out->find('\n') + 1) - out->find('\n') - 1);
    };
    EXPECT_EQ(keys_of(DynamicFieldOrder::Ascending, {}), "a_write|b_read|c_other");
    EXPECT_EQ(keys_of(DynamicFieldOrder::Descending, {}), "c_other|b_read|a_write");
    // Source order is the order of first appearance over all rows: n1 gives b_read and a_write,
    // then n2 adds c_other, and its second b_read changes nothing.
    EXPECT_EQ(keys_of(DynamicFieldOrder::Source, {}), "b_read|a_write|c_other");
    // Selectors pick the keys but leave the order to the field, so a_write still comes first. The
    // quotes around "read" are not part of what is searched, as b_read is found.
    EXPECT_EQ(keys_of(DynamicFieldOrder::Ascending, {"\"read\"", "write"}), "a_write|b_read");
    // Selectors are patterns, and one that cannot be parsed is reported as a render error instead
    // of matching nothing.
    EXPECT_THROW(keys_of(DynamicFieldOrder::Ascending, {"(unclosed"}), SheetRenderError);
}

TEST_F(PipelineTest, DynamicProjectorsAreInferredFromTheValues) {
    static const Sheet sheet({DynamicFields("s", {.order = DynamicFieldOrder::Source})}, {.from_source = "s"});
    // The type is settled per key from the values of both nodes. "-5" and 12 make an integer
    // column, and 2.5 and "3" a fractional one. "7" next to "7.5" also gives fractions, so the
    // first is read as 7.0. The texts "-5.5" and "1e5" do not count as numbers and keep their
    // whole columns as text. A boolean is read as 1.
    Value s = map_of({{"n1", map_of({{"int", "-5"}, {"neg_float", "-5.5"}, {"exp", "1e5"}, {"flt", 2.5},
                                     {"mixed", "7"}, {"nul", Value()}, {"flag", true}})},
                      {"n2", map_of({{"int", 12}, {"neg_float", "1"}, {"exp", "2"}, {"flt", "3"}, {"mixed", "7.5"}})}});
    auto out = render(sheet, "T", {{"s", s}}, {.style = SheetStyle::Json});
    // numbers are read as numbers, texts stay texts
    EXPECT_NE(out->find("\"int\": {\n            \"raw\": -5,"), std::string::npos) << *out;
    EXPECT_NE(out->find("\"neg_float\": {\n            \"raw\": \"-5.5\""), std::string::npos);
    EXPECT_NE(out->find("\"exp\": {\n            \"raw\": \"1e5\""), std::string::npos);
    EXPECT_NE(out->find("\"flt\": {\n            \"raw\": 2.5"), std::string::npos);
    EXPECT_NE(out->find("\"mixed\": {\n            \"raw\": 7.0"), std::string::npos);
    EXPECT_NE(out->find("\"flag\": {\n            \"raw\": 1,"), std::string::npos);
    EXPECT_EQ(out->find("\"nul\""), std::string::npos);  // only missing entries: hidden
}

TEST_F(PipelineTest, DynamicSelectorsChooseProjectorConverterAndAggregator) {
    // With inference off, a key is read as text unless the projector selector returns a factory
    // for it. An empty factory or converter means "use the default". The aggregator selector is
    // told whether the column is numeric and can choose by that.
    static const Sheet sheet(
        {DynamicFields("s", {.infer_projectors = false,
                             .aggregator_selector = [](const std::string&, bool numeric) -> AggregatorPtr {
                                 return numeric ? Aggregators::sum() : Aggregators::count();
                             },
                             .projector_selector = [](const std::string& key) -> ProjectorFactory {
                                 if (key != "bytes") return {};
                                 return [](const std::string& src, const std::string& k) { return Number(src, k); };
                             },
                             .converter_selector = [](const std::string& key) -> Converter {
                                 return key == "bytes" ? Converter(Converters::byte) : Converter();
                             }})},
        {.from_source = "s"});
    // "bytes" is read as a number, so it is summed, 1024 + 2048 = 3072, and the sum passes through
    // the same converter to give 3.000 KB. "n" stays text although it looks numeric, so its two
    // entries are counted.
    Value s = map_of({{"a", map_of({{"bytes", "1024"}, {"n", "5"}})}, {"b", map_of({{"bytes", "2048"}, {"n", "6"}})}});
    EXPECT_EQ(body(render(sheet, "T", {{"s", s}})),
              (std::vector<std::string>{"1.000 KB|5", "2.000 KB|6", "3.000 KB|2"}));
    // disabled aggregations consult no selector
    EXPECT_EQ(body(render(sheet, "T", {{"s", s}}, {.disable_aggregations = true})),
              (std::vector<std::string>{"1.000 KB|5", "2.000 KB|6"}));
}

// A mapping kept as one text table, as parsed replies are.
Value table_of(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The map takes over the table as it is. Its values are built when something asks for them,
    // and values_built() tells whether that has happened.
    auto table = std::make_shared<TextTable>();
    for (const auto& [k, v] : fields) table->add(k, v);
    return Value(Map(std::move(table)));
}

// The row style builds a placeholder's fields one at a time while it draws
// them; a sheet with a record filter has them all built first. Both draw the
// same table over text tables and maps of values, with other fields reading
// produced ones, and a text table's values are never built.
TEST_F(PipelineTest, RowsDrawnOneAtATimeMatchRowsBuiltFirst) {
    // Returns the same sheet twice over, apart from the filter, so any difference in the output
    // comes from the way the rows were built.
    auto make_sheet = [](bool filtered) {
        SheetOptions o{.from_source = {"names", "stats"}, .order_by = FieldSorter("Node"),
                       .default_style = SheetStyle::Rows};
        // The filter accepts every record and so changes no row; its presence alone is what makes
        // the fields be built ahead of drawing.
        if (filtered) o.where = [](const RecordView&) { return true; };
        // Used by a field declared before the placeholder, so it asks for "b" and "gone" at a time
        // when one-at-a-time drawing may not have reached them. Its text records what it found: a
        // row whose "b" is "x" gets "/x", and one without it gets "/none".
        Converter reads_b = [](const EntryData& e) {
            const Value* b = e.record().find("b");
            const Value* gone = e.record().find("gone");
            return Value(e.value().str() + (b ? "/" + b->str() : "/none") + (gone ? "/gone" : ""));
        };
        return Sheet({TitleField("Node", String("names")), Field("Seen", String("names"), {.converter = reads_b}),
                      DynamicFields("stats", {.aggregator_selector = [](const std::string&, bool numeric) {
                                                  // Numeric columns get a total and text columns none,
                                                  // so the totals too are compared between the two
                                                  // ways of drawing.
                                                  return numeric ? Aggregators::sum() : nullptr;
                                              }})},
                     std::move(o));
    };
    const Sheet drawn = make_sheet(false), built = make_sheet(true);
    Value names = map_of({{"n1", "n1"}, {"n2", "n2"}, {"n3", "n3"}});
    std::vector<std::pair<std::string, std::string>> many;
    // Enough keys to make the difference between building all fields and building one at a time
    // real; the values repeat 0 to 6.
    for (int i = 0; i < 5000; ++i) many.emplace_back("k" + std::to_string(i), std::to_string(i % 7));
    // The cases vary what a placeholder may meet: nodes listing their keys in different orders,
    // keys that one node lacks, a number with leading zeros, a failed node, an integer key and an
    // explicit none. The last case pairs a very large table with a tiny one.
    const std::vector<std::pair<std::string, Value>> data = {
        {"text tables", map_of({{"n1", table_of({{"a", "1"}, {"b", "x"}, {"c", "2.5"}})},
                                {"n2", table_of({{"c", "3"}, {"a", "007"}, {"d", "5"}})},
                                {"n3", Value::error("down")}})},
        {"values", map_of({{"n1", map_of({{"a", 1}, {"b", "x"}, {"c", 2.5}, {7, "seven"}})},
                           {"n2", map_of({{"c", "3"}, {"a", "007"}, {"gone", Value()}})}})},
        {"many keys", map_of({{"n1", table_of(many)}, {"n2", table_of({{"k1", "1"}, {"b", "y"}})}})},
    };
    // The options change which fields are drawn and how: some of the keys, a selector that matches
    // none, repeated titles, and no totals. The table must still appear when no key matches, since
    // the other fields remain.
    const std::vector<RenderOptions> options = {
        {}, {.selectors = {"a", "c"}}, {.selectors = {"nothing"}}, {.title_repeat = true},
        {.disable_aggregations = true}};
    // A small terminal makes the rows too wide for one screen, so wrapping is compared as well.
    set_terminal(30, 6);
    for (const auto& [what, stats] : data) {
        for (size_t i = 0; i < options.size(); ++i) {
            auto one_at_a_time = render(drawn, "T", {{"names", names}, {"stats", stats}}, options[i]);
            auto all_first = render(built, "T", {{"names", names}, {"stats", stats}}, options[i]);
            // Stops the test before the next line reads an empty result; equality alone could not
            // tell two missing tables from two equal ones.
            ASSERT_TRUE(one_at_a_time) << what << " " << i;
            EXPECT_EQ(*one_at_a_time, *all_first) << what << " " << i;
        }
    }
    const Value& tables = data[0].second;
    // Draws once with a selector and once without, so that neither choosing the keys nor drawing
    // all of them may build the tables' values.
    render(drawn, "T", {{"names", names}, {"stats", tables}}, {.selectors = {"a"}});
    render(drawn, "T", {{"names", names}, {"stats", tables}});
    EXPECT_FALSE(tables.at("n1").as_map().values_built());
    EXPECT_FALSE(tables.at("n2").as_map().values_built());
}

TEST_F(PipelineTest, RequiredPlaceholderWithoutKeysRendersNothing) {
    // The node name would be enough for a row, but a required placeholder that finds no key
    // suppresses the whole sheet. The result is an empty optional in the text style and in JSON
    // alike.
    static const Sheet sheet({Field("Node", String("names")), DynamicFields("s", {.required = true})},
                             {.from_source = {"names", "s"}});
    Value names = map_of({{"n", "n"}});
    Value s = map_of({{"n", Value::empty_map()}});
    EXPECT_FALSE(render(sheet, "T", {{"names", names}, {"s", s}}));
    EXPECT_FALSE(render(sheet, "T", {{"names", names}, {"s", s}}, {.style = SheetStyle::Json}));
}

TEST_F(PipelineTest, WhereFiltersAndCountsRows) {
    static const Sheet sheet({Field("Node", String("s", "n")), Field("v", Number("s", "v"))},
                             {.from_source = "s",
                              .where = [](const RecordView& r) {
                                  // The entry has to be tested before it is read as an integer:
                                  // row "c" has no "v", and its missing entry holds no number. Of
                                  // the others, 1 fails the comparison and 2 passes.
                                  const Entry* v = r.find_entry("v");
                                  return v && !v->is_sentinel() && v->value().as_int() > 1;
                              }});
    Value s = map_of({{"a", map_of({{"n", "a"}, {"v", 1}})}, {"b", map_of({{"n", "b"}, {"v", 2}})},
                      {"c", map_of({{"n", "c"}})}});
    auto out = render(sheet, "T", {{"s", s}});
    EXPECT_EQ(body(out), (std::vector<std::string>{"b   |2"}));
    // The row count is taken after filtering, so it says 1 although the source has three rows.
    EXPECT_NE(out->find("Number of rows: 1\n"), std::string::npos);
}

TEST_F(PipelineTest, OnlyValueKindMismatchesBecomeRenderErrors) {
    Value s = map_of({{"a", map_of({{"v", 1}})}});
    // The filter reads the integer 1 as a text, a mismatch of kinds that is reported as a render
    // error.
    static const Sheet wrong_kind({Field("v", Number("s", "v"))},
                                  {.from_source = "s",
                                   .where = [](const RecordView& r) { return r.get("v").as_text() == "1"; }});
    EXPECT_THROW(render(wrong_kind, "T", {{"s", s}}), SheetRenderError);
    // Any other failure reaches the caller as it was thrown.
    static const Sheet failing({Field("v", Number("s", "v"))},
                               {.from_source = "s", .where = [](const RecordView&) -> bool {
                                    throw std::invalid_argument("not a sheet's error");
                                }});
    // An exception of another type must keep that type, so that a caller can tell a fault in its
    // own callback from a mismatch in the data.
    EXPECT_THROW(render(failing, "T", {{"s", s}}), std::invalid_argument);
}

// Items list their keys in any order, lack some, hold keys that are not
// texts, or are text tables: each field still reads its own key, and the
// order by integers and by texts puts the missing entries first.
TEST_F(PipelineTest, ItemKeysAreReadWhereverEachItemHoldsThem) {
    // Ordering by "a" works on the expanded rows of the whole table, so the items of n1 and n2 mix
    // and the node column does not stay grouped.
    static const Sheet sheet({Field("Node", String("names")), Field("a", Number("data", "a")),
                              Field("b", String("data", "b"))},
                             {.from_source = {"names", "data"}, .for_each = "data", .order_by = FieldSorter("a")});
    static const Sheet by_text({Field("a", Number("data", "a")), Field("b", String("data", "b"))},
                               {.from_source = "data", .for_each = "data", .order_by = FieldSorter("b")});
    // The integer key comes first and "b" is absent, so a field cannot rely on finding its key at
    // the same position as in the item before.
    Map odd;
    odd.set(Value(7), Value("seven"));
    odd.set(Value("a"), Value("3"));
    Value names = map_of({{"n1", "n1"}, {"n2", "n2"}});
    Value data = map_of({{"n1", map_of({{"i1", map_of({{"a", 5}, {"b", "x"}})},
                                        {"i2", map_of({{"b", "y"}, {"a", 2}})},
                                        {"i3", map_of({{"b", "z"}})}})},
                         {"n2", map_of({{"i4", table_of({{"b", "w"}, {"a", "4"}})}, {"i5", Value(std::move(odd))}})}});
    // The item without "a" leads, and the rest follow as the integers 2, 3, 4 and 5, whether they
    // were stored as numbers or as texts. Numbers are aligned to the right, hence " 2" below "--".
    EXPECT_EQ(body(render(sheet, "T", {{"names", names}, {"data", data}})),
              (std::vector<std::string>{"n1  |--|z ", "n1  | 2|y ", "n2  | 3|--", "n2  | 4|w ", "n1  | 5|x "}));
    // Ordered by text, the item lacking "b" comes first and then w, x, y, z.
    EXPECT_EQ(body(render(by_text, "T", {{"data", data}})),
              (std::vector<std::string>{" 3|--", " 4|w ", " 5|x ", " 2|y ", "--|z "}));
}

// Every kind of projector, on its own and inside composites, reads the keys
// of a text table as it reads the same texts kept as values, through key
// aliases, in a for_each item and in a plain row; and the table's values
// are never built.
TEST_F(PipelineTest, ProjectorsReadTextTablesAsTheSameTexts) {
    // Pairs such as {"absent", "name"} are aliases tried in turn, and here the first is never
    // present, so the second must be found. "Bad" reads a word as a number on purpose. "Any" has
    // to pass over its missing first choice, and "Row" and "RowStr" read a source that is not
    // expanded, so their values repeat for each item of a node.
    static const Sheet sheet(
        {Field("Node", String("names")), Field("Item", String("items", {}, ForEach::Key)),
         Field("Str", String("items", {"absent", "name"})), Field("Num", Number("items", {"absent", "count"})),
         Field("Flt", Float("items", "ratio")), Field("Pct", Percent("items", "pct", true)),
         Field("Pos", Percent("items", "pct")), Field("Bool", Boolean("items", "flag")),
         Field("Id", Identity("items", "name")), Field("Ex", Exception("items", "name")),
         Field("Bad", Number("items", "name")),
         Field("Div", Div(Number("items", "count"), Number("items", "total"))),
         Field("Any", Any(FieldType::Number, {Number("items", "absent"), Float("items", "ratio")})),
         Field("Sum", Sum({Number("items", "count"), Number("items", "total")})),
         Field("Row", Number("row", {"absent", "uptime"})), Field("RowStr", String("row", "name"))},
        {.from_source = {"names", "items", "row"}, .for_each = "items", .order_by = FieldSorter("Node")});
    // The well-formed item: 12 of 48 for the division, 12 + 48 = 60 for the sum.
    const std::vector<std::pair<std::string, std::string>> a = {{"name", "alpha"}, {"count", "12"}, {"ratio", "0.5"},
                                                                 {"pct", "25"}, {"flag", "False"}, {"total", "48"}};
    // The awkward item, with its keys in another order: a divisor of 0, a fraction where an
    // integer is read, a word for a percentage and an infinite ratio. What each cell shows is not
    // spelled out here; the test asks that both forms of the data show the same.
    std::vector<std::pair<std::string, std::string>> b = {{"total", "0"}, {"flag", "yes"}, {"count", "7.9"},
                                                           {"name", "beta"}, {"pct", "x"}, {"ratio", "inf"}};
    for (int i = 0; i < 20; ++i) b.emplace_back("filler" + std::to_string(i), "f");  // an indexed table
    const std::vector<std::pair<std::string, std::string>> row = {{"uptime", "100"}, {"name", "r"}};
    // Keeps the same texts as ordinary values, so that the storage is the sole difference between
    // the two inputs.
    auto texts_of = [](const std::vector<std::pair<std::string, std::string>>& fields) {
        Map m;
        for (const auto& [k, v] : fields) m.set(Value(k), Value(v));
        return Value(std::move(m));
    };
    Value names = map_of({{"n1", "n1"}, {"n2", "n2"}});
    Value tables = map_of({{"n1", map_of({{"i1", table_of(a)}, {"i2", table_of(b)}})}, {"n2", map_of({{"i3", table_of(b)}})}});
    Value values = map_of({{"n1", map_of({{"i1", texts_of(a)}, {"i2", texts_of(b)}})}, {"n2", map_of({{"i3", texts_of(b)}})}});
    // The second node has an empty table against an empty map, so a key that is absent altogether
    // is compared too.
    Value table_rows = map_of({{"n1", table_of(row)}, {"n2", table_of({})}});
    Value value_rows = map_of({{"n1", texts_of(row)}, {"n2", Value::empty_map()}});
    // Columns compares the finished cells, and JSON adds the raw value behind each one.
    for (SheetStyle style : {SheetStyle::Columns, SheetStyle::Json}) {
        auto from_tables = render(sheet, "T", {{"names", names}, {"items", tables}, {"row", table_rows}}, {.style = style});
        auto from_values = render(sheet, "T", {{"names", names}, {"items", values}, {"row", value_rows}}, {.style = style});
        ASSERT_TRUE(from_tables);
        EXPECT_EQ(*from_tables, *from_values);
    }
    // Checked after both styles have run, as either could have built the values.
    EXPECT_FALSE(tables.at("n1").at("i1").as_map().values_built());
    EXPECT_FALSE(table_rows.at("n1").as_map().values_built());
}

TEST_F(PipelineTest, GroupsFollowValueOrderWithSentinelsFirst) {
    static const Sheet sheet({Field("g", String("s", "g")), Field("n", Number("s", "n"), {.aggregator = Aggregators::count()})},
                             {.from_source = "s", .group_by = "g"});
    // The rows reach the sheet as b, a, b and one without a group. The groups come out as missing,
    // a, b, and inside a group the rows keep their source order. Each group closes with its own
    // count line, so "b |1" and "b |3" are rows and "b |2" is their count.
    Value s = map_of({{"1", map_of({{"g", "b"}, {"n", 1}})}, {"2", map_of({{"g", "a"}, {"n", 2}})},
                      {"3", map_of({{"g", "b"}, {"n", 3}})}, {"4", map_of({{"n", 4}})}});
    EXPECT_EQ(body(render(sheet, "T", {{"s", s}})),
              (std::vector<std::string>{"--|4", "--|1", "a |2", "a |1", "b |1", "b |3", "b |2"}));
}

TEST_F(PipelineTest, ConvertersSeeTheRowAndCommonValues) {
    // Compares two fields of the same row with a value shared by all rows: the common principal is
    // "B", so the node whose id is B gets the "*".
    auto marker = [](const EntryData& e) {
        std::string mark = e.record().get("Node ID") == e.common("principal") ? "*" : "";
        return Value(mark + e.value().as_text());
    };
    static const Sheet* sheet = nullptr;
    // The alert condition holds when two things work at once: asking for a common value that was
    // not given yields none, and values() covers the entries of both rows.
    static const Sheet decl({Field("Node", String("names"), {.converter = marker,
                                                             .formatters = {Formatters::red_alert([](const EntryData& e) {
                                                                 return e.common("missing").is_none() &&
                                                                        e.values().size() == 2;
                                                             })}}),
                             Field("Node ID", String("ids"), {.hidden = true}),
                             Field("Always", String("missing"), {.hidden = false})},
                            {.from_source = {"names", "ids", "missing"}});
    sheet = &decl;
    Value names = map_of({{"a", "a:3000"}, {"b", "b:3000"}});
    Value ids = map_of({{"a", "A"}, {"b", "B"}});
    Value missing = Value::empty_map();
    auto out = render(*sheet, "T", {{"names", names}, {"ids", ids}, {"missing", missing}},
                      {.style = SheetStyle::Json, .common = map_of({{"principal", "B"}})});
    EXPECT_NE(out->find("\"converted\": \"*b:3000\",\n            \"format\": \"red-alert\""), std::string::npos) << *out;
    EXPECT_EQ(out->find("Node ID"), std::string::npos);  // hidden, yet readable by converters
    EXPECT_NE(out->find("\"Always\""), std::string::npos);
}

TEST_F(PipelineTest, FailingConvertersAndAggregatorsStayInTheirCells) {
    // Each failure is confined to one cell. "60" converts to a minute, while "12.5" cannot be
    // converted and stays as it came. The sum over texts fails as well and shows "~~" in place of
    // a total, with the rows above it untouched.
    static const Sheet sheet({Field("t", String("s"), {.converter = Converters::time_seconds,
                                                       .aggregator = Aggregators::sum()})},
                             {.from_source = "s"});
    Value s = map_of({{"a", "12.5"}, {"b", "60"}});
    EXPECT_EQ(body(render(sheet, "T", {{"s", s}})), (std::vector<std::string>{"12.5    ", "00:01:00", "~~      "}));
}

TEST_F(PipelineTest, TheJsonSwitchWinsOverTheAskedStyle) {
    UsageData d;
    set_style_json(true);
    EXPECT_TRUE(get_style_json());
    auto out = render(usage_sheet(), "T", d.sources(), {.style = SheetStyle::Rows});
    // The switch is global, so it is reset before the assertion below, which leaves the test at
    // once if it fails.
    set_style_json(false);
    ASSERT_TRUE(out);
    // The first 16 characters are enough to tell JSON from a table; they run to the end of the
    // title's value.
    EXPECT_EQ(out->substr(0, 16), "{\n  \"title\": \"T\"");
}

TEST_F(PipelineTest, MismatchedSourcesAreADeclarationError) {
    // The exception is caught by hand because its message is checked too; FAIL() covers the case
    // in which nothing is thrown.
    try {
        render(stats_sheet(), "T", {{"node_names", Value::empty_map()}, {"other", Value::empty_map()}});
        FAIL();
    } catch (const SheetDeclarationError& e) {
        // The message lists the declared sources in parentheses and the given ones in brackets, so
        // a mistyped name can be seen by comparing the two.
        EXPECT_STREQ(e.what(),
                     "Mismatched sheet sources and data sources. Sheet: ('node_names', 'stats'), Data: ['node_names', "
                     "'other']");
    }
}

TEST_F(PipelineTest, TextStylesShowControlCharactersAndCountCodePoints) {
    static const Sheet sheet({Field("Agent", String("s")), Field("n", Number("n"))}, {.from_source = {"s", "n"}});
    // Widths are counted on the text as shown and in code points. The escape becomes four visible
    // characters, which makes the first cell 12 wide. The second has three letters in five bytes
    // and so needs nine blanks.
    Value s = map_of({{"a", "ev\x1b[31mil"}, {"b", "\xc3\xa9t\xc3\xa9"}});
    Value n = map_of({{"a", 1}, {"b", 2}});
    EXPECT_EQ(body(render(sheet, "T", {{"s", s}, {"n", n}})),
              (std::vector<std::string>{"ev\\x1b[31mil|1", "\xc3\xa9t\xc3\xa9         |2"}));
    auto json = render(sheet, "T", {{"s", s}, {"n", n}}, {.style = SheetStyle::Json});
    // JSON uses its own escapes for the same content, so a reader of the JSON gets back the
    // original characters.
    EXPECT_NE(json->find("\"raw\": \"ev\\u001b[31mil\""), std::string::npos) << *json;
    EXPECT_NE(json->find("\"raw\": \"\\u00e9t\\u00e9\""), std::string::npos);
}

TEST_F(PipelineTest, OutsideNamesInTitlesAndKeysShowVisiblyButJsonKeepsThem) {
    static const Sheet sheet({Field("Node", String("names")), DynamicFields("stats")},
                             {.from_source = {"names", "stats"}});
    static const Sheet rows({Field("Node", String("names")), DynamicFields("stats")},
                            {.from_source = {"names", "stats"}, .default_style = SheetStyle::Rows});
    Value names = map_of({{"a", "n1"}});
    // Dynamic keys come from the data and end up as headings, so they need the same treatment as
    // cell values.
    Value stats = map_of({{"a", map_of({{"\x1b[2Jwipe", 1}, {"x\xc2\x9b" "y", 2}})}});
    // The literal is split because the "c" after \x1b would otherwise be read as part of the hex
    // escape. The description is printed with the table and is covered by the same check as the
    // title.
    RenderOptions o{.description = "said \x1b" "c"};
    auto columns = render(sheet, "T\x07", {{"names", names}, {"stats", stats}}, o);
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->find('\x1b'), std::string::npos) << *columns;
    for (const char* shown : {"\\x1b[2Jwipe", "x\\xc2\\x9by", "T\\x07", "said \\x1bc"})
        EXPECT_NE(columns->find(shown), std::string::npos) << shown << "\n" << *columns;
    auto row_out = render(rows, "T", {{"names", names}, {"stats", stats}});
    ASSERT_TRUE(row_out);
    // In the row style the key is the label at the start of its line, with its value right after
    // the separator, so the escaping has to happen there as well.
    EXPECT_NE(row_out->find("\\x1b[2Jwipe|1"), std::string::npos) << *row_out;
    auto json = render(sheet, "T\x07", {{"names", names}, {"stats", stats}}, {.style = SheetStyle::Json});
    EXPECT_NE(json->find("\"\\u001b[2Jwipe\": {"), std::string::npos) << *json;
    EXPECT_NE(json->find("\"title\": \"T\\u0007\""), std::string::npos) << *json;
}

}  // namespace pipeline_test
}  // namespace zv::sheet::testing
