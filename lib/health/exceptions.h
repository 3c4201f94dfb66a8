// The two failures a rule statement can report besides platform errors:
// bad data or a failed operation, and a statement that does not parse. The
// driver files them apart, so each keeps its own type.
#pragma once

#include <stdexcept>

namespace zv {

class HealthException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SyntaxException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zv
