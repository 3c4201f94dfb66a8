#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"
#include "zvsh/startup.h"

namespace zv {
namespace startup_test {

using test::FakeCluster;
using test::read_file;
using test::run_zvsh;
using test::RunOptions;
using test::TempDir;

RunOptions in_home(const TempDir& home) {
    RunOptions o;
    o.env["HOME"] = home.path();
    return o;
}

TEST(Version, SplitsTheBuiltText) {
    EXPECT_EQ(get_version("$$__version__$$"), std::make_pair(std::string("development"), std::string()));
    EXPECT_EQ(get_version("1.2.3-7"), std::make_pair(std::string("1.2.3"), std::string("7")));
    EXPECT_EQ(get_version("1.2.3-rc-2"), std::make_pair(std::string("1.2.3"), std::string("2")));
    EXPECT_EQ(get_version("1.2.3"), std::make_pair(std::string("1.2.3"), std::string()));
}

TEST(Startup, VersionAndHelp) {
    auto v = run_zvsh({"-V"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("Zorvan Administration Shell\nVersion ", 0), 0u) << v.out;
    EXPECT_EQ(v.err, "");

    auto help = run_zvsh({"-E", "-V"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, read_file(ZVSH_TEST_DATA "/golden/usage.txt"));
}

TEST(Startup, MalformedCommandLinesExit2) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--tls-ca", "x"}, {"positional"}, {"-p", "http"},
                                          {"--timeout"}, {"--nope"}}) {
        auto r = run_zvsh(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err.rfind("usage: zvsh", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("zvsh: error: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Startup, StartupLinesWithoutAnyFile) {
    TempDir home;
    auto r = run_zvsh({"-e", ""}, in_home(home));
    EXPECT_NE(r.err.find("Seed:        [('127.0.0.1', 3000, None)]\nConfig_file: " + home.path() +
                         "/.zorvan/zvtools.conf, /etc/zorvan/zvtools.conf\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.zorvan"));  // not in a single-command run

    auto none = run_zvsh({"-e", "", "--no-config-file", "--instance", "prod"}, in_home(home));
    EXPECT_NE(none.err.find("Instance:    prod\nSeed:        [('127.0.0.1', 3000, None)]\nConfig_file: None\n"),
              std::string::npos)
        << none.err;
}

TEST(Startup, InteractiveRunCreatesAPrivateSettingsDirectory) {
    TempDir home;
    auto r = run_zvsh({}, in_home(home));
    struct stat st {};
    ASSERT_EQ(stat((home.path() + "/.zorvan").c_str(), &st), 0) << r.err;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Startup, FilesMergeUnderOptionsAndBadFilesAreReported) {
    TempDir home;
    home.write(".zorvan/zvtools.conf",
               "[cluster]\nhost = \"127.0.0.9:4000\"\ntls-enable = true\ntls-name = \"filename\"\n"
               "[cluster_prod]\nhost = \"127.0.0.10,127.0.0.11\"\n");
    std::string extra = home.write("extra.conf", "[cluster]\nport = 3100\nhost = \"\"\n");
    // Files merge into one document first, so the later empty host replaces
    // the earlier one and then counts as unset: the default host stands.
    auto r = run_zvsh({"-e", "", "--config-file", extra}, in_home(home));
    EXPECT_NE(r.err.find("Seed:        [('127.0.0.1', 3100, 'filename')]\nConfig_file: " + extra + ", " + home.path() +
                         "/.zorvan/zvtools.conf, /etc/zorvan/zvtools.conf\n"),
              std::string::npos)
        << r.err;

    auto file_only = run_zvsh({"-e", ""}, in_home(home));
    EXPECT_NE(file_only.err.find("Seed:        [('127.0.0.9', 4000, 'filename')]"), std::string::npos) << file_only.err;

    auto prod = run_zvsh({"-e", "", "--instance", "prod", "-p", "5000"}, in_home(home));
    EXPECT_NE(prod.err.find("Seed:        [('127.0.0.10', 5000, None), ('127.0.0.11', 5000, None)]"), std::string::npos)
        << prod.err;

    std::string bad = home.write("bad.conf", "[zvsh]\njson = true\n");
    auto b = run_zvsh({"-e", "", "--only-config-file", bad}, in_home(home));
    EXPECT_NE(b.err.find("ERROR: Config file parse error: " + bad +
                         " Additional properties are not allowed ('json' was unexpected)\n"),
              std::string::npos)
        << b.err;
    EXPECT_NE(b.err.find("Config_file: " + bad + "\n"), std::string::npos);

    auto missing = run_zvsh({"-e", "", "--config-file", home.path() + "/nope.conf"}, in_home(home));
    EXPECT_NE(missing.err.find("WARNING: Config file read error : " + home.path() + "/nope.conf No such file"),
              std::string::npos);

    auto auth = run_zvsh({"-e", "", "--auth", "foo"}, in_home(home));
    EXPECT_NE(auth.err.find("ERROR: Wrong authentication mode: foo\n"), std::string::npos) << auth.err;
    auto pki = run_zvsh({"-e", "", "--auth", "pki"}, in_home(home));
    EXPECT_EQ(pki.err.find("Wrong authentication mode"), std::string::npos);
}

TEST(Startup, CombinationChecksAreCritical) {
    TempDir home;
    auto r = run_zvsh({"-e", "", "-s", "-a", "--auth", "EXTERNAL", "--no-config-file"}, in_home(home));
    EXPECT_NE(r.err.find("ERROR: Zorvan does not support alternate address for alumni services. Please enable only "
                         "one of services_alumni or services_alternate.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ERROR: TLS is required for authentication mode: EXTERNAL\n"), std::string::npos);
    // The run goes on to the cluster, which nothing serves: that error is
    // the last message and sets the status.
    EXPECT_NE(r.err.find("ERROR: Not able to connect any cluster with [('127.0.0.1', 3000, None)].\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 2);
}

TEST(Startup, FailuresEscapingStartupExitOne) {
    TempDir home;
    // A command "file" that cannot be read: logged with its cause, status 1.
    auto r = run_zvsh({"--no-config-file", "-e", home.path()}, in_home(home));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Cannot read command file " + home.path() + ": Is a directory"), std::string::npos)
        << r.err;
}

// The same failure once the cluster is connected: the shell and the cluster
// it shares end while the event loop still runs (a sanitizer build reports
// a use after free otherwise), and the status is still 1.
TEST(Startup, AFailureAfterConnectingClosesTheShellFirst) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(FakeCluster::multi_node_fixture({"n1"}));
    TempDir home;
    auto r = run_zvsh({"--no-config-file", "-h", fc.seed("n1"), "-e", home.path()}, in_home(home));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Cannot read command file " + home.path() + ": Is a directory"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

TEST(Startup, AFilesCollectinfoSettingKeepsTlsOn) {
    TempDir home;
    std::string conf = home.write("c.conf", "[zvsh]\ncollectinfo = true\n");
    // The TLS context is still built (and fails on the missing CA file).
    auto r = run_zvsh({"--only-config-file", conf, "--tls-enable", "--tls-cafile", home.path() + "/missing.pem",
                       "-e", "x"},
                      in_home(home));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: SSLContext creation Exception: "), std::string::npos) << r.err;
}

// Ctrl-C or SIGTERM while start-up waits on a node that never answers, in
// an interactive run and before the command of a -e run: the program ends
// through its own exit with status 130, reporting nothing as a failure.
TEST(Startup, ASignalWhileConnectingEndsTheRunWith130) {
    ZV_REQUIRE_FAKE_NODES();
    struct Case {
        std::vector<std::string> args;
        int signal;
    };
    const Case cases[] = {{{}, SIGINT}, {{"-e", "info"}, SIGINT}, {{"-e", "info"}, SIGTERM}};
    for (const auto& c : cases) {
        FakeCluster fc(R"({"nodes": [{"name": "n1", "faults": [{"request": "*", "kind": "noanswer"}]}]})");
        TempDir home;
        // A time-out far beyond the suite's own limit: only the signal can end the wait.
        std::vector<std::string> args = {"--no-config-file", "-h", fc.seed("n1"), "--timeout", "600"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::RunningProgram zvsh(ZVSH_BINARY, args, in_home(home));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fc.requests("n1").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(fc.requests("n1").empty()) << "zvsh never asked the node";
        zvsh.signal(c.signal);
        auto r = zvsh.wait();
        const std::string label = std::string(c.args.empty() ? "interactive" : "-e") + " signal " + std::to_string(c.signal);
        EXPECT_FALSE(r.signalled) << label;
        EXPECT_EQ(r.status, 130) << label << "\n" << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << label << "\n" << r.err;
        EXPECT_EQ(r.out.find("Admin>"), std::string::npos) << label;
    }
}

// The binary finds the configuration-parameter schemas where the build puts
// them and where an install puts them (the same binary under <prefix>/bin,
// the files under <prefix>/share/zvsh). A schema is read when first looked
// up (here by the refused change, whose message is looked for in it), not at
// every connect.
TEST(Startup, TheBinaryFindsItsSchemaFiles) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(FakeCluster::multi_node_fixture({"n1"}));
    ASSERT_EQ(fc.control("fault n1 set-config* error"), "ok");
    TempDir home, prefix;
    namespace fs = std::filesystem;
    fs::create_directories(prefix.path() + "/bin");
    fs::create_directories(prefix.path() + "/share/zvsh/schemas");
    fs::copy_file(ZVSH_BINARY, prefix.path() + "/bin/zvsh");
    fs::copy(std::string(ZVSH_BUILD_DIR) + "/schemas", prefix.path() + "/share/zvsh/schemas", fs::copy_options::recursive);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {ZVSH_BINARY, std::string(ZVSH_BUILD_DIR) + "/schemas/json/zorvan/8.1.0.json"},
        {prefix.path() + "/bin/zvsh", prefix.path() + "/share/zvsh/schemas/json/zorvan/8.1.0.json"},
    };
    for (const auto& [binary, schema] : cases) {
        auto r = test::run_program(binary,
                                   {"--no-config-file", "--debug", "--enable", "-h", fc.seed("n1"), "-e",
                                    "manage config service param proto-fd-max to abc"},
                                   in_home(home));
        EXPECT_NE(r.err.find("JsonConfigHandler: Using server config schema " + schema + "\n"), std::string::npos)
            << binary << "\n" << r.err;
    }
    auto plain = test::run_program(ZVSH_BINARY, {"--no-config-file", "--debug", "-h", fc.seed("n1"), "-e", "help exit"},
                                   in_home(home));
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("JsonConfigHandler"), std::string::npos) << plain.err;
}

// Ctrl-C at any password prompt (the login's, raw-info mode's, the TLS key
// file's), before anything connects: the same 130, and the prompt is not
// reported as a failure.
TEST(Startup, CtrlCAtAPasswordPromptEndsTheRunWith130) {
    struct Case {
        std::string args, prompt;
    };
    const std::vector<Case> cases = {
        {"-h 127.0.0.2:9 -U admin -P", "Enter Password:"},
        {"--zvinfo-mode -h 127.0.0.2:9 -U admin -P -e info", "Enter Password:"},
        {"-h 127.0.0.2:9 --tls-enable --tls-keyfile /nonexistent/key.pem --tls-keyfile-password",
         "Enter TLS-Keyfile Password:"},
    };
    for (const Case& c : cases) {
        TempDir home;
        std::string command = "HOME='" + home.path() + "' " + std::string(ZVSH_BINARY) + " --no-config-file " +
                              c.args + "; echo status=\\$?; sleep 30";
        test::TmuxSession t("zvsh-prompt", command, 150, 20);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.wait_for(c.prompt)) << c.args << "\n" << t.screen();
        t.keys("C-c");
        ASSERT_TRUE(t.wait_for("status=130")) << c.args << "\n" << t.screen();
        EXPECT_EQ(t.screen().find("ERROR"), std::string::npos) << c.args << "\n" << t.screen();
        EXPECT_EQ(t.screen().find("Traceback"), std::string::npos) << c.args << "\n" << t.screen();
    }
}

// The bundle directories under /tmp whose names start with `prefix` and
// that hold a file containing `mark`.
std::vector<std::string> bundle_dirs(const std::string& prefix, const std::string& mark) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator("/tmp", ec)) {
        if (!d.path().filename().string().starts_with(prefix) || !d.is_directory(ec)) continue;
        for (const auto& f : fs::directory_iterator(d.path(), ec))
            if (read_file(f.path().string()).find(mark) != std::string::npos) found.push_back(d.path().string());
    }
    return found;
}

// Ctrl-C or SIGTERM while collectinfo runs, sent once the collection is
// under way: against a node that never answers its statistics request,
// the bundle collected so far is archived (marked aborted) and the run ends
// with 130; with no node reachable, the local collection ends at once, its
// partial directory removed, Ctrl-C with 130 and SIGTERM by its default
// action.
TEST(Startup, ASignalDuringCollectinfoEndsTheRunAtOnce) {
    ZV_REQUIRE_FAKE_NODES();
    namespace fs = std::filesystem;
    struct Case {
        bool connected;
        int signal;
    };
    const Case cases[] = {{true, SIGINT}, {true, SIGTERM}, {false, SIGINT}, {false, SIGTERM}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.connected ? "connected" : "no node") + ", signal " +
                                  std::to_string(c.signal);
        FakeCluster fc(R"({"nodes": [{"name": "n1", "faults": [{"request": "statistics", "kind": "noanswer"}]}]})");
        TempDir home, bin;
        RunOptions o = in_home(home);
        // Each run's own mark: the bundle prefix, or a line of the local
        // collection's environment probe.
        const std::string mark = "zvsig" + std::to_string(::getpid()) + "x" + std::to_string(c.signal) +
                                 (c.connected ? "c" : "n");
        o.env["NAMESPACE"] = mark;
        o.env["ZVSH_AWS_METADATA_URL"] = "http://127.0.0.1:9";
        o.env["ZVSH_GCE_METADATA_URL"] = "http://127.0.0.1:9";
        o.env["ZVSH_AZURE_METADATA_URL"] = "http://127.0.0.1:9";
        // The local collection's last probe waits long: only the signal ends it.
        o.env["ZVSH_COLLECTINFO_INTERFACE_PAUSE_MS"] = "600000";
        // No host command can start: the local probes are quick.
        o.env["PATH"] = bin.path();
        std::vector<std::string> args = {"--no-config-file", "--timeout", "600"};
        if (c.connected) {
            args.insert(args.end(), {"-h", fc.seed("n1"), "-e", "collectinfo -s 0 --output-prefix " + mark});
        } else {
            args.insert(args.end(), {"-h", "127.0.0.2:1", "-e", "collectinfo"});
        }
        test::RunningProgram zvsh(ZVSH_BINARY, args, o);
        const std::string prefix = c.connected ? mark + "_collect_info_" : "collect_info_";
        const std::string dir_mark = c.connected ? "" : "NAMESPACE=" + mark;
        auto started = [&] {
            if (bundle_dirs(prefix, dir_mark).empty()) return false;
            if (!c.connected) return true;
            for (const auto& r : fc.requests("n1"))
                if (r.request == "statistics") return true;
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!started() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(started()) << label;
        const std::vector<std::string> dirs = bundle_dirs(prefix, dir_mark);
        zvsh.signal(c.signal);
        auto r = zvsh.wait();
        if (c.connected || c.signal == SIGINT) {
            EXPECT_FALSE(r.signalled) << label;
            EXPECT_EQ(r.status, 130) << label << "\n" << r.err;
        } else {
            EXPECT_TRUE(r.signalled) << label;
            EXPECT_EQ(r.status, 128 + SIGTERM) << label;
        }
        for (const std::string& dir : dirs) {
            if (c.connected) {
                EXPECT_NE(r.err.find("Aborting collectinfo"), std::string::npos) << label << "\n" << r.err;
                EXPECT_NE(r.err.find("Please provide file " + dir + ".tgz"), std::string::npos) << label << "\n" << r.err;
                fs::remove_all(dir);
                fs::remove(dir + ".tgz");
            } else {
                EXPECT_FALSE(fs::exists(dir)) << label;
                EXPECT_FALSE(fs::exists(dir + ".tgz")) << label;
                fs::remove_all(dir);
            }
        }
    }
}

}  // namespace startup_test
}  // namespace zv
