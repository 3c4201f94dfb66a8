/*
 * Builds the server half of client tests in memory and on loopback sockets. LoopbackServer runs
 * one accept thread plus a worker thread per connection, and each worker wraps its descriptor in a
 * Conn and hands it to the handler. For a fake node that handler is FakeNode::serve, which reads a
 * framed request, looks up the answer and sends it through the encoders: field lengths and values
 * go into admin_record, and frame puts the header in front. Workers of one node share its
 * sessions, counters and request records under mu. Waits for input last at most 50 ms at a time,
 * so a set stop flag ends them.
 */
#include "tests/client/support.h"

#include "tests/support/private_network.h"
#include "tests/support/test_certs.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zv::test {

namespace {

// Servers started by these tests live in a private network namespace: no
// packet can leave the machine even by mistake. Done before main, while
// the process still has one thread; scripts/test already provides one.
[[maybe_unused]] const bool in_private_network = enter_private_network();

}  // namespace

// Copies from the current chunk alone, with offset_ marking how much of it is gone. A 10-byte
// chunk read through an 8-byte buffer gives 8 bytes, then 2. An empty chunk gives one read of 0,
// which a caller can't tell from end of input.
asio::awaitable<size_t> ScriptedStream::read_some(std::span<uint8_t> buffer) {
    if (next_ >= chunks_.size()) co_return 0;
    const Bytes& c = chunks_[next_];
    size_t n = std::min(buffer.size(), c.size() - offset_);
    std::memcpy(buffer.data(), c.data() + offset_, n);
    offset_ += n;
    // Moving on as soon as a chunk is used up keeps offset_ inside the current chunk. It also
    // means that unread_chunks() still counts a partly read one.
    if (offset_ == c.size()) {
        ++next_;
        offset_ = 0;
    }
    co_return n;
}

// Completes without suspending and keeps no trace of where one write ended and the next began.
asio::awaitable<void> ScriptedStream::write_all(std::span<const uint8_t> data) {
    written_.insert(written_.end(), data.begin(), data.end());
    co_return;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) out += ' ';
        // High half first: 0x2f gives 2 from the shift and f from the mask.
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// The header is 8 bytes: version, type and a 48-bit length that counts the payload only.
Bytes frame(uint8_t version, uint8_t type, const Bytes& payload) {
    Bytes out{version, type};
    uint64_t n = payload.size();
    // Six length bytes, most significant first: a payload of 258 bytes is written as 00 00 00 00
    // 01 02. FakeNode::serve decodes the same layout.
    for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes info_reply(std::string_view text) { return frame(2, 1, bytes_of(text)); }

// Most significant byte first, whatever the host's byte order: 600 becomes 00 00 02 58.
Bytes u32_bytes(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v)};
}

// Starts with a 16-byte header in which the bytes not set here stay zero, followed by the fields.
// The field count is a single byte, so it holds at most 255.
Bytes admin_record(uint8_t result, const std::vector<TestField>& fields, uint8_t command) {
    Bytes out(16, 0);
    out[1] = result;
    out[2] = command;
    out[3] = static_cast<uint8_t>(fields.size());
    for (const auto& f : fields) {
        // The length counts the type byte as well as the value: the 7 bytes of token-1 are
        // announced as 8.
        Bytes len = u32_bytes(static_cast<uint32_t>(f.value.size() + 1));
        out.insert(out.end(), len.begin(), len.end());
        out.push_back(f.type);
        out.insert(out.end(), f.value.begin(), f.value.end());
    }
    return out;
}

// Leaves the command byte at its default of 0, whichever command is being answered.
Bytes admin_reply(uint8_t result, const std::vector<TestField>& fields) {
    return frame(0, 2, admin_record(result, fields));
}

// ---- server side --------------------------------------------------------------

bool Conn::wait_readable() {
    // Bytes that OpenSSL has already decrypted no longer make the socket readable, so polling
    // first could wait for data that is already here.
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        // A hang-up or socket error also counts as readable; the read that follows reports it.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

// Gives false on stop, end of stream or error, and then out may already hold part of the data.
// Asking for 0 bytes succeeds without touching the connection.
bool Conn::read_exact(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (!wait_readable()) return false;
        ssize_t k = ssl_ ? SSL_read(ssl_, out + got, static_cast<int>(n - got)) : ::recv(fd_, out + got, n - got, 0);
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

bool Conn::write_all(const uint8_t* data, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        // Either call may take only part of the data, so the loop resumes at sent. MSG_NOSIGNAL
        // makes a plain send to a closed peer fail with an error instead of raising SIGPIPE, which
        // would end the test process.
        ssize_t k = ssl_ ? SSL_write(ssl_, data + sent, static_cast<int>(n - sent))
                         : ::send(fd_, data + sent, n - sent, MSG_NOSIGNAL);
        if (k <= 0) return false;
        sent += static_cast<size_t>(k);
    }
    return true;
}

void Conn::hang() {
    while (!stop_.load()) ::usleep(20000);
}

// Shuts the connection down but keeps the descriptor open. The worker closes it after the handler
// returns; closing it here too could hit a descriptor that has since been reused.
void Conn::close_now() { ::shutdown(fd_, SHUT_RDWR); }

// The socket is listening before the constructor returns, so a client may connect at once. The TLS
// context is borrowed: it is not freed here and must outlive the server.
LoopbackServer::LoopbackServer(Handler handler, SSL_CTX* tls) : handler_(std::move(handler)), tls_(tls) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroing leaves the port at 0, which asks the kernel for a free one; getsockname reads the
    // choice back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error(std::string("loopback server: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses the listening socket at once.
    thread_ = std::thread([this] { serve(); });
}

// The order matters: the flag ends the accept loop, and joining its thread guarantees that no
// worker is added while the list is joined. Workers use stop_, handler_ and tls_, so they must
// finish before the members go. A handler that ignores the stop flag holds up destruction.
LoopbackServer::~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& w : workers_) w.join();
}

void LoopbackServer::serve() {
    while (!stop_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before the handshake, so connections that fail TLS are included.
        ++accepted_;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mu_);
        // The worker owns fd and closes it on both ways out. Handlers of several connections may
        // run at the same time.
        workers_.emplace_back([this, fd] {
            SSL* ssl = nullptr;
            if (tls_) {
                ssl = SSL_new(tls_);
                SSL_set_fd(ssl, fd);
                // A client that rejects the certificate ends up here: the handler never runs, and
                // the connection is just closed.
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::close(fd);
                    ERR_clear_error();
                    return;
                }
            }
            Conn c(fd, ssl, stop_);
            handler_(c);
            if (ssl) {
                // Sends the TLS close notice, so that the client sees an orderly end and not a cut
                // stream; one call doesn't wait for the client's own notice.
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::close(fd);
        });
    }
}

// The caller owns the returned context. The key is loaded after the certificate, which lets
// OpenSSL refuse a key that doesn't belong to it.
SSL_CTX* make_server_tls(const std::string& cert, const std::string& key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load server certificate " + cert);
    return ctx;
}

// ---- fake node ------------------------------------------------------------------

namespace {

// The fixed setting string gives the same hash for the same password each time, so hashes can be
// compared as text. The result points into d and is copied into the returned string before d goes
// away.
std::string bcrypt(const std::string& password) {
    struct crypt_data d;
    std::memset(&d, 0, sizeof d);
    return crypt_r(password.c_str(), "$2a$10$Qm3Rt5Vx8Zb1Nd4Kp6Ls2e", &d);
}

}  // namespace

// Captures this, so the node must outlive the server that runs the handler.
LoopbackServer::Handler FakeNode::handler() {
    return [this](Conn& c) { serve(c); };
}

void FakeNode::serve(Conn& c) {
    while (true) {
        uint8_t head[8];
        if (!c.read_exact(head, 8)) return;
        uint64_t size = 0;
        // Bytes 2 to 7 hold the length; the version in byte 0 is not checked.
        for (int i = 2; i < 8; ++i) size = (size << 8) | head[i];
        Bytes body(size);
        if (size && !c.read_exact(body.data(), size)) return;
        if (head[1] == 1) {
            std::string text(body.begin(), body.end());
            std::string out;
            bool any = false;
            {
                // The lock covers only the record, not the socket write that follows.
                std::lock_guard<std::mutex> lock(mu);
                info_requests.push_back(text);
            }
            // An empty request asks for everything: all replies, in key order.
            if (text.empty()) {
                for (auto& [k, v] : replies) out += k + "\t" + v + "\n";
                any = true;
            }
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find('\n', start);
                // For the last command without a newline, end is npos and the count is huge;
                // substr cuts it at the end of the text. An unknown command adds no line to the
                // answer.
                std::string cmd = text.substr(start, end - start);
                start = end == std::string::npos ? text.size() : end + 1;
                auto it = replies.find(cmd);
                if (it != replies.end()) {
                    out += cmd + "\t" + it->second + "\n";
                    any = true;
                }
            }
            if (!c.write_all(any ? info_reply(out) : frame(2, 1, {}))) return;
            continue;
        }
        // Security administration.
        uint8_t command = body.size() > 2 ? body[2] : 255;
        // A body too short for this byte has no fields. One too short for the command byte counts
        // as command 255, which ends in the 54 reply.
        uint8_t count = body.size() > 3 ? body[3] : 0;
        std::map<uint8_t, std::string> fields;
        size_t off = 16;
        for (int i = 0; i < count && off + 5 <= body.size(); ++i) {
            uint32_t len = (uint32_t(body[off]) << 24) | (uint32_t(body[off + 1]) << 16) |
                           (uint32_t(body[off + 2]) << 8) | body[off + 3];
            // A length of 8 means a type byte and 7 value bytes, so the next field starts 12 bytes
            // on. If a type is repeated, the last value wins.
            fields[body[off + 4]] = std::string(body.begin() + off + 5, body.begin() + off + 4 + len);
            off += 4 + len;
        }
        // Held until the reply is written, so administration requests from different connections
        // are handled one at a time.
        std::lock_guard<std::mutex> lock(mu);
        commands_seen.push_back(command);
        // Field 0 is the user name, and the secret must arrive as the bcrypt hash, not as the
        // clear password.
        auto user_ok = [&](uint8_t secret_field) {
            auto u = users.find(fields[0]);
            return u != users.end() && fields.count(secret_field) && fields[secret_field] == bcrypt(u->second);
        };
        Bytes reply;
        if (command == 20) {  // LOGIN
            ++logins;
            // The override is applied before any credential check; -1 switches it off. An override
            // of 0 reports success without a token.
            if (login_result_override >= 0) reply = admin_reply(static_cast<uint8_t>(login_result_override));
            else if (!user_ok(3)) reply = admin_reply(65);
            else {
                // Numbered from the tokens issued so far: token-1, then token-2. Nothing here
                // removes one, so they stay distinct.
                std::string token = "token-" + std::to_string(tokens.size() + 1);
                tokens.push_back(token);
                std::vector<TestField> f{{5, bytes_of(token)}};
                if (session_ttl) f.push_back({6, u32_bytes(*session_ttl)});
                reply = admin_reply(0, f);
            }
        } else if (command == 0) {  // AUTHENTICATE
            if (fields.count(5)) {
                bool known = std::find(tokens.begin(), tokens.end(), fields[5]) != tokens.end();
                // An unknown token gives 65 even while tokens_expired is set; 66 is only for
                // tokens this node issued.
                reply = admin_reply(!known ? 65 : tokens_expired ? 66 : 0);
            } else {
                reply = admin_reply(user_ok(3) ? 0 : 65);
            }
        } else if (command == 1) {  // CREATE_USER
            // The answer depends on users alone, and the new user is not added to it.
            bool exists = users.count(fields[0]) > 0;
            // Extra trailing bytes: the client must drop them to stay in step.
            Bytes r = admin_record(exists ? 61 : 0, {{0, bytes_of("extra")}});
            reply = frame(0, 2, r);
        } else {
            reply = admin_reply(54);
        }
        if (!c.write_all(reply)) return;
    }
}

// ---- log capture -------------------------------------------------------------------

const std::string& cert_dir() { return test_cert_dir(); }

}  // namespace zv::test
