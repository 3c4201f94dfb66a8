// The failure ledger of one collectinfo snapshot: every per-node failure,
// classified and kept under the bundle section it would have filled, so a
// hole in the bundle always has a recorded cause. Also the retry pass's
// helpers (which nodes to retry, merging retried values, marking recovery)
// and the per-snapshot accounting of which nodes gave data.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/live_cluster/get_controller.h"
#include "lib/utils/value.h"

namespace zv::collectinfo {

struct LedgerEntry {
    std::string section;
    std::string error_class;
    std::string message;
    std::string detail;  // empty: none
    bool recovered_on_retry = false;

    // {"section", "error_class", "message", "recovered_on_retry"[, "detail"]}
    Value to_value() const;
};

class Ledger {
public:
    using Entries = std::vector<LedgerEntry>;

    // Records one failure; the first failure of a (section, class, detail)
    // triple keeps its message. Nothing for an empty node key or section.
    void record(const std::string& node, std::string_view section, const std::exception_ptr& error,
                std::string_view detail = {}, bool optional = false);
    // The same for a failure carried as an error value.
    void record(const std::string& node, std::string_view section, const Value& error, std::string_view detail = {},
                bool optional = false);
    // Adds an entry as it is unless the node already holds its triple.
    // True when added.
    bool add(const std::string& node, LedgerEntry entry);

    const std::map<std::string, Entries>& nodes() const { return nodes_; }
    const Entries& entries(const std::string& node) const;
    bool empty() const { return nodes_.empty(); }

    // Node key -> the sections holding at least one "timeout" entry.
    std::map<std::string, std::set<std::string>> timed_out() const;
    // Marks the node's timed-out entries of `section` recovered, unless the
    // retry ledger failed the same (section, detail) again for that node.
    void mark_recovered(const std::string& node, std::string_view section, const Ledger& retry);
    // Adds each retry entry whose triple the node does not hold yet.
    void fold(const Ledger& retry);

private:
    std::map<std::string, Entries> nodes_;
};

// The failure class of an error (first rule wins): "unsupported" for the
// security-disabled result codes and, on optional calls, any info error;
// then "timeout", "auth", "other" (a missing local file), "unreachable",
// "corrupt", "other".
std::string classify_error(const std::exception_ptr& error, bool optional);
// The error's text, or the name of its kind when that is empty.
std::string error_message(const std::exception_ptr& error);

// The worst class among the entries not recovered, in the order
// unreachable, auth, timeout, corrupt, other; empty when none.
std::string most_severe_class(const Ledger::Entries& entries);

// Detail and optional flag of a node call seen by the recording cluster.
struct CallDetail {
    std::string detail;
    bool optional = true;
};
CallDetail call_detail(std::string_view call_name, const std::optional<std::string>& stanza = std::nullopt);

// Handed to the statistics and configuration getters: every node of every
// call that failed is recorded under one section, with the call's detail.
class LedgerRecorder : public FanOutObserver {
public:
    LedgerRecorder(Ledger& ledger, std::string_view section) : ledger_(ledger), section_(section) {}
    void on_replies(std::string_view call, const std::optional<std::string>& stanza,
                    const NodeDict<Value>& replies) override;

private:
    Ledger& ledger_;
    std::string section_;
};

// Merges a retried value into target[key] (target a map): maps key by key,
// an empty answer never wipes content, anything else replaces. True when a
// slot that held no content was filled.
bool merge_retried(Value& target, const Value& key, const Value& retried);

// The peers the selected nodes advertise (their "meta_data" "services")
// that are not expected, mapped through the alias table, leaving out the
// `excluded` keys: [{"node_key", "advertised_by"}] in key order.
Value missing_peers(const std::vector<std::string>& selected_in_order, const Value& node_map,
                    const std::map<std::string, std::string>& aliases, const std::set<std::string>& expected,
                    const std::set<std::string>& excluded);

// "none" without host data, else "local" for the local host, "ssh" when SSH
// was on, else "none".
std::string_view sysinfo_source(const Value& sys_stat, bool is_local, bool enable_ssh);

}  // namespace zv::collectinfo
