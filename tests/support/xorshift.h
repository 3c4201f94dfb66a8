// A small repeatable source of pseudo-random numbers (xorshift64) for tests
// that walk many generated inputs: the same seed gives the same inputs on
// every machine.
#pragma once

#include <cstdint>

namespace zv::test {

class XorShift {
public:
    explicit XorShift(uint64_t seed) : state_(seed) {}
    uint64_t operator()() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

private:
    uint64_t state_;
};

}  // namespace zv::test
