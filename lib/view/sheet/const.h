// The constant sets of the sheet vocabulary: what kind of value a field
// holds, how its cells align, which style draws a sheet, and in which order
// dynamic fields appear. Each member's text is its own name.
#pragma once

#include <string_view>

namespace zv::sheet {

enum class FieldType { Boolean, Number, String, Dynamic, Undefined };
enum class FieldAlignment { Center, Left, Right };
enum class SheetStyle { Columns, Rows, Json };
enum class DynamicFieldOrder { Source, Ascending, Descending };

std::string_view to_text(FieldType t);
std::string_view to_text(FieldAlignment a);
std::string_view to_text(SheetStyle s);
std::string_view to_text(DynamicFieldOrder o);

}  // namespace zv::sheet
