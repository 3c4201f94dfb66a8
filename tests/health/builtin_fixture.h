// A healthy cluster for the built-in rules, as per-node data shaped as the
// nodes' replies and the reshaped host sections, for any number of nodes
// and any build; edits by dotted path make the one change a check finds.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/health/key_plans.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/text.h"
#include "lib/utils/value.h"

namespace zv::health::testing {

// Assembles one large JSON text for a cluster, parses it into a Value, edits that in place and
// converts it to the input of the health checker. The calls go in that order: healthy_snapshot,
// then apply_edit for each change, then typed_tree, since edits address the raw layout and not the
// converted tree. Nodes count from 1, and the names and ids made here tie the sections together,
// so each section has to take them from these helpers.
inline std::string node_key(int i) { return "n" + std::to_string(i); }
inline std::string node_id(int i) { return "BB900000000000" + std::to_string(i); }

// One snapshot {component: {sub-component: raw data}}.
inline Value healthy_snapshot(int nodes, const std::string& build, const std::string& edition = "Valorum") {
    // Puts the same JSON text under every node key: for two nodes, 5 becomes {"n1": 5, "n2": 5}.
    // The text must be complete JSON, so a string has to bring its own quotes, as build and
    // edition do below.
    auto per_node = [&](const std::string& json_of) {
        std::string out = "{";
        for (int i = 1; i <= nodes; ++i) out += (i > 1 ? ", \"" : "\"") + node_key(i) + "\": " + json_of;
        return out + "}";
    };
    // One id list serves racks, roster and observed nodes, which keeps the three in agreement.
    std::string ids = "[";
    for (int i = 1; i <= nodes; ++i) ids += (i > 1 ? ", \"" : "\"") + node_id(i) + "\"";
    ids += "]";
    std::string n = std::to_string(nodes);
    // The figures agree with each other and with the configuration: 100000000 of 1000000000 bytes
    // is the 10 percent used, and replicas equal masters, as replication factor 2 implies.
    // Changing one of a pair can trip a rule that compares them.
    std::string namespace_stats = R"({"test": {
        "data_used_pct": 10, "data_avail_pct": 85, "data_total_bytes": 1000000000, "data_used_bytes": 100000000,
        "stop_writes": "false", "clock_skew_stop_writes": "false", "hwm_breached": "false",
        "master_objects": 1000, "prole_objects": 1000, "migrate_rx_partitions_remaining": 0,
        "migrate_tx_partitions_remaining": 0, "indexes_memory_used_pct": 10, "cache_read_pct": 0,
        "dead_partitions": 0, "unavailable_partitions": 0, "cluster_clock_skew_stop_writes_sec": 20,
        "client_read_success": 1000, "client_read_error": 0, "client_read_timeout": 0, "client_read_not_found": 0,
        "client_write_success": 1000, "client_write_error": 0, "client_write_timeout": 0,
        "client_tsvc_error": 0, "fail_key_busy": 0}})";
    std::string namespace_config = R"({"test": {
        "replication-factor": 2, "storage-engine.stop-writes-used-pct": 70, "storage-engine.stop-writes-avail-pct": 5,
        "storage-engine.evict-used-pct": 0, "storage-engine.defrag-lwm-pct": 50, "storage-engine.defrag-sleep": 1000,
        "storage-engine.commit-to-device": "false", "storage-engine.device[0]": "/dev/nvme1n1", "rack-id": 0,
        "strong-consistency": "false", "evict-indexes-memory-pct": 0, "storage-engine.post-write-queue": 256,
        "partition-tree-sprigs": 256, "index-type": "mem", "default-ttl": 0}})";
    // Sections nest as component, sub-component, node, with exceptions: METADATA.CLUSTER has a
    // field level before the node, and SYSTEM.MEMINFO holds the nodes directly. Many literals
    // close one section and open the next, so the braces have to be counted again when a section
    // moves.
    std::string text = std::string("{") +
        R"("SERVICE": {"STATISTICS": )" +
        per_node(R"({"uptime": 1000, "cluster_size": )" + n +
                 R"(, "cluster_integrity": "true", "cluster_key": "ABC123", "client_connections": 100,
                    "system_swapping": "false", "system_free_mem_pct": 80, "rw_err_dup": 0, "cluster_clock_skew_ms": 0})") +
        R"(, "CONFIG": )" +
        per_node(R"({"proto-fd-max": 15000, "migrate-threads": 1, "paxos-single-replica-limit": 1,
                    "service-threads": 8, "min-cluster-size": 1})") +
        R"(}, "NETWORK": {"CONFIG": )" +
        per_node(R"({"heartbeat.mode": "mesh", "heartbeat.interval": 150, "heartbeat.timeout": 10, "heartbeat.mtu": 1500})") +
        R"(}, "NAMESPACE": {"STATISTICS": )" + per_node(namespace_stats) + R"(, "CONFIG": )" + per_node(namespace_config) +
        R"(}, "SET": {"STATISTICS": )" +
        per_node(R"({"test:demo": {"ns": "test", "set": "demo", "objects": 100, "deleting": "false", "disable-eviction": "false"}})") +
        R"(}, "UDF": {"METADATA": )" +
        per_node(R"({"f1.lua": {"filename": "f1.lua", "hash": "abc", "type": "LUA"}})") +
        R"(}, "SINDEX": {"STATISTICS": )" +
        per_node(R"({"test:demo:idx": {"ns": "test", "set": "demo", "indexname": "idx", "state": "RW"}})") +
        R"(}, "RACKS": {"CONFIG": )" + per_node(R"({"test": {"0": {"rack-id": 0, "nodes": )" + ids + "}}}") +
        R"(}, "ROSTER": {"CONFIG": )" + per_node(R"({"test": {"roster": )" + ids + R"(, "observed_nodes": )" + ids + "}}") +
        R"(}, "METADATA": {"CLUSTER": {"build": )" + per_node("\"" + build + "\"") +
        R"(, "edition": )" + per_node("\"" + edition + "\"") + R"(, "node": {)";
    for (int i = 1; i <= nodes; ++i) text += (i > 1 ? ", \"" : "\"") + node_key(i) + "\": \"" + node_id(i) + "\"";
    text += R"(}}, "ENDPOINTS": {)";
    for (int i = 1; i <= nodes; ++i)
        text += (i > 1 ? ", \"" : "\"") + node_key(i) + "\": [\"10.0.0." + std::to_string(i) + ":3000\"]";
    text += R"(}, "SERVICES": {)";
    for (int i = 1; i <= nodes; ++i) {
        std::string peers;
        for (int j = 1; j <= nodes; ++j)
            if (j != i) peers += (peers.empty() ? "\"" : ", \"") + std::string("10.0.0.") + std::to_string(j) + ":3000\"";
        text += (i > 1 ? ", \"" : "\"") + node_key(i) + "\": [" + peers + "]";
    }
    // The host has 64 GiB of memory in total (68719476736 bytes), which the memory rows for older
    // builds are measured against.
    text += R"(}}, "SYSTEM": {"FREE": {"MEM": )" + per_node(R"({"total": 68719476736, "used": 1000, "free": 1000})") +
        R"(}, "TOP": {"CPU_UTILIZATION": )" + per_node(R"({"us": 5, "id": 90})") +
        R"(, "ZVD_PROCESS": )" + per_node(R"({"resident_memory": 1000000000})") +
        R"(}, "IOSTAT": {"AVG-CPU": )" + per_node(R"({"%iowait": 1})") +
        R"(, "DEVICE_STAT": )" + per_node(R"({"nvme1n1": {"%util": 10, "await": 1, "avgqu-sz": 1}})") +
        R"(}, "MEMINFO": )" + per_node(R"({"AnonHugePages": 0})") +
        R"(, "DMESG": )" + per_node(R"({"OOM": "false", "Blocked": "false", "ENA_enabled": "false", "OS": "Linux version 6.1"})") +
        R"(, "LSCPU": )" + per_node(R"({"Model name": "Test CPU", "CPUs": 8})") +
        R"(, "IPTABLES": )" + per_node(R"({"has_firewall": "false"})") +
        R"(, "SYSCTLALL": )" + per_node(R"({"vm_swappiness": 0, "kernel_shmmax": 1000})") +
        R"(, "HDPARM": )" + per_node(R"({"/dev/nvme1n1:Queue Depth": 32})") +
        R"(, "LIMITS": )" + per_node(R"({"Soft_Max_open_files": 65535})") +
        R"(, "DF": )" + per_node(R"({"Filesystems": {"/dev/sda1": {"name": "/dev/sda1", "mount_point": "/"}}})") +
        R"(, "LSB": )" + per_node(R"({"os_age_months": 3})") +
        R"(, "ENVIRONMENT": )" + per_node(R"({"platform": "baremetal"})") +
        R"(, "SCHEDULER": )" + per_node(R"({"scheduler_stat": {"nvme1n1": {"scheduler": "noop"}}})") + "}}";
    return parse_json(text);
}

// One edit: a dotted path of map keys and a JSON value (null removes the key).
using Edit = std::pair<std::string, std::string>;

inline void apply_edit(Value& snapshot, const Edit& edit) {
    // Splitting comes before the "~" swap, so heartbeat~mtu stays one key and becomes
    // heartbeat.mtu. Colons, slashes and blanks need no such care.
    std::vector<std::string> path = split(edit.first, ".");
    // Keys that hold dots themselves are written with "~" in their place.
    for (auto& p : path)
        for (char& c : p)
            if (c == '~') c = '.';
    Value v = parse_json(edit.second);
    // "*" stands for every key of its level (every node, say).
    std::function<void(Value&, size_t)> walk = [&](Value& at, size_t i) {
        // A final "*" overwrites the value of each key already there. It adds no key, and null is
        // stored here as a value and removes nothing.
        if (i + 1 == path.size() && path[i] == "*") {
            for (auto& [k, child] : at.as_map()) child = v;
            return;
        }
        if (i + 1 == path.size()) {
            if (v.is_none()) at.as_map().erase(Value(path[i]));
            else at.as_map().set(Value(path[i]), v);
            return;
        }
        // Inside a path "*" visits existing children that are maps and creates none, so an edit
        // that makes the nodes of a new section has to come before one that addresses them all.
        if (path[i] == "*") {
            for (auto& [k, child] : at.as_map())
                if (child.is_map()) walk(child, i + 1);
            return;
        }
        // A missing step is created, which lets an edit add a whole section such as XDR. A
        // misspelt path therefore raises no error, and a plain value in the way is replaced by a
        // map.
        Value& next = at.as_map()[Value(path[i])];
        if (!next.is_map()) next = Value::empty_map();
        walk(next, i + 1);
    };
    walk(snapshot, 0);
}

inline Value typed_tree(const Value& snapshot) {
    List snapshots;
    // The converter is given a list, here with a single snapshot in it.
    snapshots.push_back(snapshot);
    return create_health_input_from_sections(Value(std::move(snapshots)));
}

}  // namespace zv::health::testing
