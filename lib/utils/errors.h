// The base of every error whose text explains it fully, so that logging it
// prints no trace: user mistakes and the protocol error families.
#pragma once

#include <stdexcept>
#include <string>

namespace zv {

class OwnMessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A user-facing command error carrying its complete message.
class ShellException : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

inline bool carries_its_own_message(const std::exception& e) {
    return dynamic_cast<const OwnMessageError*>(&e) != nullptr;
}

}  // namespace zv
