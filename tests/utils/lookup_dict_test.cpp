/*
 * Pins how a dictionary finds its values by a part of the key: anywhere in it, at its start or at
 * its end, as the mode says. Reads may match several keys and answer in insertion order, while
 * removal and name shortening need a single match. Each test fills its own dictionary, and
 * failures are compared by their exact message.
 */
#include "lib/utils/lookup_dict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv {
namespace lookup_dict_test {

using ::testing::ElementsAre;

// Gives back the message of the KeyLookupError that f throws. A call that throws nothing yields a
// marker that equals no expected message, so a missing error fails the comparison; an exception of
// another type passes through.
template <class F>
std::string error_of(F f) {
    try {
        f();
    } catch (const KeyLookupError& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(LookupDict, EmptyDictionaryFailsEveryRead) {
    LookupDict<int> d;
    EXPECT_EQ(error_of([&] { d.get("x"); }), "Unable to find keys with 'x'");
    EXPECT_EQ(error_of([&] { d.get_key(""); }), "Unable to find keys with ''");
    EXPECT_EQ(error_of([&] { d.get_exact("x"); }), "Unable to find key 'x'");
    EXPECT_EQ(error_of([&] { d.remove("x"); }), "Unable to find keys with 'x'");
    EXPECT_FALSE(d.contains("x"));
    EXPECT_EQ(d.size(), 0u);
}

TEST(LookupDict, ModesMatchSubstringsPrefixesAndSuffixes) {
    struct Case {
        LookupMode mode;
        std::string word;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {LOOKUP_MODE, "0.0", {"10.0.0.1:3000", "10.0.0.2:3000"}},
        {LOOKUP_MODE, "", {"10.0.0.1:3000", "10.0.0.2:3000", "node-b"}},
        {LOOKUP_MODE, "ode", {"node-b"}},
        {PREFIX_MODE, "10.", {"10.0.0.1:3000", "10.0.0.2:3000"}},
        {PREFIX_MODE, "node", {"node-b"}},
        {PREFIX_MODE, "", {"10.0.0.1:3000", "10.0.0.2:3000", "node-b"}},
        {SUFFIX_MODE, ":3000", {"10.0.0.1:3000", "10.0.0.2:3000"}},
        {SUFFIX_MODE, "-b", {"node-b"}},
    };
    for (const auto& c : cases) {
        // The mode is fixed at construction, so each case needs a new dictionary with the same
        // three keys.
        LookupDict<int> d(c.mode);
        d.add("10.0.0.1:3000", 1);
        d.add("10.0.0.2:3000", 2);
        d.add("node-b", 3);
        EXPECT_EQ(d.get_key(c.word), c.keys) << c.word;
    }
}

TEST(PrefixDict, ReadsAndShortestPrefixes) {
    PrefixDict<std::string> d;
    d.add("show", "S");
    d.add("shutdown", "D");
    EXPECT_THAT(d.get("sh"), ElementsAre("S", "D"));
    EXPECT_THAT(d.get("show"), ElementsAre("S"));
    // Both keys start with "sh", so the third character is the first to tell them apart.
    EXPECT_EQ(d.get_prefix("show"), "sho");
    EXPECT_EQ(d.get_prefix("shutdown"), "shu");
    d.add("showx", "X");
    // "show" is now also the start of "showx", so even the whole key singles out nothing. An exact
    // match gets no preference, and the read below returns both values.
    EXPECT_EQ(error_of([&] { d.get_prefix("show"); }), "Unable to get prefix for an ambiguous key: 'show'");
    EXPECT_THAT(d.get("show"), ElementsAre("S", "X"));
    EXPECT_EQ(d.str(), "{'show': 'S', 'shutdown': 'D', 'showx': 'X'}");
}

TEST(PrefixDict, SingleKeyAndMinimumLength) {
    LookupDict<int> d(PREFIX_MODE);
    d.add("abc", 1);
    EXPECT_EQ(d.get_shortname("abc"), "a");
    // A minimum longer than the key is cut to the key's length.
    EXPECT_EQ(d.get_shortname("abc", 20), "abc");
    EXPECT_EQ(d.get_shortname("abc", 0), "");
    EXPECT_EQ(error_of([&] { d.get_shortname("x"); }), "Unable to find keys with 'x'");
}

TEST(LookupDict, ShortNamesInLookupMode) {
    LookupDict<int> d;
    d.add("abcdefghij", 1);
    EXPECT_EQ(d.get_shortname("abcdefghij", 2, 2), "ab...ij");
    EXPECT_EQ(d.get_shortname("abcdefghij", 5, 5), "abcdefghij");
    EXPECT_EQ(d.get_shortname("abcdefghij", 4, 4), "abcdefghij");  // "abcd...ghij" is not shorter
    // The keys share "abcdef" in front and "ij" behind, so telling them apart takes 7 leading and
    // 3 trailing characters, whatever smaller minimum was asked for.
    d.add("abcdefzzij", 2);
    EXPECT_EQ(d.get_shortname("abcdefghij", 2, 2), "abcdefghij");  // "abcdefg...hij" is longer
    EXPECT_EQ(error_of([&] { d.get_shortname("abc"); }), "Unable to get shortname for an ambiguous key: 'abc'");
    EXPECT_EQ(error_of([&] { d.get_shortname("xyz"); }), "Unable to find keys with 'xyz'");
    // A mere inner part of one key fails in the prefix step.
    EXPECT_EQ(error_of([&] { d.get_shortname("ghi"); }), "Unable to find keys with 'ghi'");
    LookupDict<int> n;
    n.add("abcdefghijklmnopqrst", 1);
    n.add("abzzzzzzzzzzzzzzzzst", 2);
    // "ab" and "st" are shared, so each side grows from 1 to 3 characters; with the dots that
    // makes 9, shorter than the key's 20.
    EXPECT_EQ(n.get_shortname("abcdefghijklmnopqrst", 1, 1), "abc...rst");
}

TEST(LookupDict, ShortestSuffixInSuffixMode) {
    LookupDict<int> d(SUFFIX_MODE);
    d.add("10.0.0.1:3000", 1);
    d.add("10.0.0.2:3000", 2);
    EXPECT_THAT(d.get(":3000"), ElementsAre(1, 2));
    // Both keys end in ":3000", so one more character is needed, counted from the end.
    EXPECT_EQ(d.get_shortname("10.0.0.1:3000"), "1:3000");
    EXPECT_EQ(error_of([&] { d.get_shortname(":3000"); }), "Unable to get suffix for an ambiguous key: ':3000'");
}

TEST(LookupDict, RemovalNeedsOneMatchAndWritesKeepOrder) {
    LookupDict<int> d(PREFIX_MODE);
    d.add("alpha", 1);
    d.add("alps", 2);
    d.add("beta", 3);
    // "al" fits alpha and alps; the refused removal must leave all three entries in place.
    EXPECT_EQ(error_of([&] { d.remove("al"); }), "Prefix may not be ambiguous for removal: al");
    EXPECT_EQ(d.size(), 3u);
    // Adding a key that exists replaces its value and keeps its position.
    d.add("alpha", 10);
    EXPECT_THAT(d.keys(), ElementsAre("alpha", "alps", "beta"));
    EXPECT_EQ(d.get_exact("alpha"), 10);
    EXPECT_EQ(d.remove("alph"), 10);
    EXPECT_THAT(d.keys(), ElementsAre("alps", "beta"));
    // Entries behind the removed one must still be found under their own keys.
    EXPECT_EQ(d.get_exact("beta"), 3);
    EXPECT_TRUE(d.contains("b"));
    EXPECT_FALSE(d.contains("alpha"));
}

}  // namespace lookup_dict_test
}  // namespace zv
