// One fake node of a chosen build and data, reached through a live Node,
// with the request texts each call sent read back from the fake's log.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/cluster_harness.h"

namespace zv::test {

class NodeFamilyHarness : public ClusterHarness {
protected:
    // Starts one node "n1" of `build`; `data_json` is the node's data keys
    // without braces ("\"statistics\": {...}, ..."), possibly empty.
    // A node of the same build and data already running is reused.
    Node& start_node(const std::string& build, const std::string& data_json = "") {
        if (fc_.running() && node_ && started_ == build + data_json) {
            mark();
            return *node_;
        }
        started_ = build + data_json;
        if (fc_.running()) fc_.stop();
        cluster_.reset();
        fresh_context();
        std::string node = R"({"name": "n1", "address": "127.0.0.2", "port": 0, "node_id": "BB9000000000001", "build": ")" +
                           build + "\"" + (data_json.empty() ? "" : ", " + data_json) + "}";
        fc_.start(R"({"nodes": [)" + node + "]}");
        Cluster& c = connect({seed("n1")});
        node_ = c.nodes().begin()->second.get();
        mark();
        return *node_;
    }

    // Forgets what was sent so far (and the reply cache).
    void mark() {
        marked_ = fc_.requests("n1").size();
        expire_cache();
    }
    // The info request texts sent since the last mark, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        auto log = fc_.requests("n1");
        for (size_t i = marked_; i < log.size(); ++i)
            // "node" is the pool's check of a reused socket, not the call's own.
            if (log[i].proto == "info" && log[i].request != "node") out.push_back(log[i].request);
        return out;
    }
    // Runs one call from a fresh mark and returns its value; the loop stops
    // when the call ends, not when it is idle: a socket's time-out timer
    // outlives each exchange, and waiting for it would add the node's whole
    // time-out to every call.
    Value call(asio::awaitable<Value> op) {
        mark();
        return run_sync(io_, std::move(op), RunUntil::Done);
    }

    Node* node_ = nullptr;
    std::string started_;
    size_t marked_ = 0;
};

}  // namespace zv::test
