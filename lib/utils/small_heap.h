// A heap of its own for the loop thread's blocks. A command over many nodes
// allocates and frees hundreds of thousands of blocks, nearly all of under
// 1 KiB (coroutine frames, replies, values, rule trees), and the general
// allocator spent some 300 instructions on each pair, 40% of a hundred-node
// health run: here a block is a pop or a push on a list of its size.
#pragma once

#include <cstddef>

namespace zv {

// From now on the calling thread's requests of up to 64 KiB are served
// from a region reserved for them, carved in chunks of one block size each
// and backed by huge pages where the kernel offers them on request; freed
// blocks go back on their size's list and are never given back to the
// system. Within the region's first `fault_in` bytes a helper thread faults
// in pages a few MiB ahead of what the caller has taken, and the caller
// takes only chunks it has faulted in, from the general allocator
// meanwhile, so that the caller never waits on a fresh huge page. Other
// threads keep the general allocator; a small block they free returns to
// the caller's lists. Once per process; nothing changes where
// the region cannot be reserved, nor under the address sanitizer, which
// keeps every block for its own checks.
void start_small_heap(size_t fault_in);

// Whether `p` is a block of that region.
bool small_heap_holds(const void* p);

}  // namespace zv
