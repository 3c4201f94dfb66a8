// The log analyzer at its prompt, in a terminal: Ctrl-C during a search
// that would run on, and pages through the pager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/log_analyzer/log_fixtures.h"
#include "tests/support/tmux.h"

namespace zv {
namespace log_analyzer_prompt_test {

using test::TempDir;

// Makes a command line for a shell. The prefix goes before the existing PATH, so a program of the
// same name in that directory is found first. The paths stand in single quotes and must not
// contain one themselves.
std::string analyzer(const TempDir& home, const std::string& logs, const std::string& path_prefix = "") {
    std::string env = "HOME='" + home.path() + "' ";
    if (!path_prefix.empty()) env += "PATH='" + path_prefix + "':\"$PATH\" ";
    return env + ZVSH_BINARY " --no-config-file -l -f '" + logs + "'";
}

// Reads one number per started grep, in the order they were written, and stops at the first text
// that is not a number.
std::vector<pid_t> pids_in(const std::string& file) {
    std::vector<pid_t> pids;
    std::istringstream in(test::read_file(file));
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
}

// A process that has ended but has not been waited for still has its entry in /proc, so a false
// result means it was also reaped.
bool running(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(LogAnalyzerPrompt, CtrlCEndsAnExternalSearchAndItsProcesses) {
    TempDir home;
    std::filesystem::create_directories(home.path() + "/logs");
    std::filesystem::create_directories(home.path() + "/bin");
    for (const char* id : {"A1", "B2"})
        test::generate_log(home.path() + "/logs/" + id + ".log", {"--node-id", id, "--seconds", "600"});
    // A grep that never answers and ignores Ctrl-C: only the analyzer can end it.
    std::string stub = home.write("bin/grep", "#!/bin/sh\necho $$ >> '" + home.path() +
                                                  "/grep.pids'\ntrap '' INT\nexec sleep 60\n");
    ::chmod(stub.c_str(), 0755);

    // The stub directory is passed as the prefix, so the analyzer's search starts the stub and not
    // the system's grep.
    test::TmuxSession t("zvsh-logs", analyzer(home, home.path() + "/logs", home.path() + "/bin"), 150, 40);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Log-analyzer>")) << t.screen();
    EXPECT_NE(t.screen().find("Zorvan Log Analyzer Shell, version "), std::string::npos) << t.screen();
    t.keys("'grep -s rare-needle -sg' Enter");
    // The stub writes its own pid and then uses exec, so the sleep keeps that pid, and the ignored
    // interrupt stays ignored as well.
    std::vector<pid_t> pids;
    // Waits at most 200 times 50 ms, 10 s in all, for one grep per log. Ctrl-C sent earlier could
    // arrive before both searches had started.
    for (int i = 0; i < 200 && pids.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pids = pids_in(home.path() + "/grep.pids");
    }
    ASSERT_EQ(pids.size(), 2u);
    t.keys("C-c");
    t.keys("'list' Enter");  // answered only once the search has given the loop back
    ASSERT_TRUE(t.wait_for("Selected Logs:")) << t.screen();
    // Checked only after list has been answered, when the analyzer is known to be done with the
    // search.
    for (pid_t p : pids) EXPECT_FALSE(running(p)) << p;
    t.keys("'exit' Enter");
    EXPECT_TRUE(t.gone());
}

// Each wait has to see its page before "q" is sent, as a key sent too early could reach the prompt
// instead of the pager.
TEST(LogAnalyzerPrompt, PagesGoThroughThePager) {
    TempDir home;
    std::string log = test::generate_log(home.path() + "/a.log",
                                         {"--node-id", "A1", "--seconds", "3600", "--dumps-every", "10"});
    test::TmuxSession t("zvsh-logs", analyzer(home, log), 150, 20);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Log-analyzer>")) << t.screen();
    t.keys("'pager on' Enter");
    // One hour in slices of 300 s makes about twelve rows, enough here for a second page.
    t.keys("'count -s rare-needle -t 300' Enter");
    ASSERT_TRUE(t.wait_for("cluster (Page-1)")) << t.screen();
    // Leaves the pager for the first page, after which the second is shown in the same way and
    // needs a "q" of its own.
    t.keys("q");
    ASSERT_TRUE(t.wait_for("cluster (Page-2)")) << t.screen();
    t.keys("q");
    t.keys("'histogram -h read -p 5 -d 95' Enter");
    ASSERT_TRUE(t.wait_for("read Latency (Page-1)")) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for("read Latency (Page-2)")) << t.screen();
    t.keys("q");
    // From here on output goes straight to the terminal, so list needs no "q" before exit can be
    // typed.
    t.keys("'pager off' Enter");
    t.keys("'list' Enter");
    ASSERT_TRUE(t.wait_for("Selected Logs:")) << t.screen();
    t.keys("'exit' Enter");
    EXPECT_TRUE(t.gone());
}

}  // namespace log_analyzer_prompt_test
}  // namespace zv
