// The summary output: the cluster and namespace tables, or the numbered
// lists of the list view, then the compression note.
#pragma once

#include "lib/utils/types.h"

namespace zv {

struct SummaryView {
    // The cluster and namespace tables, or with `list_view` the numbered
    // lists (written to the output stream, never paged), then the red
    // compression note when compression makes the data-usage figure inexact.
    static void print_summary(const SummaryDict& summary, bool list_view = false);
};

}  // namespace zv
