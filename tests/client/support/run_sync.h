// Runs one coroutine to its end on a private event loop, for tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>

namespace zv::test {

// Spawns the coroutine on the context, runs it until no work is left, then hands back the result
// or rethrows the coroutine's exception in the caller.
template <class T>
T run_sync(asio::io_context& ctx, asio::awaitable<T> aw) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(ctx, std::move(aw), [&](std::exception_ptr e, T v) {
        failure = e;
        if (!e) out.emplace(std::move(v));
    });
    // A context that ran out of work stays stopped. Without this, a second call on the same ctx
    // would return from run() at once.
    ctx.restart();
    ctx.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

inline void run_sync(asio::io_context& ctx, asio::awaitable<void> aw) {
    std::exception_ptr failure;
    asio::co_spawn(ctx, std::move(aw), [&](std::exception_ptr e) { failure = e; });
    ctx.restart();
    ctx.run();
    if (failure) std::rethrow_exception(failure);
}

template <class T>
T run_sync(asio::awaitable<T> aw) {
    asio::io_context ctx;
    return run_sync(ctx, std::move(aw));
}

}  // namespace zv::test
