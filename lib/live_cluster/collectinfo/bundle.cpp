/*
 * Gathers a cluster's state into timestamped snapshots and writes them as a JSON data file plus a
 * metadata file that tells how the collection went. Each snapshot fixes the expected nodes,
 * collects its sections in three waves of concurrent requests, retries the sections that timed
 * out, and joins the results into one map keyed by node. A Ledger travels through the collectors:
 * failures are recorded there and replaced with empty values, so that one bad node does not cost
 * the others their data. Recording must come before blanking, and the retry works from what the
 * ledger holds by then. A run that breaks off still writes the snapshots it finished.
 */
#include "lib/live_cluster/collectinfo/bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <ctime>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "lib/base_controller.h"
#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/live_cluster/collectinfo/ledger.h"
#include "lib/live_cluster/collectinfo/sysinfo.h"
#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/interpreting_getters.h"
#include "lib/utils/async.h"
#include "lib/utils/common/latency.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv::collectinfo {

namespace {

namespace Sec = CollectinfoSection;
using NodeCall = Cluster::NodeCall;

Logger& logger() { return get_logger("lib.live_cluster.collectinfo.bundle"); }

// Reads the text as UTC, whatever the local time zone, so that adding one second to a snapshot key
// gives the next key. One minute past the epoch gives 60; text after the seconds is not looked at.
std::time_t parse_utc(const std::string& text) {
    std::tm tm{};
    strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    return timegm(&tm);
}

// Runs one call on the selected nodes and gives {node: reply}, where a failed node holds an error
// value. The arguments are taken by value because an awaitable does not start until it is awaited,
// when references to a caller's temporaries would be dead.
asio::awaitable<Value> fan(std::shared_ptr<Cluster> c, NodeSelector sel, NodeCall call) {
    auto pending = c->call_node_method_async(std::move(sel), std::move(call));
    NodeDict<Value> d = co_await std::move(pending);
    co_return to_value(d);
}

// The values of one gathered list, an error leaving an empty map.
std::vector<Value> settled(std::vector<Outcome<Value>> outcomes) {
    std::vector<Value> out;
    // One result for each outcome, in the same order, since callers pick their results by
    // position.
    for (auto& o : outcomes) out.push_back(o.ok() && o.value ? std::move(*o.value) : Value::empty_map());
    return out;
}

NodeSelector nodes_of(const std::vector<std::string>& keys) { return NodeSelector::of_names(keys); }

// ---------------------------------------------------------------- statistics and configuration

// Whole-node errors left in a subsection are recorded and emptied.
void record_subsection(Value& data, const char* sub, std::string_view section, Ledger& ledger) {
    // Looks at data[sub][node]. The node keeps its key with an empty map, so it still appears
    // after the keys are flipped. The final false records the failure as not optional.
    Value* part = data.is_map() ? data.as_map().find(Value(sub)) : nullptr;
    if (!part || !part->is_map()) return;
    for (auto& [node, value] : part->as_map()) {
        if (!value.is_error()) continue;
        ledger.record(node.str(), section, value, sub, false);
        value = Value::empty_map();
    }
}

// No error object reaches a file: the recorder has seen every failed call,
// so anything a getter still holds as an error is emptied.
void blank_node_errors(Value& data) {
    // Works two levels down, on {subsection: {node: value}}, and records nothing. It must
    // therefore run after record_subsection(), or the failures that one looks for would be gone.
    if (!data.is_map()) return;
    for (auto& [sub, nodes] : data.as_map()) {
        if (!nodes.is_map()) continue;
        for (auto& [node, value] : nodes.as_map())
            if (value.is_error()) value = Value::empty_map();
    }
}

}  // namespace

// Turns the flat sections of one node into a tree under its namespaces: a set statistic keyed by
// the pair ("test", "demo") ends up at namespace, test, set, demo. Input that is not a map gives
// an empty map.
Value reshape_statistics(const Value& node) {
    Value out = node.is_map() ? node : Value::empty_map();
    Map& m = out.as_map();
    // Taken out before the keys are erased, since they are filed under the namespaces below and
    // must not remain at the top level.
    Value sets = out.get(Value("set"), Value()), bins = out.get(Value("bin"), Value()),
          sindex = out.get(Value("sindex"), Value());
    m.erase(Value("set"));
    m.erase(Value("bin"));
    m.erase(Value("sindex"));
    Value* ns = m.find(Value("namespace"));
    if (ns && ns->is_map()) {
        for (auto& [name, stats] : ns->as_map()) {
            // The namespace's own figures move one level down to make room for its parts:
            // {"objects": 5} becomes {"service": {"objects": 5}, "set": {}, "bin": {}, "sindex":
            // {}}. The three empty maps are what the loops below fill.
            Value entry = Value::empty_map();
            entry["service"] = stats;
            entry["set"] = Value::empty_map();
            entry["bin"] = Value::empty_map();
            entry["sindex"] = Value::empty_map();
            stats = std::move(entry);
        }
        if (sets.is_map())
            for (const auto& [key, value] : sets.as_map()) {
                // Only a key with at least a namespace and a set name can be placed; others are
                // skipped. A pair whose namespace is not in the map is dropped too, because find()
                // does not create one.
                if ((!key.is_list() && !key.is_tuple()) || key.as_list().size() < 2) continue;
                if (Value* target = ns->as_map().find(key.as_list()[0]))
                    (*target)["set"].as_map().set(key.as_list()[1], value);
            }
        if (sindex.is_map())
            for (const auto& [key, value] : sindex.as_map()) {
                // "<ns> <set> <index>", split at single blanks at most twice.
                auto words = split(key.str(), " ", 2);
                if (words.size() < 3) continue;
                if (Value* target = ns->as_map().find(Value(words[0])))
                    (*target)["sindex"].as_map().set(Value(words[2]), value);
            }
        // Bin statistics come per namespace, not per bin, so the whole value replaces the empty
        // map set up above.
        if (bins.is_map())
            for (const auto& [name, value] : bins.as_map())
                if (Value* target = ns->as_map().find(name)) (*target)["bin"] = value;
    }
    // Keys in their documented order.
    Value ordered = Value::empty_map();
    // The list is also a filter: a key it does not name is dropped, and a listed key the node did
    // not have is left out, not written empty.
    for (const char* k : {"service", "namespace", "xdr", "dc", "xdr_ns"})
        if (const Value* v = m.find(Value(k))) ordered[k] = *v;
    return ordered;
}

// The counterpart of reshape_statistics() for configuration, with a leaner tree: a namespace
// always gets "service", but "set" only when it has sets.
Value reshape_config(const Value& node) {
    Value out = node.is_map() ? node : Value::empty_map();
    Map& m = out.as_map();
    Value sets = out.get(Value("set"), Value());
    m.erase(Value("set"));
    Value* ns = m.find(Value("namespace"));
    if (ns && ns->is_map()) {
        for (auto& [name, conf] : ns->as_map()) {
            Value entry = Value::empty_map();
            entry["service"] = conf;
            conf = std::move(entry);
        }
        if (sets.is_map())
            for (const auto& [key, value] : sets.as_map()) {
                if ((!key.is_list() && !key.is_tuple()) || key.as_list().size() < 2) continue;
                if (Value* target = ns->as_map().find(key.as_list()[0])) {
                    // Created by the first set of a namespace; later sets of the same namespace
                    // are added to it.
                    if (!target->as_map().contains(Value("set"))) (*target)["set"] = Value::empty_map();
                    (*target)["set"].as_map().set(key.as_list()[1], value);
                }
            }
    }
    Value ordered = Value::empty_map();
    // As for the statistics, a new configuration section reaches the bundle only when its key is
    // added here.
    for (const char* k : {"security", "service", "namespace", "network", "xdr", "dc", "xdr_ns", "xdr_filter", "roster",
                          "racks", "rack-ids", "logging"})
        if (const Value* v = m.find(Value(k))) ordered[k] = *v;
    return ordered;
}

namespace {

// {node: {"statistics": ..., "config": ...}}
asio::awaitable<Value> collect_stats_config(std::shared_ptr<Cluster> c, NodeSelector sel, Ledger& ledger) {
    // Both getters are locals of this coroutine because their tasks are still running when the
    // gathering is awaited; they have to outlive it.
    GetStatisticsController stats_getter(c, std::make_shared<LedgerRecorder>(ledger, Sec::STATISTICS));
    GetConfigController config_getter(c, std::make_shared<LedgerRecorder>(ledger, Sec::CONFIG));
    std::vector<asio::awaitable<Value>> tasks;
    // Errors are kept in the results so that the lines below can record them; a getter that left
    // failed nodes out would hide them.
    tasks.push_back(stats_getter.get_all(sel, KeepExceptions::Yes));
    tasks.push_back(config_getter.get_all(sel, KeepExceptions::Yes));
    auto pending = gather_settled(std::move(tasks));
    std::vector<Value> results = settled(co_await std::move(pending));
    Value stats = std::move(results[0]), config = std::move(results[1]);
    // Recording goes first, because blank_node_errors() wipes the errors without a trace.
    record_subsection(stats, "service", Sec::STATISTICS, ledger);
    record_subsection(config, "service", Sec::CONFIG, ledger);
    record_subsection(config, "network", Sec::CONFIG, ledger);
    blank_node_errors(stats);
    blank_node_errors(config);
    // The getters answer by section and then node, while the bundle is laid out by node and then
    // section.
    Value by_node_stats = flip_keys(stats), by_node_config = flip_keys(config);
    Value out = Value::empty_map();
    // The union of both sides, so a node that answered only one of the two still gets an entry
    // with that half. The set also puts the nodes in sorted order.
    std::set<std::string> keys;
    for (const Value* part : {&by_node_stats, &by_node_config})
        if (part->is_map())
            for (const auto& [k, v] : part->as_map()) keys.insert(k.str());
    for (const auto& key : keys) {
        Value entry = Value::empty_map();
        if (const Value* s = by_node_stats.as_map().find(Value(key))) entry["statistics"] = reshape_statistics(*s);
        if (const Value* cf = by_node_config.as_map().find(Value(key))) entry["config"] = reshape_config(*cf);
        out[key] = std::move(entry);
    }
    co_return out;
}

// {node: meta_data}
asio::awaitable<Value> collect_metadata(std::shared_ptr<Cluster> c, NodeSelector sel, Ledger& ledger) {
    // The position of each task is its index in r below, from 0 for the build to 10 for the
    // release. A task added in the middle shifts the later ones, so the bindings must change with
    // it.
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_build(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_version(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_node(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_service_list(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_peers_flat_list(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_udf_list(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_health_outliers(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_best_practices(); }));
    // Its reply is asked for with the keys flipped, so it is keyed by node like the fan-outs
    // around it. The getter has to live until the gathering is done.
    GetJobsController jobs_getter(c);
    tasks.push_back(jobs_getter.get_all(Flip::Yes, sel));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_feature_key(); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_release(); }));
    auto pending = gather_settled(std::move(tasks));
    std::vector<Value> r = settled(co_await std::move(pending));
    const Value &build = r[0], &version = r[1], &node_id = r[2], &endpoints = r[3], &services = r[4], &udf = r[5],
                &health = r[6], &best = r[7], &jobs = r[8], &feature = r[9], &release = r[10];
    auto names = c->get_node_names();

    Value out = Value::empty_map();
    if (!build.is_map()) co_return out;
    // The build reply decides which nodes get an entry. A node whose build request failed is still
    // in that map, with an error value, so its other answers are kept.
    for (const auto& [key_value, build_value] : build.as_map()) {
        const std::string key = key_value.str();
        Value meta = Value::empty_map();
        // Copies one node's reply into its metadata. A node missing from the reply gets no key,
        // while a failed one is recorded and gets an empty text, so the two cases stay
        // distinguishable in the file.
        auto put = [&](const char* name, const Value& reply, bool optional) {
            const Value* v = reply.is_map() ? reply.as_map().find(key_value) : nullptr;
            if (!v) return;
            if (v->is_error()) {
                ledger.record(key, Sec::METADATA, *v, name, optional);
                meta[name] = Value("");
            } else {
                meta[name] = *v;
            }
        };
        put("zvd_build", build, false);
        // "<edition> build <version>" when the release reply has both.
        const Value rel = release.get(key_value, Value());
        // An edition of "X" and a version of "1.2" give "X build 1.2". The separate version reply
        // is looked at only when one of the two is missing, so a failure of it is recorded only
        // where it was needed.
        if (rel.is_map() && rel.as_map().contains(Value("edition")) && rel.as_map().contains(Value("version")))
            meta["edition"] = Value(rel.get("edition").str() + " build " + rel.get("version").str());
        else put("edition", version, false);
        put("node_id", node_id, false);
        meta["ip"] = Value(key);
        put("endpoints", endpoints, false);
        put("services", services, false);
        put("udf", udf, false);
        put("health", health, false);
        // The true marks a failure as optional in the ledger; the same holds for the feature key
        // and the release below.
        put("best_practices", best, true);
        for (const auto& [n, display] : names)
            if (n == key) meta["node_names"] = Value(display);
        // The job getter leaves failed nodes out; such a node has no "jobs".
        if (const Value* node_jobs = jobs.is_map() ? jobs.as_map().find(key_value) : nullptr)
            meta["jobs"] = *node_jobs;
        put("feature-key", feature, true);
        put("release", release, true);
        out[key] = std::move(meta);
    }
    co_return out;
}

// {node: {"ttl": {...}, "objsz": {...}, "object-size": {...}}}
asio::awaitable<Value> collect_histograms(std::shared_ptr<Cluster> c, NodeSelector sel, Ledger& ledger) {
    using Out = Node::HistogramOutput;
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_histogram("ttl", HistogramScale::Linear, Out::Raw); }));
    tasks.push_back(fan(c, sel, [](Node& n) { return n.info_histogram("objsz", HistogramScale::Linear, Out::Raw); }));
    tasks.push_back(
        fan(c, sel, [](Node& n) { return n.info_histogram("objsz", HistogramScale::Logarithmic, Out::Raw); }));
    auto pending = gather_settled(std::move(tasks));
    std::vector<Value> r = settled(co_await std::move(pending));
    // In the order of the tasks above. The last two come from the same "objsz" histogram, whose
    // logarithmic form is filed as "object-size".
    const char* names[] = {"ttl", "objsz", "object-size"};
    Value out = Value::empty_map();
    for (int i = 0; i < 3; ++i) {
        if (!r[i].is_map()) continue;
        for (const auto& [node, value] : r[i].as_map()) {
            // The entry is made before the value is looked at, so a node whose histograms failed
            // or were empty still appears, with fewer keys.
            Value& entry = out[node];
            if (!entry.is_map()) entry = Value::empty_map();
            if (value.is_error()) ledger.record(node.str(), Sec::HISTOGRAM, value, names[i]);
            else if (has_content(value)) entry[names[i]] = value;
        }
    }
    co_return out;
}

// Latencies, user agents and host statistics: one value per node, a
// failure recorded and left empty.
asio::awaitable<Value> per_node_recorded(asio::awaitable<Value> pending, std::string section, bool optional,
                                         Value empty, Ledger& ledger) {
    Value r = co_await std::move(pending);
    Value out = Value::empty_map();
    if (!r.is_map()) co_return out;
    // `empty` stands in for both a failure and an answer without content, but only the failure
    // goes to the ledger. The caller picks it to suit the section's type: a list for user agents,
    // a map for latencies.
    for (const auto& [node, value] : r.as_map()) {
        if (value.is_error()) {
            ledger.record(node.str(), section, value, "", optional);
            out[node] = empty;
        } else {
            out[node] = has_content(value) ? value : empty;
        }
    }
    co_return out;
}

// Not a coroutine itself: it moves its arguments into the two that are and hands back their
// awaitable. Nothing is sent until that is awaited, and the ledger must still exist then.
asio::awaitable<Value> collect_per_node(std::shared_ptr<Cluster> c, NodeSelector sel, NodeCall call,
                                        std::string section, bool optional, Value empty, Ledger& ledger) {
    return per_node_recorded(fan(c, std::move(sel), std::move(call)), std::move(section), optional, std::move(empty),
                             ledger);
}

// The latency calls answer {} for a request that failed, as for a node
// without latency data. Their first request is made here beforehand, and
// the reply cache hands its answer on to the getter: a node that did not
// answer is recorded and not asked again. A node whose build is not known
// yet is left to the getter, which first learns which command it takes.
NodeCall first_latency_request() {
    return [](Node& n) {
        Node* node = &n;
        return n.call_guarded("info_latencies", [node]() -> asio::awaitable<Value> {
            const std::optional<std::string>& build = node->build();
            if (!build) co_return Value(true);
            auto pending = node->request_info(is_new_latencies_version(*build) ? "latencies:" : "latency:");
            co_await std::move(pending);
            // The value only says that the node did not fail; collect_latencies() checks for an
            // error and uses nothing else of it.
            co_return Value(true);
        });
    };
}

// The latency getter's tables (older nodes brought into the newer layout),
// failed nodes kept to be recorded.
asio::awaitable<Value> collect_latencies(std::shared_ptr<Cluster> c, NodeSelector sel, Ledger& ledger) {
    // Works in two passes: the first request sorts the nodes into failed and answered, and the
    // getter is then run on the answered ones alone. With nodes A and B where A times out, A is
    // recorded with an empty map and only B goes to the getter.
    auto asking = fan(c, sel, first_latency_request());
    const Value first = co_await std::move(asking);
    Value out = Value::empty_map();
    std::vector<std::string> answered;
    if (first.is_map())
        for (const auto& [node, reply] : first.as_map()) {
            if (!reply.is_error()) {
                answered.push_back(node.str());
                continue;
            }
            ledger.record(node.str(), Sec::LATENCY, reply);
            out[node] = Value::empty_map();
        }
    // When no node answered, the getter is not started with an empty list of names.
    if (answered.empty()) co_return out;
    GetLatenciesController getter(c);
    // The getter can still fail on a node that passed the first request; such errors are kept in
    // the tables and recorded by per_node_recorded().
    auto tables = getter.get_all(nodes_of(answered), 17, 1, true, std::nullopt, KeepExceptions::Yes);
    auto pending = per_node_recorded(std::move(tables), std::string(Sec::LATENCY), false, Value::empty_map(), ledger);
    const Value rest = co_await std::move(pending);
    if (rest.is_map())
        for (const auto& [node, value] : rest.as_map()) out[node] = value;
    co_return out;
}
NodeCall user_agents_call() {
    return [](Node& n) { return n.info_user_agents(); };
}
NodeCall sys_stats_call(const CollectionContext& ctx) {
    // The SSH settings are copied into the call, which runs later and so does not depend on the
    // context still being there.
    return [ssh = ctx.ssh](Node& n) { return n.info_system_statistics({}, ssh.enable, ssh.config); };
}

asio::awaitable<Value> collect_acl(std::shared_ptr<Cluster> c, NodeSelector sel, Ledger& ledger) {
    GetAclController getter(c);
    // The keys are left unflipped at first, because record_subsection() looks for "users" and
    // "roles" at the top level. The flip to node-first order comes after the failures are
    // recorded.
    auto pending = getter.get_all(sel, Flip::No);
    Value acl = co_await std::move(pending);
    record_subsection(acl, "users", Sec::ACL, ledger);
    record_subsection(acl, "roles", Sec::ACL, ledger);
    co_return flip_keys(acl);
}

asio::awaitable<Value> collect_masking(std::shared_ptr<Cluster> c, Ledger& ledger) {
    Value out = Value::empty_map();
    const std::string principal = c->get_expected_principal();
    // Only the principal node is asked for the masking rules. When the cluster has none to name,
    // the section stays empty and nothing is recorded.
    if (principal.empty()) co_return out;
    auto pending = fan(c, NodeSelector::of_names({principal}), [](Node& n) { return n.info_masking_list_rules(); });
    Value r;
    try {
        r = co_await std::move(pending);
    } catch (const std::exception&) {
        // A call that fails as a whole has no node in its reply, so the failure is booked under
        // the principal, the one node that was asked.
        ledger.record(principal, Sec::MASKING, std::current_exception(), "", true);
        co_return out;
    }
    if (!r.is_map()) co_return out;
    for (const auto& [node, value] : r.as_map()) {
        // A node that answers with an empty list is left out, so a "masking" key in the bundle
        // means that there are rules.
        if (value.is_error()) ledger.record(node.str(), Sec::MASKING, value, "", true);
        else if (value.is_list() && !value.as_list().empty()) out[node] = value;
    }
    co_return out;
}

// Host statistics come from a plain fan-out with the errors still in place; here they are
// recorded, gathered into one log message and blanked.
void record_sys_stat_failures(Value& sys, Ledger& ledger, bool log_messages) {
    if (!sys.is_map()) return;
    std::vector<std::string> described;
    bool missing_file = false;
    size_t total = sys.as_map().size();
    for (auto& [node, value] : sys.as_map()) {
        if (!value.is_error()) continue;
        ledger.record(node.str(), Sec::SYSINFO, value);
        // Reads back the entry that record() has just added, so the log and the bundle show the
        // same wording.
        const std::string& message = ledger.entries(node.str()).back().message;
        described.push_back(node.str() + " (" + message + ")");
        if (value.as_error().cause) {
            try {
                // Rethrowing is the way to learn the type of a stored exception. Only a missing
                // SSH key file matters here; other causes are swallowed, having been recorded
                // above.
                std::rethrow_exception(value.as_error().cause);
            } catch (const SSHKeyFileNotFoundError&) {
                missing_file = true;
            } catch (...) {
            }
        }
        value = Value::empty_map();
    }
    if (!log_messages || described.empty()) return;
    std::sort(described.begin(), described.end());
    const std::string list = join(described, ", ");
    // Failures on all nodes, or a key file that is not there, are logged as an error; a partial
    // failure is a warning. With three nodes, three failures give an error, and one gives a
    // warning unless the key file was its cause.
    if (missing_file || described.size() == total)
        logger().error("Failed to collect system statistics for " + std::to_string(described.size()) + " of " +
                       std::to_string(total) + " node(s): " + list +
                       ". The bundle is still written, but it carries no host-level data for those nodes.");
    else
        logger().warning("Failed to collect system statistics for " + std::to_string(described.size()) +
                         " node(s): " + list + ". The bundle is still written; those nodes carry no host-level data.");
}

// Each section starts as an empty map, so the joining code can look up nodes even in a section
// that brought nothing.
struct Sections {
    Value stats_config = Value::empty_map(), meta = Value::empty_map(), hist = Value::empty_map(),
          latency = Value::empty_map(), sys = Value::empty_map(), acl = Value::empty_map(),
          agents = Value::empty_map(), masking = Value::empty_map();
};

// One row of the retry table: which ledger sections it covers.
struct RetryRow {
    std::vector<std::string_view> sections;
};

// Asks once more for the sections that timed out, and only from the nodes concerned, then merges
// the answers into the sections in place.
asio::awaitable<void> retry_timed_out(std::shared_ptr<Cluster> c, const CollectionContext& ctx, Sections& s,
                                      Ledger& ledger) {
    auto timed = ledger.timed_out();
    if (timed.empty()) co_return;
    // The row number ties this table to the lists of nodes, the add() calls, the targets and the
    // row names below, so all of them must keep the same order. Statistics and configuration share
    // a row because one collector fetches both. ACL and masking have no row and are not retried.
    const std::vector<std::vector<std::string_view>> rows = {{Sec::STATISTICS, Sec::CONFIG}, {Sec::METADATA},
                                                             {Sec::HISTOGRAM},               {Sec::LATENCY},
                                                             {Sec::USER_AGENTS},             {Sec::SYSINFO}};
    std::vector<std::vector<std::string>> nodes(rows.size());
    bool any = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (const auto& [node, sections] : timed)
            for (auto sec : rows[i])
                if (sections.count(std::string(sec))) {
                    // One entry is enough even when both sections of the row timed out; the break
                    // keeps the node from being listed twice.
                    nodes[i].push_back(node);
                    break;
                }
        any |= !nodes[i].empty();
    }
    if (!any) co_return;
    logger().info("Retrying " + std::to_string(timed.size()) + " node(s) whose collectinfo sections timed out.");

    // A ledger of its own keeps the second attempt's failures apart from the first's until the
    // recovered sections have been marked.
    Ledger retry;
    std::vector<asio::awaitable<Value>> tasks;
    std::vector<size_t> which;
    // Tasks for empty rows are built by the calls below but dropped here before they start, so
    // they send nothing. `which` keeps the row of each task that remains: with only rows 0 and 3
    // in use it holds 0 and 3, and outcome 1 belongs to row 3.
    auto add = [&](size_t row, asio::awaitable<Value> task) {
        if (nodes[row].empty()) return;
        tasks.push_back(std::move(task));
        which.push_back(row);
    };
    add(0, collect_stats_config(c, nodes_of(nodes[0]), retry));
    add(1, collect_metadata(c, nodes_of(nodes[1]), retry));
    add(2, collect_histograms(c, nodes_of(nodes[2]), retry));
    add(3, collect_latencies(c, nodes_of(nodes[3]), retry));
    add(4, collect_per_node(c, nodes_of(nodes[4]), user_agents_call(), std::string(Sec::USER_AGENTS), true,
                            Value(List{}), retry));
    add(5, collect_per_node(c, nodes_of(nodes[5]), sys_stats_call(ctx), std::string(Sec::SYSINFO), false,
                            Value::empty_map(), retry));
    auto pending = gather_settled(std::move(tasks));
    auto outcomes = co_await std::move(pending);
    Value* targets[] = {&s.stats_config, &s.meta, &s.hist, &s.latency, &s.agents, &s.sys};
    const char* row_names[] = {"statistics and config", "meta_data", "histogram", "latency", "user_agents", "sys_stat"};
    for (size_t t = 0; t < outcomes.size(); ++t) {
        size_t row = which[t];
        // A retry that failed as a whole changes nothing, and the data of the first attempt stays
        // as it was.
        if (!outcomes[t].ok() || !outcomes[t].value) {
            logger().debug(std::string("Retry of ") + row_names[row] + " for " + join(nodes[row], ", ") +
                           " failed: " + error_message(outcomes[t].error));
            continue;
        }
        const Value& result = *outcomes[t].value;
        if (!result.is_map()) continue;
        for (const auto& [node, value] : result.as_map()) {
            if (row == 0) {
                // Row 0 is merged part by part, so that a retried half does not replace the whole
                // entry and take the other half with it. The entry is created when the first
                // attempt left none.
                Value& entry = (*targets[0])[node];
                if (!entry.is_map()) entry = Value::empty_map();
                for (const char* part : {"statistics", "config"})
                    if (const Value* v = value.as_map().find(Value(part))) merge_retried(entry, Value(part), *v);
                ledger.mark_recovered(node.str(), Sec::STATISTICS, retry);
                ledger.mark_recovered(node.str(), Sec::CONFIG, retry);
            } else {
                merge_retried(*targets[row], node, value);
                // Rows other than 0 cover a single section, so the first name is the only one to
                // mark.
                ledger.mark_recovered(node.str(), rows[row][0], retry);
            }
        }
    }
    ledger.fold(retry);
}

struct Snapshot {
    Value data;    // {cluster name: node map}
    Value record;  // without its timestamp keys
};

// The nodes a snapshot expects: sorted without repeats, and as the
// selection gave them.
struct Expected {
    std::vector<std::string> sorted, in_order;
};

asio::awaitable<Expected> expected_nodes(std::shared_ptr<Cluster> c, const CollectionContext& ctx) {
    // The selection is resolved from the cluster's own view, which a fan-out
    // would bring up to date first: without this, a snapshot taken after the
    // pause between snapshots works from a view older than the pause, and a
    // cluster that went away meanwhile looks answered by its cached facts.
    auto refresh = c->refresh_if_due();
    co_await std::move(refresh);
    Expected e;
    for (const auto& n : c->get_nodes(ctx.selection)) e.sorted.push_back(n->key());
    // Ends the snapshot before any section is requested; collect_bundle() then notes the run as
    // aborted.
    if (e.sorted.empty()) throw std::runtime_error("Unable to find any Zorvan nodes");
    // Copied before the sort. A selection of b, a, b gives b, a, b here and a, b in `sorted`.
    e.in_order = e.sorted;
    std::sort(e.sorted.begin(), e.sorted.end());
    e.sorted.erase(std::unique(e.sorted.begin(), e.sorted.end()), e.sorted.end());
    co_return e;
}

// The first cluster name a node gives, "null" when none does.
std::string cluster_name_of(const Value& names) {
    // Errors, empty texts and the literal "null" are passed over, so replies of "null", "" and
    // "prod" give "prod". The result is also the top-level key of the snapshot's data.
    if (names.is_map())
        for (const auto& [node, name] : names.as_map())
            if (name.is_text() && name.as_text() != "null" && !name.as_text().empty()) return name.as_text();
    return "null";
}

// The sections, in three waves of requests; the cluster's name.
asio::awaitable<std::string> collect_sections(std::shared_ptr<Cluster> c, const CollectionContext& ctx,
                                              const NodeSelector& sel, Sections& s, Ledger& ledger) {
    // A wave starts only when the one before it has settled, failures included. The cluster's name
    // is asked of all nodes, not just the selected ones, so that it can be found when the selected
    // nodes do not answer. The indexes into r1, r2 and r3 follow the order of the pushes.
    std::vector<asio::awaitable<Value>> first;
    first.push_back(fan(c, NodeSelector::all(), [](Node& n) { return n.info("cluster-name"); }));
    first.push_back(collect_stats_config(c, sel, ledger));
    first.push_back(collect_metadata(c, sel, ledger));
    // Left unrecorded here, unlike the other sections; record_sys_stat_failures() expects the
    // errors still in place.
    first.push_back(fan(c, sel, sys_stats_call(ctx)));
    auto pending_first = gather_settled(std::move(first));
    std::vector<Value> r1 = settled(co_await std::move(pending_first));
    const std::string cluster_name = cluster_name_of(r1[0]);
    s.stats_config = std::move(r1[1]);
    s.meta = std::move(r1[2]);
    s.sys = std::move(r1[3]);

    std::vector<asio::awaitable<Value>> second;
    second.push_back(collect_histograms(c, sel, ledger));
    second.push_back(collect_latencies(c, sel, ledger));
    auto pending_second = gather_settled(std::move(second));
    std::vector<Value> r2 = settled(co_await std::move(pending_second));
    s.hist = std::move(r2[0]);
    s.latency = std::move(r2[1]);

    std::vector<asio::awaitable<Value>> third;
    third.push_back(collect_acl(c, sel, ledger));
    third.push_back(collect_per_node(c, sel, user_agents_call(), std::string(Sec::USER_AGENTS), true, Value(List{}),
                                     ledger));
    third.push_back(collect_masking(c, ledger));
    auto pending_third = gather_settled(std::move(third));
    std::vector<Value> r3 = settled(co_await std::move(pending_third));
    s.acl = std::move(r3[0]);
    s.agents = std::move(r3[1]);
    s.masking = std::move(r3[2]);
    co_return cluster_name;
}

// {node key: {"zv_stat": ..., "sys_stat": ...}} over every node a section
// names; "zv_stat" comes before "sys_stat" in every entry.
Value node_map_of(const std::vector<std::string>& expected, const Sections& s, const Value& pmap, bool with_pmap) {
    // The expected nodes are put in first, so a node that gave nothing still gets an entry, with
    // an empty "zv_stat". Nodes outside the selection come in when a section names them.
    std::set<std::string> keys(expected.begin(), expected.end());
    for (const Value* part : {&s.stats_config, &s.sys, &s.meta, &s.hist, &s.latency, &pmap, &s.acl, &s.agents,
                              &s.masking})
        if (part->is_map())
            for (const auto& [k, v] : part->as_map()) keys.insert(k.str());
    Value node_map = Value::empty_map();
    for (const auto& key : keys) {
        const Value k(key);
        // The statistics and configuration form the base, and the other sections are added beside
        // them under their own names. A section without this node adds no key.
        Value zv_stat = s.stats_config.get(k, Value::empty_map());
        if (!zv_stat.is_map()) zv_stat = Value::empty_map();
        auto add = [&](const char* name, const Value& part) {
            if (const Value* v = part.is_map() ? part.as_map().find(k) : nullptr) zv_stat[name] = *v;
        };
        add("meta_data", s.meta);
        add("histogram", s.hist);
        add("latency", s.latency);
        // The key is kept out when the partition map was not requested, even though the empty map
        // would add nothing.
        if (with_pmap) add("pmap", pmap);
        add("acl", s.acl);
        add("user_agents", s.agents);
        add("masking", s.masking);
        Value entry = Value::empty_map();
        entry["zv_stat"] = std::move(zv_stat);
        if (const Value* sys = s.sys.as_map().find(k)) entry["sys_stat"] = *sys;
        node_map[key] = std::move(entry);
    }
    return node_map;
}

Value text_list(const std::vector<std::string>& v) {
    List l;
    for (const auto& s : v) l.push_back(Value(s));
    return Value(std::move(l));
}

Value error_list(const Ledger::Entries& entries) {
    List errors;
    for (const auto& e : entries) errors.push_back(e.to_value());
    return Value(std::move(errors));
}

// The record's per-node entries: the selected nodes in selection order,
// then the other nodes the ledger holds failures of.
Value node_records(const std::shared_ptr<Cluster>& c, const CollectionContext& ctx, const Expected& expected,
                   const Value& node_map, const std::vector<std::string>& responded, const Ledger& ledger) {
    Value nodes = Value::empty_map();
    auto ids = c->get_node_ids();
    std::set<std::string> seen;
    for (const auto& key : expected.in_order) {
        if (!seen.insert(key).second) continue;
        Value n = Value::empty_map();
        // A missing step in this path leads to an empty text or "None". The id the cluster itself
        // knows then takes its place, so a node that did not answer can still be identified.
        std::string id = node_map.get(key).get("zv_stat").get("meta_data").get("node_id").str();
        if (id.empty() || id == "None")
            for (const auto& [k, v] : ids)
                if (k == key) id = v;
        n["node_id"] = Value(id);
        n["responded"] = Value(std::find(responded.begin(), responded.end(), key) != responded.end());
        bool local = false;
        // The lookup by name may return nodes with another key, so only an exact match decides
        // whether the node is local. That, the SSH setting and the collected data together give
        // the source.
        for (const auto& node : c->get_nodes(NodeSelector::of_names({key})))
            if (node->key() == key) local = node->is_localhost();
        const bool by_ssh = ctx.ssh.enable == EnableSSH::Yes;
        n["sysinfo_source"] = Value(sysinfo_source(node_map.get(key).get("sys_stat"), local, by_ssh));
        n["errors"] = error_list(ledger.entries(key));
        nodes[key] = std::move(n);
    }
    // Such a node arises when the principal is asked for masking rules although it was not
    // selected. It counts as not responded, since nothing else was expected of it.
    for (const auto& [key, entries] : ledger.nodes()) {
        if (seen.count(key)) continue;
        Value n = Value::empty_map();
        n["node_id"] = Value("");
        n["responded"] = Value(false);
        n["sysinfo_source"] = Value(SysinfoSource::NONE);
        n["errors"] = error_list(entries);
        nodes[key] = std::move(n);
    }
    return nodes;
}

// The nodes dropped, the peers that do not see each other, the nodes down
// and the ones the collection missed.
asio::awaitable<Value> discrepancies(std::shared_ptr<Cluster> c, const Expected& expected, const Value& node_map,
                                     const std::vector<std::string>& no_data, const Ledger& ledger) {
    Value disc = Value::empty_map();
    List dropped;
    for (const auto& key : no_data) {
        Value d = Value::empty_map();
        d["node_key"] = Value(key);
        // Sums up all the failures of the node in one class; the full list is in the node's own
        // record.
        d["error_class"] = Value(most_severe_class(ledger.entries(key)));
        dropped.push_back(std::move(d));
    }
    disc["dropped_during_collection"] = Value(std::move(dropped));
    // The two checks are guarded separately, so a failure in one leaves the other's findings in
    // the record. If this one fails, its key is simply absent.
    try {
        auto vis = c->get_visibility_error_nodes();
        std::sort(vis.begin(), vis.end());
        disc["visibility_error_nodes"] = text_list(vis);
    } catch (const std::exception& e) {
        logger().warning(std::string("Failed to detect peer visibility errors: ") + e.what());
    }
    try {
        auto pending = c->get_down_nodes_detailed();
        DownNodesResult down = co_await std::move(pending);
        std::sort(down.down_nodes.begin(), down.down_nodes.end());
        std::sort(down.failed_nodes.begin(), down.failed_nodes.end());
        disc["cluster_down_nodes"] = text_list(down.down_nodes);
        if (!down.failed_nodes.empty()) disc["down_detection_failed_nodes"] = text_list(down.failed_nodes);
        // Connected to one node on purpose, the collection cannot be said to have missed that
        // node's peers, so the list is empty.
        if (c->connection().single_node) {
            disc["missing_from_collection"] = Value(List{});
        } else {
            std::set<std::string> expected_set(expected.sorted.begin(), expected.sorted.end());
            // Nodes already listed as down are excluded, so that they are not reported a second
            // time as missed.
            std::set<std::string> excluded(down.down_nodes.begin(), down.down_nodes.end());
            disc["missing_from_collection"] =
                missing_peers(expected.in_order, node_map, c->aliases(), expected_set, excluded);
        }
    } catch (const std::exception& e) {
        logger().warning(std::string("Failed to detect collectinfo node discrepancies: ") + e.what());
        disc["detection_error"] = Value(std::string(e.what()));
    }
    co_return disc;
}

asio::awaitable<Snapshot> collect_snapshot(std::shared_ptr<Cluster> c, const CollectionContext& ctx) {
    logger().debug("Collectinfo data to store in collectinfo_*.json");
    auto resolving = expected_nodes(c, ctx);
    const Expected expected = co_await std::move(resolving);
    const NodeSelector sel = nodes_of(expected.sorted);
    Ledger ledger;
    Sections s;
    auto collecting = collect_sections(c, ctx, sel, s, ledger);
    const std::string cluster_name = co_await std::move(collecting);
    // Must come before the retry, which finds the nodes whose host statistics timed out by reading
    // the ledger.
    record_sys_stat_failures(s.sys, ledger, true);
    if (COLLECTINFO_RETRY_TIMED_OUT_SECTIONS) co_await retry_timed_out(c, ctx, s, ledger);

    Value pmap = Value::empty_map();
    // Runs by itself after the sections, and not through gather_settled(), so an exception from it
    // ends the snapshot.
    if (ctx.get_pmap) {
        GetPmapController pmap_getter(c);
        auto pending = pmap_getter.get_pmap(sel);
        pmap = co_await std::move(pending);
    }
    Value node_map = node_map_of(expected.sorted, s, pmap, ctx.get_pmap);

    std::vector<std::string> responded, no_data;
    // Judged by what was captured, not by the ledger: a node with some failed sections still
    // counts as responded when its entry holds data. Each expected node lands in exactly one of
    // the two lists.
    for (const auto& key : expected.sorted) {
        if (zv_stat_has_zorvan_data(node_map.get(key).get("zv_stat"))) responded.push_back(key);
        else no_data.push_back(key);
    }
    if (!no_data.empty())
        logger().warning("collectinfo captured no Zorvan data for " + std::to_string(no_data.size()) +
                         " node(s): " + join(no_data, ", ") + ". Re-running with a larger --timeout may help.");

    Value record = Value::empty_map();
    record["cluster_name"] = Value(cluster_name);
    record["expected_nodes"] = text_list(expected.sorted);
    record["responded_nodes"] = text_list(responded);
    record["no_data_nodes"] = text_list(no_data);
    record["nodes"] = node_records(c, ctx, expected, node_map, responded, ledger);
    // The checks still read the node map, so they have to finish before it is moved into the data
    // below.
    auto checking = discrepancies(c, expected, node_map, no_data, ledger);
    record["discrepancies"] = co_await std::move(checking);

    Value data = Value::empty_map();
    data[cluster_name] = std::move(node_map);
    co_return Snapshot{std::move(data), std::move(record)};
}

std::string host_name() {
    char buf[256] = {};
    // One byte less than the buffer is offered, so the last zero stays in place even when a long
    // name is cut off. A failure gives an empty name.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

Value sidecar(const std::shared_ptr<Cluster>& c, const CollectionContext& ctx, bool aborted,
              const std::string& start, const std::string& end, const Value& records) {
    Value meta = Value::empty_map();
    meta["meta_format_version"] = Value(COLLECTINFO_META_FORMAT_VERSION);
    Value bundle = Value::empty_map();
    bundle["zvsh_version"] = Value(BaseController::zvsh_version());
    bundle["zvsh_build"] = Value(BaseController::zvsh_build());
    bundle["generated_by"] = Value(COLLECTINFO_GENERATED_BY);
    meta["bundle"] = std::move(bundle);
    Value coll = Value::empty_map();
    coll["host"] = Value(host_name());
    coll["aborted"] = Value(aborted);
    coll["start_ts_utc"] = Value(start);
    coll["end_ts_utc"] = Value(end);
    // The number requested, not the number taken: a run of 3 that broke off after the first has 3
    // here, "aborted" set, and one entry in "snapshots".
    coll["snapshot_count"] = Value(ctx.snp_count);
    Value flags = Value::empty_map();
    flags["enable_ssh"] = Value(ctx.ssh.enable == EnableSSH::Yes);
    if (ctx.selection.is_all()) {
        flags["node_selection"] = Value("all");
    } else {
        // Sorted in a copy, so the same selection typed in another order gives the same file.
        std::vector<std::string> words = ctx.selection.names;
        std::sort(words.begin(), words.end());
        List l;
        for (const auto& w : words) l.push_back(Value(w));
        flags["node_selection"] = Value(std::move(l));
    }
    flags["only_connect_seed"] = Value(c->connection().single_node);
    flags["use_services_alumni"] = Value(c->connection().services_alumni);
    flags["use_services_alt"] = Value(c->connection().services_alternate);
    flags["effective_node_timeout_sec"] = Value(ctx.effective_timeout);
    flags["requested_node_timeout_sec"] = Value(ctx.requested_timeout);
    flags["sleep_between_snapshots_sec"] = Value(ctx.wait_time);
    flags["output_prefix"] = Value(ctx.output_prefix);
    flags["zvconfig_file"] = Value(ctx.zvconfig_file);
    flags["ignore_errors"] = Value(ctx.ignore_errors);
    coll["flags"] = std::move(flags);
    auto seeds = c->get_seed_nodes();
    std::sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
        // Ports are compared as text after the host, so 10000 comes before 3000 on the same host.
        return std::make_pair(a.host, std::to_string(a.port)) < std::make_pair(b.host, std::to_string(b.port));
    });
    List seed_list;
    for (const auto& sd : seeds) {
        Value e = Value::empty_map();
        e["addr"] = Value(sd.host);
        e["port"] = Value(sd.port);
        e["tls_name"] = sd.tls_name && !sd.tls_name->empty() ? Value(*sd.tls_name) : Value();
        seed_list.push_back(std::move(e));
    }
    coll["seeds"] = Value(std::move(seed_list));
    meta["collection"] = std::move(coll);
    List snaps;
    // The keys can be left behind because collect_bundle() has put the timestamp inside each
    // record.
    for (const auto& [ts, rec] : records.as_map()) snaps.push_back(rec);
    meta["snapshots"] = Value(std::move(snaps));
    return meta;
}

}  // namespace

// Takes the variable only when all of it is a number above zero: "2.5" gives 2.5, while "5s", "0"
// and "-1" fall back to the built-in value.
double collectinfo_node_timeout() {
    if (const char* v = std::getenv("ZVSH_COLLECTINFO_TIMEOUT_FLOOR"); v && *v) {
        char* end = nullptr;
        double seconds = std::strtod(v, &end);
        if (end && *end == '\0' && seconds > 0) return seconds;
    }
    return COLLECTINFO_NODE_TIMEOUT;
}

CollectionClock CollectionClock::real() {
    CollectionClock c;
    c.now_text = [] { return collectinfo_timestamp(std::time(nullptr)); };
    // A clock that stops at its first reading, so the end-to-end tests can
    // reach the clash of snapshot timestamps that a slow or stepped clock gives.
    if (const char* v = std::getenv("ZVSH_COLLECTINFO_FROZEN_CLOCK"); v && std::string_view(v) == "1") {
        // Held by a shared pointer so that copies of the clock's function agree on the first
        // reading instead of each taking its own.
        auto first = std::make_shared<std::optional<std::string>>();
        c.now_text = [first] {
            if (!*first) *first = collectinfo_timestamp(std::time(nullptr));
            return **first;
        };
    }
    c.sleep = [](std::chrono::milliseconds d) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(asio::use_awaitable);
    };
    return c;
}

// The whole text is built before the file is opened, so data that cannot be turned into JSON
// leaves no file behind. The debug log then gets a dump of it.
void write_bundle_json(const std::string& path, const Value& data) {
    std::string text;
    try {
        text = data.to_bundle_json();
    } catch (const std::exception&) {
        logger().debug(data.to_json(2));
        throw;
    }
    logger().info("Dumping collectinfo " + path + ".");
    // O_EXCL makes an existing file an error, so an earlier bundle is never overwritten, and
    // O_NOFOLLOW refuses a symbolic link in its place. Mode 0600 limits the file to its owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Taken at once, since the logging that follows may change errno.
        std::string why = std::strerror(errno);
        logger().warning("Failed to write file " + path + ": " + why);
        throw std::runtime_error("Failed to write file " + path + ": " + why);
    }
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the data: with 100 bytes and 60 accepted, the next round
        // continues at byte 60. An interrupted call wrote nothing and is repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string why = std::strerror(errno);
            ::close(fd);
            logger().warning("Failed to write file " + path + ": " + why);
            throw std::runtime_error("Failed to write file " + path + ": " + why);
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

asio::awaitable<void> collect_bundle(std::shared_ptr<Cluster> cluster, std::string file_prefix,
                                     CollectionContext ctx, CollectionClock clock) {
    const std::string start = clock.now_text();
    // Assumed until the loop has run to its end, so each way of leaving it early is reported as an
    // abort.
    bool aborted = true;
    Value snapshots = Value::empty_map(), records = Value::empty_map();
    std::exception_ptr failure;
    try {
        for (int i = 1; i <= ctx.snp_count; ++i) {
            // A timestamp no earlier snapshot of this run holds.
            std::string observed = clock.now_text();
            for (int tries = 0; snapshots.as_map().contains(Value(observed)) && tries < SNAPSHOT_TIMESTAMP_RETRIES;
                 ++tries) {
                auto pause = clock.sleep(std::chrono::seconds(1));
                co_await std::move(pause);
                observed = clock.now_text();
            }
            std::string key = observed;
            if (snapshots.as_map().contains(Value(observed))) {
                // Counts on from the newest key, not from the observed time. With a clock stuck at
                // T the first three snapshots get T, T+1 and T+2, whereas adding a second to the
                // observed time would give the third the key T+1 again.
                std::time_t newest = 0;
                for (const auto& [k, v] : snapshots.as_map()) newest = std::max(newest, parse_utc(k.str()));
                key = collectinfo_timestamp(newest + 1);
                logger().warning("Snapshot timestamp " + observed +
                                 " is still in use after waiting; recording this snapshot as " + key + " instead.");
            }
            logger().info("Data collection for Snapshot: " + std::to_string(i) + " in progress...");
            auto pending = collect_snapshot(cluster, ctx);
            Snapshot snap = co_await std::move(pending);
            snap.record["timestamp"] = Value(key);
            // The record keeps both times, so a reader can see that the key is not the moment the
            // clock showed.
            if (key != observed) {
                snap.record["timestamp_adjusted"] = Value(true);
                snap.record["observed_timestamp"] = Value(observed);
            }
            // Stored only once the snapshot is complete, so one that fails midway appears in
            // neither file. A failure in the pause below keeps the finished snapshot but marks the
            // run as aborted.
            snapshots[key] = std::move(snap.data);
            records[key] = std::move(snap.record);
            logger().info("Data collection for Snapshot " + std::to_string(i) + " finished.");
            auto pause = clock.sleep(std::chrono::seconds(ctx.wait_time));
            co_await std::move(pause);
        }
        aborted = false;
    } catch (...) {
        // Held back until the files are written, so that an interruption does not cost the
        // snapshots already taken.
        failure = std::current_exception();
    }
    // Without a finished snapshot there is no data file, only the metadata that tells of the
    // abort. An error in writing the data goes to the caller, while one in writing the metadata is
    // only logged, as the data is complete without it.
    if (!snapshots.as_map().empty()) write_bundle_json(file_prefix + std::string(COLLECTINFO_DATA_FILENAME), snapshots);
    try {
        write_bundle_json(file_prefix + std::string(COLLECTINFO_META_FILENAME),
                          sidecar(cluster, ctx, aborted, start, clock.now_text(), records));
    } catch (const std::exception& e) {
        logger().warning(std::string("Failed to write collectinfo_meta.json: ") + e.what());
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zv::collectinfo
