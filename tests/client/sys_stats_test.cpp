/*
 * Checks the table of system commands and the collection that runs it, mostly against canned
 * output. The table tests call build_sys_cmds directly; most of the others register answers for
 * exact command lines in a FakeHostCommandRunner, hand it to HostSystemStatistics and compare the
 * resulting map. The user id held by SysCmd is shared state that decides how command lines read,
 * so the fixture sets it before each test and puts the process's own id there afterwards. Tests
 * that look at log text create their LogCapture before the collection starts.
 */
#include "lib/live_cluster/client/host/sys_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/log_capture.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace sys_stats_test {

// The order matters as well as the names: both the table and the keys of a full collection are
// compared with this list as sequences.
const std::vector<std::string> kFamilies = {"hostname", "top",       "lsb",       "meminfo",   "interrupts",
                                            "iostat",   "dmesg",     "limits",    "lscpu",     "sysctlall",
                                            "iptables", "hdparm",    "df",        "free-m",    "uname",
                                            "scheduler", "environment", "ethtool"};

// A file that can't be opened gives an empty string and no error, so a wrong name shows up later
// as a missing family or value.
std::string read_data(const std::string& name) {
    std::ifstream f(std::string(ZVSH_TEST_DATA) + "/sys/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs as a non-root shell unless a test says otherwise.
class SysStatsTest : public ::testing::Test {
protected:
    // A non-zero id keeps sudo in the command lines, which the expected strings and the registered
    // answers depend on.
    void SetUp() override { SysCmd::set_uid(1000); }
    void TearDown() override { SysCmd::set_uid(static_cast<long>(::getuid())); }

    SysStatsSettings settings() {
        SysStatsSettings s;
        // A base given in the settings wins over the environment variable, so the expected curl
        // line is the same on whatever machine the tests run.
        s.metadata_base_url = "http://127.0.0.1:9";
        return s;
    }
    // Returns a reference into the table, so the table must outlive the result. An absent key
    // throws, which fails the test with the key as the message.
    const SysCmd& family(const std::vector<SysCmd>& table, const std::string& key) {
        for (const auto& c : table)
            if (c.key() == key) return c;
        throw std::out_of_range(key);
    }
};

TEST_F(SysStatsTest, TableHasEighteenFamiliesInOrder) {
    auto table = build_sys_cmds(settings());
    std::vector<std::string> keys;
    for (const auto& c : table) keys.push_back(c.key());
    EXPECT_EQ(keys, kFamilies);
    EXPECT_TRUE(family(table, "scheduler").ignore_error());
    EXPECT_FALSE(family(table, "top").ignore_error());
    EXPECT_EQ(family(table, "ethtool").command_lines().size(), 1u);
    // The order is a fallback order: the metadata request comes first, and uname is used when that
    // gives nothing.
    EXPECT_EQ(family(table, "environment").command_lines(),
              (std::vector<std::string>{"curl -m 1 -s http://127.0.0.1:9/1.0/", "uname"}));
}

TEST_F(SysStatsTest, BuildingBeforeSetUidFails) {
    // Minus one puts the id back into its unset state. TearDown sets a real id again, so tests
    // that run later aren't affected.
    SysCmd::set_uid(-1);
    try {
        build_sys_cmds(settings());
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "set_uid not called");
    }
}

TEST_F(SysStatsTest, RootRunsLinesWithoutSudo) {
    // sudo appears twice, once at the start and once behind xargs, and both have to go for root
    // while the rest of the pipeline stays the same.
    const std::string hdparm =
        "sudo fdisk -l |grep Disk |grep dev | cut -d \" \" -f 2 | cut -d \":\" -f 1 | xargs sudo hdparm -I 2>/dev/null";
    auto table = build_sys_cmds(settings());
    EXPECT_EQ(family(table, "hdparm").command_lines()[0], hdparm);
    // The table isn't rebuilt here. The same SysCmd now returns different lines, which shows that
    // the id is looked at when command_lines() is called and not just when the table is made.
    SysCmd::set_uid(0);
    EXPECT_EQ(family(table, "hdparm").command_lines()[0],
              "fdisk -l |grep Disk |grep dev | cut -d \" \" -f 2 | cut -d \":\" -f 1 | xargs hdparm -I 2>/dev/null");
    EXPECT_EQ(family(table, "limits").command_lines()[0], "pgrep zvd | xargs -I f sh -c \"cat /proc/f/limits\"");
}

TEST_F(SysStatsTest, MetadataBaseComesFromSettingThenEnvironment) {
    ::setenv("ZVSH_AWS_METADATA_URL", "http://127.0.0.3:8080", 1);
    // With no base in the settings the environment variable is used. The next check shows the
    // setting winning while the variable is still set, and the one after the unset shows the
    // built-in default.
    EXPECT_EQ(metadata_base_url({}), "http://127.0.0.3:8080");
    EXPECT_EQ(metadata_base_url(settings()), "http://127.0.0.1:9");
    ::unsetenv("ZVSH_AWS_METADATA_URL");
    EXPECT_EQ(metadata_base_url({}), "http://169.254.169.254");
    SysStatsSettings odd;
    // The path is appended before quoting, so the whole URL becomes one quoted word and the
    // semicolon can't end the command. The base ends in a slash and the suffix starts with one,
    // hence the double slash in the expected line.
    odd.metadata_base_url = "http://127.0.0.1:1/x y;rm -rf /";
    auto table = build_sys_cmds(odd);
    EXPECT_EQ(family(table, "environment").command_lines()[0], "curl -m 1 -s 'http://127.0.0.1:1/x y;rm -rf //1.0/'");
}

TEST_F(SysStatsTest, SelectedFamiliesOnlyAndUnknownKeysIgnored) {
    auto fake = std::make_shared<FakeHostCommandRunner>();
    fake->answer("uname -a", read_data("uname.txt"));
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::Yes, settings(), fake);
    // The unknown key neither raises an error nor leaves a trace in the map, and the recorded
    // calls show that no command of an unselected family ran.
    Value v = test::run_sync(stats.info_system_statistics({"uname", "no-such-family"}));
    EXPECT_EQ(v.to_json(), R"({"uname": {"kernel_name": "Linux", "nodename": "vm", "kernel_release": "6.18.44-fc-v1782"}})");
    EXPECT_EQ(fake->calls(), std::vector<std::string>{"uname -a"});
}

TEST_F(SysStatsTest, AllFamiliesInTableOrder) {
    auto fake = std::make_shared<FakeHostCommandRunner>();
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::Yes, settings(), fake);
    // File i answers the first command line of family i, so this list must stay in table order.
    // The name at index 16, for example, is the metadata reply that makes the environment family
    // report aws.
    const char* files[] = {"hostname_i.txt", "top.txt",      "lsb_release.txt", "meminfo.txt", "interrupts_ena.txt",
                           "iostat_x.txt",   "dmesg.txt",    "limits.txt",      "lscpu.txt",   "sysctl.txt",
                           "iptables.txt",   "hdparm.txt",   "df.txt",          "free_m.txt",  "uname.txt",
                           "scheduler.txt",  "metadata_versions.txt", "ethtool.txt"};
    for (size_t i = 0; i < stats.sys_cmds().size(); ++i)
        fake->answer(stats.sys_cmds()[i].command_lines()[0], read_data(files[i]));
    Value v = test::run_sync(stats.info_system_statistics());
    std::vector<std::string> keys;
    for (const auto& k : v.as_map().keys()) keys.push_back(k.as_text());
    EXPECT_EQ(keys, kFamilies);
    EXPECT_EQ(v.at("environment").at("platform").as_text(), "aws");
    EXPECT_EQ(v.at("limits").at("Soft_Max_open_files").as_int(), 1024);
}

TEST_F(SysStatsTest, RemoteNodeWithoutSshGivesEmptyMapAndRunsNothing) {
    auto fake = std::make_shared<FakeHostCommandRunner>();
    fake->answer("uname -a", read_data("uname.txt"));
    HostSystemStatistics stats("127.0.0.2", 3000, IsLocalHost::No, settings(), fake);
    // The registered uname answer would produce an entry if the local path were taken, so the
    // empty map and the empty call list together show that nothing was tried.
    Value v = test::run_sync(stats.info_system_statistics({}, EnableSSH::No));
    EXPECT_EQ(v.to_json(), "{}");
    EXPECT_TRUE(fake->calls().empty());
    stats.set_localhost(IsLocalHost::Yes);  // learnt after construction
    EXPECT_TRUE(test::run_sync(stats.info_system_statistics({"uname"})).contains("uname"));
}

TEST_F(SysStatsTest, LocalFallbacksErrorOutputAndParserFailures) {
    auto fake = std::make_shared<FakeHostCommandRunner>();
    fake->answer("hostname -I", "");                     // empty: next line
    fake->answer("hostname", "db1\n");
    // Usable output isn't enough when there is also text on stderr: sysctlall is missing from the
    // expected map. The scheduler answer below has both too, but that family ignores errors and is
    // kept.
    fake->answer("sudo sysctl vm fs", "vm.swappiness = 60\n", "sudo: a password is required\n");
    fake->answer("uname -a", "Linux onlytwo\n");          // parser fails: family left out
    // The metadata request has no answer registered, so the environment family falls through to
    // this line and reports baremetal.
    fake->answer("uname", "Linux\n");
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::Yes, settings(), fake);
    // Index 15, counted from zero, is the scheduler family. Its command line is taken from the
    // table so that the long text isn't repeated here. In the answer the brackets mark the active
    // scheduler, which is how "none" gets into the expected map.
    const std::string scheduler = stats.sys_cmds()[15].command_lines()[0];
    fake->answer(scheduler, "/sys/block/vda/queue/scheduler\n[none] mq-deadline\n",
                 "ls: cannot access '/sys/block/sd*/queue/scheduler': No such file or directory\n");
    test::LogCapture log("lib.live_cluster.client.sys_stats");
    Value v = stats.get_localhost_system_statistics({"hostname", "sysctlall", "uname", "scheduler", "environment"});
    EXPECT_EQ(v.to_json(), R"({"hostname": {"hosts": ["db1"]}, "scheduler": {"scheduler_stat": [{"device": "vda", "scheduler": "none"}]}, "environment": {"platform": "baremetal"}})");
    std::vector<std::string> uname_calls;
    // rfind with position 0 can match only at the start, so this is a prefix test that picks up
    // both uname lines and nothing that merely contains the word.
    for (const auto& c : fake->calls())
        if (c.rfind("uname", 0) == 0) uname_calls.push_back(c);
    EXPECT_EQ(uname_calls, (std::vector<std::string>{"uname -a", "uname"}));  // "uname" is the probe's fallback
    EXPECT_NE(log.text().find("Failed to parse system cmd uname -a: "), std::string::npos);
    EXPECT_NE(log.text().find("INFO: (127.0.0.1:3000): Collecting system information for localhost..."),
              std::string::npos);
    EXPECT_NE(log.text().find("INFO: (127.0.0.1:3000): Finished collecting system info for localhost."),
              std::string::npos);
}

TEST_F(SysStatsTest, LocalHostWinsOverSshAndDebugLineHidesSecrets) {
    auto fake = std::make_shared<FakeHostCommandRunner>();
    fake->answer("uname -a", read_data("uname.txt"));
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::Yes, settings(), fake);
    SSHConnectionConfig ssh;
    ssh.username = "ops";
    ssh.password = "s3cret-pw";
    ssh.private_key_pwd = "k3y-phrase";
    ssh.port = 2222;
    test::LogCapture log("lib.live_cluster.client.sys_stats");
    // SSH is enabled with a full login, yet the answer comes from the fake runner, because a node
    // known to be local is collected without a connection.
    Value v = test::run_sync(stats.info_system_statistics({"uname"}, EnableSSH::Yes, ssh));
    EXPECT_TRUE(v.contains("uname"));
    EXPECT_NE(log.text().find("ssh_user ops"), std::string::npos);
    EXPECT_NE(log.text().find("ssh_port 2222"), std::string::npos);
    // The search covers the whole captured text, so a secret in a line other than the debug line
    // would fail the test as well.
    EXPECT_EQ(log.text().find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(log.text().find("k3y-phrase"), std::string::npos);
}

TEST_F(SysStatsTest, MissingCommandsGiveNoEntries) {
    auto fake = std::make_shared<FakeHostCommandRunner>();  // knows no command at all
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::Yes, settings(), fake);
    // The fake answers an unknown command with empty stdout and a message on stderr. Even a family
    // that ignores errors has no output to parse then, so it leaves no entry.
    Value v = stats.get_localhost_system_statistics({});
    EXPECT_EQ(v.to_json(), "{}");
}

TEST_F(SysStatsTest, MissingKeyFileIsTheNodesErrorWithLoginLine) {
    // No runner is passed, since the collection fails on the key file before a command could run.
    HostSystemStatistics stats("127.0.0.2", 3000, IsLocalHost::No, settings());
    SSHConnectionConfig ssh;
    ssh.private_key = "/nonexistent/dir/id_ed25519";
    test::LogCapture log("lib.live_cluster.client.sys_stats");
    Value v = test::run_sync(stats.info_system_statistics({}, EnableSSH::Yes, ssh));
    // The failure comes back as the node's value and isn't thrown out of run_sync, so a caller has
    // to test for it.
    ASSERT_TRUE(v.is_error());
    EXPECT_EQ(v.as_error().message, "No such file or directory: '/nonexistent/dir/id_ed25519'");
    // The error value carries the original exception, and rethrowing it is how its exact type can
    // be checked.
    EXPECT_THROW(std::rethrow_exception(v.as_error().cause), SSHKeyFileNotFoundError);
    EXPECT_NE(log.text().find("ERROR: (127.0.0.2:3000): Ignoring system statistics collection. Couldn't SSH login to "
                              "remote server: No such file or directory: '/nonexistent/dir/id_ed25519'"),
              std::string::npos);
}

}  // namespace sys_stats_test
}  // namespace zv
