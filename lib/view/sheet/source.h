// Dotted source paths ("data.count_result"): a source name followed by the
// names of nested entries, and the look-up that walks them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/value.h"

namespace zv::sheet {

// The path's parts, split at every ".".
std::vector<std::string> source_hierarchy(std::string_view path);
// The part before the first ".".
std::string source_root(std::string_view path);
// Indexes `sources` by each part in turn. A missing part, or a value on the
// way that cannot be indexed, throws std::out_of_range.
const Value& source_lookup(const Value& sources, std::string_view path);

}  // namespace zv::sheet
