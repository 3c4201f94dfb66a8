// The checks a manage command runs on typed values before anything is
// sent, the context-step text and the confirmation token.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "lib/live_cluster/manage/manage_controller.h"
#include "lib/live_cluster/manage/manage_sindex_controller.h"
#include "lib/live_cluster/manage/manage_value_check.h"
#include "lib/utils/errors.h"

namespace zv {
namespace manage_values_test {

// Turns the exception into its message so that cases can be compared as text, with an empty string
// for an accepted value. The word is what the message names as the place of the bad character.
std::string refusal(std::string_view word, std::string_view value, InfoValueRole role) {
    try {
        check_info_value(word, value, role);
    } catch (const ShellException& e) {
        return e.what();
    }
    return "";
}

TEST(ManageValueCheck, EachRoleRefusesItsCharacters) {
    struct Case {
        std::string value;
        InfoValueRole role;
        std::string message;  // empty: accepted
    };
    // The roles differ in which separators they refuse: "=" is fine in a Value but not in a Key,
    // and ":" is fine in a Key but not in an IndexName. Control characters are refused and shown
    // as two hex digits, so a newline reads \x0a. Bytes from 0x80 up must pass, which a check on a
    // signed char could get wrong.
    const std::vector<Case> cases = {
        {"test", InfoValueRole::Key, ""},
        {"a=b", InfoValueRole::Value, ""},
        {"a:b", InfoValueRole::Key, ""},
        {"a;b", InfoValueRole::Value, "Invalid character ';' in w"},
        {"a=b", InfoValueRole::Key, "Invalid character '=' in w"},
        {"a:b", InfoValueRole::IndexName, "Invalid character ':' in w"},
        {"a=b", InfoValueRole::IndexName, "Invalid character '=' in w"},
        {"a\nb", InfoValueRole::Value, "Invalid character '\\x0a' in w"},
        {std::string("a\x7f", 2), InfoValueRole::Value, "Invalid character '\\x7f' in w"},
        {"caf\xc3\xa9", InfoValueRole::Key, ""},  // UTF-8 text is not a control character
    };
    for (const Case& c : cases) EXPECT_EQ(refusal("w", c.value, c.role), c.message) << c.value;
}

TEST(ManageCtxText, ItemsAndValueForms) {
    struct Case {
        std::string text;
        CTXItem expected;
    };
    // Text without a type word becomes a string, while int, float, bool and bytes convert what is
    // inside their brackets. Spaces around the item are dropped, and bool ignores case. The base64
    // text AAE= decodes to the bytes 0 and 1, so the expected string needs an explicit length or
    // it would end at the first zero byte.
    const std::vector<Case> cases = {
        {"map_key(a)", MapKey(ZVString("a"))},
        {" list_index(-1) ", ListIndex(-1)},
        {"list_rank(3)", ListRank(3)},
        {"map_index(0)", MapIndex(0)},
        {"map_rank(-2)", MapRank(-2)},
        {"map_value(int(5))", MapValue(ZVInt(5))},
        {"list_value(float(1.5))", ListValue(ZVDouble(1.5))},
        {"map_value(bool(TRUE))", MapValue(ZVBool(true))},
        {"map_key(bytes(AAE=))", MapKey(ZVBytes(std::string("\x00\x01", 2)))},
        {"map_key(a(b))", MapKey(ZVString("a(b)"))},  // the value runs to the last ")"
    };
    for (const Case& c : cases) EXPECT_EQ(parse_ctx_item(c.text), c.expected) << c.text;
}

TEST(ManageCtxText, FailuresNameWhatIsWrong) {
    struct Case {
        std::string text, message;
    };
    // Each message is the start of what is expected, as the base64 error goes on with further
    // detail after the colon.
    const std::vector<Case> cases = {
        {"map_value(bool(yes))", "Unable to parse bool yes"},
        {"list_index(x)", "Unable to parse ctx item list_index(x)"},
        {"nothing", "Unable to parse ctx item nothing"},
        {"map_key(bytes(A))", "Unable to decode base64 encoded bytes : "},
        {"map_value(int(1.5))", "invalid literal for int() with base 10: '1.5'"},
    };
    for (const Case& c : cases) {
        try {
            parse_ctx_item(c.text);
            // Without this, an item that parses when it should fail would pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const ShellException& e) {
            // Compares just the expected length. A message that is too short still fails, because
            // substr stops at its end.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.text;
        }
    }
}

TEST(ManageChallenge, TokensAreSixHexCharactersAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string t = make_challenge_token();
        ASSERT_EQ(t.size(), 6u) << t;
        // The first character may also be an x, so a token need not be a pure hex number. The cast
        // is needed because isxdigit is undefined for negative char values.
        for (size_t k = 0; k < t.size(); ++k)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(t[k])) || (k == 0 && t[k] == 'x')) << t;
        EXPECT_EQ(t.find_first_of("ABCDEF"), std::string::npos) << t;
        seen.insert(t);
    }
    // The tokens carry no promise of being unique, so up to 9 repeats in 200 are tolerated. A
    // constant or barely changing token fails.
    EXPECT_GT(seen.size(), 190u);
}

}  // namespace manage_values_test
}  // namespace zv
