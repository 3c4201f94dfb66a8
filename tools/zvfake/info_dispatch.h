// How a fake node answers info commands: run-time replacements first, then the
// fixture's replies, then the built-in table of discovery and identity commands.
#pragma once

#include "fixture.h"

#include <optional>
#include <string>

namespace zv::fake {

struct InfoContext {
    Node& node;  // set-commands change its data
    const Fixture& fixture;
    ListenerKind listener;
};

// The value for one command, or nullopt when the node does not know it.
std::optional<std::string> answer_info(const InfoContext& ctx, const std::string& command);

// The whole reply payload to the empty request: the fixture's "" reply when given,
// else one line per plain (parameterless) command the node knows.
std::string answer_empty_request(const InfoContext& ctx);

}  // namespace zv::fake
