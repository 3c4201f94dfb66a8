// A few helper threads shared by the whole process, for the blocking calls
// that the event loop must not wait on: the platform's name lookups and the
// start of a local program.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace zv {

// Posts `handler` to the loop that queued the job; false, with the handler
// dropped, once that loop's context has begun to shut down.
using LoopReply = std::function<bool(std::function<void()> handler)>;

// On the loop's thread of `ex`: `job` runs on a helper thread with the way
// back to that loop. The jobs queued in one turn of the loop go to the
// threads together. A reply on its way does not keep the loop running.
void run_off_loop(const asio::any_io_executor& ex, std::function<void(const LoopReply&)> job);

// `job` on a helper thread at once, with no way back: for work that its
// starter finishes itself, on the loop's thread, if no helper got to it.
void run_on_helper(std::function<void()> job);

// `work` on a helper thread, its result back on the loop; none when `wait`
// runs out first. A result that comes after that, after the caller was
// cancelled or after the loop began to end, is dropped wherever it is:
// T's destructor is the place to undo what the work did.
template <class T>
asio::awaitable<std::optional<T>> off_loop(std::function<T()> work, std::chrono::milliseconds wait) {
    auto ex = co_await asio::this_coro::executor;
    // Touched on the loop's thread only: the helper thread merely holds it.
    struct Arrival {
        std::optional<T> value;
        asio::steady_timer* waiter = nullptr;
    };
    auto arrival = std::make_shared<Arrival>();
    asio::steady_timer timer(ex, wait);
    arrival->waiter = &timer;
    struct Leave {
        Arrival& a;
        ~Leave() { a.waiter = nullptr; }
    } leave{*arrival};
    run_off_loop(ex, [arrival, work = std::move(work)](const LoopReply& reply) {
        auto result = std::make_shared<T>(work());
        reply([arrival, result] {
            if (!arrival->waiter) return;
            arrival->value.emplace(std::move(*result));
            arrival->waiter->cancel();
        });
    });
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Woken without a result before the wait ran out: the caller was
    // cancelled, which must not pass for work that gave nothing.
    if (!arrival->value && ec == asio::error::operation_aborted) throw std::system_error(ec);
    co_return std::move(arrival->value);
}

// Long work that must not hold the loop (opening a bundle, a rule run): on a
// helper thread, its result or failure back on the loop. When the caller is
// cancelled, `stop` is raised for the work to notice between its steps, and
// the caller still waits for it to end, so that what the work undoes on its
// way out is undone before the caller goes on; it then leaves with
// operation_aborted, and a value that came anyway is dropped: T's destructor
// is the place to undo what the work did.
template <class T>
asio::awaitable<T> off_loop_until_stopped(std::function<T(const std::atomic<bool>& stop)> work) {
    auto ex = co_await asio::this_coro::executor;
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    // `stop` is read by the helper thread; the rest is touched on the loop's
    // thread only.
    struct Shared {
        std::atomic<bool> stop{false};
        std::optional<Outcome> outcome;
        asio::steady_timer* waiter = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    asio::steady_timer timer(ex, asio::steady_timer::time_point::max());
    shared->waiter = &timer;
    run_off_loop(ex, [shared, work = std::move(work)](const LoopReply& reply) {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->value.emplace(work(shared->stop));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        reply([shared, outcome] {
            shared->outcome.emplace(std::move(*outcome));
            if (shared->waiter) shared->waiter->cancel();
        });
    });
    while (!shared->outcome) {
        std::error_code ec;
        try {
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        } catch (const std::system_error& e) {
            // Cancelled before the wait began.
            if (e.code() != asio::error::operation_aborted) throw;
            ec = e.code();
        }
        if (shared->outcome || ec != asio::error::operation_aborted || shared->stop) continue;
        shared->stop = true;
        // The wait for the work's end is not cancelled again.
        co_await asio::this_coro::reset_cancellation_state();
    }
    shared->waiter = nullptr;
    if (shared->stop) throw std::system_error(make_error_code(asio::error::operation_aborted));
    if (shared->outcome->error) std::rethrow_exception(shared->outcome->error);
    co_return std::move(*shared->outcome->value);
}

}  // namespace zv
