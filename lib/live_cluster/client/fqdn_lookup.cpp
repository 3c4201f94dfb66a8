#include "lib/live_cluster/client/fqdn_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <optional>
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
    auto lookup = off_loop<std::string>([address] { return platform_name(address); }, wait);
    std::optional<std::string> name = co_await std::move(lookup);
    if (name && !name->empty()) co_return std::move(*name);
    co_return address;
}

}  // namespace zv
