#include "lib/view/sheet/source.h"

#include <stdexcept>

namespace zv::sheet {

std::vector<std::string> source_hierarchy(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = path.find('.', start);
        if (dot == std::string_view::npos) {
            parts.emplace_back(path.substr(start));
            return parts;
        }
        parts.emplace_back(path.substr(start, dot - start));
        start = dot + 1;
    }
}

std::string source_root(std::string_view path) { return std::string(path.substr(0, path.find('.'))); }

const Value& source_lookup(const Value& sources, std::string_view path) {
    const Value* at = &sources;
    for (const std::string& part : source_hierarchy(path)) {
        const Value* next = at->find(Value(part));
        if (!next) throw std::out_of_range("no entry '" + part + "' in source path '" + std::string(path) + "'");
        at = next;
    }
    return *at;
}

}  // namespace zv::sheet
