// Threads started away from the processor of the thread that starts them.
//
// The kernel queues a new thread on its creator's processor first. On a
// machine whose processors report no cache they share (virtual ones here),
// the thread waits there until a scheduler tick moves it: up to 4 ms behind
// the busy event loop, or taking the loop's processor from it once it runs.
// A thread made here starts on one of the creator's other processors and
// may then run on all of them again.
#pragma once

#include <functional>

namespace zv {

// Runs `body` on a new thread that nothing joins; throws std::system_error
// when no thread can be had. As with std::thread, an exception leaving the
// body ends the process.
void start_detached_thread(std::function<void()> body);

}  // namespace zv
