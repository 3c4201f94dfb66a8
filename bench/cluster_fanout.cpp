// The cluster's concurrency against 100 fake nodes: one info request fanned
// out to every node, each node delaying its answer by 50 ms (the ratio to
// one node's delay shows whether the fan-out is truly concurrent), and the
// crawl of all 100 nodes from one seed side by side with 100 sequential
// single-node connects. Runs in a private network namespace when it can
// make one; zvfake is taken from next to the zvsh binary.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "lib/live_cluster/client/client_context.h"
#include "lib/live_cluster/client/cluster.h"
#include "tests/support/private_network.h"
#include "tests/support/run_sync.h"

namespace {

using zv::test::run_sync;

constexpr int kNodes = 100;
constexpr int kDelayMs = 50;

zvbench::FakeNodes& fake() {
    static zvbench::FakeNodes f;
    static const bool started = [] {
        nlohmann::json nodes = nlohmann::json::array();
        for (int i = 0; i < kNodes; ++i)
            nodes.push_back({{"name", "n" + std::to_string(i + 1)},
                             {"info_prefix", {{"bench", "ok"}}},
                             {"faults", {{{"request", "bench*"}, {"kind", "delay"}, {"arg", kDelayMs}}}}});
        f.start({{"nodes", nodes}}, "fanout");
        return true;
    }();
    (void)started;
    return f;
}

asio::awaitable<std::pair<zv::NodeDict<zv::Value>, double>> timed_info(zv::Cluster& c, std::string command) {
    auto start = std::chrono::steady_clock::now();
    auto result = co_await c.info(std::move(command));
    co_return std::make_pair(std::move(result),
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

void BM_FanOutToDelayedNodes(benchmark::State& state) {
    asio::io_context io;
    auto& f = fake();
    // The crawl clock stands still: this measures the fan-out, not re-crawls.
    zv::ClusterSettings settings;
    const auto frozen = std::chrono::steady_clock::now();
    settings.clock = [frozen] { return frozen; };
    if (const char* t = getenv("ZVBENCH_TIMEOUT")) settings.timeout = std::atof(t);
    auto cluster = run_sync(io, zv::async_create<zv::Cluster>(
                               zv::SeedList{zv::Seed{f.nodes[0].first, f.nodes[0].second, std::nullopt}},
                               settings));
    if (cluster->get_nodes(zv::NodeSelector::all()).size() != kNodes) {
        state.SkipWithError("the crawl did not find every node");
        return;
    }
    int round = 0;
    double total = 0;
    for (auto _ : state) {
        // Timed inside the coroutine: the loop's own start and end stay out.
        auto [result, ms] = run_sync(io, timed_info(*cluster, "bench" + std::to_string(round++)));
        total += ms;
        benchmark::DoNotOptimize(result);
        if (getenv("ZVBENCH_SHOW") && round == 1)
            for (const auto& [k, v] : result) fprintf(stderr, "%s %s\n", k.c_str(), v.str().c_str());
        if (result.size() != kNodes || !result.begin()->second.is_text()) state.SkipWithError("a node failed");
    }
    state.counters["ratio_to_one_delay"] = total / static_cast<double>(state.iterations()) / kDelayMs;
    cluster->close();
}
BENCHMARK(BM_FanOutToDelayedNodes)->Unit(benchmark::kMillisecond)->Iterations(20);

asio::awaitable<std::pair<std::unique_ptr<zv::Cluster>, double>> timed_crawl(std::pair<std::string, int> seed) {
    auto start = std::chrono::steady_clock::now();
    zv::SeedList seeds;
    seeds.push_back(zv::Seed{seed.first, seed.second, std::nullopt});
    // Named, not a braced temporary inside the co_await expression: g++ 12
    // copies such aggregate arguments bitwise, and their strings are then
    // freed twice.
    zv::ClusterSettings settings;
    auto pending = zv::async_create<zv::Cluster>(std::move(seeds), std::move(settings));
    auto cluster = co_await std::move(pending);
    co_return std::make_pair(std::move(cluster),
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

asio::awaitable<std::pair<int, double>> connect_one_by_one(std::vector<std::pair<std::string, int>> nodes) {
    auto start = std::chrono::steady_clock::now();
    int alive = 0;
    // One context for the sequence, as a cluster's nodes share one.
    auto context = std::make_shared<zv::ClientContext>();
    for (const auto& [address, port] : nodes) {
        zv::NodeSettings settings;
        auto pending = zv::async_create<zv::Node>(address, port, std::move(settings), context);
        auto n = co_await std::move(pending);
        alive += n->alive();
        n->close();
    }
    co_return std::make_pair(alive,
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

// The crawl of all nodes from one seed and the same nodes connected one
// after another, side by side in each iteration; the counter is their ratio.
void BM_CrawlVersusSequentialConnects(benchmark::State& state) {
    auto& f = fake();
    double crawl_total = 0, sequential_total = 0;
    for (auto _ : state) {
        double iteration_ms = 0;
        {
            asio::io_context io;
            auto [cluster, ms] = run_sync(io, timed_crawl(f.nodes[0]));
            crawl_total += ms;
            iteration_ms += ms;
            if (cluster->nodes().size() != kNodes) state.SkipWithError("the crawl did not find every node");
            cluster->close();
        }
        {
            asio::io_context io;
            auto [alive, ms] = run_sync(io, connect_one_by_one(f.nodes));
            sequential_total += ms;
            iteration_ms += ms;
            if (alive != kNodes) state.SkipWithError("a node did not answer");
        }
        state.SetIterationTime(iteration_ms / 1000);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["crawl_ms"] = crawl_total / n;
    state.counters["sequential_ms"] = sequential_total / n;
    state.counters["crawl_to_sequential"] = crawl_total / sequential_total;
}
BENCHMARK(BM_CrawlVersusSequentialConnects)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    zv::test::enter_private_network();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
