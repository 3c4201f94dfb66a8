/*
 * Keeps the single state object, built on the first call, behind a reference.
 */
#include "lib/process_state.h"

namespace zv {

ProcessState& process_state() {
    static ProcessState state;
    return state;
}

// Assigns in place, so references obtained earlier stay valid.
void reset_process_state() { process_state() = ProcessState(); }

ScopedVersion::ScopedVersion() : version_(process_state().version), build_(process_state().build) {}

ScopedVersion::~ScopedVersion() {
    process_state().version = std::move(version_);
    process_state().build = std::move(build_);
}

}  // namespace zv
