// One server node as the shell sees it: it connects and logs in, settles on
// one of the node's own service addresses, keeps a small pool of
// authenticated sockets, and sends info requests through the reply cache of
// its client context, which the nodes of one cluster share. Command methods never throw: a failure comes back
// as the node's error Value. The info command families live in their own
// node_<family>.cpp files and all go through `call_guarded` and
// `request_info`, so adding one never touches the core.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/live_cluster/client/client_util.h"  // PeerEntry
#include "lib/live_cluster/client/config_handler.h"
#include "lib/live_cluster/client/connection_settings.h"
#include "lib/live_cluster/client/node/cdt_context.h"  // CDTContext
#include "lib/live_cluster/client/wire/info.h"  // Session
#include "lib/live_cluster/client/wire/ssl_context.h"
#include "lib/live_cluster/client/host/sys_stats.h"
#include "lib/live_cluster/client/types.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/utils/async.h"
#include "lib/utils/common/raw_histogram.h"  // HistogramScale
#include "lib/utils/value.h"

namespace zv {

class ClientContext;
class ZVSocket;

inline constexpr size_t MAX_SOCKET_POOL_SIZE = 16;
// Most gathered messages out to one address and port at a time.
inline constexpr size_t MAX_BUSY_SOCKETS = 2;
inline constexpr std::string_view CHECKPOINT_PARKED_RESPONSE = "checkpoint-save in progress";
inline constexpr int CHECKPOINT_TIMEOUT_MIN = 1;
inline constexpr int CHECKPOINT_TIMEOUT_MAX = 3600;
inline constexpr int CHECKPOINT_TIMEOUT_DEFAULT = 300;
inline constexpr int CHECKPOINT_POLL_INTERVAL_MIN = 1;
inline constexpr int CHECKPOINT_POLL_INTERVAL_DEFAULT = 2;
// The id an unreachable node carries.
inline constexpr std::string_view UNREACHABLE_NODE_ID = "000000000000000";

namespace ErrorsMsgs {
inline constexpr std::string_view NS_DNE = "Namespace does not exist";
inline constexpr std::string_view DC_DNE = "DC does not exist";
inline constexpr std::string_view UDF_DNE = "UDF does not exist";
inline constexpr std::string_view DC_EXISTS = "DC already exists";
inline constexpr std::string_view UDF_UPLOAD_FAIL = "Failed to add UDF";
inline constexpr std::string_view ROSTER_READ_FAIL = "Could not retrieve roster for namespace";
inline constexpr std::string_view DC_CREATE_FAIL = "Failed to create XDR datacenter";
inline constexpr std::string_view DC_DELETE_FAIL = "Failed to delete XDR datacenter";
inline constexpr std::string_view DC_NS_ADD_FAIL = "Failed to add namespace to XDR datacenter";
inline constexpr std::string_view DC_NS_REMOVE_FAIL = "Failed to remove namespace from XDR datacenter";
inline constexpr std::string_view DC_NODE_ADD_FAIL = "Failed to add node to XDR datacenter";
inline constexpr std::string_view DC_NODE_REMOVE_FAIL = "Failed to remove node from XDR datacenter";
inline constexpr std::string_view INVALID_REWIND = "Invalid rewind. Must be int or \"all\"";
inline constexpr std::string_view INFO_SERVER_ERROR_RESPONSE = "Server returned an error response for info command";
inline constexpr std::string_view CHECKPOINT_SAVE_FAIL = "Failed to start checkpoint save";
inline constexpr std::string_view CHECKPOINT_STATUS_FAIL = "Failed to get checkpoint status";
inline constexpr std::string_view INVALID_CHECKPOINT_TIMEOUT = "Invalid timeout. Must be an int between 1 and 3600";
}  // namespace ErrorsMsgs

// An operating-system kind of failure that carries its own text ("Could
// not connect to node <ip>", "Unable to find any Zorvan nodes"): callers
// catch it as std::system_error (an input/output error).
class ClientOSError : public std::system_error {
public:
    explicit ClientOSError(std::string message)
        : std::system_error(std::make_error_code(std::errc::io_error)), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// "[<address>]:<port>" when the address holds ":", else "<address>:<port>".
std::string create_key(std::string_view address, int port);

// Whether a failure marks a node not alive: those of the Auth and
// Unreachable kinds do, and a missing SSH key file; the SSH layer's own
// errors, a time-out and anything else do not.
bool marks_node_dead(std::exception_ptr error);

// Module settings of a node, as the cluster hands them over.
struct NodeSettings {
    std::optional<std::string> tls_name;
    ConnectionSettings connection;
    // Host statistics collection (metadata address, local time limits).
    SysStatsSettings sys_stats;
    // The local-host probe at construction ("docker ps") is stopped after
    // this long.
    std::chrono::milliseconds local_probe_time_limit{5000};
};

enum class RaiseException { No, Yes };

class Node;
// A node's discovery exchange started ahead of the node itself, on a fresh
// socket (see Node::prefetch_discovery).
struct DiscoveryPrefetch;

// What a crawl hands a node it builds: the discovery exchange it started for
// the node's endpoint while the node's finder was still busy, and what to
// call once the node knows its peers (before its build and user agent go
// out), so that the crawl can start on them. Both serve the first connect
// only.
struct ConnectHooks {
    std::shared_ptr<DiscoveryPrefetch> prefetched;
    std::function<void(const Node&)> discovered;
};

class Node : public AsyncObject, public ConfigSchemaLookup {
public:
    using Endpoint = Addr_Port_TLSName;

    explicit Node(ConstructKey);
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Awaited by async_create<Node>(address, port, settings[, context]).
    // Without a context the node makes one of its own. Raises the login's
    // ZVInfoNotAuthenticatedError and ZVProtocolError family; any other
    // failure leaves an unreachable node.
    asio::awaitable<void> async_init(std::string address, int port, NodeSettings settings,
                                     std::shared_ptr<ClientContext> context = nullptr, ConnectHooks hooks = {});

    // ---- state ------------------------------------------------------------
    const std::string& key() const { return key_; }
    const std::string& ip() const { return ip_; }
    const std::string& fqdn() const { return fqdn_; }
    int port() const { return port_; }
    const std::optional<std::string>& tls_name() const { return settings_.tls_name; }
    const std::string& node_id() const { return node_id_; }
    // The kept build text; none before the first answer.
    const std::optional<std::string>& build() const { return build_; }
    const std::string& peers_generation() const { return peers_generation_; }
    const std::vector<Endpoint>& service_addresses() const { return service_addresses_; }
    // Parsed from the discovery's replies when first asked for.
    const std::vector<PeerEntry>& peers() const;
    // The peer entries as the ids of their parses (see known_peer), in
    // reply order with repeats; none once the peers came another way.
    const std::optional<std::vector<uint64_t>>& peer_ids() const { return peer_ids_; }
    bool alive() const { return alive_; }
    void set_alive(bool alive) { alive_ = alive; }
    bool is_admin_node() const { return is_admin_node_; }
    bool checkpoint_parked() const { return checkpoint_parked_; }
    bool new_histogram_version() const { return new_histogram_version_; }
    bool is_localhost() const { return localhost_; }
    bool enable_tls() const { return enable_tls_; }
    const ConnectionSettings& connection() const { return settings_.connection; }
    const NodeSettings& settings() const { return settings_; }
    // The context the node shares with its cluster (or owns), for another
    // node to share.
    const std::shared_ptr<ClientContext>& context() const { return context_; }
    double timeout() const { return settings_.connection.timeout; }
    // The parsed local server configuration file, filled by the
    // configuration family.
    Value& zv_conf_data() { return zv_conf_data_; }
    // "<ip>:<port>" (or "<fqdn>:<port>"), IPv6 in brackets.
    std::string sock_name(bool use_fqdn = false) const;
    std::string str() const { return sock_name(); }
    // The endpoint in use.
    Endpoint endpoint() const { return Endpoint{ip_, port_, settings_.tls_name}; }
    // Sockets pooled for a port now (0 after close).
    size_t pooled_sockets(int port) const;
    bool has_pool() const { return pool_.has_value(); }

    // ---- life cycle -------------------------------------------------------
    // Connects, logs in and discovers; sets `alive`. Raises only the login
    // errors named for async_init.
    asio::awaitable<void> connect(std::string address, int port);
    asio::awaitable<void> refresh_connection();
    // Whether the crawl must reconnect this node; any failure means yes
    // (a cancellation propagates).
    asio::awaitable<bool> needs_refresh();
    // Raises protocol errors other than "security not enabled".
    asio::awaitable<bool> login();
    // The discovery exchange that a node of this node's settings and
    // context, built for `endpoint`, would send first: started now on a
    // fresh socket, with the name lookup of its address. None when such a
    // node logs in before its discovery (the exchange would then travel on
    // the login's socket) or may not connect at all.
    std::shared_ptr<DiscoveryPrefetch> prefetch_discovery(const Endpoint& endpoint,
                                                          const asio::any_io_executor& executor) const;
    void set_timeout(double seconds);
    void close();
    // Empties the pool as close() does, but adds the pooled connections'
    // descriptors to `out` instead of closing them. The node stays usable:
    // a later request opens a socket anew.
    void release_pooled(std::vector<int>& out);
    // The XDR test: false when the XDR configuration cannot be read; else
    // whether its "enable-xdr" is exactly "true" (true without that key).
    asio::awaitable<bool> is_XDR_enabled();

    // ---- the generic helpers every command family uses ---------------------
    // Runs `body` under the failure rule: its value, or the error Value of
    // its failure (a time-out leaves the node alive; authentication,
    // connection and operating-system errors mark it not alive). Every
    // failure is debug-logged with `method`. Cancellation propagates.
    asio::awaitable<Value> call_guarded(std::string method, std::function<asio::awaitable<Value>()> body,
                                        RaiseException raise = RaiseException::No);
    // The synchronous form: any failure marks the node not alive.
    Value call_guarded_sync(const std::string& method, const std::function<Value()>& body);

    // One info request through the pool and the shared 0.5 s cache: the
    // reply text; raises on failure (an empty reply is ZVInfoError "Invalid
    // command '<command>'"). `ip`/`port` default to the current ones and
    // are part of the cache key when given. It travels in one message with
    // the other such requests of the same address and port made in the same
    // turn of the loop, or while two messages are out: a command's requests
    // share one socket (two while one is busy) instead of opening one each.
    // A slow request delays the others of its message; a message that breaks
    // or times out is sent again request by request.
    asio::awaitable<Value> request_info(std::string command, std::optional<std::string> ip = std::nullopt,
                                        std::optional<int> port = std::nullopt);
    // The same with the cache bypassed, alone in its message.
    asio::awaitable<Value> request_info_uncached(std::string command, std::optional<std::string> ip = std::nullopt,
                                                 std::optional<int> port = std::nullopt);
    // Several names in one request (cache bypassed): {name: reply}.
    asio::awaitable<Value> request_info_many(std::vector<std::string> commands,
                                             std::optional<std::string> ip = std::nullopt,
                                             std::optional<int> port = std::nullopt);

    // A scoped loan of an authenticated socket: give_back() returns it to
    // the pool; dropping the loan without it closes the socket.
    class SocketLoan {
    public:
        SocketLoan(Node* node, int port, std::unique_ptr<ZVSocket> socket);
        SocketLoan(SocketLoan&&) noexcept;
        SocketLoan& operator=(SocketLoan&&) = delete;
        ~SocketLoan();
        ZVSocket& operator*() const { return *socket_; }
        ZVSocket* operator->() const { return socket_.get(); }
        void give_back();

    private:
        Node* node_;
        int port_;
        std::unique_ptr<ZVSocket> socket_;
    };
    // Raises ClientOSError "Could not connect to node <ip>" without a socket.
    asio::awaitable<SocketLoan> borrow_socket(std::optional<std::string> ip = std::nullopt,
                                              std::optional<int> port = std::nullopt);

    // ---- raw pass-through and discovery (node_address.cpp) -----------------
    asio::awaitable<Value> info(std::string command);
    asio::awaitable<Value> info_node();
    asio::awaitable<Value> info_ip_port();
    asio::awaitable<Value> info_service_list();
    asio::awaitable<Value> info_peers();
    asio::awaitable<Value> info_peers_alt();
    asio::awaitable<Value> info_peers_alumni();
    asio::awaitable<Value> info_peers_alumni_alt();
    asio::awaitable<Value> info_peers_list();
    asio::awaitable<Value> info_peers_flat_list();

    // The raising forms behind them, for the core and the cluster.
    asio::awaitable<std::vector<PeerEntry>> peers_list();
    asio::awaitable<std::vector<PeerEntry>> peers_of(std::string command);

    // Command choice by the node's TLS and alternate settings.
    std::string service_info_call() const;
    std::string admin_info_call() const;
    std::vector<std::string> info_peers_list_calls() const;
    // Reply parsers: endpoints of a service/admin reply, peer entries of a
    // peers/alumni reply (both throw on malformed text), the merge, and the
    // admin-port test of a "connection" reply. The peers replies are read by
    // the context's peer reader.
    std::vector<Endpoint> info_service_helper(const Value& reply) const;
    std::vector<PeerEntry> info_peers_helper(const Value& reply) const;
    std::vector<PeerEntry> aggregate_peers(const std::vector<Value>& replies) const;
    // The ids of the replies' peer entries, each reply failing as
    // aggregate_peers fails on it; the entry of an id, none once the parses
    // kept have been let go. Equal ids are equal entries; ids belong to the
    // node's context.
    std::vector<uint64_t> peer_ids_of(const std::vector<Value>& replies) const;
    const PeerEntry* known_peer(uint64_t id) const;
    static bool is_admin_port_enabled(const Value& reply);
    // Endpoints as Value tuples (host, port, TLS name or none), and back.
    static Value endpoints_to_value(const std::vector<Endpoint>& endpoints);
    static Value peers_to_value(const std::vector<PeerEntry>& peers);
    static std::vector<PeerEntry> peers_from_value(const Value& value);

    // ---- identity (node_identity.cpp) --------------------------------------
    asio::awaitable<Value> info_build(bool disable_cache = false);
    asio::awaitable<Value> info_peers_generation();
    asio::awaitable<Value> info_version();
    asio::awaitable<Value> info_release();
    asio::awaitable<Value> info_feature_key();
    // The raising form: the kept good build or a fresh one.
    asio::awaitable<std::string> build_text(bool disable_cache = false);
    // A "build" reply taken as the kept build; a parked node or an error
    // reply raises as build_text does.
    std::string accept_build_reply(const Value& reply);

    // ---- security administration (node_admin.cpp) ---------------------------
    // OK is the integer 0; the queries give {name: record}.
    asio::awaitable<Value> admin_create_user(std::string user, std::string password, std::vector<std::string> roles);
    asio::awaitable<Value> admin_delete_user(std::string user);
    asio::awaitable<Value> admin_set_password(std::string user, std::string password);
    asio::awaitable<Value> admin_change_password(std::string user, std::string old_password,
                                                 std::string new_password);
    asio::awaitable<Value> admin_grant_roles(std::string user, std::vector<std::string> roles);
    asio::awaitable<Value> admin_revoke_roles(std::string user, std::vector<std::string> roles);
    asio::awaitable<Value> admin_query_users();
    asio::awaitable<Value> admin_query_user(std::string user);
    asio::awaitable<Value> admin_create_role(std::string role, std::vector<std::string> privileges,
                                             std::optional<std::vector<std::string>> whitelist = std::nullopt,
                                             std::optional<int64_t> read_quota = std::nullopt,
                                             std::optional<int64_t> write_quota = std::nullopt);
    asio::awaitable<Value> admin_delete_role(std::string role);
    asio::awaitable<Value> admin_add_privileges(std::string role, std::vector<std::string> privileges);
    asio::awaitable<Value> admin_delete_privileges(std::string role, std::vector<std::string> privileges);
    asio::awaitable<Value> admin_set_whitelist(std::string role, std::vector<std::string> whitelist);
    asio::awaitable<Value> admin_delete_whitelist(std::string role);
    asio::awaitable<Value> admin_set_quotas(std::string role, std::optional<int64_t> read_quota = std::nullopt,
                                            std::optional<int64_t> write_quota = std::nullopt);
    asio::awaitable<Value> admin_query_roles();
    asio::awaitable<Value> admin_query_role(std::string role);

    // ---- host statistics (node_system.cpp) ----------------------------------
    asio::awaitable<Value> info_system_statistics(std::vector<std::string> commands = {},
                                                  EnableSSH enable_ssh = EnableSSH::No, SSHConnectionConfig ssh = {});
    HostSystemStatistics& host_statistics() { return *sys_stats_; }

    // ---- configuration schema lookups (node_config_schema.cpp) ---------------
    // Plain calls under call_guarded_sync: a list of names or the error Value.
    Value config_subcontext_value(const std::vector<std::string>& path);
    Value config_params(const std::vector<std::string>& path, bool dynamic = true);
    // ConfigSchemaLookup: these throw; without a schema they give nothing.
    std::vector<std::string> config_subcontext(const std::vector<std::string>& path) override;
    std::shared_ptr<const BaseConfigType> config_type(const std::vector<std::string>& path,
                                                      const std::string& param) override;
    ConfigTypes config_types(const std::vector<std::string>& path, const std::vector<std::string>& params);
    // The schema of the build the node gave at its connect, read at its first
    // use: most commands never look a parameter up, and reading it cost
    // every connect a millisecond of parsing.
    const BaseConfigHandler* conf_schema_handler() const;

    // ---- secondary indexes and user agents (node_sindex.cpp) -------------------
    // Index records in reply order (field -> text); an index made from ZEL
    // source carries "zel" and an "exp" of "null". The list form follows the
    // kept build, which is not read anew.
    asio::awaitable<Value> info_sindex(RaiseException raise = RaiseException::No);
    // Puts the ZEL source of the "b64=true" listing into `sindexes`; never
    // fails (a failed second listing leaves the records as they are).
    asio::awaitable<void> merge_zel_expressions(std::string command, Value& sindexes);
    asio::awaitable<Value> info_sindex_statistics(std::string namespace_, std::string indexname,
                                                  RaiseException raise = RaiseException::No);
    // `feature_support` as check_version_support gives it; it must hold
    // "namespace_query_selector_support", the other entries count as false
    // when absent. Both give "ok" or the error value.
    asio::awaitable<Value> info_sindex_create(std::string index_name, std::string namespace_, std::string bin_name,
                                              std::string bin_type, std::string index_type = "",
                                              std::string set_ = "", CDTContext ctx = {},
                                              std::string cdt_ctx_base64 = "", std::string exp_base64 = "",
                                              std::string zel_src = "",
                                              std::map<std::string, bool> feature_support = {});
    asio::awaitable<Value> info_sindex_delete(std::string index_name, std::string namespace_,
                                              std::optional<std::string> set_ = std::nullopt,
                                              std::map<std::string, bool> feature_support = {});
    // [{"user-agent": <base64>, "count": <text>}, ...] in reply order.
    asio::awaitable<Value> info_user_agents(RaiseException raise = RaiseException::No);

    // ---- XDR (node_xdr.cpp) ------------------------------------------------------
    // Readings choose their commands by the build against the 5.0 layout
    // change. A datacenter list left out (nullopt) means every datacenter of
    // info_dcs (so does an empty one for the per-namespace readings); a
    // namespace list left out means every namespace a datacenter ships.
    asio::awaitable<Value> info_dcs(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_XDR_statistics(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_dc_statistics(std::string dc, RaiseException raise = RaiseException::No);
    // dc -> statistics map (or that datacenter's error value).
    asio::awaitable<Value> info_all_dc_statistics(std::optional<std::vector<std::string>> dcs = std::nullopt,
                                                  RaiseException raise = RaiseException::No);
    // namespace -> statistics map; any failed request fails the call.
    asio::awaitable<Value> info_xdr_dc_namespaces_statistics(std::string dc, std::vector<std::string> namespaces,
                                                             RaiseException raise = RaiseException::No);
    // dc -> (namespace -> statistics map), or that datacenter's error value.
    asio::awaitable<Value> info_all_xdr_namespaces_statistics(
        std::optional<std::vector<std::string>> namespaces = std::nullopt,
        std::optional<std::vector<std::string>> dcs = std::nullopt, RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_xdr_single_dc_config(std::string dc, RaiseException raise = RaiseException::No);
    // dc -> configuration map (or that datacenter's error value).
    asio::awaitable<Value> info_xdr_dcs_config(std::optional<std::vector<std::string>> dcs = std::nullopt,
                                               RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_xdr_dc_single_namespace_config(std::string dc, std::string namespace_,
                                                               RaiseException raise = RaiseException::No);
    // namespace -> configuration map (or that namespace's error value).
    asio::awaitable<Value> info_xdr_dc_namespaces_config(std::string dc, std::vector<std::string> namespaces,
                                                         RaiseException raise = RaiseException::No);
    // dc -> (namespace -> configuration map).
    asio::awaitable<Value> info_xdr_namespaces_config(std::optional<std::vector<std::string>> namespaces = std::nullopt,
                                                      std::optional<std::vector<std::string>> dcs = std::nullopt,
                                                      RaiseException raise = RaiseException::No);
    // dc -> (namespace -> filter fields, with "b64-exp" beside "exp").
    asio::awaitable<Value> info_get_xdr_filter(std::optional<std::vector<std::string>> dcs = std::nullopt,
                                               RaiseException raise = RaiseException::No);
    // Setters give "ok" (a reply of exactly "ok") or the error value.
    asio::awaitable<Value> info_set_config_xdr_create_dc(std::string dc);
    asio::awaitable<Value> info_set_config_xdr_delete_dc(std::string dc);
    asio::awaitable<Value> info_set_config_xdr_add_namespace(std::string dc, std::string namespace_,
                                                             std::optional<std::string> rewind = std::nullopt);
    asio::awaitable<Value> info_set_config_xdr_remove_namespace(std::string dc, std::string namespace_);
    asio::awaitable<Value> info_set_config_xdr_add_node(std::string dc, std::string node);
    asio::awaitable<Value> info_set_config_xdr_remove_node(std::string dc, std::string node);
    asio::awaitable<Value> info_set_config_xdr(std::string param, std::string value,
                                               std::optional<std::string> dc = std::nullopt,
                                               std::optional<std::string> namespace_ = std::nullopt);

    // ---- statistics (node_statistics.cpp) -------------------------------------
    // Statistics maps hold the server's texts unconverted.
    asio::awaitable<Value> info_statistics(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_namespaces(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_namespace_statistics(std::string namespace_, RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_all_namespace_statistics(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_set_statistics(std::string namespace_, std::string set_,
                                               RaiseException raise = RaiseException::No);
    // (namespace, set) tuple -> statistics map.
    asio::awaitable<Value> info_all_set_statistics(RaiseException raise = RaiseException::No);
    // "outlier<i>" -> fields; a healthy node gives {"outlier0": {}}.
    asio::awaitable<Value> info_health_outliers(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_best_practices(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_bin_statistics(RaiseException raise = RaiseException::No);
    // The raising forms: the namespace list, and the build of a gated
    // method (an unreadable build is logged as an error and raised).
    asio::awaitable<std::vector<std::string>> namespace_list();
    asio::awaitable<Value> gated_build(const std::string& method);

    // ---- configuration (node_config.cpp) ---------------------------------------
    // Setters give "ok" (a reply of exactly "ok") or the error value.
    asio::awaitable<Value> info_set_config_service(std::string param, std::string value);
    asio::awaitable<Value> info_set_config_network(std::string param, std::string value, std::string subcontext);
    asio::awaitable<Value> info_set_config_security(std::string param, std::string value,
                                                    std::optional<std::string> subcontext = std::nullopt);
    asio::awaitable<Value> info_set_config_namespace(std::string param, std::string value, std::string namespace_,
                                                     std::optional<std::string> set_ = std::nullopt,
                                                     std::optional<std::string> subcontext = std::nullopt);
    asio::awaitable<Value> info_set_config_logging(std::string file, std::string param, std::string value);
    asio::awaitable<Value> info_get_config(std::string stanza = "", std::string namespace_ = "");
    asio::awaitable<Value> info_namespace_config(std::string namespace_ = "");
    asio::awaitable<Value> info_single_namespace_config(std::string getconfig_namespace_command,
                                                        std::string namespace_);
    asio::awaitable<Value> info_xdr_config();
    // log file -> sink id; log file -> {logging context: level}.
    asio::awaitable<Value> info_logs_ids(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_logging_config();
    // The stanza's part of the local server configuration file; {} on a node
    // that does not run on this host. Sends nothing.
    asio::awaitable<Value> info_get_originalconfig(std::string stanza = "");
    // Sends a plain set-command: "ok", or raises ZVInfoConfigError.
    asio::awaitable<Value> set_config_plain(std::string command, std::string message,
                                            std::vector<std::string> context, std::string param, std::string value);

    // ---- latency, UDF, roster, racks, histograms (node_latency.cpp) ---------
    // Each info_ method of this block and the next takes a last `raise`:
    // RaiseException::Yes raises the failure instead of returning it.
    enum class Verbose { No, Yes };
    enum class HistogramOutput { Parsed, Raw };
    enum class IgnoreMigrations { No, Yes };
    enum class TimeSpanColumn { No, Yes };
    // Latency result: histogram -> {"namespace": {ns: table}, "total": table},
    // a table being {"columns": [...], "values": [[...], ...]}. The older
    // "latency:" tables: `back`, `duration` and `slice_tm` are whole numbers
    // (none leaves one out). A failed request gives {}.
    asio::awaitable<Value> info_latency(Value back = Value(), Value duration = Value(), Value slice_tm = Value(),
                                        std::optional<std::vector<std::string>> ns_set = std::nullopt,
                                        RaiseException raise = RaiseException::No);
    // The newer "latencies:" tables (power-of-two thresholds); with Verbose
    // also the per-namespace benchmark histograms. A failed request gives {}.
    asio::awaitable<Value> info_latencies(int buckets = 3, int exponent_increment = 3, Verbose verbose = Verbose::No,
                                          std::optional<std::vector<std::string>> ns_set = std::nullopt,
                                          RaiseException raise = RaiseException::No);
    // Merges `row` into the weighted totals in place and returns them.
    static Value& update_total_latency(Value& total_rows, const Value& row,
                                       TimeSpanColumn time_span = TimeSpanColumn::Yes);
    // file name -> {"filename", "hash", "type"}; the module's fields
    // ("content" stays base64).
    asio::awaitable<Value> info_udf_list(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_udf_get(std::string filename, RaiseException raise = RaiseException::No);
    // "ok" or the error value; the module text must be ASCII.
    asio::awaitable<Value> info_udf_put(std::string udf_file_name, std::string udf_str, std::string udf_type = "LUA",
                                        RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_udf_remove(std::string udf_file_name, RaiseException raise = RaiseException::No);
    // One namespace's roster record ("null" lists become []).
    asio::awaitable<Value> info_roster_namespace(std::string namespace_, RaiseException raise = RaiseException::No);
    // ns -> roster record ("null" lists stay ["null"]); with a namespace,
    // that namespace's record as info_roster_namespace gives it.
    asio::awaitable<Value> info_roster(std::optional<std::string> namespace_ = std::nullopt,
                                       RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_roster_set(std::string namespace_, std::vector<std::string> node_ids,
                                           RaiseException raise = RaiseException::No);
    // The reply (the cluster key); a reply holding "error" fails with
    // ZVInfoClusterStableError.
    asio::awaitable<Value> info_cluster_stable(std::optional<int64_t> cluster_size = std::nullopt,
                                               std::optional<std::string> namespace_ = std::nullopt,
                                               IgnoreMigrations ignore_migrations = IgnoreMigrations::No,
                                               RaiseException raise = RaiseException::No);
    // ns -> rack id -> {"rack-id", "nodes"}; ns -> rack id.
    asio::awaitable<Value> info_racks(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_rack_ids(RaiseException raise = RaiseException::No);
    // ns -> histogram record (or the raw reply text); the request form
    // follows new_histogram_version(). Any failed request fails the call.
    asio::awaitable<Value> info_histogram(std::string histogram, HistogramScale scale = HistogramScale::Linear,
                                          HistogramOutput output = HistogramOutput::Parsed,
                                          RaiseException raise = RaiseException::No);
    // The same for a command pattern holding "{ns}" and "{hist}"; raises.
    asio::awaitable<Value> collect_histogram_data(std::string histogram, std::string command_pattern,
                                                  HistogramScale scale = HistogramScale::Linear,
                                                  HistogramOutput output = HistogramOutput::Parsed);

    // ---- cluster operations, jobs, revive, masking, checkpoints (node_cluster_ops.cpp)
    // Actions give "ok" (the reply, lower-cased, is "ok") or the error value.
    asio::awaitable<Value> info_truncate(std::string namespace_, std::optional<std::string> set_ = std::nullopt,
                                         std::optional<std::string> lut = std::nullopt,
                                         RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_truncate_undo(std::string namespace_, std::optional<std::string> set_ = std::nullopt,
                                              RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_recluster(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_quiesce(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_quiesce_undo(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_revive(std::string namespace_, RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_jobs_kill(std::string module, std::string trid,
                                          RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_scan_abort(std::string trid, RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_query_abort(std::string trid, RaiseException raise = RaiseException::No);
    // The server's "ok - number of ..." text, lower-cased.
    asio::awaitable<Value> info_scan_abort_all(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_query_abort_all(RaiseException raise = RaiseException::No);
    // Parameters go out in the given order.
    asio::awaitable<Value> info_masking_add_rule(std::string namespace_, std::string set_, std::string bin_,
                                                 std::string bin_type, std::string func_name,
                                                 std::vector<std::pair<std::string, std::string>> func_params = {},
                                                 RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_masking_remove_rule(std::string namespace_, std::string set_, std::string bin_,
                                                    std::string bin_type, RaiseException raise = RaiseException::No);
    // A list of rule field maps; a none argument leaves its part out.
    asio::awaitable<Value> info_masking_list_rules(std::optional<std::string> namespace_ = std::nullopt,
                                                   std::optional<std::string> set_ = std::nullopt,
                                                   RaiseException raise = RaiseException::No);
    // `timeout` is none or a whole number of seconds (1-3600, a number or
    // its text). The reply unless it is an error: a parked node fails with
    // ZVInfoCheckpointParkedError, other errors with ZVInfoCheckpointError.
    asio::awaitable<Value> info_checkpoint_save(Value timeout = Value(), RaiseException raise = RaiseException::No);
    // {"is_parked", "park_ms", "namespaces": {ns: {"state",
    // "files_completed", "files_total"}}}; failures as for the save.
    asio::awaitable<Value> info_checkpoint_status(RaiseException raise = RaiseException::No);
    // trid -> job fields; {} from the build that removed the command.
    asio::awaitable<Value> info_jobs(std::string module, RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_query_show(RaiseException raise = RaiseException::No);
    asio::awaitable<Value> info_scan_show(RaiseException raise = RaiseException::No);
    // The raw reply of the newer jobs command (from 6.3) or the older one.
    asio::awaitable<Value> jobs_command(std::string method, std::string new_command, std::string old_command);
    // Whether the build has the namespace truncate command (an unreadable
    // build is logged and counts as no).
    asio::awaitable<bool> use_new_truncate_command();
    static bool is_checkpoint_parked_response(const Value& resp);
    // A field as a whole number; 0 when absent or not a number.
    static int64_t checkpoint_int(const Value& values, const std::string& key);

    friend bool operator==(const Node& a, const Node& b) { return a.key_ == b.key_; }

private:
    friend class SocketLoan;

    asio::awaitable<void> discover();
    // The names of the discovery's one message.
    std::vector<std::string> discovery_names() const;
    // The discovery's reply: through the prefetched exchange when it was
    // started for this very request, else as a request of its own.
    asio::awaitable<Value> discovery_exchange(std::vector<std::string> names);
    // A several-names reply as request_info_many hands it on, or its
    // ZVInfoError.
    static Value checked_many_reply(const std::vector<std::string>& commands, Value reply);
    asio::awaitable<void> walk_service_addresses();
    asio::awaitable<void> update_ip(std::string address, int port);
    asio::awaitable<void> read_build_and_send_user_agent();
    // "user-agent-set:value=<base64>" when the kept build and the settings call for it.
    std::optional<std::string> user_agent_command() const;
    asio::awaitable<void> detect_localhost(const std::string& given_address);
    void become_unreachable(const std::string& address, int port, bool parked);
    asio::awaitable<std::unique_ptr<ZVSocket>> get_connection(std::string ip, int port);
    // A pooled socket of the port, unproven: the oldest, or the one put back
    // last; none when the queue is empty.
    enum class PoolEnd { Oldest, Newest };
    std::unique_ptr<ZVSocket> take_pooled(int port, PoolEnd end = PoolEnd::Oldest);
    // A new connected and authenticated socket; none when it cannot connect.
    asio::awaitable<std::unique_ptr<ZVSocket>> new_connection(std::string ip, int port);
    // What a pooled socket whose check got no answer in time leads to: the
    // request on a fresh socket, or (for a gathered message, which is sent
    // again request by request) a time-out.
    enum class SlowCheck { FreshSocket, Raise };
    template <class Request>
    asio::awaitable<Value> send_info(Request request, std::optional<std::string> ip, std::optional<int> port,
                                     SlowCheck slow = SlowCheck::FreshSocket);
    std::unique_ptr<ZVSocket> make_socket(const std::string& ip, int port) const;
    void put_back(int port, std::unique_ptr<ZVSocket> socket);
    void reset_pool();
    // One request alone in its message, its reply checked.
    asio::awaitable<Value> info_cinfo(std::string command, std::optional<std::string> ip, std::optional<int> port);
    // The reply, or ZVInfoError "Invalid command '<command>'" for none (debug-logged).
    Value checked_info_reply(const std::string& command, Value reply) const;
    // A request through the shared reply cache, gathered.
    asio::awaitable<Value> cached_info(std::string command, std::string address, int port);
    // One command's reply, checked, sent with the other gathered commands
    // asked of the same address and port in the same turn of the loop, or
    // while two of their messages are out.
    asio::awaitable<Value> send_gathered(std::string command, std::string address, int port);
    struct Outbox;
    // The messages of one address and port: the one still taking requests,
    // and those on the way.
    struct Lane {
        std::shared_ptr<Outbox> open;
        std::vector<std::shared_ptr<Outbox>> in_flight;
    };
    // Sends a box once its turn is over and fewer than MAX_BUSY_SOCKETS
    // messages of its lane are out.
    asio::awaitable<void> send_box(Lane& lane, std::shared_ptr<Outbox> box, std::string address, int port);
    asio::awaitable<Value> guarded_peers(std::string method, std::string command);
    template <class Op>
    asio::awaitable<Value> admin_cadmin(std::string method, Op op);

    std::shared_ptr<ClientContext> context_;
    uint64_t serial_ = 0;
    NodeSettings settings_;
    bool enable_tls_ = false;
    std::string ip_;
    std::string fqdn_;
    int port_ = 3000;
    std::string key_;
    std::string node_id_{UNREACHABLE_NODE_ID};
    std::optional<std::string> build_;
    std::string peers_generation_ = "-1";
    std::vector<Endpoint> service_addresses_;
    // The peers: parsed, or the replies to parse when first asked for, and
    // the parses' ids.
    mutable std::vector<PeerEntry> peers_;
    mutable std::vector<Value> pending_peer_replies_;
    mutable bool peers_pending_ = false;
    std::optional<std::vector<uint64_t>> peer_ids_;
    void set_peers(std::vector<PeerEntry> peers);
    void set_peer_replies(std::vector<Value> replies, std::vector<uint64_t> ids);
    bool is_admin_node_ = false;
    Session session_;
    bool perform_login_ = true;
    bool alive_ = false;
    bool checkpoint_parked_ = false;
    bool new_histogram_version_ = false;
    bool localhost_ = false;
    std::optional<std::map<int, std::deque<std::unique_ptr<ZVSocket>>>> pool_;
    // The gathered messages by address and port.
    std::map<std::pair<std::string, int>, Lane> lanes_;
    std::optional<std::string> schema_build_;
    mutable std::shared_ptr<const BaseConfigHandler> conf_schema_handler_;
    Value zv_conf_data_ = Value::empty_map();
    std::unique_ptr<HostSystemStatistics> sys_stats_;
    ConnectHooks hooks_;
};

}  // namespace zv
