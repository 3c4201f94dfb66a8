// Turning a namespace's raw "ttl" or object-size histogram reply (older
// hist-dump, newer linear and logarithmic forms) into a histogram record.
#pragma once

#include <string>
#include <string_view>

#include "lib/utils/value.h"

namespace zv {

enum class HistogramScale { Linear, Logarithmic };

// The record for one reply; an empty map for an empty reply or an error
// value. Throws std::invalid_argument when the reply breaks its format.
Value parse_raw_histogram(std::string_view histogram, const Value& histogram_data,
                          HistogramScale scale = HistogramScale::Linear, bool new_histogram_version = false);
// The build has the newer "histogram" command family (4.2 and later).
bool is_new_histogram_version(std::string_view build);

}  // namespace zv
