/*
 * Checks how numbers are written as sizes with units, how such texts are recognised again, and how
 * files below a directory are listed. Expected sizes come first from a table of fixed strings and
 * then from snprintf, which serves as the reference for the digits. The listing tests share a
 * fixture that builds a small directory tree for each test and removes it afterwards.
 */
#include "lib/utils/sizes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "lib/utils/log_util.h"

namespace zv {
namespace sizes_test {

TEST(Size, ThreeDecimalsAndThePaddedUnit) {
    struct Case {
        double n;
        const UnitTable* table;
        const char* want;
    };
    // Units are padded to the widest of their table, hence the space after "B". The unit is chosen
    // by the value before rounding: 1048575 / 1024 is 1023.99902, which stays in KB. 90000 seconds
    // over 86400 give 1.042 days.
    const Case cases[] = {
        {1536, &byte, "1.500 KB"},
        {1023, &byte, "1023.000 B "},
        {0, &byte, "0.000 B "},
        {-5, &byte, "-5.000 B "},
        {0.5, &byte, "0.500 B "},
        {1048576, &byte, "1.000 MB"},
        {1048575, &byte, "1023.999 KB"},
        {1024.0 * 1024 * 1024 * 1024 * 1024 * 3, &byte, "3.000 PB"},
        {1024, &byte_verbose, "1.000 kilobyte "},
        {2048, &byte_verbose, "2.000 kilobytes"},
        {1, &byte_verbose, "1.000 byte     "},
        {5, &byte_verbose, "5.000 bytes    "},
        {999, &si_float, "999.000  "},
        {999, &si, "999.000  "},
        {1500000, &si, "1.500 M"},
        {90000, &time, "1.042 days"},
        {3600, &time, "1.000 hrs "},
        {59, &time, "59.000 secs"},
    };
    for (const auto& c : cases) EXPECT_EQ(size(c.n, *c.table), c.want) << c.n;
    EXPECT_EQ(size(Value(static_cast<Int>(2048))), "2.000 KB");
}

// The digits are printf's "%0.3f" of the quotient: exact ties round to
// even, values past 2^53 print every digit, and NaN prints as printf does.
TEST(Size, DigitsAsPrintfWritesThem) {
    for (double n : {0.0625, 0.1875, 2.0005, 1.0005, 1023.9995, -0.0625, 1e300, 123456789012345678.0, 7e-4,
                     std::nan(""), -std::nan("")}) {
        // One unit with factor 1 and no name leaves the number undivided and unlabelled, so only
        // the digits are compared.
        static constexpr UnitTable::Unit kPlain[] = {{1, "", ""}};
        const UnitTable plain{kPlain};
        // 1e300 alone prints 301 digits before the point.
        char want[400];
        std::snprintf(want, sizeof want, "%0.3f", n);
        EXPECT_EQ(size(n, plain), want) << n;
    }
}

// The digits are worked out from the quotient's binary value without
// formatting it; they must still be printf's, for the quotients tables
// show (integers over each factor) and for any double (bit patterns from a
// fixed sequence), ties and values near them included.
TEST(Size, DigitsAsPrintfWritesThemForEveryKindOfQuotient) {
    static constexpr UnitTable::Unit kPlain[] = {{1, "", ""}};
    const UnitTable plain{kPlain};
    // A failed ASSERT leaves only this lambda, so the loops go on with the next value. The
    // hexfloat output names the exact double that failed.
    auto check = [&](double q) {
        char want[400];
        std::snprintf(want, sizeof want, "%0.3f", q);
        ASSERT_EQ(size(q, plain), want) << std::hexfloat << q;
    };
    std::vector<double> factors;
    for (const UnitTable* t : systems())
        for (const auto& u : t->units) factors.push_back(u.factor);
    for (double f : factors) {
        for (long n = 0; n < 5000; ++n) check(static_cast<double>(n) / f);
        // Runs through 1, 4, 13, 40 and so on, with both neighbours of each. The last step gives
        // about 6.1e18, which ends the loop and still fits a 64-bit long.
        for (long n = 1; n < 1L << 62; n = n * 3 + 1)
            for (long d : {-1L, 0L, 1L}) check(static_cast<double>(n + d) / f);
    }
    // 0.0625 is exact in binary and halfway between 0.062 and 0.063, so it goes to the even 0.062.
    // The next double on either side is no tie and must go to the nearer one.
    for (double tie : {0.0005, 0.0625, 0.1875, 1.0625, 2.5e-3, 1023.9995, 0x1p-11, 0x1p-10 * 3})
        for (double q : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e9)}) check(q);
    for (double edge : {0x1p52, 0x1p53, 0x1p53 - 1, 0x1p63, 0x1p-60, 0x1p-74, 0x1p-1074, -0.0, 1e-300,
                        std::numeric_limits<double>::infinity()})
        check(edge);
    uint64_t bits = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps at 2^64, and the fixed start makes each run test the same
        // values.
        bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
        // exponents kept near the range the integers cover, both sides of it
        uint64_t exp = 1023 - 80 + (bits >> 40) % 150;
        // The low 52 bits become the fraction, and exp runs from 943 to 1092, so q lies between
        // 2^-80 and 2^70. The sign bit stays 0.
        double q = std::bit_cast<double>((bits & ((1ULL << 52) - 1)) | (exp << 52));
        check(q);
    }
}

TEST(IsFileSize, NumbersWithOrWithoutAUnit) {
    // A unit counts only with its padding: "1.500 B " passes, while "1.5 B" below lacks the space.
    // Bare numbers pass as well.
    for (const char* yes : {"12  ", "1.500 B ", "2 days", "-1e3", "3.000 PB", "1.000 kilobyte ", "4 bytes    ", "7"})
        EXPECT_TRUE(is_file_size(Value(yes))) << yes;
    for (const char* no : {"1.5 B", "12 apples", "", "KB", "1.5.5 KB"}) EXPECT_FALSE(is_file_size(Value(no))) << no;
    EXPECT_TRUE(is_file_size(Value(12)));
}

class AllFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps tests that run at the same time in separate processes out of each
        // other's tree.
        root = std::filesystem::temp_directory_path() / ("zv_all_files_" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "a" / "b");
        std::filesystem::create_directories(root / "elsewhere");
        std::ofstream(root / "top.log") << "x";
        std::ofstream(root / "a" / "one.log") << "x";
        std::ofstream(root / "a" / "b" / "two.log") << "x";
        std::ofstream(root / "elsewhere" / "hidden.log") << "x";
        // From "a", the file in "elsewhere" can be reached only through this link.
        std::filesystem::create_directory_symlink(root / "elsewhere", root / "a" / "link");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

TEST_F(AllFiles, EveryFileBelowWithoutFollowingDirectoryLinks) {
    auto files = get_all_files((root / "a").string());
    // Sorted so that the check does not depend on the order of the listing.
    std::sort(files.begin(), files.end());
    std::string a = (root / "a").string();
    EXPECT_EQ(files, (std::vector<std::string>{a + "/b/two.log", a + "/one.log"}));
    auto with_slash = get_all_files(a + "/");
    EXPECT_EQ(with_slash.size(), 2u);
    // A trailing slash in the argument must not show up doubled in the paths.
    EXPECT_EQ(std::count(with_slash.begin(), with_slash.end(), a + "/one.log"), 1);
    // hidden.log counts once, by its real path; following the link would make it five.
    EXPECT_EQ(get_all_files(root.string()).size(), 4u);
}

TEST_F(AllFiles, FilesMissingPathsAndEmptyPathsGiveNothing) {
    // A path that names a file gives an empty list, not the file itself, and a missing path does
    // not throw.
    EXPECT_TRUE(get_all_files((root / "top.log").string()).empty());
    EXPECT_TRUE(get_all_files((root / "missing").string()).empty());
    EXPECT_TRUE(get_all_files("").empty());
}

}  // namespace sizes_test
}  // namespace zv
