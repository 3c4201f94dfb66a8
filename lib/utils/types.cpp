/*
 * Turns a "with" group into a node selection, writes a selection as text and builds an empty
 * summary record.
 */
#include "lib/utils/types.h"

namespace zv {

NodeSelector NodeSelector::from_with_group(const std::vector<std::string>& group) {
    if (group.size() == 1 && group.front() == "all") return all();
    return of_names(group);
}

std::string NodeSelector::str() const {
    if (!is_list) return word;
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quote_text(names[i]);
    }
    return out + "]";
}

SummaryDict create_summary(const std::vector<std::string>& namespaces) {
    SummaryDict s;
    // A name given twice yields one record, as set overwrites by key.
    for (const auto& ns : namespaces) s.NAMESPACES.set(ns, SummaryNamespaceDict{});
    return s;
}

}  // namespace zv
