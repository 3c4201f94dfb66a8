// The live mode end to end: the real zvsh against fake clusters, in
// single-command runs and, for the prompt, under tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lib/utils/base64.h"
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/tmux.h"

namespace zv {
namespace live_root_test {

using test::FakeCluster;
using test::RunOptions;
using test::RunResult;
using test::read_file;
using test::TempDir;

// The help texts as printed (the text and the line feed after it).
const char* kRootHelp = R"(
A tool for interacting with your Zorvan cluster. Color legend for the Node
column of 'info' and 'show' output: a node shown in green (node name and Node ID
prefixed with *) is the cluster's expected principal (the node with the highest
node ID among the nodes zvsh is connected to, which may differ from the actual
cluster principal when not connected to every node); a node shown in cyan
(prefixed with @) is the local self node that zvsh connected from.

Usage:   COMMAND

Commands:

    Default         Print this help message
    collectinfo     Collects cluster info, system stats, and zorvan conf file for local node
    collectlogs     Collects cluster logs
    disable         Exits privileged mode
    enable          Enters privileged mode
    exit            Terminate session
    features        Lists the features in use in a running Zorvan cluster
    info            Provides summary tables for various aspects of Zorvan functionality
    manage          Administrative tasks like managing users, roles, udf, and sindexes
    pager           Turn terminal pager on or off
    show            A collection of commands used to display information about the Zorvan cluster
    summary         Displays summary of Zorvan cluster
    watch           Runs a command for a specified pause and iterations
    zvinfo          Provides raw access to the info protocol

Run 'help COMMAND' for more information on a command.

)";

const char* kPagerHelp = R"(
Turn terminal pager on or off.

Usage:  pager COMMAND

Commands:

    Default     Print this help message
    off         Disables paging and prints output normally
    on          Enables output paging. Similar to linux 'less'
    scroll      Display output in scrolling mode

Run 'help pager COMMAND' for more information on a command.

)";

const char* kExitHelp = "\nTerminate session.\n\nUsage:  exit \n\n";

std::string cluster_fixture() { return FakeCluster::multi_node_fixture({"n1", "n2", "n3"}); }

RunResult run_live(const FakeCluster& fc, const std::vector<std::string>& args, const TempDir& home,
                   const std::string& input = "") {
    RunOptions o;
    o.env["HOME"] = home.path();
    o.input = input;
    std::vector<std::string> all = {"--no-config-file", "-h", fc.seed("n1")};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_zvsh(all, o);
}

// The version the binary reports.
std::string zvsh_version() {
    std::string version = test::run_zvsh({"-V"}).out;
    version = version.substr(version.find("Version ") + 8);
    return version.substr(0, version.find('\n'));
}

// The watch header with its time made fixed.
std::string without_times(const std::string& text) {
    static const std::regex time(R"(\[ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ')");
    return std::regex_replace(text, time, "[ <time> '");
}

class LiveRoot : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        fc.start(cluster_fixture());
    }
    FakeCluster fc;
    TempDir home;
};

TEST_F(LiveRoot, HelpPrintsTheRootHelp) {
    auto r = run_live(fc, {"-e", "help"}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRootHelp);
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    // Every node learns who is asking: format 1, the program and version, the user.
    std::string version = zvsh_version();
    for (const char* n : {"n1", "n2", "n3"}) {
        std::vector<std::string> agents;
        for (const auto& req : fc.requests(n))
            if (req.request.rfind("user-agent-set:value=", 0) == 0) agents.push_back(base64_decode(req.request.substr(21)));
        EXPECT_EQ(agents, std::vector<std::string>{"1,zvsh-" + version + ",unknown"}) << n;
    }
    // A word that names no command prints the same help, as a shortened enable does.
    EXPECT_EQ(run_live(fc, {"-e", "help nothing"}, home).out, r.out);
    EXPECT_EQ(run_live(fc, {"-e", "en"}, home).out, r.out);
}

TEST_F(LiveRoot, CommandFailures) {
    struct Case {
        std::string line, out, err;
    };
    const std::vector<Case> cases = {
        {"pager foo", kPagerHelp, "ERROR: foo: command not found.\n"},
        {"watch 2", "", "ERROR: Watch requires a single command argument\n"},
        {"watch --no-diff", "", "ERROR: Watch requires a single command argument\n"},
        {"e", "", "ERROR: Ambiguous command: 'e' may be enable or exit.\n"},
        // The first word is no number: "5 help exit" is the command, which
        // fails and ends the watch after its closing empty line.
        {"watch --no-diff 5 help exit", "\n", "ERROR: 5 help exit: command not found.\n"},
    };
    for (const Case& c : cases) {
        auto r = run_live(fc, {"-e", c.line}, home);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.line << ": " << r.err;
    }
}

// Three nodes with service statistics, so that tables have rows.
class LiveOutput : public LiveRoot {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        std::string fixture = cluster_fixture();
        const std::string anchor = "\"peers-generation\": \"1\"";
        for (size_t at = fixture.find(anchor); at != std::string::npos; at = fixture.find(anchor, at + 80))
            fixture.insert(at, "\"statistics\": \"cluster_size=3;uptime=500;client_connections=7\", ");
        fc.start(fixture);
    }
};

// With standard output not a terminal no pager runs, and the bytes printed
// are the same whether paging is on or off.
TEST_F(LiveOutput, PagingOnOrOffPrintsTheSameBytesOffATerminal) {
    for (const std::string command : {"show statistics service", "help exit", "show config service"}) {
        auto off = run_live(fc, {"-e", "pager off; " + command}, home);
        auto on = run_live(fc, {"-e", "pager on; " + command}, home);
        auto scroll = run_live(fc, {"-e", "pager scroll; " + command}, home);
        EXPECT_EQ(off.status, 0) << command << "\n" << off.err;
        EXPECT_EQ(on.status, 0) << command << "\n" << on.err;
        auto body = [](const std::string& out) {  // without the first header (it names the mode) and times
            static const std::regex title_time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)");
            size_t second = out.find("\n~~~ ", 1);
            return std::regex_replace(second == std::string::npos ? out : out.substr(second), title_time, "<time>");
        };
        if (command == "show statistics service") { EXPECT_NE(off.out.find("client_connections"), std::string::npos) << off.out; }
        EXPECT_EQ(without_times(body(on.out)), without_times(body(off.out))) << command;
        EXPECT_EQ(without_times(body(scroll.out)), without_times(body(off.out))) << command;
    }
}

// Output that cannot be written (standard output or the -o file on a full
// device) is an error with its cause, never a silent success.
TEST_F(LiveOutput, OutputOnAFullDeviceIsAnError) {
    struct Case {
        std::string args;  // shell text after the binary
        int status;
    };
    const std::string base = std::string(ZVSH_BINARY) + " --no-config-file -h " + fc.seed("n1");
    const std::vector<Case> cases = {
        {"-e 'show statistics service' > /dev/full", 2},
        {"-e 'help exit; show config service' > /dev/full", 2},
        {"-e 'help exit' -o /dev/full", 2},
        {"-e 'help exit' -o /dev/full --json", 2},
        {"--zvinfo-mode -e 'build' > /dev/full", 2},
        // Interactive: the banner is lost during start-up.
        {"< /dev/null > /dev/full", 1},
    };
    for (const Case& c : cases) {
        RunOptions o;
        o.env["HOME"] = home.path();
        auto r = test::run_program("/bin/bash", {"-c", base + " " + c.args}, o);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find("ERROR: Cannot write the output: [Errno 28] No space left on device\n"), std::string::npos)
            << c.args << "\n" << r.err;
    }
}

TEST_F(LiveRoot, EnableIgnoresOtherWordsAndTheNextCommandRuns) {
    auto r = run_live(fc, {"-e", "enable x y; pager; disable; help exit"}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n~~~ enable x y ~~~\n\n~~~ pager ~~~\n" + std::string(kPagerHelp) +
                         "\n~~~ disable ~~~\n\n~~~ help exit ~~~\n" + kExitHelp);
}

TEST_F(LiveRoot, WatchRunsTheCommandAndCountsIterations) {
    auto header = [](int i) { return "[ <time> 'help exit' sleep: 0.0s iteration: " + std::to_string(i) + " ]\n"; };
    std::string block = std::string(kExitHelp) + "\n";
    struct Case {
        std::string line, out;
    };
    const std::vector<Case> cases = {
        {"watch 0 2 help exit", header(1) + block + header(2) + block + "\n"},
        {"watch 0 -2 help exit", header(1) + block + "\n"},  // a negative count runs once
        {"watch 0 1 --no-diff help exit", header(1) + block + "\n"},
    };
    for (const Case& c : cases) {
        auto r = run_live(fc, {"-e", c.line}, home);
        EXPECT_EQ(r.status, 0) << c.line << ": " << r.err;
        EXPECT_EQ(without_times(r.out), c.out) << c.line;
    }
}

TEST(LiveStartup, ASeedThatAnswersNothingLeavesTheShellNotConnected) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(FakeCluster::multi_node_fixture({"n1"}));
    ASSERT_EQ(fc.control("fault * * noanswer"), "ok");
    TempDir home;
    std::string message = "ERROR: Not able to connect any cluster with [('127.0.0.2', " +
                          std::to_string(fc.port("n1")) + ", None)].\n";
    auto single = run_live(fc, {"--timeout", "1", "-e", "help"}, home);
    EXPECT_EQ(single.status, 2);
    EXPECT_EQ(single.out, "");
    EXPECT_NE(single.err.find(message), std::string::npos) << single.err;

    auto interactive = run_live(fc, {"--timeout", "1"}, home, "help\n");
    EXPECT_EQ(interactive.status, 1);
    EXPECT_NE(interactive.err.find(message), std::string::npos) << interactive.err;
    EXPECT_EQ(interactive.out.find("Found"), std::string::npos) << interactive.out;
}

// A cluster that starts with both peer warnings: n2 sees no peers, and n1
// remembers a node that is gone.
class WarnedStartup : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        fc.start(cluster_fixture());
        ASSERT_EQ(fc.control("set n1 alumni-clear-std 1,{port},[[BB9000000000009,,[127.0.0.9:3000]]]"), "ok");
        ASSERT_EQ(fc.control("set n2 peers-clear-std 1,{port},[]"), "ok");
    }
    FakeCluster fc;
    TempDir home;
};

TEST_F(WarnedStartup, NodesReportedDownAndNodesThatCannotSeeTheirPeersAreWarned) {
    auto r = run_live(fc, {}, home, "exit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: Some nodes are unable to connect to other nodes in the cluster. " + fc.seed("n2") +
                         "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("WARNING: Some nodes have become unreachable by other nodes in the cluster. Check their "
                         "peers lists: 127.0.0.9:3000\n"),
              std::string::npos)
        << r.err;
    // The shell is connected: its greeting follows the warnings' empty line.
    EXPECT_NE(r.out.find("\n\nFound 3 nodes\nOnline:  "), std::string::npos) << r.out;
}

TEST_F(WarnedStartup, OnATerminalTheBannerIsBoldThenPlainAndTheWarningsYellow) {
    test::PtySession t(ZVSH_BINARY, {"--no-config-file", "-h", fc.seed("n1")},
                       {{"HOME", home.path()}, {"TERM", "xterm"}});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Admin> ")) << t.output();
    t.send("exit\r");
    EXPECT_EQ(t.wait_exit(), 0) << t.output();
    // Byte for byte as the terminal got them: the banner bold and closed,
    // each warning yellow from its label on, the greeting plain.
    const std::string yellow = "\x1b[33;93m", off = "\x1b[0m";
    std::string head = "Seed:        [('127.0.0.2', " + std::to_string(fc.port("n1")) + ", None)]\r\n"
                       "Config_file: None\r\n"
                       "\x1b[1mZorvan Interactive Shell, version " + zvsh_version() + "\x1b[0;m\r\n\r\n" +
                       yellow + "WARNING: " + yellow +
                       "Some nodes are unable to connect to other nodes in the cluster. " + fc.seed("n2") + off + off +
                       "\r\n" +
                       yellow + "WARNING: " + yellow +
                       "Some nodes have become unreachable by other nodes in the cluster. "
                       "Check their peers lists: 127.0.0.9:3000" + off + off + "\r\n"
                       "\r\nFound 3 nodes\r\nOnline:  ";
    const std::string& s = t.output();
    ASSERT_EQ(s.substr(0, head.size()), head);
    const std::string prompt = "\x1b[1m\x1b[1;32;92mAdmin> \x1b[0;32;92m\x1b[0m";
    size_t at = s.find(prompt, head.size());
    ASSERT_NE(at, std::string::npos) << s;
    // Between them only the node list and readline's own bracketed-paste switch.
    static const std::regex rest(R"(((127\.0\.0\.[234]:\d+), ){2}127\.0\.0\.[234]:\d+\r\n\r\n(\x1b\[\?2004h)?)");
    EXPECT_TRUE(std::regex_match(s.substr(head.size(), at - head.size()), rest)) << s;
}

TEST_F(LiveRoot, InteractiveGreetingPromptsWatchAndPager) {
    std::string command =
        "HOME='" + home.path() + "' " + std::string(ZVSH_BINARY) + " --no-config-file -h " + fc.seed("n1");
    test::TmuxSession t("zvsh-live", command, 120, 50);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
    EXPECT_NE(t.screen().find("Zorvan Interactive Shell, version "), std::string::npos);
    // The nodes are listed in the order the crawl filed them.
    static const std::regex greeting(
        R"(Found 3 nodes\nOnline:  (127\.0\.0\.[234]:\d+)(, 127\.0\.0\.[234]:\d+){2}\n\nAdmin>)");
    std::string s = t.screen();
    EXPECT_TRUE(std::regex_search(s, greeting)) << s;
    for (const char* n : {"n1", "n2", "n3"}) EXPECT_NE(s.find(fc.seed(n)), std::string::npos) << s;
    EXPECT_NE(t.screen(true).find("92mAdmin>"), std::string::npos);  // green

    t.keys("'enable' Enter");
    ASSERT_TRUE(t.wait_for("Admin+>")) << t.screen();
    EXPECT_NE(t.screen(true).find("91mAdmin+>"), std::string::npos);  // red
    t.keys("'disable' Enter");
    ASSERT_TRUE(t.wait_for("Admin+> disable\nAdmin>")) << t.screen();

    t.keys("'watch 1 2 help exit' Enter");
    ASSERT_TRUE(t.wait_for("'help exit' sleep: 1.0s iteration: 2 ]\n\nTerminate session.")) << t.screen();
    ASSERT_TRUE(t.wait_for("Usage:  exit\n\n\n\nAdmin>")) << t.screen();

    // Ctrl-C ends a watch quietly and the rest of the line runs.
    t.keys("'watch 0.2 help disable; help enable' Enter");
    ASSERT_TRUE(t.wait_for("'help disable' sleep: 0.2s iteration: 2 ]")) << t.screen();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("Enters privileged mode, which allows")) << t.screen();
    EXPECT_EQ(t.screen().find("ERROR"), std::string::npos) << t.screen();

    // With the pager on, help goes through less.
    t.keys("'pager on' Enter");
    t.keys("'help exit' Enter");
    ASSERT_TRUE(t.wait_for("(END)")) << t.screen();
    t.keys("q");
    t.keys("'exit' Enter");  // reaches the shell only once less has ended
    ASSERT_TRUE(t.gone());
}

}  // namespace live_root_test
}  // namespace zv
