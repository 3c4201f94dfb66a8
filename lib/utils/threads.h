// Threads started away from the processor of the thread that starts them.
//
// A new thread is first queued on its creator's processor, and on a machine
// whose processors share no cache that the kernel knows of, it stays queued
// there until the next scheduler tick moves it: up to 4 ms behind a busy
// event loop, or taking the loop's processor from it when it runs. A thread
// made here is placed on any other processor the process may use, and then
// may run on all of them again.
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
