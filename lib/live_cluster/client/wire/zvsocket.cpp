/*
 * Carries one connection to a server node through its life: connect() opens a TCP or TLS stream
 * and wraps it in a ByteStream, login or authentication runs over it, and the info and
 * administration calls then trade a request for a reply. Those calls pass through Impl::exchange,
 * which arms a watchdog and drops the connection when an exchange breaks off, because a half-read
 * reply would be taken for the next one. A socket counts as connected for as long as it holds a
 * stream. connect() comes first, since it creates the watchdog its own steps rely on, and
 * exchanges must not overlap, since they share that watchdog and the read buffer.
 */
#include "lib/live_cluster/client/wire/zvsocket.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <system_error>

#include "lib/live_cluster/client/wire/ssl_context_impl.h"
#include "lib/utils/async.h"
#include "lib/utils/logger.h"

namespace zv {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Hands an operation's error back as a value beside the byte count instead of throwing it, which
// lets receive() turn an end of stream into a plain 0.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

Logger& log() { return get_logger("lib.live_cluster.client.zvsocket"); }

std::string seconds_text(double s) { return format_float(s); }

// Reads go through a small buffer so that a reply's header and payload,
// which usually arrive together, cost one receive; large reads go straight
// into the caller's buffer.
template <class Stream>
class AsioByteStream final : public ByteStream {
public:
    explicit AsioByteStream(Stream& s) : s_(s) {}

    // Returns at most what one receive or the buffer's remainder gives, so callers loop until they
    // have enough; 0 means the peer has ended the stream. With 108 bytes arriving together, a read
    // of 8 receives all of them and leaves begin_ at 8 and end_ at 108, and the following read of
    // 100 is served from memory.
    asio::awaitable<size_t> read_some(std::span<uint8_t> out) override {
        if (begin_ == end_) {
            // The bypass is open only when the buffer is drained; otherwise newer bytes would
            // overtake the ones still waiting in it. A read of 20000 with 100 bytes left returns
            // those 100, and the next call receives directly.
            if (out.size() >= kBufferSize) co_return co_await receive(out);
            begin_ = 0;
            // Left uninitialised: every byte is written by a receive before it is read.
            if (!buf_) buf_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
            end_ = co_await receive(std::span<uint8_t>(buf_.get(), kBufferSize));
            if (end_ == 0) co_return 0;
        }
        size_t n = std::min(out.size(), end_ - begin_);
        std::memcpy(out.data(), buf_.get() + begin_, n);
        begin_ += n;
        // The buffer is held only while it holds bytes: a hundred idle
        // pooled sockets would otherwise keep 1.6 MiB of it, each fresh
        // page of which costs a fault, where the drained buffer is the one
        // the next read takes again.
        if (begin_ == end_) buf_.reset();
        co_return n;
    }

    // async_write repeats partial writes until the whole span is sent, so success means that every
    // byte went out. The span is not copied and must stay valid until the wait ends.
    asio::awaitable<void> write_all(std::span<const uint8_t> data) override {
        auto [ec, n] = co_await asio::async_write(s_, asio::buffer(data.data(), data.size()), use_tuple);
        if (ec) throw std::system_error(ec);
    }

private:
    static constexpr size_t kBufferSize = 16384;

    asio::awaitable<size_t> receive(std::span<uint8_t> into) {
        auto [ec, n] = co_await s_.async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
        // A TLS peer that drops the connection without the closing message gives stream_truncated;
        // it counts as an end of stream like a plain TCP close. Other errors, a cancellation by
        // the watchdog among them, are thrown.
        if (ec) {
            if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return 0;
            throw std::system_error(ec);
        }
        co_return n;
    }

    // Not owned. Impl therefore resets the ByteStream before it destroys the socket or TLS stream
    // behind it.
    Stream& s_;
    std::unique_ptr<uint8_t[]> buf_;
    // The unread bytes are buf_[begin_, end_); equal values mean there are none, and the buffer
    // may then be unallocated.
    size_t begin_ = 0;
    size_t end_ = 0;
};

// The time-out of the connect steps and the request/reply exchanges.
// Racing every step against a fresh timer (`op || timer`) costs a parallel
// group, two spawned coroutines and two timer-queue updates per step, which
// measured as a third of a loopback round trip. This watchdog keeps one
// timer per socket: starting a step arms it, the end of the step disarms it,
// and the timer, when it wakes, either re-arms for a later deadline or
// cancels the socket's pending operations.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
public:
    using Clock = std::chrono::steady_clock;
    explicit Watchdog(const asio::any_io_executor& ex) : timer_(ex) {}

    // Begins a step that must end within `seconds`: started at 100 s with 5, the deadline is 105
    // s. A wait already pending is kept when it ends no later than that, since on_timer() re-arms
    // for the remainder; one that would end later has to be replaced.
    void start(double seconds, std::function<void()> on_expiry) {
        deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        on_expiry_ = std::move(on_expiry);
        active_ = true;
        fired_ = false;
        if (!waiting_ || timer_.expiry() > deadline_) arm();
    }
    // A pending wait is work of the loop: left armed on an idle (pooled)
    // socket, it would keep io_context::run from returning until a deadline
    // that no longer matters, a whole time-out after every last request.
    void stop() {
        active_ = false;
        on_expiry_ = nullptr;
        if (waiting_) {
            // Cancelling cannot recall a handler that is already queued as expired. The new number
            // makes such a handler return without touching the state of a later step.
            ++generation_;
            waiting_ = false;
            timer_.cancel();
        }
    }
    // Stays set through stop() and shutdown() until the next start(), so a caller can still ask
    // after the failed step has been cleaned up.
    bool fired() const { return fired_; }
    void shutdown() {
        stop();
        ++generation_;
        waiting_ = false;
        timer_.cancel();
    }

private:
    // Moving the expiry cancels an earlier wait, whose handler still runs with its older number
    // and is ignored. The handler holds a shared pointer, so the watchdog lives until its last
    // wait is delivered even when the socket is gone by then.
    void arm() {
        waiting_ = true;
        uint64_t gen = ++generation_;
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this(), gen](std::error_code ec) { self->on_timer(gen, ec); });
    }

    void on_timer(uint64_t gen, std::error_code ec) {
        if (gen != generation_) return;  // superseded by a later arm() or shutdown()
        waiting_ = false;
        if (ec || !active_) return;
        // The timer woke for an earlier deadline than the one now set, so it waits again for the
        // rest.
        if (Clock::now() < deadline_) {
            arm();
            return;
        }
        fired_ = true;
        active_ = false;
        // Moved out before the call, so that a callback which starts or stops the watchdog does
        // not destroy the function that is running.
        auto expire = std::move(on_expiry_);
        on_expiry_ = nullptr;
        if (expire) expire();
    }

    asio::steady_timer timer_;
    Clock::time_point deadline_{};
    std::function<void()> on_expiry_;
    // active_ says that a step is being timed, waiting_ that a timer wait of the current
    // generation is pending. They are separate because a wait can wake while a step still has time
    // left.
    bool active_ = false;
    bool fired_ = false;
    bool waiting_ = false;
    uint64_t generation_ = 0;
};

}  // namespace

struct ZVSocket::Impl {
    std::string ip;
    int port;
    std::optional<std::string> tls_name;
    std::optional<std::string> user;
    Secret password;
    std::string auth_mode;
    SSLContextHandle ssl;
    double timeout;

    std::unique_ptr<tcp::socket> plain;
    std::unique_ptr<TlsStream> tls;
    std::unique_ptr<ByteStream> stream;
    std::shared_ptr<Watchdog> watchdog;
    Session session;

    // PKI needs no user name here; login then sends an empty one. In the other modes a missing
    // user means that the server is used without authentication.
    bool needs_login() const { return auth_mode == "PKI" || user.has_value(); }

    // The stream goes first because it refers to the socket, and the watchdog is silenced before
    // the socket it would cancel is destroyed. Under TLS the TCP layer is shut directly, without a
    // closing handshake, so nothing here waits for the peer. Repeated calls find the pointers
    // empty and do nothing; the session is kept.
    void close() noexcept {
        stream.reset();
        if (watchdog) watchdog->shutdown();
        std::error_code ec;
        if (tls) {
            tls->lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
            tls->lowest_layer().close(ec);
            tls.reset();
        }
        if (plain) {
            plain->shutdown(tcp::socket::shutdown_both, ec);
            plain->close(ec);
            plain.reset();
        }
    }

    int release_descriptor() noexcept {
        stream.reset();
        if (watchdog) watchdog->shutdown();
        std::error_code ec;
        int fd = -1;
        // At most one of tls and plain is set, so this runs once at most. After a successful
        // release the socket object no longer owns the descriptor, and destroying it leaves the
        // connection open for the caller.
        auto take = [&](tcp::socket::lowest_layer_type& s) {
            fd = s.release(ec);
            // Not released: closed here as close() would.
            if (ec) {
                fd = -1;
                s.shutdown(tcp::socket::shutdown_both, ec);
                s.close(ec);
            }
        };
        if (tls) {
            take(tls->lowest_layer());
            tls.reset();
        }
        if (plain) {
            take(*plain);
            plain.reset();
        }
        return fd;
    }

    // One exchange under the time-out. Anything but a complete reply leaves
    // the stream out of step, so the connection is dropped.
    template <class T>
    asio::awaitable<T> exchange(asio::awaitable<T> op) {
        // Without a stream there are no pending operations to cancel, so no timer is started. The
        // callback captures this, which is why each way out of the exchange stops the watchdog,
        // directly or through close().
        if (watchdog && stream) watchdog->start(timeout, [this] { cancel_io(); });
        std::exception_ptr error;
        try {
            T result = co_await std::move(op);
            if (watchdog) watchdog->stop();
            // A reply that carries a refusal code is complete as well and comes out here, so the
            // connection stays usable and the caller decides what the code means.
            co_return result;
        } catch (const ZVInfoNotAuthenticatedError&) {
            if (watchdog) watchdog->stop();
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        // The watchdog only cancels the socket, and the operation then fails with an ordinary
        // cancellation error. This flag is what tells a time-out from a real failure and selects
        // the exception thrown.
        bool timed_out = watchdog && watchdog->fired();
        close();
        if (timed_out) throw ZVTimeoutError("Timed out after " + seconds_text(timeout) + " seconds");
        std::rethrow_exception(error);
    }

    void cancel_io() noexcept {
        std::error_code ec;
        if (tls) tls->lowest_layer().cancel(ec);
        if (plain) plain->cancel(ec);
    }

    // The request is held by reference, so it must live until the exchange ends; callers pass a
    // temporary inside their own co_await expression, which keeps it alive that long. A refusal is
    // raised after the exchange and leaves the connection open, so a returned code is 0.
    asio::awaitable<int> admin(const Bytes& request, const char* failure) {
        int code = co_await exchange(admin_exchange(*checked_stream(), request));
        if (code != 0) ZVProtocolExcFactory::raise(code, failure);
        co_return code;
    }

    asio::awaitable<Value> query(const Bytes& request, bool roles, const char* failure) {
        ByteStream& s = *checked_stream();
        // Named, not temporaries of the co_await expression (g++ 12 destroys
        // those twice).
        asio::awaitable<std::pair<int, Value>> op =
            roles ? query_roles_exchange(s, request) : query_users_exchange(s, request);
        auto pending = exchange(std::move(op));
        auto [code, map] = co_await std::move(pending);
        if (code != 0) ZVProtocolExcFactory::raise(code, failure);
        co_return std::move(map);
    }

    ByteStream* checked_stream() {
        if (!stream) throw ZVIOError("Error: Could not connect to node");
        return stream.get();
    }

    asio::awaitable<bool> try_endpoint(const tcp::endpoint& ep);

    // A connect step under the watchdog, which cancels `socket` when the
    // time-out passes.
    asio::awaitable<void> watched(asio::awaitable<void> step, tcp::socket::lowest_layer_type& socket) {
        // Disarms on each way out, so the callback's reference to the socket is gone before the
        // caller can destroy that socket.
        struct Disarm {
            Watchdog& w;
            ~Disarm() { w.stop(); }
        } disarm{*watchdog};
        watchdog->start(timeout, [&socket] {
            std::error_code ec;
            socket.cancel(ec);
        });
        try {
            co_await std::move(step);
        } catch (...) {
            if (watchdog->fired()) throw ZVTimeoutError("Timed out after " + seconds_text(timeout) + " seconds");
            throw;
        }
    }
};

// Tries one address and sets either plain or tls, together with the stream, only after the last
// step succeeded. A failed attempt therefore leaves the socket unconnected and ready for the next
// address, and its reason goes to the debug log while the caller sees false.
asio::awaitable<bool> ZVSocket::Impl::try_endpoint(const tcp::endpoint& ep) {
    auto ex = co_await asio::this_coro::executor;
    auto sock = std::make_unique<tcp::socket>(ex);
    try {
        auto connecting = watched(sock->async_connect(ep, asio::use_awaitable), *sock);
        co_await std::move(connecting);
    } catch (const std::exception& e) {
        // A time-out has already been turned into ZVTimeoutError by watched(), so what is passed
        // on here is a cancellation of the calling coroutine, which must not be mistaken for an
        // address that does not answer.
        if (is_cancellation(e)) throw;
        log().debug(std::string("Failed to connect to socket ") + e.what());
        std::error_code ec;
        sock->close(ec);
        co_return false;
    }
    std::error_code ec;
    // Turns off the delay that gathers small packets, which would slow short request and reply
    // exchanges. The connection works without the option, so an error is ignored.
    sock->set_option(tcp::no_delay(true), ec);
    if (!ssl) {
        plain = std::move(sock);
        stream = std::make_unique<AsioByteStream<tcp::socket>>(*plain);
        co_return true;
    }
    auto s = std::make_unique<TlsStream>(std::move(*sock), ssl->impl().ctx);
    // The verify callback lives in the TLS stream and writes its reason here. The shared string
    // lets the code below read it and tell a rejected certificate from another TLS failure, which
    // leaves the string empty.
    auto failure = std::make_shared<std::string>();
    s->set_verify_callback([ctx = ssl, name = tls_name, failure](bool preverified, asio::ssl::verify_context& v) {
        return verify_server_certificate(*ctx, preverified, v.native_handle(), name, *failure);
    });
    std::string kind, text;
    try {
        auto handshake = watched(s->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable),
                                 s->lowest_layer());
        co_await std::move(handshake);
    } catch (const ZVTimeoutError& e) {
        kind = "TimeoutError";
        text = e.what();
    } catch (const std::exception& e) {
        if (is_cancellation(e)) throw;
        kind = failure->empty() ? "SSLError" : "SSLCertVerificationError";
        text = failure->empty() ? e.what() : *failure;
    }
    if (!kind.empty()) {
        log().debug("TLS connection exception " + kind + ": " + text);
        s->lowest_layer().close(ec);
        co_return false;
    }
    // The owner is set first, because the byte stream keeps a reference to the object it owns.
    tls = std::move(s);
    stream = std::make_unique<AsioByteStream<TlsStream>>(*tls);
    co_return true;
}

// A context that is absent or not enabled is stored as null, and that null is what makes
// try_endpoint() stop at plain TCP, whether or not a TLS name was given.
ZVSocket::ZVSocket(std::string ip, int port, std::optional<std::string> tls_name, const ConnectionSettings& c)
    : impl_(std::make_unique<Impl>(Impl{std::move(ip), port, std::move(tls_name), c.user, c.password, c.auth_mode,
                                        c.ssl_context && c.ssl_context->enabled() ? c.ssl_context : nullptr,
                                        c.timeout, nullptr, nullptr, nullptr, nullptr, {}})) {}

ZVSocket::~ZVSocket() {
    if (impl_) impl_->close();
}

void ZVSocket::settimeout(double seconds) { impl_->timeout = seconds; }
double ZVSocket::gettimeout() const { return impl_->timeout; }
const std::string& ZVSocket::ip() const { return impl_->ip; }
int ZVSocket::port() const { return impl_->port; }
// Tells only that no exchange has dropped the stream yet; a peer that went away is noticed by the
// next exchange.
bool ZVSocket::connected() const { return impl_->stream != nullptr; }
void ZVSocket::close() noexcept { impl_->close(); }
int ZVSocket::release_descriptor() noexcept { return impl_->release_descriptor(); }

std::pair<std::optional<Secret>, double> ZVSocket::get_session_info() const {
    return {impl_->session.token, impl_->session.expiration};
}

asio::awaitable<bool> ZVSocket::connect() {
    auto ex = co_await asio::this_coro::executor;
    impl_->close();
    impl_->watchdog = std::make_shared<Watchdog>(ex);
    // A numeric address is its own one endpoint: the system resolver would
    // give just that, after asking the kernel for the host's interfaces,
    // which a crawl that opens hundreds of sockets would pay for each.
    std::error_code numeric_error;
    const asio::ip::address numeric = asio::ip::make_address(impl_->ip, numeric_error);
    if (!numeric_error) {
        const tcp::endpoint only(numeric, static_cast<unsigned short>(impl_->port));
        co_return co_await impl_->try_endpoint(only);
    }
    tcp::resolver resolver(ex);
    tcp::resolver::results_type results;
    try {
        // Blocking on purpose: the system resolver, as the shell has always used it.
        results = resolver.resolve(impl_->ip, std::to_string(impl_->port));
    } catch (const std::system_error& e) {
        log().debug("Failed to resolve " + impl_->ip + ": " + e.code().message());
        throw ZVIOError("Error: Failed to resolve " + quote_text(impl_->ip) + ": " + e.code().message());
    }
    for (const auto& entry : results)
        if (co_await impl_->try_endpoint(entry.endpoint())) co_return true;
    co_return false;
}

asio::awaitable<bool> ZVSocket::login() {
    Impl& d = *impl_;
    if (!d.needs_login()) co_return true;
    if (!d.stream) co_return false;
    // Checked before anything is written, so these credentials never leave over a plain
    // connection.
    if (d.auth_mode == "EXTERNAL" && !d.ssl)
        throw ZVAuthModeError("TLS is required for authentication mode: EXTERNAL");
    LoginResult r = co_await d.exchange(login_exchange(*d.stream, d.user.value_or(""), d.password, d.auth_mode));
    d.session = std::move(r.session);
    if (r.code != 0) ZVProtocolExcFactory::raise(r.code, "Login failed");
    co_return true;
}

// A refusal is thrown, not returned; false means only that there is no connection to authenticate.
asio::awaitable<bool> ZVSocket::authenticate(std::optional<Secret> session_token) {
    Impl& d = *impl_;
    if (!d.needs_login()) co_return true;
    if (!d.stream) co_return false;
    std::string user = d.user.value_or("");
    Bytes request = session_token ? admin::authenticate_new(user, *session_token, d.auth_mode)
                                  : admin::authenticate_old(user, d.password, d.auth_mode);
    co_await d.admin(request, "Unable to authenticate");
    co_return true;
}

asio::awaitable<bool> ZVSocket::authenticate_with_session(Session& session, double now) {
    Impl& d = *impl_;
    if (!d.needs_login()) co_return true;
    // An expiration of 0 means the token has no end. With an expiration of 1000, `now` at 999
    // still uses the token and 1000 already logs in again.
    bool fresh = !session.token || (session.expiration != 0 && now >= session.expiration);
    if (!fresh) {
        try {
            co_return co_await authenticate(session.token);
        } catch (const ZVProtocolError& e) {
            int code = e.zv_response();
            bool refused_token = code == static_cast<int>(ZVResponse::NO_CREDENTIAL_OR_BAD_CREDENTIAL) ||
                                 code == static_cast<int>(ZVResponse::EXPIRED_SESSION);
            // Only a refused token is worth a login, and only with a user to log in as. The
            // refusal was a complete reply, so the login below can use the same connection.
            if (!refused_token || !d.user) throw;
        }
        // Cleared before the login, so that a login which throws does not leave the refused token
        // for the node's next socket.
        session = Session{};
    }
    bool ok = co_await login();
    if (ok) session = d.session;
    co_return ok;
}

// Sends a real request, unlike connected(), so it costs a round trip. A reply with no value counts
// as not connected, and a cancellation is passed on instead of being read as a dead socket.
asio::awaitable<bool> ZVSocket::is_connected() {
    if (!impl_->stream) co_return false;
    try {
        Value v = co_await info(std::string("node"));
        co_return !v.is_none();
    } catch (const std::exception& e) {
        if (is_cancellation(e)) throw;
        log().debug(std::string("Socket check failed: ") + e.what());
        co_return false;
    }
}

asio::awaitable<Value> ZVSocket::info() { co_return co_await impl_->exchange(zv::info(impl_->stream.get())); }

// The arguments of these coroutines are taken by value so that they live in the coroutine's own
// frame for the whole exchange, whatever the caller does with its copies.
asio::awaitable<Value> ZVSocket::info(std::string command) {
    co_return co_await impl_->exchange(zv::info(impl_->stream.get(), command));
}

asio::awaitable<Value> ZVSocket::info(std::vector<std::string> commands) {
    co_return co_await impl_->exchange(zv::info(impl_->stream.get(), commands));
}

asio::awaitable<std::optional<Value>> ZVSocket::checked(std::vector<std::string> commands, bool single) {
    if (!impl_->stream) co_return std::nullopt;
    // Reset at the start of a check, after the test for a stream; a call on a closed socket leaves
    // the flag as the previous check set it.
    check_timed_out_ = false;
    bool reply_started = false;
    try {
        auto op = zv::info_behind_node_check(impl_->stream.get(), commands, single, reply_started);
        auto pending = impl_->exchange(std::move(op));
        std::optional<Value> reply = co_await std::move(pending);
        // The exchange itself succeeded, so the connection is still open and has to be closed
        // here.
        if (!reply) {
            log().debug("Socket check failed: no node answer");
            close();
        }
        co_return reply;
    } catch (const std::exception& e) {
        if (is_cancellation(e) || reply_started) throw;
        log().debug(std::string("Socket check failed: ") + e.what());
        check_timed_out_ = dynamic_cast<const ZVTimeoutError*>(&e) != nullptr;
        // Most failures have closed the connection in exchange() already, but the
        // not-authenticated error leaves it open, and a socket that failed its check must not go
        // on being used.
        close();
        co_return std::nullopt;
    }
}

asio::awaitable<std::optional<Value>> ZVSocket::checked_info(std::string command) {
    std::vector<std::string> one{std::move(command)};
    co_return co_await checked(std::move(one), true);
}

asio::awaitable<std::optional<Value>> ZVSocket::checked_info(std::vector<std::string> commands) {
    co_return co_await checked(std::move(commands), false);
}

// The administration calls share one path: the builder makes the request bytes, admin() sends them
// and turns a refusal into an exception that carries the given text.
asio::awaitable<int> ZVSocket::create_user(std::string user, std::string password, std::vector<std::string> roles) {
    co_return co_await impl_->admin(admin::create_user(user, password, roles), "Failed to create user");
}

asio::awaitable<int> ZVSocket::delete_user(std::string user) {
    co_return co_await impl_->admin(admin::drop_user(user), "Failed to delete user");
}

asio::awaitable<int> ZVSocket::set_password(std::string user, std::string password) {
    co_return co_await impl_->admin(admin::set_password(user, password), "Failed to set password");
}

asio::awaitable<int> ZVSocket::change_password(std::string user, std::string old_password, std::string new_password) {
    co_return co_await impl_->admin(admin::change_password(user, old_password, new_password),
                                    "Failed to change password");
}

asio::awaitable<int> ZVSocket::grant_roles(std::string user, std::vector<std::string> roles) {
    co_return co_await impl_->admin(admin::grant_roles(user, roles), "Failed to grant roles");
}

asio::awaitable<int> ZVSocket::revoke_roles(std::string user, std::vector<std::string> roles) {
    co_return co_await impl_->admin(admin::revoke_roles(user, roles), "Failed to revoke roles");
}

// The boolean chooses the reply parser: false reads user records, true, as in query_roles(), reads
// role records.
asio::awaitable<Value> ZVSocket::query_users() {
    co_return co_await impl_->query(admin::query_users(), false, "Failed to query users");
}

asio::awaitable<Value> ZVSocket::query_user(std::string user) {
    co_return co_await impl_->query(admin::query_user(user), false, "Failed to query user");
}

asio::awaitable<int> ZVSocket::create_role(std::string role, std::optional<std::vector<std::string>> privileges,
                                           std::optional<std::vector<std::string>> whitelist,
                                           std::optional<int64_t> read_quota, std::optional<int64_t> write_quota) {
    co_return co_await impl_->admin(admin::create_role(role, privileges, whitelist, read_quota, write_quota),
                                    "Failed to create role");
}

asio::awaitable<int> ZVSocket::delete_role(std::string role) {
    co_return co_await impl_->admin(admin::delete_role(role), "Failed to delete role");
}

asio::awaitable<int> ZVSocket::add_privileges(std::string role, std::vector<std::string> privileges) {
    co_return co_await impl_->admin(admin::add_privileges(role, privileges), "Failed to grant privilege");
}

asio::awaitable<int> ZVSocket::delete_privileges(std::string role, std::vector<std::string> privileges) {
    co_return co_await impl_->admin(admin::delete_privileges(role, privileges), "Failed to revoke privilege");
}

asio::awaitable<int> ZVSocket::set_whitelist(std::string role, std::vector<std::string> whitelist) {
    co_return co_await impl_->admin(admin::set_whitelist(role, whitelist), "Failed to set allowlist");
}

asio::awaitable<int> ZVSocket::delete_whitelist(std::string role) {
    co_return co_await impl_->admin(admin::delete_whitelist(role), "Failed to delete allowlist");
}

asio::awaitable<int> ZVSocket::set_quotas(std::string role, std::optional<int64_t> read_quota,
                                          std::optional<int64_t> write_quota) {
    // The plural is used only when both quotas are given; one quota alone, or none, gives the
    // singular text.
    const char* failure = read_quota && write_quota ? "Failed to set quotas" : "Failed to set quota";
    co_return co_await impl_->admin(admin::set_quotas(role, read_quota, write_quota), failure);
}

asio::awaitable<Value> ZVSocket::query_roles() {
    co_return co_await impl_->query(admin::query_roles(), true, "Failed to query roles");
}

asio::awaitable<Value> ZVSocket::query_role(std::string role) {
    co_return co_await impl_->query(admin::query_role(role), true, "Failed to query role");
}

}  // namespace zv
