// Room the steps of a rule run borrow and give back: a run's groups build
// and drop the same few working lists by the thousand, and each list over
// a kilobyte long sent the allocator through its slow path, sweeping up
// every small block freed since the last one.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace zv::health {

// A vector borrowed, empty, from the thread's spare ones at its first use,
// and given back with its room when the borrower ends. Borrowers nest (a
// group's list inside a group's), so the spares are a stack; a vector past
// a mebibyte is not kept.
template <class T>
class Scratch {
public:
    Scratch() = default;
    Scratch(Scratch&& o) noexcept : v_(std::move(o.v_)), borrowed_(std::exchange(o.borrowed_, false)) {}
    Scratch& operator=(Scratch&& o) noexcept {
        if (this != &o) {
            give_back();
            v_ = std::move(o.v_);
            borrowed_ = std::exchange(o.borrowed_, false);
        }
        return *this;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { give_back(); }

    std::vector<T>& get() {
        if (!borrowed_) {
            borrowed_ = true;
            auto& spare = spares();
            if (!spare.empty()) {
                v_ = std::move(spare.back());
                spare.pop_back();
            }
        }
        return v_;
    }
    // What was put in, without borrowing.
    const std::vector<T>& view() const { return v_; }

private:
    static constexpr size_t kKept = (size_t{1} << 20) / sizeof(T);

    static std::vector<std::vector<T>>& spares() {
        thread_local std::vector<std::vector<T>> spare;
        return spare;
    }

    void give_back() {
        if (!borrowed_) return;
        borrowed_ = false;
        if (v_.capacity() == 0 || v_.capacity() > kKept) return;
        v_.clear();
        spares().push_back(std::move(v_));
    }

    std::vector<T> v_;
    bool borrowed_ = false;
};

}  // namespace zv::health
