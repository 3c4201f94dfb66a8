// The raw-info mode lives with the program entry, outside the library, so
// its one source file is compiled into this test directly.
#include "zvsh/zvinfo_mode.cpp"

#include <gtest/gtest.h>

#include "lib/utils/terminal.h"
#include "tests/client/support.h"

namespace zv {
namespace zvinfo_mode_test {

using test::FakeNode;
using test::LogCapture;
using test::LoopbackServer;

// Semicolons and newlines separate commands, and blank pieces vanish. Inside paired quotes both
// are ordinary text and the quotes stay in the piece. A quote without a partner acts as a
// separator itself: a"b;c gives a, b and c.
TEST(ZvinfoCommands, SplitOutsideQuotes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_zvinfo_commands("a;b;;c"), (V{"a", "b", "c"}));
    EXPECT_EQ(split_zvinfo_commands("a\nb"), (V{"a", "b"}));
    EXPECT_EQ(split_zvinfo_commands("set-config:context=service;x=1"), (V{"set-config:context=service", "x=1"}));
    EXPECT_EQ(split_zvinfo_commands("get \"a;b\" 'c\nd';e"), (V{"get \"a;b\" 'c\nd'", "e"}));
    EXPECT_EQ(split_zvinfo_commands("a\"b;c"), (V{"a", "b", "c"}));
    EXPECT_EQ(split_zvinfo_commands(" ; ;\n"), V{});
}

// Gives each test a fresh fake node and server. Exit code and colour are process-wide, so they are
// reset here to keep tests from affecting one another.
class ZvinfoMode : public testing::Test {
protected:
    void SetUp() override {
        node_.replies = {{"build", "8.1.0.0"}, {"namespaces", "test;bar;"}, {"statistics", "a=1;b=2"},
                         {"modules", ""}};
        node_.users = {{"admin", "secret"}};
        server_ = std::make_unique<LoopbackServer>(node_.handler());
        seed_ = Seed{"127.0.0.2", server_->port(), std::nullopt};
        set_exit_code(0);
        terminal::enable_color(false);
    }
    void TearDown() override { set_exit_code(0); }

    // Returns the exit code with whatever reached stdout. Log lines are not part of it; tests that
    // need them use LogCapture.
    std::pair<int, std::string> run(std::optional<std::string> text, std::optional<std::string> user = std::nullopt,
                                    std::string password = "", bool line_sep = false, std::string mode = "INTERNAL") {
        ConnectionSettings connection;
        connection.user = user;
        connection.password = password;
        connection.auth_mode = mode;
        testing::internal::CaptureStdout();
        int rc = test::run_sync(execute_zvinfo_commands(text, seed_, connection, line_sep));
        return {rc, testing::internal::GetCapturedStdout()};
    }

    // Declared before the server so that it is destroyed after it, since the server's handler
    // works on this node.
    FakeNode node_;
    std::unique_ptr<LoopbackServer> server_;
    Seed seed_;
};

TEST_F(ZvinfoMode, PrintsEachReply) {
    auto [rc, out] = run("build; 'namespaces' ;bogus;modules", "admin", "secret");
    EXPECT_EQ(rc, 0);
    // The reply's last semicolon is dropped. An unknown command prints its error and three
    // newlines, the empty modules reply adds the fourth, and neither changes the exit code.
    EXPECT_EQ(out, "8.1.0.0\ntest;bar\nError: Invalid command 'bogus'\n\n\n\n");
    EXPECT_EQ(node_.logins, 1);
    // Each command travels as its own request, stripped of blanks and quotes, over a single login.
    EXPECT_EQ(node_.info_requests, (std::vector<std::string>{"build\n", "namespaces\n", "bogus\n", "modules\n"}));
}

TEST_F(ZvinfoMode, LineSeparatorAndColour) {
    terminal::enable_color(true);
    auto [rc, out] = run("statistics;nope", std::nullopt, "", /*line_sep=*/true);
    // Switched off before the checks so that the setting cannot leak into later tests.
    terminal::enable_color(false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "a=1\nb=2\n\x1b[31;91mError: Invalid command 'nope'\x1b[0m\n\n\n");
}

TEST_F(ZvinfoMode, NoTextSendsHeaderOnlyRequest) {
    auto [rc, out] = run(std::nullopt);
    EXPECT_EQ(rc, 0);
    // Without text one request with an empty body is sent, and the replies come back as a numbered
    // listing.
    EXPECT_EQ(node_.info_requests, (std::vector<std::string>{""}));
    EXPECT_NE(out.find("1 :  build\n     8.1.0.0\n"), std::string::npos) << out;
    auto [rc2, out2] = run(";;");
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(out2, "");
    // The one connection counted belongs to the first run.
    EXPECT_EQ(server_->accepted(), 1);  // separators only: no connection
}

TEST_F(ZvinfoMode, ConnectAndLoginFailures) {
    LogCapture logs;
    auto [rc, out] = run("build", "admin", "wrong");
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(logs.contains("Login failed : No credential or bad credential.")) << testing::PrintToString(logs.lines());
    EXPECT_EQ(out, "");

    // Clears the code left by the previous failure so that each case starts from 0.
    set_exit_code(0);
    int port;
    {
        // Opening and destroying a server yields a port that was just free, so the connect is
        // refused.
        LoopbackServer gone([](test::Conn&) {});
        port = gone.port();
    }
    seed_ = Seed{"127.0.0.2", port, std::nullopt};
    auto [rc2, out2] = run("build");
    EXPECT_EQ(rc2, 1);
    EXPECT_TRUE(logs.contains("Not able to connect any cluster with ('127.0.0.2', " + std::to_string(port) + ", None)."));

    set_exit_code(0);
    // The .invalid domain is reserved and never resolves.
    seed_ = Seed{"no-such-host.invalid", 3000, "zvnode"};
    auto [rc3, out3] = run("build");
    EXPECT_EQ(rc3, 1);
    EXPECT_TRUE(logs.contains("Error: Failed to resolve 'no-such-host.invalid'"));
}

TEST_F(ZvinfoMode, ExternalWithoutTlsSendsNoPassword) {
    LogCapture logs;
    auto [rc, out] = run("build", "admin", "secret", false, "EXTERNAL");
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(logs.contains("TLS is required for authentication mode: EXTERNAL"));
    // The mode is rejected before any login reaches the node, so the password stays local.
    EXPECT_EQ(node_.logins, 0);
}

}  // namespace zvinfo_mode_test
}  // namespace zv
