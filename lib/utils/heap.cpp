#include "lib/utils/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zv {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// The largest request the allocator's own threshold adjustment would come
// to serve from the heap on this machine word.
constexpr int kLargestFromHeap = 32 << 20;

}  // namespace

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
    // request and the pad; freed at once, it leaves all of it free at the top.
    const struct mallinfo2 info = mallinfo2();
    if (void* p = std::malloc(info.keepcost + 4096)) std::free(p);
    const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t begin = (before + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = after & ~(kHugePage - 1);
    if (before == static_cast<uintptr_t>(-1) || end <= begin) return;
    // Advice only: without huge pages on request the heap keeps small pages.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace zv
