/*
 * Runs a fake cluster on one event loop: each node this process owns gets its listeners, and each
 * accepted connection becomes a coroutine that reads a message, has on_info or on_admin build an
 * Outcome, and sends it through deliver. Faults queued on a node alter that Outcome on the way. A
 * line-based control socket changes nodes, faults and the clock while the loop runs. One thread
 * runs the loop, so the fixture, the runtime map and the trip counters need no locks, but another
 * coroutine may change them across any co_await. Start-up binds the ports before it writes the
 * ready file, which reports them.
 */
#include "server.h"

#include "control.h"
#include "fixture.h"
#include "hostile.h"
#include "info_dispatch.h"
#include "security.h"
#include "wire.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

namespace zv::fake {

namespace {

using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Without a limit, a peer that connects to a TLS port and stays silent would hold its coroutine
// and socket for good.
constexpr auto TLS_HANDSHAKE_LIMIT = 10s;
// 1048576 bytes. A control line that reaches this size without a newline makes the read fail,
// which ends that session.
constexpr std::size_t CONTROL_LINE_LIMIT = 1 << 20;
// Sent in place of a whole "command, tab, value" line, so it carries no command name; callers add
// the newline.
const char* const NOT_AUTHENTICATED_LINE = "ERROR::not authenticated";

// Requests can carry bytes that are not valid UTF-8, on which a default dump throws; the replace
// handler substitutes them instead. Indent -1 keeps the object on one line, as the log and the
// ready file need.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void warn(const std::string& text) {
    std::cerr << "zvfake: " << text << std::endl;
}

// Appends one JSON object per line. An empty path leaves file_ null, and write and flush then do
// nothing, so callers need not ask whether logging is on.
class RequestLog {
public:
    explicit RequestLog(const std::string& path) {
        if (path.empty()) return;
        file_ = std::fopen(path.c_str(), "a");
        if (!file_) throw std::runtime_error("cannot open request log " + path);
    }
    ~RequestLog() {
        if (file_) std::fclose(file_);
    }
    // The object owns the FILE handle; a copy would close it a second time.
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void write(const json& entry) {
        if (!file_) return;
        std::string line = dump(entry) + "\n";
        std::fwrite(line.data(), 1, line.size(), file_);
    }
    // Once per message, before its answer goes out: whoever reads the log
    // after an answer finds every line of its request.
    void flush() {
        if (file_) std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

// What a request gets back, after faults.
struct Outcome {
    // After reply and drip the connection can carry the next request. close_mid ends it after part
    // of the bytes; noanswer, garbage and huge keep it open but silent until the client leaves.
    enum class Action { reply, noanswer, close_mid, garbage, huge, drip };
    std::string bytes;
    Action action = Action::reply;
    // Waited out before the action, so a delay combines with whichever action is set.
    std::chrono::milliseconds delay{0};
    std::string arg;  // huge: the declared size; drip: milliseconds per byte
};

// The kind stays with the acceptor because it decides whether an accepted socket starts with a TLS
// handshake and which listener the log names.
struct Listener {
    ListenerKind kind;
    tcp::acceptor acceptor;
};

using Closers = std::map<std::uint64_t, std::function<void()>>;  // one per open connection

// Connections hold the closer map by shared pointer: their frames may outlive the server
// when the event loop is torn down at exit.
struct NodeRuntime {
    std::vector<std::shared_ptr<Listener>> listeners;
    // Maps a connection id to a function that closes its socket. close_node calls them, and the
    // map's size is the answer to "conns".
    std::shared_ptr<Closers> closers = std::make_shared<Closers>();
    // Connections accepted since the start, on every listener of the node.
    std::size_t accepted = 0;
};

// Lets the code templated on the stream ask whether the TCP socket is still open, for plain and
// TLS connections alike.
tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

// Secrets never reach the log, whatever else a field holds.
json field_value(const AdminField& f) {
    if (is_secret_field(f.type)) return "***";
    switch (f.type) {
        case fld::ROLES: {
            auto roles = decode_roles(f.value);
            // A field that does not decode is still logged, with a marker, so the entry shows that
            // it was sent.
            if (!roles) return "<malformed>";
            return *roles;
        }
        case fld::PRIVILEGES: {
            auto privs = decode_privileges(f.value);
            if (!privs) return "<malformed>";
            json list = json::array();
            for (const auto& p : *privs) list.push_back(privilege_text(p));
            return list;
        }
        case fld::SESSION_TTL: case fld::READ_QUOTA: case fld::WRITE_QUOTA: case fld::CONNECTIONS: {
            auto v = decode_u32(f.value);
            if (!v) return "<malformed>";
            return *v;
        }
        default:
            return f.value;
    }
}

// Text that already starts with "ERROR" or "error" goes out as it is; otherwise a prefix is added.
// "busy" becomes "ERROR::busy", an empty text becomes "ERROR", and "Error x" becomes "ERROR::Error
// x", since the test is case-sensitive.
std::string error_reply_text(const std::string& arg) {
    if (arg.rfind("ERROR", 0) == 0 || arg.rfind("error", 0) == 0) return arg;
    return arg.empty() ? std::string("ERROR") : "ERROR::" + arg;
}

// Coroutines and handlers keep `this` and raw Node pointers, so the server must stay in place and
// the fixture must keep its nodes while the loop runs.
class Server {
public:
    Server(asio::io_context& io, Fixture fixture, const ServerOptions& options)
        : io_(io), fx_(std::move(fixture)), options_(options), log_(options.log_path), signals_(io, SIGTERM, SIGINT) {}

    ~Server() {
        // control_ is set once open_control has bound the path, so a start-up that fails because
        // some other file sits there leaves that file alone.
        if (control_) ::unlink(options_.control_path.c_str());
    }

    // The order matters: the TLS context must exist before a TLS connection uses it, and the ready
    // file comes last because a client may connect as soon as it appears.
    void start() {
        if (fx_.tls) make_tls_context(*fx_.tls);
        for (size_t i = 0; i < fx_.nodes.size(); ++i) {
            auto& n = fx_.nodes[i];
            // Processes sharing a fixture split its nodes by index. With share_count 3 and
            // share_index 1, this process opens nodes 1, 4, 7 and so on.
            if (static_cast<int>(i % options_.share_count) != options_.share_index) {
                // Another process opens this node, so a port chosen by the system there could not
                // be known here, and the ready file would list 0.
                if (n->port == 0) throw std::runtime_error("node \"" + n->name + "\": a shared fixture needs every port set");
                continue;
            }
            std::string err = open_listeners(*n);
            if (!err.empty()) throw std::runtime_error(err);
            // Opened first and closed at once, so that the node has a real port number to report
            // although nothing listens on it. The "up" command can open it later.
            if (n->alumni_only) close_node(*n);
        }
        if (!options_.control_path.empty()) open_control();
        // Stopping the loop makes io.run() return, after which run_server destroys the server and
        // returns 0.
        signals_.async_wait([this](const asio::error_code&, int) { io_.stop(); });
        write_ready_file();
    }

private:
    asio::io_context& io_;
    Fixture fx_;
    ServerOptions options_;
    RequestLog log_;
    asio::signal_set signals_;
    std::optional<asio::ssl::context> tls_;
    std::unique_ptr<asio::local::stream_protocol::acceptor> control_;
    // Keyed by node address. An entry outlives "down" and "up", so the accept count carries on
    // across them.
    std::map<const Node*, NodeRuntime> runtime_;
    // Shared by all nodes and never reset, so an id names one connection in the log and in the
    // closer maps.
    std::uint64_t next_connection_ = 1;
    // Sequential round trips: a message is one trip further than the deepest
    // message already answered when it arrived, so messages that are in flight
    // together share a trip and the deepest trip is the length of the chain.
    std::uint64_t answered_trip_ = 0;
    // Set by serve just before it builds an answer and read by log_entry. No co_await lies between
    // the two, so another connection cannot overwrite it in the meantime.
    std::uint64_t arriving_trip_ = 0;
    // When each request arrived, for timelines of a run: the monotonic
    // clock, so that the logs of processes sharing a fixture line up.
    static long long now_us() {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // ---- start-up ----

    void make_tls_context(const TlsConfig& cfg) {
        tls_.emplace(asio::ssl::context::tls_server);
        auto& ctx = *tls_;
        ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3);
        try {
            ctx.use_certificate_chain_file(cfg.cert);
            ctx.use_private_key_file(cfg.key, asio::ssl::context::pem);
            if (!cfg.ca.empty()) {
                ctx.load_verify_file(cfg.ca);
                // Tells clients which authorities are accepted, so they can pick a fitting
                // certificate. The context takes ownership of the list, which is why it is not
                // freed here.
                if (auto* names = SSL_load_client_CA_file(cfg.ca.c_str())) SSL_CTX_set_client_CA_list(ctx.native_handle(), names);
                // verify_peer alone asks for a certificate but lets a client go on without one;
                // the second flag makes its absence fail the handshake. A certificate that is
                // presented but does not verify fails it either way.
                ctx.set_verify_mode(asio::ssl::verify_peer |
                                    (cfg.require_client_cert ? asio::ssl::verify_fail_if_no_peer_cert : 0));
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("TLS set-up failed: ") + e.what());
        }
    }

    // Binds every port of the node (a port 0 becomes the port the system chose); empty on success.
    std::string open_listeners(Node& n) {
        auto& rt = runtime_[&n];
        asio::error_code ec;
        auto address = asio::ip::make_address(n.address, ec);
        if (ec) return "node \"" + n.name + "\": bad address " + n.address;
        // Takes the port by reference, so the number the system chose is written back into the
        // node. A later "up" then binds the same port again, and clients find the node where it
        // was.
        auto bind = [&](ListenerKind kind, std::uint16_t& port) -> std::string {
            auto l = std::make_shared<Listener>(Listener{kind, tcp::acceptor(io_)});
            tcp::endpoint ep(address, port);
            asio::error_code e;
            l->acceptor.open(ep.protocol(), e);
            // Allows binding the port again right after "down", while old connections on it are
            // still in TIME_WAIT.
            if (!e) l->acceptor.set_option(tcp::acceptor::reuse_address(true), e);
            if (!e) l->acceptor.bind(ep, e);
            if (!e) l->acceptor.listen(asio::socket_base::max_listen_connections, e);
            if (e)
                return "node \"" + n.name + "\": cannot listen on " + n.address + ":" + std::to_string(port) + ": " +
                       e.message();
            port = l->acceptor.local_endpoint().port();
            rt.listeners.push_back(l);
            // The loop holds its own shared pointer to the listener, so the acceptor stays alive
            // after close_node drops the node's list, until the loop sees that it is closed.
            asio::co_spawn(io_, accept_loop(&n, l), asio::detached);
            return {};
        };
        std::string err = bind(ListenerKind::standard, n.port);
        if (err.empty() && n.tls_port) err = bind(ListenerKind::tls, *n.tls_port);
        if (err.empty() && n.admin_port) err = bind(ListenerKind::admin, *n.admin_port);
        // All or nothing: if the TLS or admin port fails, the listeners already opened are closed
        // too. The next line then sets `up` to match the result.
        if (!err.empty()) close_node(n);
        n.up = err.empty();
        return err;
    }

    void open_control() {
        const std::string& path = options_.control_path;
        struct stat st{};
        // lstat looks at the path itself, not at what a link points to. A leftover socket must be
        // removed because binding to an existing path fails; anything else there is kept and
        // reported.
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) throw std::runtime_error("control path " + path + " exists and is not a socket");
            ::unlink(path.c_str());
        }
        control_ = std::make_unique<asio::local::stream_protocol::acceptor>(io_, asio::local::stream_protocol::endpoint(path));
        ::chmod(path.c_str(), 0600);
        asio::co_spawn(io_, control_loop(), asio::detached);
    }

    // Lists the nodes of the whole fixture, not just this process's share, so each sharing process
    // writes the same set of node names.
    void write_ready_file() {
        json nodes = json::object();
        for (const auto& n : fx_.nodes) {
            json entry = {{"address", n->address}, {"port", n->port}};
            if (n->tls_port) entry["tls_port"] = *n->tls_port;
            if (n->admin_port) entry["admin_port"] = *n->admin_port;
            nodes[n->name] = entry;
        }
        // The text goes to a temporary file that is then renamed, so a reader waiting for the
        // ready file finds either none or a complete one. The process id keeps sharing processes
        // off each other's temporary file.
        std::string tmp = options_.ready_file + ".tmp." + std::to_string(::getpid());
        std::FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + tmp);
        std::string text = dump(json{{"nodes", nodes}}) + "\n";
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first so that the file is closed even after a short write; its result
        // counts because buffered data may fail to reach the disk only here.
        ok = (std::fclose(f) == 0) && ok;
        if (!ok || std::rename(tmp.c_str(), options_.ready_file.c_str()) != 0) {
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write ready file " + options_.ready_file);
        }
    }

    // ---- nodes going down and up ----

    void close_node(Node& n) {
        // Closes the listeners and the open connections alike. On a node that is already down both
        // collections are empty and nothing happens.
        auto& rt = runtime_[&n];
        for (auto& l : rt.listeners) {
            asio::error_code ec;
            l->acceptor.close(ec);
        }
        rt.listeners.clear();
        // The map is emptied before the closers run, so nothing can alter it during the walk and
        // "conns" reports 0 at once. Each connection's guard later erases an id that is no longer
        // there, which does no harm.
        Closers closers = std::move(*rt.closers);
        rt.closers->clear();
        for (auto& [_, close] : closers) close();
        n.up = false;
    }

    // ---- connections ----

    awaitable<void> accept_loop(Node* node, std::shared_ptr<Listener> l) {
        for (;;) {
            asio::error_code ec;
            tcp::socket sock = co_await l->acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
            // A closed acceptor is the signal to stop, so it is tested before the error code;
            // other accept errors lead to a retry.
            if (!l->acceptor.is_open()) co_return;
            if (ec) {
                // Out of descriptors or similar: wait a little instead of spinning.
                asio::steady_timer t(io_, 50ms);
                co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            // Counted before any TLS handshake, so connections whose handshake fails are included.
            ++runtime_[node].accepted;
            asio::co_spawn(io_, connection(node, l->kind, std::move(sock)), asio::detached);
        }
    }

    // Removes the closer however the connection's coroutine ends. The closer refers to a socket or
    // stream in that coroutine's frame, so the guard is declared after it and destroyed before it;
    // the map never keeps a closer for a dead socket.
    struct CloserGuard {
        std::shared_ptr<Closers> closers;
        std::uint64_t id;
        ~CloserGuard() { closers->erase(id); }
    };

    // Owns the socket for the connection's whole life. The plain branch covers both the standard
    // and the admin listener; a TLS stream must pass handshake before serve sees it.
    awaitable<void> connection(Node* node, ListenerKind kind, tcp::socket sock) {
        std::uint64_t id = next_connection_++;
        ConnectionAuth auth;
        std::shared_ptr<Closers> closers = runtime_[node].closers;
        try {
            if (kind != ListenerKind::tls) {
                (*closers)[id] = [&sock] { asio::error_code ec; sock.close(ec); };
                CloserGuard guard{closers, id};
                co_await serve(node, kind, sock, auth, id);
                co_return;
            }
            asio::ssl::stream<tcp::socket> stream(std::move(sock), *tls_);
            (*closers)[id] = [&stream] { asio::error_code ec; stream.next_layer().close(ec); };
            CloserGuard guard{closers, id};
            if (!co_await handshake(stream, auth)) co_return;
            co_await serve(node, kind, stream, auth, id);
        } catch (const std::exception& e) {
            // An exception ends this connection alone; the node and its other connections carry
            // on.
            warn("connection " + std::to_string(id) + " to " + node->name + " ended: " + e.what());
        }
    }

    awaitable<bool> handshake(asio::ssl::stream<tcp::socket>& stream, ConnectionAuth& auth) {
        asio::steady_timer limit(io_, TLS_HANDSHAKE_LIMIT);
        // Closing the socket makes the pending handshake complete with an error. Cancelling the
        // timer also calls this handler, but with an error code, and then it leaves the stream
        // open.
        limit.async_wait([&stream](const asio::error_code& ec) {
            if (!ec) {
                asio::error_code ignored;
                stream.next_layer().close(ignored);
            }
        });
        asio::error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
        limit.cancel();
        if (ec) co_return false;
        auth.tls = true;
        SSL* ssl = stream.native_handle();
        // This call returns a reference the caller owns, hence the X509_free below. The common
        // name is taken over only when verification succeeded; otherwise cert_user stays unset.
        if (X509* cert = SSL_get1_peer_certificate(ssl)) {
            char cn[256] = {};
            if (SSL_get_verify_result(ssl) == X509_V_OK &&
                X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
                auth.cert_user = cn;
            X509_free(cert);
        }
        co_return true;
    }

    template <class Stream>
    awaitable<void> serve(Node* node, ListenerKind kind, Stream& stream, ConnectionAuth& auth, std::uint64_t id) {
        // Messages on one connection are handled strictly in turn: the next header is not read
        // until deliver has finished, so a delayed answer also holds back requests already sent
        // behind it.
        unsigned char head[HEADER_SIZE];
        std::string payload;
        for (;;) {
            asio::error_code ec;
            co_await asio::async_read(stream, asio::buffer(head), asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            Header h = decode_header(head);
            // Checked before the payload buffer is sized, so a header cannot make the server
            // allocate more than the limit.
            if (h.size > MAX_REQUEST_SIZE) {
                warn(node->name + ": closing connection " + std::to_string(id) + ": request of " + std::to_string(h.size) +
                     " bytes is over the limit");
                co_return;
            }
            payload.assign(h.size, '\0');
            if (h.size) {
                co_await asio::async_read(stream, asio::buffer(payload), asio::redirect_error(use_awaitable, ec));
                if (ec) co_return;
            }
            Outcome out;
            // The local copy is needed because arriving_trip_ may change while deliver waits. If
            // two requests arrive when the deepest answered trip is 3, both are trip 4, and one
            // sent after their answers is trip 5.
            const std::uint64_t trip = arriving_trip_ = answered_trip_ + 1;
            if (h.type == INFO_TYPE) {
                out = on_info(*node, kind, auth, id, payload);
            } else if (h.type == ADMIN_TYPE) {
                std::string why;
                // A payload that does not decode gets a warning on stderr and a closed connection,
                // not a reply.
                auto req = decode_admin_payload(payload, why);
                if (!req) {
                    warn(node->name + ": closing connection " + std::to_string(id) + ": " + why);
                    co_return;
                }
                out = on_admin(*node, kind, auth, id, *req);
            } else {
                warn(node->name + ": closing connection " + std::to_string(id) + ": unknown message type " +
                     std::to_string(h.type));
                co_return;
            }
            log_.flush();
            bool go_on = co_await deliver(*node, stream, out);
            // Other connections may have moved on during the delivery. If this was trip 4 and
            // another has reached 6, the value stays 6.
            answered_trip_ = std::max(answered_trip_, trip);
            if (!go_on) co_return;
        }
    }

    // Sends the outcome; false when the connection is to end.
    template <class Stream>
    awaitable<bool> deliver(Node& node, Stream& stream, const Outcome& out) {
        asio::error_code ec;
        if (out.delay.count() > 0) {
            asio::steady_timer t(io_, out.delay);
            co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
            // "down" may have struck during the wait. The socket is tested as well as the node,
            // because after "down" and "up" the node is up again while this old connection is
            // closed.
            if (!node.up || !lowest(stream).is_open()) co_return false;
        }
        // Cases that end in `break` fall through to the silent hold at the bottom; the others
        // return from inside the switch.
        switch (out.action) {
            case Outcome::Action::reply:
                co_await asio::async_write(stream, asio::buffer(out.bytes), asio::redirect_error(use_awaitable, ec));
                co_return !ec;
            case Outcome::Action::close_mid: {
                // With 100 payload bytes the client gets the full header and 50 of them, so it
                // knows that some are missing. A reply with no payload is cut in the middle of its
                // header.
                std::size_t part = out.bytes.size() > HEADER_SIZE ? HEADER_SIZE + (out.bytes.size() - HEADER_SIZE) / 2
                                                                  : HEADER_SIZE / 2;
                co_await asio::async_write(stream, asio::buffer(out.bytes.data(), part), asio::redirect_error(use_awaitable, ec));
                co_return false;
            }
            case Outcome::Action::garbage: {
                static const unsigned char junk[HEADER_SIZE] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
                co_await asio::async_write(stream, asio::buffer(junk), asio::redirect_error(use_awaitable, ec));
                if (ec) co_return false;
                break;
            }
            case Outcome::Action::huge: {
                // Since the connection stays open afterwards, a client waiting for the declared
                // bytes meets silence and not an end of stream.
                std::string bytes = with_declared_size(out.bytes, out.arg);
                co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(use_awaitable, ec));
                if (ec) co_return false;
                break;
            }
            case Outcome::Action::drip:
                co_return co_await drip(stream, out);
            case Outcome::Action::noanswer:
                break;
        }
        // Hold the connection open and silent until the client gives up on it.
        char sink[4096];
        while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
        co_return false;
    }

    // A byte at a time, `arg` milliseconds apart.
    template <class Stream>
    awaitable<bool> drip(Stream& stream, const Outcome& out) {
        // With 50 as the argument, a 200-byte reply takes about 10 seconds, since the pause also
        // follows the last byte.
        std::chrono::milliseconds pause(std::atol(out.arg.c_str()));
        asio::error_code ec;
        for (char c : out.bytes) {
            co_await asio::async_write(stream, asio::buffer(&c, 1), asio::redirect_error(use_awaitable, ec));
            if (ec) co_return false;
            asio::steady_timer t(io_, pause);
            co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
            // close_node may have closed the socket during the pause.
            if (!lowest(stream).is_open()) co_return false;
        }
        co_return true;
    }

    // ---- requests ----

    json log_entry(const Node& n, const char* proto, const std::string& request, ListenerKind kind,
                   const ConnectionAuth& auth, std::uint64_t id) {
        // "fields" starts empty and on_admin fills it in. The trip is read from arriving_trip_, so
        // an entry must be built before the coroutine first waits.
        return json{{"node", n.name},  {"proto", proto},        {"request", request},
                    {"fields", json::object()}, {"tls", auth.tls}, {"listener", listener_name(kind)},
                    {"conn", id}, {"trip", arriving_trip_}, {"at_us", now_us()}};
    }

    // Applies every fault that matches the request; returns the value change it asks for, if any.
    std::optional<const Fault*> apply_faults(const Node& n, const std::string& request, Outcome& out) {
        std::optional<const Fault*> value_fault;
        for (const auto& f : n.faults) {
            // `times` counts the uses left: 0 is spent, a negative value never runs out. With 2,
            // the fault acts on two matching requests and is then passed over, though it stays in
            // the list until "clear".
            if (!f.matches(request) || f.times == 0) continue;
            if (f.times > 0) --f.times;
            switch (f.kind) {
                case FaultKind::delay:
                    // Delays do not add up; the longest wins, so 100 and 300 give 300.
                    out.delay = std::max(out.delay, std::chrono::milliseconds(std::atol(f.arg.c_str())));
                    break;
                case FaultKind::noanswer: case FaultKind::close: case FaultKind::garbage:
                    // The first fault to set an action wins, and later ones still use up a count.
                    // An info message calls this once per command with the same Outcome, so one
                    // command's fault decides how the whole message is sent.
                    if (out.action == Outcome::Action::reply)
                        out.action = f.kind == FaultKind::noanswer ? Outcome::Action::noanswer
                                     : f.kind == FaultKind::close  ? Outcome::Action::close_mid
                                                                   : Outcome::Action::garbage;
                    break;
                case FaultKind::huge: case FaultKind::drip:
                    if (out.action == Outcome::Action::reply) {
                        out.action = f.kind == FaultKind::huge ? Outcome::Action::huge : Outcome::Action::drip;
                        out.arg = f.arg;
                    }
                    break;
                case FaultKind::error: case FaultKind::notauth: case FaultKind::code: case FaultKind::fields:
                    // Points into the node's fault list, so it is valid until that list changes.
                    // Callers are done with it before any co_await, which keeps a control command
                    // from clearing the list under them.
                    if (!value_fault) value_fault = &f;
                    break;
                case FaultKind::escapes: break;  // changes the answer itself: see answer_with_faults
            }
        }
        return value_fault;
    }

    // The answer, with the names an `escapes` fault adds.
    std::optional<std::string> answer_with_faults(InfoContext& ctx, const std::string& command) {
        auto value = answer_info(ctx, command);
        // No value is passed on as it is, and on_info then leaves the command out of the reply.
        if (!value) return value;
        for (const auto& f : ctx.node.faults)
            if (f.kind == FaultKind::escapes && f.matches(command)) return with_escape_laden_names(*value);
        return value;
    }

    // Answers all commands of one message in a single reply, one "command, tab, value" line each,
    // in the order asked.
    Outcome on_info(Node& n, ListenerKind kind, const ConnectionAuth& auth, std::uint64_t id, const std::string& payload) {
        auto commands = decode_info_request(payload);
        Outcome out;
        InfoContext ctx{n, fx_, kind};
        // With security off everyone counts as authenticated; otherwise the connection must have
        // logged in earlier, which sets auth.user.
        bool authenticated = !fx_.security.enabled || auth.user;
        if (commands.empty()) {
            log_.write(log_entry(n, "info", "", kind, auth, id));
            // A request that names no command is matched against faults as the empty string.
            auto fault = apply_faults(n, "", out);
            std::string body = authenticated ? answer_empty_request(ctx) : std::string(NOT_AUTHENTICATED_LINE) + "\n";
            if (fault && (*fault)->kind == FaultKind::notauth) body = std::string(NOT_AUTHENTICATED_LINE) + "\n";
            if (fault && (*fault)->kind == FaultKind::error) body = error_reply_text((*fault)->arg) + "\n";
            out.bytes = encode_info_message(body);
            return out;
        }
        std::string body;
        for (const auto& c : commands) {
            log_.write(log_entry(n, "info", c, kind, auth, id));
            auto fault = apply_faults(n, c, out);
            // The branch order sets precedence: notauth and error faults apply even to a client
            // that is not logged in, while a fields fault waits until the client is authenticated.
            if (fault && (*fault)->kind == FaultKind::notauth) {
                body += std::string(NOT_AUTHENTICATED_LINE) + "\n";
            } else if (fault && (*fault)->kind == FaultKind::error) {
                body += c + "\t" + error_reply_text((*fault)->arg) + "\n";
            } else if (fault && (*fault)->kind == FaultKind::fields && authenticated) {
                body += c + "\t" + many_fields(std::strtoull((*fault)->arg.c_str(), nullptr, 10)) + "\n";
            } else if (!authenticated) {
                body += std::string(NOT_AUTHENTICATED_LINE) + "\n";
            } else if (auto value = answer_with_faults(ctx, c)) {
                body += c + "\t" + *value + "\n";
            }
        }
        out.bytes = encode_info_message(body);
        return out;
    }

    Outcome on_admin(Node& n, ListenerKind kind, ConnectionAuth& auth, std::uint64_t id, const AdminRequest& req) {
        std::string name = command_name(req.command);
        json entry = log_entry(n, "admin", name, kind, auth, id);
        // Keyed by field name, so if a request repeats a field, the log shows the last one.
        for (const auto& f : req.fields) entry["fields"][field_name(f.type)] = field_value(f);
        log_.write(entry);
        Outcome out;
        std::optional<std::uint8_t> forced;
        if (auto fault = apply_faults(n, name, out)) {
            const Fault& f = **fault;
            // Up to three digits and at most 255 count as a result code: "62" forces 62, while
            // "300" or "busy" falls back to UNKNOWN_SERVER_ERROR. The length test comes first and
            // keeps atoi within range.
            bool numeric = !f.arg.empty() && f.arg.size() <= 3 && f.arg.find_first_not_of("0123456789") == std::string::npos &&
                           std::atoi(f.arg.c_str()) <= 255;
            if (f.kind == FaultKind::notauth) forced = result::NOT_AUTHENTICATED;
            else forced = static_cast<std::uint8_t>(numeric ? std::atoi(f.arg.c_str()) : result::UNKNOWN_SERVER_ERROR);
        }
        // Faults such as noanswer or close force no result, so the command is carried out as usual
        // and the client just does not get the full answer.
        out.bytes = fx_.security.handle(req, auth, forced);
        return out;
    }

    // ---- control socket ----

    awaitable<void> control_loop() {
        for (;;) {
            asio::error_code ec;
            auto sock = co_await control_->async_accept(asio::redirect_error(use_awaitable, ec));
            if (!control_->is_open()) co_return;
            // Several control clients can be connected at once, yet commands never interleave,
            // because control() runs to its end without waiting.
            if (!ec) asio::co_spawn(io_, control_session(std::move(sock)), asio::detached);
        }
    }

    awaitable<void> control_session(asio::local::stream_protocol::socket sock) {
        asio::streambuf buf(CONTROL_LINE_LIMIT);
        for (;;) {
            asio::error_code ec;
            std::size_t n = co_await asio::async_read_until(sock, buf, '\n', asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            // n counts up to and including the newline: for "ping\n" it is 5, and 4 characters are
            // copied. The read may have taken in more than one line; consume(n) leaves the rest
            // for the next round.
            std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n - 1);
            buf.consume(n);
            // Accepts clients that end their lines with "\r\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer;
            // Handlers report some errors by throwing, such as an unknown node name; these become
            // an "error ..." answer and the session goes on.
            try {
                answer = control(line);
            } catch (const std::exception& e) {
                answer = std::string("error ") + e.what();
            }
            answer += "\n";
            co_await asio::async_write(sock, asio::buffer(answer), asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
        }
    }

    // Never returns an empty list for an unknown name but throws. The pointers belong to the
    // fixture.
    std::vector<Node*> select_nodes(const std::string& word) {
        std::vector<Node*> out;
        if (word == "*") {
            for (auto& n : fx_.nodes) out.push_back(n.get());
        } else if (Node* n = fx_.find(word)) {
            out.push_back(n);
        } else {
            throw std::runtime_error("unknown node " + word);
        }
        return out;
    }

    struct ControlCommand {
        const char* name;
        std::size_t min_words;  // the command word included
        const char* usage;
        // Handlers get the raw line besides its words, because "fault" and "set" take the rest of
        // the line as free text.
        std::string (Server::*run)(const std::string& line, const std::vector<ControlWord>& words);
    };

    std::string control(const std::string& line) {
        static const ControlCommand table[] = {
            {"ping", 1, "ping", &Server::ctl_ping},
            {"fault", 4, "fault <node|*> <request|*> <kind> [arg]", &Server::ctl_fault},
            {"clear", 2, "clear <node|*>", &Server::ctl_clear},
            {"down", 2, "down <node|*>", &Server::ctl_down},
            {"up", 2, "up <node|*>", &Server::ctl_up},
            {"set", 3, "set <node|*> <request> <reply text>", &Server::ctl_set},
            {"unset", 3, "unset <node|*> <request>", &Server::ctl_unset},
            {"build", 3, "build <node|*> <build>", &Server::ctl_build},
            {"advance", 2, "advance <seconds>", &Server::ctl_advance},
            {"conns", 2, "conns <node>", &Server::ctl_conns},
            {"accepts", 2, "accepts <node>", &Server::ctl_accepts},
        };
        auto words = split_control_line(line);
        if (words.empty()) return "error empty command";
        for (const auto& c : table) {
            if (words[0].text != c.name) continue;
            // This check is what lets handlers index `words` without testing: "fault" asks for 4,
            // so w[3] exists. A handler that reads a further word needs a higher minimum in the
            // table.
            if (words.size() < c.min_words) return std::string("error usage: ") + c.usage;
            return (this->*c.run)(line, words);
        }
        return "error unknown command " + words[0].text;
    }

    std::string ctl_ping(const std::string&, const std::vector<ControlWord>&) { return "ok"; }

    std::string ctl_fault(const std::string& line, const std::vector<ControlWord>& w) {
        auto kind = parse_fault_kind(w[3].text);
        if (!kind) return "error unknown fault kind " + w[3].text;
        Fault f{w[2].text, *kind, control_rest(line, w[3])};
        // The argument is checked here because apply_faults converts it with atol, which would
        // quietly turn other text into 0. The checks come before any node is touched, so a
        // rejected command adds no fault.
        if (f.kind == FaultKind::delay && (f.arg.empty() || f.arg.find_first_not_of("0123456789") != std::string::npos))
            return "error delay needs milliseconds";
        if ((f.kind == FaultKind::drip || f.kind == FaultKind::fields) &&
            (f.arg.empty() || f.arg.find_first_not_of("0123456789") != std::string::npos))
            return std::string("error ") + fault_kind_name(f.kind) + " needs a number";
        if (f.kind == FaultKind::code &&
            (f.arg.empty() || f.arg.size() > 3 || f.arg.find_first_not_of("0123456789") != std::string::npos ||
             std::atoi(f.arg.c_str()) > 255))
            return "error code needs a result code 0-255";
        // Each node gets its own copy, so with "*" the uses are counted separately per node.
        for (Node* n : select_nodes(w[1].text)) n->faults.push_back(f);
        return "ok";
    }

    std::string ctl_clear(const std::string&, const std::vector<ControlWord>& w) {
        // Replies put in place by "set" are not touched; "unset" deals with those.
        for (Node* n : select_nodes(w[1].text)) n->faults.clear();
        return "ok";
    }

    std::string ctl_down(const std::string&, const std::vector<ControlWord>& w) {
        for (Node* n : select_nodes(w[1].text)) close_node(*n);
        return "ok";
    }

    std::string ctl_up(const std::string&, const std::vector<ControlWord>& w) {
        for (Node* n : select_nodes(w[1].text)) {
            // Opening a running node again would try to bind ports it already holds.
            if (n->up) continue;
            std::string err = open_listeners(*n);
            // With "*", the first failure ends the command, and nodes opened before it stay up.
            if (!err.empty()) return "error " + err;
        }
        return "ok";
    }

    std::string ctl_set(const std::string& line, const std::vector<ControlWord>& w) {
        std::string reply = control_rest(line, w[2]);
        for (Node* n : select_nodes(w[1].text)) n->overrides[w[2].text] = reply;
        return "ok";
    }

    std::string ctl_unset(const std::string&, const std::vector<ControlWord>& w) {
        // Stores nullopt instead of erasing the entry, so an unset request remains distinct from
        // one that was never overridden.
        for (Node* n : select_nodes(w[1].text)) n->overrides[w[2].text] = std::nullopt;
        return "ok";
    }

    std::string ctl_build(const std::string&, const std::vector<ControlWord>& w) {
        for (Node* n : select_nodes(w[1].text)) n->build = w[2].text;
        return "ok";
    }

    std::string ctl_advance(const std::string&, const std::vector<ControlWord>& w) {
        char* end = nullptr;
        double seconds = std::strtod(w[1].text.c_str(), &end);
        // Trailing text such as "5x" is refused, and so are negative numbers: the clock moves
        // forward only. Steps add up, so "advance 10" twice gives an offset of 20 seconds, shared
        // by all nodes.
        if (!end || *end || seconds < 0) return "error advance needs a number of seconds";
        fx_.security.clock_offset += seconds;
        return "ok";
    }

    std::string ctl_conns(const std::string&, const std::vector<ControlWord>& w) {
        auto nodes = select_nodes(w[1].text);
        std::size_t count = 0;
        // Includes TLS connections still in their handshake, as their closer is registered before
        // it starts.
        for (Node* n : nodes) count += runtime_[n].closers->size();
        return "ok " + std::to_string(count);
    }

    std::string ctl_accepts(const std::string&, const std::vector<ControlWord>& w) {
        std::size_t count = 0;
        for (Node* n : select_nodes(w[1].text)) count += runtime_[n].accepted;
        return "ok " + std::to_string(count);
    }
};

}  // namespace

int run_server(const ServerOptions& options) {
    try {
        Fixture fixture = load_fixture(options.fixture_path);
        // Declared before the server and so destroyed after it. Coroutine frames still waiting at
        // exit are freed with the context, when the server is already gone.
        asio::io_context io(1);
        Server server(io, std::move(fixture), options);
        server.start();
        io.run();
        return 0;
    } catch (const std::exception& e) {
        warn(e.what());
        // Reached when the fixture cannot be loaded, when start-up fails, or when an exception
        // escapes the event loop.
        return 2;
    }
}

}  // namespace zv::fake
