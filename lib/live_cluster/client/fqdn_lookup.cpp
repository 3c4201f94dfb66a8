#include "lib/live_cluster/client/fqdn_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/utils/helper_threads.h"

namespace zv {

namespace {

// The platform's reverse lookup of a numeric address (or the forward name
// of a host name); empty when none.
std::string platform_name(const std::string& address) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
    char host[NI_MAXHOST];
    std::string out;
    if (getnameinfo(res->ai_addr, res->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0) out = host;
    freeaddrinfo(res);
    return out;
}

}  // namespace

asio::awaitable<std::string> get_fully_qualified_domain_name(std::string address, std::chrono::milliseconds wait) {
    auto ex = co_await asio::this_coro::executor;
    // Touched on the loop's thread only: the helper thread merely holds it.
    struct Answer {
        std::optional<std::string> name;
        asio::steady_timer* waiter = nullptr;
    };
    auto answer = std::make_shared<Answer>();
    asio::steady_timer timer(ex, wait);
    answer->waiter = &timer;
    struct Leave {
        Answer& a;
        ~Leave() { a.waiter = nullptr; }
    } leave{*answer};
    run_off_loop(ex, [answer, address](const LoopReply& reply) {
        std::string name = platform_name(address);
        reply([answer, name = std::move(name)]() mutable {
            answer->name = std::move(name);
            if (answer->waiter) answer->waiter->cancel();
        });
    });
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Woken without an answer before the wait ran out: the caller was
    // cancelled, which must not pass for a lookup that found nothing.
    if (!answer->name && ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (answer->name && !answer->name->empty()) co_return std::move(*answer->name);
    co_return address;
}

}  // namespace zv
