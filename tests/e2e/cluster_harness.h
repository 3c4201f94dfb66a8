// A live Cluster against zvfake nodes on a private event loop, with the
// crawl clock and the reply-cache clock both under the test's control: the
// test's own client context runs on the latter.
#pragma once

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/live_cluster/client/client_context.h"
#include "lib/live_cluster/client/cluster.h"
#include "tests/support/run_sync.h"
#include "tests/e2e/support/fake_cluster.h"

namespace zv::test {

class ClusterHarness : public ::testing::Test {
protected:
    void SetUp() override { ZV_REQUIRE_FAKE_NODES(); }
    void TearDown() override { cluster_.reset(); }

    // Forgets every name lookup, probe and cached reply: the clusters and
    // nodes made from now on share a new context.
    void fresh_context() { context_ = make_context(); }

    Seed seed(const std::string& node) const { return Seed{fc_.address(node), fc_.port(node), std::nullopt}; }

    Cluster& connect(SeedList seeds, ClusterSettings settings = {}) {
        settings.clock = [this] { return crawl_now_; };
        cluster_ = run_sync(io_, async_create<Cluster>(std::move(seeds), std::move(settings), context_));
        return *cluster_;
    }

    template <class T>
    T run(asio::awaitable<T> op) {
        return run_sync(io_, std::move(op));
    }

    // Moves the crawl clock; the reply cache always moves past its 0.5 s too.
    void advance(double seconds) {
        crawl_now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
        expire_cache();
    }
    void expire_cache() { cache_now_ += std::chrono::seconds(1); }

    std::string key(const std::string& node) const { return fc_.address(node) + ":" + std::to_string(fc_.port(node)); }

    // How many times `request` reached `node` so far.
    size_t count_requests(const std::string& node, const std::string& request) const {
        size_t n = 0;
        for (const auto& r : fc_.requests(node))
            if (r.request == request) ++n;
        return n;
    }

    asio::io_context io_;
    FakeCluster fc_;
    std::chrono::steady_clock::time_point crawl_now_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point cache_now_ = std::chrono::steady_clock::now();
    std::shared_ptr<ClientContext> make_context() {
        return std::make_shared<ClientContext>([this] { return cache_now_; });
    }
    std::shared_ptr<ClientContext> context_ = make_context();
    std::unique_ptr<Cluster> cluster_;
};

}  // namespace zv::test
