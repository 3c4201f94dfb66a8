// Tab completion of `manage config namespace test param ` over 128 fake
// nodes of four server builds, beside the same completion over one node, in
// one run: the counter is their ratio (the goal: within 2x, the schema
// lookups being shared by every node of one schema file, the merged name
// lists by every completion over one set of schema files).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "lib/live_cluster/client/cluster.h"
#include "lib/live_cluster/live_cluster_command_controller.h"
#include "lib/live_cluster/manage/manage_config_controller.h"
#include "tests/support/private_network.h"
#include "tests/support/run_sync.h"

namespace {

using zv::test::run_sync;

constexpr int kNodes = 128;
const char* const kBuilds[] = {"5.0.0.0", "6.3.0.0", "7.2.0.0", "8.2.0.0"};

zvbench::FakeNodes& fake() {
    static zvbench::FakeNodes f;
    static const bool started = [] {
        nlohmann::json nodes = nlohmann::json::array();
        for (int i = 0; i < kNodes; ++i)
            nodes.push_back({{"name", "n" + std::to_string(i + 1)},
                             {"build", kBuilds[i % 4]},
                             {"namespaces", {{"test", nlohmann::json::object()}}}});
        f.start({{"nodes", nodes}}, "completion");
        return true;
    }();
    (void)started;
    return f;
}

std::shared_ptr<zv::Cluster> connect(asio::io_context& io, bool single) {
    auto& f = fake();
    zv::ClusterSettings settings;
    const auto frozen = std::chrono::steady_clock::now();
    settings.clock = [frozen] { return frozen; };
    settings.connection.single_node = single;
    zv::SeedList seeds{zv::Seed{f.nodes[3].first, f.nodes[3].second, std::nullopt}};
    auto pending = zv::async_create<zv::Cluster>(std::move(seeds), std::move(settings));
    return std::shared_ptr<zv::Cluster>(run_sync(io, std::move(pending)));
}

double complete_ms(const std::shared_ptr<zv::Cluster>& cluster, size_t& candidates) {
    zv::process_state().default_modes->live.cluster = cluster;
    zv::ManageConfigController config;
    config.set_context({"manage", "config"});
    auto start = std::chrono::steady_clock::now();
    candidates = config.complete({"namespace", "test", "param", ""}).size();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParamCompletionManyNodesVersusOne(benchmark::State& state) {
    asio::io_context io;
    auto many = connect(io, false);
    auto one = connect(io, true);
    if (many->get_nodes(zv::NodeSelector::all()).size() != kNodes) {
        state.SkipWithError("the crawl did not find every node");
        return;
    }
    {
        // The first completion in a process also pays for what no cluster
        // size changes (code paged in, statics made): a cluster of its own
        // takes that, so neither side measured pays it while each still
        // meets its own schemas cold.
        auto warm_up = connect(io, true);
        size_t ignored = 0;
        complete_ms(warm_up, ignored);
        warm_up->close();
    }
    double many_total = 0, one_total = 0;
    for (auto _ : state) {
        size_t many_n = 0, one_n = 0;
        double a = complete_ms(many, many_n), b = complete_ms(one, one_n);
        many_total += a;
        one_total += b;
        if (many_n == 0 || one_n == 0) state.SkipWithError("no candidates");
        state.SetIterationTime((a + b) / 1000);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["many_ms"] = many_total / n;
    state.counters["one_ms"] = one_total / n;
    state.counters["many_to_one"] = many_total / one_total;
    zv::process_state().default_modes->live.cluster.reset();
    many->close();
    one->close();
}
BENCHMARK(BM_ParamCompletionManyNodesVersusOne)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    zv::test::enter_private_network();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
