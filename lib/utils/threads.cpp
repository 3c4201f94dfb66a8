#include "lib/utils/threads.h"

#include <sched.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace zv {

namespace {

struct Start {
    std::function<void()> body;
    cpu_set_t every{};    // the processors the creator may use
    bool placed = false;  // started on all of them but the creator's
};

void* run(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    if (start->placed) sched_setaffinity(0, sizeof start->every, &start->every);
    // As with std::thread, an exception leaving the body ends the process.
    [&]() noexcept { start->body(); }();
    return nullptr;
}

}  // namespace

Thread::Thread(std::function<void()> body) {
    auto start = std::make_unique<Start>();
    start->body = std::move(body);
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr)) throw std::system_error(rc, std::generic_category(), "thread not started");
    const int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof start->every, &start->every) == 0 &&
        CPU_ISSET(here, &start->every) && CPU_COUNT(&start->every) > 1) {
        cpu_set_t others = start->every;
        CPU_CLR(here, &others);
        start->placed = pthread_attr_setaffinity_np(&attr, sizeof others, &others) == 0;
    }
    int rc = pthread_create(&handle_, &attr, run, start.get());
    pthread_attr_destroy(&attr);
    if (rc == EINVAL && start->placed) {
        // A placement the system refuses: start it where it would go anyway.
        start->placed = false;
        rc = pthread_create(&handle_, nullptr, run, start.get());
    }
    if (rc) throw std::system_error(rc, std::generic_category(), "thread not started");
    start.release();  // the thread's now
    joinable_ = true;
}

Thread::~Thread() {
    if (joinable_) join();
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (joinable_) join();
        handle_ = other.handle_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

void Thread::join() {
    if (!std::exchange(joinable_, false)) return;
    pthread_join(handle_, nullptr);
}

void Thread::detach() {
    if (!std::exchange(joinable_, false)) return;
    pthread_detach(handle_);
}

}  // namespace zv
