// The health_run tool end to end: JSON per-node data and a rule file on
// disk, the tree built by the real builder, the result map as JSON.
#include <gtest/gtest.h>

#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace zv {
namespace health_run_test {

const std::string kTool = ZVSH_TEST_TOOLS_DIR "/health_run";
const std::string kData = std::string(ZVSH_TEST_DATA) + "/../health/data/";

TEST(HealthRun, EveryOperationKindOverThreeNodes) {
    test::RunResult r = test::run_program(kTool, {kData + "three_nodes.json", kData + "every_operation.rules"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    zv::testing::expect_golden(r.out, "health", "every_operation.json");
}

TEST(HealthRun, BadInputIsReported) {
    test::TempDir dir;
    std::string rules = dir.write("rules.txt", "a = 1;");
    test::RunResult r = test::run_program(kTool, {dir.write("in.json", "[{\"SERVICE\": {\"NOPE\": {}}}]"), rules});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "health_run: no key plan for SERVICE.NOPE\n");
    r = test::run_program(kTool, {dir.write("empty.json", "[]"), rules});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Wrong Input Data for HealthChecker"), std::string::npos) << r.err;
}

}  // namespace health_run_test
}  // namespace zv
