/*
 * Builds the cluster and namespace summary from per-node replies. create_summary turns the
 * node-first namespace maps into namespace-first ones, estimates unique data with
 * compute_license_data_size, then runs a NamespaceSummary for each namespace. Each run fills its
 * own namespace record and adds to one shared ClusterTotals, which cluster_totals turns into the
 * cluster's figures, so it must come after the last run. Nodes whose entry is not a map or is
 * empty are left out of the namespace sums, and most missing figures count as 0.
 */
#include "lib/utils/common/summary.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "lib/utils/common/features.h"
#include "lib/utils/common/stat_values.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

using namespace stat_values;

Logger& logger() { return get_logger("lib.utils.common.summary"); }

// ------------------------------------------------------------ usage records

double percent(Int part, Int whole) { return static_cast<double>(part) / static_cast<double>(whole) * 100; }

// Fills just the used field, for storage with no known capacity; the other fields stay unset.
SummaryStorageUsageDict used_only(Int used) { return {.used = Value(used)}; }

// Use against a capacity: both percentages, the free part as the rest.
SummaryStorageUsageDict usage_record(Int total, Int used) {
    // The total must be above 0, because percent divides by it; callers check this first. Total
    // 200 with 50 used gives 150 available, 25 percent used and 75 percent available. Nothing is
    // clamped, so use past the total makes the available figures negative.
    double used_pct = percent(used, total);
    return {.total = Value(total), .avail = Value(total - used), .avail_pct = 100 - used_pct, .used = Value(used),
            .used_pct = used_pct};
}

SummaryStorageUsageDict usage_or_used(Int total, Int used) {
    return total > 0 ? usage_record(total, used) : used_only(used);
}

// Storage whose free part the server reports itself.
struct DataSums {
    Int total = 0, used = 0, avail = 0;
    void add(const DataSums& o) {
        total += o.total;
        used += o.used;
        avail += o.avail;
    }
    // The available part is the reported one, not total minus used, so the two percentages need
    // not add up to 100. The total must be above 0, which callers check.
    SummaryStorageUsageDict record() const {
        return {.total = Value(total), .avail = Value(avail), .avail_pct = percent(avail, total), .used = Value(used),
                .used_pct = percent(used, total)};
    }
};

// A capacity and its use, summed apart, so that an index with a budget but no use, or use but no
// budget, still counts as present.
struct CapacityUse {
    Int capacity = 0, use = 0;
    bool any() const { return capacity > 0 || use > 0; }
};

// What the namespaces add up to for the cluster part.
struct ClusterTotals {
    // Keyed by node and summed over the namespaces, so a node serving two namespaces has one
    // combined count.
    NodeDict<Int> device_counts;
    CapacityUse memory, indexes_memory, pmem_index, flash_index, pmem_sindex, flash_sindex;
    Int shmem_index = 0, shmem_sindex = 0, set_index = 0;
    DataSums data_device, data_pmem, data_memory;
};

// ------------------------------------------------------------ per namespace

// A namespace's usable per-node maps of one input, in node order.
// The node keys and maps point into the input.
using Nodes = std::vector<std::pair<const Value*, const Value*>>;

// Keeps failed and empty replies out of the sums and also out of the node counts that averages
// divide by.
bool usable(const Value& v) { return v.is_map() && !v.empty(); }

Nodes usable_nodes(const Value& per_node) {
    Nodes out;
    if (!per_node.is_map()) return out;
    out.reserve(per_node.size());
    for (const auto& [node, v] : per_node.as_map())
        if (usable(v)) out.emplace_back(&node, &v);
    return out;
}

bool any_usable(const Value& per_node) {
    if (per_node.is_map())
        for (const auto& [_, v] : per_node.as_map())
            if (usable(v)) return true;
    return false;
}

// The key is chosen per node, so nodes that report the same figure under different names still add
// up. A node whose first present key is unreadable adds 0.
Int sum_first(const Nodes& nodes, std::initializer_list<std::string_view> keys) {
    Int sum = 0;
    for (const auto& [_, m] : nodes) sum += first_int(*m, keys).value_or(0);
    return sum;
}

bool is_device_key(std::string_view key) {
    for (std::string_view plain : {"storage-engine.device", "device", "storage-engine.file", "file", "dev"})
        if (key == plain) return true;
    for (std::string_view prefix : {"storage-engine.device[", "storage-engine.file["}) {
        // The length test refuses empty brackets and keeps the substr length below from being
        // negative. "storage-engine.device[12]" leaves "12" and passes; a key with anything after
        // the "]" is refused by the last-character test.
        if (key.size() <= prefix.size() + 1 || key.substr(0, prefix.size()) != prefix || key.back() != ']') continue;
        std::string_view digits = key.substr(prefix.size(), key.size() - prefix.size() - 1);
        if (digits.find_first_not_of("0123456789") == std::string_view::npos) return true;
    }
    return false;
}

// The devices a node's namespace lists; an empty entry lists none.
Int device_count(const Value& stats) {
    // The caller must pass a map; devices() does, since it walks usable nodes. A value may list
    // several devices, so "/dev/a,/dev/b" counts as 2, and blank pieces are skipped.
    Int count = 0;
    for (const auto& [key, value] : stats.as_map()) {
        if (!is_device_key(key.str())) continue;
        for (const std::string& device : split(value.str(), ","))
            if (!trim_view(device).empty()) ++count;
    }
    return count;
}

// Looks for the first pair of neighbours that differ; a list with no entry or one entry counts as
// equal.
bool all_equal(const std::vector<Int>& v) { return std::adjacent_find(v.begin(), v.end(), std::not_equal_to<>()) == v.end(); }

// Keeps the order in which values were first seen. The search is linear, which suits the short
// lists here.
template <class T>
void add_distinct(std::vector<T>& list, const T& v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Summarises one namespace into its record while adding to the cluster's counters and totals.
// Those three are held by reference and the node lists point into the input maps, so all of them
// must outlive the object. Call run() once, since a second call would add the same namespace to
// the totals again.
class NamespaceSummary {
public:
    NamespaceSummary(const Value& stats, const Value& configs, SummaryNamespaceDict& rec, SummaryClusterDict& cluster,
                     ClusterTotals& totals)
        : nodes_(usable_nodes(stats)), configs_(usable_nodes(configs)), rec_(rec), cluster_(cluster), totals_(totals) {}

    void run() {
        // The rest relies on at least one node: node_value reads the front entry and the averages
        // divide by the node count. A namespace without usable nodes is therefore not counted in
        // ns_count either.
        if (nodes_.empty()) return;
        devices();
        memory();
        // The three index steps return the bytes they hold in memory, which index_budget compares
        // with the budget, so they must run before it.
        Int pi_use = primary_index();
        Int si_use = secondary_index();
        Int set_use = set_index();
        index_budget(pi_use, si_use, set_use);
        data_storage();
        figures();
    }

private:
    // The text of the first node with statistics, "" when it lacks the field.
    std::string node_value(std::string_view key) const { return text_at(*nodes_.front().second, key); }

    void devices() {
        std::vector<Int> counts;
        Int total = 0;
        for (const auto& [node, stats] : nodes_) {
            Int n = device_count(*stats);
            counts.push_back(n);
            total += n;
            // Done before the early return below, so a node without devices still has an entry of
            // 0 and takes part in the cluster's comparison of counts.
            totals_.device_counts[node->str()] += n;
        }
        if (total <= 0) return;
        rec_.devices_total = total;
        // Averaged over the nodes with statistics: 7 devices on 2 nodes are 3.5 and give 4, while
        // 5 devices are 2.5 and give 2.
        rec_.devices_per_node = round_half_even(static_cast<double>(total) / static_cast<double>(nodes_.size()));
        rec_.device_count_same_across_nodes = all_equal(counts);
    }

    void memory() {
        Int size = sum_first(nodes_, {"memory-size"});
        Int used = sum_first(nodes_, {"memory_used_bytes"});
        // Without a configured size there is no percentage to give, and the use is kept out of the
        // cluster's sum too, so that capacity and use there cover the same namespaces.
        if (size <= 0) return;
        rec_.usage["memory_data_and_indexes"] = usage_record(size, used);
        totals_.memory.capacity += size;
        totals_.memory.use += used;
    }

    // Whether an index held in shared memory records its capacity too.
    enum class ShmemRecord { Usage, UsedOnly };

    // Stores one index's record by its backing and adds it to the cluster's
    // sums, where shared memory counts only the use.
    void store_index(const std::string& type, const CapacityUse& cu, const std::string& suffix, ShmemRecord shmem_record,
                     CapacityUse& pmem, CapacityUse& flash, Int& shmem) {
        // The type doubles as the start of the usage key: "flash" with "_index" gives
        // "flash_index". Any other type, including the "" of a server that reports none, is
        // recorded as shmem.
        if (flash_or_pmem(type)) {
            rec_.usage[type + suffix] = usage_or_used(cu.capacity, cu.use);
            // Just two types reach this line, so whatever is not "pmem" is "flash".
            CapacityUse& t = type == "pmem" ? pmem : flash;
            t.capacity += cu.capacity;
            t.use += cu.use;
        } else {
            rec_.usage["shmem" + suffix] =
                shmem_record == ShmemRecord::Usage ? usage_or_used(cu.capacity, cu.use) : used_only(cu.use);
            shmem += cu.use;
        }
    }

    // The primary index's use, 0 when it is not held in memory.
    Int primary_index() {
        // The first node's type stands for the whole namespace, while capacity comes from the
        // configurations and use from the statistics of all usable nodes.
        std::string type = node_value("index-type");
        CapacityUse cu{sum_first(configs_, {"index-type.mounts-budget", "index-type.mounts-size-limit"}),
                       sum_first(nodes_, {"index_used_bytes", "index_pmem_used_bytes", "index_flash_used_bytes",
                                          "memory_used_index_bytes"})};
        // With neither a budget nor any use, index_type stays unset and no usage record is made.
        if (cu.any()) {
            rec_.index_type = type;
            store_index(type, cu, "_index", ShmemRecord::Usage, totals_.pmem_index, totals_.flash_index, totals_.shmem_index);
        }
        return flash_or_pmem(type) ? 0 : cu.use;
    }

    // Works like primary_index, with two differences: the type is not stored in the record, and an
    // index in shared memory records its use alone even when a mounts budget is configured.
    Int secondary_index() {
        std::string type = node_value("sindex-type");
        CapacityUse cu{sum_first(configs_, {"sindex-type.mounts-budget", "sindex-type.mounts-size-limit"}),
                       sum_first(nodes_, {"sindex_used_bytes", "sindex_pmem_used_bytes", "sindex_flash_used_bytes",
                                          "memory_used_sindex_bytes"})};
        if (cu.any())
            store_index(type, cu, "_sindex", ShmemRecord::UsedOnly, totals_.pmem_sindex, totals_.flash_sindex,
                        totals_.shmem_sindex);
        return flash_or_pmem(type) ? 0 : cu.use;
    }

    // The set index has no backing type, so its use is returned in full and counts towards the
    // memory budget.
    Int set_index() {
        Int use = sum_first(nodes_, {"set_index_used_bytes", "memory_used_set_index_bytes"});
        if (use > 0) {
            rec_.usage["set_index"] = used_only(use);
            totals_.set_index += use;
        }
        return use;
    }

    // With a budget of 1000, a primary index of 300, a secondary index on flash (passed as 0) and
    // a set index of 100, the use is 400, or 40 percent. Without a budget nothing is recorded or
    // added to the cluster.
    void index_budget(Int pi_use, Int si_use, Int set_use) {
        Int budget = sum_first(configs_, {"indexes-memory-budget"});
        if (budget <= 0) return;
        Int use = pi_use + si_use + set_use;
        rec_.usage["indexes_memory"] = usage_record(budget, use);
        totals_.indexes_memory.capacity += budget;
        totals_.indexes_memory.use += use;
    }

    void data_storage() {
        DataSums sums;
        for (const auto& [_, stats] : nodes_) {
            Int size = first_int(*stats, {"data_total_bytes", "device_total_bytes", "pmem_total_bytes",
                                          "total-bytes-disk"}).value_or(0);
            Int used = first_int(*stats, {"data_used_bytes", "device_used_bytes", "pmem_used_bytes",
                                          "used-bytes-disk"}).value_or(0);
            Int avail_pct = first_int(*stats, {"data_avail_pct", "device_available_pct", "pmem_available_pct",
                                               "available_pct"}).value_or(0);
            // Free bytes are worked out per node, so larger nodes weigh more in the final
            // percentage. The division drops the fraction: 999 bytes at 45 percent give 44955 /
            // 100 = 449.
            sums.add({size, used, size * avail_pct / 100});
        }
        if (sums.total <= 0) return;
        std::string engine = node_value("storage-engine");
        DataSums* cluster_sums = engine == "device" ? &totals_.data_device
                                 : engine == "pmem" ? &totals_.data_pmem
                                 : engine == "memory" ? &totals_.data_memory
                                                      : nullptr;
        // An engine outside these three has no cluster sum to go to, so the namespace gets no data
        // record either. This keeps the namespace and cluster parts in agreement.
        if (!cluster_sums) return;
        rec_.usage["data_" + engine] = sums.record();
        cluster_sums->add(sums);
    }

    // The compression ratio is the highest that any node reports, and stays unset when none is
    // above 0.
    void figures() {
        double ratio = 0.0;
        for (const auto& [_, stats] : nodes_)
            ratio = std::max(ratio, first_float(*stats, {"data_compression_ratio", "device_compression_ratio",
                                                         "pmem_compression_ratio"}).value_or(0.0));
        if (ratio > 0) rec_.compression_ratio = ratio;

        // Lists each distinct factor once, so more than one entry shows that nodes disagree. A
        // node without a readable factor adds 0.
        for (const auto& [_, stats] : nodes_)
            add_distinct(rec_.repl_factor, first_int(*stats, {"repl-factor", "replication-factor"}).value_or(0));

        double cache_sum = 0;
        bool every_node = true;
        for (const auto& [_, stats] : nodes_) {
            auto pct = first_float(*stats, {"cache_read_pct", "cache-read-pct"});
            every_node = every_node && pct;
            cache_sum += pct.value_or(0);
        }
        // Set when each node reported a figure, since a partial mean would mislead. It is rounded
        // down: 91 and 94 average 92.5 and give 92.
        if (every_node) rec_.cache_read_pct = static_cast<Int>(std::floor(cache_sum / static_cast<double>(nodes_.size())));

        cluster_.ns_count += 1;
        Int objects = sum_first(nodes_, {"master_objects", "master-objects"});
        // A namespace is active when its nodes together report at least one master object;
        // otherwise master_objects stays unset.
        if (objects > 0) {
            rec_.master_objects = objects;
            cluster_.active_ns += 1;
        }
        for (const auto& [_, stats] : nodes_)
            if (int_at(*stats, "rack-id").value_or(0) > 0) rec_.rack_aware = true;
    }

    Nodes nodes_;
    Nodes configs_;
    SummaryNamespaceDict& rec_;
    SummaryClusterDict& cluster_;
    ClusterTotals& totals_;
};

// ------------------------------------------------------------ cluster part

void cluster_totals(SummaryClusterDict& c, const ClusterTotals& t, const Value& service_stats) {
    Int devices = 0;
    std::vector<Int> counts;
    for (const auto& [_, n] : t.device_counts) {
        devices += n;
        counts.push_back(n);
    }
    c.device_count = devices;
    // Counts every entry of the service statistics, whatever its value, so this divisor may differ
    // from the number of nodes in device_counts.
    size_t nodes = service_stats.is_map() ? service_stats.size() : 0;
    if (devices > 0) {
        if (nodes > 0) c.device_count_per_node = round_half_even(static_cast<double>(devices) / static_cast<double>(nodes));
        c.device_count_same_across_nodes = all_equal(counts);
    }
    if (t.memory.capacity > 0) c.usage["memory_data_and_indexes"] = usage_record(t.memory.capacity, t.memory.use);
    if (t.indexes_memory.capacity > 0)
        c.usage["indexes_memory"] = usage_record(t.indexes_memory.capacity, t.indexes_memory.use);
    // These names match the "data_" plus engine keys of the namespace records. As there, a kind of
    // storage without a total is left out, which also avoids a division by 0.
    for (const auto& [name, sums] : {std::pair{"data_memory", &t.data_memory}, std::pair{"data_device", &t.data_device},
                                     std::pair{"data_pmem", &t.data_pmem}})
        if (sums->total > 0) c.usage[name] = sums->record();
    for (const auto& [name, cu] : {std::pair{"pmem_index", &t.pmem_index}, std::pair{"flash_index", &t.flash_index},
                                   std::pair{"pmem_sindex", &t.pmem_sindex}, std::pair{"flash_sindex", &t.flash_sindex}})
        if (cu->any()) c.usage[name] = usage_or_used(cu->capacity, cu->use);
    for (const auto& [name, use] : {std::pair{"shmem_index", t.shmem_index}, std::pair{"shmem_sindex", t.shmem_sindex},
                                    std::pair{"set_index", t.set_index}})
        if (use > 0) c.usage[name] = used_only(use);

    // A plain mean over the nodes that report the figure: 20 and 40 percent free give 30 free and
    // 70 used. Nodes without it are left out rather than counted as 0.
    double free_sum = 0;
    size_t reporting = 0;
    if (service_stats.is_map())
        for (const auto& [_, stats] : service_stats.as_map())
            if (auto pct = int_at(stats, "system_free_mem_pct")) {
                free_sum += static_cast<double>(*pct);
                ++reporting;
            }
    if (reporting > 0) {
        double mean = free_sum / static_cast<double>(reporting);
        c.usage["system_memory"] = {.avail_pct = mean, .used_pct = 100 - mean};
    }
}

// Collects the distinct values across nodes, so a list longer than one shows a cluster whose nodes
// differ. A node whose statistics lack a readable cluster_size adds 0.
void cluster_lists(SummaryClusterDict& c, const Value& service_stats, const Value& metadata) {
    if (service_stats.is_map())
        for (const auto& [_, stats] : service_stats.as_map())
            if (stats.is_map()) add_distinct(c.cluster_size, int_at(stats, "cluster_size").value_or(0));
    auto each = [&](const char* part, auto&& fn) {
        const Value& m = metadata.get(Value(part));
        if (m.is_map())
            for (const auto& [_, v] : m.as_map()) fn(v);
    };
    each("cluster_name", [&](const Value& v) {
        // A cluster name of "null" stands for no name and is not listed.
        if (v.str() != "null") add_distinct(c.cluster_name, v.str());
    });
    each("server_version", [&](const Value& v) { add_distinct(c.server_version, v.str()); });
    each("os_version", [&](const Value& v) { add_distinct(c.os_version, text_at(v, "description")); });
}

// {node: {ns: v}} -> {ns: {node: v}}; failed nodes and namespaces left out,
// a namespace that only failed kept with no nodes.
Value key_first(const Value& node_first) {
    Map out;
    if (node_first.is_map())
        for (const auto& [node, per_ns] : node_first.as_map()) {
            if (!per_ns.is_map()) continue;
            for (const auto& [ns, v] : per_ns.as_map()) {
                // The namespace's entry is created before the error check, which is how one that
                // failed everywhere stays with an empty map. {n1: {a: 1}, n2: {a: error, b:
                // error}} becomes {a: {n1: 1}, b: {}}.
                Value& per_node = out[ns];
                if (!per_node.is_map()) per_node = Value::empty_map();
                if (!v.is_error()) per_node.as_map().set(node, v);
            }
        }
    return Value(std::move(out));
}

// One node with a count other than 0 is enough; a missing or unreadable count reads as 0.
bool any_node_migrating(const Value& per_node) {
    for (const auto& [_, stats] : usable_nodes(per_node))
        if (first_int(*stats, {"migrate_tx_partitions_remaining", "migrate-tx-partitions-remaining"}).value_or(0) != 0)
            return true;
    return false;
}

// One node whose feature value is exactly the text "true" turns this on for the whole cluster.
bool compression_enabled(const Value& feature_keys) {
    if (feature_keys.is_map())
        for (const auto& [_, keys] : feature_keys.as_map())
            if (keys.is_map() && keys.get(Value("zvdb-compression")) == Value("true")) return true;
    return false;
}

// ------------------------------------------------------------ data-usage estimate

// Bytes of index and metadata each record costs on servers before 8.0.
constexpr double RECORD_OVERHEAD = 35;
// Applies to builds from SERVER_39_BYTE_OVERHEAD_FIRST_VERSION until
// SERVER_NO_BYTE_OVERHEAD_FIRST_VERSION, from which nothing is subtracted.
constexpr double RECORD_OVERHEAD_FROM_6_0 = 39;

// Gives -1 for a missing or unreadable factor, to keep it apart from a reported 0: the caller
// throws on the first and skips the node on the second.
Int replication_factor(const Value& stats) {
    const Value* v = first_entry(stats, {"effective_replication_factor", "replication-factor", "repl-factor"});
    return v ? as_int(*v).value_or(-1) : -1;
}

// Dividing used bytes by this ratio gives the size before compression: 500 bytes at 0.5 are 1000.
// A missing, zero or negative ratio becomes 1.0, so the division leaves the size unchanged.
double compression_ratio(const Value& stats) {
    double ratio = first_float(stats, {"data_compression_ratio", "pmem_compression_ratio", "device_compression_ratio"})
                       .value_or(1.0);
    return ratio > 0 ? ratio : 1.0;
}

// The node's share of unique data, or nothing when its build is unknown.
std::optional<double> node_unique_data(const Value& stats, Int factor, const Value& build) {
    Int master_objects = first_int(stats, {"master_objects", "master-objects"}).value_or(0);
    double data_bytes =
        first_float(stats, {"data_used_bytes", "device_used_bytes", "pmem_used_bytes"}).value_or(0.0) /
        compression_ratio(stats);
    double memory_bytes = 0;
    // The memory figures stand in when the node reports no data bytes, so data is not counted from
    // both sources.
    if (data_bytes == 0)
        memory_bytes = first_float(stats, {"memory_used_index_bytes"}).value_or(0.0) +
                       first_float(stats, {"memory_used_data_bytes"}).value_or(0.0);
    if (!build.is_text() || build.as_text().empty()) return std::nullopt;
    try {
        // The factor must not be 0; the caller skips such nodes. With 2000000 uncompressed bytes,
        // factor 2 and 1000 master objects at 39 bytes, the share is 1000000 - 39000 = 961000.
        // Master objects are already unique, so the overhead is not divided by the factor.
        double share = (memory_bytes + data_bytes) / static_cast<double>(factor);
        // The higher version is tested first, because a build that passes it would also pass the
        // 39-byte test below.
        if (version_at_least(build.as_text(), SERVER_NO_BYTE_OVERHEAD_FIRST_VERSION)) return share;
        double overhead = version_at_least(build.as_text(), SERVER_39_BYTE_OVERHEAD_FIRST_VERSION)
                              ? RECORD_OVERHEAD_FROM_6_0
                              : RECORD_OVERHEAD;
        return share - static_cast<double>(master_objects) * overhead;
    } catch (const VersionCompareError&) {
        return std::nullopt;  // a build that compares with no version is as good as none
    }
}

}  // namespace

// Takes namespace-first maps, unlike create_summary's own inputs. ReplicationFactorError leaves
// the summary partly filled, since namespaces handled before the throw already have their figure.
void compute_license_data_size(const Value& namespace_stats, const Value& server_builds, SummaryDict& summary) {
    std::set<std::string> without_build;
    double cluster_sum = 0;
    if (namespace_stats.is_map())
        for (const auto& [ns_key, per_node] : namespace_stats.as_map()) {
            if (!per_node.is_map() || per_node.empty()) continue;
            std::string ns = ns_key.str();
            Int kept_factor = 1;
            double unique = 0;
            for (const auto& [node, stats] : usable_nodes(per_node)) {
                Int factor = replication_factor(*stats);
                if (factor == 0) continue;
                if (factor < 0) throw ReplicationFactorError("unable to determine cluster replication factor");
                if (kept_factor != 1 && kept_factor != factor)
                    throw ReplicationFactorError("different replication factor found across nodes for namespace " +
                                                 ns);
                kept_factor = factor;
                auto share = node_unique_data(*stats, factor, server_builds.get(*node));
                if (!share) {
                    // The node adds nothing to the estimate. The set names it once in the warning
                    // even if several namespaces meet it, and keeps the names sorted.
                    without_build.insert(node->str());
                    continue;
                }
                unique += *share;
            }
            // Many small records can make the overhead larger than the data: a share of 20000 with
            // 1000 objects at 35 bytes gives -15000. Clamping before the cluster sum keeps one
            // namespace from lowering the others.
            if (unique < 0) {
                logger().debug("Namespace '" + ns + "' unique data is negative (" + format_float(unique) +
                               "), clamping to 0");
                unique = 0;
            }
            summary.NAMESPACES[ns].license_data.latest = round_half_even(unique);
            // Adds the unrounded value, so the cluster figure may differ from the sum of the
            // namespace figures: 10.5 and 20.5 are shown as 10 and 20, but add up to 31.
            cluster_sum += unique;
        }
    if (!without_build.empty()) {
        std::string hosts;
        for (const auto& h : without_build) hosts += (hosts.empty() ? "" : ", ") + h;
        logger().warning("Could not find host(s) " + hosts +
                         " in build responses; license usage may be under-reported");
    }
    summary.CLUSTER.license_data.latest = round_half_even(cluster_sum);
}

SummaryDict create_summary(Value& service_stats, Value& namespace_stats, const Value& xdr_dc_stats,
                           const Value& metadata, const Value& service_configs, const Value& ns_configs,
                           const Value& security_configs, const Value& feature_keys) {
    std::vector<std::string> features = _find_features_for_cluster(service_stats, namespace_stats, xdr_dc_stats,
                                                                   service_configs, ns_configs, security_configs);
    Value ns_stats = key_first(namespace_stats);
    Value ns_config = key_first(ns_configs);
    // Names come from the turned statistics, so a namespace that failed on every node still gets a
    // record. The call below is the overload that takes names and prepares the summary to be
    // filled.
    std::vector<std::string> names;
    for (const auto& [ns, _] : ns_stats.as_map()) names.push_back(ns.str());
    SummaryDict summary = create_summary(names);
    SummaryClusterDict& cluster = summary.CLUSTER;

    compute_license_data_size(ns_stats, metadata.get(Value("server_build")), summary);

    bool compression = compression_enabled(feature_keys);
    cluster.compression_enabled = compression;
    for (const auto& [ns, per_node] : ns_stats.as_map()) {
        SummaryNamespaceDict& rec = summary.NAMESPACES[ns.str()];
        // Sets both flags together and never clears the cluster's, so one migrating namespace
        // marks the whole cluster.
        if (any_node_migrating(per_node)) rec.migrations_in_progress = cluster.migrations_in_progress = true;
        // The cluster-wide answer is copied to namespaces with at least one usable node; the
        // others keep their initial value.
        if (any_usable(per_node)) rec.compression_enabled = compression;
    }

    cluster.active_features = std::move(features);
    cluster_lists(cluster, service_stats, metadata);

    // One object gathers all the namespaces; cluster_totals reads it after the loop has finished.
    ClusterTotals totals;
    for (const auto& [ns, per_node] : ns_stats.as_map())
        NamespaceSummary(per_node, ns_config.get(ns), summary.NAMESPACES[ns.str()], cluster, totals).run();
    cluster_totals(cluster, totals, service_stats);
    return summary;
}

}  // namespace zv
