// One info round trip through ZVSocket (coroutines, time-out race, codec)
// side by side with the same exchange as a bare blocking socket loop, both
// against one loopback server thread, for a short and a 64 KiB reply.
// Runs in a private network namespace when it can make one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/raw_info_client.h"
#include "lib/live_cluster/client/wire/zvsocket.h"
#include "tests/support/private_network.h"

namespace {

// A stream socket may hand over fewer bytes than asked for, so this loops until n bytes are in.
// End of stream and errors both give false; n of 0 gives true without a call.
bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE that
// would end the whole process.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Answers every request for "build" with a short value and any other with
// a 64 KiB one; one thread per connection.
class Server {
public:
    Server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) std::abort();
        // The port was left at 0 in the bind, so the kernel picked a free one; getsockname reads
        // it back for the clients.
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        small_ = zvbench::framed("build\t8.1.0.0\n");
        large_ = zvbench::framed("statistics\t" + std::string(65536, 'x') + "\n");
        // Started last, because the accept thread and its workers use the listening socket and
        // both prepared replies.
        thread_ = std::thread([this] { accept_loop(); });
    }
    // The shutdown makes the blocked accept fail, which ends the accept loop. That thread is
    // joined first, since it alone appends to workers_; afterwards the vector can be walked. Each
    // worker ends once its client has closed the connection, so clients must be gone by then.
    ~Server() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& w : workers_) w.join();
    }
    int port() const { return port_; }

private:
    void accept_loop() {
        while (true) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The descriptor is captured by value: each worker keeps its own connection while the
            // loop goes on to the next.
            workers_.emplace_back([this, c] {
                uint8_t head[8];
                std::vector<uint8_t> body;
                while (read_exact(c, head, 8)) {
                    size_t n = 0;
                    // The size is big-endian in bytes 2 to 7, after version and type: 00 00 00 00
                    // 00 06 gives 6.
                    for (int i = 2; i < 8; ++i) n = (n << 8) | head[i];
                    body.resize(n);
                    if (n && !read_exact(c, body.data(), n)) break;
                    // "build" and its newline make 6 bytes. The length test comes first, so memcmp
                    // never reads past a shorter body.
                    const auto& reply = (n == 6 && std::memcmp(body.data(), "build", 5) == 0) ? small_ : large_;
                    if (!write_all(c, reply.data(), reply.size())) break;
                }
                ::close(c);
            });
        }
    }
    int fd_;
    int port_;
    std::vector<uint8_t> small_, large_;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

// Made on the first call, which both benchmarks make before their timed loops, and then shared by
// them until the process exits.
Server& server() {
    static Server s;
    return s;
}

const char* command_for(const benchmark::State& state) { return state.range(0) == 0 ? "build" : "statistics"; }

void BM_ZVSocketInfo(benchmark::State& state) {
    asio::io_context io;
    std::string command = command_for(state);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            zv::ConnectionSettings connection;
            connection.timeout = zv::DEFAULT_SOCKET_TIMEOUT;
            // Connecting happens before the timed loop, so the iterations measure only exchanges
            // over one open connection.
            zv::ZVSocket s("127.0.0.2", server().port(), std::nullopt, connection);
            if (!co_await s.connect()) {
                state.SkipWithError("connect failed");
                co_return;
            }
            for (auto _ : state) {
                zv::Value v = co_await s.info(command);
                benchmark::DoNotOptimize(v);
            }
        },
        asio::detached);
    // Returns once the coroutine has finished, so the locals it captured by reference outlive it.
    io.run();
}

// The same exchange with no event loop, no time-out and no error mapping:
// the floor the socket layer is measured against.
void BM_BlockingSocketInfo(benchmark::State& state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server().port()));
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string command = command_for(state);
    for (auto _ : state) {
        // Framed anew in each iteration, so that building the request counts towards the floor
        // too.
        std::vector<uint8_t> request = zvbench::framed(command + "\n");
        write_all(fd, request.data(), request.size());
        uint8_t head[8];
        read_exact(fd, head, 8);
        size_t n = 0;
        for (int i = 2; i < 8; ++i) n = (n << 8) | head[i];
        std::string payload(n, '\0');
        read_exact(fd, reinterpret_cast<uint8_t*>(payload.data()), n);
        std::string_view line(payload);
        line = line.substr(0, line.find('\n'));
        std::string value(line.substr(line.find('\t') + 1));
        benchmark::DoNotOptimize(value);
    }
    ::close(fd);
}

// The machine is shared: the fastest repetition is the least disturbed one.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Argument 0 asks for the short reply, 1 for the large one. The "min" row is computed across
// repetitions, so it needs a run with more than one.
BENCHMARK(BM_ZVSocketInfo)->Arg(0)->Arg(1)->ArgName("large")->ComputeStatistics("min", fastest);
BENCHMARK(BM_BlockingSocketInfo)->Arg(0)->Arg(1)->ArgName("large")->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    // Must precede the benchmarks: a socket belongs to the network namespace its thread was in
    // when it was created, and the server and clients are created only once they run.
    zv::test::enter_private_network();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
