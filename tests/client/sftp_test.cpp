// The SFTP client against the private sshd, whose SFTP subsystem is a
// wrapper: it relays the real sftp-server, or stalls after 64 KiB, or never
// answers, or answers garbage, as the test chooses before each session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/live_cluster/client/host/sftp_wire.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/utils/async.h"
#include "tests/client/support/sshd_fixture.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace sftp_test {

namespace fs = std::filesystem;
using test::run_sync;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A file that can't be opened reads as an empty string, so a comparison with empty content proves
// nothing about existence. The tests stat the copy or check the path separately where that
// matters.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Steps a linear congruential generator modulo 2^32 and keeps its top byte, because the low bits
// of such a generator repeat after short periods. The same seed gives the same bytes, and blocks
// written at the wrong offset show up as a mismatch, which a constant fill would hide.
std::string pseudo_random(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// on return. Existing content is replaced.
void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One sshd serves the whole suite, while each test gets its own directory tree under the daemon's.
// The wrapper reads the mode file once as a session starts, so set_mode must come before the SFTP
// session is opened; changing the mode later leaves running sessions as they are.
class SftpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Ownership passes to the raw static pointer until TearDownTestSuite deletes it. A null
        // result is kept as the sign that no daemon is available, and SetUp then skips each test.
        sshd_ = test::SshdFixture::start({}, test::SshdFixture::Sftp::Wrapper).release();
        if (!sshd_) return;
        const std::string mode_file = sshd_->dir() + "/sftp-mode";
        const std::string server = test::SshdFixture::kSftpServer;
        // With no mode file, cat prints nothing and the default branch relays. The sleeping
        // branches keep the channel open, so the client meets silence and not an end of file. The
        // garbage branch sends a length of 1 and a single body byte, which is a whole frame but
        // too short to be a reply.
        sshd_->write_stub("sftp-wrapper",
                          "case \"$(cat '" + mode_file + "' 2>/dev/null)\" in\n"
                          // dd bs=1 passes each byte on at once; head -c would buffer.
                          "stall) " + server + " | { dd bs=1 count=65536 2>/dev/null; exec sleep 20; } ;;\n"
                          "silent) exec sleep 20 ;;\n"
                          "garbage) printf '\\000\\000\\000\\001\\002'; exec sleep 20 ;;\n"
                          "exit) exit 0 ;;\n"
                          "*) exec " + server + " ;;\n"
                          "esac\n");
    }
    static void TearDownTestSuite() {
        delete sshd_;
        sshd_ = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so this check also keeps the lines below from using a
        // null sshd_.
        if (!sshd_) GTEST_SKIP() << "no sshd on this machine";
        if (::access(test::SshdFixture::kSftpServer, X_OK) != 0) GTEST_SKIP() << "no sftp-server on this machine";
        // Clears whatever mode the previous test left behind, since the mode file belongs to the
        // shared daemon.
        set_mode("relay");
        root_ = fs::path(sshd_->dir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(root_ / "remote");
        fs::create_directories(root_ / "local");
    }
    void TearDown() override {
        std::error_code ec;
        // TearDown also runs after a skip, when root_ is still empty. The error_code overload
        // keeps a failed removal from throwing.
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    static void set_mode(const std::string& mode) { std::ofstream(sshd_->dir() + "/sftp-mode") << mode; }

    // The limit is set once the connection exists, so connecting itself runs under the factory's
    // own limit. The connection uses ctx, so callers declare the context first and have it
    // destroyed last.
    std::unique_ptr<SSHConnection> connect(asio::io_context& ctx, milliseconds io_limit = SSHConnection::kIoTimeLimit) {
        SSHConnectionFactory factory(sshd_->config());
        auto conn = run_sync(ctx, factory.create_connection("127.0.0.1"));
        conn->set_io_time_limit(io_limit);
        return conn;
    }

    fs::path remote(const std::string& name) const { return root_ / "remote" / name; }
    fs::path local(const std::string& name) const { return root_ / "local" / name; }

    static test::SshdFixture* sshd_;
    fs::path root_;
};

test::SshdFixture* SftpTest::sshd_ = nullptr;

TEST_F(SftpTest, DownloadsSmallEmptyAndLargeFilesKeepingAttributes) {
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
    };
    // The sizes cover an empty file, one shorter than a read, one that ends exactly on a read
    // boundary and one that ends inside a read. Modes such as 0604 are not what a usual umask
    // leaves on a new file, so a match means the mode was copied.
    const std::vector<Case> cases = {
        {"small.log", "line 1\nline 2\n", 0640},
        {"empty.log", "", 0600},
        {"exact.bin", pseudo_random(2 * SFTPClient::kReadSize, 7), 0644},
        // Not a multiple of the read size, and many reads in flight.
        {"large.bin", pseudo_random(6 * 1024 * 1024 + 12345, 11), 0604},
    };
    // Reading a source moves its access time, so it is set before each copy.
    auto set_times = [&](const Case& c) {
        // utimensat takes the access time first and the modification time second. Whole seconds
        // let the copies be compared through st_atime and st_mtime without rounding.
        timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, remote(c.name).c_str(), times, 0);
    };
    std::vector<std::string> sources;
    for (const auto& c : cases) {
        write_file(remote(c.name), c.content);
        ::chmod(remote(c.name).c_str(), c.mode);
        // Times go last because writing the content would move the modification time again.
        set_times(c);
        sources.push_back(remote(c.name).string());
    }
    asio::io_context ctx;
    auto conn = connect(ctx);
    // All at once over one session, then each alone with the client.
    auto failures = run_sync(ctx, FileTransfer::remote_to_local({TransferPair{sources, local("").string()}}, *conn,
                                                                ReturnExceptions::Yes));
    EXPECT_TRUE(failures.empty());
    auto sftp = run_sync(ctx, conn->start_sftp_client());
    // Given an existing directory as destination, download places the file inside it under the
    // source's name, which the paths checked below rely on.
    fs::create_directories(local("one"));
    for (const auto& c : cases) {
        set_times(c);
        run_sync(ctx, sftp->download(remote(c.name).string(), local("one").string()));
        for (const fs::path& got : {local(c.name), local("one") / c.name}) {
            struct stat st {};
            ASSERT_EQ(::stat(got.c_str(), &st), 0) << got;
            EXPECT_EQ(st.st_mode & 0777, c.mode) << got;
            EXPECT_EQ(st.st_mtime, 1600000000) << got;
            EXPECT_EQ(st.st_atime, 1500000000) << got;  // before reading it updates the time
            // EXPECT_TRUE over a plain comparison keeps megabytes of binary data out of the
            // failure message, which EXPECT_EQ would print.
            EXPECT_TRUE(slurp(got) == c.content) << got << " differs from its source";
        }
    }
    SFTPAttributes a = run_sync(ctx, sftp->stat(remote("large.bin").string()));
    EXPECT_TRUE(a.is_regular());
    EXPECT_EQ(a.size, cases[3].content.size());
    EXPECT_EQ(a.permissions.value_or(0) & 0777, 0604u);
    // The session holds one of the connection's command permits while open.
    EXPECT_EQ(conn->sessions().available(), SSHConnection::kMaxSessions - 1);
    // Dropping the client must return its permit at once: the count is checked without running the
    // context again.
    sftp.reset();
    EXPECT_EQ(conn->sessions().available(), SSHConnection::kMaxSessions);
}

TEST_F(SftpTest, FailuresCarryTheServersReasonAndLeaveNoPartialFile) {
    // Root reads every file but a write-only sysctl, which proc refuses
    // even to root.
    std::string unreadable = "/proc/sys/vm/drop_caches";
    if (::getuid() != 0) {
        unreadable = remote("unreadable").string();
        write_file(unreadable, "secret");
        ::chmod(unreadable.c_str(), 0);
    }
    struct Case {
        std::string source, destination, message;
    };
    const std::string missing = remote("missing.log").string();
    const std::string good = remote("good.log").string();
    write_file(good, "fine\n");
    const std::string no_dir = local("no/such/dir/good.log").string();
    // The first two reasons come from the server, so the message names the source. In the third
    // the source is readable and the local file can't be created, so the message names the
    // destination and carries the local system's longer wording.
    const std::vector<Case> cases = {
        {missing, local("missing.log").string(), missing + ": No such file"},
        {unreadable, local("unreadable").string(), unreadable + ": Permission denied"},
        {good, no_dir, no_dir + ": No such file or directory"},
    };
    asio::io_context ctx;
    auto conn = connect(ctx);
    auto sftp = run_sync(ctx, conn->start_sftp_client());
    for (const auto& c : cases) {
        try {
            run_sync(ctx, sftp->download(c.source, c.destination));
            // ADD_FAILURE records the missing exception without throwing. An exception of another
            // type passes the catch and fails the test as well.
            ADD_FAILURE() << c.source << ": no error";
        } catch (const SFTPDownloadError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(fs::exists(c.destination)) << c.destination;
    }
    // A refused file is an answer, not a broken session: the same client has served all three
    // cases and stays usable.
    EXPECT_FALSE(sftp->is_closed());
    try {
        run_sync(ctx, sftp->lstat(missing));
        ADD_FAILURE() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(std::string(e.what()), missing + ": No such file");
    }
    // Listed failures keep the order of the sources.
    auto failures = run_sync(ctx, FileTransfer::remote_to_local(
                                      {TransferPair{std::vector<std::string>{missing, good, unreadable},
                                                    local("").string()}},
                                      *conn, ReturnExceptions::Yes));
    // The readable file sits between the two failing ones, so the list must skip it: entry 0
    // belongs to the missing source and entry 1 to the unreadable one, matching cases[0] and
    // cases[1]. The assertion guards the indexing below.
    ASSERT_EQ(failures.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        try {
            std::rethrow_exception(failures[i]);
        } catch (const SFTPDownloadError& e) {
            EXPECT_EQ(std::string(e.what()), cases[i].message);
        }
    }
    EXPECT_EQ(slurp(local("good.log")), "fine\n");
}

TEST_F(SftpTest, DirectoriesAreMadeWithParentsAndRemovedWithoutFollowingLinks) {
    asio::io_context ctx;
    auto conn = connect(ctx);
    auto sftp = run_sync(ctx, conn->start_sftp_client());
    const fs::path made = remote("tmp") / "20260101_000000" / "0123ABCD";
    run_sync(ctx, sftp->make_dirs(made.string()));
    run_sync(ctx, sftp->make_dirs(made.string() + "/"));  // already there: fine
    EXPECT_TRUE(fs::is_directory(made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // Directories made by make_dirs are open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    write_file(made / "a.log.gz", "x");
    try {
        // A regular file stands where a parent directory is needed. The error names that file, not
        // the deeper path that was asked for.
        run_sync(ctx, sftp->make_dirs((made / "a.log.gz" / "below").string()));
        ADD_FAILURE() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(std::string(e.what()), (made / "a.log.gz").string() + ": Not a directory");
    }

    // Outside the tree: what its links point at must survive.
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "inner");
    write_file(outside / "keep.txt", "keep");
    write_file(outside / "inner" / "keep2.txt", "keep");
    fs::create_directories(made / "sub" / "deeper");
    write_file(made / "sub" / "deeper" / "b.log", "y");
    // A removal that looked through this link would see a directory, descend into it and delete
    // keep.txt. The link to a file below checks the same at a deeper level.
    fs::create_directory_symlink(outside, made / "dirlink");
    fs::create_symlink(outside / "keep.txt", made / "sub" / "filelink");
    auto entries = run_sync(ctx, sftp->list_dir(made.string()));
    std::map<std::string, SFTPAttributes> by_name;
    for (auto& e : entries) by_name[e.name] = e.attributes;
    // Three entries means that "." and ".." are left out. The attributes describe the entries
    // themselves, so dirlink shows up as a link and not as the directory behind it.
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_TRUE(by_name["dirlink"].is_symlink());
    EXPECT_TRUE(by_name["sub"].is_directory());
    EXPECT_TRUE(by_name["a.log.gz"].is_regular());

    const fs::path top = remote("tmp") / "20260101_000000";
    run_sync(ctx, sftp->remove_tree(top.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(slurp(outside / "keep.txt"), "keep");
    EXPECT_EQ(slurp(outside / "inner" / "keep2.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(remote("tmp")));
    // Removing a tree that is gone is an error, unlike making a directory that exists, yet it
    // leaves the session open.
    EXPECT_THROW(run_sync(ctx, sftp->remove_tree(top.string())), SFTPError);
    EXPECT_FALSE(sftp->is_closed());
}

TEST_F(SftpTest, AStalledDownloadTimesOutWhileAnotherConnectionCompletes) {
    // The healthy download is small, so that it ends well inside the stalled
    // one's limit even on a loaded machine under the sanitizers.
    const std::string big = pseudo_random(4 * 1024 * 1024, 3), small = pseudo_random(256 * 1024, 4);
    write_file(remote("big.bin"), big);
    write_file(remote("small.bin"), small);
    asio::io_context ctx;
    const milliseconds limit(1500);
    auto stalling = connect(ctx, limit);
    auto healthy = connect(ctx, limit);
    // Both connections are already up, but neither has an SFTP session. The stalling one opens its
    // session now, and its handshake fits within the 64 KiB that get through. The mode can then go
    // back to relay before the healthy transfer opens its own session.
    set_mode("stall");
    auto stalled_sftp = run_sync(ctx, stalling->start_sftp_client());
    set_mode("relay");

    std::string stalled_error;
    double stalled_ms = -1, healthy_ms = -1;
    // The starting values can't pass the checks below: a list holding one null entry is not empty,
    // and negative times fail the lower bounds. As asio::detached discards an escaping exception,
    // these values are what reveals a coroutine that ended early.
    std::vector<std::exception_ptr> healthy_failures{nullptr};
    const auto t0 = Clock::now();
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            try {
                co_await stalled_sftp->download(remote("big.bin").string(), local("stalled.bin").string());
            } catch (const SFTPDownloadError& e) {
                stalled_error = e.what();
            }
            stalled_ms = ms_since(t0);
        },
        asio::detached);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            std::vector<TransferPair> pairs{TransferPair{remote("small.bin").string(), local("healthy.bin").string()}};
            healthy_failures = co_await FileTransfer::remote_to_local(pairs, *healthy, ReturnExceptions::Yes);
            healthy_ms = ms_since(t0);
        },
        asio::detached);
    // The earlier run_sync calls may have left the context stopped, and run() would then return at
    // once without starting the coroutines. It blocks until both have finished, which keeps the
    // locals they capture by reference alive.
    ctx.restart();
    ctx.run();
    EXPECT_EQ(stalled_error, remote("big.bin").string() + ": No reply from the SFTP server within 1500 ms");
    // The first 64 KiB arrive quickly, so the wait for the next reply starts close to t0 and ends
    // about 1500 ms later. The upper bound leaves room for a slow machine but stays far below the
    // stub's 20 s sleep.
    EXPECT_GE(stalled_ms, 1400);
    EXPECT_LT(stalled_ms, 4000);
    EXPECT_TRUE(healthy_failures.empty());
    EXPECT_GE(healthy_ms, 0);
    EXPECT_LT(healthy_ms, stalled_ms);
    EXPECT_TRUE(slurp(local("healthy.bin")) == small);
    EXPECT_FALSE(fs::exists(local("stalled.bin")));
    // After a timeout the session is given up, in contrast to a file the server refuses.
    EXPECT_TRUE(stalled_sftp->is_closed());
    // The connection itself goes on serving commands.
    EXPECT_EQ(run_sync(ctx, stalling->run("echo alive")).stdout_text, "alive\n");
}

TEST_F(SftpTest, CancellingDuringAStallReturnsAtOnce) {
    write_file(remote("big.bin"), pseudo_random(4 * 1024 * 1024, 5));
    asio::io_context ctx;
    auto conn = connect(ctx);  // the full 30 s limit: only the cancellation ends the wait
    // No session is open yet; the transfer below starts its own and so gets the stalling server.
    set_mode("stall");
    asio::cancellation_signal cancel;
    std::exception_ptr outcome;
    bool ended = false;
    Clock::time_point cancelled_at, ended_at;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            std::vector<TransferPair> pairs{TransferPair{remote("big.bin").string(), local("big.bin").string()}};
            co_await FileTransfer::remote_to_local(pairs, *conn, ReturnExceptions::Yes);
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
            // The slot bound to this handler is how the signal reaches the coroutine and the
            // operations it awaits. The handler receives the coroutine's exception, or null if it
            // ended normally.
            outcome = e;
            ended = true;
            ended_at = Clock::now();
        }));
    // One second lets the transfer get past the first 64 KiB and into the stall. The timer runs on
    // the same context as the transfer, so the signal is emitted between its steps and needs no
    // lock.
    asio::steady_timer later(ctx, milliseconds(1000));
    later.async_wait([&](const std::error_code&) {
        // Taken before the emit, so the measured time includes everything the cancellation sets
        // off.
        cancelled_at = Clock::now();
        cancel.emit(asio::cancellation_type::all);
    });
    ctx.restart();
    ctx.run();
    ASSERT_TRUE(ended);
    // ReturnExceptions::Yes gathers the failures of single files, but a cancellation still leaves
    // the transfer as an exception.
    EXPECT_TRUE(is_cancellation(outcome));
    EXPECT_LT(std::chrono::duration<double>(ended_at - cancelled_at).count(), 1.0);
    EXPECT_FALSE(fs::exists(local("big.bin")));
    // The cancelled transfer must have closed its session too, or its permit would still be
    // missing here.
    EXPECT_EQ(conn->sessions().available(), SSHConnection::kMaxSessions);
    set_mode("relay");
    EXPECT_EQ(run_sync(ctx, conn->run("echo alive")).stdout_text, "alive\n");
}

TEST_F(SftpTest, ASubsystemThatWillNotStartIsAConfigError) {
    struct Case {
        std::string mode, reason;
    };
    // Only the silent server uses up the whole limit. The other two fail as soon as the bad frame
    // or the end of the channel arrives.
    const std::vector<Case> cases = {
        {"silent", "No reply from the SFTP server within 800 ms"},
        {"garbage", "SFTP protocol error: reply of 1 bytes is too short"},
        {"exit", "The SFTP server closed the channel"},
    };
    for (const auto& c : cases) {
        set_mode(c.mode);
        asio::io_context ctx;
        auto conn = connect(ctx, milliseconds(800));
        const auto t0 = Clock::now();
        try {
            run_sync(ctx, conn->start_sftp_client());
            ADD_FAILURE() << c.mode << ": no error";
        } catch (const SFTPConfigError& e) {
            EXPECT_EQ(std::string(e.what()), "SFTP subsystem could not be started: " + c.reason) << c.mode;
        }
        // Well above the 800 ms limit and well below the stub's 20 s sleep, so waiting for the
        // server to exit would fail here.
        EXPECT_LT(ms_since(t0), 3000) << c.mode;
        // A session that never came up must not keep its permit, or repeated attempts would use up
        // the connection's sessions.
        EXPECT_EQ(conn->sessions().available(), SSHConnection::kMaxSessions) << c.mode;
        // The failure to start is raised, also when failures are listed.
        std::vector<TransferPair> pairs{TransferPair{"/etc/hostname", local("h").string()}};
        // The mode is unchanged, so the transfer's own session fails to start in the same way. No
        // single file is to blame, hence the throw in place of a list entry.
        EXPECT_THROW(run_sync(ctx, FileTransfer::remote_to_local(pairs, *conn, ReturnExceptions::Yes)),
                     SFTPConfigError)
            << c.mode;
    }
}

TEST_F(SftpTest, ClosingTheConnectionEndsTheSession) {
    asio::io_context ctx;
    auto conn = connect(ctx);
    auto sftp = run_sync(ctx, conn->start_sftp_client());
    run_sync(ctx, conn->close());
    EXPECT_TRUE(sftp->is_closed());
    try {
        // The client object outlives its session, and a request through it fails with the
        // connection's state as the reason, without the path that other stat errors begin with.
        run_sync(ctx, sftp->stat("/"));
        ADD_FAILURE() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(std::string(e.what()), "Connection is closed");
    }
    conn.reset();
    sftp.reset();  // after its connection: must not touch the freed session
}

TEST_F(SftpTest, TheIoTimeLimitMayComeFromTheEnvironment) {
    asio::io_context ctx;
    ::setenv("ZVSH_SSH_IO_TIMEOUT_MS", "700", 1);
    // The factory reads the variable when it is constructed: the connection is made after the
    // variable is unset and still gets 700 ms. The second factory, built after that, falls back to
    // the standard limit.
    SSHConnectionFactory shortened(sshd_->config());
    ::unsetenv("ZVSH_SSH_IO_TIMEOUT_MS");
    SSHConnectionFactory standard(sshd_->config());
    auto conn = run_sync(ctx, shortened.create_connection("127.0.0.1"));
    EXPECT_EQ(conn->io_time_limit(), milliseconds(700));
    EXPECT_EQ(run_sync(ctx, standard.create_connection("127.0.0.1"))->io_time_limit(), SSHConnection::kIoTimeLimit);
    // The limit must also govern the start of a session and appear in its message, not just be
    // reported by the getter.
    set_mode("silent");
    try {
        run_sync(ctx, conn->start_sftp_client());
        ADD_FAILURE() << "no error";
    } catch (const SFTPConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "SFTP subsystem could not be started: No reply from the SFTP server within 700 ms");
    }
}

// Works on byte arrays alone, so it needs neither the fixture nor a daemon and runs where the
// others are skipped.
TEST(SftpWire, RepliesAreDecodedAndMalformedOnesRefused) {
    auto framed = [](std::vector<uint8_t> body) {
        // Only the lowest byte of the big-endian length is filled in, so a body may have at most
        // 255 bytes.
        std::vector<uint8_t> out{0, 0, 0, static_cast<uint8_t>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // STATUS id 7, code 2, message "gone", language "".
    auto status = framed({101, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 4, 'g', 'o', 'n', 'e', 0, 0, 0, 0});
    ASSERT_EQ(sftp::packet_size(status), status.size());
    // One byte short is not an error: packet_size gives no value, and the caller can wait for more
    // input.
    EXPECT_FALSE(sftp::packet_size(std::span(status).first(status.size() - 1)));
    // decode_reply takes the body without its 4-byte length, so the prefix is cut off here; the
    // malformed bodies below are written without one.
    sftp::Reply r = sftp::decode_reply(std::span(status).subspan(4));
    EXPECT_EQ(r.type, sftp::kStatus);
    EXPECT_EQ(r.id, 7u);
    EXPECT_EQ(r.status, sftp::kNoSuchFile);
    EXPECT_EQ(r.text, "gone");

    sftp::Attributes a;
    a.flags = sftp::Attributes::kSize | sftp::Attributes::kPermissions | sftp::Attributes::kAcModTime;
    // A size of 2^40 survives the round trip only if all 64 bits are carried, and the differing
    // times reveal a swap of the two fields. The flags decide which fields are encoded.
    a.size = 1ull << 40;
    a.permissions = 0100644;
    a.atime = 1;
    a.mtime = 2;
    sftp::Attributes back = sftp::decode_attrs(sftp::encode_attrs(a));
    EXPECT_EQ(back.size, a.size);
    EXPECT_TRUE(back.is_regular());
    EXPECT_EQ(back.mtime, 2u);

    // Each count or length here claims more than the bytes that follow. The first, for instance,
    // announces 9 bytes of data and holds 1. The decoder must check such a claim against the rest
    // of the packet before it reads or allocates.
    const std::vector<std::vector<uint8_t>> malformed = {
        {103, 0, 0, 0, 1, 0, 0, 0, 9, 'x'},                      // data longer than the packet
        {104, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff},               // a name count no packet holds
        {105, 0, 0, 0, 1, 0x80, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff},  // extended pairs past the end
        {102, 0, 0, 0, 1, 0, 0, 0, 0},                           // an empty handle
        {42, 0, 0, 0, 1},                                        // no such reply type
        {101, 0, 0},                                             // shorter than an id
    };
    for (const auto& body : malformed) EXPECT_THROW(sftp::decode_reply(body), sftp::SFTPProtocolError);
    // The prefix announces 0x7f000000 bytes, about 2 GiB. It is refused from the length alone,
    // where the merely incomplete packet above was left to wait for more.
    const std::vector<uint8_t> too_long{0x7f, 0, 0, 0, 101};
    EXPECT_THROW(sftp::packet_size(too_long), sftp::SFTPProtocolError);
}

}  // namespace sftp_test
}  // namespace zv
