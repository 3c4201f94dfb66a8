// What the privileged-command tests share: the real zvsh run against fake
// nodes, the requests each run sent read back from the nodes' log, and the
// typed confirmation answered through a pipe.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

namespace zv::test {

class ManageHarness : public ::testing::Test {
protected:
    void SetUp() override { ZV_REQUIRE_FAKE_NODES(); }

    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        std::vector<std::string> all = {"--no-config-file", "-h", fc.seed(seed_node)};
        all.insert(all.end(), login.begin(), login.end());
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    RunResult run(const std::vector<std::string>& extra, const std::string& input = "") {
        RunOptions o;
        o.env["HOME"] = home.path();
        o.input = input;
        return run_zvsh(args(extra), o);
    }
    RunResult enabled(const std::string& line, const std::string& input = "") {
        return run({"--enable", "-e", line}, input);
    }
    // The requests (of one node) after the log position `from`, without the
    // ones every run makes (logins, discovery, builds, user agent).
    std::vector<LoggedRequest> commands_since(size_t from, const std::string& node = "") const {
        static const std::regex background(
            R"(^(LOGIN|AUTHENTICATE|node|build|peers-.*|alumni-.*|service-.*|admin-.*|connection|user-agent-set:.*|features|cluster-name|)$)");
        std::vector<LoggedRequest> out;
        auto all = fc.requests();
        for (size_t i = from; i < all.size(); ++i)
            if ((node.empty() || all[i].node == node) && !std::regex_match(all[i].request, background))
                out.push_back(all[i]);
        return out;
    }
    size_t log_size() const { return fc.requests().size(); }
    size_t count(const std::string& request, size_t from, const std::string& node = "") const {
        size_t n = 0;
        for (const auto& q : commands_since(from, node)) n += q.request.rfind(request, 0) == 0;
        return n;
    }

    // The last confirmation token shown in `text`.
    static std::string token_in(const std::string& text) {
        static const std::regex token(
            R"(Confirm that you want to proceed by typing (?:\x1b\[[0-9;]*m)*([0-9a-fx]{6})(?:\x1b\[[0-9;]*m)*, or cancel by typing anything else\.)");
        std::string last;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
            last = (*it)[1];
        return last;
    }
    static constexpr const char* kConfirmEnd = "or cancel by typing anything else.\n";

    // The line started after `enable_line` with standard input left open.
    std::unique_ptr<RunningProgram> prompted(const std::string& line, const std::string& enable_line = "enable --warn") {
        RunOptions o;
        o.env["HOME"] = home.path();
        o.keep_input_open = true;
        return std::make_unique<RunningProgram>(ZVSH_BINARY, args({"-e", enable_line + "; " + line}), o);
    }
    // Runs the line with standard input left open; `answer` turns the token
    // shown into the line typed back (none: close the input instead).
    RunResult answered(const std::string& line, const std::function<std::optional<std::string>(std::string)>& answer,
                       const std::string& enable_line = "enable --warn") {
        auto p = prompted(line, enable_line);
        std::optional<std::string> typed = answer(token_in(p->read_output_until(kConfirmEnd)));
        if (typed)
            p->send_input(*typed + "\n");
        else
            p->close_input();
        return p->wait();
    }
    // Answers the challenge with its own token.
    RunResult confirmed(const std::string& line, const std::string& enable_line = "enable --warn") {
        return answered(line, [](std::string t) { return std::optional<std::string>(t); }, enable_line);
    }

    FakeCluster fc;
    TempDir home;
    std::string seed_node = "n1";
    std::vector<std::string> login = {"-U", "admin", "-P", "secret"};
};

}  // namespace zv::test
