// The crawl, the node index and selection, and the fan-out.
#include "lib/live_cluster/client/cluster.h"

// g++ 12 mistakes the coroutine frames' own operator new/delete pair for a
// mismatch once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_set>

#include "lib/live_cluster/client/client_context.h"
#include "lib/utils/errors.h"
#include "lib/utils/helper_threads.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.cluster"); }

// Calls `f` on each of the node's peer entries in order, leaving out those
// whose parse `handled` holds already (the same entry met before): a
// crawl's nodes list mostly the same peers. Without ids, or once their
// parses are gone, every entry of the node's list is taken.
template <class F>
void for_each_new_peer(const Node& node, PeerIdSet& handled, F&& f) {
    // A missing parse ends the walk by ids and falls through to the whole list, so `f` may get an
    // entry twice. Both callers allow for that by testing each endpoint against a set before they
    // use it.
    if (const auto& ids = node.peer_ids()) {
        bool complete = true;
        for (uint64_t id : *ids) {
            if (handled.contains(id)) continue;
            const PeerEntry* entry = node.known_peer(id);
            if (!entry) {
                complete = false;
                break;
            }
            // Ids marked before a break stay marked, so later nodes of the same pass still skip
            // them.
            handled.insert(id);
            f(*entry);
        }
        if (complete) return;
    }
    for (const auto& entry : node.peers()) f(entry);
}

// Left-pads an id with zeros to 16 characters, so that comparing two ids as text orders them by
// magnitude. Unpadded, "A1" sorts after "9F3" because 'A' follows '9'; padded, "9F3" is the
// greater. Longer ids come back unchanged.
std::string padded_id(const std::string& id) {
    if (id.size() >= 16) return id;
    return std::string(16 - id.size(), '0') + id;
}

}  // namespace

// The TLS name is part of this key, so endpoints equal in host and port but not in TLS name stay
// distinct here. The alias keys made from host and port alone do not tell them apart.
EndpointKey endpoint_key(const Addr_Port_TLSName& e) { return EndpointKey{e.host, e.port, e.tls_name}; }

// ---------------------------------------------------------------- AsyncLock

asio::awaitable<void> AsyncLock::lock() {
    // Nothing suspends between the test and the assignment, so no other coroutine on this thread
    // can take the lock in between.
    if (!locked_) {
        locked_ = true;
        co_return;
    }
    // Both the queue and this frame own the event: `unlock` can take it off the queue while the
    // waiter still needs it.
    auto ev = std::make_shared<AsyncEvent>(co_await asio::this_coro::executor);
    waiters_.push_back(ev);
    try {
        co_await ev->wait();
    } catch (...) {
        // The wait ended by an exception, such as a cancellation. If the event is set, `unlock`
        // had already handed the lock to this waiter, which must pass it on or all later waiters
        // hang. If not, the event is still queued and has to go, or a later `unlock` would hand
        // the lock to a waiter that no longer exists.
        if (ev->is_set())
            unlock();
        else
            waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), ev), waiters_.end());
        throw;
    }
}

void AsyncLock::unlock() {
    // `locked_` turns false only when nobody waits. On a handover it stays true, so a newcomer
    // cannot overtake the queue, which is served first come, first served.
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    auto ev = waiters_.front();
    waiters_.pop_front();
    ev->set();  // the lock passes straight to the next waiter
}

// ---------------------------------------------------------------- construction

Cluster::Cluster(ConstructKey) {}

Cluster::~Cluster() { close(); }

asio::awaitable<void> Cluster::async_init(SeedList seeds, ClusterSettings settings,
                                          std::shared_ptr<ClientContext> context) {
    settings_ = std::move(settings);
    context_ = context ? std::move(context) : std::make_shared<ClientContext>();
    // Repeated seeds are dropped and the first occurrence keeps its place, so the first crawl
    // tries each seed once.
    for (auto& s : seeds)
        if (std::find(seeds_.begin(), seeds_.end(), s) == seeds_.end()) seeds_.push_back(s);
    co_await refresh_if_due();
}

// Leaves the TLS name out, since that belongs to an endpoint and not to the cluster; `create_node`
// fills it in for each node.
NodeSettings Cluster::node_settings() const {
    NodeSettings s;
    s.connection = settings_.connection;
    s.sys_stats = settings_.sys_stats;
    return s;
}

double Cluster::now_seconds() const {
    // A clock in the settings replaces the steady clock, so the refresh interval can be driven
    // without real time passing.
    auto t = settings_.clock ? settings_.clock() : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

bool Cluster::refresh_due() const {
    // The flag makes the first refresh due whatever the clock reads. After that the interval must
    // be exceeded: at exactly CLUSTER_REFRESH_INTERVAL seconds no refresh is due yet.
    return !first_refresh_done_ || now_seconds() - last_cluster_refresh_time_ > CLUSTER_REFRESH_INTERVAL;
}

asio::awaitable<void> Cluster::refresh_if_due() {
    // This test runs without the lock and spares the common case from taking it; `refresh_cluster`
    // tests again once it holds the lock.
    if (refresh_due()) co_await refresh_cluster();
}

asio::awaitable<void> Cluster::refresh_cluster() {
    co_await crawl_lock_.lock();
    std::exception_ptr failure;
    try {
        // Callers that queued behind a running crawl find the refresh no longer due and leave
        // without crawling a second time.
        if (refresh_due()) {
            co_await crawl();
            // Taken after the crawl, so the interval counts from its end. A crawl that throws sets
            // neither the time nor the flag, and the next caller tries again.
            last_cluster_refresh_time_ = now_seconds();
            first_refresh_done_ = true;
        }
    } catch (...) {
        // The failure is kept until the lock is released, so both outcomes share one `unlock` and
        // waiters go on after a failed crawl too.
        failure = std::current_exception();
    }
    crawl_lock_.unlock();
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- crawl

asio::awaitable<void> Cluster::crawl() {
    // The crawl goes in passes over the peer graph: register all candidates, gather the endpoints
    // their peer lists name, and make the unvisited ones the next pass. If seed A lists B and C,
    // pass one holds A and pass two B and C; when those name only A, B and C, nothing is left and
    // the loop ends.
    ++crawl_count_;
    std::vector<Candidate> unvisited = co_await find_new_nodes();
    // With nothing to visit, `live_nodes_` and the node table stay as `find_new_nodes` left them.
    if (unvisited.empty()) co_return;
    std::unordered_set<Addr_Port_TLSName, EndpointHash> visited;
    // Whatever ends the crawl drops the exchanges no pass has claimed.
    ahead_ = std::make_unique<CrawlAhead>();
    ahead_->executor = co_await asio::this_coro::executor;
    // A guard object rather than a plain reset at the end, because the frame may also be left by a
    // rethrown cancellation.
    struct DropAhead {
        std::unique_ptr<CrawlAhead>& ahead;
        ~DropAhead() { ahead.reset(); }
    } drop_ahead{ahead_};
    try {
        while (true) {
            std::vector<Candidate> pending;
            for (auto& c : unvisited) {
                // One unvisited endpoint is enough to keep a candidate; a candidate without
                // endpoints counts as seen and is dropped.
                bool all_seen = std::all_of(c.endpoints.begin(), c.endpoints.end(),
                                            [&](const auto& e) { return visited.count(e) != 0; });
                if (!all_seen) pending.push_back(c);
            }
            if (pending.empty()) break;
            // Planned before any task runs, so that `start_on_peers` does not begin an exchange
            // for an endpoint this same pass is registering.
            for (const auto& c : pending) ahead_->planned.insert(c.endpoints.begin(), c.endpoints.end());
            std::vector<asio::awaitable<NodePtr>> tasks;
            for (const auto& c : pending) tasks.push_back(register_node(c));
            auto found = co_await gather(std::move(tasks));
            for (const auto& n : found)
                if (n) {
                    // A node may report another endpoint than the one it was reached by, so both
                    // are marked. The candidates' own endpoints are marked below even when they
                    // gave no node, so a dead address is tried once per crawl and every pass
                    // shrinks what is left.
                    visited.insert(n->endpoint());
                    ahead_->planned.insert(n->endpoint());
                }
            for (const auto& c : pending)
                for (const auto& e : c.endpoints) visited.insert(e);
            // The found nodes' peer lists mostly repeat each other: each
            // endpoint costs one hash probe, and only new ones are kept.
            std::vector<Addr_Port_TLSName> services;
            std::unordered_set<Addr_Port_TLSName, EndpointHash> seen;
            PeerIdSet handled;
            auto add = [&](const Addr_Port_TLSName& e) {
                if (!visited.count(e) && seen.insert(e).second) services.push_back(e);
            };
            // In single-node mode no services are collected, so the loop ends after its first
            // pass.
            if (!settings_.connection.single_node)
                for (const auto& n : found) {
                    if (!n || !n->alive()) continue;
                    for_each_new_peer(*n, handled, [&](const PeerEntry& entry) {
                        for (const auto& e : entry) add(e);
                    });
                    add(n->endpoint());
                }
            unvisited.clear();
            // Peers found by a pass become single-endpoint candidates, which are created by force:
            // a peer that does not answer still gets its place in the node table, as a node that
            // is not alive.
            for (const auto& e : services) unvisited.push_back(Candidate{{e}, true});
        }
        // Built apart and moved in whole. If a pass throws, the set of the previous crawl remains,
        // and `get_visibility_error_nodes` goes on comparing against that.
        std::set<EndpointKey> live;
        for (const auto& [key, node] : nodes_)
            if (node->alive()) live.insert(endpoint_key(node->endpoint()));
        live_nodes_ = std::move(live);
    } catch (const std::system_error& e) {
        // Only a cancellation leaves the crawl. Any other failure ends the passes but keeps the
        // nodes found so far, and `refresh_cluster` then counts the refresh as done.
        if (is_cancellation(e)) throw;
        log().debug(std::string("crawl stopped: ") + e.what());
    } catch (const std::exception& e) {
        log().debug(std::string("crawl stopped: ") + e.what());
    }
    // A node stays only while some alias names its key. `update_aliases` may move a dead node's
    // addresses to a living one; once the last is gone, the dead node is closed and erased here.
    std::set<std::string> targets;
    for (const auto& [alias, key] : aliases_) targets.insert(key);
    for (const auto& key : nodes_.keys())
        if (!targets.count(key)) {
            log().debug("dropping node " + key + ": no address leads to it any more");
            (*nodes_.find(key))->close();
            nodes_.erase(key);
        }
}

// A node of this pass knows its peers: the ones no pass has met yet will
// be the next pass's candidates if the node comes out alive, so their
// discovery starts now, while the node's build and user agent are still on
// the way. The next pass claims each exchange when it registers the
// endpoint, and decides everything exactly as without it.
void Cluster::start_on_peers(const Node& node) {
    // There is a prefetch state only during a crawl, and in single-node mode peers are never
    // visited, so an exchange started for one would go unclaimed.
    if (!ahead_ || settings_.connection.single_node) return;
    for_each_new_peer(node, ahead_->handled, [&](const PeerEntry& entry) {
        for (const auto& e : entry) {
            // The insert is also the test: when fifty nodes list one peer, only the first of them
            // starts its exchange.
            if (!ahead_->planned.insert(e).second) continue;
            // An address with an alias is normally answered from the node table, and nothing would
            // then claim the exchange.
            if (aliases_.count(create_key(e.host, e.port))) continue;
            if (auto prefetch = node.prefetch_discovery(e, ahead_->executor)) ahead_->started.emplace(e, prefetch);
        }
    });
}

// Gives the first candidates of a crawl. An empty node table falls back to the seeds; otherwise
// the known nodes are refreshed where needed and their peer entries returned. This also rebuilds
// the alias map, so it must run before any node is registered.
asio::awaitable<std::vector<Cluster::Candidate>> Cluster::find_new_nodes() {
    std::vector<Candidate> out;
    if (nodes_.empty()) {
        for (const auto& s : seeds_) out.push_back(Candidate{{s}, true});
        co_return out;
    }
    // Built from nothing rather than amended, so addresses that no node reports any more
    // disappear. `aliases_` keeps its old content until the loop is through.
    std::map<std::string, std::string> fresh;
    std::vector<PeerEntry> entries;
    std::unordered_set<PeerEntry, PeerEntryHash> seen_entries;
    std::vector<NodePtr> known;
    // A copy, because the loop below erases from and adds to `nodes_`, and suspends while doing
    // so.
    for (const auto& [key, node] : nodes_) known.push_back(node);
    for (const auto& node : known) {
        // Held as a value of its own: the refresh can change the node's key, and the old one is
        // needed to find its former place in the table.
        const std::string old_key = node->key();
        if (co_await node->needs_refresh()) {
            co_await node->refresh_connection();
            if (node->key() != old_key) {
                auto* held = nodes_.find(old_key);
                // The old key is erased only if this node still holds it. Another node refreshed
                // earlier in the loop may have taken over that address, and its entry must stay.
                if (held && *held == node) nodes_.erase(old_key);
            }
            update_node(node);
        }
        update_aliases(fresh, node->service_addresses(), node->key());
        if (!settings_.connection.single_node)
            for (const auto& entry : node->peers())
                if (seen_entries.insert(entry).second) entries.push_back(entry);
    }
    aliases_ = std::move(fresh);
    // Not single: the endpoints of one entry are alternative addresses of one peer, which
    // `register_node` tries in turn.
    for (auto& e : entries) out.push_back(Candidate{std::move(e), false});
    co_return out;
}

asio::awaitable<Cluster::NodePtr> Cluster::register_node(Candidate candidate) {
    if (candidate.endpoints.empty()) co_return nullptr;
    if (candidate.single) co_return co_await create_node(candidate.endpoints.front(), true);
    for (size_t i = 0; i < candidate.endpoints.size(); ++i) {
        // Only the last endpoint is forced. With three endpoints, the first two count only if a
        // living node answers; the third is kept even when its node is not alive, so the peer
        // still shows as a node.
        NodePtr node = co_await create_node(candidate.endpoints[i], i + 1 == candidate.endpoints.size());
        if (node) {
            // All endpoints of the entry lead to the found node from here on, including those that
            // failed and those never tried.
            update_aliases(aliases_, candidate.endpoints, node->key());
            co_return node;
        }
    }
    co_return nullptr;
}

asio::awaitable<Cluster::NodePtr> Cluster::create_node(Addr_Port_TLSName endpoint, bool force) {
    const std::string alias = create_key(endpoint.host, endpoint.port);
    // Both lookups must succeed. An alias whose node has left the table is no answer, and a new
    // connection is made.
    if (auto it = aliases_.find(alias); it != aliases_.end())
        if (auto* known = nodes_.find(it->second)) {
            log().debug(alias + " is already known as " + it->second);
            co_return *known;
        }
    try {
        NodeSettings s = node_settings();
        s.tls_name = endpoint.tls_name;
        ConnectHooks hooks;
        if (ahead_) {
            if (auto it = ahead_->started.find(endpoint); it != ahead_->started.end()) {
                // Moved out and erased, so an exchange serves one node only. Without one, the node
                // is created with no prefetched result.
                hooks.prefetched = std::move(it->second);
                ahead_->started.erase(it);
            }
            hooks.discovered = [this](const Node& n) { start_on_peers(n); };
        }
        NodePtr node(co_await async_create<Node>(endpoint.host, endpoint.port, std::move(s), context_, std::move(hooks)));
        // A node that is not alive is closed and reported as null, which lets `register_node` go
        // on to the peer's next address.
        if (!node->alive() && !force) {
            node->close();
            co_return nullptr;
        }
        update_node(node);
        update_aliases(aliases_, node->service_addresses(), node->key());
        // C++ takes the first handler that matches, so the specific ones stand before the general
        // one. These three go to the error log, other failures to the debug log. All but a
        // cancellation end in null, so one bad address does not stop the pass.
        co_return node;
    } catch (const ZVInfoNotAuthenticatedError& e) {
        log().error(e.what());
    } catch (const ZVProtocolError& e) {
        log().error(e.what());
    } catch (const ZVAuthModeError& e) {
        log().error(e.what());
    } catch (const std::system_error& e) {
        if (is_cancellation(e)) throw;
        log().debug("node at " + alias + " not created: " + e.what());
    } catch (const std::exception& e) {
        log().debug("node at " + alias + " not created: " + e.what());
    }
    co_return nullptr;
}

void Cluster::update_node(const NodePtr& node) {
    // Two endpoints registered side by side can turn out to be one node with one key; the node
    // filed later replaces the earlier, which is closed. The pointer comparison keeps a refreshed
    // node from closing itself when it is filed again.
    if (auto* held = nodes_.find(node->key()); held && *held != node) (*held)->close();
    nodes_.set(node->key(), node);
    node_lookup_.add(node->sock_name(true), node);
    node_lookup_.add(node->sock_name(false), node);
    // A node's id is entered only while it is alive, whereas its two names are entered in either
    // state.
    if (node->alive()) node_lookup_.add(node->node_id(), node);
}

void Cluster::update_aliases(std::map<std::string, std::string>& map, const std::vector<Addr_Port_TLSName>& endpoints,
                             const std::string& key) const {
    for (const auto& e : endpoints) {
        const std::string alias = create_key(e.host, e.port);
        auto it = map.find(alias);
        if (it == map.end()) {
            map.emplace(alias, key);
            continue;
        }
        if (it->second == key) continue;
        const auto* other = nodes_.find(it->second);
        if (other && !(*other)->alive()) it->second = key;
    }
}

// ---------------------------------------------------------------- selection

std::vector<Cluster::NodePtr> Cluster::get_node(const std::string& word) const {
    std::vector<NodePtr> out;
    // One node is filed under several keys, so a prefix can hit it more than once; it is added the
    // first time only.
    auto add = [&](const NodePtr& n) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    // A lone "*" leaves an empty prefix, which every key matches.
    if (!word.empty() && word.back() == '*') {
        const std::string prefix = word.substr(0, word.size() - 1);
        for (const auto& k : node_lookup_.keys())
            if (k.compare(0, prefix.size(), prefix) == 0) add(node_lookup_.get_exact(k));
        return out;
    }
    // An exact key wins outright, before the looser matching below can find the word ambiguous.
    if (node_lookup_.contains_exact(word)) return {node_lookup_.get_exact(word)};
    for (const auto& k : node_lookup_.find_keys(word)) {
        const NodePtr& n = node_lookup_.get_exact(k);
        const std::string fqdn_host = n->fqdn().substr(0, n->fqdn().find(':'));
        const std::string ip_host = n->ip().substr(0, n->ip().find(':'));
        if (n->ip() == word || ip_host == word || fqdn_host == word) add(n);
    }
    if (out.size() != 1) return {};
    return out;
}

std::vector<Cluster::NodePtr> Cluster::get_nodes(const NodeSelector& selection) const {
    std::vector<NodePtr> out;
    // A name that matches nothing adds nothing, and a node matched by two names appears twice.
    // Unlike the words below for all and random, names can also select nodes that are not alive.
    if (selection.is_list) {
        for (const auto& w : selection.names)
            for (auto& n : get_node(w)) out.push_back(n);
        return out;
    }
    if (selection.word == NodeSelection::ALL) {
        for (const auto& [key, node] : nodes_)
            if (node->alive()) out.push_back(node);
        return out;
    }
    if (selection.word == NodeSelection::RANDOM) {
        std::vector<NodePtr> alive;
        for (const auto& [key, node] : nodes_)
            if (node->alive()) alive.push_back(node);
        // Must come before the distribution: with no living node, `alive.size() - 1` would wrap
        // around to the largest size_t.
        if (alive.empty()) return out;
        std::uniform_int_distribution<size_t> pick(0, alive.size() - 1);
        return {alive[pick(rng_)]};
    }
    if (selection.word == NodeSelection::PRINCIPAL) {
        std::string id = get_expected_principal();
        // The expected principal is chosen among all nodes, but ids are filed for lookup only
        // while a node is alive, so the id may be unknown here; the selection is then empty.
        if (!node_lookup_.contains(id)) return out;
        return get_node(id);
    }
    throw std::invalid_argument("nodes should be 'all' or list found " + selection.str());
}

[[noreturn]] void Cluster::throw_no_usable_nodes() const {
    // Tells an unreachable cluster from one whose nodes are parked, since parked nodes can still
    // answer the commands named in the message.
    auto parked = get_parked_nodes();
    if (parked.empty()) throw ClientOSError("Unable to find any Zorvan nodes");
    std::vector<std::string> keys;
    for (const auto& n : parked) keys.push_back(n->key());
    throw ClientOSError("No live nodes. Parked by checkpoint-save: " + join(keys, ", ") +
                        ". Only 'manage checkpoint status' and 'manage checkpoint save' will answer until the node "
                        "is stopped or its park timeout elapses.");
}

// ---------------------------------------------------------------- fan-out

asio::awaitable<NodeDict<Value>> Cluster::call_node_method_async(NodeSelector nodes, NodeCall call) {
    // Refreshed before selecting, so that the selection sees nodes that have just joined.
    co_await refresh_if_due();
    auto selected = get_nodes(nodes);
    if (selected.empty()) throw_no_usable_nodes();
    // A command's fan-outs come a dozen at once, each over every node. All
    // nodes come from the node table, one per key; a selection by names may
    // hold a node twice (by two of its names), so its keys are told apart by
    // a set. Each task is the call's own awaitable, its node held by `unique`
    // and the call by this frame, which both outlive it (the gather waits for
    // every task, cancelled too). A call that fails before it is awaited
    // fails as its task.
    std::vector<NodePtr> unique;
    if (nodes.is_all()) {
        unique = std::move(selected);
    } else {
        std::unordered_set<std::string_view> keys;
        for (auto& n : selected)
            if (keys.insert(n->key()).second) unique.push_back(n);
    }
    std::vector<asio::awaitable<Value>> tasks;
    tasks.reserve(unique.size());
    for (auto& n : unique) {
        try {
            tasks.push_back(call(*n));
        } catch (...) {
            // The exception travels as a parameter because parameters are copied into the
            // coroutine's frame, while captures would die with the temporary lambda. The
            // `co_return` is never reached, but it makes the body a coroutine, so the rethrow
            // happens when the task is awaited.
            tasks.push_back([](std::exception_ptr e) -> asio::awaitable<Value> {
                std::rethrow_exception(e);
                co_return Value();
            }(std::current_exception()));
        }
    }
    auto values = co_await gather(std::move(tasks));
    NodeDict<Value> out;
    // Results come in task order, so index i pairs a value with its node. The timeout test has to
    // read the value before it is moved into the result.
    for (size_t i = 0; i < unique.size(); ++i) {
        const std::string& key = unique[i]->key();
        fan_out_record_.addressed.insert(key);
        if (error_kind(values[i]) == ErrorKind::Timeout) fan_out_record_.timed_out.insert(key);
        out.append(key, std::move(values[i]));
    }
    co_return out;
}

asio::awaitable<NodeDict<Value>> Cluster::info(std::string command, NodeSelector nodes) {
    // Named, not a temporary of the co_await expression (g++ 12 destroys
    // those twice).
    NodeCall call = [command](Node& n) { return n.info(command); };
    auto pending = call_node_method_async(std::move(nodes), std::move(call));
    co_return co_await std::move(pending);
}

asio::awaitable<NodeDict<Value>> Cluster::is_XDR_enabled(NodeSelector nodes) {
    NodeCall call = [](Node& n) -> asio::awaitable<Value> { co_return Value(co_await n.is_XDR_enabled()); };
    auto pending = call_node_method_async(std::move(nodes), std::move(call));
    co_return co_await std::move(pending);
}

NodeDict<Value> Cluster::config_subcontext(const std::vector<std::string>& path, const NodeSelector& nodes) {
    return call_node_method(nodes, [&](Node& n) { return n.config_subcontext_value(path); });
}

NodeDict<Value> Cluster::config_params(const std::vector<std::string>& path, const NodeSelector& nodes) {
    return call_node_method(nodes, [&](Node& n) { return n.config_params(path); });
}

NodeDict<std::shared_ptr<const BaseConfigType>> Cluster::config_type(const std::vector<std::string>& path,
                                                                     const std::string& param,
                                                                     const NodeSelector& nodes) {
    // A node whose lookup throws gets a null entry and the others keep their answers. The return
    // type is spelled out because the two returns differ in type.
    return call_node_method(nodes, [&](Node& n) -> std::shared_ptr<const BaseConfigType> {
        try {
            return n.config_type(path, param);
        } catch (const std::exception&) {
            return nullptr;
        }
    });
}

std::vector<const BaseConfigHandler*> Cluster::config_schemas() const {
    std::vector<const BaseConfigHandler*> out;
    for (const auto& [key, node] : nodes_) {
        const BaseConfigHandler* schema = node->alive() ? node->conf_schema_handler() : nullptr;
        // Compared by address: nodes that share one schema object contribute it once, in the order
        // they are met.
        if (schema && std::find(out.begin(), out.end(), schema) == out.end()) out.push_back(schema);
    }
    return out;
}

// ---------------------------------------------------------------- reports

NodeDict<std::string> Cluster::get_node_names(const NodeSelector& selection) {
    std::vector<NodePtr> chosen;
    // An empty list of names means every node here, whereas `get_nodes` would return none for it.
    if (selection.is_all() || (selection.is_list && selection.names.empty())) {
        for (const auto& [key, node] : nodes_) chosen.push_back(node);
    } else {
        std::set<std::string> keys;
        for (const auto& n : get_nodes(selection)) keys.insert(n->key());
        for (const auto& [key, node] : nodes_)
            if (keys.count(key)) chosen.push_back(node);
    }
    NodeDict<std::string> names;
    if (!same_name_nodes_) {
        std::set<std::string> taken;
        for (const auto& n : chosen) {
            std::string name = n->sock_name(true);
            // The first clash between two chosen nodes discards the names gathered so far and sets
            // `same_name_nodes_`. The flag is not reset here, so later calls go straight to the
            // other form of the name.
            if (!taken.insert(name).second) {
                same_name_nodes_ = true;
                names = {};
                break;
            }
            names.append(n->key(), name);
        }
    }
    if (names.empty())
        for (const auto& [key, node] : nodes_) names.append(key, node->sock_name(false));
    return names;
}

NodeDict<std::string> Cluster::get_node_ids(const NodeSelector& selection) const {
    NodeDict<std::string> out;
    // The full listing covers nodes that are not alive too, since it reads the node table and not
    // `get_nodes`.
    bool everything = selection.is_all() || (selection.is_list && selection.names.empty());
    std::set<std::string> keys;
    if (!everything)
        for (const auto& n : get_nodes(selection)) keys.insert(n->key());
    for (const auto& [key, node] : nodes_)
        if (everything || keys.count(key)) out.append(key, node->node_id());
    return out;
}

std::string Cluster::get_expected_principal() const {
    std::string best = "0";
    // Ids are compared padded but kept as the node gave them, so the result can serve as a lookup
    // key. Nodes that are not alive take part, and an empty table gives "0".
    for (const auto& [key, node] : nodes_)
        if (padded_id(node->node_id()) > padded_id(best)) best = node->node_id();
    return best;
}

std::string Cluster::get_self_node() const {
    // The first local node in table order wins; an empty string means that no node runs on this
    // host.
    for (const auto& [key, node] : nodes_)
        if (node->is_localhost()) return node->node_id();
    return "";
}

bool Cluster::is_localhost_a_node() const {
    for (const auto& [key, node] : nodes_)
        if (node->is_localhost()) return true;
    return false;
}

std::string Cluster::str() const {
    if (nodes_.empty()) return "";
    std::vector<std::string> online, offline;
    bool admin = false;
    for (const auto& [key, node] : nodes_) {
        (node->alive() ? online : offline).push_back(key);
        // The admin hint depends on living nodes only, while `has_admin_nodes` counts the others
        // as well.
        if (node->alive() && node->is_admin_node()) admin = true;
    }
    std::string out = "Found " + std::to_string(nodes_.size()) + " nodes";
    if (!online.empty()) out += "\nOnline:  " + join(online, ", ");
    if (!offline.empty()) out += "\nOffline: " + join(offline, ", ");
    if (admin) out += "\n" + std::string(ADMIN_PORT_VISUAL_CUE_MSG);
    return out;
}

bool Cluster::has_admin_nodes() const { return !get_admin_nodes().empty(); }

std::vector<Cluster::NodePtr> Cluster::get_admin_nodes() const {
    std::vector<NodePtr> out;
    for (const auto& [key, node] : nodes_)
        if (node->is_admin_node()) out.push_back(node);
    return out;
}

std::vector<Cluster::NodePtr> Cluster::get_parked_nodes() const {
    std::vector<NodePtr> out;
    for (const auto& [key, node] : nodes_)
        if (node->checkpoint_parked()) out.push_back(node);
    return out;
}

std::vector<std::string> Cluster::get_visibility_error_nodes() const {
    std::vector<std::string> out;
    for (const auto& [key, node] : nodes_) {
        if (!node->alive()) continue;
        // Taking a node's peers from the live set should leave exactly the node itself. With A, B
        // and C live, A listing B and C leaves {A} and passes; B listing only A leaves {B, C} and
        // is reported. The live set dates from the last completed crawl.
        std::set<EndpointKey> rest = live_nodes_;
        for (const auto& e : flatten(node->peers())) rest.erase(endpoint_key(e));
        if (rest.size() != 1) out.push_back(key);
    }
    return out;
}

asio::awaitable<DownNodesResult> Cluster::get_down_nodes_detailed() {
    std::vector<NodePtr> alive;
    for (const auto& [key, node] : nodes_)
        if (node->alive()) alive.push_back(node);
    auto query = [](NodePtr n) -> asio::awaitable<Value> {
        // The order matters: results 0 and 1 are the alumni lists, 2 and 3 the current peers, and
        // the loops below pick them by index.
        std::vector<asio::awaitable<Value>> calls;
        calls.push_back(n->info_peers_alumni());
        calls.push_back(n->info_peers_alumni_alt());
        calls.push_back(n->info_peers());
        calls.push_back(n->info_peers_alt());
        auto r = co_await gather(std::move(calls));
        // One failed reply fails the node's whole query. With a current peer list missing, peers
        // that are still up would be taken for down.
        for (const auto& v : r)
            if (v.is_error()) co_return v;
        std::set<EndpointKey> in_peers;
        for (size_t i = 2; i < 4; ++i)
            for (const auto& e : flatten(Node::peers_from_value(r[i]))) in_peers.insert(endpoint_key(e));
        Value keys = Value::empty_list();
        std::set<std::string> listed;
        // An alumnus that neither current list names is down. `listed` keeps an address that both
        // alumni lists hold from being returned twice.
        for (size_t i = 0; i < 2; ++i)
            for (const auto& e : flatten(Node::peers_from_value(r[i])))
                if (!in_peers.count(endpoint_key(e)) && listed.insert(create_key(e.host, e.port)).second)
                    keys.push_back(Value(create_key(e.host, e.port)));
        co_return keys;
    };
    DownNodesResult out;
    // Works in batches to bound the number of nodes asked at once, each with four requests. Were
    // the limit 2, five nodes would go as [0,2), [2,4) and [4,5); the `min` trims the last batch.
    for (size_t start = 0; start < alive.size(); start += DOWN_NODE_QUERY_CONCURRENCY) {
        std::vector<asio::awaitable<Value>> batch;
        size_t end = std::min(alive.size(), start + DOWN_NODE_QUERY_CONCURRENCY);
        for (size_t i = start; i < end; ++i) batch.push_back(query(alive[i]));
        auto results = co_await gather(std::move(batch));
        for (size_t i = start; i < end; ++i) {
            const Value& r = results[i - start];
            if (r.is_error()) {
                if (log().enabled_for(LogLevel::Debug)) log().debug("down-node query of " + alive[i]->key() + " failed: " + r.str());
                // Kept apart from the down nodes, so a caller can tell "none are down" from "this
                // node could not be asked".
                out.failed_nodes.push_back(alive[i]->key());
                continue;
            }
            for (const auto& k : r.as_list())
                if (std::find(out.down_nodes.begin(), out.down_nodes.end(), k.as_text()) == out.down_nodes.end())
                    out.down_nodes.push_back(k.as_text());
        }
    }
    co_return out;
}

asio::awaitable<std::vector<std::string>> Cluster::get_down_nodes() {
    co_return (co_await get_down_nodes_detailed()).down_nodes;
}

asio::awaitable<std::map<std::string, std::string>> Cluster::get_IP_to_node_map() {
    co_await refresh_if_due();
    std::map<std::string, std::string> out;
    // Aliases whose node is no longer in the table are left out.
    for (const auto& [alias, key] : aliases_)
        if (const auto* n = nodes_.find(key)) out[alias] = (*n)->node_id();
    co_return out;
}

asio::awaitable<std::map<std::string, std::string>> Cluster::get_node_to_IP_map() {
    co_await refresh_if_due();
    std::map<std::string, std::vector<std::string>> grouped;
    for (const auto& [alias, key] : aliases_)
        if (const auto* n = nodes_.find(key)) grouped[(*n)->node_id()].push_back(alias);
    std::map<std::string, std::string> out;
    for (auto& [id, list] : grouped) {
        std::sort(list.begin(), list.end());
        out[id] = join(list, ",");
    }
    co_return out;
}

SeedList Cluster::get_seed_nodes() const { return seeds_; }

void Cluster::set_timeout(double seconds) {
    // Stored as well as passed on: nodes created later take their timeout from these settings.
    settings_.connection.timeout = seconds;
    for (auto& [key, node] : nodes_) node->set_timeout(seconds);
}

// The descriptors of a one-shot run's last command, each closed by whichever
// thread takes it first: a helper, and the loop's thread once its output is
// out, since the hundred closes of a large cluster outlast the drawing and a
// helper may be held up by a name lookup.
struct Cluster::Closing {
    explicit Closing(std::vector<int> taken) : fds(std::move(taken)) {}
    void run() {
        // The counter hands each index to exactly one thread, so no descriptor is closed twice.
        // Relaxed order is enough, as the index is all that is shared, and a count run past the
        // end only ends the loop.
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < fds.size();) {
            ::shutdown(fds[i], SHUT_RDWR);
            ::close(fds[i]);
            // The thread that completes the count wakes a waiter in `finish`, even if it took few
            // of the descriptors itself. The release pairs with the acquire there.
            if (closed.fetch_add(1, std::memory_order_release) + 1 == fds.size()) closed.notify_all();
        }
    }
    // Closes what no one has taken, then waits for the closes taken elsewhere:
    // a descriptor number may be reused once it is closed.
    void finish() {
        run();
        // `wait` returns once the count differs from `c`, so the loop reads it again until every
        // close is done.
        for (size_t c; (c = closed.load(std::memory_order_acquire)) < fds.size();) closed.wait(c);
    }
    const std::vector<int> fds;
    std::atomic<size_t> next{0};
    std::atomic<size_t> closed{0};
};

void Cluster::close_connections_in_background() {
    // Once a set of descriptors is being closed, later calls do nothing. If no node had any to
    // give, `closing_` stays null and a later call can still start.
    if (closing_) return;
    std::vector<int> descriptors;
    for (auto& [key, node] : nodes_) node->release_pooled(descriptors);
    if (descriptors.empty()) return;
    closing_ = std::make_shared<Closing>(std::move(descriptors));
    // The helper's closure shares ownership, so the object lives until the helper is done even
    // after `close` has dropped the cluster's own reference.
    run_on_helper([closing = closing_] { closing->run(); });
}

void Cluster::close() {
    // Comes first, so that no helper is still closing descriptors once this returns.
    if (closing_) closing_->finish();
    closing_.reset();
    for (auto& [key, node] : nodes_) {
        // One node's failure must not leave the rest open, and the destructor calls this too,
        // where an escaping exception would end the program.
        try {
            node->close();
        } catch (const std::exception&) {
        }
    }
    // Emptying both tables lets a second call, such as the destructor's after an explicit close,
    // find nothing to do.
    nodes_ = {};
    node_lookup_.clear();
}

}  // namespace zv
