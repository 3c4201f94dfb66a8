/*
 * Pins how server versions are ordered, which servers offer the truncate command, and a few lookup
 * tables of fixed texts. The version helpers take plain strings and are checked on both sides of
 * each boundary.
 */
#include "lib/utils/constants.h"

#include <gtest/gtest.h>

namespace zv {
namespace constants_test {

TEST(ServerVersions, ComparisonTable) {
    struct Case { const char* a; const char* b; int expected; };
    const Case cases[] = {
        {"10.0", "9.9", 1},          {"8.1.1", "8.1.1.0", -1}, {"8.1", "8.1.0", -1},
        {"8.1.1.0", "8.1.1", 1},     {"007", "7", 0},          {"5.0.0-rc1", "5.0.0-rc1", 0},
        {"5.0.0-rc2", "5.0.0-rc10", -1}, {"6.4.0.1", "6.4", 1}, {"7.2.0.3", "7.10", -1},
        {"8.2.0.0-beta", "8.2.0.0-alpha", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_THROW(compare_versions("5.0.0-rc1", "5.0.0.1"), VersionCompareError);
    EXPECT_THROW(compare_versions("", "5.0"), VersionCompareError);
    EXPECT_TRUE(version_at_least("8.1.1.0", SERVER_RELEASE_INFO_FIRST_VERSION));
    EXPECT_TRUE(version_below("8.1.0.9", SERVER_RELEASE_INFO_FIRST_VERSION));
}

TEST(ServerVersions, NamespaceTruncateRanges) {
    EXPECT_FALSE(has_namespace_truncate_command("4.5.1.3"));
    EXPECT_TRUE(has_namespace_truncate_command("4.5.1.5"));
    EXPECT_TRUE(has_namespace_truncate_command("7.0.0.1"));
    EXPECT_FALSE(has_namespace_truncate_command("4.3.2.0"));
    EXPECT_TRUE(has_namespace_truncate_command("4.3.1.11"));
    EXPECT_FALSE(has_namespace_truncate_command("4.4.0.10"));
}

TEST(Enumerations, LookupAndReasons) {
    EXPECT_EQ(AuthMode["PKI"], "PKI");
    EXPECT_THROW(AuthMode["pki"], std::out_of_range);
    EXPECT_EQ(collectinfo_error_class_reason("unsupported"), "unsupported");
    EXPECT_EQ(collectinfo_error_class_reason("timeout"), "timed out");
    EXPECT_EQ(collectinfo_error_class_reason("corrupt"), "returned an unusable response");
    EXPECT_EQ(user_agent_text("development", ""), "1,zvsh-development,unknown");
}

}  // namespace constants_test
}  // namespace zv
