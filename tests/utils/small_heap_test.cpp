#include "lib/utils/small_heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "lib/utils/sanitizers.h"

namespace zv {
namespace small_heap_test {

// Whether the region serves blocks: started with nothing faulted in ahead,
// it does once its helper thread has said so, and from then on for every
// chunk.
bool region_serves_blocks() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        void* p = ::operator new(64);
        bool held = small_heap_holds(p);
        ::operator delete(p);
        if (held) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The heap starts once per process: each test needs a process of its own,
// as ctest gives it.
bool started_before() {
    auto* p = new char;
    bool held = small_heap_holds(p);
    delete p;
    return held;
}

// Whether the small page that holds `p` is in memory.
bool resident(const void* p) {
    unsigned char in = 0;
    auto page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{4095});
    return mincore(page, 4096, &in) == 0 && (in & 1);
}

// With pages to fault in ahead, the region serves no block before its page
// is in memory (the blocks meanwhile come from the general allocator), so
// that the loop never waits on a fresh page.
TEST(SmallHeap, ServesOnlyPagesFaultedInAhead) {
#if defined(ZV_ADDRESS_SANITIZED)
    GTEST_SKIP() << "the sanitizer keeps its own heap";
#endif
    if (started_before()) GTEST_SKIP() << "the heap was started by an earlier test of this process";
    // Made first, so that nothing but the blocks themselves lies in the
    // region, and nothing here touches them.
    std::vector<void*> kept;
    kept.reserve(1 << 16);
    start_small_heap(size_t{8} << 20);
    size_t held = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 3 MiB of blocks: past the first huge page.
    while (held < 3072 && kept.size() < kept.capacity() && std::chrono::steady_clock::now() < give_up) {
        void* p = ::operator new(1024);
        kept.push_back(p);
        if (!small_heap_holds(p)) continue;
        ++held;
        if (!resident(p)) FAIL() << "block " << held << " was served before its page was faulted in";
    }
    EXPECT_EQ(held, 3072u);
    for (void* p : kept) ::operator delete(p);
}

// The helper faults pages in only some way ahead of what the thread has
// taken, not the whole span it was given: a command that takes a third of
// it leaves the rest untouched, and pages it never uses cost a core no
// clearing. Taking more moves the faulted-in pages along.
TEST(SmallHeap, FaultsInOnlyAheadOfWhatIsTaken) {
#if defined(ZV_ADDRESS_SANITIZED)
    GTEST_SKIP() << "the sanitizer keeps its own heap";
#endif
    if (started_before()) GTEST_SKIP() << "the heap was started by an earlier test of this process";
    constexpr uintptr_t MiB = uintptr_t{1} << 20;
    std::vector<void*> kept;
    kept.reserve(256);  // made first, so that nothing but the blocks lies in the region
    start_small_heap(32 * MiB);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    void* first = nullptr;
    while (!first && std::chrono::steady_clock::now() < give_up) {
        void* p = ::operator new(64);
        if (small_heap_holds(p)) first = p;
        else ::operator delete(p);
    }
    ASSERT_TRUE(first);
    // The region's first chunk begins it, at a huge page's start.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(first) & ~(2 * MiB - 1);
    auto at = [&](uintptr_t offset) { return reinterpret_cast<const void*>(begin + offset); };
    auto wait_resident = [&](uintptr_t offset) {
        while (!resident(at(offset)) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return resident(at(offset));
    };
    ASSERT_TRUE(wait_resident(4 * MiB)) << "the pages just ahead are faulted in";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(resident(at(24 * MiB))) << "pages far ahead of the taking were faulted in";

    // A block the region cannot serve yet comes from the general heap and
    // goes straight back: only the region's are kept.
    size_t held = 0;
    while (held < 16 * MiB && std::chrono::steady_clock::now() < give_up) {
        void* p = ::operator new(size_t{64} << 10);
        if (!small_heap_holds(p)) {
            ::operator delete(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        kept.push_back(p);
        held += size_t{64} << 10;
    }
    EXPECT_EQ(held, 16 * MiB);
    EXPECT_TRUE(wait_resident(24 * MiB)) << "the faulting-in follows the taking";
    for (void* p : kept) ::operator delete(p);
    ::operator delete(first);
}

// Every size up to 64 KiB comes from the region, aligned as operator new
// promises and apart from every other block; larger ones, another thread's
// and those made before the start come from the general allocator, and all
// of them are freed where they came from.
TEST(SmallHeap, ServesTheStartingThreadsBlocks) {
#if defined(ZV_ADDRESS_SANITIZED)
    GTEST_SKIP() << "the sanitizer keeps its own heap";
#endif
    if (started_before()) GTEST_SKIP() << "the heap was started by an earlier test of this process";
    auto* before = new char[64];
    EXPECT_FALSE(small_heap_holds(before));
    start_small_heap(0);
    ASSERT_TRUE(region_serves_blocks());
    delete[] before;

    // Every size to 1 KiB, then each side of every quarter step to 64 KiB.
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 1024; ++n) sizes.push_back(n);
    for (size_t step = 256; step <= 8192; step *= 2)
        for (size_t n = 4 * step + step; n <= 8 * step; n += step) sizes.insert(sizes.end(), {n - step + 1, n - 1, n});
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (size_t n : sizes)
        for (int copy = 0; copy < 3; ++copy) {
            auto* p = static_cast<unsigned char*>(::operator new(n));
            EXPECT_TRUE(small_heap_holds(p)) << n;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
            std::memset(p, static_cast<int>(blocks.size() & 0xff), n);
            blocks.emplace_back(p, n);
        }
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto [p, n] = blocks[i];
        for (size_t b = 0; b < n; ++b)
            if (p[b] != (i & 0xff)) FAIL() << "block " << i << " of " << n << " bytes was overwritten";
    }
    for (auto [p, n] : blocks) ::operator delete(p);

    void* large = ::operator new(size_t{64} << 10 | 1);
    EXPECT_FALSE(small_heap_holds(large));
    ::operator delete(large);
    std::thread([] {
        auto* p = new int(7);
        EXPECT_FALSE(small_heap_holds(p));
        delete p;
    }).join();
}

// A freed block is the next one of its size, and one freed by another
// thread comes back once the starting thread carves more of that size,
// instead of being lost.
TEST(SmallHeap, ReusesFreedBlocksFromEveryThread) {
#if defined(ZV_ADDRESS_SANITIZED)
    GTEST_SKIP() << "the sanitizer keeps its own heap";
#endif
    if (started_before()) GTEST_SKIP() << "the heap was started by an earlier test of this process";
    start_small_heap(0);
    ASSERT_TRUE(region_serves_blocks());
    void* p = ::operator new(200);
    ::operator delete(p);
    void* again = ::operator new(200);
    EXPECT_EQ(again, p);

    void* given = ::operator new(1000);
    ASSERT_TRUE(small_heap_holds(given));
    std::thread([given] { ::operator delete(given); }).join();
    // A 64 KiB chunk holds 65 blocks of 1000 bytes (as 1008).
    std::vector<void*> taken;
    bool returned = false;
    for (int i = 0; i < 200 && !returned; ++i) {
        taken.push_back(::operator new(1000));
        returned = taken.back() == given;
    }
    EXPECT_TRUE(returned);
    for (void* t : taken) ::operator delete(t);
    ::operator delete(again);
}

}  // namespace small_heap_test
}  // namespace zv
