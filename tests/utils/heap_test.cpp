#include "lib/utils/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// Each huge page of the range is in memory, still zero, once the progress
// mark has passed it, and the mark ends at the top of the address space.
TEST(FaultInBehind, FaultsInEachPageBeforeSayingSo) {
    const uintptr_t huge_page = uintptr_t{2} << 20;
    void* m = mmap(nullptr, 3 * huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(m) + huge_page - 1) & ~(huge_page - 1);
    std::atomic<uintptr_t> reached{begin};
    fault_in_behind(begin, begin + 2 * huge_page, reached);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uintptr_t seen = begin;
    while (seen != UINTPTR_MAX && std::chrono::steady_clock::now() < give_up) {
        uintptr_t now = reached.load(std::memory_order_acquire);
        for (uintptr_t p = seen; now != UINTPTR_MAX && p < now; p += huge_page) EXPECT_TRUE(resident(p)) << p - begin;
        seen = now;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(seen, UINTPTR_MAX);
    EXPECT_TRUE(resident(begin));
    EXPECT_TRUE(resident(begin + huge_page));
    const auto* bytes = reinterpret_cast<const unsigned char*>(begin);
    EXPECT_TRUE(std::all_of(bytes, bytes + 2 * huge_page, [](unsigned char b) { return b == 0; }));
    munmap(m, 3 * huge_page);
}

}  // namespace heap_test
}  // namespace zv
