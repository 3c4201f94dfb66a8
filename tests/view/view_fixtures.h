// An in-memory cluster for the output-method tests: three nodes, the first
// the expected principal and the second the node on this host; a selection
// narrows names and ids like the live cluster does. Also the golden-file
// comparison shared by the view tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/view/cluster_like.h"
#include "lib/view/sheet/style_json.h"
#include "lib/view/view.h"
#include "tests/support/golden.h"

namespace zv::testing {

class FakeClusterLike : public ClusterLike {
public:
    struct FakeNode {
        std::string key, name, id, ip;
    };
    std::vector<FakeNode> nodes{{"10.0.0.1:3000", "node1.local:3000", "A1", "10.0.0.1"},
                                {"10.0.0.2:3000", "node2.local:3000", "B2", "10.0.0.2"},
                                {"10.0.0.3:3000", "node3.local:3000", "C3", "10.0.0.3"}};
    std::string principal = "A1";
    std::string self_node = "B2";

    NodeDict<std::string> get_node_names(const OutputNodeSelection& s) override { return pick(s, &FakeNode::name); }
    NodeDict<std::string> get_node_ids(const OutputNodeSelection& s) override { return pick(s, &FakeNode::id); }
    std::string get_expected_principal() override { return principal; }
    std::string get_self_node() override { return self_node; }
    NodeDict<std::string> get_node_sock_names() override { return pick(std::nullopt, &FakeNode::key); }
    std::vector<std::string> get_node_ips(const std::string& key) override {
        for (const auto& n : nodes)
            if (n.key == key) return {n.ip};
        return {};
    }

private:
    NodeDict<std::string> pick(const OutputNodeSelection& s, std::string FakeNode::*field) const {
        NodeDict<std::string> out;
        bool all = !s || s->empty() || (s->size() == 1 && s->front() == "all");
        for (const auto& n : nodes) {
            bool chosen = all;
            if (!all)
                for (const auto& w : *s) chosen = chosen || w == n.key || w == n.id || w == n.name;
            if (chosen) out.set(n.key, n.*field);
        }
        return out;
    }
};

// Colour off, tables 100 columns wide, JSON off, plain pager.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        terminal::enable_color(false);
        sheet::set_style_json(false);
        CliView::set_pager(CliView::NO_PAGER);
        ::setenv("COLUMNS", "100", 1);
        ::setenv("LINES", "48", 1);
    }
    void TearDown() override {
        terminal::enable_color(false);
        sheet::set_style_json(false);
        CliView::set_pager(CliView::NO_PAGER);
        CliView::set_scroll_pause(nullptr);
    }
    // What `f` prints through the output stream.
    template <class F>
    static std::string printed(F&& f) {
        StdoutCapture capture;
        f();
        return capture.text();
    }
    FakeClusterLike cluster;
};

inline Value map_of(std::initializer_list<Map::Entry> entries) { return Value(Map(entries)); }

inline void expect_golden(const std::string& actual, const std::string& name) {
    expect_golden(actual, "view", name);
}

}  // namespace zv::testing
