// Runs one coroutine to its end on an event loop, for tests and benchmarks:
// its value returned, its exception thrown again.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zv::test {

// Idle: the loop runs until it has no work left, so whatever the coroutine
// started has ended too. Done: it stops as soon as the coroutine ends, and
// the timers it left behind (a socket's idle time-out, say) wait for the
// next run instead of being waited out.
enum class RunUntil { Idle, Done };

namespace detail {

inline void drive(asio::io_context& ctx, RunUntil until, const bool& done) {
    ctx.restart();
    if (until == RunUntil::Idle) ctx.run();
    else
        while (!done && ctx.run_one() > 0) {
        }
    if (!done) throw std::logic_error("the event loop stopped before the coroutine ended");
}

}  // namespace detail

template <class T>
T run_sync(asio::io_context& ctx, asio::awaitable<T> aw, RunUntil until = RunUntil::Idle) {
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(ctx, std::move(aw), [&](std::exception_ptr e, T v) {
        failure = e;
        if (!e) out.emplace(std::move(v));
        done = true;
    });
    detail::drive(ctx, until, done);
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

inline void run_sync(asio::io_context& ctx, asio::awaitable<void> aw, RunUntil until = RunUntil::Idle) {
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(ctx, std::move(aw), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    detail::drive(ctx, until, done);
    if (failure) std::rethrow_exception(failure);
}

// On a loop of its own.
template <class T>
T run_sync(asio::awaitable<T> aw) {
    asio::io_context ctx;
    return run_sync(ctx, std::move(aw));
}

}  // namespace zv::test
