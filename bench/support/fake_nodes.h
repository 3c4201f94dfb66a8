// What the whole-cluster benchmarks share: zvfake (taken from next to the
// zvsh binary) serving a generated fixture until the benchmark ends, and
// the tests' private network set-up to run it in.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/private_network.h"

namespace zvbench {

// `n_nodes` nodes, on 127.0.0.2 and up (250 to a /24), each with two
// namespaces of 40 statistics, every reply `delay_ms` late; `port` 0 lets
// each node take a free port, and a set port (needed to share the fixture
// among several processes) is the same on every node's own address.
inline nlohmann::json namespace_stats_fixture(int n_nodes, int delay_ms, int port = 0) {
    nlohmann::json stats = nlohmann::json::object();
    for (int i = 0; i < 40; ++i) stats["stat_" + std::to_string(i)] = i * 1000 + 7;
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < n_nodes; ++i)
        nodes.push_back({{"name", "n" + std::to_string(i + 1)},
                         {"address", "127.0." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250)},
                         {"port", port},
                         {"namespaces", {{"bar", {{"statistics", stats}}}, {"test", {{"statistics", stats}}}}},
                         {"faults", {{{"request", "*"}, {"kind", "delay"}, {"arg", delay_ms}}}}});
    return {{"nodes", nodes}};
}

// What info, summary and features read, for `n_nodes` nodes laid out as
// above: service statistics, two namespaces and one XDR datacenter.
inline nlohmann::json info_summary_fixture(int n_nodes, int delay_ms, int port = 0) {
    nlohmann::json stats = {{"objects", 1000},          {"master_objects", 500},
                            {"effective_replication_factor", 2}, {"data_used_bytes", 64000},
                            {"data_total_bytes", 1 << 30}, {"data_avail_pct", 90},
                            {"index_used_bytes", 64000},  {"storage-engine", "device"}};
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < n_nodes; ++i)
        nodes.push_back(
            {{"name", "n" + std::to_string(i + 1)},
             {"address", "127.0." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250)},
             {"port", port},
             {"build", "8.2.0.0"},
             {"statistics", {{"cluster_size", n_nodes}, {"uptime", 100}, {"client_connections", 3}}},
             {"namespaces", {{"bar", {{"statistics", stats}}}, {"test", {{"statistics", stats}}}}},
             {"xdr", {{"dcs", {{"east", {{"statistics", {{"success", 10}, {"lag", 0}}}}}}}}},
             {"faults", {{{"request", "*"}, {"kind", "delay"}, {"arg", delay_ms}}}}});
    return {{"nodes", nodes}};
}

// zvfake serving a fixture, from one process or from several that share it
// (a fixture with every port set), so that a big cluster's fake is not one
// thread answering every node; `nodes` holds (address, port) in fixture
// order, the nodes being named n1, n2, ...
class FakeNodes {
public:
    FakeNodes() = default;
    FakeNodes(const FakeNodes&) = delete;
    FakeNodes& operator=(const FakeNodes&) = delete;
    ~FakeNodes() {
        for (pid_t pid : pids_) kill(pid, SIGTERM);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    void start(const nlohmann::json& fixture, const std::string& tag, int processes = 1) {
        dir_ = std::filesystem::temp_directory_path() / ("zvbench-" + tag + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::string path = dir_ + "/fixture.json";
        std::ofstream(path) << fixture.dump();
        std::string zvfake = std::filesystem::path(ZVSH_BINARY).parent_path() / "zvfake";
        std::vector<std::string> ready;
        for (int k = 0; k < processes; ++k) {
            ready.push_back(dir_ + "/ready-" + std::to_string(k) + ".json");
            std::string log = k == 0 ? log_path() : dir_ + "/requests-" + std::to_string(k) + ".log";
            std::string share = std::to_string(k) + "/" + std::to_string(processes);
            pid_t pid = fork();
            if (pid == 0) {
                // A benchmark that aborts must not leave its nodes running.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                execl(zvfake.c_str(), "zvfake", "--fixture", path.c_str(), "--ready-file", ready.back().c_str(),
                      "--log", log.c_str(), "--share", share.c_str(), nullptr);
                _exit(127);
            }
            pids_.push_back(pid);
        }
        std::vector<nlohmann::json> docs;
        for (const auto& r : ready) {
            for (int i = 0; i < 200 && !std::filesystem::exists(r); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(r);
            if (!in) throw std::runtime_error("zvfake did not start");
            docs.push_back(nlohmann::json::parse(in));
        }
        for (size_t i = 0; i < fixture["nodes"].size(); ++i) {
            const auto& n = docs[i % docs.size()]["nodes"]["n" + std::to_string(i + 1)];
            nodes.emplace_back(n["address"].get<std::string>(), n["port"].get<int>());
        }
    }

    std::vector<std::pair<std::string, int>> nodes;

    // The request log (of the first process): one JSON line per command received.
    std::string log_path() const { return dir_ + "/requests.log"; }
    // Sequential round trips among the commands logged from line `from` on
    // (zvfake numbers each message's trip); and the lines logged so far.
    long long round_trips(size_t from) const {
        std::ifstream in(log_path());
        long long lowest = 0, highest = 0;
        size_t i = 0;
        for (std::string line; std::getline(in, line); ++i) {
            if (i < from || line.empty()) continue;
            long long trip = nlohmann::json::parse(line).value("trip", 0LL);
            if (lowest == 0 || trip < lowest) lowest = trip;
            highest = std::max(highest, trip);
        }
        return lowest == 0 ? 0 : highest - lowest + 1;
    }
    size_t logged() const {
        std::ifstream in(log_path());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

private:
    std::vector<pid_t> pids_;
    std::string dir_;
};

}  // namespace zvbench
