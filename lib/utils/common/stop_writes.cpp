/*
 * Works out, for each node, the entries that compare a metric with the limit that may stop writes.
 * create_stop_writes_summary first gives each node a map, then merges configuration into
 * statistics, then runs the node, namespace and set passes, which look up statistics and
 * parameters in the same merged maps. Each pass builds a Limit once the figures it needs are
 * readable and hands it to add_entry, which decides whether it is stopping writes and stores the
 * result. active_stop_writes then needs just the stored verdicts.
 */
#include "lib/utils/common/stop_writes.h"

#include <optional>
#include <string>

#include "lib/utils/common/stat_values.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

using namespace stat_values;
using NodeEntries = KeyedDict<StopWritesEntryKey, StopWritesEntry>;

// Clock skew beyond this many milliseconds stops writes of an AP namespace
// that runs its supervisor, whatever the cluster-wide limit says.
constexpr Int AP_CLOCK_SKEW_STOP_WRITES_MS = 40000;

// The side of the threshold that counts as crossed: AtLeast for use that grows towards its limit,
// AtMost for free space that shrinks towards it. Equality counts as crossed in both.
enum class Trigger { AtLeast, AtMost };

// One comparison before its verdict. The flag points into the caller's maps, so a Limit must not
// outlive them; a null flag means the crossing alone decides, as for the set limits.
struct Limit {
    std::string metric;
    Int usage = 0;
    Value threshold;                     // Int or double
    std::optional<std::string> config;
    const Value* flag = nullptr;         // the namespace's flag text, when it has a say
    Trigger trigger = Trigger::AtLeast;
};

long double as_long_double(const Value& v) {
    return v.is_int() ? static_cast<long double>(v.as_int()) : static_cast<long double>(v.as_double());
}

// A threshold of 0 means no limit, so it stops nothing whatever the usage. Otherwise both the
// crossing and the flag must agree: usage 95 against an AtLeast threshold of 90 is a cause when
// the flag reads "true" in any letter case, but not when it reads "false". Both sides are widened
// to long double because a threshold may be an Int or a double.
bool is_stop_writes_cause(const Limit& l) {
    long double threshold = as_long_double(l.threshold);
    if (threshold == 0) return false;
    long double usage = static_cast<long double>(l.usage);
    bool crossed = l.trigger == Trigger::AtLeast ? usage >= threshold : usage <= threshold;
    if (!crossed) return false;
    return !l.flag || lower(l.flag->str()) == "true";
}

// Stores the entry even when the limit is not crossed, so that readers can see how close it is. A
// zero threshold leaves metric_threshold unset. The key holds the metric, which lets one namespace
// or set carry several entries; a namespace-wide entry uses "" as the set part of its key while
// its set field stays empty.
void add_entry(NodeEntries& entries, const std::string& ns, const std::optional<std::string>& set, Limit l) {
    StopWritesEntry e;
    e.metric = l.metric;
    e.metric_usage = Value(l.usage);
    e.stop_writes = is_stop_writes_cause(l);
    if (as_long_double(l.threshold) != 0) e.metric_threshold = l.threshold;
    e.config = l.config;
    e.namespace_ = ns;
    e.set = set;
    entries.set(StopWritesEntryKey{ns, set.value_or(""), l.metric}, std::move(e));
}

// (name, value) of the first listed key the map holds, when it reads as a
// whole number.
std::optional<std::pair<std::string, Int>> first_named_int(const Value& map,
                                                           std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
        // The first key present settles the search. If its value is no whole number the result is
        // empty, and later names are not tried.
        if (!entry(map, k)) continue;
        if (auto v = int_at(map, k)) return std::make_pair(std::string(k), *v);
        return std::nullopt;
    }
    return std::nullopt;
}

// total x pct / 100, unrounded.
Value fraction_of(Int total, Int pct) {
    // Multiplied as Int before dividing, so the product is exact: 1001 at 70 percent is 70070 /
    // 100 = 700.7. The fraction is kept, so a usage of 700 is still below that limit.
    return Value(static_cast<double>(static_cast<long double>(total * pct) / 100.0L));
}

// Node-wide limits that act per namespace: clock skew and system memory.
void add_node_limits(NodeEntries& entries, const Value& service, const Value& namespaces) {
    auto skew = int_at(service, "cluster_clock_skew_ms");
    auto skew_limit_sec = int_at(service, "cluster_clock_skew_stop_writes_sec");
    auto free_mem_pct = int_at(service, "system_free_mem_pct");
    // A node with service statistics may have no namespace map, and then there is no namespace to
    // attach these limits to.
    if (!namespaces.is_map()) return;
    for (const auto& [ns_key, ns] : namespaces.as_map()) {
        std::string name = ns_key.str();
        const Value* skew_flag = entry(ns, "clock_skew_stop_writes");
        if (skew && skew_limit_sec && skew_flag) {
            const Value* nsup = entry(ns, "nsup-period");
            // The fixed limit needs strong-consistency to read exactly "false" and an nsup-period
            // that is present and not "0". In the other cases the service's limit applies, turned
            // from seconds into the metric's milliseconds: 20 becomes 20000.
            bool ap_with_nsup = text_at(ns, "strong-consistency") == "false" && nsup && nsup->str() != "0";
            Int threshold = ap_with_nsup ? AP_CLOCK_SKEW_STOP_WRITES_MS : *skew_limit_sec * 1000;
            add_entry(entries, name, std::nullopt,
                      {.metric = "cluster_clock_skew_ms", .usage = *skew, .threshold = Value(threshold),
                       .flag = skew_flag});
        }
        auto sys_pct = int_at(ns, "stop-writes-sys-memory-pct");
        const Value* flag = entry(ns, "stop_writes");
        // The server reports free memory while the limit is on used memory, so the usage is the
        // complement: 8 percent free is entered as 92 and crosses a limit of 90. The metric keeps
        // the name of the statistic it came from.
        if (sys_pct && free_mem_pct && flag)
            add_entry(entries, name, std::nullopt,
                      {.metric = "system_free_mem_pct", .usage = 100 - *free_mem_pct, .threshold = Value(*sys_pct),
                       .config = "stop-writes-sys-memory-pct", .flag = flag});
    }
}

void add_namespace_limits(NodeEntries& entries, const std::string& name, const Value& ns) {
    const Value* flag = entry(ns, "stop_writes");
    // Without the server's own flag there is nothing to confirm a crossing, so the namespace gets
    // no entries from this function.
    if (!flag) return;

    // Names are listed by preference, and the name found becomes the entry's metric or config, so
    // the report shows the key this server uses. With 4 percent available and a minimum of 5, the
    // AtMost trigger counts as crossed.
    auto avail = first_named_int(ns, {"data_avail_pct", "device_available_pct", "pmem_available_pct"});
    auto min_avail = first_named_int(ns, {"storage-engine.stop-writes-avail-pct", "storage-engine.min-avail-pct"});
    if (avail && min_avail)
        add_entry(entries, name, std::nullopt,
                  {.metric = avail->first, .usage = avail->second, .threshold = Value(min_avail->second),
                   .config = min_avail->first, .flag = flag, .trigger = Trigger::AtMost});

    auto used = first_named_int(ns, {"data_used_bytes", "device_used_bytes", "pmem_used_bytes"});
    auto max_used = first_named_int(ns, {"storage-engine.stop-writes-used-pct", "storage-engine.max-used-pct"});
    auto total = first_int(ns, {"data_total_bytes", "device_total_bytes", "pmem_total_bytes"});
    if (used && max_used && total)
        add_entry(entries, name, std::nullopt,
                  {.metric = used->first, .usage = used->second, .threshold = fraction_of(*total, max_used->second),
                   .config = max_used->first, .flag = flag});

    auto mem_used = int_at(ns, "memory_used_bytes");
    auto mem_size = int_at(ns, "memory-size");
    auto mem_pct = int_at(ns, "stop-writes-pct");
    if (mem_used && mem_size && mem_pct)
        add_entry(entries, name, std::nullopt,
                  {.metric = "memory_used_bytes", .usage = *mem_used, .threshold = fraction_of(*mem_size, *mem_pct),
                   .config = "stop-writes-pct", .flag = flag});

    auto budget = int_at(ns, "indexes-memory-budget");
    // A budget of zero or less sets no limit. An index backed by flash or pmem takes nothing from
    // the memory budget and adds 0; the set index has no backing choice and is added in full. A
    // missing figure also adds 0.
    if (budget && *budget > 0) {
        Int usage = (flash_or_pmem(text_at(ns, "index-type")) ? 0 : int_at(ns, "index_used_bytes").value_or(0)) +
                    int_at(ns, "set_index_used_bytes").value_or(0) +
                    (flash_or_pmem(text_at(ns, "sindex-type")) ? 0 : int_at(ns, "sindex_used_bytes").value_or(0));
        add_entry(entries, name, std::nullopt,
                  {.metric = "indexes_memory_used", .usage = usage, .threshold = Value(*budget),
                   .config = "indexes-memory-budget", .flag = flag});
    }
}

// The (namespace, set) of a set entry: its tuple key, else its own fields.
std::pair<std::string, std::string> set_names(const Value& key, const Value& set) {
    // set_names prefers the key: a pair ("test", "users") gives both names without reading the
    // fields. Either name may come back as "" when the fields are missing.
    if (key.is_tuple() && key.size() == 2) return {key[0].str(), key[1].str()};
    const Value* ns = first_entry(set, {"ns_name", "ns"});
    const Value* name = first_entry(set, {"set_name", "set"});
    return {ns ? ns->str() : std::string(), name ? name->str() : std::string()};
}

void add_set_limits(NodeEntries& entries, const Value& key, const Value& set) {
    auto [ns, name] = set_names(key, set);
    auto used = first_named_int(set, {"data_used_bytes"});
    // Without data_used_bytes, memory_data_bytes is used unless it is missing or 0, in which case
    // device_data_bytes takes its place.
    if (!used) {
        used = first_named_int(set, {"memory_data_bytes"});
        if (!used || used->second == 0) used = first_named_int(set, {"device_data_bytes"});
    }
    auto size_limit = int_at(set, "stop-writes-size");
    if (used && size_limit)
        add_entry(entries, ns, name,
                  {.metric = used->first, .usage = used->second, .threshold = Value(*size_limit),
                   .config = "stop-writes-size"});

    auto objects = int_at(set, "objects");
    auto count_limit = first_named_int(set, {"stop-writes-count", "set-stop-writes-count"});
    if (objects && count_limit)
        add_entry(entries, ns, name,
                  {.metric = "objects", .usage = *objects, .threshold = Value(count_limit->second),
                   .config = count_limit->first});
}

void add_nodes_of(StopWritesDict& out, const Value& input) {
    if (!input.is_map()) return;
    // Indexing creates the node's empty map when there is none, so a node to which no limit
    // applies still appears in the result.
    for (const auto& [node, _] : input.as_map()) out[node.str()];
}

}  // namespace

StopWritesDict create_stop_writes_summary(const Value& service_stats, Value& ns_stats, const Value& ns_config,
                                          Value& set_stats, const Value& set_config) {
    StopWritesDict out;
    for (const Value* input : std::initializer_list<const Value*>{&service_stats, &ns_stats, &ns_config, &set_stats,
                                                                  &set_config})
        add_nodes_of(out, *input);
    // Both merges must come before the passes below, because those look up limits such as
    // stop-writes-pct in the statistics maps. Only the namespace and set statistics are changed;
    // the service statistics are read as they are.
    deep_merge_dicts(ns_stats, ns_config);
    deep_merge_dicts(set_stats, set_config);

    if (service_stats.is_map())
        for (const auto& [node, service] : service_stats.as_map())
            add_node_limits(out[node.str()], service, ns_stats.get(node));

    if (ns_stats.is_map())
        for (const auto& [node, namespaces] : ns_stats.as_map()) {
            if (!namespaces.is_map()) continue;
            for (const auto& [ns, stats] : namespaces.as_map()) add_namespace_limits(out[node.str()], ns.str(), stats);
        }

    if (set_stats.is_map())
        for (const auto& [node, sets] : set_stats.as_map()) {
            if (!sets.is_map()) continue;
            for (const auto& [key, stats] : sets.as_map()) add_set_limits(out[node.str()], key, stats);
        }
    return out;
}

bool active_stop_writes(const StopWritesDict& stop_writes_dict) {
    for (const auto& [node, entries] : stop_writes_dict)
        for (const auto& [key, e] : entries)
            if (e.stop_writes) return true;
    return false;
}

// Keep this list in step with the functions above. A key they read but that is missing here is cut
// from a caller's reduced inputs, and its limit then drops out of the summary without an error.
// The array is static, so the span stays valid after the return.
std::span<const std::string_view> stop_writes_input_keys() {
    // Every key the limits above read.
    static constexpr std::string_view keys[] = {
        "cluster_clock_skew_ms", "cluster_clock_skew_stop_writes_sec", "system_free_mem_pct",
        "clock_skew_stop_writes", "nsup-period", "strong-consistency", "stop-writes-sys-memory-pct", "stop_writes",
        "data_avail_pct", "device_available_pct", "pmem_available_pct", "storage-engine.stop-writes-avail-pct",
        "storage-engine.min-avail-pct", "data_used_bytes", "device_used_bytes", "pmem_used_bytes",
        "storage-engine.stop-writes-used-pct", "storage-engine.max-used-pct", "data_total_bytes",
        "device_total_bytes", "pmem_total_bytes", "memory_used_bytes", "memory-size", "stop-writes-pct",
        "indexes-memory-budget", "index-type", "index_used_bytes", "set_index_used_bytes", "sindex-type",
        "sindex_used_bytes", "ns_name", "ns", "set_name", "set", "memory_data_bytes", "device_data_bytes",
        "stop-writes-size", "objects", "stop-writes-count", "set-stop-writes-count"};
    return keys;
}

}  // namespace zv
