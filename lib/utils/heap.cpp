#include "lib/utils/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zv {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// The largest request the allocator's own threshold adjustment would come
// to serve from the heap on this machine word.
constexpr int kLargestFromHeap = 32 << 20;

// The free part of the heap below its first huge page, held for the life of
// the process and never touched.
void* unused_head = nullptr;

// Takes the free top of the heap up to `boundary` as one block, when the
// allocator carves it from the top, so that the allocations that follow
// start at the boundary.
void take_head(uintptr_t boundary) {
    const uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0)) - mallinfo2().keepcost;
    if (boundary < top + 4096) return;
    // A chunk holds its block and one word more, the block two words in: a
    // block of this size ends its chunk at the boundary.
    void* p = std::malloc(boundary - top - sizeof(size_t));
    if (p && reinterpret_cast<uintptr_t>(p) == top + 2 * sizeof(size_t))
        unused_head = p;
    else
        std::free(p);
}

}  // namespace

// A fresh huge page costs from a tenth of a millisecond to several (more the
// longer the machine was idle: the host takes free memory back), and the
// process spends its first tens of milliseconds waiting on the network, so
// the cost is paid then and not where an allocation first lands on the
// page. The pages are written to, a word to each small page, rather than
// faulted in by advice: that would hold the process's memory map for each
// page, and a thread that maps memory meanwhile (to start a thread, say)
// waited for it, up to several milliseconds after the machine was idle.
void fault_in_behind(uintptr_t begin, uintptr_t end, std::atomic<uintptr_t>& reached) {
    try {
        std::thread([begin, end, &reached] {
            for (uintptr_t p = begin; p + kHugePage <= end; p += kHugePage) {
                for (uintptr_t q = p; q < p + kHugePage; q += 4096) *reinterpret_cast<volatile char*>(q) = 0;
                reached.store(p + kHugePage, std::memory_order_release);
            }
            reached.store(UINTPTR_MAX, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread each page is faulted in where it is first used.
        reached.store(UINTPTR_MAX, std::memory_order_release);
    }
}

void grow_heap_ahead(size_t bytes) {
    static bool done = false;
    if (done) return;
    done = true;
    // Setting any of these stops the allocator's own adjustment, so the
    // mapping threshold is set to where that adjustment would end up, not
    // left at its small start.
    mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
    mallopt(M_TOP_PAD, static_cast<int>(bytes));
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    // A request just past the free top of the heap makes it grow now, by the
    // request and the pad; freed at once, it leaves the pad free at the top.
    if (void* p = std::malloc(mallinfo2().keepcost + 4096)) std::free(p);
    const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t begin = (before + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = after & ~(kHugePage - 1);
    if (before == static_cast<uintptr_t>(-1) || end <= begin) return;
    // Advice only: without huge pages on request the heap keeps small pages.
    // It comes before anything touches the new pages: a huge page can only
    // back 2 MiB that no small page has been faulted into.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // Each small page below the first huge page would cost a fault of its
    // own, some 10 µs on a virtual machine: up to 512 of them where a huge
    // page costs one.
    take_head(begin);
}

}  // namespace zv
