/*
 * Takes dotted source paths apart and follows them through nested values, one part at a time.
 */
#include "lib/view/sheet/source.h"

#include <stdexcept>

#include "lib/utils/text.h"

namespace zv::sheet {

std::vector<std::string> source_hierarchy(std::string_view path) { return split(path, "."); }

// Without a dot, find gives npos and substr returns the whole path.
std::string source_root(std::string_view path) { return std::string(path.substr(0, path.find('.'))); }

const Value& source_lookup(const Value& sources, std::string_view path) {
    // Moves a pointer down the levels, so no value is copied on the way.
    const Value* at = &sources;
    for (const std::string& part : source_hierarchy(path)) {
        const Value* next = at->find_text(part);
        if (!next) throw std::out_of_range("no entry '" + part + "' in source path '" + std::string(path) + "'");
        at = next;
    }
    return *at;
}

}  // namespace zv::sheet
