// Runs one coroutine to its end on a private event loop, for tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace zv::testing {

template <class T>
T run_coro(asio::awaitable<T> coro) {
    asio::io_context ctx;
    std::optional<T> out;
    std::exception_ptr err;
    // The handler writes into the locals by reference, so it has to run inside ctx.run() below.
    // When the coroutine threw, v carries no result: out then stays empty, and err is rethrown
    // before out is read.
    asio::co_spawn(ctx, std::move(coro), [&](std::exception_ptr e, T v) {
        err = e;
        if (!e) out.emplace(std::move(v));
    });
    ctx.run();
    if (err) std::rethrow_exception(err);
    return std::move(*out);
}

inline void run_coro(asio::awaitable<void> coro) {
    asio::io_context ctx;
    std::exception_ptr err;
    asio::co_spawn(ctx, std::move(coro), [&](std::exception_ptr e) { err = e; });
    ctx.run();
    if (err) std::rethrow_exception(err);
}

}  // namespace zv::testing
