/*
 * Runs the SSH client against a real sshd on loopback, going from single commands and connection
 * start-up to host keys, credentials, SFTP and remote statistics collection. One sshd serves the
 * whole SshTest suite, so its log, its stub directory and the factory's static per-host table are
 * shared state that each test must measure relative to its start or clean up. Coroutines run
 * through run_sync where one result matters; tests of limits spawn several on one io_context and
 * stop it midway with poll to look at the semaphores. A connection is used again only with the
 * io_context it was made on.
 */
#include "lib/live_cluster/client/host/ssh.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/live_cluster/client/host/sys_cmd_parser.h"
#include "lib/live_cluster/client/host/sys_stats.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_sync.h"
#include "tests/client/support/sshd_fixture.h"

namespace zv {
namespace ssh_test {

namespace fs = std::filesystem;
using test::run_sync;

// Reads in binary mode so that downloaded files can be compared byte for byte.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class SshTest : public ::testing::Test {
protected:
    // The suite owns the server through a raw static pointer, which TearDownTestSuite deletes. A
    // null result means no sshd could be started, and SetUp then skips each test before its body
    // dereferences the pointer.
    static void SetUpTestSuite() { sshd_ = test::SshdFixture::start().release(); }
    static void TearDownTestSuite() {
        delete sshd_;
        sshd_ = nullptr;
    }
    void SetUp() override {
        if (!sshd_) GTEST_SKIP() << "no sshd on this machine";
    }

    // The config is taken by value and the factory is a local, so both live in the coroutine frame
    // while the attempt is suspended. The returned connection outlives that factory.
    asio::awaitable<std::unique_ptr<SSHConnection>> connect(SSHConnectionConfig cfg) {
        SSHConnectionFactory factory(cfg);
        co_return co_await factory.create_connection("127.0.0.1");
    }
    // The caller supplies the context because the connection needs it again for later commands.
    std::unique_ptr<SSHConnection> connect_sync(asio::io_context& ctx, SSHConnectionConfig cfg) {
        return run_sync(ctx, connect(std::move(cfg)));
    }
    // The message of the failure a connection attempt with `cfg` ends in.
    template <class Error>
    std::string connect_failure(SSHConnectionConfig cfg) {
        // A fresh context per attempt keeps leftovers of one failed connection out of the next. An
        // exception of another type is not caught here and fails the calling test.
        asio::io_context ctx;
        try {
            connect_sync(ctx, std::move(cfg));
        } catch (const Error& e) {
            return e.what();
        }
        // ADD_FAILURE is used because FAIL returns without a value and would not compile in a
        // function returning a string.
        ADD_FAILURE() << "no failure of the expected type";
        return "";
    }

    static test::SshdFixture* sshd_;
};

test::SshdFixture* SshTest::sshd_ = nullptr;

TEST_F(SshTest, RunsCommandsAndReportsTheirStreams) {
    asio::io_context ctx;
    auto conn = connect_sync(ctx, sshd_->config());
    // The shell's printf turns \377 into the single byte 0xFF, which is not valid UTF-8. The
    // client replaces it with U+FFFD, whose encoding is EF BF BD, instead of failing the command.
    auto done = run_sync(ctx, conn->run("echo hello; echo warn >&2; printf 'bad\\377'"));
    EXPECT_EQ(done.stdout_text, "hello\nbad\xEF\xBF\xBD");
    EXPECT_EQ(done.stderr_text, "warn\n");
    EXPECT_EQ(done.exit_status, 0);
    try {
        run_sync(ctx, conn->run("echo some text; echo why >&2; exit 1"));
        FAIL() << "no error";
    } catch (const SSHNonZeroExitCodeError& e) {
        // The error carries status and stderr as fields, while its message holds the status only.
        EXPECT_EQ(e.exit_status, 1);
        EXPECT_EQ(e.stderr_text, "why\n");
        EXPECT_STREQ(e.what(), "Process exited with non-zero exit status 1");
    }
    // The limit of 300 ms is far below the 11 second sleep, so only the timeout can end this
    // command. It belongs to the connection, so it is set back before the next command runs.
    conn->set_command_time_limit(std::chrono::milliseconds(300));
    EXPECT_THROW(run_sync(ctx, conn->run("sleep 11")), SSHTimeoutError);
    conn->set_command_time_limit(SSHConnection::kCommandTimeLimit);
    // A timed-out command must cost only its own session, not the connection.
    EXPECT_EQ(run_sync(ctx, conn->run("echo still usable")).stdout_text, "still usable\n");
    run_sync(ctx, conn->close());
    EXPECT_TRUE(conn->is_closed());
    EXPECT_THROW(run_sync(ctx, conn->run("true")), SSHError);
}

TEST_F(SshTest, AtMostTenCommandsRunAtOnceOnOneConnection) {
    asio::io_context ctx;
    auto conn = connect_sync(ctx, sshd_->config());
    // Twelve commands against ten session slots leave exactly two waiting.
    std::vector<std::string> outputs(12);
    int finished = 0;
    for (int i = 0; i < 12; ++i) {
        // The index is captured by value because the loop moves on before the coroutine uses it.
        // The other captures are references to locals that stay alive until ctx.run() returns.
        asio::co_spawn(
            ctx,
            [&, i]() -> asio::awaitable<void> {
                // Each command outlasts the poll below, so the count of waiting
                // commands does not depend on how fast the machine is.
                const std::string command = "sleep 1; echo " + std::to_string(i);
                // Detached discards an exception that leaves the coroutine. Storing its text
                // instead makes a failed command show up in the comparison of outputs below.
                try {
                    outputs[i] = (co_await conn->run(command)).stdout_text;
                } catch (const std::exception& e) {
                    outputs[i] = e.what();
                }
                ++finished;
            },
            asio::detached);
    }
    // A context that has run out of work stays stopped, and poll would then return without running
    // a handler. Connecting above already ran this one.
    ctx.restart();
    // Poll runs what is ready without blocking, so the commands get as far as taking or queueing
    // for a slot while none has finished.
    ctx.poll();
    EXPECT_EQ(conn->sessions().available(), 0);
    EXPECT_EQ(conn->sessions().waiting(), 2);
    ctx.run();
    EXPECT_EQ(finished, 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
    // Every slot must come back, including those handed on to the two waiting commands.
    EXPECT_EQ(conn->sessions().available(), SSHConnection::kMaxSessions);
}

TEST_F(SshTest, StartUpsPerHostAreLimitedAndTheTableEmptiesAfterwards) {
    asio::io_context ctx;
    SSHConnectionFactory factory(sshd_->config());
    std::vector<std::unique_ptr<SSHConnection>> conns(11);
    for (int i = 0; i < 11; ++i) {
        asio::co_spawn(
            ctx, [&, i]() -> asio::awaitable<void> { conns[i] = co_await factory.create_connection("127.0.0.1"); },
            asio::detached);
    }
    // One handler at a time until the eleventh start has run: a whole poll
    // may also see the first connections through on a loaded machine.
    const auto& table = SSHConnectionFactory::semaphore_host_dict();
    // The entry is looked up only after count, since at() throws on a missing key. If no handler
    // is ready the loop ends too, so a start that never registers fails the assertions below
    // instead of hanging.
    while ((!table.count("127.0.0.1") || table.at("127.0.0.1").count < 11) && ctx.poll_one()) {
    }
    ASSERT_EQ(table.count("127.0.0.1"), 1u);
    // The count covers waiting starts as well as running ones: ten hold a permit and the eleventh
    // queues, which gives 11 in all.
    EXPECT_EQ(table.at("127.0.0.1").count, 11);
    EXPECT_EQ(table.at("127.0.0.1").semaphore->available(), 0);
    EXPECT_EQ(table.at("127.0.0.1").semaphore->waiting(), 1);
    ctx.run();
    for (auto& c : conns) {
        // An attempt that threw leaves its pointer null, as detached drops the exception, so this
        // check must come before the dereference.
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->is_closed());
    }
    // The entry is gone although all eleven connections are still open, because it tracks
    // start-ups and not established connections.
    EXPECT_EQ(table.count("127.0.0.1"), 0u);
}

TEST_F(SshTest, TheFactoryThatMadeTheEntryDecidesTheLimit) {
    asio::io_context ctx;
    // The narrow factory allows two starts at once and registers first. The wide one then joins
    // the existing entry, so four starts share two permits and two wait; under the default of ten
    // none would.
    SSHConnectionFactory narrow(sshd_->config(), 2);
    SSHConnectionFactory wide(sshd_->config());
    int connected = 0;
    auto attempt = [&](SSHConnectionFactory& f) {
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                // The connection is dropped when this coroutine ends; only the start-up matters
                // here.
                auto c = co_await f.create_connection("127.0.0.1");
                ++connected;
            },
            asio::detached);
    };
    for (int i = 0; i < 3; ++i) attempt(narrow);
    attempt(wide);
    ctx.poll();
    const auto& table = SSHConnectionFactory::semaphore_host_dict();
    EXPECT_EQ(table.at("127.0.0.1").count, 4);
    EXPECT_EQ(table.at("127.0.0.1").semaphore->waiting(), 2);
    ctx.run();
    EXPECT_EQ(connected, 4);
    EXPECT_EQ(table.count("127.0.0.1"), 0u);
    // A fresh entry takes the limit of the factory that opens it.
    for (int i = 0; i < 3; ++i) attempt(wide);
    // The run above stopped the context, so the newly spawned attempts need a restart to be
    // polled.
    ctx.restart();
    ctx.poll();
    // Three starts fit within the default of ten. Had the old limit of two survived, one would be
    // waiting.
    EXPECT_EQ(table.at("127.0.0.1").semaphore->waiting(), 0);
    ctx.run();
    EXPECT_EQ(connected, 7);
}

TEST_F(SshTest, RefusedConnectionLeavesNoRegistration) {
    SSHConnectionConfig cfg = sshd_->config();
    cfg.port = 1;  // nothing listens there
    std::string why = connect_failure<SSHConnectionError>(cfg);
    EXPECT_NE(why.find("127.0.0.1:1"), std::string::npos) << why;
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
    // A failed start must release its registration too, otherwise the count would never return to
    // zero and the entry would stay.
    EXPECT_EQ(SSHConnectionFactory::semaphore_host_dict().count("127.0.0.1"), 0u);
}

TEST_F(SshTest, ChangedOrUnknownHostKeyIsRefusedBeforeLogin) {
    // The server log is shared by the suite, so its current length marks where this test's own
    // lines begin.
    std::string before = sshd_->log();
    SSHConnectionConfig cfg = sshd_->config();
    // With a password configured as well, a client that logged in before checking the host key
    // would leave a trace in the server log.
    cfg.password = "never-sent";
    cfg.known_hosts_file = sshd_->wrong_known_hosts();
    std::string changed = connect_failure<SSHHostKeyError>(cfg);
    EXPECT_EQ(changed, "Host key verification failed for 127.0.0.1:" + std::to_string(sshd_->port()) +
                           ": the host key has changed (possible man-in-the-middle attack); nothing was sent to "
                           "the host");
    cfg.known_hosts_file = sshd_->empty_known_hosts();
    std::string unknown = connect_failure<SSHHostKeyError>(cfg);
    EXPECT_EQ(unknown, "Host key verification failed for 127.0.0.1:" + std::to_string(sshd_->port()) +
                           ": the host key is not in the known-hosts files (" + sshd_->empty_known_hosts() +
                           ", /etc/ssh/ssh_known_hosts); add it there first. Nothing was sent to the host");
    // Without a file named, the message names the default the client read,
    // in the passwd entry's home, whatever $HOME says.
    cfg.known_hosts_file.reset();
    const char* home = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether the variable was set at all.
    const std::string saved = home ? home : "";
    ::setenv("HOME", "/nonexistent-home", 1);
    std::string unnamed = connect_failure<SSHHostKeyError>(cfg);
    if (home) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
    const std::string passwd_file = std::string(::getpwuid(::getuid())->pw_dir) + "/.ssh/known_hosts";
    EXPECT_NE(unnamed.find("not in the known-hosts files (" + passwd_file + ", /etc/ssh/ssh_known_hosts)"),
              std::string::npos)
        << unnamed;
    std::string after = sshd_->log().substr(before.size());
    // These three strings would show a password attempt, a key attempt or a successful login; none
    // may appear after any of the three refusals.
    EXPECT_EQ(after.find("Failed password"), std::string::npos) << after;
    EXPECT_EQ(after.find("publickey"), std::string::npos) << after;
    EXPECT_EQ(after.find("Accepted"), std::string::npos) << after;
}

TEST_F(SshTest, BadCredentialsAreRefusedWithClearMessages) {
    const std::string where = "127.0.0.1:" + std::to_string(sshd_->port());
    SSHConnectionConfig pwd = sshd_->config();
    // The valid key has to go, or it could log in and the wrong password would never be tested.
    pwd.private_key.reset();
    pwd.password = "wrong-password";
    EXPECT_EQ(connect_failure<SSHAuthenticationError>(pwd),
              "Authentication failed for user 'root' on " + where + ": the host rejected the password");
    SSHConnectionConfig other = sshd_->config();
    other.private_key = sshd_->other_key();
    EXPECT_EQ(connect_failure<SSHAuthenticationError>(other),
              "Authentication failed for user 'root' on " + where + ": the host rejected the key");
    SSHConnectionConfig phrase = sshd_->config();
    phrase.private_key = sshd_->protected_key();
    phrase.private_key_pwd = "wrong phrase";
    try {
        // The key is read in the constructor, so a bad pass phrase shows before any connection is
        // tried and no io_context is needed.
        SSHConnectionFactory factory(phrase);
        FAIL() << "no error";
    } catch (const SSHError& e) {
        EXPECT_EQ(std::string(e.what()), "Could not read the private key " + sshd_->protected_key() +
                                             ": wrong pass phrase or unsupported key format");
    }
    // A missing phrase has its own message, distinct from that for a wrong one.
    phrase.private_key_pwd.reset();
    try {
        SSHConnectionFactory factory(phrase);
        FAIL() << "no error";
    } catch (const SSHError& e) {
        EXPECT_EQ(std::string(e.what()), "Could not read the private key " + sshd_->protected_key() +
                                             ": the key needs a pass phrase, or its format is not supported");
    }
    // The same key works with the right phrase, which ties the two failures above to the phrase
    // and not to the key file.
    phrase.private_key_pwd = test::SshdFixture::kKeyPhrase;
    asio::io_context ctx;
    auto conn = connect_sync(ctx, phrase);
    EXPECT_EQ(run_sync(ctx, conn->run("echo ok")).stdout_text, "ok\n");
    SSHConnectionConfig missing = sshd_->config();
    missing.private_key = sshd_->dir() + "/no_such_key";
    // Braces are required: with parentheses the statement would declare a default-constructed
    // factory named missing and never see the config.
    EXPECT_THROW(SSHConnectionFactory{missing}, SSHKeyFileNotFoundError);
}

TEST_F(SshTest, SftpDownloadsADirectoryKeepingAttributes) {
    fs::path src = fs::path(sshd_->dir()) / "remote_logs";
    // The innermost directory holds no files, so it arrives only if directories are created in
    // their own right.
    fs::create_directories(src / "sub" / "empty");
    std::ofstream(src / "a.log") << "line 1\nline 2\n";
    // The length is explicit because the first byte is NUL and would end a C string at once. Four
    // raw bytes, a space and two letters make 7.
    std::string binary("\x00\x01\xff\xfe zv", 7);
    std::ofstream(src / "sub" / "b.bin", std::ios::binary) << binary;
    ::chmod((src / "a.log").c_str(), 0640);
    // A fixed time in the past cannot be confused with the moment the copy is written.
    utimbuf times{1600000000, 1600000000};
    ::utime((src / "a.log").c_str(), &times);
    // Neither this directory nor its parents exist yet. The contents of the source land directly
    // in it, with no remote_logs level in between.
    fs::path dest = fs::path(sshd_->dir()) / "local" / "node1" / "logs";

    asio::io_context ctx;
    auto conn = connect_sync(ctx, sshd_->config());
    auto failures = run_sync(
        ctx, FileTransfer::remote_to_local({TransferPair{src.string(), dest.string()}}, *conn, ReturnExceptions::Yes));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(slurp(dest / "a.log"), "line 1\nline 2\n");
    EXPECT_EQ(slurp(dest / "sub" / "b.bin"), binary);
    EXPECT_TRUE(fs::is_directory(dest / "sub" / "empty"));
    struct stat st {};
    ASSERT_EQ(::stat((dest / "a.log").c_str(), &st), 0);
    // The mask removes the file type bits, leaving only the permissions to compare with 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtime, 1600000000);

    // Several sources into an existing directory; a missing one is reported.
    fs::path into = fs::path(sshd_->dir()) / "into";
    fs::create_directories(into);
    failures = run_sync(ctx, FileTransfer::remote_to_local(
                                 {TransferPair{std::vector<std::string>{(src / "a.log").string(),
                                                                        (src / "missing.log").string()},
                                               into.string()}},
                                 *conn, ReturnExceptions::Yes));
    // The missing source yields one listed failure and does not keep a.log from being copied.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(failures[0]), SFTPDownloadError);
    EXPECT_EQ(slurp(into / "a.log"), "line 1\nline 2\n");
    // Without ReturnExceptions::Yes the same failure is thrown from the transfer itself.
    EXPECT_THROW(run_sync(ctx, FileTransfer::remote_to_local(
                                   {TransferPair{(src / "missing.log").string(), into.string()}}, *conn)),
                 SFTPDownloadError);

    auto sftp = run_sync(ctx, conn->start_sftp_client());
    run_sync(ctx, sftp->remove_tree(src.string()));
    // The server runs on this machine, so a remote removal can be checked on the local file
    // system.
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(run_sync(ctx, conn->run("echo after sftp")).stdout_text, "after sftp\n");
}

TEST_F(SshTest, RemoteTemporaryDirectoriesAreUnique) {
    asio::io_context ctx;
    auto conn = connect_sync(ctx, sshd_->config());
    std::string a = run_sync(ctx, make_remote_temp_dir(*conn, "zv_logs_"));
    std::string b = run_sync(ctx, make_remote_temp_dir(*conn, "zv_logs_"));
    EXPECT_NE(a, b);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(a.rfind("/tmp/zv_logs_", 0), 0u) << a;
    EXPECT_TRUE(fs::is_directory(a));
    // A prefix that would lead out of /tmp is refused.
    EXPECT_THROW(run_sync(ctx, make_remote_temp_dir(*conn, "../x")), SSHError);
    fs::remove(a);
    fs::remove(b);
}

TEST_F(SshTest, DefaultsUsePortTwentyTwo) {
    asio::io_context ctx;
    SSHConnectionFactory factory;  // nothing listens on 127.0.0.1:22 in the test's network
    try {
        run_sync(ctx, factory.create_connection("127.0.0.1"));
        FAIL() << "no error";
    } catch (const SSHConnectionError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("127.0.0.1:22: ", 0), 0u) << e.what();
    }
}

// Uses its own server, since the one shared by SshTest offers SFTP. The handle stops being held
// when the test returns.
TEST(SshWithoutSftp, StartingSftpIsAConfigError) {
    auto sshd = test::SshdFixture::start({}, test::SshdFixture::Sftp::No);
    if (!sshd) GTEST_SKIP() << "no sshd on this machine";
    asio::io_context ctx;
    SSHConnectionFactory factory(sshd->config());
    auto conn = run_sync(ctx, factory.create_connection("127.0.0.1"));
    EXPECT_THROW(run_sync(ctx, conn->start_sftp_client()), SFTPConfigError);
    // The session failure itself is raised, also when failures are listed.
    EXPECT_THROW(run_sync(ctx, FileTransfer::remote_to_local({TransferPair{"/etc/hostname", sshd->dir() + "/h"}},
                                                             *conn, ReturnExceptions::Yes)),
                 SFTPConfigError);
}

TEST_F(SshTest, RemoteCollectionWalksFallbacks) {
    // The first attempt, with -n1, fails and forces the collector on to its next top command,
    // which gets a recorded output. The expected 273900 seconds are 3 days, 4 hours and 5 minutes.
    sshd_->write_stub("top", "if [ \"$1\" = -n1 ]; then echo broken >&2; exit 1; fi\ncat '" +
                                 std::string(ZVSH_TEST_DATA) + "/sys/top_old.txt'\n");
    // Only /proc/interrupts fails; other arguments go to the real cat, named by full path so that
    // the stub cannot call itself.
    sshd_->write_stub("cat", "if [ \"$1\" = /proc/interrupts ]; then exit 1; fi\nexec /bin/cat \"$@\"\n");
    SysCmd::set_uid(static_cast<long>(::getuid()));
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::No);
    test::LogCapture log("lib.live_cluster.client.sys_stats");
    Value v = run_sync(stats.info_system_statistics({"top", "interrupts", "uname"}, EnableSSH::Yes, sshd_->config()));
    // The stubs sit in the shared server's directory and are removed before the first ASSERT,
    // which could leave the test early and let them affect later tests.
    fs::remove(sshd_->stub_dir() + "/top");
    fs::remove(sshd_->stub_dir() + "/cat");
    ASSERT_TRUE(v.is_map()) << v.str();
    EXPECT_EQ(v.at("top").at("uptime").at("seconds").as_int(), 273900);
    // When the source cannot be read, the result is an empty list and not an error.
    EXPECT_EQ(v.at("interrupts").to_json(), R"({"device_interrupts": []})");
    // gethostname may truncate without a terminator; the zero-filled buffer and the reduced size
    // keep the last byte NUL.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(v.at("uname").at("nodename").as_text(), host);
    EXPECT_NE(log.text().find("INFO: (127.0.0.1:3000): Collecting system info for remote host"), std::string::npos);
    EXPECT_NE(log.text().find("INFO: (127.0.0.1:3000): Finished collecting system info for remote host"),
              std::string::npos);
}

TEST_F(SshTest, RemoteCollectionKeepsWhatItGotWhenTheConnectionDrops) {
    // The stub kills its parent process to break the connection in the middle of a command, then
    // sleeps so that it does not finish normally first.
    sshd_->write_stub("lscpu", "kill -9 $PPID\nsleep 5\n");
    SysCmd::set_uid(static_cast<long>(::getuid()));
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::No);
    test::LogCapture log("lib.live_cluster.client.sys_stats");
    // The order matters: hostname is collected before the drop and must survive, while uname comes
    // after it and must be absent.
    Value v = run_sync(stats.info_system_statistics({"hostname", "lscpu", "uname"}, EnableSSH::Yes, sshd_->config()));
    fs::remove(sshd_->stub_dir() + "/lscpu");
    ASSERT_TRUE(v.is_map()) << v.str();
    EXPECT_TRUE(v.contains("hostname"));
    EXPECT_FALSE(v.contains("uname"));
    EXPECT_NE(log.text().find("WARNING: Ignoring system statistics collection. Couldn't get or parse remote system "
                              "stats for remote server 127.0.0.1:" + std::to_string(sshd_->port()) + " : "),
              std::string::npos)
        << log.text();
}

TEST_F(SshTest, RemoteParserFailureIsTheNodesError) {
    // Two words are too few for the uname parser. Unlike a dropped connection, a parse failure
    // replaces the whole result, so the hostname already collected is not returned.
    sshd_->write_stub("uname", "echo Linux onlytwo\n");
    SysCmd::set_uid(static_cast<long>(::getuid()));
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::No);
    Value v = run_sync(stats.info_system_statistics({"hostname", "uname"}, EnableSSH::Yes, sshd_->config()));
    fs::remove(sshd_->stub_dir() + "/uname");
    ASSERT_TRUE(v.is_error()) << v.str();
    EXPECT_EQ(v.as_error().message, "too few words in uname line: Linux onlytwo");
    // The original exception is kept as the cause, so callers can still tell its type.
    EXPECT_THROW(std::rethrow_exception(v.as_error().cause), SysCmdParseError);
}

TEST_F(SshTest, RemoteCollectionLoginFailureIsTheNodesError) {
    SysCmd::set_uid(static_cast<long>(::getuid()));
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::No);
    SSHConnectionConfig cfg = sshd_->config();
    // Port 1 refuses the connection, so the login fails before a command can run.
    cfg.port = 1;
    test::LogCapture log("lib.live_cluster.client.sys_stats");
    Value v = run_sync(stats.info_system_statistics({}, EnableSSH::Yes, cfg));
    ASSERT_TRUE(v.is_error());
    EXPECT_THROW(std::rethrow_exception(v.as_error().cause), SSHConnectionError);
    // The log line carries both addresses: the node's with port 3000 in front, and the SSH target
    // with port 1 behind.
    EXPECT_NE(log.text().find("ERROR: (127.0.0.1:3000): Ignoring system statistics collection. Couldn't SSH login "
                              "to remote server: 127.0.0.1:1: "),
              std::string::npos)
        << log.text();
}

}  // namespace ssh_test
}  // namespace zv
