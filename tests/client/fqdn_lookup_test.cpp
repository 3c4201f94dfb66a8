#include "lib/live_cluster/client/fqdn_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace fqdn_lookup_test {

using namespace std::chrono_literals;

// What the platform itself answers, asked directly.
std::string direct_name(const std::string& address) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return address;
    char host[NI_MAXHOST];
    std::string out = address;
    if (getnameinfo(res->ai_addr, res->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0) out = host;
    freeaddrinfo(res);
    return out;
}

// A crawl's worth of lookups asked in one turn of the loop: every one gets
// the platform's own answer, long before the wait would give up on it.
TEST(FqdnLookup, ManyLookupsInOneTurnEachGetTheirAnswer) {
    std::vector<std::string> addresses;
    for (int i = 0; i < 60; ++i) addresses.push_back(i % 3 == 0 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i));
    asio::io_context loop;
    std::vector<std::string> got(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i)
        asio::co_spawn(
            loop,
            [&, i]() -> asio::awaitable<void> {
                got[i] = co_await get_fully_qualified_domain_name(addresses[i], 20s);
            },
            asio::detached);
    auto started = std::chrono::steady_clock::now();
    loop.run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    for (size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(got[i], direct_name(addresses[i])) << addresses[i];
}

// A cancelled caller fails instead of passing the address off as the
// lookup's answer (a shared lookup would keep it for every node).
TEST(FqdnLookup, ACancelledWaitFails) {
    asio::io_context loop;
    asio::cancellation_signal signal;
    std::exception_ptr failure;
    bool returned = false;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            co_await get_fully_qualified_domain_name("127.0.0.3", 20s);
            returned = true;
        },
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) { failure = e; }));
    // Runs once the lookup waits, before its answer can be back.
    asio::post(loop, [&] { signal.emit(asio::cancellation_type::terminal); });
    loop.run();
    EXPECT_FALSE(returned);
    EXPECT_TRUE(failure);
}

// Lookups still running when their loop is destroyed end on their own and
// post nothing to it (the sanitizer run would see a use after free).
TEST(FqdnLookup, TheLoopMayGoFirst) {
    for (int round = 0; round < 5; ++round) {
        auto loop = std::make_unique<asio::io_context>();
        for (int i = 0; i < 20; ++i)
            asio::co_spawn(
                *loop,
                [i]() -> asio::awaitable<void> {
                    co_await get_fully_qualified_domain_name("127.0.0." + std::to_string(10 + i), 20s);
                },
                asio::detached);
        loop->run_for(1ms);
        loop.reset();
    }
    std::this_thread::sleep_for(200ms);
    SUCCEED();
}

}  // namespace fqdn_lookup_test
}  // namespace zv
