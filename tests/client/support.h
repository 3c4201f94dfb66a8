// Test fixtures of the client room: an in-memory byte stream with scripted
// reads, a loopback server on 127.0.0.2 (plain or TLS) and a small fake
// node speaking both protocols with its own encoder, independent of the
// client's codec.
#pragma once

// g++ 12 pairs Asio's recycling coroutine-frame allocator with the wrong
// operator delete in its analysis and warns on coroutine lambdas; the pair
// is correct at run time.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/ssl.h>

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/live_cluster/client/wire/info.h"
#include "lib/utils/logger.h"

#include "tests/support/log_capture.h"
#include "tests/support/run_sync.h"

namespace zv::test {

// Reads hand out the scripted chunks one by one (never more than one chunk
// per read, so a header can arrive split); after the last chunk the stream
// reports end of input. Writes are recorded.
class ScriptedStream : public ByteStream {
public:
    explicit ScriptedStream(std::vector<Bytes> chunks = {}) : chunks_(std::move(chunks)) {}
    void add(Bytes chunk) { chunks_.push_back(std::move(chunk)); }
    asio::awaitable<size_t> read_some(std::span<uint8_t> buffer) override;
    asio::awaitable<void> write_all(std::span<const uint8_t> data) override;
    const Bytes& written() const { return written_; }
    size_t unread_chunks() const { return chunks_.size() - next_; }

private:
    std::vector<Bytes> chunks_;
    size_t next_ = 0;
    size_t offset_ = 0;
    Bytes written_;
};

Bytes bytes_of(std::string_view s);
// "02 01 00 ..." for failure messages.
std::string hex(const Bytes& b);

// Independent encoders for server replies.
Bytes frame(uint8_t version, uint8_t type, const Bytes& payload);
Bytes info_reply(std::string_view text);
struct TestField {
    uint8_t type;
    Bytes value;
};
Bytes admin_record(uint8_t result, const std::vector<TestField>& fields, uint8_t command = 0);
Bytes admin_reply(uint8_t result, const std::vector<TestField>& fields = {});
Bytes u32_bytes(uint32_t v);

// One accepted connection on the server side.
class Conn {
public:
    Conn(int fd, SSL* ssl, const std::atomic<bool>& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}
    bool read_exact(uint8_t* out, size_t n);
    bool write_all(const uint8_t* data, size_t n);
    bool write_all(const Bytes& b) { return write_all(b.data(), b.size()); }
    // Holds the connection open without answering until the server stops.
    void hang();
    void close_now();

private:
    bool wait_readable();
    int fd_;
    SSL* ssl_;
    const std::atomic<bool>& stop_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(Conn&)>;
    // Listens on 127.0.0.2 at a free port; with `tls`, every connection
    // starts with a TLS handshake.
    explicit LoopbackServer(Handler handler, SSL_CTX* tls = nullptr);
    ~LoopbackServer();
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    void serve();
    Handler handler_;
    SSL_CTX* tls_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
};

// A server-side TLS context with a certificate and key file.
SSL_CTX* make_server_tls(const std::string& cert, const std::string& key);

// The fake node: info replies by command, users and sessions.
struct FakeNode {
    std::map<std::string, std::string> replies;
    std::map<std::string, std::string> users;  // user -> clear password
    std::optional<uint32_t> session_ttl = 600;
    bool tokens_expired = false;  // every issued token is refused as expired
    int login_result_override = -1;  // e.g. 54 for a server without LOGIN

    std::mutex mu;
    std::vector<std::string> tokens;
    std::vector<uint8_t> commands_seen;  // admin command bytes, in order
    std::vector<std::string> info_requests;
    int logins = 0;

    LoopbackServer::Handler handler();
    void serve(Conn& c);
};

// Test certificates made once per process by tests/data/make_test_certs.sh.
const std::string& cert_dir();

}  // namespace zv::test
