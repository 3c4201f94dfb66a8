#include "lib/utils/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace {

using Pieces = std::vector<std::string>;

TEST(TextSplit, KeepsEmptyPiecesAndHonoursTheLimit) {
    struct Case {
        std::string text, sep;
        int max_splits;
        Pieces out;
    };
    const Case cases[] = {
        {"a,b,c", ",", 0, {"a", "b", "c"}},
        {"a,,b,", ",", 0, {"a", "", "b", ""}},
        {"", ",", 0, {""}},
        {",", ",", 0, {"", ""}},
        {"a:b:c:d", ":", 2, {"a", "b", "c:d"}},
        {"a:b", ":", 5, {"a", "b"}},
        {"a:b", ":", -1, {"a", "b"}},
        {"k=v;;k2=v2", ";;", 0, {"k=v", "k2=v2"}},
        {"a  b", "  ", 0, {"a", "b"}},
        {"abc", "", 0, {"abc"}},
        {"one\ntwo\n", "\n", 0, {"one", "two", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.text, c.sep, c.max_splits), c.out) << "'" << c.text << "' at '" << c.sep << "'";
}

TEST(TextSplit, WordsAreRunsBetweenWhiteSpace) {
    EXPECT_EQ(split_words("  a\tb \r\n c\v\fd  "), (Pieces{"a", "b", "c", "d"}));
    EXPECT_EQ(split_words(" \t\n"), Pieces{});
    EXPECT_EQ(split_words("one"), Pieces{"one"});
}

TEST(TextJoin, FromAnIndexWithAnySeparator) {
    const Pieces words{"show", "config", "namespace"};
    EXPECT_EQ(join(words, " "), "show config namespace");
    EXPECT_EQ(join(words, ", ", 1), "config, namespace");
    EXPECT_EQ(join(words, " ", 3), "");
    EXPECT_EQ(join(words, " ", 7), "");
    EXPECT_EQ(join({}, ","), "");
    EXPECT_EQ(join({"", ""}, ";"), ";");
    // join undoes split
    EXPECT_EQ(join(split("a,,b,", ","), ","), "a,,b,");
}

TEST(TextLower, OnlyAsciiLettersChange) {
    EXPECT_EQ(lower("Mixed CASE 123 ÄÖ"), "mixed case 123 ÄÖ");
    EXPECT_EQ(lower(""), "");
    EXPECT_EQ(upper("operations.limits 1 äö"), "OPERATIONS.LIMITS 1 äö");
}

}  // namespace
}  // namespace zv
