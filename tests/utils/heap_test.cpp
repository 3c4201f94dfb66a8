#include "lib/utils/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zv {
namespace heap_test {

// The heap grows once by the amount asked, and keeps it free at its top
// when a block carved from it is given back, instead of returning it to the
// system and faulting it in again at the next burst. What comes next starts
// on its first huge page, not on the small pages below it.
TEST(GrowHeapAhead, GrowsOnceAndKeepsThePadFree) {
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t top = before - mallinfo2().keepcost;
    const uintptr_t huge_page = uintptr_t{2} << 20;
    const uintptr_t first_huge_page = (before + huge_page - 1) & ~(huge_page - 1);
    grow_heap_ahead(size_t{8} << 20);
    const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    if (after == before) GTEST_SKIP() << "this allocator keeps no program break";
    // The top keeps the pad, less what is set aside below the first huge
    // page and the allocator's few bytes of bookkeeping.
    const size_t pad = (size_t{8} << 20) - (first_huge_page - top) - 4096;
    EXPECT_GE(mallinfo2().keepcost, pad);
    void* block = std::malloc(size_t{4} << 20);
    if (first_huge_page - top >= 8192) {
        EXPECT_GE(reinterpret_cast<uintptr_t>(block), first_huge_page);
    }
    std::free(block);
    EXPECT_GE(mallinfo2().keepcost, pad);
    grow_heap_ahead(size_t{8} << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sbrk(0)), after) << "a second call changes nothing";
}

}  // namespace heap_test
}  // namespace zv
