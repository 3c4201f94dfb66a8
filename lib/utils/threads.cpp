/*
 * Starts detached threads on a processor other than the caller's. start_detached_thread packs the
 * body and the caller's processor mask into a heap Start, create_detached hands it to
 * pthread_create, and run unpacks it in the new thread. Ownership of Start passes to the thread
 * only once creation has succeeded.
 */
#include "lib/utils/threads.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <memory>
#include <optional>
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
    // Widens the mask before the body runs; otherwise the thread would stay barred from its
    // creator's processor.
    if (start->placed) sched_setaffinity(0, sizeof start->every, &start->every);
    // The noexcept lambda turns an escaping exception into std::terminate.
    [&]() noexcept { start->body(); }();
    return nullptr;
}

int create_detached(Start& start, const cpu_set_t* others) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr)) return rc;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    start.placed = others && pthread_attr_setaffinity_np(&attr, sizeof *others, others) == 0;
    pthread_t handle;
    const int rc = pthread_create(&handle, &attr, run, &start);
    pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

void start_detached_thread(std::function<void()> body) {
    auto start = std::make_unique<Start>();
    start->body = std::move(body);
    std::optional<cpu_set_t> others;
    const int here = sched_getcpu();
    // At least two processors are needed, since clearing the only one would leave an empty mask.
    if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof start->every, &start->every) == 0 &&
        CPU_ISSET(here, &start->every) && CPU_COUNT(&start->every) > 1) {
        others = start->every;
        CPU_CLR(here, &*others);
    }
    int rc = create_detached(*start, others ? &*others : nullptr);
    // A placement the system refuses: start it where it would go anyway.
    if (rc == EINVAL && others) rc = create_detached(*start, nullptr);
    if (rc) throw std::system_error(rc, std::generic_category(), "thread not started");
    start.release();  // the thread's now
}

}  // namespace zv
