// Tables of cases for the converters, projectors, aggregators, formatters
// and the number forms they rest on.
#include <cmath>
#include <limits>

#include "lib/view/sheet/value_ops.h"
#include "tests/view/sheet_test_util.h"

namespace zv::sheet::testing {
namespace value_functions_test {

// The value functions behind sheet cells are checked mostly through tables of input and expected
// text. Converters and aggregators are called directly on EntryData, without rendering a sheet, so
// an exception reaches the test. Projectors need a source record, which the ProjectorTest fixture
// builds around one value, and show() reduces the outcome to text that tells missing, error and
// real values apart. The last tests cover text parsing, numeric conversion and ordering. Each
// table entry carries its own label or input, printed on failure, so one bad case does not hide
// the others.
std::string convert(Value (*conv)(const EntryData&), const Value& v) {
    return conv(EntryData(v)).str();
}

// The converter is held as a plain function pointer, so only converters that take nothing but the
// entry fit here. The rounding converter is built from a number of places and has its own test.
struct ConverterCase {
    const char* name;
    Value (*conv)(const EntryData&);
    Value input;
    const char* expected;
};

TEST(Converters, TableOfCases) {
    // Hours are floored, so minutes and seconds are never negative: -1 is hour -1 plus 3599
    // seconds, giving -1:59:59. Fractions are cut towards zero before that, so -1500 ms counts as
    // -1 second and prints the same. Past 64 bits the arithmetic stays exact: 2^70 leaves 1024
    // seconds over its whole hours, and adding 3723 gives 4747, one more hour and 1147 seconds,
    // hence :19:07. For lists, empty, zero and false inputs give "--", and text is split by
    // character, with the two-byte letter kept whole.
    const ConverterCase cases[] = {
        {"byte 1536", Converters::byte, 1536, "1.500 KB"},
        {"byte 0", Converters::byte, 0, "0.000 B "},
        {"byte 1023", Converters::byte, 1023, "1023.000 B "},
        {"byte 1 MiB", Converters::byte, 1048576, "1.000 MB"},
        {"byte below 1 MiB", Converters::byte, 1048575, "1023.999 KB"},
        {"byte float", Converters::byte, 1536.0, "1.500 KB"},
        {"byte text", Converters::byte, "N/A", "N/A"},
        {"byte huge", Converters::byte, Value(static_cast<Int>(1) << 100), "1125899906842624.000 PB"},
        {"byte negative", Converters::byte, -5, "-5.000 B "},
        {"si 1500", Converters::scientific_units, 1500, "1.500 K"},
        {"si 12", Converters::scientific_units, 12, "12.000  "},
        {"si 999", Converters::scientific_units, 999, "999.000  "},
        {"si rounding from binary", Converters::scientific_units, 1000500, "1.000 M"},
        {"si text", Converters::scientific_units, "abc", "abc"},
        {"time 3723", Converters::time_seconds, 3723, "01:02:03"},
        {"time 59", Converters::time_seconds, 59, "00:00:59"},
        {"time 100h", Converters::time_seconds, 360000, "100:00:00"},
        {"time -1 floors", Converters::time_seconds, -1, "-1:59:59"},
        {"time float truncates", Converters::time_seconds, 59.9, "00:00:59"},
        {"time integer text", Converters::time_seconds, " 61 ", "00:01:01"},
        {"ms 3723500", Converters::time_milliseconds, 3723500, "01:02:03"},
        {"ms -1500", Converters::time_milliseconds, -1500, "-1:59:59"},
        {"time -3600 is a whole hour", Converters::time_seconds, -3600, "-1:00:00"},
        {"time -3601", Converters::time_seconds, -3601, "-2:59:59"},
        {"time -36000", Converters::time_seconds, -36000, "-10:00:00"},
        {"time past 64 bits", Converters::time_seconds, (static_cast<Int>(1) << 70) + 3723, "327942116865947585:19:07"},
        {"time below 64 bits", Converters::time_seconds, -(static_cast<Int>(1) << 70) - 1,
         "-327942116865947585:42:55"},
        {"list", Converters::list_to_comma_sep_str, Value{"a", "b"}, "a, b"},
        {"list mixed", Converters::list_to_comma_sep_str, Value{1, 2.5, "x"}, "1, 2.5, x"},
        {"list empty", Converters::list_to_comma_sep_str, Value::empty_list(), "--"},
        {"list zero", Converters::list_to_comma_sep_str, 0, "--"},
        {"list false", Converters::list_to_comma_sep_str, false, "--"},
        {"list text by character", Converters::list_to_comma_sep_str, "ab\xc3\xa9", "a, b, \xc3\xa9"},
        {"pct 50", Converters::pct, 50, "50.0 %"},
        {"pct 100.0", Converters::pct, 100.0, "100.0 %"},
        {"pct rounds", Converters::pct, 12.3456, "12.35 %"},
        {"pct text number", Converters::pct, "7.5", "7.5 %"},
        {"pct inverted", Converters::pct_inverted, 30, "70.0 %"},
        {"ratio 0.5", Converters::ratio_to_pct, 0.5, "50.0 %"},
        {"ratio 1", Converters::ratio_to_pct, 1, "100.0 %"},
        {"standard float", Converters::standard, 3.0, "3.0"},
        {"standard bool", Converters::standard, true, "True"},
        {"standard small float", Converters::standard, 1e-05, "1e-05"},
        {"standard big float", Converters::standard, 1e16, "1e+16"},
        {"standard nan", Converters::standard, std::nan(""), "nan"},
        {"standard -inf", Converters::standard, -HUGE_VAL, "-inf"},
        {"standard tuple", Converters::standard, Value::tuple({"ns", "set"}), "('ns', 'set')"},
        {"standard map", Converters::standard, map_of({{"k", 1}}), "{'k': 1}"},
    };
    // The case name is attached to the check because the converted text alone would not show which
    // row failed.
    for (const auto& c : cases) EXPECT_EQ(convert(c.conv, c.input), c.expected) << c.name;
}

// These inputs sit close to accepted ones. Integer text such as " 61 " is a valid time but "12.5"
// is not; pct takes numeric text but pct_inverted does not; a list converter given 0 yields "--"
// but given 5 throws.
TEST(Converters, FailuresThrowSoTheCellShowsTheRawText) {
    EXPECT_ANY_THROW(Converters::time_seconds(EntryData(Value("12.5"))));
    EXPECT_ANY_THROW(Converters::time_seconds(EntryData(Value("abc"))));
    EXPECT_ANY_THROW(Converters::pct(EntryData(Value("abc"))));
    EXPECT_ANY_THROW(Converters::pct_inverted(EntryData(Value("50"))));
    EXPECT_ANY_THROW(Converters::list_to_comma_sep_str(EntryData(Value(5))));
}

// Exact ties go to the even digit: 0.125 gives 0.12 and 0.375 gives 0.38. A negative number of
// places rounds left of the point, so 1250 at -2 is 12.5 hundreds, a tie that goes to 12 and
// prints 1200.0. The result stays a float, hence "3.0".
TEST(Converters, RoundIsCorrectlyRoundedFromTheBinaryValue) {
    struct Case {
        int places;
        double in;
        const char* out;
    } cases[] = {
        {2, 2.675, "2.67"},  // 2.675 is stored just below
        {2, 3, "3.0"},
        {2, 0.125, "0.12"},  // exact tie: to even
        {2, 0.375, "0.38"},
        {0, 2.5, "2.0"},
        {1, -1.25, "-1.2"},
        {3, 1e-05, "0.0"},
        {-2, 1250, "1200.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Converters::round(c.places)(EntryData(Value(c.in))).str(), c.out) << c.in;
}

// ------------------------------------------------------------------ projectors

class ProjectorTest : public SheetTest {
protected:
    // One record whose only source "s" holds `data`.
    Projected project(const ProjectorPtr& p, const Value& data, bool expanded = false) {
        // The sheet supplies only the source settings here; its own field "x" plays no part in the
        // projection. The two sheets differ just in for_each.
        static const Sheet plain({Field("x", Projectors::String("s"))}, {.from_source = "s"});
        static const Sheet each({Field("x", Projectors::String("s"))}, {.from_source = "s", .for_each = "s"});
        static const std::vector<std::string> names{"s"};
        // The record is given pointers to the names and to the data, so both must outlive the
        // projector call. The null key marks a value that does not come from iterating over a
        // source.
        SourceRecord rec(&names, {SourceSlot{&data, nullptr, false}});
        return (*p)(expanded ? each : plain, rec);
    }
    Projected project_item(const ProjectorPtr& p, const Value& key, const Value& item) {
        static const Sheet each({Field("x", Projectors::String("s"))}, {.from_source = "s", .for_each = "s"});
        static const std::vector<std::string> names{"s"};
        // Unlike project(), the slot also points to a key, which is what ForEach::Key reads.
        // Without it that mode ends in an error, as the table below shows for a plain source.
        SourceRecord rec(&names, {SourceSlot{&item, &key, false}});
        return (*p)(each, rec);
    }
    // The entry's own state is tested before value() is read, since a missing or failed entry has
    // no value to show. An error passed on as a value, as Identity does, is a separate case.
    // repr() puts quotes around text, so the number 42 and the text '42' cannot be confused.
    static std::string show(const Projected& e) {
        if (e.is_no_entry()) return "<no entry>";
        if (e.is_error()) return "<error>";
        if (e.value().is_error()) return "<error value: " + e.value().as_error().message + ">";
        return e.value().repr();
    }
};

TEST_F(ProjectorTest, TableOfCases) {
    using namespace Projectors;
    // One error value serves the error rows: most projectors turn it into a failed entry, Identity
    // hands it on as a value, and Exception gives its message only when a filter accepts it.
    Value err = Value::error("node down");
    // Number cuts fractions towards zero, so "12.7" gives 12 and -12.7 gives -12. Text that is no
    // finite number is kept as text rather than dropped, which is why "abc" and "inf" come back
    // quoted. Aliases are tried in the order listed, not in the order of the map. A null value or
    // an absent key counts as no entry, whereas a source of the wrong shape or a position out of
    // range is an error.
    struct Case {
        const char* name;
        ProjectorPtr p;
        Value data;
        const char* expected;
    } cases[] = {
        {"number text", Number("s", "v"), map_of({{"v", "42"}}), "42"},
        {"number signed blanks", Number("s", "v"), map_of({{"v", " -7 "}}), "-7"},
        {"number float text", Number("s", "v"), map_of({{"v", "12.7"}}), "12"},
        {"number float", Number("s", "v"), map_of({{"v", -12.7}}), "-12"},
        {"number word", Number("s", "v"), map_of({{"v", "abc"}}), "'abc'"},
        {"number inf", Number("s", "v"), map_of({{"v", "inf"}}), "'inf'"},
        {"number huge counter", Number("s", "v"), map_of({{"v", "18446744073709551615"}}), "18446744073709551615"},
        {"float text", Float("s", "v"), map_of({{"v", "1.5"}}), "1.5"},
        {"float int", Float("s", "v"), map_of({{"v", 2}}), "2.0"},
        {"float word", Float("s", "v"), map_of({{"v", "x"}}), "'x'"},
        {"float nan text", Float("s", "v"), map_of({{"v", "nan"}}), "'nan'"},
        {"bool False text", Boolean("s", "v"), map_of({{"v", " False "}}), "False"},
        {"bool no", Boolean("s", "v"), map_of({{"v", "no"}}), "True"},
        {"bool zero", Boolean("s", "v"), map_of({{"v", 0}}), "False"},
        {"bool empty list", Boolean("s", "v"), map_of({{"v", Value::empty_list()}}), "False"},
        {"percent", Percent("s", "v"), map_of({{"v", "30"}}), "30"},
        {"percent inverted", Percent("s", "v", true), map_of({{"v", "30"}}), "70"},
        {"aliases first held wins", String("s", {"new", "old"}), map_of({{"old", "o"}, {"new", "n"}}), "'n'"},
        {"aliases fall back", String("s", {"new", "old"}), map_of({{"old", "o"}}), "'o'"},
        {"aliases none held", String("s", {"new", "old"}), map_of({{"x", 1}}), "<no entry>"},
        {"aliases on a non-map", String("s", "v"), Value("text"), "<error>"},
        {"whole value", String("s"), Value("abc"), "'abc'"},
        {"position", String("s", 1), Value{"a", "b"}, "'b'"},
        {"position out of range", String("s", 5), Value{"a"}, "<error>"},
        {"null value", String("s", "v"), map_of({{"v", Value()}}), "<no entry>"},
        {"error object", String("s", "v"), err, "<error>"},
        {"identity passes the error on", Identity("s"), err, "<error value: node down>"},
        {"exception without filter", Exception("s"), err, "<error>"},
        {"exception with filter", Exception("s", {}, [](const ErrorValue&) { return true; }), err, "'node down'"},
        {"for_each_key on a plain source", String("s", {}, ForEach::Key), Value("x"), "<error>"},
        {"sum", Sum({Number("s", "a"), Number("s", "b")}), map_of({{"a", 1}, {"b", "2"}}), "3"},
        {"sum missing part", Sum({Number("s", "a"), Number("s", "b")}), map_of({{"a", 1}}), "<no entry>"},
        {"sum text part", Sum({Number("s", "a"), String("s", "b")}), map_of({{"a", 1}, {"b", "x"}}), "<error>"},
        {"div", Div(Number("s", "a"), Number("s", "b")), map_of({{"a", 1}, {"b", 4}}), "0.25"},
        {"div by zero", Div(Number("s", "a"), Number("s", "b")), map_of({{"a", 1}, {"b", 0}}), "<no entry>"},
        {"any first present", Any(FieldType::Number, {Number("s", "a"), Number("s", "b")}), map_of({{"b", 2}}), "2"},
        {"any all missing", Any(FieldType::Number, {Number("s", "a"), Number("s", "b")}), map_of({}), "<no entry>"},
        {"any error ends the search", Any(FieldType::Number, {String("s", "a", ForEach::Key), Number("s", "b")}),
         map_of({{"b", 2}}), "<error>"},
        {"func", Func(FieldType::String, [](const List& a) { return Value(a[0].str() + "/" + a[1].str()); },
                      {Number("s", "a"), Number("s", "b")}),
         map_of({{"a", 1}, {"b", 2}}), "'1/2'"},
        {"func that throws", Func(FieldType::String, [](const List&) -> Value { throw std::runtime_error("x"); },
                                  {Number("s", "a")}),
         map_of({{"a", 1}}), "<error>"},
        {"func signalling no entry", Func(FieldType::String, [](const List&) -> Value { throw NoEntryException(); },
                                          {Number("s", "a")}),
         map_of({{"a", 1}}), "<no entry>"},
        {"func returning none", Func(FieldType::String, [](const List&) { return Value(); }, {Number("s", "a")}),
         map_of({{"a", 1}}), "<no entry>"},
    };
    // Composite projectors keep missing and failed apart. Sum with a missing part has no entry,
    // but with a text part it is an error. Any moves on past missing parts yet stops at an error,
    // so b = 2 is not returned once the first part fails. Func treats NoEntryException and a null
    // result as missing, and the runtime_error as an error.
    for (const auto& c : cases) EXPECT_EQ(show(project(c.p, c.data)), c.expected) << c.name;
}

TEST_F(ProjectorTest, ForEachItemsGiveTheirKeyOrValue) {
    using namespace Projectors;
    // The key is a tuple, so the position given to the projector picks a part of it: 0 gives 'ns'
    // and 1 gives 'set'.
    Value key = Value::tuple({"ns", "set"});
    Value item = map_of({{"objects", 5}});
    EXPECT_EQ(show(project_item(String("s", 0, ForEach::Key), key, item)), "'ns'");
    EXPECT_EQ(show(project_item(String("s", 1, ForEach::Key), key, item)), "'set'");
    EXPECT_EQ(show(project_item(Number("s", "objects"), key, item)), "5");
    // Naming ForEach::Value explicitly gives the same result as leaving the mode out, as the line
    // before shows.
    EXPECT_EQ(show(project_item(Number("s", "objects", ForEach::Value), key, item)), "5");
}

TEST_F(ProjectorTest, SourcesAndTypes) {
    using namespace Projectors;
    auto p = Div(Number("a", "x"), Sum({Number("b", "y"), Float("c", "z")}));
    // A composite reports the sources of all its parts at every depth: "a" from the dividend, "b"
    // and "c" from the nested sum.
    EXPECT_EQ(p->get_sources(), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p->field_type(), FieldType::Number);
    EXPECT_EQ(Identity("a")->field_type(), FieldType::Undefined);
    EXPECT_EQ(Boolean("a")->field_type(), FieldType::Boolean);
    EXPECT_TRUE(Percent("a")->is_numeric());
    EXPECT_FALSE(String("a")->is_numeric());
}

// ------------------------------------------------------------------ aggregators

std::vector<EntryData> entries_of(const std::vector<Value>& values) {
    // The aggregators work on entries rather than bare values, so each value is wrapped here with
    // its order kept.
    std::vector<EntryData> out;
    for (const Value& v : values) out.emplace_back(v);
    return out;
}

TEST(Aggregators, TableOfCases) {
    std::vector<Value> three{3, 7, 5};
    EXPECT_EQ(Aggregators::max()->compute(entries_of(three)), Value(7));
    EXPECT_EQ(Aggregators::min()->compute(entries_of(three)), Value(3));
    EXPECT_EQ(Aggregators::sum()->compute(entries_of(three)), Value(15));
    EXPECT_EQ(Aggregators::sum()->compute(entries_of({1, 0.5})).str(), "1.5");
    EXPECT_EQ(Aggregators::count()->compute(entries_of({"a", "b", "c", "d"})), Value(4));
    // With no entries there is no result at all. This holds even for a count with a starting value
    // of 10, which gives neither 0 nor 10.
    EXPECT_TRUE(Aggregators::sum()->compute({}).is_none());
    EXPECT_TRUE(Aggregators::count(Value(10))->compute({}).is_none());
    // With at least one entry the starting value takes part in the fold: 10 + 1 = 11.
    EXPECT_EQ(Aggregators::sum(Value(10))->compute(entries_of({1})), Value(11));
    // A value nulled by the dynamic diff ends the fold without a result.
    EXPECT_TRUE(Aggregators::sum()->compute(entries_of({1, Value(), 2})).is_none());
    // Counters past 2^64 keep adding exactly.
    Value big(static_cast<Int>(UINT64_MAX));
    // Twice 2^64 - 1 is 36893488147419103230. A 64-bit sum would wrap, and a double would lose the
    // last digits.
    EXPECT_EQ(Aggregators::sum()->compute(entries_of({big, big})).str(), "36893488147419103230");
    // Mixing a number with text throws for the sum and for the maximum alike, instead of skipping
    // the odd value.
    EXPECT_ANY_THROW(Aggregators::sum()->compute(entries_of({1, "x"})));
    EXPECT_ANY_THROW(Aggregators::max()->compute(entries_of({1, "x"})));
}

TEST(Aggregators, ComplexSeesWholeEntries) {
    // The function receives the complete list in one call rather than folding pair by pair, so it
    // can use the size: two entries give 2 * 10 = 20.
    ComplexAggregator agg([](const std::vector<EntryData>& es) { return Value(static_cast<Int>(es.size()) * 10); });
    EXPECT_EQ(agg.compute(entries_of({1, 2})), Value(20));
}

// ------------------------------------------------------------------ formatters

TEST(Formatters, StyleOnlyPresentValuesWhosePredicateHolds) {
    // Colour must be on for the escape codes below to appear; the test switches it off again
    // before its last checks.
    terminal::enable_color(true);
    auto f = Formatters::red_alert([](const EntryData& e) { return e.value().as_int() > 100; });
    EXPECT_EQ(f.name, "red-alert");
    EXPECT_FALSE(f.func(EntryData(Value())));  // missing and error entries
    EXPECT_FALSE(f.func(EntryData(Value(5))));
    // as_int() throws on text. The formatter takes that as "does not apply", so a predicate need
    // not check the kind of value first.
    EXPECT_FALSE(f.func(EntryData(Value("text"))));  // the predicate throws
    auto styler = f.func(EntryData(Value(150)));
    ASSERT_TRUE(styler);
    EXPECT_EQ((*styler)("150"), "\x1b[31;91m150\x1b[0;m");
    auto cyan = Formatters::bold_cyan_alert([](const EntryData&) { return true; });
    EXPECT_EQ(cyan.name, "bold-cyan-alert");
    // Bold is the outer style and cyan the inner one. The inner reset therefore restores bold with
    // 0;1 before the outer reset clears everything.
    EXPECT_EQ((*cyan.func(EntryData(Value(1))))("x"), "\x1b[1m\x1b[1;36;96mx\x1b[0;1m\x1b[0;m");
    terminal::enable_color(false);
    // The styler was made while colour was on, yet it now returns plain text, so the flag is read
    // when the styler is applied.
    EXPECT_EQ((*styler)("150"), "150");
    // An empty predicate is enough here, because only the name is read and the formatter is never
    // applied.
    EXPECT_EQ(Formatters::yellow_alert({}).name, "yellow-alert");
    EXPECT_EQ(Formatters::green_alert({}).name, "green-alert");
    EXPECT_EQ(Formatters::bold({}).name, "bold");
}

// ------------------------------------------------------------------ number readings

TEST(ValueOps, IntegerAndFloatReadings) {
    EXPECT_EQ(parse_int_text(" +12 "), Int(12));
    // A single underscore between digits is accepted as a separator; two in a row make the whole
    // text invalid.
    EXPECT_EQ(parse_int_text("1_000"), Int(1000));
    EXPECT_FALSE(parse_int_text("1__0"));
    EXPECT_FALSE(parse_int_text("12.0"));
    EXPECT_FALSE(parse_int_text(""));
    EXPECT_FALSE(parse_int_text("999999999999999999999999999999999999999999"));
    // 2^127 and ten times it, whose product once wrapped to a small number.
    EXPECT_FALSE(parse_int_text("170141183460469231731687303715884105728"));
    EXPECT_FALSE(parse_int_text("1701411834604692317316873037158841057280"));
    // The shift is done in the unsigned type because 2^127 does not fit a signed 128-bit integer.
    // Subtracting 1 gives the largest Int, which can then be converted without loss.
    const Int max = static_cast<Int>((static_cast<unsigned __int128>(1) << 127) - 1);
    EXPECT_EQ(parse_int_text("170141183460469231731687303715884105727"), max);
    // The smallest value has no positive counterpart, so it is written as -max - 1. Parsing must
    // accept its digits even though the same digits without the sign are refused above.
    EXPECT_EQ(parse_int_text("-170141183460469231731687303715884105728"), -max - 1);
    EXPECT_EQ(parse_float_text("1e5"), 1e5);
    EXPECT_EQ(parse_float_text(" -.5 "), -0.5);
    EXPECT_EQ(parse_float_text("5."), 5.0);
    EXPECT_TRUE(std::isinf(*parse_float_text("-Infinity")));
    // NaN is unequal to itself, so it has to be tested with isnan rather than compared.
    EXPECT_TRUE(std::isnan(*parse_float_text("NaN")));
    EXPECT_FALSE(parse_float_text("1e"));
    EXPECT_FALSE(parse_float_text("0x10"));
    EXPECT_FALSE(parse_float_text("."));
    // Float text beyond the range becomes infinity, while integer text beyond the range is
    // refused.
    EXPECT_EQ(parse_float_text("1e999"), HUGE_VAL);
    EXPECT_EQ(to_int(Value(true)), Int(1));
    // Infinity has no integer form, so the result is empty. This differs from the boolean above,
    // which reads as 1.
    EXPECT_FALSE(to_int(Value(HUGE_VAL)));
    EXPECT_FALSE(to_float(Value::empty_map()));
}

// Numbers and booleans are compared by value across kinds, so true equals 1. Text goes by
// character code, which puts "B" (66) before "a" (97). Tuples are compared part by part with the
// same rules: 2 comes before 10 as a number, though as text it would come after. A number against
// text throws, and so do two maps, even when both are empty.
TEST(ValueOps, OrderingRefusesMixedKinds) {
    EXPECT_LT(order_compare(Value(1), Value(1.5)), 0);
    EXPECT_EQ(order_compare(Value(true), Value(1)), 0);
    EXPECT_LT(order_compare(Value("B"), Value("a")), 0);
    EXPECT_LT(order_compare(Value::tuple({"a", 2}), Value::tuple({"a", 10})), 0);
    EXPECT_THROW(order_compare(Value(1), Value("1")), SheetRenderError);
    EXPECT_THROW(order_compare(Value::empty_map(), Value::empty_map()), SheetRenderError);
}

}  // namespace value_functions_test
}  // namespace zv::sheet::testing
