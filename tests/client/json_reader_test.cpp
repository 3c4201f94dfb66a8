/*
 * Checks the JSON parser and a separate scan that measures the longest value in raw JSON text.
 * Parsed values are written back with to_json to show that key order and number types survive, and
 * malformed text must raise JsonParseError. The scan counts even in empty or unclosed text.
 */
#include "lib/utils/json_reader.h"

#include <gtest/gtest.h>

namespace zv {
namespace json_reader_test {

TEST(JsonReader, ValuesKeepTypesAndOrder) {
    Value v = parse_json(R"({"z": 1, "a": [true, null, 2.5, "x\u00e4"], "big": 18446744073709551615, "neg": -3,
                             "o": {}})");
    // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer, and must come back digit
    // for digit rather than rounded through a double.
    EXPECT_EQ(v.to_json(), R"({"z": 1, "a": [true, null, 2.5, "x\u00e4"], "big": 18446744073709551615, "neg": -3, "o": {}})");
    EXPECT_TRUE(v.at(Value("big")).is_int());
    EXPECT_TRUE(v.at(Value("a")).as_list()[2].is_double());
    EXPECT_EQ(parse_json("  42 ").as_int(), 42);
}

TEST(JsonReader, SyntaxErrorsNamePosition) {
    for (const char* bad : {"{", "[1,]", "{\"a\" 1}", "", "tru"}) {
        try {
            parse_json(bad);
            ADD_FAILURE() << bad;
        } catch (const JsonParseError& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid JSON at byte"), std::string::npos) << e.what();
        }
    }
}

TEST(JsonReader, NestingIsBounded) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Depth 200 is within the limit of 512; 100000 must end in an exception, not in an exhausted
    // stack.
    EXPECT_TRUE(parse_json(nested(200)).is_list());
    try {
        parse_json(nested(100000));
        FAIL();
    } catch (const JsonParseError& e) {
        EXPECT_STREQ(e.what(), "Invalid JSON: nesting deeper than 512 levels");
    }
}

TEST(JsonReader, LongestValueAsWritten) {
    // Lengths count characters as written, without the quotes but with escapes. Keys count too:
    // the last row gives 1 for "k" beside an empty value.
    const struct {
        const char* text;
        size_t longest;
    } cases[] = {
        {"", 0},
        {"{}", 0},
        {R"({"key": "abcdef", "n": 1234567})", 7},
        {R"(["a\"bc", "d"])", 5},             // an escaped quote stays inside
        {R"(["ab\\", "cdefgh"])", 6},        // an escaped backslash does not escape the quote
        {"[true, null, -12.5e+10]", 9},
        {"  \"unclosed string", 15},          // runs to the end
        {"{\"k\":\"\"}", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(longest_json_value(c.text), c.longest) << c.text;
}

}  // namespace json_reader_test
}  // namespace zv
