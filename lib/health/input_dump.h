// The readable dump of a health input tree that FEATKEY asks for, shared
// by the live and the offline health commands.
#pragma once

#include <string>

#include "lib/utils/value.h"

namespace zv {

// Writes `tree` as indented text to `path` through a new file renamed over
// it, so a link planted at that name is replaced rather than followed.
// False (after logging why) when the file cannot be written.
bool write_health_input_dump(const std::string& path, const Value& tree);

}  // namespace zv
