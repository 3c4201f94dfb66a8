/*
 * Turns failures of node calls into classified entries, kept per node, and offers the helpers that
 * a retry pass needs. Exceptions and error values come in through record, or through
 * LedgerRecorder for whole fan-outs, and are reduced by classify_error and error_message to an
 * entry that add stores unless its key is already there. A retry fills a second Ledger:
 * mark_recovered compares the two, and fold copies over what is new. The free functions at the end
 * merge retried values and work out peers and data sources from plain values, without touching a
 * ledger.
 */
#include "lib/live_cluster/collectinfo/ledger.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/live_cluster/client/types.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv::collectinfo {

namespace EC = CollectinfoErrorClass;

Value LedgerEntry::to_value() const {
    Value v = Value::empty_map();
    v["section"] = Value(section);
    v["error_class"] = Value(error_class);
    v["message"] = Value(message);
    v["recovered_on_retry"] = Value(recovered_on_retry);
    if (!detail.empty()) v["detail"] = Value(detail);
    return v;
}

namespace {

// entries() returns a reference, so an unknown node needs an empty list that outlives the call.
const Ledger::Entries kNoEntries;

// The message and the recovered flag are left out of the key: the same failure reported twice with
// different wording stays one entry.
bool same_key(const LedgerEntry& a, const LedgerEntry& b) {
    return a.section == b.section && a.error_class == b.error_class && a.detail == b.detail;
}

// True for a failure the operating system or the file system reported
// about a local file that is not there.
bool is_missing_local_file(const std::exception& e) {
    if (dynamic_cast<const SSHKeyFileNotFoundError*>(&e)) return true;
    // Other file system errors, such as a refused permission, do not count as missing and go on to
    // the later rules.
    if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return fe->code() == std::errc::no_such_file_or_directory;
    return false;
}

}  // namespace

// The order of the tests is the rule here, because the error types overlap through inheritance.
// Moving a test can change the class of errors that match more than one of them.
std::string classify_error(const std::exception_ptr& error, bool optional) {
    if (!error) return std::string(EC::OTHER);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Worked out first so that a login failure skips the "unsupported" rules, even on an
        // optional call. It is returned only after the timeout test, so an error that is both
        // counts as a timeout.
        const bool auth = dynamic_cast<const ZVInfoNotAuthenticatedError*>(&e) ||
                          dynamic_cast<const ZVProtocolConnectionError*>(&e);
        if (!auth) {
            if (auto* pe = dynamic_cast<const ZVProtocolError*>(&e)) {
                int code = pe->zv_response();
                if (code == static_cast<int>(ZVResponse::SECURITY_NOT_SUPPORTED) ||
                    code == static_cast<int>(ZVResponse::SECURITY_NOT_ENABLED))
                    return std::string(EC::UNSUPPORTED);
            }
            // An optional call may simply not exist on a node, so its info error is no sign of bad
            // data. The same error on a required call falls through to "corrupt".
            if (optional && dynamic_cast<const ZVInfoError*>(&e)) return std::string(EC::UNSUPPORTED);
        }
        if (dynamic_cast<const SSHTimeoutError*>(&e) || dynamic_cast<const ZVTimeoutError*>(&e))
            return std::string(EC::TIMEOUT);
        if (auth) return std::string(EC::AUTH);
        // Must stay above the next test: filesystem_error derives from std::system_error, so a
        // missing key file would otherwise be reported as an unreachable node.
        if (is_missing_local_file(e)) return std::string(EC::OTHER);
        if (dynamic_cast<const SSHError*>(&e) || dynamic_cast<const SSHNetworkError*>(&e) ||
            dynamic_cast<const std::system_error*>(&e))
            return std::string(EC::UNREACHABLE);
        if (dynamic_cast<const ZVInfoError*>(&e)) return std::string(EC::CORRUPT);
        // Errors that none of the type tests matched are classed by their general kind.
        switch (error_kind(e)) {
            case ErrorKind::Timeout: return std::string(EC::TIMEOUT);
            case ErrorKind::Unreachable: return std::string(EC::UNREACHABLE);
            case ErrorKind::Auth: return std::string(EC::AUTH);
            case ErrorKind::Corrupt: return std::string(EC::CORRUPT);
            case ErrorKind::Other: break;
        }
        return std::string(EC::OTHER);
    } catch (...) {
        return std::string(EC::OTHER);
    }
}

std::string error_message(const std::exception_ptr& error) {
    if (!error) return "Error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string text = e.what();
        if (!text.empty()) return text;
        // An exception with empty text still gets a readable message, the name of its kind.
        return std::string(error_type_name(error_kind(e)));
    } catch (...) {
        return "Error";
    }
}

void Ledger::record(const std::string& node, std::string_view section, const std::exception_ptr& error,
                    std::string_view detail, bool optional) {
    // Checked here as well as in add so that no classification is done for an entry that would be
    // dropped.
    if (node.empty() || section.empty()) return;
    add(node, LedgerEntry{std::string(section), classify_error(error, optional), error_message(error),
                          std::string(detail), false});
}

void Ledger::record(const std::string& node, std::string_view section, const Value& error, std::string_view detail,
                    bool optional) {
    if (node.empty() || section.empty()) return;
    // An error value that still carries its exception is classified from it, exactly as in the
    // other overload. Without a cause there is no type to judge by, so the class is "other" and
    // `optional` plays no part.
    if (error.is_error() && error.as_error().cause) {
        LedgerEntry entry{std::string(section), classify_error(error.as_error().cause, optional),
                          error_message(error.as_error().cause), std::string(detail), false};
        add(node, std::move(entry));
        return;
    }
    // A value that is not an error is accepted too, and its printed form becomes the message.
    std::string message = error.is_error() ? error.as_error().message : error.str();
    add(node, LedgerEntry{std::string(section), std::string(EC::OTHER), message.empty() ? "Error" : message,
                          std::string(detail), false});
}

bool Ledger::add(const std::string& node, LedgerEntry entry) {
    // Tested before the map is indexed, because indexing creates the node's list. Each node in the
    // map therefore holds at least one entry, which is what lets empty() look at the map alone.
    if (node.empty() || entry.section.empty()) return false;
    Entries& list = nodes_[node];
    for (const auto& e : list)
        if (same_key(e, entry)) return false;
    list.push_back(std::move(entry));
    return true;
}

const Ledger::Entries& Ledger::entries(const std::string& node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? kNoEntries : it->second;
}

std::map<std::string, std::set<std::string>> Ledger::timed_out() const {
    std::map<std::string, std::set<std::string>> out;
    // Entries already marked recovered are included, since only the class is looked at.
    for (const auto& [node, list] : nodes_)
        for (const auto& e : list)
            if (e.error_class == EC::TIMEOUT) out[node].insert(e.section);
    return out;
}

void Ledger::mark_recovered(const std::string& node, std::string_view section, const Ledger& retry) {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return;
    const Entries& again = retry.entries(node);
    for (auto& e : it->second) {
        if (e.section != section || e.error_class != EC::TIMEOUT) continue;
        // The class is not compared: a timeout that turns into an auth failure on the same section
        // and detail has still failed again, so it is not recovered.
        bool failed_again = std::any_of(again.begin(), again.end(), [&](const LedgerEntry& r) {
            return r.section == e.section && r.detail == e.detail;
        });
        if (!failed_again) e.recovered_on_retry = true;
    }
}

void Ledger::fold(const Ledger& retry) {
    // A second timeout with the same key is dropped and the first message stays. A retry that
    // failed with another class is added next to the first entry.
    for (const auto& [node, list] : retry.nodes_)
        for (const auto& e : list) add(node, e);
}

std::string most_severe_class(const Ledger::Entries& entries) {
    // "unsupported" is not in the list, so a node whose entries are all of that class gives an
    // empty result. A recovered timeout beside an open "corrupt" entry gives "corrupt".
    static constexpr std::array<std::string_view, 5> order = {EC::UNREACHABLE, EC::AUTH, EC::TIMEOUT, EC::CORRUPT,
                                                              EC::OTHER};
    for (auto cls : order)
        for (const auto& e : entries)
            if (!e.recovered_on_retry && e.error_class == cls) return std::string(cls);
    return {};
}

CallDetail call_detail(std::string_view call_name, const std::optional<std::string>& stanza) {
    // The stanza names the detail, and only "service" and "network" are required: a failed
    // "network" stanza gives {"network", false}. Without a stanza the call goes through the
    // general path and becomes "get_config", optional.
    if (call_name == "info_get_config" && stanza)
        return {*stanza, !(*stanza == "service" || *stanza == "network")};
    // The keys and values are views of string literals, which live as long as the program, so the
    // static table never dangles.
    static const std::map<std::string_view, std::string_view> table = {
        {"info_statistics", "service"},
        {"info_namespace_statistics", "namespace"},
        {"info_all_namespace_statistics", "namespace"},
        {"info_all_set_statistics", "set"},
        {"info_bin_statistics", "bin"},
        {"info_sindex", "sindex"},
        {"info_sindex_statistics", "sindex"},
        {"info_XDR_statistics", "xdr"},
        {"info_all_dc_statistics", "dc"},
        {"info_all_xdr_namespaces_statistics", "xdr_ns"},
        {"info_logging_config", "logging"},
        {"info_xdr_config", "xdr"},
        {"info_xdr_dcs_config", "dc"},
        {"info_xdr_namespaces_config", "xdr_ns"},
        {"info_get_xdr_filter", "xdr_filter"},
        {"info_roster", "roster"},
        {"info_racks", "racks"},
        {"info_rack_ids", "rack-ids"},
    };
    CallDetail out;
    if (auto it = table.find(call_name); it != table.end()) {
        out.detail = std::string(it->second);
    } else {
        // Calls outside the table are named after themselves: "info_namespaces" becomes
        // "namespaces".
        std::string_view name = call_name;
        if (name.starts_with("info_")) name.remove_prefix(5);
        out.detail = lower(std::string(name));
    }
    out.optional = !(call_name == "info_statistics" || call_name == "info_namespaces");
    return out;
}

void LedgerRecorder::on_replies(std::string_view call, const std::optional<std::string>& stanza,
                                const NodeDict<Value>& replies) {
    std::optional<CallDetail> detail;
    for (const auto& [node, reply] : replies) {
        if (!reply.is_error()) continue;
        // Worked out at the first failed reply and reused for the rest, so a fan-out without
        // errors costs no lookup.
        if (!detail) detail = call_detail(call, stanza);
        ledger_.record(node, section_, reply, detail->detail, detail->optional);
    }
}

bool merge_retried(Value& target, const Value& key, const Value& retried) {
    // Anything other than a map in the target is discarded here, whatever it held.
    if (!target.is_map()) target = Value::empty_map();
    Map& map = target.as_map();
    Value* current = map.find(key);
    if (current && current->is_map() && retried.is_map()) {
        bool filled = false;
        // Each key is merged even after one has been filled, which is why the result goes through
        // a flag instead of ending the loop.
        for (const auto& [k, v] : retried.as_map())
            if (merge_retried(*current, k, v)) filled = true;
        return filled;
    }
    const bool had_content = current && has_content(*current);
    // If the target holds 1 under a key and the retry brings an empty answer, the 1 stays and the
    // result is false.
    if (!has_content(retried) && had_content) return false;
    if (current) *current = retried;
    else map.set(key, retried);
    // Replacing content with newer content gives false: the slot was not a hole.
    return !had_content;
}

Value missing_peers(const std::vector<std::string>& selected_in_order, const Value& node_map,
                    const std::map<std::string, std::string>& aliases, const std::set<std::string>& expected,
                    const std::set<std::string>& excluded) {
    // A peer seen by several nodes is credited to the first of them in selection order; the
    // ordered map then gives the output its key order.
    std::map<std::string, std::string> found;  // key -> advertised by
    for (const auto& node : selected_in_order) {
        const Value services = node_map.get(node).get("zv_stat").get("meta_data").get("services");
        if (!services.is_sequence() || services.as_list().empty()) continue;
        for (const Value& peer : services.as_list()) {
            std::string key;
            try {
                // A peer is an (address, port, TLS name) sequence: the flat
                // peer list gives tuples.
                if (!peer.is_sequence() || peer.as_list().size() < 2) continue;
                const Value& addr = peer.as_list()[0];
                const Value& port = peer.as_list()[1];
                // The port may come as a number or as text. Text that is not a number makes stoi
                // throw, and the catch below skips just that peer.
                int p = port.is_int() ? static_cast<int>(port.as_int()) : std::stoi(port.str());
                key = create_key(addr.as_text(), p);
            } catch (const std::exception&) {
                continue;
            }
            // The alias is resolved before the lookups, so a node known under another address is
            // not reported as missing.
            if (auto it = aliases.find(key); it != aliases.end()) key = it->second;
            if (expected.count(key) || excluded.count(key) || found.count(key)) continue;
            found.emplace(key, node);
        }
    }
    List out;
    for (const auto& [key, by] : found) {
        Value e = Value::empty_map();
        e["node_key"] = Value(key);
        e["advertised_by"] = Value(by);
        out.push_back(std::move(e));
    }
    return Value(std::move(out));
}

std::string_view sysinfo_source(const Value& sys_stat, bool is_local, bool enable_ssh) {
    if (!has_content(sys_stat)) return SysinfoSource::NONE;
    if (is_local) return SysinfoSource::LOCAL;
    if (enable_ssh) return SysinfoSource::SSH;
    return SysinfoSource::NONE;
}

}  // namespace zv::collectinfo
