// Counting one node's "partition-info" reply into the partitions it masters
// and holds as a replica, per namespace: the heart of the partition map,
// shared by the live getter and the bundle analyzer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

// Partitions per namespace; ids at or past this are refused.
inline constexpr long long PARTITIONS_PER_NAMESPACE = 4096;

struct PartitionCounts {
    // {namespace: {"master_partition_count": n, "prole_partition_count": n}},
    // namespaces in the order first seen.
    Value namespaces = Value::empty_map();
    // One line per record whose partition id is out of range.
    std::vector<std::string> out_of_range;
};

// Records are separated by ";" and fields by ":". A first record naming the
// fields "namespace", "partition", "state" and "replica" is a header that
// sets the positions (and those of "origin" and "target", or else of
// "working_master"); otherwise the positions are namespace, partition,
// state, replica, origin, target. Records that are empty, short, or whose
// partition or replica is not a whole number are skipped.
PartitionCounts count_partition_info(std::string_view reply, std::string_view node_id);

}  // namespace zv
