// The declaration vocabulary: derived attributes and the checks a sheet
// makes when it is built.
#include "lib/utils/logger.h"
#include "tests/view/sheet_test_util.h"

namespace zv::sheet::testing {
namespace {

using namespace Projectors;

// Checks what fields and sheets derive from their declarations, then hands faulty declarations to
// the Sheet constructor and compares the message it throws. This helper runs one build and returns
// the text of a SheetDeclarationError, or "<no error>" when nothing is thrown, so a single table
// can hold both rejected and accepted declarations. An exception of an unrelated type passes
// through and fails the calling test. The later tests cover dotted source paths and the level of a
// module logger.
std::string declaration_error(const std::function<void()>& build) {
    try {
        build();
    } catch (const SheetDeclarationError& e) {
        return e.what();
    }
    return "<no error>";
}

// The minimum title width is the length of the longest word, so "Latency" gives 7. The word in the
// last case has 5 characters in 7 bytes. Its literal is split before the "e" because a hex escape
// swallows the hex digits that follow it, and \x9fe would be one escape.
TEST(FieldDeclaration, TitleWordsAndWidth) {
    Field f("Avg Latency (ms)", Number("s", "x"));
    EXPECT_EQ(f.title_words, (std::vector<std::string>{"Avg", "Latency", "(ms)"}));
    EXPECT_EQ(f.min_title_width, 7u);
    EXPECT_EQ(f.key, "Avg Latency (ms)");
    EXPECT_FALSE(f.has_aggregate);
    Field two("a  b", Number("s", "x"), {.aggregator = Aggregators::sum(), .key = "k"});
    // The title is cut at each single space, so two spaces in a row leave an empty word between
    // "a" and "b".
    EXPECT_EQ(two.title_words, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(two.key, "k");
    EXPECT_TRUE(two.has_aggregate);
    // Widths count characters, not bytes.
    EXPECT_EQ(Field("Gr\xc3\xb6\xc3\x9f" "e x", String("s")).min_title_width, 5u);
}

TEST(FieldDeclaration, TitleFieldsAreBoldUnlessGivenFormatters) {
    TitleField plain("Node", String("s"));
    ASSERT_EQ(plain.formatters.size(), 1u);
    EXPECT_EQ(plain.formatters[0].name, "bold");
    EXPECT_TRUE(plain.is_title_field);
    TitleField own("Node", String("s"), {.formatters = std::vector<Formatter>{Formatters::green_alert({})}});
    // A given list replaces the default: the size stays 1 and "bold" is not put in front of it.
    ASSERT_EQ(own.formatters.size(), 1u);
    EXPECT_EQ(own.formatters[0].name, "green-alert");
}

TEST(SheetDeclaration, DerivedAttributes) {
    // Each declared source is read by a column here, because a declared source that nobody reads
    // is rejected.
    Sheet sheet({TitleField("Node", String("a")), Subgroup("G", {Field("x", Number("b", "x"), {.aggregator = Aggregators::sum()})}),
                 DynamicFields("c")},
                {.from_source = {"a", "b", "c"}, .group_by = "Node", .order_by = FieldSorter("Node")});
    EXPECT_EQ(sheet.from_sources, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(sheet.group_bys, std::vector<std::string>{"Node"});
    ASSERT_EQ(sheet.order_bys.size(), 1u);
    EXPECT_FALSE(sheet.order_bys[0].reverse);
    EXPECT_EQ(sheet.title_field_keys, std::set<std::string>{"Node"});
    // The aggregator sits on a field inside the subgroup, so the search has to go down into
    // subgroups.
    EXPECT_TRUE(sheet.has_aggregates);
    Sheet no_agg({Field("x", Number("a", "x")), DynamicFields("b", {.aggregator_selector = [](const std::string&, bool) {
                                                                     return Aggregators::sum();
                                                                 }})},
                 {.from_source = {"a", "b"}});
    // A selector picks its aggregator later, key by key, so having one does not set
    // has_aggregates.
    EXPECT_FALSE(no_agg.has_aggregates);
}

// One sheet is asked several times while the colour state changes, which would fail if the
// separators were stored at construction. Colour is switched off at the end so that later tests
// get plain text.
TEST(SheetDeclaration, SeparatorsFollowTheColourStateAtEachCall) {
    Sheet sheet({Field("x", String("a"))}, {.from_source = "a"});
    terminal::enable_color(false);
    EXPECT_EQ(sheet.formatted_vertical_separator_func(), "|");
    EXPECT_EQ(sheet.formatted_horizontal_seperator_func(), "-");
    terminal::enable_color(true);
    EXPECT_EQ(sheet.formatted_vertical_separator_func(), "\x1b[2m|\x1b[0;m");
    terminal::enable_color(false);
}

TEST(SheetDeclaration, ChecksInOrder) {
    struct Case {
        const char* name;
        // Wrapped in a function so that the constructor runs inside the try block of
        // declaration_error and not while the table is being set up.
        std::function<void()> build;
        const char* message;
    } cases[] = {
        {"repeated keys",
         [] {
             // "Node" counts three times: as a title, as an explicit key and as a subgroup title.
             // "z" counts twice, and the two reports are joined by a comma without a space.
             Sheet({Field("Node", String("a")), Field("x", String("a"), {.key = "Node"}),
                    Subgroup("Node", {Field("y", String("a"))}), Field("z", String("a")), Field("z", String("a"))},
                   {.from_source = "a"});
         },
         "Field keys are not unique: Node appears 3 times,z appears 2 times"},
        {"group_by twice",
         [] { Sheet({Field("x", String("a"))}, {.from_source = "a", .group_by = {"x", "x"}}); },
         "group_by names are not unique"},
        {"order_by twice",
         [] { Sheet({Field("x", String("a"))}, {.from_source = "a", .order_by = {FieldSorter("x"), FieldSorter("x")}}); },
         "order_by field names are not unique"},
        {"group_by a subgroup member",
         [] { Sheet({Subgroup("G", {Field("x", String("a"))})}, {.from_source = "a", .group_by = "x"}); },
         "{'x'}"},
        {"order_by unknown",
         [] { Sheet({Field("x", String("a"))}, {.from_source = "a", .order_by = {"y"}}); },
         "{'y'}"},
        {"no sources", [] { Sheet({Field("x", String("a"))}, {}); }, "require a list of expected field sources"},
        {"dotted path in a declared field",
         [] { Sheet({Field("x", String("a.b"))}, {.from_source = "a"}); },
         "{'a.b'} not subset of {'a'}"},
        {"undeclared source",
         [] { Sheet({Field("x", String("a")), Subgroup("G", {Field("y", String("b"))})}, {.from_source = "a"}); },
         "{'b'} not subset of {'a'}"},
        {"declared source nobody reads",
         [] { Sheet({Field("x", String("a"))}, {.from_source = {"a", "b"}}); },
         "sources used {'a'} do not match declared sources {'a', 'b'}"},
        {"for_each not declared",
         [] { Sheet({Field("x", String("a"))}, {.from_source = "a", .for_each = "b"}); },
         "for_each source 'b' is not a declared source"},
        {"for_each twice",
         [] { Sheet({Field("x", String("a"))}, {.from_source = "a", .for_each = {"a", "a"}}); },
         "for_each names are not unique"},
        {"dynamic fields may read a dotted path",
         [] { Sheet({Field("x", String("a")), DynamicFields("b.c")}, {.from_source = {"a", "b"}}); }, "<no error>"},
    };
    // Messages are compared whole, so a change of wording in the library has to be repeated in the
    // table. The case name is printed on failure to tell which row broke.
    for (const auto& c : cases) EXPECT_EQ(declaration_error(c.build), c.message) << c.name;
}

TEST(Sources, Paths) {
    EXPECT_EQ(source_hierarchy("data.count_result"), (std::vector<std::string>{"data", "count_result"}));
    EXPECT_EQ(source_root("data.count_result"), "data");
    EXPECT_EQ(source_root("data"), "data");
    Value sources = map_of({{"data", map_of({{"count_result", 5}})}});
    EXPECT_EQ(source_lookup(sources, "data.count_result"), Value(5));
    EXPECT_THROW(source_lookup(sources, "data.nothing"), std::out_of_range);
    // The path goes on below 5, which is not a map. That raises the same exception as a missing
    // key.
    EXPECT_THROW(source_lookup(sources, "data.count_result.deeper"), std::out_of_range);
}

}  // namespace
}  // namespace zv::sheet::testing

namespace zv::sheet::testing {
namespace {

TEST(SheetDeclaration, ItsModuleLoggerPassesOnlyCriticalMessages) {
    // any declaration built makes sure the module is loaded
    Sheet sheet({Field("x", Projectors::String("a"))}, {.from_source = "a"});
    // The logger is looked up by this exact string, so its spelling is part of the test.
    EXPECT_EQ(get_logger("lib.view.sheet.decleration").level(), LogLevel::Critical);
}

}  // namespace
}  // namespace zv::sheet::testing
