/*
 * Sends info and admin requests to the selected nodes and turns the replies into nested maps, with
 * the node or another name as the outer key. A getter names one node call, fans it out, then
 * blanks, drops or keeps failed replies and files the rest. Some getters must list names first;
 * their listing can carry a shared Ahead, which holds early replies for the second fan-out to draw
 * on. The configuration and statistics getters also report raw replies to an optional observer.
 * The get_all methods gather several getters and label the results by position.
 */
#include "lib/live_cluster/get_controller.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "lib/live_cluster/client/cluster.h"
#include "lib/utils/async.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.get_controller"); }

using NodeCall = Cluster::NodeCall;

// The fan-out's awaitable, made in a statement of its own: a call object
// built inside a co_await expression is destroyed twice by g++ 12, so every
// caller names the result and then awaits it.
asio::awaitable<NodeDict<Value>> fan_out(Cluster& cluster, NodeSelector nodes, NodeCall call) {
    return cluster.call_node_method_async(std::move(nodes), std::move(call));
}

// A node call by its node method's name, and the configuration stanza it
// asks for when it is a configuration call.
struct CallName {
    // A view, not a copy, so it must point at text that outlives the awaited fan-out. The callers
    // here pass string literals, which do; a name built in a temporary string would dangle once
    // the coroutine suspends.
    std::string_view method;
    // Set for info_get_config calls, where the method name alone would not tell the observer which
    // part of the configuration the replies hold.
    std::optional<std::string> stanza;
};

// The parameters are taken by value so that the coroutine frame keeps the observer, the name and
// the pending call alive across the wait. The observer is told once, after the whole fan-out has
// finished and before the getter blanks, drops or filters anything, so it sees errors as the nodes
// gave them.
asio::awaitable<NodeDict<Value>> told(FanOutObserverPtr observer, CallName name,
                                      asio::awaitable<NodeDict<Value>> pending) {
    NodeDict<Value> replies = co_await std::move(pending);
    observer->on_replies(name.method, name.stanza, replies);
    co_return replies;
}

}  // namespace

// The fan-out of the observed getters: without an observer it is the plain
// fan-out, so live commands pay nothing for the seam.
struct FanOut {
    // Borrowed, not owned: a FanOut copied into a coroutine does not keep the cluster alive.
    // Whoever starts a getter must hold the cluster, directly or through the controller's shared
    // pointer, until the awaitable has finished.
    Cluster& cluster;
    FanOutObserverPtr observer;
};

namespace {

// A plain function, not a coroutine, and it must stay one: callers pass a temporary FanOut, and
// the reference to it is read in full before the function returns. As a lazily started coroutine
// it would read the temporary after its end.
asio::awaitable<NodeDict<Value>> fan_out(const FanOut& fan, NodeSelector nodes, CallName name, NodeCall call) {
    auto pending = fan.cluster.call_node_method_async(std::move(nodes), std::move(call));
    if (!fan.observer) return pending;
    return told(fan.observer, std::move(name), std::move(pending));
}

// An empty map counts as no answer, so getters that test with this leave out a node that replied
// with nothing just as they leave out a failed one.
bool is_usable_map(const Value& v) { return v.is_map() && !v.empty(); }

// Every node kept; a failed or non-map reply becomes {} unless kept.
Value blank_failed(const NodeDict<Value>& data, KeepExceptions keep = KeepExceptions::No) {
    // With replies {A: error, B: {x: 1}} the result is {A: {}, B: {x: 1}}; with
    // KeepExceptions::Yes, A holds its error instead. A reply that is neither a map nor an error
    // becomes {} under both settings, so a caller that did not ask for errors can treat each value
    // as a map.
    Map out;
    for (const auto& [key, value] : data) {
        if (value.is_error() && keep == KeepExceptions::Yes)
            out.set(Value(key), value);
        else
            out.set(Value(key), value.is_map() ? value : Value::empty_map());
    }
    return Value(std::move(out));
}

// filter_list, with a pattern that does not compile reported as the
// user's mistake rather than as an internal failure.
std::vector<std::string> filter_names(const std::vector<std::string>& names, const ForMods& patterns) {
    try {
        return filter_list(names, patterns);
    } catch (const RegexError& e) {
        throw ShellException(std::string("Invalid pattern: ") + e.what());
    }
}

// The position of a two-level `for` list, as a pattern list of its own.
ForMods for_position(const ForMods& for_mods, size_t position) {
    // With the list ["test", "demo"], position 0 gives ["test"] and position 1 gives ["demo"].
    // With just ["test"], position 1 gives an empty list, which stands for no pattern at that
    // level, rather than reading past the end.
    if (for_mods.size() <= position) return {};
    return {for_mods[position]};
}

// Gives names one text form, so that the lists handed to the filter and the later lookups in its
// result agree. None becomes the empty string, which get_sindex relies on to detect a missing
// namespace or index name; other values that are not text go through str().
std::string key_part_text(const Value& v) {
    if (v.is_none()) return "";
    return v.is_text() ? v.as_text() : v.str();
}

bool contains_name(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds the name unless it is there already, so names keep the order first seen.
void add_distinct(std::vector<std::string>& names, const std::string& name) {
    if (!contains_name(names, name)) names.push_back(name);
}

// Shared by the configuration and statistics getters: one reply carries a
// set's statistics and configuration together.
asio::awaitable<Value> get_sets_of(FanOut fan, Flip flip, NodeSelector nodes, ForMods for_mods) {
    // The first pattern applies to namespaces and the second to sets. Both are cut out before the
    // request, and each is applied on its own to the names found in a node's reply.
    ForMods ns_pattern = for_position(for_mods, 0);
    ForMods set_pattern = for_position(for_mods, 1);
    auto pending = fan_out(fan, std::move(nodes), {"info_all_set_statistics"},
                           [](Node& n) { return n.info_all_set_statistics(); });
    NodeDict<Value> replies = co_await std::move(pending);
    Map set_first;
    for (const auto& [node, reply] : replies) {
        if (!is_usable_map(reply)) continue;
        std::vector<std::string> ns_names, set_names;
        for (const auto& [key, _] : reply.as_map()) {
            // A key is expected to be a (namespace, set) pair. Shorter or non-sequence keys are
            // skipped here and again in the second loop, because both loops read key[0] and
            // key[1].
            if (!key.is_sequence() || key.size() < 2) continue;
            add_distinct(ns_names, key_part_text(key[0]));
            add_distinct(set_names, key_part_text(key[1]));
        }
        // The two parts are filtered separately and a pair must pass both. For the keys (test, a),
        // (bar, a) and (test, b) with the patterns "test" and "a", the kept names are [test] and
        // [a], so (test, a) alone goes through.
        std::vector<std::string> ns_kept = filter_names(ns_names, ns_pattern);
        std::vector<std::string> set_kept = filter_names(set_names, set_pattern);
        for (const auto& [key, values] : reply.as_map()) {
            if (!key.is_sequence() || key.size() < 2) continue;
            if (!contains_name(ns_kept, key_part_text(key[0])) || !contains_name(set_kept, key_part_text(key[1])))
                continue;
            // Indexing creates a missing entry, which is then made a map before anything is put in
            // it. The result grows as {(namespace, set): {node: fields}}, and the node gets an
            // entry, if an empty one, even when the values of its set are not a map.
            Value& per_node = set_first[key];
            if (!per_node.is_map()) per_node = Value::empty_map();
            Value& held = per_node[Value(node)];
            if (!held.is_map()) held = Value::empty_map();
            if (values.is_map())
                for (const auto& [k, v] : values.as_map()) held.as_map().set(k, v);
        }
    }
    Value result(std::move(set_first));
    // The map was built set-first, so here Flip::Yes means returning it untouched and Flip::No
    // means turning it round to node-first. Getters that build node-first, such as get_roster,
    // have the two branches the other way about.
    co_return flip == Flip::Yes ? result : flip_keys(result);
}

// {outer: {node: data}} -> node-first unless flipped.
Value shaped(Map key_first, Flip flip) {
    // With {test: {A: x, B: y}}, Flip::Yes returns that map and Flip::No returns {A: {test: x}, B:
    // {test: y}}. A node with no data under any outer key has nothing to be turned round, so it
    // does not appear in the node-first form.
    Value result(std::move(key_first));
    return flip == Flip::Yes ? result : flip_keys(result);
}

// {node: {dc: x}}: a failed or non-map node, and a failed or non-map
// datacenter value, become {}.
Value blank_two_levels(const NodeDict<Value>& data) {
    // Replies {A: error, B: {dc1: {k: 1}, dc2: error}} become {A: {}, B: {dc1: {k: 1}, dc2: {}}}.
    // Nodes and datacenters keep their keys, so a reader can see that they were asked even when
    // they gave nothing usable.
    Map out;
    for (const auto& [node, reply] : data) {
        Map per_dc;
        if (reply.is_map())
            for (const auto& [dc, v] : reply.as_map()) per_dc.set(dc, v.is_map() ? v : Value::empty_map());
        out.set(Value(node), Value(std::move(per_dc)));
    }
    return Value(std::move(out));
}

// {node: {dc: {namespace: x}}}: failures at any of the three levels become {}.
Value blank_three_levels(const NodeDict<Value>& data) {
    // The same blanking one level deeper: an error in place of a node's reply empties the node,
    // one in place of a datacenter empties that datacenter, and one in place of a namespace
    // empties that namespace alone, leaving its neighbours as they were.
    Map out;
    for (const auto& [node, reply] : data) {
        Map per_dc;
        if (reply.is_map())
            for (const auto& [dc, namespaces] : reply.as_map()) {
                Map per_ns;
                if (namespaces.is_map())
                    for (const auto& [ns, v] : namespaces.as_map())
                        per_ns.set(ns, v.is_map() ? v : Value::empty_map());
                per_dc.set(dc, Value(std::move(per_ns)));
            }
        out.set(Value(node), Value(std::move(per_dc)));
    }
    return Value(std::move(out));
}

// Awaits the tasks together and files each result under its section key.
asio::awaitable<Value> sections(std::vector<std::string> keys, std::vector<asio::awaitable<Value>> tasks) {
    // The results come back in the order of the tasks, whatever order they finish in, and are
    // matched to keys by index. The two vectors must therefore have the same length and the same
    // order; swapping two tasks without their keys would file data under the wrong section.
    std::vector<Value> results = co_await gather(std::move(tasks));
    Map out;
    for (size_t i = 0; i < keys.size(); ++i) out.set(Value(keys[i]), std::move(results[i]));
    co_return Value(std::move(out));
}

// The distinct non-empty names of a listing reply, in its order.
std::vector<std::string> listed_names(const Value& reply) {
    std::vector<std::string> names;
    // An error is not a sequence, so a failed node adds no names instead of failing the listing
    // for the whole cluster. From ["test", "", "test", "bar"] the result is ["test", "bar"].
    if (!reply.is_sequence()) return names;
    for (const auto& name : reply.as_list())
        if (name.is_text() && !name.as_text().empty()) add_distinct(names, name.as_text());
    return names;
}

// A getter over names every node lists (namespaces, datacenters) asks each
// node for each name of the union of the lists, so it could only ask once
// the last node's list was in: a node's request waited for the slowest
// node's reply and for the whole cluster's replies to be read. Instead, as
// soon as a node's own list is in, the getter's call for the names it lists
// (those the command's pattern keeps) goes out to that node and its reply is
// kept here; the getter then takes each node's kept reply for a name and
// asks only for the names the node did not list. The calls made, and so the
// replies, are the ones the getter made before: only their time changes.
using AheadCall = std::function<asio::awaitable<Value>(Node&, std::vector<std::string> names)>;

// One instance is shared, through AheadPtr, by the listing's node calls that fill it and by the
// second fan-out that reads it. The listing has to be awaited to its end before the second fan-out
// starts, or replies still on their way would be missed and asked for twice.
struct Ahead {
    struct Reply {
        // The names the call was made for, in the node's listing order and after filtering. take
        // compares them with the names wanted later to decide whether the reply can stand in for a
        // new call.
        std::vector<std::string> names;
        Value value;
    };
    AheadCall call;
    ForMods pattern;
    // Keyed by Node::key(). A node whose listing failed, was empty or had no name matching the
    // pattern has no entry, so readers must be ready not to find one.
    std::map<std::string, Reply> by_node;

    // The node's kept reply to the call for exactly `names`, taken out.
    std::optional<Value> take(const std::string& node, const std::vector<std::string>& names) {
        auto it = by_node.find(node);
        // The comparison covers order as well as content. A reply kept for [dc1, dc2] does not
        // serve a request for [dc2, dc1] or for [dc1, dc2, dc3]; the caller then gets nullopt and
        // makes the call itself.
        if (it == by_node.end() || it->second.names != names) return std::nullopt;
        Value value = std::move(it->second.value);
        // The value is moved out before the erase, which ends the iterator's life. Dropping the
        // entry means a second take for the same node finds nothing rather than a value that was
        // already moved away.
        by_node.erase(it);
        return value;
    }
};
using AheadPtr = std::shared_ptr<Ahead>;

// Wraps a value already at hand as an awaitable, so that a node call can return a kept reply and a
// real request through the same type.
asio::awaitable<Value> ready_value(Value value) { co_return value; }

// The node's listing and, once it is in, the call ahead for what it lists.
asio::awaitable<Value> listed_then_ahead(Node& n, NodeCall listing, AheadPtr ahead) {
    Value reply = co_await listing(n);
    std::vector<std::string> own = filter_names(listed_names(reply), ahead->pattern);
    // Nothing listed, or nothing that matches the pattern, means no second request to this node. A
    // failed listing ends here too, and its error is returned like any other reply.
    if (own.empty()) co_return reply;
    // The names are passed as a copy because the same list is stored next to the reply afterwards.
    // The entry is written once the reply is in, and each node writes under its own key.
    Value value = co_await ahead->call(n, own);
    ahead->by_node[n.key()] = {std::move(own), std::move(value)};
    // The listing reply itself is returned unchanged. An observer therefore hears of the listing
    // here, and of the early replies later, when the second fan-out hands them over under their
    // own method name.
    co_return reply;
}

// The listing's fan-out, with its call ahead when one is given.
asio::awaitable<NodeDict<Value>> listing_fan(FanOut fan, NodeSelector nodes, CallName name, NodeCall listing,
                                             AheadPtr ahead) {
    NodeCall call = std::move(listing);
    // The lambda captures a copy of the listing call before the assignment replaces it, so the
    // wrapper calls the original and not itself. Without an Ahead the listing goes out as it is.
    if (ahead) call = [call, ahead](Node& n) { return listed_then_ahead(n, call, ahead); };
    return fan_out(fan, std::move(nodes), std::move(name), std::move(call));
}

// Joins the nodes' lists without repeats, in the order first met. If A lists [test, bar] and B
// lists [bar, mem], and A comes first in the replies, the result is [test, bar, mem]. The optional
// ahead adds early calls but does not change this list.
asio::awaitable<std::vector<std::string>> all_namespaces(FanOut fan, NodeSelector nodes, AheadPtr ahead = nullptr) {
    auto pending = listing_fan(fan, std::move(nodes), {"info_namespaces"},
                               [](Node& n) { return n.info_namespaces(); }, std::move(ahead));
    NodeDict<Value> replies = co_await std::move(pending);
    std::vector<std::string> names;
    for (const auto& [node, reply] : replies)
        for (const auto& ns : listed_names(reply)) add_distinct(names, ns);
    co_return names;
}

using NameCall = std::function<asio::awaitable<Value>(Node&, std::string name)>;

// Asks one node for several names at the same time and returns {name: reply}. Replies are paired
// with names by index and stored as they came, so an error for one name stays under that name. The
// arguments are held by value because the requests outlast the caller's statement.
asio::awaitable<Value> each_name(Node& n, std::vector<std::string> names, NameCall call) {
    std::vector<asio::awaitable<Value>> tasks;
    for (const auto& name : names) tasks.push_back(call(n, name));
    std::vector<Value> replies = co_await gather(std::move(tasks));
    Map by_name;
    for (size_t i = 0; i < names.size(); ++i) by_name.set(Value(names[i]), std::move(replies[i]));
    co_return Value(std::move(by_name));
}

// The pattern must be the one the getter later applies to the union of names. A wider one would
// fetch replies that no one collects, and a narrower one would leave replies to be fetched after
// the listing.
AheadPtr make_ahead(ForMods pattern, AheadCall call) {
    auto ahead = std::make_shared<Ahead>();
    ahead->pattern = std::move(pattern);
    ahead->call = std::move(call);
    return ahead;
}

// A call per namespace, made ahead for a node's own namespaces together; the
// replies are kept by name.
AheadPtr ahead_per_namespace(ForMods pattern, NameCall call) {
    return make_ahead(std::move(pattern), [call](Node& n, std::vector<std::string> names) {
        return each_name(n, std::move(names), call);
    });
}

// The fan-out over one namespace: each node's reply kept ahead, or the call.
NodeCall per_namespace(AheadPtr ahead, std::string ns, NameCall call) {
    // Looks the reply up by name, unlike take, which wants the whole list to match. If A lists
    // [test] and B lists [test, bar], then for bar B's kept reply is returned at once while A has
    // none and is asked, just as it would be without the early call.
    return [ahead, ns, call](Node& n) -> asio::awaitable<Value> {
        auto it = ahead->by_node.find(n.key());
        if (it != ahead->by_node.end())
            // Each name is asked once, so its kept reply is moved out.
            if (Value* v = it->second.value.as_map().find(Value(ns))) return ready_value(std::move(*v));
        return call(n, ns);
    };
}

// The datacenters of each selected node (failed nodes have none) and
// their union in the order first seen.
struct DatacenterLists {
    std::vector<std::string> all;
    // A node whose listing failed is present with an empty list, because the entry is made before
    // the names are read. xdr_namespaces_of uses these lists to ask each node for its own
    // datacenters alone.
    std::map<std::string, std::vector<std::string>> by_node;
};

asio::awaitable<DatacenterLists> datacenters_by_node(FanOut fan, NodeSelector nodes, AheadPtr ahead = nullptr) {
    auto pending = listing_fan(fan, std::move(nodes), {"info_dcs"}, [](Node& n) { return n.info_dcs(); },
                               std::move(ahead));
    NodeDict<Value> replies = co_await std::move(pending);
    DatacenterLists lists;
    for (const auto& [node, reply] : replies) {
        std::vector<std::string>& own = lists.by_node[node];
        for (const auto& dc : listed_names(reply)) {
            own.push_back(dc);
            add_distinct(lists.all, dc);
        }
    }
    co_return lists;
}

asio::awaitable<std::vector<std::string>> all_dcs(FanOut fan, NodeSelector nodes, AheadPtr ahead = nullptr) {
    DatacenterLists lists = co_await datacenters_by_node(fan, std::move(nodes), std::move(ahead));
    co_return lists.all;
}

// The fan-out of a call over a list of datacenters: each node's reply to the
// call ahead when it was for that same list, or the call.
NodeCall for_datacenters(AheadPtr ahead, std::vector<std::string> dcs) {
    // With the wanted list [dc1, dc2], a node that lists exactly those in that order answers from
    // its kept reply. A node that lists dc1 alone was asked early for [dc1]; that does not match,
    // so it is asked again for both names.
    return [ahead, dcs](Node& n) -> asio::awaitable<Value> {
        if (std::optional<Value> kept = ahead->take(n.key(), dcs)) return ready_value(std::move(*kept));
        return ahead->call(n, dcs);
    };
}

// Stands in for a node's reply when there is nothing to ask it, without sending a request. The
// node still takes part in the fan-out and so keeps its key in the result.
asio::awaitable<Value> nothing_shipped() { co_return Value::empty_map(); }

using XdrNamespacesCall = std::function<asio::awaitable<Value>(Node&, std::vector<std::string> namespaces,
                                                               std::vector<std::string> dcs)>;

// The shipped-namespace readings: for_mods[0] filters namespaces and
// for_mods[1] datacenters. Each node is asked only for the matching
// datacenters it has, since one it lacks fails its whole reading. A
// datacenter pattern that matches none asks nothing, since the node would
// read an empty list as all of its datacenters.
asio::awaitable<Value> xdr_namespaces_of(FanOut fan, NodeSelector nodes, ForMods for_mods, CallName name,
                                         XdrNamespacesCall call) {
    // The two listings run one after the other, and each gets a copy of the selection because the
    // final fan-out needs it as well. No Ahead is used here: the last call depends on both lists,
    // so it cannot start from one node's datacenters alone.
    DatacenterLists lists = co_await datacenters_by_node(fan, nodes);
    std::vector<std::string> dcs = filter_names(lists.all, for_position(for_mods, 1));
    std::vector<std::string> namespaces =
        filter_names(co_await all_namespaces(fan, nodes), for_position(for_mods, 0));
    // Tells apart two ways of ending with no datacenters. With the patterns [test, nosuch] this is
    // true and no node is asked for readings; with [test] it is false, so when no node lists a
    // datacenter the call still goes out with an empty list.
    bool dc_pattern = for_mods.size() > 1;
    NodeCall per_node = [lists, dcs, namespaces, call, dc_pattern](Node& n) -> asio::awaitable<Value> {
        if (dcs.empty()) return dc_pattern ? nothing_shipped() : call(n, namespaces, dcs);
        // Narrows the wanted datacenters to this node's own, in the order of the filtered union.
        // With [dc1, dc2] wanted, a node listing [dc2, dc3] is asked for [dc2], and a node listing
        // [dc3] is not asked and reads as {}.
        std::vector<std::string> own;
        auto it = lists.by_node.find(n.key());
        if (it != lists.by_node.end())
            for (const auto& dc : dcs)
                if (contains_name(it->second, dc)) own.push_back(dc);
        if (own.empty()) return nothing_shipped();
        return call(n, namespaces, std::move(own));
    };
    auto pending = fan_out(fan, std::move(nodes), std::move(name), std::move(per_node));
    co_return blank_three_levels(co_await std::move(pending));
}

}  // namespace

// Runs the listing alone, with no early calls, and hands back its awaitable. The cluster is held
// by reference until that awaitable is done, so the caller must keep it alive meanwhile.
asio::awaitable<std::vector<std::string>> get_all_namespaces(Cluster& cluster, NodeSelector nodes,
                                                             FanOutObserverPtr observer) {
    return all_namespaces(FanOut{cluster, std::move(observer)}, std::move(nodes));
}

asio::awaitable<std::vector<std::string>> get_all_dcs(Cluster& cluster, NodeSelector nodes,
                                                      FanOutObserverPtr observer) {
    return all_dcs(FanOut{cluster, std::move(observer)}, std::move(nodes));
}

// ------------------------------------------------------------ configuration

GetConfigController::GetConfigController(std::shared_ptr<Cluster> cluster, FanOutObserverPtr observer)
    : cluster_(std::move(cluster)), observer_(std::move(observer)) {}

// Made afresh for each request: the observer pointer is copied, so the coroutines share its
// ownership, while the cluster is passed as a reference into the object that cluster_ owns.
FanOut GetConfigController::fan() const { return FanOut{*cluster_, observer_}; }

asio::awaitable<Value> GetConfigController::get_logging(NodeSelector nodes) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_logging_config"},
                           [](Node& n) { return n.info_logging_config(); });
    NodeDict<Value> replies = co_await std::move(pending);
    co_return blank_failed(replies);
}

// The common path of the single-stanza getters. The stanza goes to the observer as part of the
// call's name and to the node as the argument; both take copies, so neither depends on which is
// built first.
asio::awaitable<Value> GetConfigController::get_stanza(std::string stanza, NodeSelector nodes, KeepExceptions keep) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_get_config", stanza},
                           [stanza](Node& n) { return n.info_get_config(stanza); });
    NodeDict<Value> replies = co_await std::move(pending);
    co_return blank_failed(replies, keep);
}

asio::awaitable<Value> GetConfigController::get_security(NodeSelector nodes) {
    return get_stanza("security", std::move(nodes), KeepExceptions::No);
}

asio::awaitable<Value> GetConfigController::get_service(NodeSelector nodes) {
    return get_stanza("service", std::move(nodes), KeepExceptions::No);
}

asio::awaitable<Value> GetConfigController::get_service(NodeSelector nodes, KeepExceptions keep) {
    return get_stanza("service", std::move(nodes), keep);
}

asio::awaitable<Value> GetConfigController::get_network(NodeSelector nodes) {
    return get_stanza("network", std::move(nodes), KeepExceptions::No);
}

// With KeepExceptions::Yes a failed node shows its error under its key, where the overload without
// that argument shows an empty map.
asio::awaitable<Value> GetConfigController::get_network(NodeSelector nodes, KeepExceptions keep) {
    return get_stanza("network", std::move(nodes), keep);
}

asio::awaitable<Value> GetConfigController::get_namespace(ForMods for_mods, NodeSelector nodes) {
    return get_namespace(Flip::No, std::move(nodes), std::move(for_mods));
}

// Lists the namespaces, sends one fan-out per matching namespace, then regroups the replies by
// namespace. Configurations a node was asked for early are picked up from the shared Ahead, so the
// second round costs requests just for namespaces the node did not list itself.
asio::awaitable<Value> GetConfigController::get_namespace(Flip flip, NodeSelector nodes, ForMods for_mods) {
    NameCall config = [](Node& n, std::string ns) { return n.info_get_config("namespace", std::move(ns)); };
    AheadPtr ahead = ahead_per_namespace(for_mods, config);
    auto listing = all_namespaces(fan(), nodes, ahead);
    // Awaiting the listing also completes the early calls, so the kept replies are all in place
    // before per_namespace looks for them. The pattern is applied again here because the listing
    // returns the union unfiltered.
    std::vector<std::string> namespaces = filter_names(co_await std::move(listing), for_mods);
    std::vector<asio::awaitable<NodeDict<Value>>> tasks;
    for (const auto& ns : namespaces)
        tasks.push_back(fan_out(fan(), nodes, {"info_get_config", "namespace"}, per_namespace(ahead, ns, config)));
    std::vector<NodeDict<Value>> results = co_await gather(std::move(tasks));
    Map by_ns;
    for (size_t i = 0; i < namespaces.size(); ++i) {
        Map per_node;
        // Each reply is itself keyed by namespace, so one level is taken off: for test, a reply of
        // {test: {k: 1}} from node A is stored as {test: {A: {k: 1}}}.
        for (const auto& [node, reply] : results[i]) {
            if (!is_usable_map(reply)) continue;
            const Value* config = reply.find(Value(namespaces[i]));
            // A node without the namespace answers with nothing for it.
            if (!config || !is_usable_map(*config)) continue;
            per_node.set(Value(node), *config);
        }
        // A namespace for which no node gave a usable configuration is left out altogether, rather
        // than shown with an empty map.
        if (!per_node.empty()) by_ns.set(Value(namespaces[i]), Value(std::move(per_node)));
    }
    co_return shaped(std::move(by_ns), flip);
}

asio::awaitable<Value> GetConfigController::get_sets(ForMods for_mods, Flip flip, NodeSelector nodes) {
    return get_sets_of(fan(), flip, std::move(nodes), std::move(for_mods));
}

asio::awaitable<Value> GetConfigController::get_sets(Flip flip, NodeSelector nodes, ForMods for_mods) {
    return get_sets_of(fan(), flip, std::move(nodes), std::move(for_mods));
}

asio::awaitable<Value> GetConfigController::get_xdr(NodeSelector nodes) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_xdr_config"}, [](Node& n) { return n.info_xdr_config(); });
    NodeDict<Value> replies = co_await std::move(pending);
    co_return blank_failed(replies);
}

namespace {
// Every node whose reply is a map, failed ones dropped; with `drop_empty`
// an empty map is dropped too.
enum class DropEmpty { No, Yes };
// Differs from blank_failed in that a failed node is missing from the result instead of standing
// there with {}. Callers must not expect a key for each selected node.
Value kept_maps(const NodeDict<Value>& data, DropEmpty drop_empty) {
    Map out;
    for (const auto& [node, reply] : data) {
        if (!reply.is_map()) continue;
        if (reply.empty() && drop_empty == DropEmpty::Yes) continue;
        out.set(Value(node), reply);
    }
    return Value(std::move(out));
}
}  // namespace

asio::awaitable<Value> GetConfigController::get_roster(Flip flip, NodeSelector nodes) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_roster"}, [](Node& n) { return n.info_roster(); });
    Value roster = kept_maps(co_await std::move(pending), DropEmpty::Yes);
    // The replies are node-first already, so Flip::Yes is the branch that turns them round here,
    // the reverse of what shaped does with its outer-first maps.
    co_return flip == Flip::Yes ? flip_keys(roster) : roster;
}

asio::awaitable<Value> GetConfigController::get_racks(Flip flip, NodeSelector nodes) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_racks"}, [](Node& n) { return n.info_racks(); });
    // A node that answers with an empty rack map stays in the node-first result as {}, whereas
    // get_roster and get_rack_ids drop such a node.
    Value racks = kept_maps(co_await std::move(pending), DropEmpty::No);
    co_return flip == Flip::Yes ? flip_keys(racks) : racks;
}

asio::awaitable<Value> GetConfigController::get_rack_ids(NodeSelector nodes) {
    return get_rack_ids(Flip::No, std::move(nodes));
}

asio::awaitable<Value> GetConfigController::get_rack_ids(Flip flip, NodeSelector nodes) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_rack_ids"}, [](Node& n) { return n.info_rack_ids(); });
    Value ids = kept_maps(co_await std::move(pending), DropEmpty::Yes);
    co_return flip == Flip::Yes ? flip_keys(ids) : ids;
}

// The Ahead is built with the same pattern that filters the union, so in a cluster whose nodes
// list the same datacenters in the same order the second fan-out is served from kept replies. A
// failed node or datacenter then shows as {} in the node-first result.
asio::awaitable<Value> GetConfigController::get_xdr_dcs(Flip flip, ForMods for_mods, NodeSelector nodes) {
    AheadPtr ahead = make_ahead(for_mods, [](Node& n, std::vector<std::string> dcs) {
        return n.info_xdr_dcs_config(std::move(dcs));
    });
    auto listing = all_dcs(fan(), nodes, ahead);
    std::vector<std::string> dcs = filter_names(co_await std::move(listing), for_mods);
    auto pending = fan_out(fan(), std::move(nodes), {"info_xdr_dcs_config"}, for_datacenters(ahead, dcs));
    Value result = blank_two_levels(co_await std::move(pending));
    co_return flip == Flip::Yes ? flip_keys(result) : result;
}

asio::awaitable<Value> GetConfigController::get_xdr_namespaces(ForMods for_mods, NodeSelector nodes) {
    return get_xdr_namespaces(std::move(nodes), std::move(for_mods));
}

asio::awaitable<Value> GetConfigController::get_xdr_namespaces(NodeSelector nodes, ForMods for_mods) {
    return xdr_namespaces_of(fan(), std::move(nodes), std::move(for_mods), {"info_xdr_namespaces_config"},
                             [](Node& n, std::vector<std::string> namespaces, std::vector<std::string> dcs) {
                                 return n.info_xdr_namespaces_config(std::move(namespaces), std::move(dcs));
                             });
}

asio::awaitable<Value> GetConfigController::get_xdr_filters(ForMods for_mods, NodeSelector nodes) {
    return get_xdr_filters(std::move(nodes), std::move(for_mods));
}

asio::awaitable<Value> GetConfigController::get_xdr_filters(NodeSelector nodes, ForMods for_mods) {
    // The order of the patterns is the reverse of get_xdr_namespaces: here the first is for
    // datacenters and the second for namespaces. Passing one getter's list to the other would
    // filter each level by the wrong pattern.
    ForMods dc_pattern = for_position(for_mods, 0);
    ForMods ns_pattern = for_position(for_mods, 1);
    // Without a datacenter pattern every node is asked for all of its own.
    std::optional<std::vector<std::string>> dcs;
    // The datacenter listing is an extra round of requests, so it is made just when there is a
    // pattern to apply to it. An unset list and a set but empty one are different arguments to the
    // node call.
    if (!dc_pattern.empty()) {
        auto listing = all_dcs(fan(), nodes);
        dcs = filter_names(co_await std::move(listing), dc_pattern);
    }
    auto pending = fan_out(fan(), std::move(nodes), {"info_get_xdr_filter"},
                           [dcs](Node& n) { return n.info_get_xdr_filter(dcs); });
    NodeDict<Value> replies = co_await std::move(pending);
    Map out;
    for (const auto& [node, reply] : replies) {
        Map per_dc;
        if (reply.is_map())
            for (const auto& [dc, filters] : reply.as_map()) {
                Map per_ns;
                if (filters.is_map()) {
                    // Namespaces are filtered in the replies, not in the request, and separately
                    // for each datacenter. A datacenter where none matches keeps its key with {},
                    // and a failed node does too. The filter values themselves are copied
                    // unchecked, so an error at that level would be passed on.
                    std::vector<std::string> names;
                    for (const auto& [ns, _] : filters.as_map()) names.push_back(key_part_text(ns));
                    std::vector<std::string> kept = filter_names(names, ns_pattern);
                    for (const auto& [ns, filter] : filters.as_map())
                        if (contains_name(kept, key_part_text(ns))) per_ns.set(ns, filter);
                }
                per_dc.set(dc, Value(std::move(per_ns)));
            }
        out.set(Value(node), Value(std::move(per_dc)));
    }
    co_return Value(std::move(out));
}

// Starts the configuration getters together, each with its own copy of the selection. The keep
// setting reaches service and network alone; a failed security, xdr or logging reply still becomes
// {}, and the remaining sections follow the rules of their own getters.
asio::awaitable<Value> GetConfigController::get_all(NodeSelector nodes, KeepExceptions keep) {
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(get_security(nodes));
    tasks.push_back(get_service(nodes, keep));
    tasks.push_back(get_namespace(Flip::No, nodes));
    tasks.push_back(get_sets(Flip::No, nodes));
    tasks.push_back(get_network(nodes, keep));
    tasks.push_back(get_xdr(nodes));
    tasks.push_back(get_xdr_dcs(Flip::No, {}, nodes));
    tasks.push_back(get_xdr_namespaces(nodes));
    tasks.push_back(get_xdr_filters(nodes));
    tasks.push_back(get_roster(Flip::No, nodes));
    tasks.push_back(get_racks(Flip::No, nodes));
    tasks.push_back(get_rack_ids(Flip::No, nodes));
    tasks.push_back(get_logging(nodes));
    // These keys follow the order of the push_back calls above, since sections pairs them by
    // position. A new getter needs its key at the same place in this list.
    return sections({"security", "service", "namespace", "set", "network", "xdr", "dc", "xdr_ns", "xdr_filter",
                     "roster", "racks", "rack-ids", "logging"},
                    std::move(tasks));
}

// ------------------------------------------------------------ statistics

GetStatisticsController::GetStatisticsController(std::shared_ptr<Cluster> cluster, FanOutObserverPtr observer)
    : cluster_(std::move(cluster)), observer_(std::move(observer)) {}

FanOut GetStatisticsController::fan() const { return FanOut{*cluster_, observer_}; }

// A failed node is left out here, where the configuration getter of the same name would give it
// {}. With KeepExceptions::Yes its error is stored instead. A reply that is not an error is kept
// whatever its type, so an empty map stays in the result.
asio::awaitable<Value> GetStatisticsController::get_service(NodeSelector nodes, KeepExceptions keep) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_statistics"}, [](Node& n) { return n.info_statistics(); });
    NodeDict<Value> replies = co_await std::move(pending);
    Map out;
    for (auto& [node, reply] : replies) {
        if (reply.is_error() && keep == KeepExceptions::No) {
            log().debug("Excluding service statistics from node " + Value(node).repr() + ": " + reply.repr());
            continue;
        }
        out.set(Value(node), std::move(reply));  // a reply may hold a million fields: moved, not copied
    }
    co_return Value(std::move(out));
}

// Works in the same two rounds as the namespace configuration getter, except that a reply holds
// the statistics directly and needs no unwrapping. The flag narrows the result after the replies
// are in; it does not change which nodes or namespaces are asked.
asio::awaitable<Value> GetStatisticsController::namespace_statistics(Flip flip, NodeSelector nodes, ForMods for_mods,
                                                                     bool strong_consistency_only) {
    NameCall statistics = [](Node& n, std::string ns) { return n.info_namespace_statistics(std::move(ns)); };
    AheadPtr ahead = ahead_per_namespace(for_mods, statistics);
    auto listing = all_namespaces(fan(), nodes, ahead);
    std::vector<std::string> namespaces = filter_names(co_await std::move(listing), for_mods);
    std::vector<asio::awaitable<NodeDict<Value>>> tasks;
    for (const auto& ns : namespaces)
        tasks.push_back(fan_out(fan(), nodes, {"info_namespace_statistics"}, per_namespace(ahead, ns, statistics)));
    std::vector<NodeDict<Value>> results = co_await gather(std::move(tasks));
    Map by_ns;
    for (size_t i = 0; i < namespaces.size(); ++i) {
        Map per_node;
        for (auto& [node, stats] : results[i]) {
            // This test comes first because the lookup below needs a map. The node is then missing
            // under this namespace, and the debug line is the one place where this getter tells
            // why.
            if (!is_usable_map(stats)) {
                log().debug("Excluding statistics for namespace " + Value(namespaces[i]).repr() + " from node " +
                            Value(node).repr() + " (error or empty): " + stats.repr());
                continue;
            }
            if (strong_consistency_only) {
                // A node that does not report the field is treated as if it had said false. The
                // comparison ignores case, so "true" and "True" both keep the node, while any
                // other text drops it.
                const Value* sc_found = stats.find(Value("strong-consistency"));
                Value sc = sc_found ? *sc_found : Value("false");
                if (lower(key_part_text(sc)) != "true") continue;
            }
            // Moving is possible because each reply is read once, and the strong-consistency field
            // was copied out of it beforehand.
            per_node.set(Value(node), std::move(stats));
        }
        if (!per_node.empty()) by_ns.set(Value(namespaces[i]), Value(std::move(per_node)));
    }
    co_return shaped(std::move(by_ns), flip);
}

asio::awaitable<Value> GetStatisticsController::get_namespace(Flip flip, NodeSelector nodes, ForMods for_mods) {
    return namespace_statistics(flip, std::move(nodes), std::move(for_mods), false);
}

asio::awaitable<Value> GetStatisticsController::get_strong_consistency_namespace(Flip flip, NodeSelector nodes,
                                                                                 ForMods for_mods) {
    // A namespace that no node reports as strongly consistent is missing from the result, since a
    // namespace left without nodes is not stored.
    return namespace_statistics(flip, std::move(nodes), std::move(for_mods), true);
}

asio::awaitable<Value> GetStatisticsController::get_sets(Flip flip, NodeSelector nodes, ForMods for_mods) {
    return get_sets_of(fan(), flip, std::move(nodes), std::move(for_mods));
}

// One reply covers all of a node's namespaces, so the pattern is applied to the reply and no
// listing is needed. A node that answered {test: x, bar: y} gives {test: x} for the pattern
// "test", and stays with {} when nothing matches; failed and empty replies are dropped.
asio::awaitable<Value> GetStatisticsController::get_bins(Flip flip, NodeSelector nodes, ForMods for_mods) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_bin_statistics"},
                           [](Node& n) { return n.info_bin_statistics(); });
    NodeDict<Value> replies = co_await std::move(pending);
    Map node_first;
    for (const auto& [node, reply] : replies) {
        if (!is_usable_map(reply)) continue;
        std::vector<std::string> names;
        for (const auto& [ns, _] : reply.as_map()) names.push_back(key_part_text(ns));
        std::vector<std::string> kept = filter_names(names, for_mods);
        Map per_ns;
        for (const auto& [ns, stats] : reply.as_map())
            if (contains_name(kept, key_part_text(ns))) per_ns.set(ns, stats);
        node_first.set(Value(node), Value(std::move(per_ns)));
    }
    Value result(std::move(node_first));
    co_return flip == Flip::Yes ? flip_keys(result) : result;
}

// Joins two sources: each node's list of indexes, and the statistics of each index from all
// selected nodes. The outer loops walk the listings, the statistics are fetched when an index is
// first met, and the listing fields are then laid over them. The result is {index key: {node:
// fields}} before shaping.
asio::awaitable<Value> GetStatisticsController::get_sindex(Flip flip, NodeSelector nodes, ForMods for_mods) {
    auto listing = fan_out(fan(), nodes, {"info_sindex"}, [](Node& n) { return n.info_sindex(); });
    Value lists = to_value(co_await std::move(listing));
    // Changes the map in place, so the loop below does not have to deal with the listings of
    // failed nodes. Those nodes are still asked for statistics later, because the selection itself
    // is unchanged.
    filter_exceptions(lists);
    ForMods ns_pattern = for_position(for_mods, 0);
    ForMods index_pattern = for_position(for_mods, 1);
    Map by_index;
    // Per index key, the nodes whose own listing has reached their statistics.
    std::map<std::string, std::set<std::string>> listed_by;
    for (const auto& [node, list] : lists.as_map()) {
        if (!list.is_sequence() || list.empty()) continue;
        // Both name lists are gathered per node before any entry is handled, so the patterns run
        // once per listing and not once per index.
        std::vector<std::string> ns_names, index_names;
        for (const auto& entry : list.as_list()) {
            if (!entry.is_map()) continue;
            add_distinct(ns_names, key_part_text(entry.get(Value("ns"))));
            add_distinct(index_names, key_part_text(entry.get(Value("indexname"))));
        }
        std::vector<std::string> ns_kept = filter_names(ns_names, ns_pattern);
        std::vector<std::string> index_kept = filter_names(index_names, index_pattern);
        for (const auto& entry : list.as_list()) {
            if (!is_usable_map(entry)) continue;
            std::string ns = key_part_text(entry.get(Value("ns")));
            std::string name = key_part_text(entry.get(Value("indexname")));
            // An entry without a namespace or an index name cannot be asked for or told apart from
            // others, so it is skipped even when no pattern is given.
            if (ns.empty() || name.empty() || !contains_name(ns_kept, ns) || !contains_name(index_kept, name)) continue;
            // Joins namespace, set and index name with spaces, as in "test demo idx1". A set of
            // none leaves the middle part empty, which gives "test  idx1" with two spaces, so an
            // index without a set does not share a key with one that has a set.
            Value index_key(ns + " " + key_part_text(entry.get(Value("set"))) + " " + name);
            // Several nodes usually list the same index. The first listing triggers the request to
            // all selected nodes, and later listings find the key present and merely merge their
            // fields.
            if (!by_index.contains(index_key)) {
                // One index at a time: the statistics requests are not sent together.
                auto stats = fan_out(fan(), nodes, {"info_sindex_statistics"},
                                     [ns, name](Node& n) { return n.info_sindex_statistics(ns, name); });
                by_index.set(index_key, to_value(co_await std::move(stats)));
            }
            Value& per_node = by_index[index_key];
            std::set<std::string>& own_listing = listed_by[index_key.str()];
            // Recorded before the merge below, so that from the next listing on this node's fields
            // count as its own and are left alone.
            own_listing.insert(node.str());
            Map kept;
            for (const auto& [n, s] : per_node.as_map()) {
                // Drops failed and empty statistics on the first pass. Such a node does not come
                // back on later passes, since those start from the map kept here.
                if (!is_usable_map(s)) continue;
                Value merged = s;
                // A node keeps the fields of its own listing (its own state,
                // say); one that did not list the index takes this listing's.
                if (n.str() == node.str() || !own_listing.contains(n.str()))
                    for (const auto& [field, v] : entry.as_map()) merged.as_map().set(field, v);
                kept.set(n, std::move(merged));
            }
            per_node = Value(std::move(kept));
        }
    }
    co_return shaped(std::move(by_index), flip);
}

asio::awaitable<Value> GetStatisticsController::get_xdr(NodeSelector nodes) {
    auto pending = fan_out(fan(), std::move(nodes), {"info_XDR_statistics"},
                           [](Node& n) { return n.info_XDR_statistics(); });
    // Failed nodes stay in the result as {}, unlike in get_service above, which leaves them out
    // unless errors are asked for.
    co_return blank_failed(co_await std::move(pending));
}

// Follows the datacenter configuration getter step by step, with the statistics call in its place:
// early calls during the listing, exact-list reuse afterwards, then blanking of failed nodes and
// datacenters before any flip.
asio::awaitable<Value> GetStatisticsController::get_xdr_dcs(Flip flip, ForMods for_mods, NodeSelector nodes) {
    AheadPtr ahead = make_ahead(for_mods, [](Node& n, std::vector<std::string> dcs) {
        return n.info_all_dc_statistics(std::move(dcs));
    });
    auto listing = all_dcs(fan(), nodes, ahead);
    std::vector<std::string> dcs = filter_names(co_await std::move(listing), for_mods);
    auto pending = fan_out(fan(), std::move(nodes), {"info_all_dc_statistics"}, for_datacenters(ahead, dcs));
    Value result = blank_two_levels(co_await std::move(pending));
    co_return flip == Flip::Yes ? flip_keys(result) : result;
}

// Takes the namespace pattern first and the datacenter pattern second, and leaves the choice of
// datacenters per node to the shared reader.
asio::awaitable<Value> GetStatisticsController::get_xdr_namespaces(NodeSelector nodes, ForMods for_mods) {
    return xdr_namespaces_of(fan(), std::move(nodes), std::move(for_mods), {"info_all_xdr_namespaces_statistics"},
                             [](Node& n, std::vector<std::string> namespaces, std::vector<std::string> dcs) {
                                 return n.info_all_xdr_namespaces_statistics(std::move(namespaces), std::move(dcs));
                             });
}

// The keep setting applies to the service section alone. In the other sections a failed node is
// dropped or blanked as the getter concerned does it, so an error seen by the caller comes from
// service.
asio::awaitable<Value> GetStatisticsController::get_all(NodeSelector nodes, KeepExceptions keep) {
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(get_service(nodes, keep));
    tasks.push_back(get_namespace(Flip::No, nodes));
    tasks.push_back(get_sets(Flip::No, nodes));
    tasks.push_back(get_bins(Flip::No, nodes));
    tasks.push_back(get_sindex(Flip::No, nodes));
    tasks.push_back(get_xdr(nodes));
    tasks.push_back(get_xdr_dcs(Flip::No, {}, nodes));
    tasks.push_back(get_xdr_namespaces(nodes));
    // Must list the keys in the order in which the tasks were added above.
    return sections({"service", "namespace", "set", "bin", "sindex", "xdr", "dc", "xdr_ns"}, std::move(tasks));
}

// ------------------------------------------------------------ builds

GetClusterMetadataController::GetClusterMetadataController(std::shared_ptr<Cluster> cluster)
    : cluster_(std::move(cluster)) {}

// Uses the fan-out without an observer, as do the getters after it. Nodes that failed are logged
// at debug level and left out, so the result may have fewer nodes than were selected; any other
// reply is stored without a check of its type.
asio::awaitable<Value> GetClusterMetadataController::get_builds(NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes), [](Node& n) { return n.info_build(); });
    NodeDict<Value> replies = co_await std::move(pending);
    Map out;
    for (const auto& [node, build] : replies) {
        if (build.is_error()) {
            log().debug("Excluding build of node " + Value(node).repr() + ": " + build.repr());
            continue;
        }
        out.set(Value(node), build);
    }
    co_return Value(std::move(out));
}

// ------------------------------------------------------------ access control

GetAclController::GetAclController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

asio::awaitable<Value> GetAclController::get_users(NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes), [](Node& n) { return n.admin_query_users(); });
    // Nothing is filtered here: a node that failed is present with its error as the value, so the
    // caller has to test each entry before reading it as data.
    co_return to_value(co_await std::move(pending));
}

asio::awaitable<Value> GetAclController::get_user(std::string username, NodeSelector nodes) {
    // The name is captured by copy because the call is made once per selected node, each time from
    // the same stored value.
    auto pending = fan_out(*cluster_, std::move(nodes), [username](Node& n) { return n.admin_query_user(username); });
    co_return to_value(co_await std::move(pending));
}

asio::awaitable<Value> GetAclController::get_roles(NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes), [](Node& n) { return n.admin_query_roles(); });
    co_return to_value(co_await std::move(pending));
}

asio::awaitable<Value> GetAclController::get_role(std::string role_name, NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes), [role_name](Node& n) { return n.admin_query_role(role_name); });
    co_return to_value(co_await std::move(pending));
}

// Gathers both queries together and builds {users: {node: reply}, roles: {node: reply}}. Flip::Yes
// turns this into {node: {users: reply, roles: reply}}. Errors are carried along in either form,
// since neither query removes them.
asio::awaitable<Value> GetAclController::get_all(NodeSelector nodes, Flip flip) {
    std::vector<asio::awaitable<Value>> tasks;
    tasks.push_back(get_users(nodes));
    tasks.push_back(get_roles(nodes));
    std::vector<Value> results = co_await gather(std::move(tasks));
    Map out;
    // Index 0 belongs to users and index 1 to roles because the tasks were added in that order.
    out.set(Value("users"), std::move(results[0]));
    out.set(Value("roles"), std::move(results[1]));
    Value all(std::move(out));
    co_return flip == Flip::Yes ? flip_keys(all) : all;
}

// ------------------------------------------------------------ modules and masking rules

GetUdfController::GetUdfController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

asio::awaitable<Value> GetUdfController::get_udfs(NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes), [](Node& n) { return n.info_udf_list(); });
    co_return to_value(co_await std::move(pending));
}

// Asks each selected node for the same file, so the result holds one reply per node, with errors
// kept, and not a single copy of the module.
asio::awaitable<Value> GetUdfController::get_udf(NodeSelector nodes, std::string filename) {
    auto pending = fan_out(*cluster_, std::move(nodes), [filename](Node& n) { return n.info_udf_get(filename); });
    co_return to_value(co_await std::move(pending));
}

GetMaskingRulesController::GetMaskingRulesController(std::shared_ptr<Cluster> cluster)
    : cluster_(std::move(cluster)) {}

asio::awaitable<Value> GetMaskingRulesController::get_masking_rules(NodeSelector nodes,
                                                                    std::optional<std::string> namespace_,
                                                                    std::optional<std::string> set_) {
    // Both optionals are handed to the node call as they are, set or not. No filtering takes place
    // on this side, so what the result covers is decided by that call.
    auto pending = fan_out(*cluster_, std::move(nodes),
                           [namespace_, set_](Node& n) { return n.info_masking_list_rules(namespace_, set_); });
    co_return to_value(co_await std::move(pending));
}

// ------------------------------------------------------------ index listing and user agents

GetSIndexController::GetSIndexController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

// Returns the listings as the nodes gave them, errors included. get_sindex in the statistics
// getter starts from the same request but removes failures and adds statistics.
asio::awaitable<Value> GetSIndexController::get_sindexs(NodeSelector nodes) {
    auto pending = fan_out(*cluster_, std::move(nodes), [](Node& n) { return n.info_sindex(); });
    co_return to_value(co_await std::move(pending));
}

GetUserAgentsController::GetUserAgentsController(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

asio::awaitable<Value> GetUserAgentsController::get_user_agents(NodeSelector nodes) {
    // Like the other plain listings, the result is {node: reply or error}, with no node dropped
    // for failing.
    auto pending = fan_out(*cluster_, std::move(nodes), [](Node& n) { return n.info_user_agents(); });
    co_return to_value(co_await std::move(pending));
}

}  // namespace zv
