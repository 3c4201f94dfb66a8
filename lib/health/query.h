// The built-in rule set: the rule text `HealthChecker::execute()` runs when
// no rule file is named, compiled into the program.
#pragma once

#include <string_view>

namespace zv::health {

extern const std::string_view QUERIES;

}  // namespace zv::health
