// Shared record types: the word lists and modifier maps of a command, node
// selections, the keyed-map aliases that flow between the cluster client,
// the getters and the output layer, the stop-writes entry and the cluster
// summary record. They fix names, fields and shapes; beyond turning a
// NodeDict into a value they hold no behaviour.
#pragma once

#include <compare>
#include <concepts>
#include <initializer_list>
#include <stdexcept>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

// Whether a getter answers key-first ({key: {node: ...}}) rather than
// node-first ({node: {key: ...}}).
enum class Flip { No, Yes };


// The words of one command as typed, after the controller tree matched the
// command words.
using Words = std::vector<std::string>;

// Parsed modifier groups: one word list per modifier name ("with", "like",
// "for", ...) plus "line" for the plain arguments. A "with" group that named
// "all" is the one-word list {"all"}; a "diff" group starts with the word
// "true" when "diff" was typed.
using ModifierMap = std::map<std::string, std::vector<std::string>>;

// Help for one modifier, option or argument of a command.
struct ModifierHelp {
    std::string name;
    std::string msg;
    std::optional<std::string> default_value;

    ModifierHelp(std::string n, std::string m, std::optional<std::string> d = std::nullopt)
        : name(std::move(n)), msg(std::move(m)), default_value(std::move(d)) {}
};

// Which nodes a command addresses: one of the words "all", "principal",
// "random", or a list of node names (keys, ids or host names).
struct NodeSelector {
    std::string word;                // set when is_list is false
    std::vector<std::string> names;  // set when is_list is true
    bool is_list = false;

    static NodeSelector all() { return of_word("all"); }
    static NodeSelector principal() { return of_word("principal"); }
    static NodeSelector random() { return of_word("random"); }
    static NodeSelector of_word(std::string w) { return NodeSelector{std::move(w), {}, false}; }
    static NodeSelector of_names(std::vector<std::string> n) { return NodeSelector{{}, std::move(n), true}; }
    // A "with" group: {"all"} stands for every node.
    static NodeSelector from_with_group(const std::vector<std::string>& group);

    bool is_all() const { return !is_list && word == "all"; }
    bool operator==(const NodeSelector&) const = default;
    std::string str() const;  // "all" or "['a', 'b']"
};

// An insertion-ordered map with text keys: per-node, per-namespace,
// per-datacenter and per-user data keep the order in which they were filled.
template <class K, class T>
class KeyedDict {
public:
    using Entry = std::pair<K, T>;

    KeyedDict() = default;
    KeyedDict(std::initializer_list<Entry> entries) {
        for (auto& e : entries) set(e.first, e.second);
    }

    T& operator[](const K& key) {
        if (T* v = find(key)) return *v;
        entries_.emplace_back(key, T{});
        return entries_.back().second;
    }
    void set(const K& key, T value) { (*this)[key] = std::move(value); }
    // For a key the dict does not hold: no search for it, which `set`
    // makes through every entry (a dict filled node by node took 5,000
    // comparisons of keys on 100 nodes).
    void append(K key, T value) { entries_.emplace_back(std::move(key), std::move(value)); }
    T* find(const K& key) {
        for (auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    const T* find(const K& key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    const T& at(const K& key) const {
        if (const T* v = find(key)) return *v;
        throw std::out_of_range("missing key");
    }
    bool contains(const K& key) const { return find(key) != nullptr; }
    bool erase(const K& key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == key) {
                entries_.erase(it);
                return true;
            }
        return false;
    }
    std::vector<K> keys() const {
        std::vector<K> out;
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const KeyedDict&) const = default;

private:
    std::vector<Entry> entries_;
};

// Keyed by node key "<ip>:<port>" or "[<ipv6>]:<port>"; in a fan-out result
// a failed node's value is its error object (a Value of kind Error).
template <class T = Value>
using NodeDict = KeyedDict<std::string, T>;
// A NodeDict as the map value the getters and the output layer pass on:
// the node keys become text keys, in the same order.
template <class T>
    requires std::constructible_from<Value, const T&>
Value to_value(const NodeDict<T>& data) {
    Map out;
    for (const auto& [key, value] : data) out.set(Value(key), Value(value));
    return Value(std::move(out));
}
// The same, taking the replies over instead of copying them (one may be
// megabytes).
inline Value to_value(NodeDict<Value>&& data) {
    Map out;
    for (auto& [key, value] : data) out.set(Value(key), std::move(value));
    return Value(std::move(out));
}
template <class T = Value>
using NamespaceDict = KeyedDict<std::string, T>;
template <class T = Value>
using DatacenterDict = KeyedDict<std::string, T>;
template <class T = Value>
using UsersDict = KeyedDict<std::string, T>;

// One metric that can stop writes on a node.
struct StopWritesEntry {
    std::string metric;
    Value metric_usage;                      // integer or float
    bool stop_writes = false;
    std::optional<Value> metric_threshold;   // only when the threshold is not 0
    std::optional<std::string> config;       // the parameter that sets the threshold
    std::optional<std::string> namespace_;   // namespace and set metrics
    std::optional<std::string> set;          // set metrics
    bool operator==(const StopWritesEntry&) const = default;
};

// (namespace, set, metric); empty namespace or set where the metric has none.
struct StopWritesEntryKey {
    std::string namespace_;
    std::string set;
    std::string metric;
    auto operator<=>(const StopWritesEntryKey&) const = default;
    bool operator==(const StopWritesEntryKey&) const = default;
};

using StopWritesDict = NodeDict<KeyedDict<StopWritesEntryKey, StopWritesEntry>>;

// Usage of one kind of storage; every field but `used` is optional (the
// cluster's system-memory record has only the two percentages).
struct SummaryStorageUsageDict {
    std::optional<Value> total;
    std::optional<Value> avail;
    std::optional<double> avail_pct;
    std::optional<Value> used;
    std::optional<double> used_pct;
    bool operator==(const SummaryStorageUsageDict&) const = default;
};

struct SummaryClusterLicenseAggDict {
    Int latest = 0;
    std::optional<Int> min;
    std::optional<Int> max;
    std::optional<Int> avg;
    std::optional<std::string> latest_time;
    bool operator==(const SummaryClusterLicenseAggDict&) const = default;
};

// The usage records a cluster and a namespace may carry, by field name.
using SummaryUsageMap = std::map<std::string, SummaryStorageUsageDict>;

struct SummaryClusterDict {
    std::vector<std::string> server_version;
    std::vector<std::string> os_version;
    std::vector<Int> cluster_size;
    std::vector<std::string> cluster_name;
    Int device_count = 0;
    Int device_count_per_node = 0;
    bool device_count_same_across_nodes = true;
    std::vector<std::string> active_features;
    bool migrations_in_progress = false;
    Int active_ns = 0;
    Int ns_count = 0;
    SummaryClusterLicenseAggDict license_data;
    std::optional<bool> compression_enabled;
    // memory_data_and_indexes, system_memory, data_memory, data_device,
    // data_pmem, pmem_index, flash_index, shmem_index, pmem_sindex,
    // flash_sindex, shmem_sindex, set_index, indexes_memory.
    SummaryUsageMap usage;
};

struct SummaryNamespaceDict {
    Int devices_total = 0;
    Int devices_per_node = 0;
    bool device_count_same_across_nodes = true;
    std::vector<Int> repl_factor;
    Int master_objects = 0;
    bool migrations_in_progress = false;
    bool rack_aware = false;
    SummaryClusterLicenseAggDict license_data;
    std::optional<std::string> index_type;
    std::optional<double> compression_ratio;
    std::optional<bool> compression_enabled;
    std::optional<Int> cache_read_pct;
    // As for the cluster, without system_memory.
    SummaryUsageMap usage;
};

using SummaryNamespacesDict = NamespaceDict<SummaryNamespaceDict>;

struct SummaryDict {
    SummaryClusterDict CLUSTER;
    SummaryNamespacesDict NAMESPACES;
};

// A fresh summary: empty lists, zero counts, false flags (both "same across
// nodes" flags true) and one namespace record per name given.
SummaryDict create_summary(const std::vector<std::string>& namespaces);

// The usage field names of the two summary records, in display order.
inline constexpr std::string_view SUMMARY_CLUSTER_USAGE_FIELDS[] = {
    "memory_data_and_indexes", "system_memory", "data_memory",  "data_device", "data_pmem",
    "pmem_index",              "flash_index",   "shmem_index",  "pmem_sindex", "flash_sindex",
    "shmem_sindex",            "set_index",     "indexes_memory"};
inline constexpr std::string_view SUMMARY_NAMESPACE_USAGE_FIELDS[] = {
    "memory_data_and_indexes", "data_memory",  "data_device",  "data_pmem", "pmem_index",
    "flash_index",             "shmem_index",  "pmem_sindex",  "flash_sindex",
    "shmem_sindex",            "set_index",    "indexes_memory"};

}  // namespace zv
