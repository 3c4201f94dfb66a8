// Asynchronous building blocks on the one event loop: objects whose
// construction awaits work, a one-shot event, and `gather`, the one fan-out
// primitive (Asio 1.22 has no ranged parallel group). Only coroutine code
// includes this header; it pulls in a good part of Asio.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/utils/errors.h"

namespace zv {

template <class T, class... Args>
asio::awaitable<std::unique_ptr<T>> async_create(Args... args);

// Whether a failure is the cancellation of the awaiting task rather than an
// error of its own. Two codes mean it and do not compare equal: the
// standard one, which this project's helpers raise, and Asio's
// operation_aborted, which a cancelled operation (or the first await after
// a cancellation) ends with. Every catch that turns failures into values or
// log lines lets these pass.
inline bool is_cancellation(const std::error_code& code) {
    return code == std::errc::operation_canceled || code == asio::error::operation_aborted;
}
inline bool is_cancellation(const std::exception& e) {
    const auto* s = dynamic_cast<const std::system_error*>(&e);
    return s && is_cancellation(s->code());
}
inline bool is_cancellation(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return is_cancellation(x);
    } catch (...) {
        return false;
    }
}

// Awaits `task` and hands back how it failed, or none. An interrupt (Ctrl-C
// at a prompt) and a cancellation are no failure to report: they go on to
// the caller.
inline asio::awaitable<std::exception_ptr> failure_of(asio::awaitable<void> task) {
    try {
        co_await std::move(task);
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        if (is_cancellation(failure)) throw;
        co_return failure;
    }
    co_return nullptr;
}

// The base of every class whose construction must await asynchronous work
// (the shell, the live root, the cluster, each node). Such a class takes a
// `ConstructKey` in its constructor, which only `async_create` can make, and
// does the awaited part in `async_init`; nobody sees a half-built object.
class AsyncObject {
public:
    class ConstructKey {
        ConstructKey() = default;
        template <class T, class... Args>
        friend asio::awaitable<std::unique_ptr<T>> async_create(Args... args);
    };

    virtual ~AsyncObject() = default;

protected:
    AsyncObject() = default;
    // The base initialiser takes nothing and does nothing.
    asio::awaitable<void> async_init() { co_return; }
};

// Allocates a T, awaits its `async_init(args...)` and hands it out; a failure
// of the initialiser reaches the caller and the object is dropped.
template <class T, class... Args>
asio::awaitable<std::unique_ptr<T>> async_create(Args... args) {
    std::unique_ptr<T> object(new T(AsyncObject::ConstructKey{}));
    co_await object->async_init(std::move(args)...);
    co_return object;
}

// A one-shot event: `wait` returns once the event is set. A waiter whose
// task is cancelled leaves with operation_canceled; the others stay.
//
// `set` resumes the waiters on a later turn of the loop, behind every
// handler already queued. `set_and_resume` resumes them, in the order they
// came, before it returns: for an event whose setter only ends work of its
// own afterwards, such as a reply handed to the requests that shared its
// message. During a burst of replies from many nodes the queue holds every
// node's, so each later turn a chain of waits took put that chain's next
// request behind all of them. The setter must not read what a waiter may
// change or free once resumed, the event itself included.
class AsyncEvent {
public:
    explicit AsyncEvent(const asio::any_io_executor& executor) : executor_(executor) {}
    ~AsyncEvent() {
        for (auto& w : std::exchange(waiters_, {})) w->complete(asio::error::operation_aborted, Resume::Later);
    }
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void set() { wake(Resume::Later); }
    void set_and_resume() { wake(Resume::Now); }
    bool is_set() const { return set_; }

    asio::awaitable<void> wait() {
        if (set_) co_return;
        std::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        auto park = [this](auto handler) {
            auto waiter = std::make_unique<Waiter<decltype(handler)>>(std::move(handler), executor_);
            auto slot = asio::get_associated_cancellation_slot(waiter->handler);
            if (slot.is_connected()) slot.assign([this, w = waiter.get()](asio::cancellation_type) { cancel(w); });
            waiters_.push_back(std::move(waiter));
        };
        co_await asio::async_initiate<decltype(token), void(std::error_code)>(park, token);
        if (ec) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    }

private:
    enum class Resume { Now, Later };
    struct ParkedWaiter {
        virtual ~ParkedWaiter() = default;
        virtual void complete(std::error_code ec, Resume when) = 0;
    };
    template <class Handler>
    struct Waiter final : ParkedWaiter {
        Waiter(Handler h, const asio::any_io_executor& fallback) : handler(std::move(h)), fallback(fallback) {}
        void complete(std::error_code ec, Resume when) override {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            auto ex = asio::get_associated_executor(handler, fallback);
            // On the loop's own thread a dispatch runs the handler here, but
            // only after wrapping it in a type-erased function of its own:
            // a burst of replies resumes thousands of waiters.
            if (when == Resume::Now && runs_here(ex)) {
                std::move(handler)(ec);
                return;
            }
            auto resume = [h = std::move(handler), ec]() mutable { std::move(h)(ec); };
            if (when == Resume::Now)
                asio::dispatch(ex, std::move(resume));
            else
                asio::post(ex, std::move(resume));
        }
        Handler handler;
        asio::any_io_executor fallback;
    };

    // Whether the executor is an event loop's that runs on this thread.
    template <class Executor>
    static bool runs_here(const Executor& ex) {
        if (const auto* e = ex.template target<asio::io_context::executor_type>()) return e->running_in_this_thread();
        using Tracked = decltype(asio::prefer(std::declval<asio::io_context::executor_type>(),
                                              asio::execution::outstanding_work.tracked));
        if (const auto* e = ex.template target<Tracked>()) return e->running_in_this_thread();
        return false;
    }

    void wake(Resume when) {
        if (set_) return;
        set_ = true;
        // A resumed waiter may free the event: nothing here is read after.
        for (auto& w : std::exchange(waiters_, {})) w->complete({}, when);
    }
    // Called by the waiter's cancellation slot, inside its emit: the waiter
    // is resumed on a later turn, when its slot may be cleared.
    void cancel(ParkedWaiter* w) {
        auto it = std::find_if(waiters_.begin(), waiters_.end(), [w](const auto& p) { return p.get() == w; });
        if (it == waiters_.end()) return;
        std::shared_ptr<ParkedWaiter> leaving(std::move(*it));
        waiters_.erase(it);
        asio::post(executor_, [leaving] { leaving->complete(asio::error::operation_aborted, Resume::Now); });
    }

    asio::any_io_executor executor_;
    std::vector<std::unique_ptr<ParkedWaiter>> waiters_;
    bool set_ = false;
};

// A task started now and awaited later, or never: the work that a later
// step will need runs while the step before it still waits on the network.
// `take` waits for the task and hands over its value (once) or raises its
// failure; dropping the handle of an unfinished task cancels the task.
template <class T>
class Started {
public:
    Started(const asio::any_io_executor& executor, asio::awaitable<T> task)
        : state_(std::make_shared<State>(executor)) {
        auto state = state_;
        asio::co_spawn(executor, std::move(task),
                       asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e, T value) {
                           if (e)
                               state->error = e;
                           else
                               state->value.emplace(std::move(value));
                           state->finished.set();
                       }));
    }
    ~Started() {
        if (state_ && !state_->finished.is_set()) state_->signal.emit(asio::cancellation_type::all);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    bool done() const { return state_->finished.is_set(); }

    asio::awaitable<T> take() {
        auto state = state_;
        co_await state->finished.wait();
        if (state->error) std::rethrow_exception(state->error);
        if (!state->value) throw std::logic_error("a started task's value was taken twice");
        T value = std::move(*state->value);
        state->value.reset();
        co_return value;
    }

private:
    struct State {
        explicit State(const asio::any_io_executor& executor) : finished(executor) {}
        asio::cancellation_signal signal;
        AsyncEvent finished;
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
};

// The outcome of one gathered task: its value (none for void) or its error.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool ok() const { return !error; }
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool ok() const { return !error; }
};

namespace gather_detail {

template <class T>
struct State {
    explicit State(const asio::any_io_executor& ex, size_t n) : outcomes(n), signals(n), done(ex) {}
    std::vector<Outcome<T>> outcomes;
    std::vector<asio::cancellation_signal> signals;
    size_t remaining = 0;
    AsyncEvent done;

    void finish() {
        if (--remaining == 0) done.set_and_resume();
    }
};

}  // namespace gather_detail

// Runs every task concurrently on the current executor and returns their
// outcomes in task order, each a value or an error; one failure does not
// stop the others. Cancelling the caller cancels every task and waits for
// them to end, then leaves with the cancellation: no task outlives the call.
template <class T>
asio::awaitable<std::vector<Outcome<T>>> gather_settled(std::vector<asio::awaitable<T>> tasks) {
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<gather_detail::State<T>>(executor, tasks.size());
    if (tasks.empty()) co_return std::vector<Outcome<T>>{};
    state->remaining = tasks.size();
    for (size_t i = 0; i < tasks.size(); ++i) {
        auto slot = state->signals[i].slot();
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(executor, std::move(tasks[i]),
                           asio::bind_cancellation_slot(slot, [state, i](std::exception_ptr e) {
                               state->outcomes[i].error = e;
                               state->finish();
                           }));
        } else {
            asio::co_spawn(executor, std::move(tasks[i]),
                           asio::bind_cancellation_slot(slot, [state, i](std::exception_ptr e, T v) {
                               if (e)
                                   state->outcomes[i].error = e;
                               else
                                   state->outcomes[i].value.emplace(std::move(v));
                               state->finish();
                           }));
        }
    }
    bool cancelled = false;
    try {
        co_await state->done.wait();
    } catch (const std::system_error& e) {
        if (!is_cancellation(e)) throw;
        cancelled = true;
    }
    if (cancelled) {
        for (auto& s : state->signals) s.emit(asio::cancellation_type::all);
        co_await asio::this_coro::reset_cancellation_state();
        co_await state->done.wait();
        throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    }
    co_return std::move(state->outcomes);
}

// Like gather_settled, but returns the values and, once every task has
// ended, rethrows the first failure in task order.
template <class T>
asio::awaitable<std::vector<T>> gather(std::vector<asio::awaitable<T>> tasks) {
    auto outcomes = co_await gather_settled(std::move(tasks));
    std::vector<T> values;
    values.reserve(outcomes.size());
    for (auto& o : outcomes) {
        if (o.error) std::rethrow_exception(o.error);
        values.push_back(std::move(*o.value));
    }
    co_return values;
}

inline asio::awaitable<void> gather(std::vector<asio::awaitable<void>> tasks) {
    auto outcomes = co_await gather_settled(std::move(tasks));
    for (auto& o : outcomes)
        if (o.error) std::rethrow_exception(o.error);
}

}  // namespace zv
