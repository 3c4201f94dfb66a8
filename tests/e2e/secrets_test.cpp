// Secrets typed in commands, end to end: the real binary against a fake
// node. No error line, debug line, header or history file shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace zv {
namespace secrets_test {

using test::FakeCluster;
using test::read_file;
using test::RunOptions;
using test::TempDir;

const std::vector<std::string> kSecrets = {"s3cr3t", "hunter2", "k3yp4ss", "w4tch", "unb4l"};

void expect_no_secret(const std::string& where, const std::string& text, const std::string& label) {
    for (const std::string& s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << label << " " << where << ":\n" << text;
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        fc.start(FakeCluster::multi_node_fixture({"n1"}));
    }
    FakeCluster fc;
    TempDir home;
};

TEST_F(Secrets, ErrorDebugAndHeaderLinesShowThemMasked) {
    struct Case {
        std::string line;    // "--enable|" first: a privileged run
        std::string masked;  // what the output or an error line shows
    };
    const std::vector<Case> cases = {
        // Not privileged: refused without echoing the words.
        {"manage acl create user bob password s3cr3t", "privileged mode"},
        // Words a deeper controller does not know, echoed in its error.
        {"--enable|manage acl create usr bob password s3cr3t", "usr bob password ****: command not found."},
        {"--enable|man acl bogus user bob password s3cr3t", "bogus user bob password ****: command not found."},
        {"--enable|manage acl change-passwd user bob old s3cr3t new hunter2",
         "change-passwd user bob old **** new ****: command not found."},
        {"--enable|manage acl create user bob password s3cr3t", "Failed to create user"},
        {"pager --ssh-pwd hunter2", "--ssh-pwd ****: command not found."},
        {"nosuchcommand --ssh-key-pwd k3yp4ss", "--ssh-key-pwd ****"},
        // The watch header.
        {"--enable|watch 0 1 manage acl create user bob password w4tch", "'manage acl create user bob password ****'"},
        // A command header.
        {"--enable|help exit; manage acl create user bob password 's3cr3t'", "~~~ acl create user bob password **** ~~~"},
    };
    for (const Case& c : cases) {
        for (bool debug : {false, true}) {
            RunOptions o;
            o.env["HOME"] = home.path();
            std::string line = c.line;
            std::vector<std::string> args = {"--no-config-file", "-h", fc.seed("n1")};
            if (line.starts_with("--enable|")) {
                args.push_back("--enable");
                line = line.substr(9);
            }
            args.insert(args.end(), {"-e", line});
            if (debug) args.push_back("--debug");
            auto r = test::run_zvsh(args, o);
            const std::string label = c.line + (debug ? " (--debug)" : "");
            EXPECT_EQ(r.status, 2) << label << "\n" << r.err;
            EXPECT_NE((r.out + r.err).find(c.masked), std::string::npos) << label << "\n" << r.out << r.err;
            expect_no_secret("stderr", r.err, label);
            expect_no_secret("stdout", r.out, label);
        }
    }
}

// Every kind of line typed at the prompt: those with a secret stay out of
// the history file, the others are kept.
TEST_F(Secrets, TheHistoryFileKeepsNoLineWithASecret) {
    const std::vector<std::string> secret_lines = {
        "manage acl create user bob password s3cr3t",
        "watch 1 1 manage acl create user bob password w4tch",
        "manage acl create user bob password \"unb4l",
        "help exit --ssh-pwd hunter2",
        "help; show x --ssh-key-pwd k3yp4ss",
    };
    std::string command = "HOME='" + home.path() + "' " + std::string(ZVSH_BINARY) + " --no-config-file -h " +
                          fc.seed("n1");
    test::TmuxSession t("zvsh-secrets", command, 200, 50);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
    for (const std::string& line : secret_lines) {
        std::string quoted;
        for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        t.keys("-l '" + quoted + "'");
        t.keys("Enter");
    }
    t.keys("'help exit' Enter");
    ASSERT_TRUE(t.wait_for("Terminate session.")) << t.screen();
    t.keys("'exit' Enter");
    ASSERT_TRUE(t.gone());
    std::string history = read_file(home.path() + "/.zorvan/admin_live_cluster_history");
    EXPECT_NE(history.find("help exit"), std::string::npos) << history;
    expect_no_secret("history", history, "history");
}

// How often `needle` stands in the readable memory of a running process.
size_t copies_in_memory(int pid, const std::string& needle) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        std::string bytes(to - from, '\0');
        mem.clear();
        mem.seekg(static_cast<std::streamoff>(from));
        if (!mem.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) continue;
        for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++count;
    }
    return count;
}

// While the shell runs logged in: the password given with -P is gone from
// its command line, kept once in its memory, and no core dump is possible.
TEST_F(Secrets, OnePasswordCopyNoCoreDumpsAndACleanCommandLine) {
#if defined(ZV_ADDRESS_SANITIZED)
    GTEST_SKIP() << "an address-sanitized process reserves terabytes of shadow memory: no scan reads it whole";
#endif
    const std::string password = "Zq7!unique-pass-4711";
    FakeCluster users(FakeCluster::multi_node_fixture(
        {"n1"}, "{\"users\":[{\"user\":\"admin\",\"password_hash\":\"" + FakeCluster::password_hash(password) +
                    "\",\"roles\":[\"sys-admin\"]}]}"));
    RunOptions o;
    o.env["HOME"] = home.path();
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-P", password}, {"-P" + password}, {"--password=" + password}}) {
        std::vector<std::string> args = {"--no-config-file", "-h", users.seed("n1"), "-U", "admin"};
        args.insert(args.end(), form.begin(), form.end());
        args.insert(args.end(), {"-e", "watch 5 2 help exit"});
        test::RunningProgram zvsh(ZVSH_BINARY, args, o);
        // Wait for the first watch iteration: logged in and running.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            bool logged_in = false;
            for (const auto& r : users.requests("n1")) logged_in = logged_in || r.request == "LOGIN";
            if (logged_in) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string proc = "/proc/" + std::to_string(zvsh.pid());
        std::string cmdline = read_file(proc + "/cmdline");
        EXPECT_EQ(cmdline.find(password), std::string::npos) << form.front();
        EXPECT_NE(cmdline.find("admin"), std::string::npos);  // the rest is still there
        std::string limits = read_file(proc + "/limits");
        EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
        EXPECT_LE(copies_in_memory(zvsh.pid(), password), 1u) << form.front();
        zvsh.signal(SIGTERM);
        auto r = zvsh.wait();
        EXPECT_FALSE(r.signalled) << r.err;  // the watch ends on the signal, the shell closes
    }
}

}  // namespace secrets_test
}  // namespace zv
