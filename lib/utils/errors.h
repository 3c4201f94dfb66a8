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

// Ctrl-C or SIGTERM ended what the program was waiting for: a prompt, the
// start-up, or a command of a single-command run.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("Interrupted") {}
};

inline bool carries_its_own_message(const std::exception& e) {
    return dynamic_cast<const OwnMessageError*>(&e) != nullptr;
}

}  // namespace zv
