// Names a node sends that a terminal would act on (screen clears, resets, C1
// controls, title changes, NUL): the real zvsh against zvfake shows them
// visibly in every table, keeps JSON's own escapes and leaves raw-info mode
// raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

namespace zv {
namespace hostile_names_test {

using test::FakeCluster;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

// One node with one namespace; the `escapes` fault adds the hostile
// statistic and configuration names. (A namespace name with a control
// character is never sent back to the node, so none is queried here.)
const char* kFixture = R"({"nodes": [{"name": "n1", "build": "8.1.0.0",
    "statistics": {"cluster_size": 1, "uptime": 10},
    "config": {"service": {"proto-fd-max": 15000}},
    "namespaces": {"test": {"statistics": {"objects": 5}, "config": {"replication-factor": 2}}}}]})";

// The names as the fault sends them, and as a table must show them.
const std::vector<std::pair<std::string, std::string>> kNames = {
    {"\x1b[2Jclear_screen", "\\x1b[2Jclear_screen"},
    {"\x1b" "creset", "\\x1bcreset"},
    {"\xc2\x9b" "31mc1_csi", "\\xc2\\x9b31mc1_csi"},
    {"\x1b[?1049halt_screen\x07", "\\x1b[?1049halt_screen\\x07"},
    {std::string("nul\0name", 8), "nul\\x00name"},
};

// Bytes no table may hold when the names come from outside: C0 controls
// other than the line feed, DEL, and (unless `c1_allowed`, as JSON may
// write them) the C1 controls in UTF-8.
std::string first_control(const std::string& text, bool c1_allowed = false) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool c1 = !c1_allowed && c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if ((c < 0x20 && c != '\n') || c == 0x7f || c1)
            return "byte " + std::to_string(c) + " at " + std::to_string(i) + " in:\n" + text;
    }
    return "";
}

class HostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        fc_ = std::make_unique<FakeCluster>(kFixture);
        for (const char* request : {"statistics", "get-config:context=service", "namespace/*",
                                    "get-config:context=namespace*"})
            ASSERT_EQ(fc_->control(std::string("fault n1 ") + request + " escapes"), "ok");
    }

    RunResult run(const std::vector<std::string>& args) const {
        RunOptions o;
        o.env["HOME"] = home_.path();
        std::vector<std::string> all = {"--no-config-file", "-h", fc_->seed("n1")};
        all.insert(all.end(), args.begin(), args.end());
        return test::run_zvsh(all, o);
    }

    std::unique_ptr<FakeCluster> fc_;
    TempDir home_;
};

TEST_F(HostileNames, EveryTableShowsThemVisibly) {
    struct Case {
        std::string command;
        std::vector<std::string> also;  // further texts the output must hold
    };
    const std::vector<Case> cases = {
        {"show statistics service", {"Service Statistics"}},
        {"show statistics service --flip", {"Service Statistics"}},
        {"show config service", {"Service Configuration"}},
        {"show config service --flip", {"Service Configuration"}},
        {"show statistics namespace", {"test Namespace Statistics"}},
        {"show config namespace --flip", {"test Namespace Configuration"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RunResult r = run({"-e", c.command});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(first_control(r.out), "");
        for (const auto& [sent, shown] : kNames) EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
        for (const std::string& text : c.also) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    }
}

TEST_F(HostileNames, JsonKeepsItsOwnEscapesAndRawInfoStaysRaw) {
    RunResult json = run({"-j", "-e", "show statistics service"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(first_control(json.out, true), "");
    for (const std::string escaped : {"\\u001b[2Jclear_screen", "\\u001bcreset", "\\u001b[?1049halt_screen\\u0007",
                                      "nul\\u0000name"})
        EXPECT_NE(json.out.find(escaped), std::string::npos) << json.out;

    RunResult raw = run({"--zvinfo-mode", "-e", "statistics"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    for (const auto& [sent, shown] : kNames) EXPECT_NE(raw.out.find(sent + "="), std::string::npos) << raw.out;
}

}  // namespace hostile_names_test
}  // namespace zv
