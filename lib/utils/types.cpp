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
    for (const auto& ns : namespaces) s.NAMESPACES.set(ns, SummaryNamespaceDict{});
    return s;
}

const std::vector<std::string_view> SUMMARY_CLUSTER_USAGE_FIELDS = {
    "memory_data_and_indexes", "system_memory", "data_memory",  "data_device", "data_pmem",
    "pmem_index",              "flash_index",   "shmem_index",  "pmem_sindex", "flash_sindex",
    "shmem_sindex",            "set_index",     "indexes_memory"};
const std::vector<std::string_view> SUMMARY_NAMESPACE_USAGE_FIELDS = {
    "memory_data_and_indexes", "data_memory",  "data_device",  "data_pmem", "pmem_index",
    "flash_index",             "shmem_index",  "pmem_sindex",  "flash_sindex",
    "shmem_sindex",            "set_index",    "indexes_memory"};

}  // namespace zv
