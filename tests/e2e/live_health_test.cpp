// The live `health` command end to end: the real zvsh against three fake
// nodes of 7.x and 8.x builds, a healthy cluster and changes that each
// fail one check, snapshots and their one-minute reuse, rule files and
// report files, the FEATKEY dump and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace zv {
namespace live_health_test {

using json = nlohmann::json;
using test::FakeCluster;
using test::read_file;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

// Three healthy nodes of `build`; `change` edits the fixture afterwards.
std::string health_fixture(const std::string& build, const std::function<void(json&)>& change = {},
                           const std::vector<std::string>& names = {"n1", "n2", "n3"}) {
    json f = json::parse(FakeCluster::multi_node_fixture(names));
    json ids = json::array();
    // The ids are collected before the main loop because the rack entry of each node lists all
    // nodes of the cluster, including those not visited yet.
    for (const auto& n : f["nodes"]) ids.push_back(n["node_id"]);
    for (auto& n : f["nodes"]) {
        n["build"] = build;
        // The values stay clear of the checks: 100 connections against a proto-fd-max of 15000 is
        // under 1%. cluster_size follows names, so a single-node fixture agrees with itself.
        n["statistics"] = {{"uptime", 1000},           {"cluster_size", names.size()},         {"cluster_integrity", "true"},
                           {"cluster_key", "ABC123"},   {"client_connections", 100}, {"system_swapping", "false"},
                           {"system_free_mem_pct", 80}, {"rw_err_dup", 0}};
        n["config"] = {{"service", {{"proto-fd-max", 15000}, {"migrate-threads", 1}, {"paxos-single-replica-limit", 1}}},
                       {"network", {{"heartbeat", {{"mode", "mesh"}, {"interval", 150}, {"timeout", 10}, {"mtu", 1500}}}}}};
        // The figures agree with each other: 100,000,000 used of 1,000,000,000 bytes is the 10 of
        // data_used_pct, and equal master and prole objects fit a replication-factor of 2.
        n["namespaces"] = {{"test",
                            {{"statistics",
                              {{"data_used_pct", 10}, {"data_avail_pct", 85}, {"data_total_bytes", 1000000000},
                               {"data_used_bytes", 100000000}, {"stop_writes", "false"}, {"clock_skew_stop_writes", "false"},
                               {"hwm_breached", "false"}, {"master_objects", 1000}, {"prole_objects", 1000},
                               {"migrate_rx_partitions_remaining", 0}, {"migrate_tx_partitions_remaining", 0},
                               {"indexes_memory_used_pct", 10}, {"client_read_success", 1000}, {"client_read_error", 0},
                               {"client_read_timeout", 0}, {"client_read_not_found", 0}}},
                             {"config",
                              {{"replication-factor", 2},
                               {"storage-engine",
                                {{"stop-writes-used-pct", 70}, {"stop-writes-avail-pct", 5}, {"evict-used-pct", 0},
                                 {"defrag-lwm-pct", 50}, {"defrag-sleep", 1000}, {"commit-to-device", "false"}}},
                               {"rack-id", 0}}},
                             {"sets", {{"demo", {{"statistics", {{"objects", 100}, {"deleting", "false"}}},
                                                 {"config", {{"disable-eviction", "false"}}}}}}},
                             {"sindexes", {{"idx", {{"set", "demo"}, {"bin", "a"}, {"state", "RW"}}}}},
                             {"racks", {{"0", ids}}},
                             {"rack_id", "0"}}}};
        n["udfs"] = {{"f1.lua", "return 1"}};
        n["release"] = {{"edition", "Valorum"}, {"version", build}};
    }
    // Runs last so that it can overwrite or erase what the loop has set. The test for an empty
    // function matters because calling an empty std::function throws.
    if (change) change(f);
    return f.dump();
}

// Returns a reference into the fixture, so an assignment through it changes f itself. The index
// counts from zero: node(f, 2) is n3.
json& node(json& f, int i) { return f["nodes"][i]; }

// Each run starts a new zvsh process in cwd against the cluster in fc, so a kept snapshot serves
// only the commands of one line. Tests that need the reuse put several commands into one line,
// separated by semicolons.
class LiveHealth : public ::testing::Test {
protected:
    void SetUp() override { ZV_REQUIRE_FAKE_NODES(); }

    void start(const std::string& build = "8.1.0.0", const std::function<void(json&)>& change = {}) {
        fc.start(health_fixture(build, change));
    }
    // zvsh -e <line> in `cwd` (the home directory when empty).
    RunResult run(const std::string& line, const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& extra = {}) {
        RunOptions o;
        o.env = env;
        o.env["HOME"] = home.path();
        o.timeout_seconds = 60;
        // The shell changes directory and then replaces itself with zvsh, so the exit status is
        // zvsh's own. The word sh becomes $0 and cwd $1; after the shift "$@" holds the program
        // and its arguments unchanged, so spaces and quotes in a command line need no escaping.
        std::vector<std::string> args = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", cwd.path(), ZVSH_BINARY,
                                         "--no-config-file", "-h", fc.seed("n1")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-e");
        args.push_back(line);
        return test::run_program("/bin/sh", args, o);
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    int statistics_requests() {
        int n = 0;
        for (const auto& r : fc.requests()) n += r.request == "statistics";
        return n;
    }

    FakeCluster fc;
    TempDir home, cwd;
};

TEST_F(LiveHealth, HealthyClustersOfEachBuildFailNothing) {
    for (const char* build : {"7.1.0.2", "8.1.0.0"}) {
        start(build);
        RunResult r = run("health -d -s 0");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("      Failed:  0\n"), std::string::npos) << build << r.out;
        EXPECT_EQ(r.out.find("SYNTAX Exceptions"), std::string::npos) << build;
        EXPECT_EQ(r.out.find("OTHER Exceptions"), std::string::npos) << build;
        // No host data from remote nodes: those checks fail as processing exceptions.
        EXPECT_NE(r.out.find("PROCESSING Exceptions ::"), std::string::npos);
        EXPECT_NE(r.out.find("Every secondary index is on every node."), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("The 'health' command is deprecated and is no longer actively maintained. It will be "
                             "removed in a future release."),
                  std::string::npos)
            << r.err;
        fc.stop();
    }
}

TEST_F(LiveHealth, EachChangeFailsItsCheck) {
    struct Case {
        const char* failure;
        std::function<void(json&)> change;
    };
    // Each change leaves the rest of the healthy fixture alone. The second case sets 13000
    // connections against a proto-fd-max of 15000, which is about 87% and above the limit of 80%,
    // or 12000.
    const Case cases[] = {
        {"Namespace in stop-writes.",
         [](json& f) { node(f, 0)["namespaces"]["test"]["statistics"]["stop_writes"] = "true"; }},
        {"Client connections above 80% of proto-fd-max.",
         [](json& f) { node(f, 1)["statistics"]["client_connections"] = 13000; }},
        {"Service configuration differs across nodes.",
         [](json& f) { node(f, 2)["config"]["service"]["proto-fd-max"] = 20000; }},
        {"Cluster key differs across nodes.", [](json& f) { node(f, 0)["statistics"]["cluster_key"] = "XYZ"; }},
        {"Namespace above its eviction threshold.",
         [](json& f) { node(f, 0)["namespaces"]["test"]["statistics"]["hwm_breached"] = "true"; }},
        {"UDF module missing on a node.", [](json& f) { node(f, 2).erase("udfs"); }},
        {"High error rate of client reads.",
         [](json& f) { node(f, 0)["namespaces"]["test"]["statistics"]["client_read_error"] = 60; }},
    };
    for (const Case& c : cases) {
        start("8.1.0.0", c.change);
        RunResult r = run("health -s 0");
        // The newline after the count matters: without it the text would also fit a count of 10 or
        // 12. Exactly one failure means that the change trips its own check and no other.
        EXPECT_NE(r.out.find("      Failed:  1\n"), std::string::npos) << c.failure << r.out;
        EXPECT_NE(r.out.find(c.failure), std::string::npos) << r.out;
        fc.stop();
    }
}

TEST_F(LiveHealth, SnapshotsAndTheirOneMinuteReuse) {
    start();
    // A pause past the nodes' half-second reply sharing: every snapshot asks anew.
    RunResult r = run("health -n 2 -s 1 -v", {{"FEATKEY", "1"}}, {"--debug"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Two snapshots of three nodes make six requests. A smaller number would mean that a snapshot
    // took over earlier answers.
    EXPECT_EQ(statistics_requests(), 6);
    std::string dump = read_file(cwd.path() + "/live_health_input.txt");
    EXPECT_NE(dump.find("'SNAPSHOT000':"), std::string::npos);
    EXPECT_NE(dump.find("'SNAPSHOT001':"), std::string::npos);
    EXPECT_NE(r.err.find("Collecting 2 collectinfo snapshot. Use -n to set number of snapshots."), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Snapshot 2"), std::string::npos);
    EXPECT_EQ(r.err.find("Please use -v option"), std::string::npos);

    // Twice within a minute gathers once; then another count gathers again.
    r = run("health -s 0; health -s 0; health -n 2 -s 0", {}, {"--debug"});
    EXPECT_EQ(r.status, 0) << r.err;
    // All three commands run in one process. The first collects one snapshot, the second finds it
    // fresh and reuses it, and the third asks for two and so collects anew: one reuse message and
    // one message for each count.
    EXPECT_EQ(count(r.err, "Using previous collected snapshot data since it is not older than 1 minute."), 1) << r.err;
    EXPECT_EQ(count(r.err, "Collecting 1 collectinfo snapshot."), 1);
    EXPECT_EQ(count(r.err, "Collecting 2 collectinfo snapshot."), 1);
    EXPECT_EQ(count(r.err, "Please use -v option for more details on failure. \n"), 3) << r.err;
    EXPECT_EQ(count(r.out, "Summary"), 3);
    // The second run, over the kept snapshot and the kept reading of the
    // built-in rules, reports exactly as the first.
    size_t first = r.out.find("~~~ health -s 0 ~~~");
    size_t second = r.out.find("~~~ health -s 0 ~~~", first + 1);
    size_t third = r.out.find("~~~ health -n 2 -s 0 ~~~");
    ASSERT_TRUE(first != std::string::npos && second != std::string::npos && third != std::string::npos) << r.out;
    // Each slice runs from one heading to the next; both start with the same heading text, so the
    // comparison covers the two reports in full.
    EXPECT_EQ(r.out.substr(first, second - first), r.out.substr(second, third - second));
}

TEST_F(LiveHealth, RuleFilesAndReportFiles) {
    start();
    // The cluster has three nodes, so s is 3 and s > 5 is false. The assertion that expects true
    // fails with "Small cluster."; the one that expects false passes, and its text is "Not big.".
    // Hence total 2, passed 1 and failed 1 below.
    std::string rules = cwd.write("myrules.txt",
                                  "s = select \"cluster_size\" from SERVICE.STATISTICS save;\n"
                                  "r = do s > 5;\n"
                                  "ASSERT(r, true, \"Small cluster.\", \"OPERATIONS.LIMITS\", CRITICAL, \"d\", \"s\");\n"
                                  "ASSERT(r, false, \"Big cluster.\", \"PERFORMANCE\", INFO, \"d\", \"Not big.\");\n");
    RunResult r = run("health -s 0 myrules.txt");
    EXPECT_NE(r.out.find("       Total:  2\n      Passed:  1\n      Failed:  1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Small cluster."), std::string::npos);

    // The first two commands send their reports to out.txt and the third has no -o of its own. Two
    // summaries in out.txt show that the second command adds to the file instead of replacing it.
    r = run("health -s 0 -f myrules.txt -o out.txt; health -s 0 -f 'myrules.txt' -o out.txt; health -s 0 -f myrules.txt",
            {}, {"-o", cwd.path() + "/shell.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = read_file(cwd.path() + "/out.txt");
    EXPECT_EQ(count(out, "Summary"), 2) << out;
    std::string shell = read_file(cwd.path() + "/shell.txt");
    // The shell's own output file keeps the headers and the third report.
    EXPECT_EQ(count(shell, "Summary"), 1) << shell;
    EXPECT_NE(shell.find("~~~"), std::string::npos);

    // Filters: the category levels are stripped and upper-cased; a level other than the three shows all.
    r = run("health -s 0 -f myrules.txt -oc ' operations.limits ' -v");
    EXPECT_NE(r.out.find("Small cluster."), std::string::npos);
    EXPECT_EQ(r.out.find("Not big."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("        Keys:  C1/"), std::string::npos) << r.out;
    // The passing assertion has level INFO, so a filter on critical removes it; the unknown word
    // in the next run brings it back.
    r = run("health -s 0 -f myrules.txt -wl critical");
    EXPECT_EQ(r.out.find("Not big."), std::string::npos);
    r = run("health -s 0 -f myrules.txt -wl everything");
    EXPECT_NE(r.out.find("Not big."), std::string::npos);
}

TEST_F(LiveHealth, BadInput) {
    start();
    cwd.write("empty.txt", "// nothing but a comment\n");
    RunResult r = run("health -s 0 missing.txt; health -s 0 empty.txt");
    // Both sources end in the same message: a file that is not there, and one that holds only a
    // comment and so no rule. The count of 2 also shows that the line goes on after the first
    // failure.
    EXPECT_EQ(count(r.err, "Wrong Health query source."), 2) << r.err;
    // Values that do not convert keep their defaults (the word stays, so
    // here -f names the rules); "-s 0" is a pause, not the rule file.
    cwd.write("one.txt", "a = 1;\nASSERT(a, 1, \"one\", \"OPERATIONS\", INFO, \"d\", \"one is one\");\n");
    // The word many is no number, so the default of one snapshot applies, and the debug output
    // names that count. The rule compares 1 with 1 and gives a total of one.
    r = run("health -n many -s 0 -f one.txt", {}, {"--debug"});
    EXPECT_NE(r.err.find("Collecting 1 collectinfo snapshot."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("       Total:  1\n"), std::string::npos) << r.out;
    r = run("health -s 0 -n", {}, {"--debug"});
    EXPECT_NE(r.err.find("Collecting 1 collectinfo snapshot."), std::string::npos) << r.err;
    // An output file that cannot be opened leaves the report on the output.
    r = run("health -s 0 -o /nonexistent/dir/out.txt");
    EXPECT_NE(r.out.find("Summary"), std::string::npos) << r.err;
    // Hidden from the root help, with help of its own.
    r = run("help");
    EXPECT_EQ(r.out.find("health"), std::string::npos) << r.out;
    r = run("help health");
    EXPECT_NE(r.out.find("Displays health summary."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[-dv] [-f <query_file>]"), std::string::npos) << r.out;
}

// A node on this host: the host sections come from stub commands first on
// PATH, so the SYSTEM checks run on known data.
TEST_F(LiveHealth, HostChecksOfALocalNode) {
    fc.start(health_fixture("8.1.0.0", [](json& f) { f["nodes"][0]["address"] = "127.0.0.1"; }, {"n1"}));
    TempDir stubs;
    const std::string data = std::string(ZVSH_TEST_DATA) + "/sys/";
    // Writes a shell script named like the command it replaces and gives it the execute bit;
    // without that bit the PATH search would pass over the file to the real command.
    auto stub = [&](const std::string& name, const std::string& body) {
        std::string p = stubs.write(name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    };
    stub("top", "cat '" + data + "top.txt'\n");
    stub("lsb_release", "cat '" + data + "lsb_release.txt'\n");
    // Only two kinds of path are redirected to test data; the rest goes on to the real cat.
    // /bin/cat is spelled out because a plain cat would find this stub again and never end. The
    // other stubs that call cat come through here too and fall to the last line.
    stub("cat", "case \"$1\" in\n/proc/meminfo) exec /bin/cat '" + data + "meminfo.txt' ;;\n/proc/*/limits) exec /bin/cat '" +
                    data + "limits.txt' ;;\nesac\nexec /bin/cat \"$@\"\n");
    stub("iostat", "cat '" + data + "iostat_x.txt'\n");
    stub("dmesg", "echo '[Tue Dec 15 10:00:00 2026] Out of memory: Killed process 4242 (zvd) OOM'\n");
    // Runs the command as it stands, with no change of user. The name is looked up on the same
    // PATH, so the stubs are found behind sudo too.
    stub("sudo", "exec \"$@\"\n");
    stub("pgrep", "echo 4242\n");
    stub("sysctl", "cat '" + data + "sysctl.txt'\n");
    stub("iptables", "echo '-P INPUT DROP'\n");
    stub("fdisk", "echo 'Disk /dev/sda: 465.76 GiB, 500107862016 bytes, 976773168 sectors'\n");
    stub("hdparm", "cat '" + data + "hdparm.txt'\n");
    stub("df", "cat '" + data + "df.txt'\n");
    stub("free", "cat '" + data + "free_m.txt'\n");
    stub("lscpu", "cat '" + data + "lscpu.txt'\n");
    // 7 is curl's exit status for a failed connection, so a request made with curl fails at once,
    // without using the network.
    stub("curl", "exit 7\n");
    const char* path = std::getenv("PATH");
    // The stub directory comes first and the rest of PATH stays, for commands without a stub.
    // getenv returns null when PATH is unset, and a std::string must not be made from that, hence
    // the fallback.
    std::map<std::string, std::string> env = {{"PATH", stubs.path() + ":" + (path ? path : "/usr/bin:/bin")},
                                              {"ZVSH_AWS_METADATA_URL", "http://127.0.0.1:9"},
                                              {"FEATKEY", "1"}};
    RunResult r = run("health -d -s 0", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("SYNTAX Exceptions"), std::string::npos);
    EXPECT_EQ(r.out.find("OTHER Exceptions"), std::string::npos);
    for (const char* failed : {"proto-fd-max is not below the soft limit of open files.",
                               "The kernel log reports an out-of-memory kill.", "A firewall drops packets on the node."})
        EXPECT_NE(r.out.find(failed), std::string::npos) << failed << r.out;
    for (const char* passed : {"Transparent huge pages are not in use.", "CPU use is below 70%.",
                               "Device utilisation is below 90%.", "IO wait is below 10%.", "The operating system is recent."})
        EXPECT_NE(r.out.find(passed), std::string::npos) << passed << r.out;
    // free -m is in mebibytes (24103 total); the tree holds bytes.
    std::string dump = read_file(cwd.path() + "/live_health_input.txt");
    // 24103 times 1,048,576 is 25,273,827,328; a dump that kept the raw 24103 would fail here.
    EXPECT_NE(dump.find("('total', 'KEY'): 25273827328"), std::string::npos) << dump.substr(dump.find("'FREE'"), 600);
    for (const char* section : {"'FREE':", "'TOP':", "'IOSTAT':", "'MEMINFO':", "'DMESG':", "'LIMITS':", "'SYSCTLALL':",
                                "'DF':", "'LSB':", "'ENVIRONMENT':"})
        EXPECT_NE(dump.find(section), std::string::npos) << section;
}

// With --enable-ssh a remote node's host sections are asked for over SSH;
// a host that cannot be reached leaves them out, the report still comes,
// and the password given on the command line reaches no output, log line
// or dump.
TEST_F(LiveHealth, SshOptionsReachOnlyTheConnection) {
    // One node keeps a single replica at a limit of 1: the limit is 0 here.
    fc.start(health_fixture(
        "8.1.0.0", [](json& f) { f["nodes"][0]["config"]["service"]["paxos-single-replica-limit"] = 0; }, {"n1"}));
    const std::string secret = "pw-not-to-be-seen";
    RunResult r = run("health -d -s 0 --enable-ssh --ssh-user someone --ssh-port 9 --ssh-pwd " + secret +
                          " --ssh-key-pwd " + secret,
                      {{"FEATKEY", "1"}}, {"--debug"});
    // The failed host is logged as an error, which the exit status records.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Ignoring system statistics collection."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("      Failed:  0\n"), std::string::npos) << r.out;
    std::string dump = read_file(cwd.path() + "/live_health_input.txt");
    EXPECT_EQ(dump.find("'SYSTEM':"), std::string::npos);
    // The dump exists because FEATKEY is set. It is searched too, since it holds the input the
    // command gathered and not just its report.
    for (const std::string& text : {r.out, r.err, dump}) EXPECT_EQ(text.find(secret), std::string::npos);
}

// At the prompt of a terminal: the report in colour, and Ctrl-C during the
// pause between snapshots ends the command without a report.
TEST_F(LiveHealth, ColouredReportAndInterruptedPause) {
    start();
    // Each rule compares the cluster size of 3 with 5, so all three fail, one for each level. That
    // gives the count(3) waited for below and puts each of the three colours on the screen.
    std::string rules = cwd.write("levels.txt",
                                  "s = select \"cluster_size\" from SERVICE.STATISTICS save;\n"
                                  "r = do s > 5;\n"
                                  "ASSERT(r, true, \"Critical finding.\", \"OPERATIONS\", CRITICAL, \"d\", \"s\");\n"
                                  "ASSERT(r, true, \"Warning finding.\", \"LIMITS\", WARNING, \"d\", \"s\");\n"
                                  "ASSERT(r, true, \"Info finding.\", \"DATA\", INFO, \"d\", \"s\");\n");
    std::string command = "cd '" + cwd.path() + "' && HOME='" + home.path() + "' " + std::string(ZVSH_BINARY) +
                          " --no-config-file -h " + fc.seed("n1");
    test::TmuxSession t("zvsh-health", command, 120, 60);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
    t.keys("'health -s 0 levels.txt' Enter");
    ASSERT_TRUE(t.wait_for("FAIL: count(3)")) << t.screen();
    ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
    std::string styled = t.screen(true);
    // The colour must be the last code before the text, with other codes such as bold allowed in
    // front: both ESC[31m and ESC[1;31m fit. Each level takes the normal or the bright code, 31 or
    // 91 for red.
    auto coloured = [&](const std::string& codes, const std::string& text) {
        return std::regex_search(styled, std::regex("\\x1b\\[[0-9;]*(" + codes + ")m" + text));
    };
    EXPECT_TRUE(coloured("31|91", "Critical finding\\.")) << styled;
    EXPECT_TRUE(coloured("34|94", "Warning finding\\.")) << styled;
    EXPECT_TRUE(coloured("32|92", "Info finding\\.")) << styled;
    EXPECT_TRUE(std::regex_search(styled, std::regex("\\x1b\\[1m +Passed:"))) << styled;

    // Clears the first report off the screen; its Summary would otherwise still be there when the
    // last check looks for none.
    t.keys("C-l");
    // Another snapshot count gathers anew (the same one would reuse the input).
    t.keys("'health -n 2 -s 30 levels.txt' Enter");
    ASSERT_TRUE(t.wait_for("Admin> health -n 2 -s 30 levels.txt")) << t.screen();
    // Gives the command time to finish the first snapshot and enter the pause of 30 seconds, so
    // that Ctrl-C meets the pause and not the gathering.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto pressed = std::chrono::steady_clock::now();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("^CAdmin>")) << t.screen();
    // Ten seconds is well under the 30 of the pause, so a command that slept to the end would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10));
    EXPECT_EQ(t.screen().find("Summary"), std::string::npos) << t.screen();
    t.keys("'exit' Enter");
    EXPECT_TRUE(t.gone());
}

TEST_F(LiveHealth, InputDumpReplacesALinkInsteadOfFollowingIt) {
    start();
    std::string target = home.write("precious.txt", "keep me\n");
    std::string dump = cwd.path() + "/live_health_input.txt";
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    RunResult r = run("health -s 0", {{"FEATKEY", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(target), "keep me\n");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link that was still there and report the
    // regular file behind it, so the check below would pass either way.
    ASSERT_EQ(lstat(dump.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(read_file(dump).find("'SERVICE':"), std::string::npos);
    // Without FEATKEY (or with it empty) nothing is written.
    std::filesystem::remove(dump);
    run("health -s 0", {{"FEATKEY", ""}});
    // The dump of the earlier run was removed first, so a file found here could only come from
    // this run.
    EXPECT_FALSE(std::filesystem::exists(dump));
}

}  // namespace live_health_test
}  // namespace zv
