// The reverse name lookup of a node's address, run off the event loop.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace zv {

// The platform's name for `address` (a reverse lookup of a numeric
// address, the canonical name of a host name), or `address` itself when
// there is none or the lookup takes longer than `wait`. The lookup runs on
// the process's helper threads, so that a crawl's nodes look their names up
// side by side; a lookup still running when the wait ends, or when the loop
// is gone, finishes on its own and is dropped.
asio::awaitable<std::string> get_fully_qualified_domain_name(std::string address, std::chrono::milliseconds wait);

}  // namespace zv
