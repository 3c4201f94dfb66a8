#include "lib/utils/small_heap.h"

#include "lib/utils/sanitizers.h"

#if !defined(ZV_ADDRESS_SANITIZED)

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

#include "lib/utils/threads.h"

namespace zv {

namespace {

// Sizes up to 1 KiB go by 16 bytes (the alignment operator new promises),
// larger ones by a quarter of their power of two, up to 64 KiB: at most a
// fifth of a block is left over.
constexpr size_t kGrain = 16;
constexpr size_t kFineLargest = 1024;
constexpr size_t kFine = kFineLargest / kGrain;
constexpr size_t kLargest = size_t{64} << 10;
constexpr size_t kSizes = kFine + 4 * 6;  // six doublings past 1 KiB
constexpr uintptr_t kUnit = uintptr_t{64} << 10;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Address space only: what is never touched costs nothing.
constexpr size_t kReserve = size_t{4} << 30;

constexpr size_t index_of_size(size_t n) {
    if (n <= kFineLargest) return n ? (n - 1) / kGrain : 0;
    const unsigned shift = 63 - static_cast<unsigned>(__builtin_clzll(n - 1));
    return kFine + (shift - 10) * 4 + (((n - 1) >> (shift - 2)) - 4);
}

constexpr size_t size_of_index(size_t k) {
    if (k < kFine) return (k + 1) * kGrain;
    const size_t shift = 10 + (k - kFine) / 4;
    return (4 + (k - kFine) % 4 + 1) << (shift - 2);
}

// A chunk holds blocks of one size: a unit of 64 KiB, or for the largest
// sizes enough units for four blocks.
constexpr size_t chunk_bytes(size_t k) {
    const size_t four = 4 * size_of_index(k);
    return four <= kUnit ? kUnit : (four + kUnit - 1) / kUnit * kUnit;
}

static_assert(size_of_index(kFine - 1) == kFineLargest && size_of_index(kFine) == 1280);
static_assert(index_of_size(1280) == kFine && index_of_size(1281) == kFine + 1);
static_assert(size_of_index(kSizes - 1) == kLargest && index_of_size(kLargest) == kSizes - 1);

struct Block {
    Block* next;
};

struct Lists {
    Block* free[kSizes];
    char* next[kSizes];  // the current chunk's untouched part
    char* end[kSizes];
};

Lists owner_lists;
thread_local Lists* lists = nullptr;  // set on the owning thread only
char* region_begin = nullptr;
// Stored after region_begin: a thread that frees a block while the heap
// starts, and sees the end, sees the beginning too.
std::atomic<char*> region_end{nullptr};
char* region_next = nullptr;           // the next chunk to carve
std::atomic<uintptr_t> faulted_in{0};  // chunks below it may be carved
// The helper faults pages in only this far ahead of the carving: a command
// carves from a few MiB to tens, and a page it never uses would still cost
// a core a millisecond or more of clearing. The distance covers the
// busiest stretch seen, a hundred nodes' health run carving 6 to 8 MiB in
// a few milliseconds as it makes its requests.
constexpr uintptr_t kAhead = uintptr_t{10} << 20;
std::atomic<uintptr_t> fault_in_to{0};  // the helper faults in the pages below it
// The size index of the blocks in each unit of the region.
uint8_t unit_sizes[kReserve / kUnit];

// Blocks freed by other threads, taken back when the owner next carves.
std::mutex returned_mutex;
Block* returned[kSizes];
std::atomic<bool> any_returned{false};

inline bool in_region(const void* p) {
    const char* end = region_end.load(std::memory_order_acquire);
    return end && p >= static_cast<const void*>(region_begin) && p < static_cast<const void*>(end);
}

inline size_t size_index(const void* p) {
    return unit_sizes[(static_cast<const char*>(p) - region_begin) / kUnit];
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
    const size_t bytes = chunk_bytes(k);
    if (static_cast<size_t>(region_end.load(std::memory_order_relaxed) - region_next) < bytes) return nullptr;
    if (reinterpret_cast<uintptr_t>(region_next) + bytes > faulted_in.load(std::memory_order_acquire)) return nullptr;
    char* chunk = region_next;
    region_next += bytes;
    const auto at = reinterpret_cast<uintptr_t>(region_next);
    if ((reinterpret_cast<uintptr_t>(chunk) ^ at) >= kHugePage) {
        // The carving is into another huge page: the helper keeps its distance.
        fault_in_to.store(at + kAhead, std::memory_order_relaxed);
        fault_in_to.notify_one();
    }
    const size_t first = static_cast<size_t>(chunk - region_begin) / kUnit;
    for (size_t u = first; u < first + bytes / kUnit; ++u) unit_sizes[u] = static_cast<uint8_t>(k);
    const size_t size = size_of_index(k);
    l.next[k] = chunk + size;
    l.end[k] = chunk + bytes;
    return chunk;
}

inline void* take(size_t n) {
    if (Lists* l = lists; l && n <= kLargest) {
        const size_t k = index_of_size(n);
        if (l->free[k]) return pop(*l, k);
        const size_t size = size_of_index(k);
        if (static_cast<size_t>(l->end[k] - l->next[k]) >= size) {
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

// A fresh huge page costs from a tenth of a millisecond to several (more the
// longer the machine was idle: the host takes free memory back), and the
// process spends its first tens of milliseconds waiting on the network, so
// the cost is paid then, on a thread of its own, and not where a block
// first lands on the page. The pages are written to, a word to each small
// page, rather than faulted in by advice: that holds the process's memory
// map for each page, and the loop's thread, mapping a helper thread's stack
// meanwhile, waited for it, up to several milliseconds after the machine
// was idle. Nothing else touches a page before `faulted_in` passes it.
void fault_in_behind(uintptr_t begin, uintptr_t end) {
    fault_in_to.store(begin + kAhead, std::memory_order_relaxed);
    try {
        start_detached_thread([begin, end] {
            for (uintptr_t p = begin; p + kHugePage <= end; p += kHugePage) {
                for (uintptr_t to; p >= (to = fault_in_to.load(std::memory_order_relaxed));)
                    fault_in_to.wait(to, std::memory_order_relaxed);
                for (uintptr_t q = p; q < p + kHugePage; q += 4096) *reinterpret_cast<volatile char*>(q) = 0;
                faulted_in.store(p + kHugePage, std::memory_order_release);
            }
            faulted_in.store(UINTPTR_MAX, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // Without the thread each page is faulted in where it is first used.
        faulted_in.store(UINTPTR_MAX, std::memory_order_release);
    }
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
    region_end.store(region_begin + kReserve, std::memory_order_release);
    faulted_in.store(begin, std::memory_order_relaxed);
    fault_in_behind(begin, begin + (fault_in & ~(kHugePage - 1)));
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
