/*
 * Turns each sheet constant into its lower-case name through one overload per enum. Each switch
 * lists the members without a default, so a compiler with switch warnings can point out a member
 * added later but not named here.
 */
#include "lib/view/sheet/const.h"

namespace zv::sheet {

std::string_view to_text(FieldType t) {
    switch (t) {
        case FieldType::Boolean: return "boolean";
        case FieldType::Number: return "number";
        case FieldType::String: return "string";
        case FieldType::Dynamic: return "dynamic";
        case FieldType::Undefined: return "undefined";
    }
    // Reached only by a value outside the enum, such as one made by a cast; the other overloads
    // also end in a fallback name.
    return "undefined";
}

std::string_view to_text(FieldAlignment a) {
    switch (a) {
        case FieldAlignment::Center: return "center";
        case FieldAlignment::Left: return "left";
        case FieldAlignment::Right: return "right";
    }
    return "left";
}

std::string_view to_text(SheetStyle s) {
    switch (s) {
        case SheetStyle::Columns: return "columns";
        case SheetStyle::Rows: return "rows";
        case SheetStyle::Json: return "json";
    }
    return "columns";
}

std::string_view to_text(DynamicFieldOrder o) {
    switch (o) {
        case DynamicFieldOrder::Source: return "source";
        case DynamicFieldOrder::Ascending: return "ascending";
        case DynamicFieldOrder::Descending: return "descending";
    }
    return "ascending";
}

}  // namespace zv::sheet
