// Golden-file comparison: expected output kept under tests/<room>/golden.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::testing {

// Compares with tests/<room>/golden/<name>; ZVSH_REGENERATE_GOLDEN=1
// rewrites the file instead (read the diff before committing it).
inline void expect_golden(const std::string& actual, const std::string& room, const std::string& name) {
    std::string tests_dir = ZVSH_TEST_DATA;  // <source>/tests/data, which need not exist
    tests_dir = tests_dir.substr(0, tests_dir.rfind('/'));
    std::string path = tests_dir + "/" + room + "/golden/" + name;
    if (const char* regen = std::getenv("ZVSH_REGENERATE_GOLDEN"); regen && std::string(regen) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << name;
}

}  // namespace zv::testing
