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

#include <chrono>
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

}  // namespace zv
