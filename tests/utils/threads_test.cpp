#include "lib/utils/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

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
TEST(Thread, StartsOffItsCreatorsProcessorThenFloats) {
    cpu_set_t pair, before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (!two_processors(pair)) GTEST_SKIP() << "one processor";
    ASSERT_EQ(sched_setaffinity(0, sizeof pair, &pair), 0);
    struct Restore {
        cpu_set_t& mask;
        ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
    } restore{before};

    for (int round = 0; round < 5; ++round) {
        int first = -1;
        cpu_set_t seen;
        CPU_ZERO(&seen);
        const int here = sched_getcpu();
        Thread t([&] {
            first = sched_getcpu();
            sched_getaffinity(0, sizeof seen, &seen);
        });
        const int after = sched_getcpu();
        t.join();
        EXPECT_TRUE(CPU_EQUAL(&seen, &pair));
        if (here == after) {  // unless the creator moved meanwhile
            EXPECT_NE(first, here);
        }
    }
}

TEST(Thread, JoinsDetachesAndMoves) {
    std::atomic<int> ran{0};
    {
        Thread joined([&] { ++ran; });
        Thread moved = std::move(joined);
        EXPECT_FALSE(joined.joinable());
        EXPECT_TRUE(moved.joinable());
    }  // joined on leaving
    EXPECT_EQ(ran.load(), 1);

    std::atomic<bool> done{false};
    Thread detached([&] { done = true; });
    detached.detach();
    EXPECT_FALSE(detached.joinable());
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace zv
