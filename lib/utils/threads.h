// Threads started away from the processor of the thread that starts them.
//
// The kernel queues a new thread on its creator's processor first. On a
// machine whose processors report no cache they share (virtual ones here),
// the thread waits there until a scheduler tick moves it: up to 4 ms behind
// the busy event loop, or taking the loop's processor from it once it runs.
// A thread made here starts on one of the creator's other processors and
// may then run on all of them again.
#pragma once

#include <pthread.h>

#include <functional>

namespace zv {

class Thread {
public:
    Thread() = default;
    // Throws std::system_error when no thread can be had.
    explicit Thread(std::function<void()> body);
    // A thread not joined or detached is joined.
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const { return joinable_; }
    void join();
    void detach();

private:
    pthread_t handle_{};
    bool joinable_ = false;
};

}  // namespace zv
