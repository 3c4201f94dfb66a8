// One connection from the shell to one server node, plain TCP or TLS: it
// connects, logs in or authenticates, and sends info and
// security-administration requests, every network step bounded by the
// socket's time-out. Coroutine-facing; Asio's sockets stay in the .cpp.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/live_cluster/client/connection_settings.h"
#include "lib/live_cluster/client/wire/constants.h"
#include "lib/live_cluster/client/wire/info.h"
#include "lib/live_cluster/client/wire/ssl_context.h"
#include "lib/utils/value.h"

namespace zv {

class ZVSocket {
public:
    // Nothing is opened until connect(). Of the connection settings the
    // socket takes the credentials, the TLS context and the time-out.
    ZVSocket(std::string ip, int port, std::optional<std::string> tls_name, const ConnectionSettings& connection);
    ~ZVSocket();
    ZVSocket(const ZVSocket&) = delete;
    ZVSocket& operator=(const ZVSocket&) = delete;

    void settimeout(double seconds);
    double gettimeout() const;
    const std::string& ip() const;
    int port() const;

    // True once one resolved address connected (and, with TLS, passed the
    // handshake and the certificate checks); false when none did. A failed
    // name lookup throws ZVIOError.
    asio::awaitable<bool> connect();
    // True without a user (outside PKI), false when not connected; a
    // refused login throws the ZVProtocolError family ("Login failed").
    asio::awaitable<bool> login();
    // Authenticates this connection with a session token, or with the
    // password hash when there is none ("Unable to authenticate").
    asio::awaitable<bool> authenticate(std::optional<Secret> session_token);
    // Reuses a node's session on this socket: a fresh login when there is
    // none, when it has expired by `now` (wall-clock seconds), or when the
    // server refuses the token as a bad credential or an expired session;
    // `session` is updated after every login.
    asio::awaitable<bool> authenticate_with_session(Session& session, double now);
    // (token, expiration) of the last login on this socket.
    std::pair<std::optional<Secret>, double> get_session_info() const;

    // A "node" request answered within the time-out; never throws.
    asio::awaitable<bool> is_connected();
    bool connected() const;
    // Never throws; the socket is then unconnected for good.
    void close() noexcept;
    // As close(), but the connection's descriptor is left open and handed
    // over, for the caller to shut down and close (on another thread, say);
    // -1 when the socket holds none.
    int release_descriptor() noexcept;

    // The info exchanges: none for a header-only reply, the value text for
    // one command, a map for the empty request and a list.
    asio::awaitable<Value> info();
    asio::awaitable<Value> info(std::string command);
    asio::awaitable<Value> info(std::vector<std::string> commands);
    // The request behind the pooled-socket check, in one message: none when
    // the check failed (the socket is then closed, as a failed is_connected
    // leaves it); otherwise info()'s result. A failure once the check's reply
    // has begun is the request's, and is raised.
    asio::awaitable<std::optional<Value>> checked_info(std::string command);
    asio::awaitable<std::optional<Value>> checked_info(std::vector<std::string> commands);
    // Whether the last failed check got no answer in time: on a real server
    // that is a slow request as much as a dead socket, so another pooled
    // socket would only wait as long again.
    bool check_timed_out() const { return check_timed_out_; }

    // Security administration; a result other than OK throws the
    // ZVProtocolError family with the operation's message.
    asio::awaitable<int> create_user(std::string user, std::string password, std::vector<std::string> roles);
    asio::awaitable<int> delete_user(std::string user);
    asio::awaitable<int> set_password(std::string user, std::string password);
    asio::awaitable<int> change_password(std::string user, std::string old_password, std::string new_password);
    asio::awaitable<int> grant_roles(std::string user, std::vector<std::string> roles);
    asio::awaitable<int> revoke_roles(std::string user, std::vector<std::string> roles);
    asio::awaitable<Value> query_users();
    asio::awaitable<Value> query_user(std::string user);
    asio::awaitable<int> create_role(std::string role, std::optional<std::vector<std::string>> privileges,
                                     std::optional<std::vector<std::string>> whitelist,
                                     std::optional<int64_t> read_quota, std::optional<int64_t> write_quota);
    asio::awaitable<int> delete_role(std::string role);
    asio::awaitable<int> add_privileges(std::string role, std::vector<std::string> privileges);
    asio::awaitable<int> delete_privileges(std::string role, std::vector<std::string> privileges);
    asio::awaitable<int> set_whitelist(std::string role, std::vector<std::string> whitelist);
    asio::awaitable<int> delete_whitelist(std::string role);
    asio::awaitable<int> set_quotas(std::string role, std::optional<int64_t> read_quota,
                                    std::optional<int64_t> write_quota);
    asio::awaitable<Value> query_roles();
    asio::awaitable<Value> query_role(std::string role);

private:
    bool check_timed_out_ = false;
    asio::awaitable<std::optional<Value>> checked(std::vector<std::string> commands, bool single);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv
