/*
 * Pins down the text helpers with tables of input and expected output: splitting and joining,
 * ASCII case changes, and finding or escaping control bytes. The helpers are checked against each
 * other as well: join has to rebuild what split took apart, equals_lower has to agree with lower,
 * and has_control_characters has to be true just when make_control_visible changes the text.
 */
#include "lib/utils/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace text_test {

using Pieces = std::vector<std::string>;

TEST(TextSplit, KeepsEmptyPiecesAndHonoursTheLimit) {
    struct Case {
        std::string text, sep;
        int max_splits;
        Pieces out;
    };
    // A limit of 0 means no limit; a limit of 2 cuts twice and leaves "c:d" whole as the third
    // piece. An empty text gives one empty piece, not none, and an empty separator gives the text
    // back uncut.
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
    // Unlike split, a text of nothing but white space gives no pieces at all.
    EXPECT_EQ(split_words(" \t\n"), Pieces{});
    EXPECT_EQ(split_words("one"), Pieces{"one"});
}

TEST(TextSplit, PathComponentsDropEmptyAndDotNames) {
    EXPECT_EQ(path_components("/a//./b/"), (Pieces{"a", "b"}));
    // The ".." stays a component, so the path is cut up but not resolved.
    EXPECT_EQ(path_components("a/../b"), (Pieces{"a", "..", "b"}));
    EXPECT_EQ(path_components("./"), Pieces{});
    EXPECT_EQ(path_components(""), Pieces{});
}

TEST(TextJoin, FromAnIndexWithAnySeparator) {
    const Pieces words{"show", "config", "namespace"};
    EXPECT_EQ(join(words, " "), "show config namespace");
    EXPECT_EQ(join(words, ", ", 1), "config, namespace");
    EXPECT_EQ(join(words, " ", 3), "");
    // A start index at or beyond the end gives an empty text, so callers need no length check:
    // here 3 and 7 for three words.
    EXPECT_EQ(join(words, " ", 7), "");
    EXPECT_EQ(join({}, ","), "");
    EXPECT_EQ(join({"", ""}, ";"), ";");
    // join undoes split
    EXPECT_EQ(join(split("a,,b,", ","), ","), "a,,b,");
}

// The bytes of Ä and Ö lie outside ASCII and pass through unchanged. In equals_lower only the
// first text is lowered, so "EXIT" as the second never matches.
TEST(TextLower, OnlyAsciiLettersChange) {
    EXPECT_EQ(lower("Mixed CASE 123 ÄÖ"), "mixed case 123 ÄÖ");
    EXPECT_EQ(lower(""), "");
    EXPECT_EQ(upper("operations.limits 1 äö"), "OPERATIONS.LIMITS 1 äö");
    // equals_lower(s, w) answers lower(s) == w.
    for (const char* s : {"EXIT", "Exit", "exit", "exi", "exits", "", "ÄXIT", "e\0it"})
        for (const char* w : {"exit", "", "EXIT"}) EXPECT_EQ(equals_lower(s, w), lower(s) == w) << s << " " << w;
}

TEST(TextControlVisible, ControlsShowAsBytesAndTheRestStays) {
    struct Case {
        std::string text, shown, shown_keeping_breaks;
    };
    // Some literals are cut in two because a hex escape swallows the hex digits after it: "\x9b31"
    // would be read as one escape. The row with a NUL passes its length, 8, since the text would
    // otherwise end at the NUL. Keeping line breaks spares tab and newline, but a carriage return
    // is still escaped.
    const std::vector<Case> cases = {
        {"plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"\x1b[2J\x1b" "c", "\\x1b[2J\\x1bc", "\\x1b[2J\\x1bc"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
        {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "a\tb\nc\\x0dd"},
        // C1 controls: as UTF-8 characters and as stray bytes; U+00A0 and
        // other characters whose bytes fall in 0x80-0x9f are not controls.
        {"\xc2\x9b" "31m\xc2\x85", "\\xc2\\x9b31m\\xc2\\x85", "\\xc2\\x9b31m\\xc2\\x85"},
        {"x\x9b" "31m\x85", "x\\x9b31m\\x85", "x\\x9b31m\\x85"},
        {"\xc2\xa0\xe2\x80\x9c\xff", "\xc2\xa0\xe2\x80\x9c\xff", "\xc2\xa0\xe2\x80\x9c\xff"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make_control_visible(c.text), c.shown) << c.text;
        EXPECT_EQ(make_control_visible(c.text, LineBreaks::keep), c.shown_keeping_breaks) << c.text;
        EXPECT_EQ(has_control_characters(c.text), c.shown != c.text) << c.text;
    }
}

// Long texts are read eight bytes at a time: a control is found wherever it
// stands, and the line breaks kept are still no controls.
TEST(TextControlVisible, EveryPositionOfALongTextIsChecked) {
    // With 39 characters this covers four full groups of eight and a rest of seven, so the
    // insertions reach both the grouped part and the tail.
    const std::string plain = "Dec 16 2026 10:00:00 GMT: INFO (x): ~|}";
    EXPECT_FALSE(has_control_characters(plain));
    for (const std::string control : {std::string(1, '\0'), std::string("\x1f"), std::string("\x7f"),
                                      std::string("\x9b"), std::string("\xc2\x85")}) {
        // The end position is included, which appends the control after the last character.
        for (size_t at = 0; at <= plain.size(); ++at) {
            std::string text = plain;
            text.insert(at, control);
            EXPECT_TRUE(has_control_characters(text)) << at << " " << int(static_cast<unsigned char>(control[0]));
        }
    }
    for (size_t at = 0; at <= plain.size(); ++at) {
        std::string text = plain;
        text.insert(at, "\n");
        EXPECT_TRUE(has_control_characters(text)) << at;
        EXPECT_FALSE(has_control_characters(text, LineBreaks::keep)) << at;
        // The no-break space goes in just before the newline. At position 7 its two bytes lie on
        // both sides of an eight-byte boundary.
        text.insert(at, "\xc2\xa0");
        EXPECT_FALSE(has_control_characters(text, LineBreaks::keep)) << at;
    }
}

}  // namespace text_test
}  // namespace zv
