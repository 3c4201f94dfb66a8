/*
 * Checks where a detached thread starts and where it may run afterwards. The test narrows its own
 * affinity to two processors, so "not the creator's" leaves just one choice, then starts five
 * threads in turn. Each reports its processor and mask through a shared record guarded by a mutex.
 */
#include "lib/utils/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zv {
namespace {

// Two processors the test may use, or none.
bool two_processors(cpu_set_t& pair) {
    cpu_set_t every;
    if (sched_getaffinity(0, sizeof every, &every) != 0) return false;
    CPU_ZERO(&pair);
    for (int c = 0, found = 0; c < CPU_SETSIZE && found < 2; ++c)
        if (CPU_ISSET(c, &every)) {
            CPU_SET(c, &pair);
            ++found;
        }
    return CPU_COUNT(&pair) == 2;
}

// The thread starts on the processor its creator is not on, and may then run
// on every one its creator may.
TEST(DetachedThread, StartsOffItsCreatorsProcessorThenFloats) {
    cpu_set_t pair, before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (!two_processors(pair)) GTEST_SKIP() << "one processor";
    ASSERT_EQ(sched_setaffinity(0, sizeof pair, &pair), 0);
    // Puts the old affinity back on leaving the test, also when a failed ASSERT returns early;
    // otherwise later tests would stay confined to two processors.
    struct Restore {
        cpu_set_t& mask;
        ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
    } restore{before};

    for (int round = 0; round < 5; ++round) {
        struct Seen {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
            int first = -1;
            cpu_set_t mask;
        };
        // Shared ownership keeps the record alive for the thread even if the wait below times out
        // and the test returns first.
        auto seen = std::make_shared<Seen>();
        const int here = sched_getcpu();
        start_detached_thread([seen] {
            std::lock_guard lock(seen->mu);
            seen->first = sched_getcpu();
            sched_getaffinity(0, sizeof seen->mask, &seen->mask);
            seen->done = true;
            seen->cv.notify_all();
        });
        const int after = sched_getcpu();
        std::unique_lock lock(seen->mu);
        // The predicate covers a thread that finished, and notified, before the wait began.
        ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen->done; })) << "the body ran";
        EXPECT_TRUE(CPU_EQUAL(&seen->mask, &pair));
        if (here == after) {  // unless the creator moved meanwhile
            EXPECT_NE(seen->first, here);
        }
    }
}

}  // namespace
}  // namespace zv
