#include "lib/utils/small_heap.h"

#include "lib/utils/heap.h"
#include "lib/utils/sanitizers.h"

#if !defined(ZV_ADDRESS_SANITIZED)

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace zv {

namespace {

constexpr size_t kGrain = 16;  // the alignment operator new promises
constexpr size_t kLargest = 1024;
constexpr size_t kSizes = kLargest / kGrain;
constexpr uintptr_t kChunk = uintptr_t{64} << 10;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Address space only: what is never touched costs nothing.
constexpr size_t kReserve = size_t{4} << 30;

struct Block {
    Block* next;
};

// The first grain of each chunk names the block size of the rest.
struct ChunkHead {
    size_t size;
};

struct Lists {
    Block* free[kSizes];
    char* next[kSizes];  // the current chunk's untouched part
    char* end[kSizes];
};

Lists owner_lists;
thread_local Lists* lists = nullptr;  // set on the owning thread only
char* region_begin = nullptr;
char* region_end = nullptr;
char* region_next = nullptr;           // the next chunk to carve
std::atomic<uintptr_t> faulted_in{0};  // chunks below it may be carved

// Blocks freed by other threads, taken back when the owner next carves.
std::mutex returned_mutex;
Block* returned[kSizes];
std::atomic<bool> any_returned{false};

inline bool in_region(const void* p) {
    return p >= static_cast<const void*>(region_begin) && p < static_cast<const void*>(region_end);
}

inline size_t size_index(const void* p) {
    auto head = reinterpret_cast<const ChunkHead*>(reinterpret_cast<uintptr_t>(p) & ~(kChunk - 1));
    return head->size / kGrain - 1;
}

inline void* pop(Lists& l, size_t k) {
    Block* b = l.free[k];
    l.free[k] = b->next;
    // The list's blocks were freed a while ago and are mostly out of the
    // cache: the next one is read while the caller fills this one.
    __builtin_prefetch(b->next);
    return b;
}

void take_back_returned(Lists& l) {
    std::lock_guard lock(returned_mutex);
    for (size_t k = 0; k < kSizes; ++k)
        while (Block* b = returned[k]) {
            returned[k] = b->next;
            b->next = l.free[k];
            l.free[k] = b;
        }
    any_returned.store(false, std::memory_order_relaxed);
}

// Null when no chunk can be carved yet (or ever): the block then comes from
// the general allocator.
__attribute__((noinline)) void* carve(Lists& l, size_t k) {
    if (any_returned.load(std::memory_order_relaxed)) {
        take_back_returned(l);
        if (l.free[k]) return pop(l, k);
    }
    if (region_end - region_next < static_cast<ptrdiff_t>(kChunk)) return nullptr;
    if (reinterpret_cast<uintptr_t>(region_next) + kChunk > faulted_in.load(std::memory_order_acquire)) return nullptr;
    char* chunk = region_next;
    region_next += kChunk;
    const size_t size = (k + 1) * kGrain;
    reinterpret_cast<ChunkHead*>(chunk)->size = size;
    l.next[k] = chunk + kGrain + size;
    l.end[k] = chunk + kChunk;
    return chunk + kGrain;
}

inline void* take(size_t n) {
    if (Lists* l = lists; l && n <= kLargest) {
        const size_t k = n ? (n - 1) / kGrain : 0;
        if (l->free[k]) return pop(*l, k);
        const size_t size = (k + 1) * kGrain;
        if (l->end[k] - l->next[k] >= static_cast<ptrdiff_t>(size)) {
            void* p = l->next[k];
            l->next[k] += size;
            return p;
        }
        if (void* p = carve(*l, k)) return p;
    }
    return std::malloc(n ? n : 1);
}

inline void give(void* p) {
    if (!in_region(p)) {
        std::free(p);
        return;
    }
    const size_t k = size_index(p);
    Block* b = static_cast<Block*>(p);
    if (Lists* l = lists) {
        b->next = l->free[k];
        l->free[k] = b;
        return;
    }
    std::lock_guard lock(returned_mutex);
    b->next = returned[k];
    returned[k] = b;
    any_returned.store(true, std::memory_order_relaxed);
}

void* take_or_throw(size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}

}  // namespace

void start_small_heap(size_t fault_in) {
    if (region_begin) return;
    void* r = mmap(nullptr, kReserve + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(r) + kHugePage - 1) & ~(kHugePage - 1);
    // Advice only: without huge pages on request the region keeps small ones.
    madvise(reinterpret_cast<void*>(begin), kReserve, MADV_HUGEPAGE);
    region_begin = region_next = reinterpret_cast<char*>(begin);
    region_end = region_begin + kReserve;
    faulted_in.store(begin, std::memory_order_relaxed);
    fault_in_behind(begin, begin + (fault_in & ~(kHugePage - 1)), faulted_in);
    lists = &owner_lists;
}

bool small_heap_holds(const void* p) { return in_region(p); }

}  // namespace zv

// Every form but the aligned ones, which the standard library serves from
// the general allocator on its own.
void* operator new(size_t n) { return zv::take_or_throw(n); }
void* operator new[](size_t n) { return zv::take_or_throw(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return zv::take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return zv::take(n); }
void operator delete(void* p) noexcept { zv::give(p); }
void operator delete[](void* p) noexcept { zv::give(p); }
void operator delete(void* p, size_t) noexcept { zv::give(p); }
void operator delete[](void* p, size_t) noexcept { zv::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { zv::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { zv::give(p); }

#else

namespace zv {

void start_small_heap(size_t) {}
bool small_heap_holds(const void*) { return false; }

}  // namespace zv

#endif
