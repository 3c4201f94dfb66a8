#include "lib/utils/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace zv {
namespace heap_test {

// The heap is grown once, and faulting its new part in while blocks carved
// from it already hold data changes none of their bytes: the loop keeps
// using the heap while a helper thread does it.
TEST(GrowHeapAhead, FaultingInLeavesTheDataInTheHeapAsItWas) {
    auto fault_in = grow_heap_ahead(size_t{8} << 20);
    EXPECT_EQ(grow_heap_ahead(size_t{8} << 20), nullptr);
    if (!fault_in) GTEST_SKIP() << "this allocator keeps no program break";
    EXPECT_GE(mallinfo2().keepcost, size_t{8} << 20);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 64; ++i) {
        auto* b = static_cast<unsigned char*>(std::malloc(64 << 10));
        std::memset(b, 0xA0 + i % 16, 64 << 10);
        blocks.push_back(b);
    }
    fault_in();
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (size_t k = 0; k < (64 << 10); k += 4093) ASSERT_EQ(blocks[i][k], 0xA0 + i % 16) << i << " " << k;
        std::free(blocks[i]);
    }
}

}  // namespace heap_test
}  // namespace zv
