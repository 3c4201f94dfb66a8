// The time-limited cache of asynchronous requests: identical requests made
// within the time-to-live of the first share one request and its reply; a
// failed request is handed to its waiters and never reused. Entries live by
// a monotonic clock, injectable so tests need no sleeps, and stale entries
// are swept out.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "lib/utils/async.h"

namespace zv {

// Handed to the other waiters of a request whose running waiter was
// cancelled: the request was abandoned half-way.
class CacheRequestAbandoned : public std::runtime_error {
public:
    CacheRequestAbandoned() : std::runtime_error("The shared request was abandoned by a cancelled caller") {}
};

enum class CacheUse { Shared, Bypass };  // Bypass: the `disable_cache` call

// Key: any ordered value (a tuple of the object's identity and the request
// text, for the node's info request). R: the reply.
template <class Key, class R>
class AsyncCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Operation = std::function<asio::awaitable<R>()>;

    explicit AsyncCache(std::chrono::steady_clock::duration ttl = std::chrono::milliseconds(500),
                        Clock clock = [] { return std::chrono::steady_clock::now(); })
        : ttl_(ttl), clock_(std::move(clock)) {}

    // Looks the key up now (an entry's life counts from the call that made
    // it) and returns the awaitable of its reply. The request starts when the
    // first waiter awaits; later waiters receive the stored reply or failure.
    asio::awaitable<R> call(Key key, Operation op, CacheUse use = CacheUse::Shared) {
        if (use == CacheUse::Bypass) return run_direct(std::move(op));
        const auto now = clock_();
        sweep(now);
        // One search finds the entry or the place of a new one: a command
        // asks thousands of keys, each compared through its texts.
        auto it = entries_.lower_bound(key);
        const bool found = it != entries_.end() && !(entries_.key_comp()(key, it->first));
        if (found && !it->second->failed && now < it->second->end_of_life) return wait(it->second);
        auto entry = std::make_shared<Entry>();
        entry->op = std::move(op);
        entry->end_of_life = now + ttl_;
        if (found) it->second = entry;
        else entries_.emplace_hint(it, std::move(key), entry);
        return wait(entry);
    }

    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Operation op;
        std::chrono::steady_clock::time_point end_of_life;
        bool started = false;
        bool done = false;
        bool failed = false;
        int waiting = 0;  // waiters queued on `finished`
        std::optional<R> reply;
        std::exception_ptr error;
        std::unique_ptr<AsyncEvent> finished;
    };

    static asio::awaitable<R> run_direct(Operation op) { co_return co_await op(); }

    // The first waiter runs the request in its own frame; the event the
    // others wait on is made when the first of them comes.
    static asio::awaitable<R> wait(std::shared_ptr<Entry> e) {
        if (!e->started) {
            e->started = true;
            auto cancel_state = co_await asio::this_coro::cancellation_state;
            std::exception_ptr own_error;
            try {
                e->reply.emplace(co_await e->op());
            } catch (...) {
                own_error = std::current_exception();
            }
            e->op = nullptr;
            e->done = true;
            if (own_error) {
                e->failed = true;
                e->error = cancel_state.cancelled() != asio::cancellation_type::none
                               ? std::make_exception_ptr(CacheRequestAbandoned())
                               : own_error;
            }
            if (e->finished) {
                e->finished->set_and_resume();
                if (e->waiting == 0) e->finished.reset();
            }
            if (own_error) std::rethrow_exception(own_error);
            co_return *e->reply;
        }
        if (!e->done) {
            if (!e->finished) e->finished = std::make_unique<AsyncEvent>(co_await asio::this_coro::executor);
            ++e->waiting;
            std::exception_ptr cancelled;
            try {
                co_await e->finished->wait();
            } catch (...) {
                cancelled = std::current_exception();
            }
            // The event holds the loop's executor: the last waiter drops it
            // so that no entry outlives its loop holding one.
            if (--e->waiting == 0 && e->done) e->finished.reset();
            if (cancelled) std::rethrow_exception(cancelled);
        }
        if (e->error) std::rethrow_exception(e->error);
        co_return *e->reply;
    }

    // Stale entries go at most once per time-to-live; one still being awaited
    // lives on in its waiters.
    void sweep(std::chrono::steady_clock::time_point now) {
        if (now < next_sweep_) return;
        next_sweep_ = now + ttl_;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (now >= it->second->end_of_life || it->second->failed)
                it = entries_.erase(it);
            else
                ++it;
        }
    }

    std::chrono::steady_clock::duration ttl_;
    Clock clock_;
    std::map<Key, std::shared_ptr<Entry>> entries_;
    std::chrono::steady_clock::time_point next_sweep_{};
};

}  // namespace zv
