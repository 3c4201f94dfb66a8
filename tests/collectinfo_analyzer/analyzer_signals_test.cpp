// The real zvsh in collectinfo analyzer mode, signalled while it works: a
// bundle being unpacked or read, a rule run, the prompt. Every signal is
// sent once the program shows it has reached that step (a directory it
// made, a line it printed), never after a fixed pause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bundle_writer.h"
#include "tests/support/process.h"

namespace zv {
namespace analyzer_signals_test {

namespace fs = std::filesystem;
using test::TempDir;

std::string extraction_area(const TempDir& home) { return home.path() + "/.zorvan/collectinfo"; }

bool extraction_area_empty(const TempDir& home) {
    std::string dir = extraction_area(home);
    return !fs::exists(dir) || fs::is_empty(dir);
}

// Waits (a while at most) until `ready` holds.
bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The running analyzer's extraction directory, once it exists.
bool has_extraction_dir(const TempDir& home, int pid) {
    return fs::exists(extraction_area(home) + "/" + std::to_string(pid));
}

// A member being unpacked: its staging directory exists.
bool is_extracting(const TempDir& home, int pid) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(extraction_area(home) + "/" + std::to_string(pid), ec))
        if (e.path().filename().string().rfind(".extracting-", 0) == 0) return true;
    return false;
}

// Small, but slow to unpack: many empty members.
std::string many_member_archive(const std::string& dir) {
    std::vector<test::ArchiveMember> members;
    for (int i = 0; i < 20000; ++i) members.push_back(test::ArchiveMember::file("m/f" + std::to_string(i), ""));
    std::string path = dir + "/many.tgz";
    test::write_archive(path, test::ArchiveFormat::TarGz, members);
    return path;
}

// A bundle directory that takes a while to read.
std::string slow_bundle(const std::string& dir) {
    test::BundleShape shape;
    shape.nodes = 120;
    shape.statistics = 100;
    std::string bundle = dir + "/collect_info_20240301_101502";
    test::write_bundle_dir(bundle, shape);
    return bundle;
}

std::string small_bundle(const std::string& dir) {
    std::string bundle = dir + "/collect_info_20240301_101502";
    test::write_bundle_dir(bundle, test::BundleShape{});
    return bundle;
}

// A rule file of many cheap statements.
std::string long_rules(const TempDir& data) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "x = select * from SERVICE.STATISTICS;\n";
    return data.write("rules", text);
}

// Ctrl-C or SIGTERM while the bundle is unpacked or read, or while a rule
// run goes on: the work stops, nothing of the bundle stays on disk, nothing
// is reported, and the run ends with 130.
TEST(AnalyzerSignals, ASignalDuringALongStepEndsTheRunWith130) {
    enum class Ready { Extracting, Reading, RuleRun };
    struct Case {
        std::string name;
        std::function<std::vector<std::string>(const TempDir& data)> args;
        Ready ready;
        int signal;
    };
    auto unpack = [](const TempDir& data) {
        return std::vector<std::string>{"-f", many_member_archive(data.path()), "-e", "list"};
    };
    auto read = [](const TempDir& data) {
        return std::vector<std::string>{"-f", slow_bundle(data.path()), "-e", "list"};
    };
    auto rules = [](const TempDir& data) {
        return std::vector<std::string>{"-f", small_bundle(data.path()), "-e", "health -f " + long_rules(data) + "; list"};
    };
    const std::vector<Case> cases = {
        {"unpacking, SIGINT", unpack, Ready::Extracting, SIGINT},
        {"unpacking, SIGTERM", unpack, Ready::Extracting, SIGTERM},
        {"reading, SIGINT", read, Ready::Reading, SIGINT},
        {"rule run, SIGINT", rules, Ready::RuleRun, SIGINT},
        {"rule run, SIGTERM", rules, Ready::RuleRun, SIGTERM},
    };
    for (const Case& c : cases) {
        TempDir home, data;
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", ZVSH_BINARY, "--no-config-file", "-c"};
        for (std::string& a : c.args(data)) args.push_back(std::move(a));
        test::RunOptions o;
        o.env["HOME"] = home.path();
        test::RunningProgram zvsh("/bin/sh", args, o);
        const int pid = zvsh.pid();
        bool ready = false;
        if (c.ready == Ready::Extracting) ready = wait_until([&] { return is_extracting(home, pid); });
        if (c.ready == Ready::Reading) ready = wait_until([&] { return has_extraction_dir(home, pid); });
        if (c.ready == Ready::RuleRun)
            ready = zvsh.read_output_until("'health' command is deprecated").find("deprecated") != std::string::npos;
        ASSERT_TRUE(ready) << c.name;
        zvsh.signal(c.signal);
        auto r = zvsh.wait();
        EXPECT_FALSE(r.signalled) << c.name;
        EXPECT_EQ(r.status, 130) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("2024-03-01 10:15:02 UTC: "), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("Total"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_TRUE(extraction_area_empty(home)) << c.name;
    }
}

// The interactive analyzer ended by SIGTERM or SIGHUP at its prompt, or by
// SIGHUP during a command (a closed terminal, a dropped session): the signal
// still ends it, and the extracted bundle goes with it.
TEST(AnalyzerSignals, SigtermOrSighupEndingTheShellRemovesTheExtractedBundle) {
    struct Case {
        int signal;
        bool in_command;
    };
    for (const Case& c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
        const std::string label = std::to_string(c.signal) + (c.in_command ? " during a command" : " at the prompt");
        TempDir home, data;
        std::string tgz = test::archive_bundle_dir(small_bundle(data.path()));
        test::RunOptions o;
        o.env["HOME"] = home.path();
        o.keep_input_open = true;
        test::RunningProgram zvsh("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", ZVSH_BINARY, "--no-config-file", "-c", "-f", tgz}, o);
        std::string shown = zvsh.read_output_until("Collectinfo-analyzer> ");
        ASSERT_NE(shown.find("Collectinfo-analyzer> "), std::string::npos) << label << "\n" << shown;
        ASSERT_FALSE(extraction_area_empty(home)) << label;
        if (c.in_command) {
            zvsh.send_input("health -f " + long_rules(data) + "\n");
            shown = zvsh.read_output_until("'health' command is deprecated");
            ASSERT_NE(shown.find("deprecated"), std::string::npos) << label << "\n" << shown;
        }
        zvsh.signal(c.signal);
        auto r = zvsh.wait();
        EXPECT_TRUE(r.signalled) << label;
        EXPECT_EQ(r.status, 128 + c.signal) << label;
        EXPECT_EQ(r.out.find("Total"), std::string::npos) << label;
        EXPECT_TRUE(extraction_area_empty(home)) << label;
    }
}

// A tree left by a process that no longer runs (killed outright while it
// unpacked) is removed when the analyzer starts; a running process's tree
// stays.
TEST(AnalyzerSignals, TreesOfProcessesThatEndedAreRemovedAtStart) {
    TempDir home, data;
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = extraction_area(home) + "/" + std::to_string(gone);
    const std::string alive = extraction_area(home) + "/" + std::to_string(getpid());
    for (const std::string& tree : {dead, alive}) {
        fs::create_directories(tree + "/.extracting-x1y2z3/m");
        std::ofstream(tree + "/.extracting-x1y2z3/m/part") << "partial";
    }
    std::string bundle = small_bundle(data.path());
    test::RunOptions o;
    o.env["HOME"] = home.path();
    auto r = test::run_zvsh({"--no-config-file", "-c", "-f", bundle, "-e", "list"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive + "/.extracting-x1y2z3/m/part"));
}

}  // namespace analyzer_signals_test
}  // namespace zv
