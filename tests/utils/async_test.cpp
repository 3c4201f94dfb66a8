/*
 * Exercises the coroutine helpers on asio loops: awaited construction, an event, concurrent
 * gathering and a cache that shares replies. Order and counts are what the tests observe, so
 * coroutines record their steps in variables of the test body or fixture, and work is delayed by
 * posting it to the loop, not by sleeping. Simple cases go through run_sync. Those with
 * cancellation or overlapping calls spawn onto their own io_context, queue the trigger behind the
 * coroutines and then run the loop. The cache fixtures take time from a clock the test moves by
 * hand.
 */
#include "lib/utils/async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <stdexcept>
#include <string>

#include "lib/utils/async_cache.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace async_test {

using namespace std::chrono_literals;
using test::run_sync;
using ::testing::ElementsAre;

// An object whose name is set by its asynchronous initialiser and not by the constructor, so a
// filled name proves that the initialiser ran to its end.
class Widget : public AsyncObject {
public:
    explicit Widget(ConstructKey) {}
    asio::awaitable<void> async_init(std::string name, bool fail) {
        // Suspends for one loop turn, so creation has to wait for a real resumption; the failure
        // below is then thrown from a resumed coroutine and not from the first call.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (fail) throw std::runtime_error("cannot build " + name);
        name_ = name;
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Has no initialiser of its own: the using-declaration makes the base's publicly callable, and
// async_create runs it without arguments.
class Plain : public AsyncObject {
public:
    explicit Plain(ConstructKey) {}
    using AsyncObject::async_init;
};

TEST(AsyncObject, ConstructionAwaitsTheInitialiser) {
    auto w = run_sync(async_create<Widget>(std::string("w1"), false));
    EXPECT_EQ(w->name(), "w1");
    EXPECT_NE(run_sync(async_create<Plain>()), nullptr);
}

// The exception leaves the co_await before the assignment happens, so `got` keeps its null and the
// caller sees the initialiser's own message.
TEST(AsyncObject, FailingInitialiserHandsOverNoObject) {
    std::unique_ptr<Widget> got;
    auto coro = [&]() -> asio::awaitable<void> { got = co_await async_create<Widget>(std::string("w2"), true); };
    try {
        run_sync(coro());
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot build w2");
    }
    EXPECT_EQ(got, nullptr);
}

// Finishes after `hops` turns of the loop, which lets a test choose the finishing order without
// timers. The value is recorded before the throw, so failing tasks show up in `order` too. `order`
// is held by reference and must outlive the coroutine.
asio::awaitable<int> delayed(std::vector<int>& order, int value, int hops, bool fail = false) {
    for (int i = 0; i < hops; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    order.push_back(value);
    if (fail) throw std::runtime_error("task " + std::to_string(value) + " failed");
    co_return value;
}

// Waiters resume in the order they came: `set` on a later turn, after the
// setter's handler has gone on; `set_and_resume` before it returns, unless
// it is called off the loop's thread: then on the loop, when it next runs.
TEST(AsyncEvent, WaitersResumeInOrderLaterOrBeforeTheSetReturns) {
    enum class Setter { Later, Now, NowOffTheLoop };
    for (Setter setter : {Setter::Later, Setter::Now, Setter::NowOffTheLoop}) {
        // Off the loop's thread, set_and_resume can't run the waiters before it returns, so that
        // case shares the expected order of Later.
        const bool now = setter == Setter::Now;
        SCOPED_TRACE(static_cast<int>(setter));
        asio::io_context ctx;
        AsyncEvent event(ctx.get_executor());
        std::vector<std::string> steps;
        auto waiter = [&](std::string name) -> asio::awaitable<void> {
            co_await event.wait();
            steps.push_back(name);
        };
        asio::co_spawn(ctx, waiter("first"), asio::detached);
        asio::co_spawn(ctx, waiter("second"), asio::detached);
        // The two marks bracket the call: names between them were resumed inside it, names after
        // them on a later turn.
        auto set = [&] {
            steps.push_back("setting");
            if (setter == Setter::Later)
                event.set();
            else
                event.set_and_resume();
            steps.push_back("set");
        };
        if (setter == Setter::NowOffTheLoop) {
            // Runs both coroutines up to their wait first; the set that follows is called while no
            // handler of the loop is running.
            ctx.poll();
            set();
            // The poll may have left the context stopped, in which case run would return at once
            // without a restart.
            ctx.restart();
        } else {
            // Queued behind the two spawned coroutines, so both are already waiting when it runs.
            asio::post(ctx, set);
        }
        ctx.run();
        if (now)
            EXPECT_THAT(steps, ElementsAre("setting", "first", "second", "set"));
        else
            EXPECT_THAT(steps, ElementsAre("setting", "set", "first", "second"));
        bool waited = false;
        asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
            co_await event.wait();
            waited = true;
        }, asio::detached);
        ctx.restart();
        ctx.run();
        EXPECT_TRUE(waited) << "an event once set lets every later waiter through";
    }
}

// A waiter may free the event it was resumed by, as the last waiter of a
// shared request does; one cancelled leaves alone, and destroying an event
// lets its waiters go with the cancellation.
TEST(AsyncEvent, WaitersMayFreeTheEventLeaveOnCancelAndOnItsEnd) {
    asio::io_context ctx;
    auto event = std::make_unique<AsyncEvent>(ctx.get_executor());
    // Counts every waiter, the cancelled one included: b takes it from 3 to 2, a to 1 and c to 0.
    int waiting = 3;
    std::vector<std::string> ended;
    auto waiter = [&](std::string name) -> asio::awaitable<void> {
        try {
            co_await event->wait();
            ended.push_back(name + " resumed");
        } catch (const std::system_error& e) {
            ended.push_back(name + (e.code() == std::errc::operation_canceled ? " cancelled" : " failed"));
        }
        // The last waiter, c, destroys the event while set_and_resume is still on the stack, so
        // that call must not touch its event after resuming the final waiter.
        if (--waiting == 0) event.reset();
    };
    asio::cancellation_signal cancel;
    asio::co_spawn(ctx, waiter("a"), asio::detached);
    asio::co_spawn(ctx, waiter("b"), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::co_spawn(ctx, waiter("c"), asio::detached);
    asio::post(ctx, [&] { cancel.emit(asio::cancellation_type::terminal); });
    // The nested post puts the set a turn behind the cancellation, so b has left the queue before
    // a and c are resumed.
    asio::post(ctx, [&] { asio::post(ctx, [&] { event->set_and_resume(); }); });
    ctx.run();
    EXPECT_THAT(ended, ElementsAre("b cancelled", "a resumed", "c resumed"));
    EXPECT_EQ(event, nullptr);

    AsyncEvent* gone = new AsyncEvent(ctx.get_executor());
    std::string last;
    asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
        try {
            co_await gone->wait();
            last = "resumed";
        } catch (const std::system_error& e) {
            last = e.code() == std::errc::operation_canceled ? "cancelled" : "failed";
        }
    }, asio::detached);
    // Posted after the coroutine was spawned, so the event is destroyed with a waiter in it and
    // not before the wait begins.
    asio::post(ctx, [&] { delete gone; });
    ctx.restart();
    ctx.run();
    EXPECT_EQ(last, "cancelled");
}

TEST(Gather, ResultsComeInTaskOrderWhateverTheFinishOrder) {
    std::vector<int> finished;
    std::vector<asio::awaitable<int>> tasks;
    // With 3, 0 and 1 hops the tasks finish as 2, 3, 1, while the results must still come back as
    // 1, 2, 3.
    tasks.push_back(delayed(finished, 1, 3));
    tasks.push_back(delayed(finished, 2, 0));
    tasks.push_back(delayed(finished, 3, 1));
    EXPECT_THAT(run_sync(gather(std::move(tasks))), ElementsAre(1, 2, 3));
    EXPECT_THAT(finished, ElementsAre(2, 3, 1));  // they did run concurrently
    EXPECT_TRUE(run_sync(gather(std::vector<asio::awaitable<int>>{})).empty());
}

TEST(Gather, SettledKeepsEveryOutcomeAndGatherRethrowsTheFirst) {
    std::vector<int> finished;
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(delayed(finished, 1, 2, true));
    tasks.push_back(delayed(finished, 2, 0));
    tasks.push_back(delayed(finished, 3, 0, true));
    auto outcomes = run_sync(gather_settled(std::move(tasks)));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_FALSE(outcomes[0].ok());
    EXPECT_EQ(outcomes[1].value, 2);
    EXPECT_FALSE(outcomes[2].ok());

    std::vector<asio::awaitable<int>> again;
    again.push_back(delayed(finished, 4, 0));
    // Task 6 fails at once and task 5 two turns later, yet task 5's error is expected: the first
    // failure is the first by position in the list, not by time.
    again.push_back(delayed(finished, 5, 2, true));
    again.push_back(delayed(finished, 6, 0, true));
    try {
        run_sync(gather(std::move(again)));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 5 failed");
    }
}

TEST(Gather, CancellingTheCallerCancelsAndAwaitsEveryTask) {
    asio::io_context ctx;
    AsyncEvent never(ctx.get_executor());
    int ended = 0;
    auto blocked = [&]() -> asio::awaitable<void> {
        try {
            co_await never.wait();
        } catch (const std::system_error&) {
            // Counts the tasks that really saw the cancellation, then rethrows so that gather gets
            // the error as the task's outcome.
            ++ended;
            throw;
        }
    };
    std::vector<asio::awaitable<void>> tasks;
    tasks.push_back(blocked());
    tasks.push_back(blocked());
    asio::cancellation_signal cancel;
    std::exception_ptr result;
    bool done = false;
    asio::co_spawn(ctx, gather(std::move(tasks)), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       result = e;
                       done = true;
                   }));
    // Two posts deep, so both tasks have had their turns to reach the wait before the caller is
    // cancelled.
    asio::post(ctx, [&] { asio::post(ctx, [&] { cancel.emit(asio::cancellation_type::terminal); }); });
    ctx.run();
    ASSERT_TRUE(done);
    EXPECT_EQ(ended, 2);
    ASSERT_TRUE(result);
    try {
        std::rethrow_exception(result);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::operation_canceled);
    }
}

// ---------------------------------------------------------------- the cache

struct FakeClock {
    // Starts at the clock's epoch and moves only when a test adds to it, so expiry needs no real
    // waiting.
    std::chrono::steady_clock::time_point now{};
    AsyncCache<std::tuple<int, std::string>, std::string>::Clock fn() {
        // Captures `this`, so the cache sees later changes to `now`; the FakeClock must stay in
        // place and outlive the cache.
        return [this] { return now; };
    }
};

class CacheTest : public ::testing::Test {
protected:
    // Declared before the cache, which is built with a function pointing into it, and so also
    // destroyed after it.
    FakeClock clock;
    AsyncCache<std::tuple<int, std::string>, std::string> cache{500ms, clock.fn()};
    int requests = 0;

    // Appends the running request count to the reply, so the text tells which request produced it:
    // "build1" seen twice means the second came from the cache. The count rises when the operation
    // runs, not when it is made.
    AsyncCache<std::tuple<int, std::string>, std::string>::Operation op(std::string reply) {
        return [this, reply]() -> asio::awaitable<std::string> {
            ++requests;
            co_return reply + std::to_string(requests);
        };
    }
    std::string ask(const std::string& req, CacheUse use = CacheUse::Shared) {
        return run_sync(cache.call({1, req}, op(req), use));
    }
};

TEST_F(CacheTest, RequestsWithinTheTimeToLiveShareOneReply) {
    EXPECT_EQ(ask("build"), "build1");
    clock.now += 200ms;
    EXPECT_EQ(ask("build"), "build1");
    EXPECT_EQ(requests, 1);
    // The second call was only 400 ms ago, so getting "build2" shows that a hit doesn't extend an
    // entry's life; its age isn't counted from the last use.
    clock.now += 400ms;  // 0.6 s after the first call
    EXPECT_EQ(ask("build"), "build2");
    EXPECT_EQ(ask("other"), "other3");
    EXPECT_EQ(run_sync(cache.call({2, "build"}, op("n2-build"))), "n2-build4");  // another node
}

TEST_F(CacheTest, BypassSendsARequestAndLeavesTheEntry) {
    EXPECT_EQ(ask("stats"), "stats1");
    // The third call still gets "stats1", so the bypassing request neither read the stored reply
    // nor replaced it.
    EXPECT_EQ(ask("stats", CacheUse::Bypass), "stats2");
    EXPECT_EQ(ask("stats"), "stats1");
}

TEST_F(CacheTest, StaleEntriesAreSweptOut) {
    ask("a");
    ask("b");
    EXPECT_EQ(cache.size(), 2u);
    // Far past the 500 ms time-to-live. Neither a nor b is asked for again, so the size of 1 shows
    // that entries go without a call for their own key.
    clock.now += 10s;
    ask("c");
    EXPECT_EQ(cache.size(), 1u);
}

// Holds requests open at a gate, so that several calls can meet while one is in flight. The
// context comes before the gate, which needs its executor.
class GatedCacheTest : public CacheTest {
protected:
    asio::io_context ctx;
    AsyncEvent gate{ctx.get_executor()};
    std::vector<std::string> got;

    // The request is counted before the wait, so `requests` is right even for one that is
    // cancelled at the gate.
    AsyncCache<std::tuple<int, std::string>, std::string>::Operation gated(bool fail) {
        return [this, fail]() -> asio::awaitable<std::string> {
            ++requests;
            co_await gate.wait();
            if (fail) throw std::runtime_error("node went away");
            co_return "reply";
        };
    }
    // Turns each call's end into a word in `got`, in completion order. The catch for
    // std::exception comes last, since it would take a system_error as well. The default slot is
    // unconnected, so such a call can't be cancelled through it.
    void spawn_waiter(asio::awaitable<std::string> a, asio::cancellation_slot slot = {}) {
        asio::co_spawn(ctx, std::move(a), asio::bind_cancellation_slot(slot, [this](std::exception_ptr e, std::string v) {
                           if (!e) {
                               got.push_back(v);
                               return;
                           }
                           try {
                               std::rethrow_exception(e);
                           } catch (const CacheRequestAbandoned&) {
                               got.push_back("abandoned");
                           } catch (const std::system_error&) {
                               got.push_back("cancelled");
                           } catch (const std::exception& x) {
                               got.push_back(std::string("error: ") + x.what());
                           }
                       }));
    }
    // The extra turn lets the spawned calls start and suspend before the gate opens.
    void open_gate_later() {
        asio::post(ctx, [this] { asio::post(ctx, [this] { gate.set(); }); });
    }
};

TEST_F(GatedCacheTest, ConcurrentCallsShareOneRequest) {
    spawn_waiter(cache.call({1, "x"}, gated(false)));
    spawn_waiter(cache.call({1, "x"}, gated(false)));
    open_gate_later();
    ctx.run();
    EXPECT_EQ(requests, 1);
    EXPECT_THAT(got, ElementsAre("reply", "reply"));
}

// The clock stands still here, so the new request at the end is due to the failure and not to age.
TEST_F(GatedCacheTest, FailureIsSharedByItsWaitersAndNotReused) {
    spawn_waiter(cache.call({1, "x"}, gated(true)));
    spawn_waiter(cache.call({1, "x"}, gated(true)));
    open_gate_later();
    ctx.run();
    EXPECT_EQ(requests, 1);
    EXPECT_THAT(got, ElementsAre("error: node went away", "error: node went away"));
    // Within the time-to-live, yet a new request.
    EXPECT_EQ(ask("x"), "x2");
}

// The call spawned first runs the request and the second just waits on it. Cancelling the first
// ends the second with its own exception, which tells it apart from a caller that was itself
// cancelled.
TEST_F(GatedCacheTest, CancelledRunnerAbandonsTheRequestForTheOthers) {
    asio::cancellation_signal cancel;
    spawn_waiter(cache.call({1, "x"}, gated(false)), cancel.slot());
    spawn_waiter(cache.call({1, "x"}, gated(false)));
    asio::post(ctx, [&] { asio::post(ctx, [&] { cancel.emit(asio::cancellation_type::terminal); }); });
    ctx.run();
    // Which of the two calls ends first is left open.
    EXPECT_THAT(got, ::testing::UnorderedElementsAre("cancelled", "abandoned"));
    EXPECT_EQ(ask("x"), "x2");  // the entry counts as failed
}

TEST(RunSync, DoneStopsWithTheCoroutineAndLeavesItsTimersForLater) {
    asio::io_context ctx;
    // A wait of an hour keeps the context busy, so a run until idle would hang here; returning
    // promptly shows that Done stops with the coroutine.
    asio::steady_timer idle(ctx, std::chrono::hours(1));
    bool fired = false;
    idle.async_wait([&](std::error_code) { fired = true; });
    auto seven = []() -> asio::awaitable<int> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return 7;
    };
    EXPECT_EQ(run_sync(ctx, seven(), test::RunUntil::Done), 7);
    EXPECT_FALSE(fired);
    // Cancelling only makes the handler ready; it still needs another run of the context to be
    // called.
    idle.cancel();
    auto nothing = []() -> asio::awaitable<void> { co_return; };
    run_sync(ctx, nothing());  // until idle: the cancelled wait has run too
    EXPECT_TRUE(fired);
}

}  // namespace async_test
}  // namespace zv
