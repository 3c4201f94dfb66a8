/*
 * Checks a dynamic value that can be none, a bool, an integer, a float, a text, a list, a tuple, a
 * map or an error. The first tests compare the exact output of number formatting, str and to_json;
 * the middle ones use maps as ordered containers, filled key by key or wrapped around a shared
 * text table; the last ones cover comparison, copies, moves and accessor errors. Order matters
 * with text tables: reading a present key builds the values and changing the map drops the table,
 * so the untouched state is checked first.
 */
#include "lib/utils/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv {
namespace value_test {

// Output takes the fewest digits that read back as the same double. The layout flips to an
// exponent at both ends: 0.0001 stays plain but 1e-05 does not, and 1e15 is written out while 1e16
// is not. 12345678901234567 is not representable, as doubles of that size are 2 apart, so it
// prints as its neighbour ending in 568.
TEST(ValueFloat, ShortestRoundTripForms) {
    struct Case { double in; const char* out; };
    const Case cases[] = {
        {3.0, "3.0"},       {0.1, "0.1"},          {1e-05, "1e-05"},     {0.0001, "0.0001"},
        {1e16, "1e+16"},    {1e15, "1000000000000000.0"}, {-2.5, "-2.5"}, {123.456, "123.456"},
        {1.5e300, "1.5e+300"}, {0.0, "0.0"},       {2.675, "2.675"},     {1.0 / 3, "0.3333333333333333"},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},  {12345678901234567.0, "1.2345678901234568e+16"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_float(c.in), c.out) << c.out;
}

// Integers on both sides of 64 bits, where the digits come from different
// divisions.
TEST(ValueText, IntegersOfEveryWidth) {
    const Int two_64 = static_cast<Int>(1) << 64;
    // The top value is built in the unsigned type because 2^127 does not fit in Int; it is cast
    // back only after 1 is taken off.
    const Int max = static_cast<Int>((static_cast<unsigned __int128>(1) << 127) - 1);
    struct Case {
        Int in;
        const char* out;
    };
    // 2^64 - 1 is the last value of 64 bits and 2^64 the first beyond. 2^64 * 1000 + 1 ends in
    // 6001, so zeros inside the digits must survive. -max - 1 is the lowest Int, whose negation
    // does not fit in Int.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {1700000000000, "1700000000000"},
        {two_64 - 1, "18446744073709551615"},
        {two_64, "18446744073709551616"},
        {-two_64 - 10, "-18446744073709551626"},
        {two_64 * 1000 + 1, "18446744073709551616001"},
        {max, "170141183460469231731687303715884105727"},
        {-max - 1, "-170141183460469231731687303715884105728"},
    };
    for (const Case& c : cases) EXPECT_EQ(int_to_string(c.in), c.out) << c.out;
}

// A text prints bare on its own but quoted inside a list, tuple or map, which keeps 1 and '1'
// apart there. A one-item tuple keeps its trailing comma.
TEST(ValueText, PythonStyleTextForms) {
    EXPECT_EQ(Value().str(), "None");
    EXPECT_EQ(Value(true).str(), "True");
    EXPECT_EQ(Value(false).str(), "False");
    EXPECT_EQ(Value(-42).str(), "-42");
    Int big = (static_cast<Int>(1) << 64) + 5;  // past 2^64
    EXPECT_EQ(Value(big).str(), "18446744073709551621");
    EXPECT_EQ(Value("plain").str(), "plain");
    Value l{Value("a"), Value(1), Value(2.0), Value()};
    EXPECT_EQ(l.str(), "['a', 1, 2.0, None]");
    EXPECT_EQ(Value::tuple({Value("ns"), Value("set")}).str(), "('ns', 'set')");
    EXPECT_EQ(Value::tuple({Value("x")}).str(), "('x',)");
    Map m;
    m.set("b", 1);
    // The apostrophe forces double quotes around this text. b was set before a and prints first,
    // so the output follows insertion, not key order.
    m.set("a", Value(List{Value("it's")}));
    EXPECT_EQ(Value(m).str(), "{'b': 1, 'a': [\"it's\"]}");
    EXPECT_EQ(Value::error("node down").str(), "node down");
}

TEST(ValueJson, IndentedAndCompactForms) {
    Map m;
    m.set("title", "Ex\u00e9");
    m.set("n", Value(List{}));
    m.set("o", Value(Map{}));
    // JSON keys must be texts, so other kinds are converted: 1 becomes "1", true "true" and none
    // "null". The integer 1 and true stay two separate entries. NaN and Infinity come out as bare
    // words, which strict JSON does not have.
    m.set(Value(1), std::nan(""));
    m.set(Value(true), std::numeric_limits<double>::infinity());
    m.set(Value(), Value{Value(1.0), Value("q\"\n")});
    EXPECT_EQ(Value(m).to_json(2),
              "{\n"
              "  \"title\": \"Ex\\u00e9\",\n"
              "  \"n\": [],\n"
              "  \"o\": {},\n"
              "  \"1\": NaN,\n"
              "  \"true\": Infinity,\n"
              "  \"null\": [\n"
              "    1.0,\n"
              "    \"q\\\"\\n\"\n"
              "  ]\n"
              "}");
    EXPECT_EQ(Value(m).to_json(), "{\"title\": \"Ex\\u00e9\", \"n\": [], \"o\": {}, \"1\": NaN, \"true\": Infinity, "
                                  "\"null\": [1.0, \"q\\\"\\n\"]}");
    // A character beyond U+FFFF needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose top
    // ten bits give d800 + 3d and low ten bits dc00 + 200.
    EXPECT_EQ(Value("\xF0\x9F\x98\x80").to_json(), "\"\\ud83d\\ude00\"");
    EXPECT_THROW(Value::error("x").to_json(), ValueTypeError);
}

TEST(ValueMap, KeepsInsertionOrderAndFindsManyKeys) {
    Value v;
    // Assigning by key turns the none value into a map. Keys go in from 50 down to 1, so key k
    // sits at position 50 - k.
    for (int i = 50; i > 0; --i) v[std::to_string(i)] = i;
    ASSERT_EQ(v.size(), 50u);
    EXPECT_EQ(v.as_map().entry(0).first, Value("50"));
    EXPECT_EQ(v.at("7"), Value(7));
    v.as_map().erase("50");
    EXPECT_EQ(v.as_map().entry(0).first, Value("49"));
    EXPECT_EQ(v.at("1"), Value(1));
    v["7"] = "seven";  // replacing keeps position
    // With "50" erased the others moved up one, so key "7" is at 49 - 7 = 42.
    EXPECT_EQ(v.as_map().entry(42).second, Value("seven"));
    // Tuple keys for (namespace, set) pairs.
    Value t;
    t[Value::tuple({Value("test"), Value("s1")})] = 3;
    EXPECT_EQ(t.at(Value::tuple({Value("test"), Value("s1")})), Value(3));
    EXPECT_FALSE(t.contains(Value::tuple({Value("test"), Value("s2")})));
    EXPECT_THROW(t.at("missing"), std::out_of_range);
}

// A map made from a text table reads as the same map of texts would, builds
// its values only when they are asked for, and stops being the table once
// it is changed.
TEST(ValueMap, TextTablesActAsMapsOfTexts) {
    auto table = std::make_shared<TextTable>();
    for (auto [k, v] : {std::pair{"b", "2"}, {"a", ""}, {"", "x"}, {"long_key_past_the_small_buffer", "1"}})
        ASSERT_TRUE(table->add(k, v));
    Map plain{{"b", "2"}, {"a", ""}, {"", "x"}, {"long_key_past_the_small_buffer", "1"}};
    Value v = Value(Map(table));
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FALSE(v.as_map().values_built());
    EXPECT_EQ(v.as_map().texts()->key(3), "long_key_past_the_small_buffer");
    EXPECT_EQ(v.as_map().texts()->value(1), "");
    Value copy = v;  // shares the table
    EXPECT_EQ(copy.as_map().texts(), v.as_map().texts());
    // This look-up finds its key and so has to build the values; the table stays held beside them.
    EXPECT_EQ(v.at("a"), Value(""));
    EXPECT_TRUE(v.as_map().values_built());
    EXPECT_EQ(v.as_map().texts(), table.get());  // views taken before stay valid
    EXPECT_EQ(v.str(), Value(plain).str());
    EXPECT_EQ(copy, Value(plain));
    EXPECT_EQ(copy.hash(), Value(plain).hash());
    EXPECT_EQ(copy.to_json(), Value(plain).to_json());
    // The write separates the copy: it gives up the table and gains a fifth entry, while v still
    // has four.
    copy["c"] = "3";
    EXPECT_EQ(copy.as_map().texts(), nullptr);
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_EQ(v.size(), 4u);
    Value cleared = Value(Map(table));
    cleared.as_map().clear();
    EXPECT_TRUE(cleared.empty());
    Value erased = Value(Map(table));
    EXPECT_TRUE(erased.as_map().erase(""));
    EXPECT_EQ(erased.str(), "{'b': '2', 'a': '', 'long_key_past_the_small_buffer': '1'}");
}

// Keys found by text and by value agree, in small maps that are scanned and
// large ones that are indexed, of values or of a text table, with keys of
// other kinds beside the texts and a numeric key that equals an integer one.
TEST(ValueMap, TextLookUpsFindWhatValueLookUpsFind) {
    auto table_of = [](int n) {
        auto table = std::make_shared<TextTable>();
        for (int i = 0; i < n; ++i) table->add("key" + std::to_string(i), std::to_string(i));
        return Value(Map(std::shared_ptr<const TextTable>(table)));
    };
    auto values_of = [](int n) {
        Map m;
        for (int i = 0; i < n; ++i) {
            m.set(Value("key" + std::to_string(i)), Value(i));
            m.set(Value(i), Value("number " + std::to_string(i)));
        }
        m.set(Value::tuple({Value("key1"), Value("s")}), Value("tuple"));
        return Value(std::move(m));
    };
    struct Case {
        const char* what;
        Value map;
    };
    const Case cases[] = {
        {"a small table", table_of(5)}, {"a large table", table_of(300)},
        {"a small map of values", values_of(3)}, {"a large map of values", values_of(300)},
    };
    for (const Case& c : cases) {
        const Value& m = c.map;
        // key4 is the last key of the small table but beyond the small map; key299 is the last of
        // the large ones and key300 one past. "1" must miss although the maps of values hold the
        // integer key 1.
        for (const char* key : {"key0", "key1", "key4", "key299", "key300", "", "key", "1"}) {
            const Value* by_text = m.find_text(key);
            // Pointers are compared, so both ways must reach the very same entry or both give
            // null.
            EXPECT_EQ(by_text, m.find(Value(key))) << c.what << " " << key;
            EXPECT_EQ(by_text != nullptr, m.as_map().contains(Value(key))) << c.what << " " << key;
        }
        if (m.as_map().texts()) continue;
        // 2.0 equals 2 and must find the integer key, while true must not pass for 1.
        ASSERT_NE(m.find(Value(2.0)), nullptr) << c.what;
        EXPECT_EQ(*m.find(Value(2.0)), Value("number 2")) << c.what;
        EXPECT_EQ(m.find(Value(true)), nullptr) << c.what;
        EXPECT_EQ(*m.find(Value::tuple({Value("key1"), Value("s")})), Value("tuple")) << c.what;
    }
}

// A look-up that misses, and the const readers, leave a table as it is: no
// values built, the table kept; a map grown one key at a time and then
// thinned keeps finding every key.
TEST(ValueMap, MissesKeepTheTableAndGrownMapsFindEveryKey) {
    auto table = std::make_shared<TextTable>();
    for (int i = 0; i < 20; ++i) table->add("k" + std::to_string(i), "v");
    const Value v = Value(Map(std::shared_ptr<const TextTable>(table)));
    EXPECT_EQ(v.find_text("absent"), nullptr);
    EXPECT_EQ(v.find(Value("absent")), nullptr);
    EXPECT_EQ(v.find(Value(3)), nullptr);
    EXPECT_FALSE(v.as_map().values_built());
    EXPECT_EQ(v.str().substr(0, 11), "{'k0': 'v',");
    EXPECT_NE(v.hash(), 0u);
    ASSERT_NE(v.find_text("k7"), nullptr);
    EXPECT_EQ(v.as_map().texts(), table.get());

    Value grown;
    for (int i = 0; i < 1000; ++i) grown[std::to_string(i)] = i;
    // Half of the first 1000 keys go and 100 new ones follow, leaving 600. An index left stale by
    // the erasures would show up below as a wrong or missing value.
    for (int i = 0; i < 1000; i += 2) grown.as_map().erase(Value(std::to_string(i)));
    for (int i = 1000; i < 1100; ++i) grown.as_map().set(Value(std::to_string(i)), Value(i));
    for (int i = 0; i < 1100; ++i) {
        const Value* found = grown.find_text(std::to_string(i));
        if (i % 2 == 0 && i < 1000) {
            EXPECT_EQ(found, nullptr) << i;
        } else {
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(*found, Value(i));
        }
    }
}

TEST(ValueOrder, NumbersCompareAcrossKindsAndCopiesAreDeep) {
    EXPECT_EQ(Value(2), Value(2.0));
    EXPECT_TRUE(Value(1) < Value(1.5));
    EXPECT_TRUE(Value("a") < Value("b"));
    EXPECT_TRUE(Value() < Value(0));
    // Lists compare item by item: the 1s tie and 2 < 3 decides. The outer parentheses keep the
    // commas in the braces from splitting the macro's argument.
    EXPECT_TRUE((Value{Value(1), Value(2)}) < (Value{Value(1), Value(3)}));
    Value a;
    // Both levels spring up on assignment. Changing the inner map through b must leave a's
    // untouched, which copying the outer level alone would not ensure.
    a["x"]["y"] = 1;
    Value b = a;
    b["x"]["y"] = 2;
    EXPECT_EQ(a.at("x").at("y"), Value(1));
    EXPECT_FALSE(Value("").truthy());
    EXPECT_TRUE(Value(0.5).truthy());
    EXPECT_FALSE(Value::empty_map().truthy());
}

TEST(ValueKinds, CopiesAndMovesKeepEveryKindAndMismatchesHaveTheirOwnError) {
    // Nine kinds of value, with the integer past 64 bits so that a copy cutting it short would
    // show in its text.
    const Value samples[] = {Value(),          Value(true),          Value(static_cast<Int>(1) << 100),
                             Value(-0.25),     Value("text"),        Value{Value(1), Value("a")},
                             Value::tuple({Value("ns"), Value("set")}), Value(Map{{Value("k"), Value(2)}}),
                             Value::error("node down")};
    for (const Value& v : samples) {
        Value copy = v;
        EXPECT_EQ(copy.kind(), v.kind());
        EXPECT_EQ(copy.str(), v.str());
        Value moved = std::move(copy);
        EXPECT_EQ(moved.kind(), v.kind());
        EXPECT_EQ(moved.str(), v.str());
        EXPECT_TRUE(copy.is_none());  // NOLINT(bugprone-use-after-move): a moved-from value is none
        Value assigned(1);
        assigned = moved;
        EXPECT_EQ(assigned.str(), v.str());
    }
    EXPECT_THROW(Value(5).as_text(), ValueTypeError);
    EXPECT_THROW(Value("5").as_int(), ValueTypeError);
    EXPECT_THROW(Value(1.5).as_map(), ValueTypeError);
    EXPECT_THROW(Value().as_list(), ValueTypeError);
    // Callers that caught std::invalid_argument still catch it.
    EXPECT_THROW(Value(5).as_text(), std::invalid_argument);
    EXPECT_EQ(Value(true).as_int(), 1);
    const Value one_item(List{Value(1)});
    EXPECT_THROW(one_item[size_t{1}], std::out_of_range);
}

}  // namespace value_test
}  // namespace zv
