// The node core: connect, login, discovery, the socket pool, the shared
// reply cache and the failure rule every command method runs under.
#include "lib/live_cluster/client/node/node.h"

#include "lib/utils/errors.h"

// g++ 12 mistakes the coroutine frames' own operator new/delete pair for a
// mismatch once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <tuple>

#include "lib/live_cluster/client/client_context.h"
#include "lib/live_cluster/client/fqdn_lookup.h"
#include "lib/live_cluster/client/wire/zvsocket.h"
#include "lib/utils/async_cache.h"
#include "lib/utils/async_util.h"
#include "lib/utils/base64.h"
#include "lib/utils/common/raw_histogram.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }

constexpr std::chrono::milliseconds FQDN_WAIT{500};

// One local probe command, shared by the nodes of the context that ask
// within its reuse time. A probe that does not finish in time is killed and
// counts as failed.
asio::awaitable<std::optional<FinishedProcess>> run_probe(ClientContext& context, std::string line,
                                                          std::chrono::milliseconds time_limit) {
    ClientContext::ProbeCache::Operation op = [line, time_limit]() { return async_shell_command(line, time_limit); };
    auto pending = context.probe_cache().call(line, std::move(op));
    co_return co_await std::move(pending);
}

constexpr std::string_view DOCKER_PROBE = "docker ps | tail -n +2 | awk '{print $2}' | grep 'zorvan/zorvan-server'";

bool is_local_name(const std::string& address) { return lower(address) == "localhost" || address == "127.0.0.1"; }

// A probe the construction will ask for, started early; the construction's
// own ask then shares its run through the cache.
void start_probe(const asio::any_io_executor& executor, std::shared_ptr<ClientContext> context, std::string_view line,
                 std::chrono::milliseconds time_limit) {
    asio::co_spawn(
        executor,
        [](std::shared_ptr<ClientContext> c, std::string l, std::chrono::milliseconds limit) -> asio::awaitable<void> {
            try {
                co_await run_probe(*c, std::move(l), limit);
            } catch (const std::exception&) {
            }
        }(std::move(context), std::string(line), time_limit),
        asio::detached);
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string error_text(std::exception_ptr e) { return exception_text(e); }

bool is_error_reply(const std::string& s) { return s.rfind("ERROR", 0) == 0 || s.rfind("error", 0) == 0; }

// The lookup behind update_ip. A numeric address is its own resolved
// form, so only names go to the resolver, whose one thread would otherwise
// take a crawl's lookups one at a time.
asio::awaitable<ClientContext::NameLookup> resolve_name(std::string address, int port) {
    ClientContext::NameLookup out;
    std::error_code numeric_error;
    const asio::ip::address numeric = asio::ip::make_address(address, numeric_error);
    if (!numeric_error) {
        out.ip = numeric.to_string();
    } else {
        auto ex = co_await asio::this_coro::executor;
        asio::ip::tcp::resolver resolver(ex);
        auto results = co_await resolver.async_resolve(address, std::to_string(port), asio::use_awaitable);
        if (results.empty()) throw ClientOSError("Could not resolve " + address);
        out.ip = results.begin()->endpoint().address().to_string();
    }
    out.fqdn = co_await get_fully_qualified_domain_name(address, FQDN_WAIT);
    co_return out;
}

asio::awaitable<ClientContext::NameLookup> look_up_name(std::shared_ptr<ClientContext> context, std::string address,
                                                        int port) {
    ClientContext::NameLookupCache::Operation op = [address, port]() { return resolve_name(address, port); };
    auto pending = context->name_lookups().call(address, std::move(op));
    co_return co_await std::move(pending);
}

// The lookup a connect will need, started while its discovery is on the
// way; its failure is left for the step that needs the answer to meet.
void start_name_lookup(const asio::any_io_executor& executor, std::shared_ptr<ClientContext> context,
                       std::string address, int port) {
    asio::co_spawn(
        executor,
        [](std::shared_ptr<ClientContext> c, std::string a, int p) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
            try {
                co_await look_up_name(std::move(c), std::move(a), p);
            } catch (const std::exception&) {
            }
        }(std::move(context), std::move(address), port),
        asio::detached);
}

// A new connected and authenticated socket; none when it cannot connect.
// `session` is the node's, renewed by a login the server asks for.
asio::awaitable<std::unique_ptr<ZVSocket>> open_socket(std::string ip, int port, std::optional<std::string> tls_name,
                                                       const ConnectionSettings& connection, Session& session) {
    auto s = std::make_unique<ZVSocket>(ip, port, tls_name, connection);
    if (!co_await s->connect()) co_return nullptr;
    try {
        co_await s->authenticate(session.token);
        co_return s;
    } catch (const ZVProtocolError& e) {
        const int code = e.zv_response();
        if (code == static_cast<int>(ZVResponse::SECURITY_NOT_ENABLED)) co_return s;
        if (code != static_cast<int>(ZVResponse::NO_CREDENTIAL_OR_BAD_CREDENTIAL) || !connection.user) {
            s->close();
            throw;
        }
    }
    session = Session{};
    bool ok = false;
    try {
        ok = co_await s->login();
    } catch (...) {
        s->close();
        throw;
    }
    if (!ok) {
        s->close();
        throw ZVProtocolConnectionError(static_cast<int>(ZVResponse::NO_CREDENTIAL_OR_BAD_CREDENTIAL),
                                        "Unable to authenticate");
    }
    auto [token, expiration] = s->get_session_info();
    session = Session{token, expiration};
    co_return s;
}

bool gate_reached(const std::optional<std::string>& build, std::string_view gate) {
    if (!build || build->empty() || is_error_reply(*build)) return false;
    try {
        return version_at_least(*build, gate);
    } catch (const std::exception&) {
        return false;  // a build that cannot be compared counts as older
    }
}

}  // namespace

struct DiscoveryPrefetch {
    struct Exchange {
        std::unique_ptr<ZVSocket> socket;
        Value reply;
    };
    Addr_Port_TLSName endpoint;
    std::vector<std::string> names;
    std::unique_ptr<Started<Exchange>> exchange;
};

namespace {

// A fresh socket's first exchange, exactly as a node that has not logged in
// sends its first request (Node::send_info without a pooled socket).
asio::awaitable<DiscoveryPrefetch::Exchange> fresh_exchange(Addr_Port_TLSName endpoint, ConnectionSettings connection,
                                                           std::vector<std::string> names,
                                                           std::shared_ptr<ClientContext> context) {
    // Started in bulk by a crawl while another node is in mid-exchange: the
    // connects wait their turn on the loop, so that node's next message
    // goes out first.
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    Session session;
    auto socket = co_await open_socket(endpoint.host, endpoint.port, endpoint.tls_name, connection, session);
    if (!socket) throw ClientOSError("Could not connect to node " + endpoint.host);
    // The lookup the node's connect will need, started only now: begun
    // beside each connect, its work on the loop and its helper threads'
    // answers came between the crawl's connects and sends. Started here, it
    // waits its turn behind the sends of the sockets connected with this one
    // and is done while the discovery replies are on their way.
    start_name_lookup(executor, context, endpoint.host, endpoint.port);
    Value reply = co_await socket->info(std::move(names));
    co_return DiscoveryPrefetch::Exchange{std::move(socket), std::move(reply)};
}

}  // namespace

std::string create_key(std::string_view address, int port) {
    if (address.find(':') != std::string_view::npos) return "[" + std::string(address) + "]:" + std::to_string(port);
    return std::string(address) + ":" + std::to_string(port);
}

bool marks_node_dead(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SSHKeyFileNotFoundError&) {
        return true;  // the operating-system failure of the host-statistics road
    } catch (const SSHError&) {
        return false;  // the SSH layer's own failures leave the node's info service alone
    } catch (const std::exception& e) {
        const ErrorKind kind = error_kind(e);
        return kind == ErrorKind::Auth || kind == ErrorKind::Unreachable;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- life cycle

Node::Node(ConstructKey) {}

Node::~Node() { close(); }

asio::awaitable<void> Node::async_init(std::string address, int port, NodeSettings settings,
                                       std::shared_ptr<ClientContext> context, ConnectHooks hooks) {
    context_ = context ? std::move(context) : std::make_shared<ClientContext>();
    hooks_ = std::move(hooks);
    serial_ = context_->next_node_serial();
    settings_ = std::move(settings);
    enable_tls_ = settings_.connection.ssl_context && settings_.connection.ssl_context->enabled();
    ip_ = address;
    fqdn_ = address;
    port_ = port;
    key_ = create_key(address, port);
    // Asked of the system once: a crawl starts hundreds of nodes.
    static const long uid = static_cast<long>(getuid());
    SysCmd::set_uid(uid);
    pool_.emplace();
    (*pool_)[port];
    // The local-host test's docker probe does not depend on the node, so it
    // runs beside the connect.
    if (is_local_name(address))
        start_probe(co_await asio::this_coro::executor, context_, DOCKER_PROBE, settings_.local_probe_time_limit);
    co_await connect(address, port);
    hooks_ = ConnectHooks{};
    co_await detect_localhost(address);
    sys_stats_ = std::make_unique<HostSystemStatistics>(ip_, port_, localhost_ ? IsLocalHost::Yes : IsLocalHost::No,
                                                        settings_.sys_stats);
    if (alive_ && build_) schema_build_ = *build_;
}

asio::awaitable<void> Node::connect(std::string address, int port) {
    checkpoint_parked_ = false;
    ip_ = address;
    port_ = port;
    std::exception_ptr failure;
    try {
        if (settings_.connection.tls_required && !enable_tls_)
            throw ClientOSError("TLS is enabled but no TLS context is available: " + create_key(address, port) +
                                " is not contacted in the clear");
        if (!co_await login()) throw ClientOSError("Could not connect to node " + ip_);
        co_await discover();
        alive_ = true;
        co_return;
    } catch (const ZVInfoNotAuthenticatedError&) {
        throw;
    } catch (const ZVProtocolError&) {
        throw;
    } catch (const ZVAuthModeError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    log().debug("connect to " + create_key(address, port) + " failed: " + error_text(failure));
    bool parked = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ZVInfoCheckpointParkedError&) {
        parked = true;
    } catch (...) {
    }
    become_unreachable(address, port, parked);
}

void Node::become_unreachable(const std::string& address, int port, bool parked) {
    checkpoint_parked_ = parked;
    ip_ = address;
    fqdn_ = address;
    port_ = port;
    key_ = create_key(address, port);
    node_id_ = std::string(UNREACHABLE_NODE_ID);
    service_addresses_ = {Endpoint{address, port, settings_.tls_name}};
    set_peers({});
    is_admin_node_ = false;
    new_histogram_version_ = false;
    alive_ = false;
}

asio::awaitable<void> Node::refresh_connection() { co_await connect(ip_, port_); }

// Every question of the discovery travels in one message: the answers are
// independent of each other, and the decisions below read only the ones the
// build and the admin-port test call for.
std::vector<std::string> Node::discovery_names() const {
    const auto peer_calls = info_peers_list_calls();
    std::vector<std::string> names{"node", "build", "peers-generation", "connection", admin_info_call(),
                                   service_info_call()};
    names.insert(names.end(), peer_calls.begin(), peer_calls.end());
    return names;
}

std::shared_ptr<DiscoveryPrefetch> Node::prefetch_discovery(const Endpoint& endpoint,
                                                           const asio::any_io_executor& executor) const {
    const ConnectionSettings& connection = settings_.connection;
    if (connection.user || connection.auth_mode == "PKI") return nullptr;
    if (connection.tls_required && !enable_tls_) return nullptr;
    auto prefetch = std::make_shared<DiscoveryPrefetch>();
    prefetch->endpoint = endpoint;
    prefetch->names = discovery_names();
    prefetch->exchange = std::make_unique<Started<DiscoveryPrefetch::Exchange>>(
        executor, fresh_exchange(endpoint, connection, prefetch->names, context_));
    return prefetch;
}

asio::awaitable<Value> Node::discovery_exchange(std::vector<std::string> names) {
    std::shared_ptr<DiscoveryPrefetch> prefetched = std::move(hooks_.prefetched);
    const bool fits = prefetched && prefetched->endpoint == endpoint() && prefetched->names == names &&
                      pooled_sockets(port_) == 0;
    if (!fits) co_return co_await request_info_many(std::move(names));
    DiscoveryPrefetch::Exchange exchange = co_await prefetched->exchange->take();
    put_back(port_, std::move(exchange.socket));
    co_return checked_many_reply(names, std::move(exchange.reply));
}

asio::awaitable<void> Node::discover() {
    const std::string service_call = service_info_call();
    const std::string admin_call = admin_info_call();
    const auto peer_calls = info_peers_list_calls();
    start_name_lookup(co_await asio::this_coro::executor, context_, ip_, port_);
    std::vector<std::string> names = discovery_names();
    Value first = co_await discovery_exchange(std::move(names));
    const Value node_reply = first.get("node");
    const Value build_reply = first.get("build");
    auto parked = [](const Value& r) {
        return r.is_text() && r.as_text().find(CHECKPOINT_PARKED_RESPONSE) != std::string::npos;
    };
    if (parked(build_reply)) throw ZVInfoCheckpointParkedError("Node is parked by checkpoint-save", build_reply.as_text());
    if (parked(node_reply)) throw ZVInfoCheckpointParkedError("Node is parked by checkpoint-save", node_reply.as_text());
    if (build_reply.is_text()) build_ = build_reply.as_text();

    std::vector<Endpoint> endpoints;
    std::vector<Value> peer_replies;
    std::vector<uint64_t> peer_ids;
    bool admin = false;
    if (gate_reached(build_, SERVER_ADMIN_PORT_FIRST_VERSION) && is_admin_port_enabled(first.get("connection"))) {
        admin = true;
        const Value admin_reply = first.get(admin_call);
        if (admin_reply.is_none()) throw ZVInfoError("Invalid command '" + admin_call + "'");
        endpoints = info_service_helper(admin_reply);
    }
    if (!admin) {
        endpoints = info_service_helper(first.get(service_call));
        // The peers replies are the discovery's long texts: moved, not
        // copied, and checked now; each node's own list of entries is made
        // only when asked for, since a crawl reads them by their ids.
        for (const auto& c : peer_calls) {
            Value* reply = first.find(c);
            peer_replies.push_back(reply ? std::move(*reply) : Value());
        }
        peer_ids = peer_ids_of(peer_replies);
    }
    is_admin_node_ = admin;
    Value node_id_value = node_reply;
    if (admin)
        set_peers({});
    else
        set_peer_replies(std::move(peer_replies), std::move(peer_ids));
    if (first.get("peers-generation").is_text()) peers_generation_ = first.at("peers-generation").as_text();
    service_addresses_ = std::move(endpoints);
    // The socket that just answered the discovery is proven: it stays for
    // the requests that follow instead of a new one being opened.
    std::unique_ptr<ZVSocket> discovery_socket = take_pooled(port_, PoolEnd::Newest);
    reset_pool();
    put_back(port_, std::move(discovery_socket));
    Endpoint current = endpoint();
    if (std::find(service_addresses_.begin(), service_addresses_.end(), current) == service_addresses_.end())
        service_addresses_.push_back(current);
    if (!node_id_value.is_text()) throw ZVInfoError("Failed to get node id");
    node_id_ = node_id_value.as_text();
    co_await walk_service_addresses();
    key_ = create_key(ip_, port_);
    if (hooks_.discovered) hooks_.discovered(*this);
    co_await read_build_and_send_user_agent();
}

// The fresh build and the user agent in one message. Whether the user agent
// goes is decided by the build the node has just given; its reply is not
// examined, and a build that fails only costs the histogram test.
asio::awaitable<void> Node::read_build_and_send_user_agent() {
    std::optional<std::string> agent = user_agent_command();
    try {
        if (!agent) {
            new_histogram_version_ = is_new_histogram_version(co_await build_text(true));
            co_return;
        }
        Value replies;
        try {
            std::vector<std::string> names{"build", *agent};
            replies = co_await request_info_many(std::move(names));
        } catch (const ZVInfoError& e) {
            // Refused as a whole: the build is missing, and the user agent
            // was merely refused.
            log().debug(std::string("user-agent-set failed: ") + e.what());
            throw;
        }
        // Any other failure of the exchange fails the connect, as the user
        // agent's own request would.
        new_histogram_version_ = is_new_histogram_version(accept_build_reply(replies.get("build")));
    } catch (const ZVInfoError& e) {
        log().error(std::string("failed to get histogram version: ") + e.what());
        new_histogram_version_ = false;
    } catch (const std::exception& e) {
        if (is_cancellation(e) || agent) throw;
        log().error(std::string("failed to get histogram version: ") + e.what());
        new_histogram_version_ = false;
    }
}

std::optional<std::string> Node::user_agent_command() const {
    if (!build_ || is_error_reply(*build_)) {
        log().debug("user agent not sent to " + sock_name() + ": no build");
        return std::nullopt;
    }
    if (!gate_reached(build_, SERVER_USER_AGENT_FIRST_VERSION) || !settings_.connection.user_agent) {
        log().debug("user agent not sent to " + sock_name());
        return std::nullopt;
    }
    return "user-agent-set:value=" + base64_encode(*settings_.connection.user_agent);
}

asio::awaitable<void> Node::walk_service_addresses() {
    const Endpoint current = endpoint();
    const auto addresses = service_addresses_;
    Value node_id_value = node_id_;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const Endpoint& ep = addresses[i];
        ip_ = ep.host;
        port_ = ep.port;
        try {
            if (i == 0 && ep.host == current.host && ep.port == current.port) {
                co_await update_ip(ep.host, ep.port);
                node_id_value = node_id_;
                break;
            }
            std::vector<asio::awaitable<Value>> steps;
            steps.push_back(info_node());
            steps.push_back([](Node* self, Endpoint e) -> asio::awaitable<Value> {
                co_await self->update_ip(e.host, e.port);
                co_return Value();
            }(this, ep));
            steps.push_back(info_peers_list());
            steps.push_back(info_build(true));
            steps.push_back(info_peers_generation());
            auto results = co_await gather(std::move(steps));
            node_id_value = results[0];
            if (results[2].is_list()) set_peers(peers_from_value(results[2]));
            if (results[3].is_text()) build_ = results[3].as_text();
            if (results[4].is_text()) peers_generation_ = results[4].as_text();
            if (!node_id_value.is_error()) break;
        } catch (const std::exception& e) {
            if (is_cancellation(e)) throw;
            log().debug("service address " + create_key(ep.host, ep.port) + " skipped: " + e.what());
        }
    }
    if (!node_id_value.is_text()) throw ZVInfoError("Failed to get node id");
    node_id_ = node_id_value.as_text();
}

asio::awaitable<void> Node::update_ip(std::string address, int port) {
    const ClientContext::NameLookup known = co_await look_up_name(context_, std::move(address), port);
    ip_ = known.ip;
    fqdn_ = known.fqdn;
}

asio::awaitable<void> Node::detect_localhost(const std::string& given_address) {
    try {
        if (is_local_name(given_address)) {
            std::string probe(DOCKER_PROBE);
            auto r = co_await run_probe(*context_, std::move(probe), settings_.local_probe_time_limit);
            localhost_ = !r || r->returncode != 0;
            co_return;
        }
        if (!alive_) co_return;
        for (const std::string& own : context_->host_addresses())
            for (const auto& ep : service_addresses_)
                if (own == ep.host) localhost_ = true;
    } catch (const std::exception& e) {
        if (is_cancellation(e)) throw;
        log().debug(std::string("local host test failed: ") + e.what());
    }
}

asio::awaitable<bool> Node::is_XDR_enabled() {
    Value config = co_await info_xdr_config();
    if (config.is_error()) co_return false;
    if (config.is_map() && config.contains("enable-xdr")) co_return config.at("enable-xdr") == Value("true");
    co_return true;
}

asio::awaitable<bool> Node::needs_refresh() {
    try {
        if (!alive_) {
            log().debug(sock_name() + " needs a refresh: not alive");
            co_return true;
        }
        if (!pool_ || !pool_->count(port_)) {
            log().debug(sock_name() + " needs a refresh: no socket pool");
            co_return true;
        }
        std::string cmd = is_admin_node_ ? admin_info_call() : service_info_call();
        std::vector<std::string> names{"node", cmd};
        if (!is_admin_node_) names.emplace_back("peers-generation");
        Value r = co_await request_info_many(std::move(names));
        if (r.get("node") != Value(node_id_)) {
            log().debug(sock_name() + " needs a refresh: node id changed");
            co_return true;
        }
        auto eps = info_service_helper(r.get(cmd));
        if (eps.empty() || std::find(eps.begin(), eps.end(), endpoint()) == eps.end()) {
            log().debug(sock_name() + " needs a refresh: service address changed");
            co_return true;
        }
        // The peers generation came with the same message; an error or a
        // missing answer counts as a change.
        const Value gen = r.get("peers-generation");
        if (!is_admin_node_ && (!gen.is_text() || is_error_reply(gen.as_text()) || gen.as_text() != peers_generation_)) {
            log().debug(sock_name() + " needs a refresh: peers changed");
            co_return true;
        }
        co_return false;
    } catch (const std::exception& e) {
        if (is_cancellation(e)) throw;
        log().debug(sock_name() + " needs a refresh: " + e.what());
        co_return true;
    }
}

asio::awaitable<bool> Node::login() {
    if (!settings_.connection.user && settings_.connection.auth_mode != "PKI") co_return true;
    if (!perform_login_ && (session_.expiration == 0 || session_.expiration > wall_now())) co_return true;
    auto sock = make_socket(ip_, port_);
    if (!co_await sock->connect()) {
        sock->close();
        co_return false;
    }
    try {
        if (!co_await sock->login()) {
            sock->close();
            co_return false;
        }
    } catch (const ZVProtocolError& e) {
        if (e.zv_response() != static_cast<int>(ZVResponse::SECURITY_NOT_ENABLED)) {
            sock->close();
            throw;
        }
        if (context_->first_warning("security disabled")) log().warning(e.what());
    }
    auto [token, expiration] = sock->get_session_info();
    session_ = Session{token, expiration};
    put_back(port_, std::move(sock));
    perform_login_ = false;
    co_return true;
}

void Node::set_timeout(double seconds) {
    settings_.connection.timeout = seconds;
    if (!pool_) return;
    for (auto& [port, queue] : *pool_)
        for (auto& s : queue) s->settimeout(seconds);
}

void Node::close() {
    if (!pool_) return;
    for (auto& [port, queue] : *pool_)
        for (auto& s : queue) s->close();
    pool_.reset();
}

void Node::release_pooled(std::vector<int>& out) {
    if (!pool_) return;
    for (auto& [port, queue] : *pool_) {
        for (auto& s : queue)
            if (int fd = s->release_descriptor(); fd >= 0) out.push_back(fd);
        queue.clear();
    }
}

void Node::reset_pool() {
    close();
    pool_.emplace();
    (*pool_)[port_];
}

size_t Node::pooled_sockets(int port) const {
    if (!pool_) return 0;
    auto it = pool_->find(port);
    return it == pool_->end() ? 0 : it->second.size();
}

std::string Node::sock_name(bool use_fqdn) const { return create_key(use_fqdn ? fqdn_ : ip_, port_); }

// ---------------------------------------------------------------- sockets

std::unique_ptr<ZVSocket> Node::make_socket(const std::string& ip, int port) const {
    return std::make_unique<ZVSocket>(ip, port, settings_.tls_name, settings_.connection);
}

void Node::put_back(int port, std::unique_ptr<ZVSocket> socket) {
    if (!pool_ || !socket || !socket->connected()) {
        if (socket) socket->close();
        return;
    }
    auto& queue = (*pool_)[port];
    while (queue.size() >= MAX_SOCKET_POOL_SIZE) {
        queue.front()->close();
        queue.pop_front();
    }
    queue.push_back(std::move(socket));
}

std::unique_ptr<ZVSocket> Node::take_pooled(int port, PoolEnd end) {
    if (!pool_) return nullptr;
    auto it = pool_->find(port);
    if (it == pool_->end() || it->second.empty()) return nullptr;
    auto& queue = it->second;
    std::unique_ptr<ZVSocket> s = std::move(end == PoolEnd::Oldest ? queue.front() : queue.back());
    if (end == PoolEnd::Oldest) queue.pop_front();
    else queue.pop_back();
    return s;
}

asio::awaitable<std::unique_ptr<ZVSocket>> Node::get_connection(std::string ip, int port) {
    try {
        while (auto s = take_pooled(port)) {
            if (co_await s->is_connected()) co_return s;
            s->close();
        }
    } catch (const std::exception& e) {
        if (is_cancellation(e)) throw;
        log().debug(std::string("socket pool search ended: ") + e.what());
    }
    co_return co_await new_connection(std::move(ip), port);
}

asio::awaitable<std::unique_ptr<ZVSocket>> Node::new_connection(std::string ip, int port) {
    if (settings_.connection.tls_required && !enable_tls_) co_return nullptr;
    co_return co_await open_socket(std::move(ip), port, settings_.tls_name, settings_.connection, session_);
}

Node::SocketLoan::SocketLoan(Node* node, int port, std::unique_ptr<ZVSocket> socket)
    : node_(node), port_(port), socket_(std::move(socket)) {}
Node::SocketLoan::SocketLoan(SocketLoan&& o) noexcept
    : node_(o.node_), port_(o.port_), socket_(std::move(o.socket_)) {}
Node::SocketLoan::~SocketLoan() {
    if (socket_) socket_->close();
}
void Node::SocketLoan::give_back() {
    if (socket_) node_->put_back(port_, std::move(socket_));
}

asio::awaitable<Node::SocketLoan> Node::borrow_socket(std::optional<std::string> ip, std::optional<int> port) {
    std::string address = ip.value_or(ip_);
    int p = port.value_or(port_);
    auto s = co_await get_connection(address, p);
    if (!s) throw ClientOSError("Could not connect to node " + address);
    co_return SocketLoan(this, p, std::move(s));
}

// ---------------------------------------------------------------- requests

// A pooled socket is proven by a "node" request that travels in the same
// message as the request it guards; one that fails the check is closed and
// the next one tried, and without any a fresh socket takes the request
// alone. A check that got no answer in time goes straight to the fresh
// socket: the node may only be slow to answer the request, and each further
// pooled socket would wait the whole time-out again. A failure of the
// request itself closes its socket and is raised.
template <class Request>
asio::awaitable<Value> Node::send_info(Request request, std::optional<std::string> ip, std::optional<int> port,
                                       SlowCheck slow) {
    const std::string address = ip.value_or(ip_);
    const int p = port.value_or(port_);
    while (auto pooled = take_pooled(p)) {
        std::optional<Value> reply = co_await pooled->checked_info(request);
        if (!reply && pooled->check_timed_out() && slow == SlowCheck::Raise)
            throw ZVTimeoutError("The check of a pooled socket got no answer in time");
        if (!reply && pooled->check_timed_out()) break;
        if (!reply) continue;
        put_back(p, std::move(pooled));
        co_return std::move(*reply);
    }
    auto fresh = co_await new_connection(address, p);
    if (!fresh) throw ClientOSError("Could not connect to node " + address);
    Value reply = co_await fresh->info(request);
    put_back(p, std::move(fresh));
    co_return reply;
}

struct Node::Outbox {
    explicit Outbox(const asio::any_io_executor& executor) : sent(executor) {}
    std::vector<std::string> commands;
    std::optional<Value> reply;    // the one command's reply, sent alone
    std::optional<Value> replies;  // name -> value; none: each command goes alone
    bool distinct = false;         // no name twice: each reply has one taker
    std::exception_ptr error;      // the exchange's failure, every command's
    AsyncEvent sent;
};

namespace {

bool all_distinct(const std::vector<std::string>& names) {
    for (size_t i = 1; i < names.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (names[i] == names[j]) return false;
    return true;
}

}  // namespace

// The requests a command makes of one node go out together: the first waits
// one turn of the loop for the others and takes them all in one message,
// behind one pooled-socket check, instead of opening a socket for each.
// While a message is out a second may go on a second socket; with two out,
// the next one waits for either and collects every request made meanwhile,
// so that a node never holds more than two sockets for a command. A message
// of several requests that breaks or times out sends each of them again on
// its own, as does a reply that does not name a request, an empty one, or a
// gathering cut short by the first request's cancellation: each is then
// answered, or fails, exactly as alone. Only a node that gives no socket at
// all fails them together.
asio::awaitable<Value> Node::send_gathered(std::string command, std::string address, int port) {
    // Two scans of the text, where find_first_of tests each character
    // against the set with a call of its own.
    if (command.find('\n') != std::string::npos || command.find('\t') != std::string::npos)
        co_return checked_info_reply(command, co_await send_info(command, address, port));
    const auto key = std::make_pair(address, port);
    Lane& lane = lanes_[key];
    std::shared_ptr<Outbox> box;
    if (lane.open) {
        box = lane.open;
        box->commands.push_back(command);
        co_await box->sent.wait();
    } else {
        auto executor = co_await asio::this_coro::executor;
        box = std::make_shared<Outbox>(executor);
        box->commands.push_back(command);
        lane.open = box;
        co_await send_box(lane, box, address, port);
    }
    if (box->error) std::rethrow_exception(box->error);
    if (box->reply) co_return checked_info_reply(command, std::move(*box->reply));
    if (box->replies)
        if (Value* v = box->replies->find(Value(command)))
            co_return checked_info_reply(command, box->distinct ? std::move(*v) : Value(*v));
    co_return checked_info_reply(command, co_await send_info(command, address, port));
}

asio::awaitable<void> Node::send_box(Lane& lane, std::shared_ptr<Outbox> box, std::string address, int port) {
    // However this ends, a cancellation included, the box leaves the lane
    // and the requests in it are let go.
    struct Release {
        Lane& lane;
        Outbox& box;
        ~Release() {
            if (lane.open.get() == &box) lane.open.reset();
            std::erase_if(lane.in_flight, [this](const auto& b) { return b.get() == &box; });
            box.sent.set_and_resume();
        }
    } release{lane, *box};
    auto executor = co_await asio::this_coro::executor;
    auto turn = asio::post(executor, asio::use_awaitable);
    co_await std::move(turn);
    while (lane.in_flight.size() >= MAX_BUSY_SOCKETS) {
        std::shared_ptr<Outbox> busy = lane.in_flight.front();
        co_await busy->sent.wait();
    }
    // Nothing joins the box once it is out of the lane.
    lane.open.reset();
    lane.in_flight.push_back(box);
    std::vector<std::string> commands = std::move(box->commands);
    const bool alone = commands.size() == 1;
    try {
        if (alone) {
            box->reply = co_await send_info(commands.front(), address, port);
        } else {
            Value reply = co_await send_info(commands, address, port, SlowCheck::Raise);
            if (reply.is_map()) {
                box->replies = std::move(reply);
                box->distinct = all_distinct(commands);
            }
        }
    } catch (const ClientOSError&) {
        box->error = std::current_exception();  // no socket: none for a request alone either
    } catch (const ZVProtocolError&) {
        box->error = std::current_exception();  // the fresh socket's login was refused
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        if (is_cancellation(failure)) throw;
        // A broken or slow exchange sends each request again on its own, so
        // that only the one the node cannot answer fails.
        if (alone) box->error = failure;
    }
}

Value Node::checked_info_reply(const std::string& command, Value reply) const {
    if (reply.is_none()) throw ZVInfoError("Invalid command '" + command + "'");
    if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " " + command + ": " + reply.str());
    return reply;
}

asio::awaitable<Value> Node::info_cinfo(std::string command, std::optional<std::string> ip, std::optional<int> port) {
    co_return checked_info_reply(command, co_await send_info(command, ip, port));
}

// The cache is asked now, and its awaitable handed over: no frame of its own
// for each of the thousands of requests a command makes of a large cluster.
asio::awaitable<Value> Node::cached_info(std::string command, std::string address, int port) {
    ClientContext::ReplyKey key{serial_, command, address, port};
    ClientContext::ReplyCache::Operation op = [this, command = std::move(command), address = std::move(address),
                                               port]() { return send_gathered(command, address, port); };
    return context_->reply_cache().call(std::move(key), std::move(op));
}

asio::awaitable<Value> Node::request_info(std::string command, std::optional<std::string> ip, std::optional<int> port) {
    return cached_info(std::move(command), ip.value_or(ip_), port.value_or(port_));
}

asio::awaitable<Value> Node::request_info_uncached(std::string command, std::optional<std::string> ip,
                                                   std::optional<int> port) {
    co_return co_await info_cinfo(std::move(command), std::move(ip), port);
}

asio::awaitable<Value> Node::request_info_many(std::vector<std::string> commands, std::optional<std::string> ip,
                                               std::optional<int> port) {
    Value reply = co_await send_info(commands, ip, port);
    co_return checked_many_reply(commands, std::move(reply));
}

Value Node::checked_many_reply(const std::vector<std::string>& commands, Value reply) {
    if (reply.is_none() || !reply.is_map()) {
        std::string names;
        for (const auto& c : commands) names += (names.empty() ? "" : "\n") + c;
        throw ZVInfoError("Invalid command '" + names + "'");
    }
    return reply;
}

asio::awaitable<Value> Node::call_guarded(std::string method, std::function<asio::awaitable<Value>()> body,
                                          RaiseException raise) {
    std::exception_ptr failure;
    try {
        co_return co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    auto cancel_state = co_await asio::this_coro::cancellation_state;
    if (is_cancellation(failure) || cancel_state.cancelled() != asio::cancellation_type::none)
        std::rethrow_exception(failure);
    if (marks_node_dead(failure)) alive_ = false;
    log().debug("info call " + method + " on " + sock_name() + " returned exception: " + error_text(failure));
    if (raise == RaiseException::Yes) std::rethrow_exception(failure);
    co_return Value::from_exception(failure);
}

Value Node::call_guarded_sync(const std::string& method, const std::function<Value()>& body) {
    try {
        return body();
    } catch (...) {
        auto failure = std::current_exception();
        alive_ = false;
        log().debug("call " + method + " on " + sock_name() + " returned exception: " + error_text(failure));
        return Value::from_exception(failure);
    }
}

asio::awaitable<Value> Node::info(std::string command) {
    return call_guarded("info", [this, command]() { return request_info(command); });
}

}  // namespace zv
