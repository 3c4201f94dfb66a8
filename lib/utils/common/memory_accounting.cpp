/*
 * Computes a node's memory picture in three steps. aggregate_ns_memory_stats sums namespace
 * figures per node, derive_memory_stats adds byte and percentage figures to the service statistics
 * in place, and derive_memory_headline combines both into one row per node. The headline reads
 * keys the other two write, such as heap_allocated_bytes and shmem_alloc_bytes, so they must run
 * first. Raw figures are summed or converted through coerce, which bounds them, and computed
 * results are stored as text.
 */
#include "lib/utils/common/memory_accounting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "lib/utils/common/stat_values.h"
#include "lib/utils/constants.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

using stat_values::entry;

// The coerced figure, or nothing when the value is no usable number.
std::optional<Int> coerce(const Value* v) {
    // Null stands for a missing statistic, which lets callers pass the result of entry straight
    // in.
    if (!v) return std::nullopt;
    std::optional<Int> out;
    if (v->is_int()) {
        out = v->as_int();
    } else if (v->is_bool()) {
        out = v->as_bool() ? 1 : 0;
    } else if (v->is_text() || v->is_double()) {
        // Text is tried as a whole number first, so large integers are not rounded by a detour
        // through double.
        if (v->is_text())
            if (auto i = convert_value(*v, ValueType::Int)) out = i->as_int();
        if (!out)
            if (auto d = stat_values::as_float(*v); d && std::fabs(*d) < 1e30) out = static_cast<Int>(std::trunc(*d));
    }
    // The bound itself is still accepted. It also leaves room for the later products by 100 and
    // 1024: 2^70 times 1024 is 2^80.
    if (out && (*out > MEMORY_STAT_BOUND || *out < -MEMORY_STAT_BOUND)) return std::nullopt;
    return out;
}

// Whole must not be 0; the callers check this first. Multiplying before dividing keeps the
// fraction: 3 of 8 gives 300 / 8, so "37.5".
std::string pct_text(Int part, Int whole) {
    return format_float(static_cast<double>(static_cast<long double>(part * 100) / static_cast<long double>(whole)));
}

// The aggregate's keys in the order the sheets list them.
enum AggKey {
    INDEX_USED, SINDEX_USED, SET_INDEX_USED, SHMEM_ALLOC, PI_ALLOC, SI_ALLOC, SET_ALLOC, DATA_ALLOC,
    DATA_IN_MEMORY_USED, STOP_WRITES_SYS_MEMORY_PCT, TOTAL_ALLOC, TOTAL_USED, AGG_KEY_COUNT
};
constexpr std::array<std::string_view, AGG_KEY_COUNT> AGG_KEY_NAMES = {
    "index_used_bytes", "sindex_used_bytes", "set_index_used_bytes", "shmem_alloc_bytes",
    "pi_alloc_bytes",   "si_alloc_bytes",    "set_alloc_bytes",      "data_alloc_bytes",
    "data_in_memory_used_bytes", "stop_writes_sys_memory_pct", "total_alloc_bytes", "total_used_bytes"};

using Aggregate = std::array<std::optional<Int>, AGG_KEY_COUNT>;

// A statistic that is present but unusable still creates the key, with 0 added; a missing one
// leaves the key unset. This keeps "reported as nothing" apart from "not reported".
void add_to(Aggregate& agg, AggKey key, const Value* v) {
    if (!v) return;
    agg[key] = agg[key].value_or(0) + int_or_zero(*v);
}

// A type that flash_or_pmem does not recognise counts as RAM.
bool ram_backed(const Value& ns, std::string_view type_key) {
    return !stat_values::flash_or_pmem(stat_values::text_at(ns, type_key));
}

void add_namespace(Aggregate& agg, const Value& ns, bool fold_memory_data) {
    if (ram_backed(ns, "index-type")) add_to(agg, INDEX_USED, entry(ns, "index_used_bytes"));
    if (ram_backed(ns, "sindex-type")) add_to(agg, SINDEX_USED, entry(ns, "sindex_used_bytes"));
    add_to(agg, SET_INDEX_USED, entry(ns, "set_index_used_bytes"));
    // The index and sindex allocations are added twice on purpose: once to the combined shared
    // memory figure and once to their own keys.
    add_to(agg, SHMEM_ALLOC, entry(ns, "index_shmem_alloc_bytes"));
    add_to(agg, SHMEM_ALLOC, entry(ns, "sindex_shmem_alloc_bytes"));
    add_to(agg, PI_ALLOC, entry(ns, "index_shmem_alloc_bytes"));
    add_to(agg, SI_ALLOC, entry(ns, "sindex_shmem_alloc_bytes"));
    add_to(agg, SET_ALLOC, entry(ns, "set_index_alloc_bytes"));
    if (stat_values::text_at(ns, "storage-engine") == "memory") {
        const Value* data_total = entry(ns, "data_total_bytes");
        add_to(agg, DATA_ALLOC, data_total);
        // Folding touches the shared memory figure alone. The total allocation is summed from the
        // separate keys, so the data is not counted twice there.
        if (fold_memory_data) add_to(agg, SHMEM_ALLOC, data_total);
        add_to(agg, DATA_IN_MEMORY_USED, entry(ns, "data_used_bytes"));
    }
    // The lowest threshold among the namespaces wins, so 90 and 70 give 70. Values outside 1 to
    // 100 are ignored and cannot become the minimum.
    if (auto pct = coerce(entry(ns, "stop-writes-sys-memory-pct")); pct && *pct >= 1 && *pct <= 100)
        agg[STOP_WRITES_SYS_MEMORY_PCT] = std::min(agg[STOP_WRITES_SYS_MEMORY_PCT].value_or(*pct), *pct);
}

// Empty when none of the keys is set, so a total is absent rather than 0.
std::optional<Int> sum_present(const Aggregate& agg, std::initializer_list<AggKey> keys) {
    std::optional<Int> sum;
    for (AggKey k : keys)
        if (agg[k]) sum = sum.value_or(0) + *agg[k];
    return sum;
}

Value aggregate_node(const Value& namespaces, bool fold_memory_data) {
    Aggregate agg;
    for (const auto& [_, ns] : namespaces.as_map())
        if (ns.is_map()) add_namespace(agg, ns, fold_memory_data);
    // Data allocation alone gives no total; at least one of the three index allocations must have
    // been reported.
    if (agg[PI_ALLOC] || agg[SI_ALLOC] || agg[SET_ALLOC])
        agg[TOTAL_ALLOC] = sum_present(agg, {PI_ALLOC, SI_ALLOC, SET_ALLOC, DATA_ALLOC});
    agg[TOTAL_USED] = sum_present(agg, {INDEX_USED, SINDEX_USED, SET_INDEX_USED, DATA_IN_MEMORY_USED});
    Map out;
    for (size_t k = 0; k < AGG_KEY_COUNT; ++k)
        if (agg[k]) out.set(Value(AGG_KEY_NAMES[k]), Value(int_to_string(*agg[k])));
    return Value(std::move(out));
}

// The static value outlives the call, so callers can bind a reference to it in place of a missing
// map.
const Value& empty_map() {
    static const Value empty = Value::empty_map();
    return empty;
}

void set_text(Map& m, std::string_view key, std::string text) { m.set(Value(key), Value(std::move(text))); }

}  // namespace

Int int_or_zero(const Value& value) { return coerce(&value).value_or(0); }

Int cgroup_limit_or_zero(const Value& value) {
    Int v = int_or_zero(value);
    return v > 0 && v < CGROUP_NO_LIMIT_THRESHOLD ? v : 0;
}

// Names come by value because they are sorted and cut here. With limit 3, five names a to e give
// "all 5 nodes" for a total of 5, and "a, b, c and 2 more" for a total of 9. A list within the
// limit is written out even when it covers all nodes.
std::string summarize_nodes(std::vector<std::string> names, size_t total, size_t limit) {
    std::sort(names.begin(), names.end());
    if (names.size() <= limit) return join(names, ", ");
    if (total != 0 && names.size() >= total) return "all " + std::to_string(total) + " nodes";
    const size_t more = names.size() - limit;
    names.resize(limit);
    return join(names, ", ") + " and " + std::to_string(more) + " more";
}

Value aggregate_ns_memory_stats(const Value& ns_stats, const Value& editions) {
    Map out;
    if (!ns_stats.is_map()) return Value(std::move(out));
    for (const auto& [node, namespaces] : ns_stats.as_map()) {
        if (!namespaces.is_map()) continue;
        std::string edition = stat_values::text_at(editions, node.str());
        bool fold = edition == EDITION_VALORUM || edition == EDITION_SARTINE;
        // A node whose namespaces is a map gets an entry even if that is empty; a node with any
        // other value is left out, and the headline then reports it as missing.
        out.set(node, aggregate_node(namespaces, fold));
    }
    return Value(std::move(out));
}

bool node_reports_memory_alloc_stats(const Value& build) {
    if (!build.is_text() || build.as_text().empty()) return false;
    try {
        return version_at_least(build.as_text(), SERVER_MEMORY_ALLOC_STATS_FIRST_VERSION);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> nodes_missing_memory_alloc_stats(const Value& builds) {
    std::vector<std::string> out;
    if (!builds.is_map()) return out;
    for (const auto& [node, build] : builds.as_map())
        if (!node_reports_memory_alloc_stats(build)) out.push_back(node.str());
    return out;
}

Value& derive_memory_stats(Value& stats) {
    if (!stats.is_map()) return stats;
    for (auto& [node, s] : stats.as_map()) {
        if (!s.is_map()) continue;
        Map& m = s.as_map();
        // Zero is kept here, so "0" kbytes gives "0" bytes and "4" gives "4096". An unusable
        // figure adds no byte key.
        for (std::string_view base :
             {"system_free_mem", "host_free_mem", "heap_allocated", "heap_active", "heap_mapped", "system_thp_mem"})
            if (auto kb = coerce(entry(s, std::string(base) + "_kbytes")))
                set_text(m, std::string(base) + "_bytes", int_to_string(*kb * 1024));
        // Removed first so that the key can only come from a positive kbytes figure; a value
        // already in the statistics would otherwise survive an unusable one.
        m.erase(Value("host_total_mem_bytes"));
        if (auto kb = coerce(entry(s, "host_total_mem_kbytes")); kb && *kb > 0)
            set_text(m, "host_total_mem_bytes", int_to_string(*kb * 1024));
        const Value* limit_value = entry(s, "cgroup_memory_limit_bytes");
        // The pointer is turned into a number before the map is written to again.
        Int limit = limit_value ? cgroup_limit_or_zero(*limit_value) : 0;
        if (limit > 0) set_text(m, "cgroup_memory_limit_effective_bytes", int_to_string(limit));
        Int used = coerce(entry(s, "cgroup_memory_used_bytes")).value_or(0);
        if (used > 0 && limit > 0) set_text(m, "cgroup_memory_used_pct", pct_text(used, limit));
    }
    return stats;
}

MemoryHeadline derive_memory_headline(const Value& stats, const Value& configs, const Value& ns_agg,
                                      const std::optional<Value>& builds,
                                      const std::optional<std::vector<std::string>>& nodes) {
    MemoryHeadline out;
    std::vector<std::string> order;
    if (nodes) {
        order = *nodes;
    } else if (stats.is_map()) {
        for (const auto& [node, _] : stats.as_map()) order.push_back(node.str());
    }
    for (const auto& node : order) {
        const Value& s = stats.get(Value(node));
        // A node without a statistics map gets no row and appears in none of the three lists.
        if (!s.is_map()) continue;
        const Value& config_value = configs.get(Value(node));
        const Value& config = config_value.is_map() ? config_value : empty_map();
        const Value& agg_value = ns_agg.get(Value(node));
        bool agg_known = agg_value.is_map();
        if (!agg_known) out.missing_ns_stats.push_back(node);
        const Value& agg = agg_known ? agg_value : empty_map();
        bool alloc_known = !builds || node_reports_memory_alloc_stats(builds->get(Value(node)));
        bool tracked = lower(stat_values::text_at(config, "cgroup-mem-tracking")) == "true";
        Int limit = int_or_zero(s.get(Value("cgroup_memory_limit_effective_bytes")));
        bool untracked_limit = limit > 0 && !tracked;
        Int host_total = std::max<Int>(0, int_or_zero(s.get(Value("host_total_mem_bytes"))));
        // With a limit of 8 GiB on a 64 GiB host, a tracked limit gives a capacity of 8 GiB and an
        // untracked one 64 GiB.
        Int capacity = tracked && limit > 0 ? limit : host_total;
        // Empty statistics still produce a row, but say nothing about limits or capacity. A node
        // with an untracked limit goes to that list alone, even when its capacity is 0.
        if (!s.empty()) {
            if (untracked_limit)
                out.untracked_limits.push_back(node);
            else if (capacity == 0 && alloc_known)
                out.no_capacity.push_back(node);
        }
        Int shmem = std::max<Int>(0, int_or_zero(agg.get(Value("shmem_alloc_bytes"))));
        Int heap = std::max<Int>(0, int_or_zero(s.get(Value("heap_allocated_bytes"))));
        Int allocated = shmem + heap;
        // The sum is shown when both halves can be known. Without the aggregate or the allocation
        // statistics it would be the heap alone and look like a full total.
        bool allocated_shown = agg_known && alloc_known && !s.empty() && allocated > 0;

        Map row;
        if (capacity > 0) set_text(row, "capacity_bytes", int_to_string(capacity));
        if (heap > 0) set_text(row, "allocated_heap_bytes", int_to_string(heap));
        if (agg_known && alloc_known && shmem > 0) set_text(row, "allocated_shmem_bytes", int_to_string(shmem));
        if (allocated_shown) set_text(row, "allocated_bytes", int_to_string(allocated));
        if (allocated_shown && heap > 0) set_text(row, "allocated_heap_pct", pct_text(heap, allocated));
        // No percentage is given for an untracked limit, since the capacity then is the host's
        // total and not the limit.
        if (allocated_shown && capacity > 0 && !untracked_limit)
            set_text(row, "alloc_pct", pct_text(allocated, capacity));
        if (const Value* free_pct = entry(s, "system_free_mem_pct")) row.set(Value("free_pct"), *free_pct);
        if (const Value* stop = entry(agg, "stop_writes_sys_memory_pct"))
            row.set(Value("stop_writes_sys_memory_pct"), *stop);
        out.headline.as_map().set(Value(node), Value(std::move(row)));
    }
    return out;
}

}  // namespace zv
