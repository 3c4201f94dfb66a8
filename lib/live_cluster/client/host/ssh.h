// SSH remote commands and SFTP downloads to node hosts, with the operator's
// credentials, a per-host limit on connections in set-up, a per-connection
// limit on running commands, host keys checked against the known-hosts
// files, and one small error family for callers to tell failures apart.
//
// libssh runs in non-blocking mode and is driven from the event loop, so
// collections of many hosts overlap on the one loop thread; SFTP is our own
// client on a channel of the connection, for the same reason.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/utils/errors.h"

namespace zv {

// The settings of one SSH login; each left unset takes the client's default
// (port 22, the local user name, the user's default keys).
struct SSHConnectionConfig {
    std::optional<int> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> private_key;      // path of a private-key file
    std::optional<std::string> private_key_pwd;  // its pass phrase
    // The user's known-hosts file; unset means .ssh/known_hosts in the home
    // of the user's passwd entry. The system file (/etc/ssh/ssh_known_hosts)
    // is always consulted as well.
    std::optional<std::string> known_hosts_file;
};

// Every error of the layer carries the SSH client's own error text; all
// but the time-out are of the Unreachable kind.
class SSHError : public OwnMessageError, public KindedError {
public:
    using OwnMessageError::OwnMessageError;
    ErrorKind kind() const noexcept override { return ErrorKind::Unreachable; }
};
class SSHTimeoutError : public SSHError {
public:
    using SSHError::SSHError;
    ErrorKind kind() const noexcept override { return ErrorKind::Timeout; }
};
class SSHNonZeroExitCodeError : public SSHError {
public:
    SSHNonZeroExitCodeError(const std::string& what, int exit_status, std::string stderr_text)
        : SSHError(what), exit_status(exit_status), stderr_text(std::move(stderr_text)) {}
    int exit_status;
    std::string stderr_text;
};
// The host refused the connection or closed it during set-up, or the login
// did not complete.
class SSHConnectionError : public SSHError {
public:
    using SSHError::SSHError;
};
// The host's key is not in the known-hosts files, or differs from the one
// recorded there; nothing was sent to the host.
class SSHHostKeyError : public SSHConnectionError {
public:
    using SSHConnectionError::SSHConnectionError;
};
// The host rejected every credential offered.
class SSHAuthenticationError : public SSHConnectionError {
public:
    using SSHConnectionError::SSHConnectionError;
};
class SFTPError : public SSHError {
public:
    using SSHError::SSHError;
};
// The SFTP subsystem could not be started (refused, or no answer).
class SFTPConfigError : public SFTPError {
public:
    using SFTPError::SFTPError;
};
// The SFTP server sent no reply within the connection's I/O time limit;
// the session is closed.
class SFTPTimeoutError : public SFTPError {
public:
    using SFTPError::SFTPError;
    ErrorKind kind() const noexcept override { return ErrorKind::Timeout; }
};

// Failures outside the family, as the callers' rules need them apart:
// the named key file does not exist.
class SSHKeyFileNotFoundError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};
// The host could not be reached at all (no route, name lookup failed).
class SSHNetworkError : public OwnMessageError, public KindedError {
public:
    using OwnMessageError::OwnMessageError;
    ErrorKind kind() const noexcept override { return ErrorKind::Unreachable; }
};
// One file or directory of a download failed (the SFTP client's error).
class SFTPDownloadError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

struct SSHCompletedProcess {
    std::string stdout_text;  // decoded as UTF-8, invalid bytes replaced
    std::string stderr_text;
    int exit_status = 0;
};

// A counting semaphore for coroutines on one executor; waiters are served
// in arrival order.
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(int permits);
    ~AsyncSemaphore();
    asio::awaitable<void> acquire();
    void release();
    int available() const { return available_; }
    int waiting() const { return waiting_; }

private:
    struct Waiters;
    int available_;
    int waiting_ = 0;
    std::unique_ptr<Waiters> waiters_;
};

class SFTPClient;

class SSHConnection {
public:
    static constexpr int kMaxSessions = 10;
    static constexpr std::chrono::seconds kCommandTimeLimit{10};
    // How long an SFTP request may go without a reply.
    static constexpr std::chrono::seconds kIoTimeLimit{30};

    struct Impl;
    explicit SSHConnection(std::unique_ptr<Impl> impl);
    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;
    ~SSHConnection();  // closes the connection when still open

    // Runs one command; fails with SSHTimeoutError after the time limit,
    // SSHNonZeroExitCodeError on a non-zero exit status, SSHError otherwise.
    asio::awaitable<SSHCompletedProcess> run(std::string cmd);
    // Opens an SFTP session on a channel of its own; SFTPConfigError when
    // the subsystem is refused, fails or does not answer within the I/O
    // time limit. Waits for a session permit like `run`.
    asio::awaitable<std::unique_ptr<SFTPClient>> start_sftp_client();
    asio::awaitable<void> close();
    bool is_closed() const;
    const AsyncSemaphore& sessions() const;

    // Shorter limit for tests of the time-out path.
    void set_command_time_limit(std::chrono::milliseconds limit);
    // Applies to SFTP sessions started afterwards.
    void set_io_time_limit(std::chrono::milliseconds limit);
    std::chrono::milliseconds io_time_limit() const;

private:
    std::unique_ptr<Impl> impl_;
};

// A remote file's attributes as the SFTP server reports them; a field the
// server left out reads as absent.
struct SFTPAttributes {
    std::optional<uint64_t> size;
    std::optional<uint32_t> uid, gid;
    std::optional<uint32_t> permissions;  // with the file-type bits
    std::optional<uint32_t> atime, mtime;
    bool is_directory() const;
    bool is_regular() const;
    bool is_symlink() const;
};

struct SFTPDirEntry {
    std::string name;
    SFTPAttributes attributes;  // of the entry itself, links not followed
};

// An SFTP session (protocol version 3) on its own channel of the
// connection, driven by the event loop like the remote commands; it holds
// one of the connection's session permits while open. Every request fails
// with SFTPTimeoutError, and closes the session, when no reply comes within
// the connection's I/O time limit. Cancelling an operation closes the
// session. Closed when destroyed, or when the connection closes.
//
// Failures are SFTPError ("<path>: <server's reason>"), except that
// `download` raises SFTPDownloadError.
class SFTPClient {
public:
    static constexpr uint32_t kReadSize = 64 * 1024;
    static constexpr int kReadsInFlight = 32;  // per file

    struct Impl;
    explicit SFTPClient(std::unique_ptr<Impl> impl);
    ~SFTPClient();
    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    // Copies a remote file or directory tree to `local`, keeping times and
    // permission bits. An existing local directory receives the source
    // under its own name. Links and special files inside a tree are left
    // out; a file that fails leaves no partial copy. Throws SFTPDownloadError.
    asio::awaitable<void> download(std::string remote, std::string local);
    // Removes a remote directory and everything below it; a link is removed
    // itself, never followed.
    asio::awaitable<void> remove_tree(std::string remote);
    // Makes a remote directory and any missing parents (each with `mode`);
    // existing directories are fine.
    asio::awaitable<void> make_dirs(std::string remote, uint32_t mode = 0700);

    asio::awaitable<SFTPAttributes> stat(std::string remote);   // follows links
    asio::awaitable<SFTPAttributes> lstat(std::string remote);  // does not
    // The entries of a remote directory, without "." and "..".
    asio::awaitable<std::vector<SFTPDirEntry>> list_dir(std::string remote);
    asio::awaitable<void> mkdir(std::string remote, uint32_t mode = 0700);
    asio::awaitable<void> remove(std::string remote);  // a file or link
    asio::awaitable<void> rmdir(std::string remote);   // an empty directory

    void close();
    bool is_closed() const;

private:
    std::unique_ptr<Impl> impl_;
};

struct SemaphoreCountValue {
    std::shared_ptr<AsyncSemaphore> semaphore;
    int count = 0;  // attempts registered for the host
};

class SSHConnectionFactory {
public:
    static constexpr int kDefaultMaxStartups = 10;

    // Reads the key file when one is named: SSHKeyFileNotFoundError when it
    // does not exist, SSHError when it cannot be read (a wrong pass phrase).
    explicit SSHConnectionFactory(std::optional<SSHConnectionConfig> ssh_config = std::nullopt,
                                  int max_startups = kDefaultMaxStartups);
    ~SSHConnectionFactory();
    SSHConnectionFactory(const SSHConnectionFactory&) = delete;
    SSHConnectionFactory& operator=(const SSHConnectionFactory&) = delete;

    // SSHConnectionError when refused, closed during set-up, on a host-key
    // mismatch or a failed login; SSHNetworkError when unreachable.
    asio::awaitable<std::unique_ptr<SSHConnection>> create_connection(std::string ip);

    int max_startups() const { return max_startups_; }
    // The process-wide table of hosts with attempts in progress.
    static const std::map<std::string, SemaphoreCountValue>& semaphore_host_dict();
    // Set-up time limit (TCP, key exchange and login); 30 seconds.
    void set_connect_time_limit(std::chrono::milliseconds limit) { connect_limit_ = limit; }
    // The I/O time limit of the connections made afterwards: 30 seconds, or
    // ZVSH_SSH_IO_TIMEOUT_MS milliseconds when that is set.
    void set_io_time_limit(std::chrono::milliseconds limit) { io_limit_ = limit; }

private:
    struct Options;
    asio::awaitable<std::unique_ptr<SSHConnection>> connect(const std::string& ip);

    std::shared_ptr<Options> options_;
    int max_startups_;
    std::chrono::milliseconds connect_limit_{30000};
    std::chrono::milliseconds io_limit_{SSHConnection::kIoTimeLimit};
};

enum class ReturnExceptions { No, Yes };

struct TransferPair {
    std::variant<std::string, std::vector<std::string>> source;  // remote path(s)
    std::string destination;                                     // local path
};

// Makes a new directory with a unique name under /tmp on the remote host
// ("/tmp/<prefix>XXXXXXXX" by mktemp) and returns its path.
asio::awaitable<std::string> make_remote_temp_dir(SSHConnection& conn, std::string prefix);

class FileTransfer {
public:
    // Downloads each pair over one SFTP session, the sources concurrently
    // (at most kConcurrentFiles at once), creating local parent
    // directories. With ReturnExceptions::Yes the failures come back in a
    // list in the order of the sources (empty when all succeeded);
    // otherwise the first failure is thrown once all have ended. A session
    // that cannot start is thrown either way (SFTPConfigError).
    static constexpr int kConcurrentFiles = 8;
    static asio::awaitable<std::vector<std::exception_ptr>> remote_to_local(
        std::vector<TransferPair> paths, SSHConnection& src_conn,
        ReturnExceptions return_exceptions = ReturnExceptions::No);
};

}  // namespace zv
