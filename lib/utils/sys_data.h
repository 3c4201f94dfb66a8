// Parsed host statistics reshaped for the health rules and the offline
// commands: list-shaped parser output keyed by device, file system or
// interrupt, and the per-node families that the rules read key-first
// turned that way.
#pragma once

#include <string_view>

#include "lib/utils/value.h"

namespace zv {

// `content` is one family for every node, {node key: parsed output}, and
// `cmd` the family's name ("free-m", "top", "iostat", "interrupts", "df",
// "scheduler"; any other family comes back unchanged). Works on a copy.
// A node whose entry lacks the expected form ends the reshaping there: the
// nodes before it stay reshaped, the rest come back as they were.
Value restructure_sys_data(const Value& content, std::string_view cmd);

}  // namespace zv
