// Lazy result streams of the log analyzer, written as coroutines that yield
// one item at a time, and the pacer that lets a long search hand the event
// loop back: every stream may yield a pause instead of an item when its time
// slice is used up, and the caller asks again after the loop has run (so
// Ctrl-C reaches a search that reads gigabytes without a match).
#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace zv::log_analyzer {

// What a stream yields when it only wants the loop to run before going on.
struct Pause {};
inline constexpr Pause pause{};

// One answer of a stream: an item, a pause, or the end.
template <class T>
class Step {
public:
    Step() = default;  // the end
    Step(Pause) : paused_(true) {}
    Step(T v) : value_(std::move(v)) {}  // NOLINT: an item converts

    bool paused() const { return paused_; }
    bool ended() const { return !paused_ && !value_; }
    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    T* operator->() { return &*value_; }

private:
    bool paused_ = false;
    std::optional<T> value_;
};

// A pull generator: `next()` runs the coroutine to its next co_yield. Errors
// raised inside reach the caller of next(). Destroying the stream ends the
// coroutine early, destroying its locals (so a search's child processes go
// with it).
template <class T>
class Stream {
public:
    struct promise_type {
        Step<T> current;
        std::exception_ptr error;

        Stream get_return_object() { return Stream(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        // Takes a named value only, moving from it: g++ 12 copies temporaries
        // built inside a co_yield bitwise, so none may be written there.
        std::suspend_always yield_value(T& v) {
            current = Step<T>(std::move(v));
            return {};
        }
        std::suspend_always yield_value(Pause) {
            current = Step<T>(pause);
            return {};
        }
        void return_void() { current = Step<T>(); }
        void unhandled_exception() {
            error = std::current_exception();
            current = Step<T>();
        }
    };

    Stream() = default;
    Stream(Stream&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Stream& operator=(Stream&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    ~Stream() { reset(); }

    bool valid() const { return static_cast<bool>(h_); }

    Step<T> next() {
        if (!h_ || h_.done()) return {};
        h_.resume();
        auto& p = h_.promise();
        if (p.error) std::rethrow_exception(std::exchange(p.error, {}));
        return std::move(p.current);
    }

    // Ends the stream early.
    void reset() {
        if (h_) h_.destroy();
        h_ = {};
    }

private:
    explicit Stream(std::coroutine_handle<promise_type> h) : h_(h) {}
    std::coroutine_handle<promise_type> h_;
};

// How long a search may hold the loop before it pauses. Asking is cheap:
// the clock is read once every few dozen questions.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(std::chrono::milliseconds slice = std::chrono::milliseconds(50)) : slice_(slice) { restart(); }

    void restart() {
        deadline_ = Clock::now() + slice_;
        countdown_ = kEvery;
    }
    // True once the slice is used up; stays true until restart().
    bool due() {
        if (--countdown_ > 0) return false;
        countdown_ = kEvery;
        return Clock::now() >= deadline_;
    }
    // Time left in the slice (zero when it is used up).
    std::chrono::milliseconds left() const {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        return d.count() > 0 ? d : std::chrono::milliseconds(0);
    }

private:
    static constexpr int kEvery = 32;
    std::chrono::milliseconds slice_;
    Clock::time_point deadline_;
    int countdown_ = kEvery;
};

}  // namespace zv::log_analyzer
