// The two summary sheets, cluster (fields as rows) and namespaces (one row
// per namespace), with the usage-field makers they are built from.
#pragma once

#include <string>

#include "lib/utils/value.h"
#include "lib/view/sheet/sheet.h"

namespace zv::templates {

// "pmem_index" -> "Pmem Index".
std::string storage_type_display_name(const std::string& storage_type);
// "0.000 B" for no aggregate; else the latest size, blanks removed, written
// "(<size>) ?" when compression is on and the latest is above 0.
std::string format_license_latest_with_compression(const Value& aggregate, const Value& compression);

const sheet::Sheet& summary_cluster_sheet();
const sheet::Sheet& summary_namespace_sheet();

}  // namespace zv::templates
