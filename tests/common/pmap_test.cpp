/*
 * Tests how a node's partition reply is tallied into master and prole counts per namespace.
 * Records are split by ";" and fields by ":", an optional header says where each field sits, and
 * the second argument is the id of the node that replied.
 */
#include "lib/utils/common/pmap.h"

#include <gtest/gtest.h>

#include "tests/common/common_fixtures.h"

namespace zv {
namespace pmap_test {

// "ns master/prole ..." for each namespace in order.
std::string counts(const PartitionCounts& c) {
    std::string out;
    for (const auto& [ns, e] : c.namespaces.as_map())
        out += ns.str() + " " + e.at(Value("master_partition_count")).str() + "/" +
               e.at(Value("prole_partition_count")).str() + " ";
    return out;
}

TEST(PartitionInfo, CountsByLayout) {
    struct Case {
        const char* what;
        const char* reply;
        const char* want;
    };
    // Without a working master, replica 0 with origin 0 counts as master, and so does replica 1
    // with a target set, which gives the second case its 2/0. With a working master, the record
    // naming BB1 itself is the master one. An empty working master leaves the replica number to
    // decide. Bad records are dropped one by one, without ending the count.
    const Case cases[] = {
        {"no header: default positions",
         "test:0:S:0:0:0;test:1:S:0:BB1:0;test:2:S:1:0:0;test:3:D:1:0:0;test:4:A:1:0:0;test:5:S:1:BB9:BB1;bar:0:S:0:0:0",
         "test 2/3 bar 1/0 "},
        {"origin and target header",
         "namespace:partition:state:replica:x:origin:target;test:0:S:0:y:0:0;test:1:S:1:y:0:BB2",
         "test 2/0 "},
        {"working-master header",
         "namespace:partition:state:replica:working_master:x;test:0:S:0:BB1:a;test:1:S:1:BB2:a;"
         "test:2:A:0:BB2:a;test:3:A:1:BB2:a;test:4:D:2:BB2:a",
         "test 1/3 "},
        {"working-master header, empty master: no origin or target",
         "namespace:partition:state:replica:working_master;test:0:S:0:;test:1:S:1:", "test 1/1 "},
        {"records that are empty, short or not numbers are skipped",
         "test:0:S:0:0:0;;test:1:S;test:x:S:0:0:0;test:2:S:y:0:0;test:3:S:0:0;", "test 1/0 "},
        {"a record after an out-of-range one still counts", "test:4096:S:0:0:0;test:-1:S:0:0:0;test:7:S:0:0:0",
         "test 1/0 "},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(counts(count_partition_info(c.reply, "BB1")), c.want) << c.what;
}

// 4095 is the highest id accepted, so of these two neighbours only 4096 is reported.
TEST(PartitionInfo, OutOfRangeIdsAreReported) {
    PartitionCounts c = count_partition_info("test:4096:S:0:0:0;test:4095:S:0:0:0", "BB1");
    // Stops the test before the index below if nothing was reported.
    ASSERT_EQ(c.out_of_range.size(), 1u);
    EXPECT_EQ(c.out_of_range[0], "For test found partition-ID 4096 which is beyond legal partitions(0...4096)");
}

}  // namespace pmap_test
}  // namespace zv
