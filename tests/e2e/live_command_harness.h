// Live commands driven in-process: three fake nodes with data, a Cluster
// over them published as the live commands' shared cluster, the output
// object installed, and standard output captured with ports and times
// normalised (same widths, so table layouts stay as printed).
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base_controller.h"
#include "lib/live_cluster/live_cluster_command_controller.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/view/sheet/style_json.h"
#include "lib/view/view.h"
#include "tests/e2e/cluster_harness.h"
#include "tests/support/golden.h"

namespace zv::test {

// Per-node data of the three-node fixture (n3 has the highest id, so it is
// the expected principal). n2 lacks namespace "bar"; "test" is strong
// consistency on n1 only. n1 ships test and bar to datacenter east and test
// to west, n2 test to east, n3 test (with a filter) and bar to east. Index
// idx_a is listed by n1 and n3 with different states.
inline const char* const kLiveNodeData[] = {
    R"({"statistics": {"cluster_size": 3, "uptime": 100, "client_connections": 5},
        "config": {"service": {"proto-fd-max": 15000, "service-threads": 4},
                   "network": {"heartbeat": {"mode": "mesh", "interval": 150}},
                   "security": {"privilege-refresh-period": 300},
                   "logging": {"/var/log/zv.log": {"misc": "info"}}},
        "namespaces": {
          "test": {"statistics": {"objects": 5, "strong-consistency": "true"},
                   "config": {"replication-factor": 2, "default-ttl": 0},
                   "roster": {"roster": ["BB9000000000001"], "pending_roster": [], "observed_nodes": ["BB9000000000001"]},
                   "racks": {"1": ["BB9000000000001"]}, "rack_id": "1",
                   "sindexes": {"idx_a": {"set": "demo", "bin": "a", "state": "RW", "statistics": {"entries": 3}}},
                   "sets": {"demo": {"statistics": {"objects": 3}}, "other": {"statistics": {"objects": 1}}},
                   "bins": {"bin_names": 2, "names": ["a", "b"]}},
          "bar": {"statistics": {"objects": 1}, "config": {"replication-factor": 1, "default-ttl": 0}}},
        "udfs": {"f1.lua": "return 1"},
        "user_agents": [{"user-agent": "MSx6dnNoLTEuMCx1bmtub3du", "count": 2}],
        "xdr": {"config": {"src-id": 1},
                "dcs": {"east": {"config": {"period-ms": 100}, "statistics": {"in_queue": 4},
                                 "namespaces": {"test": {"config": {"bin-policy": "all"}, "statistics": {"lag": 1},
                                                         "filter": {"exp": "e1", "b64_exp": "AA=="}},
                                                "bar": {"config": {"bin-policy": "all"}, "statistics": {"lag": 2}}}},
                        "west": {"config": {"period-ms": 200}, "statistics": {"in_queue": 0},
                                 "namespaces": {"test": {"config": {"bin-policy": "changed"}, "statistics": {"lag": 3}}}}}}})",
    R"({"statistics": {"cluster_size": 3, "uptime": 200, "client_connections": 6},
        "config": {"service": {"proto-fd-max": 20000, "service-threads": 4},
                   "network": {"heartbeat": {"mode": "mesh", "interval": 150}},
                   "security": {"privilege-refresh-period": 300},
                   "logging": {"/var/log/zv.log": {"misc": "info"}}},
        "namespaces": {
          "test": {"statistics": {"objects": 7, "strong-consistency": "false"},
                   "config": {"replication-factor": 2, "default-ttl": 0},
                   "sets": {"demo": {"statistics": {"objects": 4}}}}},
        "xdr": {"config": {"src-id": 2},
                "dcs": {"east": {"config": {"period-ms": 100}, "statistics": {"in_queue": 5},
                                 "namespaces": {"test": {"config": {"bin-policy": "all"}, "statistics": {"lag": 4}}}}}}})",
    R"({"statistics": {"cluster_size": 3, "uptime": 300, "client_connections": 7},
        "config": {"service": {"proto-fd-max": 15000, "service-threads": 8},
                   "network": {"heartbeat": {"mode": "mesh", "interval": 150}},
                   "security": {"privilege-refresh-period": 300},
                   "logging": {"/var/log/zv.log": {"misc": "info"}}},
        "namespaces": {
          "test": {"statistics": {"objects": 6},
                   "config": {"replication-factor": 2, "default-ttl": 0},
                   "sets": {"demo": {"statistics": {"objects": 5}}},
                   "sindexes": {"idx_a": {"set": "demo", "bin": "a", "state": "WO", "statistics": {"entries": 4}},
                                "idx_b": {"set": "demo", "bin": "b", "statistics": {"entries": 1}}}},
          "bar": {"statistics": {"objects": 2}, "config": {"replication-factor": 1, "default-ttl": 0}}},
        "xdr": {"config": {"src-id": 3},
                "dcs": {"east": {"config": {"period-ms": 100}, "statistics": {"in_queue": 6},
                                 "namespaces": {"test": {"config": {"bin-policy": "all"}, "statistics": {"lag": 5},
                                                         "filter": {"exp": "e3", "b64_exp": "AQ=="}},
                                                "bar": {"config": {"bin-policy": "all"}, "statistics": {"lag": 6}}}}}}})",
};

// A fixture of the named nodes with each one's data merged into it.
inline std::string live_fixture_of(const std::vector<std::string>& names, const std::vector<std::string>& node_data) {
    Value fixture = parse_json(FakeCluster::multi_node_fixture(names));
    Value& nodes = fixture["nodes"];
    for (size_t i = 0; i < nodes.size() && i < node_data.size(); ++i) {
        Value data = parse_json(node_data[i]);
        for (const auto& [k, v] : data.as_map()) nodes.as_list()[i][k] = v;
    }
    return fixture.to_json(2);
}

// The three-node fixture with the data above merged into each node.
inline std::string live_fixture(const std::vector<std::string>& node_data = {kLiveNodeData[0], kLiveNodeData[1],
                                                                             kLiveNodeData[2]}) {
    return live_fixture_of({"n1", "n2", "n3"}, node_data);
}

class LiveCommandHarness : public ClusterHarness {
protected:
    void SetUp() override {
        ClusterHarness::SetUp();
        if (IsSkipped()) return;
        terminal::enable_color(false);
        sheet::set_style_json(false);
        BaseController::set_view(std::make_shared<CliView>());
    }
    void TearDown() override {
        reset_process_state();
        sheet::set_style_json(false);
        ClusterHarness::TearDown();
    }

    // Starts the fixture and publishes a cluster built from n1's seed.
    void start(const std::string& fixture = live_fixture()) {
        fc_.start(fixture);
        connect({seed("n1")});
        process_state().default_modes->live.cluster = std::move(cluster_);
    }
    Cluster& cluster() { return *process_state().default_modes->live.cluster; }

    // The titles printed, in order (lines holding "(YYYY-"): the text
    // between the "~" runs of a table title, or a document's "title".
    static std::vector<std::string> titles(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(" (YYYY-");
            if (at == std::string::npos) continue;
            std::string head = line.substr(0, at);
            for (const std::string lead : {"\"title\": \"", "~"})
                if (size_t p = head.rfind(lead); p != std::string::npos) head = head.substr(p + lead.size());
            out.push_back(head.substr(head.find_first_not_of(' ')));
        }
        return out;
    }

    // Runs one operation and returns as soon as it is done: the sockets'
    // idle time-out timers are left for the next run instead of being
    // waited out.
    template <class T>
    T run(asio::awaitable<T> op) {
        return run_sync(io_, std::move(op), RunUntil::Done);
    }
    std::shared_ptr<Cluster> shared() { return process_state().default_modes->live.cluster; }

    // Runs the words through a fresh controller; what it printed, normalised.
    template <class Controller>
    std::string execute(const Words& words) {
        StdoutCapture capture;
        Controller controller;
        expire_cache();
        run(controller.execute(words));
        return normalise(capture.text());
    }

    // "127.0.0.2:41234" -> "127.0.0.2:PORT2"; times -> "YYYY-MM-DD HH:MM:SS UTC".
    std::string normalise(std::string text) const {
        for (const char* name : {"n1", "n2", "n3"}) {
            std::string from = key(name);
            std::string to = fc_.address(name) + ":PORT" + std::string(1, name[1]);
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        static const std::regex time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC)");
        return std::regex_replace(text, time, "YYYY-MM-DD HH:MM:SS UTC");
    }
};

inline void expect_golden(const std::string& actual, const std::string& name) {
    zv::testing::expect_golden(actual, "e2e", name);
}

}  // namespace zv::test
