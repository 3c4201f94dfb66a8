#include "lib/utils/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace zv {
namespace heap_test {

// Whether every small page of the 2 MiB at `begin` is in memory; on the
// stack, so that asking leaves the heap as it is.
bool resident(uintptr_t begin) {
    std::array<unsigned char, 512> pages{};
    if (mincore(reinterpret_cast<void*>(begin), pages.size() * 4096, pages.data()) != 0) return false;
    for (unsigned char p : pages)
        if (!(p & 1)) return false;
    return true;
}

bool kernel_faults_in_on_request() {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    bool ok = madvise(p, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(p, 4096);
    return ok;
}

// The heap grows once by the amount asked, and keeps it free at its top
// when a block carved from it is given back, instead of returning it to the
// system and faulting it in again at the next burst. What comes next starts
// on its first huge page, not on the small pages below it, and the first
// huge pages asked for are faulted in by the time they are used, nothing
// having touched them.
TEST(GrowHeapAhead, GrowsOnceKeepsThePadFreeAndFaultsInAhead) {
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t top = before - mallinfo2().keepcost;
    const uintptr_t huge_page = uintptr_t{2} << 20;
    const uintptr_t first_huge_page = (before + huge_page - 1) & ~(huge_page - 1);
    grow_heap_ahead(size_t{8} << 20, size_t{4} << 20);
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
    // The block's second half lies on the second huge page, which only the
    // fault-in touches.
    if (kernel_faults_in_on_request()) {
        const uintptr_t second = first_huge_page + huge_page;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!resident(second) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(resident(second));
    }
    std::free(block);
    EXPECT_GE(mallinfo2().keepcost, pad);
    grow_heap_ahead(size_t{8} << 20, size_t{4} << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sbrk(0)), after) << "a second call changes nothing";
}

}  // namespace heap_test
}  // namespace zv
