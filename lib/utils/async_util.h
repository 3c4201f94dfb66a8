// Helpers that await: capturing what a function prints to standard output,
// and running a local program through bash without blocking the loop.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/utils/stdout_sink.h"

namespace zv {

namespace async_util_detail {
template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<asio::awaitable<T, E>> : std::true_type {};
}  // namespace async_util_detail

// Runs f(args...) (awaiting it when it returns an awaitable) with standard
// output going to a buffer, and returns what it printed. The previous sink
// comes back also when f fails; the failure then reaches the caller.
template <class F, class... A>
asio::awaitable<std::string> capture_stdout(F f, A... args) {
    StdoutCapture capture;
    using R = std::invoke_result_t<F&, A&...>;
    if constexpr (async_util_detail::is_awaitable<R>::value)
        co_await std::invoke(f, args...);
    else
        std::invoke(f, args...);
    std::string text = capture.text();
    co_return text;
}

// A finished local program: its exit status (minus the signal that ended
// it) and both complete output streams as bytes.
struct FinishedProcess {
    int returncode = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;
};

// Runs "bash -c <line>" on the event loop, reading both streams while it
// waits for the exit. Nothing (and a debug line) when bash cannot be
// started. At the time limit the program is killed and `timed_out` set.
// The line is the program's own text; outside values go in through
// shell_quote as words of their own.
asio::awaitable<std::optional<FinishedProcess>> async_shell_command(
    std::string line, std::chrono::milliseconds time_limit = std::chrono::seconds(60));

}  // namespace zv
