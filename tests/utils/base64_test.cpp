/*
 * Checks the base64 encoder and the strict decoder against fixed tables: the first test runs its
 * pairs in both directions, the second expects a Base64Error with the exact message for each
 * malformed text.
 */
#include "lib/utils/base64.h"

#include <gtest/gtest.h>

namespace zv {
namespace base64_test {

TEST(Base64, EncodesAndDecodesTheStandardAlphabet) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\x00\x01", 2), "AAE="}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
    // In "Zh==" the h stands for 33, binary 100001. One output byte needs just its top two bits,
    // so the low four, 0001, are spare and must be zero, as they are in "Zg==".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zg", "Incorrect padding"},
        {"Zg=", "Incorrect padding"},
        {"Zm9v\n", "Incorrect padding"},
        {"Zm 9", "Non-base64 digit found"},
        {"Zm-_", "Non-base64 digit found"},
        {"Zg==Zg==", "Excess data after padding"},
        {"Z===", "Excess data after padding"},
        {"====", "Excess data after padding"},
        {"Zh==", "Non-zero padding bits"},
        {"Zm9=", "Non-zero padding bits"},
    };
    for (const auto& [text, message] : cases) {
        try {
            base64_decode(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const Base64Error& e) {
            EXPECT_EQ(e.what(), message) << text;
        }
    }
}

}  // namespace base64_test
}  // namespace zv
