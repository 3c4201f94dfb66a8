// The live cluster handle: from the seeds it logs in and crawls the peer
// lists, keeping one Node per server; it re-crawls at most every 3 s under
// one lock, resolves node selections, and fans node methods out
// concurrently into NodeDict results in which a failed node is its error
// Value. One per process; every live command shares it, and its nodes
// share its client context (the reply cache, name lookups, probes).
#pragma once

#include <asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/live_cluster/client/node/node.h"
#include "lib/utils/lookup_dict.h"
#include "lib/utils/types.h"

namespace zv {

inline constexpr double CLUSTER_REFRESH_INTERVAL = 3;
inline constexpr size_t DOWN_NODE_QUERY_CONCURRENCY = 16;

// Node keys of nodes that alumni lists name but no peer list does, and of
// the live nodes whose peer queries failed.
struct DownNodesResult {
    std::vector<std::string> down_nodes;
    std::vector<std::string> failed_nodes;
};

// The nodes the fan-outs since the last take addressed, and those of them
// whose requests outlived the time-out: their tables show the missing form,
// so the command ends with a word about them.
struct FanOutRecord {
    // Only counted; hashed, as every fan-out of a command adds each node again.
    std::unordered_set<std::string> addressed;
    std::set<std::string> timed_out;
};

// Module settings of the cluster; the live root fills them from the options.
struct ClusterSettings {
    // Handed on to every node.
    ConnectionSettings connection;
    SysStatsSettings sys_stats;
    // The clock of the refresh interval (tests move it by hand).
    std::function<std::chrono::steady_clock::time_point()> clock;
};

using EndpointKey = std::tuple<std::string, int, std::optional<std::string>>;
EndpointKey endpoint_key(const Addr_Port_TLSName& e);

// Peer entries met by a crawl, by the ids their parses were given. The ids
// are handed out one after another, so one bit each will do: a crawl of n
// nodes meets n lists of about n entries, and a hash probe for each of
// them was a twentieth of a thousand-node crawl's processor time.
class PeerIdSet {
public:
    bool contains(uint64_t id) const {
        const size_t word = static_cast<size_t>(id / 64);
        return word < bits_.size() && (bits_[word] >> (id % 64) & 1) != 0;
    }
    void insert(uint64_t id) {
        const size_t word = static_cast<size_t>(id / 64);
        if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2));
        bits_[word] |= uint64_t{1} << (id % 64);
    }

private:
    std::vector<uint64_t> bits_;
};

// A one-at-a-time lock for coroutines on the one loop; waiters are served
// in arrival order.
class AsyncLock {
public:
    asio::awaitable<void> lock();
    void unlock();
    bool locked() const { return locked_; }

private:
    bool locked_ = false;
    std::deque<std::shared_ptr<AsyncEvent>> waiters_;
};

class Cluster : public AsyncObject {
public:
    using NodePtr = std::shared_ptr<Node>;
    using NodeCall = std::function<asio::awaitable<Value>(Node&)>;

    explicit Cluster(ConstructKey);
    ~Cluster() override;

    // Awaited by async_create<Cluster>(seeds, settings[, context]): the
    // first crawl. Without a context the cluster makes its own.
    asio::awaitable<void> async_init(SeedList seeds, ClusterSettings settings,
                                     std::shared_ptr<ClientContext> context = nullptr);

    // ---- fan-out ------------------------------------------------------------
    // Refreshes when due, then calls `call` on every selected node at once;
    // {node key: value or error Value} in selection order, a node selected
    // twice once. No node: ClientOSError "Unable to find any Zorvan nodes"
    // (or the parked-nodes text).
    asio::awaitable<NodeDict<Value>> call_node_method_async(NodeSelector nodes, NodeCall call);
    // The raw info request of every selected node.
    asio::awaitable<NodeDict<Value>> info(std::string command, NodeSelector nodes = NodeSelector::all());
    // The synchronous form: no refresh, nodes one after another.
    template <class F>
    auto call_node_method(const NodeSelector& nodes, F call) -> NodeDict<decltype(call(std::declval<Node&>()))> {
        NodeDict<decltype(call(std::declval<Node&>()))> out;
        auto selected = get_nodes(nodes);
        if (selected.empty()) throw_no_usable_nodes();
        for (auto& n : selected)
            if (!out.contains(n->key())) out.set(n->key(), call(*n));
        return out;
    }
    // {node key: true or false}: the nodes' XDR test.
    asio::awaitable<NodeDict<Value>> is_XDR_enabled(NodeSelector nodes = NodeSelector::all());
    // {node key: list of sub-context names or error} over the live nodes.
    NodeDict<Value> config_subcontext(const std::vector<std::string>& path, const NodeSelector& nodes = NodeSelector::all());
    NodeDict<Value> config_params(const std::vector<std::string>& path, const NodeSelector& nodes = NodeSelector::all());
    // Per node the parameter's type, null for an unknown parameter or a
    // lookup that failed.
    NodeDict<std::shared_ptr<const BaseConfigType>> config_type(const std::vector<std::string>& path,
                                                                const std::string& param,
                                                                const NodeSelector& nodes = NodeSelector::all());
    // The schema handlers of the live nodes, each once, in node order: nodes
    // of one schema file share a handler, so completion looks at as many
    // schemas as the cluster has schema files.
    std::vector<const BaseConfigHandler*> config_schemas() const;
    // Runs `f` on every item at once; results in item order.
    template <class T, class R>
    static asio::awaitable<std::vector<R>> concurrent_map(std::function<asio::awaitable<R>(const T&)> f,
                                                         std::vector<T> items) {
        std::vector<asio::awaitable<R>> tasks;
        for (const auto& item : items) tasks.push_back(f(item));
        co_return co_await gather(std::move(tasks));
    }

    // ---- selection ------------------------------------------------------------
    std::vector<NodePtr> get_node(const std::string& word) const;
    // Throws std::invalid_argument for a selection word it does not know.
    std::vector<NodePtr> get_nodes(const NodeSelector& selection) const;

    // ---- what the output layer and the start-up road ask ----------------------
    NodeDict<std::string> get_node_names(const NodeSelector& selection = NodeSelector::all());
    NodeDict<std::string> get_node_ids(const NodeSelector& selection = NodeSelector::all()) const;
    std::string get_expected_principal() const;
    std::string get_self_node() const;
    bool is_localhost_a_node() const;
    // The greeting: "Found <n> nodes", "Online:  ...", "Offline: ...".
    std::string str() const;
    bool has_admin_nodes() const;
    std::vector<NodePtr> get_admin_nodes() const;
    std::vector<NodePtr> get_parked_nodes() const;
    const std::set<EndpointKey>& get_live_nodes() const { return live_nodes_; }
    std::vector<std::string> get_visibility_error_nodes() const;
    asio::awaitable<std::vector<std::string>> get_down_nodes();
    asio::awaitable<DownNodesResult> get_down_nodes_detailed();
    asio::awaitable<std::map<std::string, std::string>> get_IP_to_node_map();
    asio::awaitable<std::map<std::string, std::string>> get_node_to_IP_map();
    SeedList get_seed_nodes() const;

    // ---- control ----------------------------------------------------------------
    void set_timeout(double seconds);
    // Closes every node's sockets, after any closing begun in the background
    // has ended.
    void close();
    // The pooled sockets are closed on a thread of their own, while the loop
    // goes on: for the last command of a run, whose output is made while
    // the servers see their connections end. A request after it connects
    // anew.
    void close_connections_in_background();
    // Crawls now when one is due (more than 3 s since the last).
    asio::awaitable<void> refresh_if_due();
    // What the fan-outs recorded since the last call; starts afresh.
    FanOutRecord take_fan_out_record() { return std::exchange(fan_out_record_, {}); }
    // Crawl count, for tests and benchmarks.
    int crawl_count() const { return crawl_count_; }

    // ---- attributes other rooms read -----------------------------------------
    const KeyedDict<std::string, NodePtr>& nodes() const { return nodes_; }
    const std::map<std::string, std::string>& aliases() const { return aliases_; }
    const ConnectionSettings& connection() const { return settings_.connection; }
    // The context every node of the cluster is given.
    const std::shared_ptr<ClientContext>& context() const { return context_; }

private:
    struct Candidate {
        std::vector<Addr_Port_TLSName> endpoints;
        bool single = true;  // a seed or a later-pass endpoint
    };

    // While a crawl runs: the discovery exchanges it started for endpoints
    // that a later pass will most likely register, each as soon as a node
    // of the pass before had named it.
    struct CrawlAhead {
        asio::any_io_executor executor;
        std::unordered_set<Addr_Port_TLSName, EndpointHash> planned;  // registered, visited or started
        std::unordered_map<Addr_Port_TLSName, std::shared_ptr<DiscoveryPrefetch>, EndpointHash> started;
        PeerIdSet handled;
    };
    void start_on_peers(const Node& node);

    bool refresh_due() const;
    double now_seconds() const;
    asio::awaitable<void> refresh_cluster();
    asio::awaitable<void> crawl();
    asio::awaitable<std::vector<Candidate>> find_new_nodes();
    asio::awaitable<NodePtr> register_node(Candidate candidate);
    asio::awaitable<NodePtr> create_node(Addr_Port_TLSName endpoint, bool force);
    void update_node(const NodePtr& node);
    void update_aliases(std::map<std::string, std::string>& map, const std::vector<Addr_Port_TLSName>& endpoints,
                        const std::string& key) const;
    [[noreturn]] void throw_no_usable_nodes() const;
    NodeSettings node_settings() const;

    ClusterSettings settings_;
    std::shared_ptr<ClientContext> context_;
    SeedList seeds_;
    KeyedDict<std::string, NodePtr> nodes_;
    std::map<std::string, std::string> aliases_;
    LookupDict<NodePtr> node_lookup_{PREFIX_MODE};
    std::set<EndpointKey> live_nodes_;
    double last_cluster_refresh_time_ = 0;
    bool same_name_nodes_ = false;
    bool first_refresh_done_ = false;
    int crawl_count_ = 0;
    FanOutRecord fan_out_record_;
    AsyncLock crawl_lock_;
    std::unique_ptr<CrawlAhead> ahead_;
    // The descriptors close_connections_in_background took, closed by a
    // helper thread and, for what is left, by close().
    struct Closing;
    std::shared_ptr<Closing> closing_;
    // The "random" selection's generator.
    mutable std::mt19937 rng_{std::random_device{}()};
};

}  // namespace zv
