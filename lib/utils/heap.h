// Shaping the heap for a burst of small allocations. A command over many
// nodes holds thousands of small coroutine frames and replies at once, and
// every fresh 4 KiB page of heap they land on costs a page fault (3 to 10 µs
// each on a virtual machine): on 100 nodes that put milliseconds
// between one trip's replies and the next trip's requests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zv {

// Grows the heap by `bytes` now, in one step, and asks the kernel to back it
// with huge pages where it offers them on request, so that the allocations
// to come fault a 2 MiB page at a time; the free part of the heap below its
// first huge page is set aside, so that they start in one. The heap then
// grows by `bytes` whenever it grows, keeps that much free at its top
// instead of giving it back, and serves requests of up to 32 MiB itself
// (the most the allocator's own adjustment would let it reach). Once per
// process; a no-op under an allocator that keeps no program break (the
// sanitizers').
void grow_heap_ahead(size_t bytes);

// Faults in the pages of [begin, end) (both on a huge page's bound) a huge
// page at a time on a thread of its own, while the caller goes on. The
// range is the caller's alone and unused until `reached` passes it:
// `reached` is raised past each huge page once it is in, and to the top of
// the address space once the thread stops, done or never started; from
// then on whoever touches a page there faults it in itself.
void fault_in_behind(uintptr_t begin, uintptr_t end, std::atomic<uintptr_t>& reached);

}  // namespace zv
