// The live `collectlogs` command end to end: the real zvsh against fake
// nodes, the local node's logs compressed by the real gzip, remote nodes'
// logs compressed and fetched through a private sshd on their addresses,
// and the archive read back with tar.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "tests/client/support/sshd_fixture.h"
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

namespace zv {
namespace collectlogs_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::FakeCluster;
using test::read_file;
using test::RunResult;

// A log name that a shell would take apart if it ever saw it unquoted.
const std::string kOddName = "odd name $(touch zv_pwned);'x:1.log";
const std::string kMarker = "zv_pwned";

struct NodeSpec {
    std::string name;
    std::string address;
    std::string node_id;
    std::vector<std::string> logs;  // the node's log sinks, in order
};

std::string fixture(const std::vector<NodeSpec>& specs) {
    std::vector<std::string> names;
    for (const auto& s : specs) names.push_back(s.name);
    json top = json::parse(FakeCluster::multi_node_fixture(names));
    for (size_t i = 0; i < specs.size(); ++i) {
        json& n = top["nodes"][i];
        n["address"] = specs[i].address;
        n["node_id"] = specs[i].node_id;
        json logging = json::object();
        for (const auto& log : specs[i].logs) logging[log] = {{"any", "info"}};
        n["config"] = {{"logging", logging}};
    }
    return top.dump();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string gunzip(const std::string& path) {
    return test::run_program("/bin/sh", {"-c", "gzip -dc -- \"$1\"", "sh", path}).out;
}

// The archive's member file names (the base names; directories left out).
std::set<std::string> archive_files(const std::string& archive) {
    RunResult listed = test::run_program("/bin/tar", {"-tzf", archive});
    std::set<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.back() != '/') names.insert(fs::path(line).filename().string());
    return names;
}

class Collectlogs : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        fs::remove(kMarker);
    }
    void TearDown() override {
        for (const auto& p : cleanup_) fs::remove_all(p);
        EXPECT_FALSE(fs::exists(kMarker)) << "a log name ran as a command";
    }

    // Every run its own prefix.
    std::string prefix() { return "cl" + std::to_string(::getpid()) + "_" + std::to_string(runs_++); }
    // The run's directory, found by its prefix.
    std::string dir_of(const std::string& p) {
        std::string found;
        for (const auto& e : fs::directory_iterator("/tmp")) {
            std::string name = e.path().filename().string();
            if (name.starts_with(p + "_collect_logs_")) {
                cleanup_.push_back(e.path());
                if (e.is_directory()) found = e.path().string();
            }
        }
        return found;
    }
    static std::string archive_of(const RunResult& r) {
        const std::string marker = "Please provide file ";
        size_t at = r.err.find(marker);
        if (at == std::string::npos) return {};
        std::string archive = r.err.substr(at + marker.size());
        return archive.substr(0, archive.find(" to Zorvan Support."));
    }

    // The archive a run names, its directory and the time stamp both are
    // named by; both are removed after the test. All empty without one.
    struct Bundle {
        std::string archive, dir, ts;
    };
    Bundle kept_bundle(const RunResult& r) {
        Bundle b;
        b.archive = archive_of(r);
        if (b.archive.size() < 4) return b;
        b.dir = b.archive.substr(0, b.archive.size() - 4);
        if (b.dir.size() >= 15) b.ts = b.dir.substr(b.dir.size() - 15);
        cleanup_.push_back(b.dir);
        cleanup_.push_back(b.archive);
        return b;
    }

    std::vector<std::string> arguments(const std::string& line) const {
        return {"--no-config-file", "-h", fc_.seed(seed_), "-e", line};
    }
    test::RunOptions options() const {
        test::RunOptions o;
        o.env = env_;
        o.env["HOME"] = home_.path();
        o.env["PATH"] = stubs_.path() + ":" + std::getenv("PATH");
        o.timeout_seconds = 90;
        return o;
    }
    RunResult run(const std::string& line) { return test::run_zvsh(arguments(line), options()); }

    // The journal of the stub: two server lines among others.
    void write_journal_stub() const {
        std::string path = stubs_.write("journalctl",
                                        "#!/bin/sh\n"
                                        "echo 'Dec 01 2026 10:00:00 GMT: INFO (misc): one'\n"
                                        "echo 'systemd: Started zorvan.'\n"
                                        "echo 'Dec 01 2026 10:00:01 GMT: INFO (misc): two'\n");
        fs::permissions(path, fs::perms::owner_all);
    }

    FakeCluster fc_;
    std::map<std::string, std::string> env_;  // for every run, beside HOME and PATH
    std::string seed_ = "n1";
    test::TempDir home_, stubs_, logs_;
    std::vector<fs::path> cleanup_;
    int runs_ = 0;
};

// Runs that end without an archive, each with its own lines.
TEST_F(Collectlogs, RunsThatEndWithoutAnArchive) {
    fc_.start(fixture({{"n1", "127.0.0.2", "B1", {"/var/log/zv.log"}}, {"n2", "127.0.0.3", "B2", {"/var/log/zv.log"}}}));
    const std::string n1 = "(" + fc_.seed("n1") + ") ", n2 = "(" + fc_.seed("n2") + ") ";
    const std::string skip = "Skipping downloading remote logs. SSH is not enabled.";
    const std::string none = "No logs were downloaded. Use --enable-ssh to download logs from remote nodes.";
    struct Case {
        std::string options;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"", {n1 + skip, n2 + skip, "ERROR: " + none}, {}},
        {"with " + fc_.seed("n2"), {n2 + skip, none}, {n1 + skip}},
        {"--enable-ssh --ssh-key " + home_.path() + "/no_such_key",
         {"ERROR: Could not create SSH connection: "},
         {"Downloading remote logs", none}},
    };
    for (const auto& c : cases) {
        const std::string p = prefix();
        RunResult r = run("collectlogs --output-prefix " + p + " " + c.options);
        for (const auto& line : c.lines) EXPECT_TRUE(contains(r.err, line)) << c.options << "\n" << r.err;
        for (const auto& line : c.absent) EXPECT_FALSE(contains(r.err, line)) << c.options << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "Collecting logs from nodes...")) << r.err;
        EXPECT_EQ(archive_of(r), "") << r.err;
        const std::string dir = dir_of(p);
        ASSERT_FALSE(dir.empty()) << c.options;
        EXPECT_FALSE(fs::exists(dir + ".tgz"));
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// The local node's logs: each compressed under "<time>_<node id>_<name>.gz",
// the console log from the journal, a name with shell characters one file.
TEST_F(Collectlogs, LocalNodeLogsAreCompressedHere) {
    write_journal_stub();
    const std::string plain = logs_.write("zv.log", "plain log\n");
    const std::string zipped = logs_.write("x.gz", "already named gz\n");
    const std::string odd = logs_.write(kOddName, "odd log\n");
    fc_.start(fixture({{"n1", "127.0.0.1", "A1", {plain, zipped, odd, "stderr"}}}));
    const std::string p = prefix();
    RunResult r = run("collectlogs --output-prefix " + p);
    const std::string where = "(" + fc_.seed("n1") + ") ";
    EXPECT_TRUE(contains(r.err, where + "Getting local logs...")) << r.err;
    EXPECT_TRUE(contains(r.err, where + "Local node is logging to console. Storing console log in ")) << r.err;
    EXPECT_TRUE(contains(r.err, "Successfully downloaded logs from all nodes.")) << r.err;
    const auto [archive, dir, ts] = kept_bundle(r);
    ASSERT_FALSE(archive.empty()) << r.err;
    ASSERT_TRUE(dir.starts_with("/tmp/" + p + "_collect_logs_")) << dir;

    const std::string stem = ts + "_A1_";
    const std::set<std::string> expected = {stem + "zv.log.gz",     stem + "x.gz.gz", stem + kOddName + ".gz",
                                            stem + "stderr.log.gz", stem + "stderr.log", ts + "_collectinfo_debug.log"};
    EXPECT_EQ(archive_files(archive), expected);
    EXPECT_EQ(gunzip(dir + "/" + stem + "zv.log.gz"), "plain log\n");
    EXPECT_EQ(gunzip(dir + "/" + stem + "x.gz.gz"), "already named gz\n");
    EXPECT_EQ(gunzip(dir + "/" + stem + kOddName + ".gz"), "odd log\n");
    EXPECT_EQ(gunzip(dir + "/" + stem + "stderr.log.gz"),
              "Dec 01 2026 10:00:00 GMT: INFO (misc): one\nDec 01 2026 10:00:01 GMT: INFO (misc): two\n");
    struct stat st{};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log path that is no regular file, or is not absolute, or holds a control
// character, fails that one record; the node's other logs still come.
TEST_F(Collectlogs, LocalPathsThatAreNoRegularFileFailAlone) {
    const std::string good = logs_.write("good.log", "good\n");
    const std::string fifo = logs_.path() + "/fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(logs_.path() + "/dir.log");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {logs_.path() + "/dir.log", "Failed to compress local log file " + logs_.path() + "/dir.log: not a regular file"},
        {fifo, "Failed to compress local log file " + fifo + ": not a regular file"},
        {"relative/zv.log", "Refusing log path \"relative/zv.log\": it is not an absolute path"},
        {logs_.path() + "/bell\x07.log", "it holds a control character"},
    };
    std::vector<std::string> logs = {good};
    for (const auto& c : cases) logs.push_back(c.path);
    fc_.start(fixture({{"n1", "127.0.0.1", "A1", logs}}));
    const std::string p = prefix();
    RunResult r = run("collectlogs --output-prefix " + p);
    for (const auto& c : cases) EXPECT_TRUE(contains(r.err, c.message)) << c.path << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: Failed to download logs from some nodes.")) << r.err;
    const auto [archive, dir, ts] = kept_bundle(r);
    ASSERT_FALSE(archive.empty()) << r.err;
    EXPECT_EQ(archive_files(archive), (std::set<std::string>{ts + "_A1_good.log.gz", ts + "_collectinfo_debug.log"}));
}

// Remote nodes over SSH: the private sshd listens on every node address,
// refuses root on one of them; known hosts come from a private home.
class CollectlogsRemote : public Collectlogs {
protected:
    void SetUp() override {
        Collectlogs::SetUp();
        if (IsSkipped()) return;
        if (test::run_program("/usr/bin/unshare", {"-m", "true"}).status != 0)
            GTEST_SKIP() << "no private mount namespace here";
        start_sshd(sftp_);
        if (!sshd_) GTEST_SKIP() << "no sshd on this machine";
    }

    // The host key is known for 127.0.0.2 to 127.0.0.4, not for 127.0.0.5.
    void start_sshd(test::SshdFixture::Sftp sftp) {
        sshd_.reset();
        sshd_ = test::SshdFixture::start({"ListenAddress 127.0.0.2", "ListenAddress 127.0.0.3", "ListenAddress 127.0.0.4",
                                          "ListenAddress 127.0.0.5", "Match LocalAddress 127.0.0.3", "  DenyUsers root"},
                                         sftp);
        if (!sshd_) return;
        const std::string key = read_file(sshd_->dir() + "/host_key.pub");
        std::string known;
        for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
            known += "[" + std::string(host) + "]:" + std::to_string(sshd_->port()) + " " + key;
        known_hosts_ = home_.write("known_hosts", known);
    }

    // zvsh in a mount namespace of its own whose passwd home (where the SSH
    // client reads known_hosts) is a fresh tmpfs holding only ours.
    // The shell ends in exec: the program started is zvsh itself.
    std::vector<std::string> ssh_run_arguments(const std::string& line) const {
        const std::string home = ::getpwuid(::geteuid())->pw_dir;
        std::vector<std::string> args = {
            "-m", "/bin/sh", "-c",
            "mount -t tmpfs zvtest \"$1\" && mkdir -m 700 \"$1/.ssh\" && cp \"$2\" \"$1/.ssh/known_hosts\" && "
            "shift 2 && exec \"$@\"",
            "sh", home, known_hosts_, ZVSH_BINARY};
        for (const auto& a : arguments(line)) args.push_back(a);
        return args;
    }
    RunResult run_ssh(const std::string& line) {
        return test::run_program("/usr/bin/unshare", ssh_run_arguments(line), options());
    }
    std::string ssh_options() const {
        return "--enable-ssh --ssh-user root --ssh-port " + std::to_string(sshd_->port()) + " --ssh-key " +
               sshd_->user_key() + " --ssh-pwd Sup3rS3cretPw --ssh-key-pwd K3yPhr4seXYZ";
    }

    test::SshdFixture::Sftp sftp_ = test::SshdFixture::Sftp::Yes;
    std::unique_ptr<test::SshdFixture> sshd_;
    std::string known_hosts_;
};

TEST_F(CollectlogsRemote, OneNodeRefusedTheOtherFetchedAndABadIdRefused) {
    sshd_->write_stub("journalctl", "echo 'Dec 01 2026 10:00:00 GMT: remote'\necho 'no marker'\n");
    // A compression past the command limit fails that file alone.
    sshd_->write_stub("gzip", "case \"$3\" in *slow.log) sleep 12;; esac\nexec /bin/gzip \"$@\"\n");
    const std::string plain = logs_.write("zv.log", "remote plain\n");
    const std::string zipped = logs_.write("x.gz", "remote gz\n");
    const std::string odd = logs_.write(kOddName, "remote odd\n");
    const std::string slow = logs_.write("slow.log", "slow\n");
    fs::create_directory(logs_.path() + "/dir.log");
    const std::string dir_log = logs_.path() + "/dir.log";
    fc_.start(fixture({{"n1", "127.0.0.2", "B1", {plain, zipped, odd, "stderr", slow, dir_log}},
                       {"n2", "127.0.0.3", "B2", {plain}},
                       {"n3", "127.0.0.4", "../x", {plain}},
                       {"n4", "127.0.0.5", "B4", {plain}}}));
    const std::string p = prefix();
    RunResult r = run_ssh("collectlogs --output-prefix " + p + " " + ssh_options());
    const std::string n1 = "(" + fc_.seed("n1") + ") ", n2 = "(" + fc_.seed("n2") + ") ",
                      n3 = "(" + fc_.seed("n3") + ") ", n4 = "(" + fc_.seed("n4") + ") ";
    EXPECT_TRUE(contains(r.err, n1 + "Downloading remote logs...")) << r.err;
    EXPECT_TRUE(contains(r.err, n2 + "Unable to download logs from node. Couldn't SSH login to remote server: "))
        << r.err;
    EXPECT_TRUE(contains(r.err, n3 + "Refusing node id \"../x\"")) << r.err;
    EXPECT_TRUE(contains(r.err, n4 + "Unable to download logs from node. Couldn't SSH login to remote server: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "the host key is not in the known-hosts files")) << r.err;
    EXPECT_TRUE(contains(r.err, n1 + "Failed to compress " + dir_log + ": ")) << r.err;
    EXPECT_TRUE(contains(r.err, "not a regular file")) << r.err;
    EXPECT_TRUE(contains(r.err, n1 + "Failed to compress " + slow + ": ")) << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: Failed to download logs from some nodes.")) << r.err;
    const auto [archive, dir, ts] = kept_bundle(r);
    ASSERT_FALSE(archive.empty()) << r.err;
    const std::string stem = ts + "_B1_";
    const std::string debug_log = read_file(dir + "/" + ts + "_collectinfo_debug.log");
    EXPECT_TRUE(contains(debug_log, "DEBUG: ")) << debug_log;
    for (const char* secret : {"Sup3rS3cretPw", "K3yPhr4seXYZ"}) {
        EXPECT_FALSE(contains(r.err + r.out, secret));
        EXPECT_FALSE(contains(debug_log, secret));
    }
    const std::set<std::string> expected = {stem + "zv.log.gz", stem + "x.gz", stem + kOddName + ".gz",
                                            stem + "stderr.log.gz", ts + "_collectinfo_debug.log"};
    EXPECT_EQ(archive_files(archive), expected);
    EXPECT_EQ(gunzip(dir + "/" + stem + "zv.log.gz"), "remote plain\n");
    EXPECT_EQ(gunzip(dir + "/" + stem + "x.gz"), "remote gz\n");
    EXPECT_EQ(gunzip(dir + "/" + stem + kOddName + ".gz"), "remote odd\n");
    EXPECT_EQ(gunzip(dir + "/" + stem + "stderr.log.gz"), "Dec 01 2026 10:00:00 GMT: remote\n");
    // Nothing of the refused id was written: the directory holds the files
    // above and nothing else, no sub-directory either.
    for (const auto& e : fs::recursive_directory_iterator(dir)) EXPECT_TRUE(e.is_regular_file()) << e.path();

    // n1's temporary directory on its host is gone.
    std::smatch m;
    const std::regex made(R"(Compressing \S+ to (/tmp/zvsh_logs_B1_[A-Za-z0-9]+)/)");
    ASSERT_TRUE(std::regex_search(r.err, m, made)) << r.err;
    EXPECT_FALSE(fs::exists(m[1].str())) << m[1];
    // The bad id's node was never asked for its logs, nor logged in to.
    for (const auto& q : fc_.requests("n3")) EXPECT_NE(q.request, "logs");
    EXPECT_FALSE(std::regex_search(sshd_->log(), std::regex("Connection from .* on 127\\.0\\.0\\.4 "))) << sshd_->log();
    EXPECT_FALSE(fs::exists(sshd_->dir() + "/" + kMarker));
    // Only n1 logged in: nothing reached the host whose key is unknown.
    const std::string sshd_log = sshd_->log();
    size_t logins = 0;
    for (size_t at = sshd_log.find("Accepted publickey"); at != std::string::npos;
         at = sshd_log.find("Accepted publickey", at + 1))
        ++logins;
    EXPECT_EQ(logins, 1u) << sshd_log;

    // With only the refused node selected, every selected node failed.
    const std::string p2 = prefix();
    RunResult refused = run_ssh("collectlogs --output-prefix " + p2 + " " + ssh_options() + " with " + fc_.seed("n2"));
    EXPECT_TRUE(contains(refused.err, "ERROR: Failed to download logs from all nodes.")) << refused.err;
    EXPECT_FALSE(contains(refused.err, n1)) << refused.err;
    EXPECT_EQ(archive_of(refused), "") << refused.err;
    EXPECT_FALSE(dir_of(p2).empty());
}

// An SFTP subsystem that will not start fails the node before anything is
// made or run on its host.
TEST_F(CollectlogsRemote, AnSftpSubsystemThatWillNotStartFailsTheNode) {
    start_sshd(test::SshdFixture::Sftp::No);
    ASSERT_TRUE(sshd_);
    const std::string plain = logs_.write("zv.log", "remote plain\n");
    fc_.start(fixture({{"n1", "127.0.0.2", "B1", {plain}}}));
    RunResult r = run_ssh("collectlogs --output-prefix " + prefix() + " " + ssh_options());
    const std::string n1 = "(" + fc_.seed("n1") + ") ";
    EXPECT_TRUE(contains(r.err, n1 + "Unable to download logs from node. This is likely an issue with your SFTP subsystem : "))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Compressing")) << r.err;
    EXPECT_FALSE(contains(sshd_->log(), "Starting session: command")) << sshd_->log();
    kept_bundle(r);
}

// An SFTP server that stalls: the subsystem of each node address is a
// wrapper that relays the real server, or passes on its first 64 KiB and
// then stays silent with the channel open ("stall"), or never says a word
// ("silent"). The stalling node has one large log, too large to come
// through the first 64 KiB; the healthy one has that log and a small one.
class CollectlogsStall : public CollectlogsRemote {
protected:
    static constexpr const char* kStalling = "127.0.0.2";
    static constexpr const char* kHealthy = "127.0.0.4";  // 127.0.0.3 refuses the login

    CollectlogsStall() { sftp_ = test::SshdFixture::Sftp::Wrapper; }
    void SetUp() override {
        CollectlogsRemote::SetUp();
        if (IsSkipped()) return;
        if (::access(test::SshdFixture::kSftpServer, X_OK) != 0) GTEST_SKIP() << "no sftp-server on this machine";
        const std::string server = test::SshdFixture::kSftpServer;
        // dd bs=1 passes each byte on at once (head -c would buffer); the
        // stall's marker is made only once the whole 64 KiB went through.
        sshd_->write_stub("sftp-wrapper",
                          "set -- $SSH_CONNECTION\n"
                          "m='" + sshd_->dir() + "/sftp-'\"$3\"\n"
                          "case \"$(cat \"$m.mode\" 2>/dev/null)\" in\n"
                          "stall) " + server + " | { dd bs=1 count=65536 2>\"$m.dd\";"
                          " grep -q '^65536+0 records out' \"$m.dd\" && : > \"$m.stalled\"; exec sleep 40; } ;;\n"
                          "silent) exec sleep 40 ;;\n"
                          "*) exec " + server + " ;;\n"
                          "esac\n");
        std::string big(1024 * 1024, '\0');  // gzip cannot shrink it below 64 KiB
        uint32_t seed = 7;
        for (auto& c : big) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        big_ = logs_.write("big.log", big);
        small_ = logs_.write("zv.log", "healthy small\n");
        fc_.start(fixture({{"n1", kStalling, "C1", {big_}}, {"n2", kHealthy, "C2", {big_, small_}}}));
        stalling_ = "(" + fc_.seed("n1") + ") ";
    }
    void set_mode(const std::string& address, const std::string& mode) const {
        std::ofstream(sshd_->dir() + "/sftp-" + address + ".mode") << mode;
    }
    bool stalled(const std::string& address) const { return fs::exists(sshd_->dir() + "/sftp-" + address + ".stalled"); }
    // A node's remote temporary directories named in the run's lines.
    std::vector<std::string> remote_dirs(const std::string& err, const std::string& node_id) {
        std::vector<std::string> dirs;
        const std::regex made("Compressing \\S+ to (/tmp/zvsh_logs_" + node_id + "_[A-Za-z0-9]+)/");
        for (std::sregex_iterator it(err.begin(), err.end(), made), end; it != end; ++it) {
            dirs.push_back((*it)[1].str());
            cleanup_.push_back((*it)[1].str());  // one left behind by a failed check
        }
        return dirs;
    }

    std::string big_, small_, stalling_;
};

using SteadyClock = std::chrono::steady_clock;
double seconds_since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// The stalling node fails alone within the shortened deadline while the
// other node's files complete in the same run.
TEST_F(CollectlogsStall, AStallingNodeFailsWithinTheDeadlineAndTheOtherCompletes) {
    env_["ZVSH_SSH_IO_TIMEOUT_MS"] = "2000";
    const std::string no_reply = "No reply from the SFTP server within 2000 ms";
    struct Case {
        std::string mode;
        std::string message;  // a regular expression
        bool made_temp_dir;
    };
    const std::vector<Case> cases = {
        {"stall",
         "\\(" + fc_.seed("n1") + "\\) Failed to download log: /tmp/zvsh_logs_C1_[A-Za-z0-9]+/big\\.log\\.gz: " + no_reply,
         true},
        {"silent",
         "\\(" + fc_.seed("n1") +
             "\\) Unable to download logs from node\\. This is likely an issue with your SFTP subsystem : "
             "SFTP subsystem could not be started: " + no_reply,
         false},
    };
    for (const auto& c : cases) {
        set_mode(kStalling, c.mode);
        const std::string p = prefix();
        const auto t0 = SteadyClock::now();
        RunResult r = run_ssh("collectlogs --output-prefix " + p + " " + ssh_options());
        const double took = seconds_since(t0);
        EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << c.mode << "\n" << r.err;
        // Well inside the standard 30 s deadline: the shortened one applied.
        EXPECT_GE(took, 2.0) << c.mode;
        EXPECT_LT(took, 20.0) << c.mode;
        EXPECT_TRUE(contains(r.err, "ERROR: Failed to download logs from some nodes.")) << c.mode << "\n" << r.err;
        const auto [archive, dir, ts] = kept_bundle(r);
        ASSERT_FALSE(archive.empty()) << c.mode << "\n" << r.err;
        EXPECT_EQ(archive_files(archive),
                  (std::set<std::string>{ts + "_C2_big.log.gz", ts + "_C2_zv.log.gz", ts + "_collectinfo_debug.log"}))
            << c.mode;
        EXPECT_EQ(gunzip(dir + "/" + ts + "_C2_big.log.gz"), read_file(big_)) << c.mode;
        EXPECT_EQ(gunzip(dir + "/" + ts + "_C2_zv.log.gz"), "healthy small\n") << c.mode;
        // The stalled node's directory is removed over its other session;
        // an SFTP server that never started had none made.
        const auto made = remote_dirs(r.err, "C1");
        EXPECT_EQ(made.size(), c.made_temp_dir ? 1u : 0u) << c.mode << "\n" << r.err;
        for (const auto& d : made) EXPECT_FALSE(fs::exists(d)) << c.mode << ": " << d;
        for (const auto& d : remote_dirs(r.err, "C2")) EXPECT_FALSE(fs::exists(d)) << c.mode << ": " << d;
    }
}

// Ctrl-C while a node stalls under the standard 30 s deadline ends the
// command at once.
TEST_F(CollectlogsStall, CtrlCDuringAStallEndsTheCommandAtOnce) {
    set_mode(kStalling, "stall");
    const std::string p = prefix();
    test::RunningProgram zvsh("/usr/bin/unshare", ssh_run_arguments("collectlogs --output-prefix " + p + " " + ssh_options()),
                              options());
    const auto started = SteadyClock::now();
    while (!stalled(kStalling) && seconds_since(started) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(stalled(kStalling)) << "the download never reached the stall";
    // Some time inside the stall, so that the reads wait on the silent channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto interrupted = SteadyClock::now();
    zvsh.signal(SIGINT);
    RunResult r = zvsh.wait();
    const double took = seconds_since(interrupted);
    dir_of(p);
    remote_dirs(r.err, "C1");
    remote_dirs(r.err, "C2");
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_LT(took, 5.0) << r.err;
    EXPECT_FALSE(contains(r.err, "Failed to download log:")) << r.err;
    EXPECT_EQ(archive_of(r), "") << r.err;
}

}  // namespace collectlogs_test
}  // namespace zv
