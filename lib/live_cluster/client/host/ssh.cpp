/*
 * Runs commands on remote hosts over non-blocking libssh sessions driven by asio coroutines.
 * SSHConnectionFactory::create_connection takes a permit for the host, then connect() opens the
 * session, checks the host key and authenticates, in that order, so that no credential goes to an
 * unverified host. SSHConnection::run takes a permit of its connection and uses one channel per
 * command. Calls that would block are repeated after wait_io until they finish or a deadline
 * passes. The semaphores and the host table have no locks, so their users must not run on several
 * threads at once.
 */
#include "lib/live_cluster/client/host/ssh.h"

// g++ 12 mistakes the coroutine frames' own operator new/delete pair for a
// mismatch once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "lib/live_cluster/client/host/host_command_runner.h"
#include "lib/live_cluster/client/host/libssh.h"
#include "lib/live_cluster/client/host/ssh_impl.h"
#include "lib/utils/logger.h"

namespace zv {

using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

Logger& ssh_logger() {
    // The level is set in the static's initialiser, thus once, on the first call; a level that
    // other code sets later is not overwritten.
    static Logger& log = []() -> Logger& {
        Logger& l = get_logger("lib.live_cluster.client.ssh");
        l.set_level(LogLevel::Critical);
        return l;
    }();
    return log;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Answers a pass phrase prompt with failure, so that reading a locked key ends in an error instead
// of a question on the terminal.
int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

}  // namespace

std::string session_error(ssh_session s) {
    const char* e = s ? libssh::api().ssh_get_error(s) : nullptr;
    return e && *e ? e : "unknown SSH error";
}

// Suspends until the socket may be ready or about 20 ms have passed, and does not say which.
// Callers therefore loop: they repeat their libssh call and check their own deadline, which the
// timer lets them do even while the host is silent.
asio::awaitable<void> wait_io(ssh_session s, std::optional<asio::posix::stream_descriptor>& sd) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, std::chrono::milliseconds(20));
    int fd = libssh::api().ssh_get_fd(s);
    // Without a socket there is nothing to watch, so the wait is a plain pause. as_tuple delivers
    // a timer error as a value instead of an exception.
    if (fd < 0) {
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return;
    }
    // Writability is awaited only while libssh has output pending. An idle socket is nearly always
    // writable, so asking for it each time would make the callers' loops spin.
    bool want_write = (libssh::api().ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0;
    pollfd p{fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    // If the socket is ready already, one trip through the executor lets other coroutines run
    // before the caller goes on.
    if (::poll(&p, 1, 0) > 0) {
        co_await asio::post(ex, asio::use_awaitable);
        co_return;
    }
    if (!sd) {
        // asio closes the descriptor it holds and libssh closes its own, so asio gets a duplicate.
        // It stays in sd for later calls; if duplication fails, the timer alone paces the caller.
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            co_return;
        }
        sd.emplace(ex, copy);
    }
    auto kind = want_write ? asio::posix::stream_descriptor::wait_write
                           : asio::posix::stream_descriptor::wait_read;
    // The first of the two waits to finish cancels the other. With as_tuple the cancelled one ends
    // with an error value and does not throw.
    co_await (sd->async_wait(kind, asio::experimental::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
}

// --- AsyncSemaphore ----------------------------------------------------------

struct AsyncSemaphore::Waiters {
    // A timer that never expires serves as the queue: waiters wait on it, and cancel_one() wakes
    // the one that came first. It is made on the first wait, when a coroutine can supply the
    // executor.
    std::optional<asio::steady_timer> timer;
};

AsyncSemaphore::AsyncSemaphore(int permits)
    : available_(permits), waiters_(std::make_unique<Waiters>()) {}
AsyncSemaphore::~AsyncSemaphore() = default;

asio::awaitable<void> AsyncSemaphore::acquire() {
    // The short way is open only while nobody waits, so a newcomer cannot overtake the queue.
    if (available_ > 0 && waiting_ == 0) {
        --available_;
        co_return;
    }
    auto ex = co_await asio::this_coro::executor;
    if (!waiters_->timer) waiters_->timer.emplace(ex, asio::steady_timer::time_point::max());
    ++waiting_;
    // release() hands its permit over by waking exactly one waiter.
    co_await waiters_->timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// With a waiter present, the permit passes straight to it: waiting_ drops here and available_ is
// left alone. With one permit and two callers, the first takes available_ from 1 to 0 and the
// second waits; the first release brings waiting_ back to 0 with available_ still 0, and the
// second release makes available_ 1 again.
void AsyncSemaphore::release() {
    if (waiting_ > 0) {
        --waiting_;
        waiters_->timer->cancel_one();
    } else {
        ++available_;
    }
}

namespace {
// Returns a permit on every way out of a scope, exceptions included. Create it only after
// acquire() has finished, or it gives back a permit that was never taken.
struct PermitGuard {
    AsyncSemaphore& s;
    ~PermitGuard() { s.release(); }
};
}  // namespace

// --- SSHConnection -----------------------------------------------------------

void SSHConnection::Impl::shut() {
    // SFTP channels belong to the session, so they are shut while it still exists. Those whose
    // owners have already dropped them fail to lock and are skipped.
    for (auto& weak : sftp_channels) {
        if (auto channel = weak.lock()) sftp_detail::shut_channel(*channel, "Connection is closed");
    }
    sftp_channels.clear();
    sd.reset();
    if (session) {
        libssh::api().ssh_disconnect(session);
        libssh::api().ssh_free(session);
        // Null marks the connection as closed for is_closed() and run(), and lets shut() be called
        // again.
        session = nullptr;
    }
}

SSHConnection::SSHConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SSHConnection::~SSHConnection() = default;
bool SSHConnection::is_closed() const { return impl_->session == nullptr; }
const AsyncSemaphore& SSHConnection::sessions() const { return impl_->sessions; }
void SSHConnection::set_command_time_limit(std::chrono::milliseconds limit) {
    impl_->command_limit = limit;
}
void SSHConnection::set_io_time_limit(std::chrono::milliseconds limit) { impl_->io_limit = limit; }
std::chrono::milliseconds SSHConnection::io_time_limit() const { return impl_->io_limit; }

asio::awaitable<void> SSHConnection::close() {
    impl_->shut();
    co_return;
}

namespace {

// Closes and frees a channel however run() ends. In run() it is declared after the permit and so
// destroyed before it: the channel is gone by the time the next waiting command may open one.
struct ChannelGuard {
    ssh_channel ch;
    ~ChannelGuard() {
        if (!ch) return;
        if (libssh::api().ssh_channel_is_open(ch)) libssh::api().ssh_channel_close(ch);
        libssh::api().ssh_channel_free(ch);
    }
};

}  // namespace

// Opens a channel, starts the command, reads both streams to their end and then fetches the exit
// status. It returns only for status 0; every other outcome throws. One deadline spans all the
// steps, but it is set after acquire(), so time spent queueing for a permit does not count.
asio::awaitable<SSHCompletedProcess> SSHConnection::run(std::string cmd) {
    co_await impl_->sessions.acquire();
    PermitGuard permit{impl_->sessions};
    // Read after the wait for a permit, because the connection may have been closed in the
    // meantime.
    ssh_session s = impl_->session;
    if (!s) throw SSHError("Connection is closed");
    const auto deadline = Clock::now() + impl_->command_limit;
    auto check_time = [&] {
        if (Clock::now() >= deadline) {
            std::string why = fmt::format("Command did not finish within {} ms: {}",
                                          impl_->command_limit.count(), cmd);
            ssh_logger().warning("Timeout error: " + why);
            throw SSHTimeoutError(why);
        }
    };
    ChannelGuard guard{libssh::api().ssh_channel_new(s)};
    if (!guard.ch) throw SSHError(session_error(s));
    int rc;
    // SSH_AGAIN means the request is still under way; the same call on the same channel carries it
    // on.
    while ((rc = libssh::api().ssh_channel_open_session(guard.ch)) == SSH_AGAIN) {
        check_time();
        co_await wait_io(s, impl_->sd);
    }
    if (rc != SSH_OK) throw SSHError(session_error(s));
    while ((rc = libssh::api().ssh_channel_request_exec(guard.ch, cmd.c_str())) == SSH_AGAIN) {
        check_time();
        co_await wait_io(s, impl_->sd);
    }
    if (rc != SSH_OK) throw SSHError(session_error(s));

    std::string out, err;
    char buf[16384];
    while (true) {
        // Standard output and standard error share the channel's flow-control window, so both are
        // drained in each round; leaving one unread could stall the command.
        int n_out = libssh::api().ssh_channel_read_nonblocking(guard.ch, buf, sizeof buf, 0);
        if (n_out > 0) out.append(buf, n_out);
        int n_err = libssh::api().ssh_channel_read_nonblocking(guard.ch, buf, sizeof buf, 1);
        if (n_err > 0) err.append(buf, n_err);
        if (n_out > 0 || n_err > 0) continue;
        // Asked only after a round in which neither stream had data, so output that arrived just
        // before the end is not lost.
        if (libssh::api().ssh_channel_is_eof(guard.ch)) break;
        // SSH_EOF is negative as well, but it marks the end of a stream and is no failure.
        if ((n_out < 0 && n_out != SSH_EOF) || (n_err < 0 && n_err != SSH_EOF)) {
            std::string why = session_error(s);
            ssh_logger().warning("Generic error: " + why);
            throw SSHError(why);
        }
        check_time();
        co_await wait_io(s, impl_->sd);
    }
    int status;
    // The exit status is a message of its own and may come after the end of the output; -1 means
    // it is not known yet. Once the channel or session is closed none will come, so the wait ends
    // then too.
    while ((status = libssh::api().ssh_channel_get_exit_status(guard.ch)) == -1) {
        if (libssh::api().ssh_channel_is_closed(guard.ch) || libssh::api().ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))
            break;
        check_time();
        co_await wait_io(s, impl_->sd);
    }
    // A status still at -1 has two causes. A lost session is reported here as a connection error;
    // a channel closed without a status, as after a signal killed the process, falls through to
    // the process error below with -1 as its code.
    if (status == -1 && (libssh::api().ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        std::string why = "Connection lost: " + session_error(s);
        ssh_logger().warning("Generic error: " + why);
        throw SSHError(why);
    }
    SSHCompletedProcess done{to_valid_utf8(out), to_valid_utf8(err), status};
    if (status != 0) {
        ssh_logger().warning("Process error: " + done.stderr_text);
        throw SSHNonZeroExitCodeError(
            status < 0 ? std::string("Process ended without an exit status")
                       : fmt::format("Process exited with non-zero exit status {}", status),
            status, done.stderr_text);
    }
    co_return done;
}

// Creates a directory on the host and returns its path; the prefix "job-" gives the template
// /tmp/job-XXXXXXXX. The prefix may hold only letters, digits, '_', '-' and '.', so it cannot
// contain a slash and lead to another directory. An empty prefix is accepted.
asio::awaitable<std::string> make_remote_temp_dir(SSHConnection& conn, std::string prefix) {
    for (char c : prefix) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            throw SSHError("Invalid remote temporary directory prefix: " + prefix);
    }
    auto done = co_await conn.run("mktemp -d " + shell_quote("/tmp/" + prefix + "XXXXXXXX"));
    std::string path = done.stdout_text;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    // The answer must begin with the requested path and be a single line. Extra text, such as a
    // greeting printed by a shell start-up script, is refused and never used as a path.
    if (path.rfind("/tmp/" + prefix, 0) != 0 || path.find('\n') != std::string::npos)
        throw SSHError("Unexpected answer of mktemp on the remote host: " + done.stdout_text);
    co_return path;
}

// --- SSHConnectionFactory ----------------------------------------------------

struct SSHConnectionFactory::Options {
    SSHConnectionConfig config;  // the key's pass phrase is dropped once the key is read
    ssh_key key = nullptr;
    // Runs when the last shared owner lets go. The key was allocated by libssh and needs its
    // matching free function; it is null when none was configured.
    ~Options() {
        if (key) libssh::api().ssh_key_free(key);
        if (config.password) std::fill(config.password->begin(), config.password->end(), '\0');
    }
};

namespace {
// One table serves the whole process, so the limit per host holds across all factories.
std::map<std::string, SemaphoreCountValue>& host_table() {
    static std::map<std::string, SemaphoreCountValue> table;
    return table;
}
}  // namespace

const std::map<std::string, SemaphoreCountValue>& SSHConnectionFactory::semaphore_host_dict() {
    return host_table();
}

// Loads the private key at once, so a missing or unreadable key fails here and not at the first
// connection. Without a config the options stay empty and connect() turns to the default keys.
SSHConnectionFactory::SSHConnectionFactory(std::optional<SSHConnectionConfig> ssh_config, int max_startups)
    : options_(std::make_shared<Options>()), max_startups_(max_startups) {
    // The wait for a reply, and the wait for a host that accepts and then
    // says nothing while the connection is set up, have one limit.
    if (const char* v = std::getenv("ZVSH_SSH_IO_TIMEOUT_MS"); v && *v) {
        char* end = nullptr;
        long ms = std::strtol(v, &end, 10);
        // Only a whole positive number counts: "1500" sets both limits to 1.5 seconds, while
        // "15s", "0" and "-1" leave them as they were.
        if (end && *end == '\0' && ms > 0) io_limit_ = connect_limit_ = std::chrono::milliseconds(ms);
    }
    if (!ssh_config) return;
    options_->config = *ssh_config;
    options_->config.private_key_pwd.reset();
    if (!ssh_config->private_key) return;
    const std::string& path = *ssh_config->private_key;
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined is reported
    // as not found.
    if (!fs::exists(path, ec)) {
        ssh_logger().error("Private key file not found: " + path);
        throw SSHKeyFileNotFoundError("No such file or directory: '" + path + "'");
    }
    const char* phrase = ssh_config->private_key_pwd ? ssh_config->private_key_pwd->c_str() : nullptr;
    if (libssh::api().ssh_pki_import_privkey_file(path.c_str(), phrase, refuse_prompt, nullptr, &options_->key) != SSH_OK) {
        // The options are destroyed when this constructor throws, and null keeps ~Options from
        // freeing anything a failed import left behind.
        options_->key = nullptr;
        throw SSHError("Could not read the private key " + path +
                       (phrase ? ": wrong pass phrase or unsupported key format"
                               : ": the key needs a pass phrase, or its format is not supported"));
    }
}

SSHConnectionFactory::~SSHConnectionFactory() = default;

// Limits how many connections to one host are being set up at the same time. The permit covers
// connect() only and is back before the caller uses the connection. The first caller for a host
// creates the semaphore with its factory's max_startups_; those who overlap with it share that
// one, whatever their own setting.
asio::awaitable<std::unique_ptr<SSHConnection>> SSHConnectionFactory::create_connection(std::string ip) {
    auto& table = host_table();
    auto it = table.find(ip);
    if (it == table.end()) {
        it = table.emplace(ip, SemaphoreCountValue{std::make_shared<AsyncSemaphore>(max_startups_), 1}).first;
    } else {
        // The count covers callers that wait as well as those connecting. The entry is erased when
        // it falls to zero, so the table lists only hosts with a set-up in progress.
        ++it->second.count;
    }
    // This copy keeps the semaphore alive after the table entry is gone. Locals are destroyed in
    // reverse order: the permit is released first, then the entry may be erased, and the semaphore
    // goes last.
    std::shared_ptr<AsyncSemaphore> semaphore = it->second.semaphore;
    struct Unregister {
        std::string ip;
        ~Unregister() {
            auto& t = host_table();
            auto found = t.find(ip);
            if (found != t.end() && --found->second.count <= 0) t.erase(found);
        }
    } unregister{ip};
    co_await semaphore->acquire();
    PermitGuard permit{*semaphore};
    co_return co_await connect(ip);
}

namespace {

// Always throws. The type depends on libssh's message: one containing "No route to host" becomes
// an SSHNetworkError, while "Connection refused" matches no phrase and becomes an
// SSHConnectionError.
void classify_connect_failure(ssh_session s, const std::string& where) {
    std::string why = session_error(s);
    for (const char* unreachable : {"Network is unreachable", "No route to host", "Name or service not known",
                                    "Temporary failure in name resolution", "Failed to resolve",
                                    "getaddrinfo", "Cannot assign requested address"}) {
        if (contains(why, unreachable)) throw SSHNetworkError(where + ": " + why);
    }
    throw SSHConnectionError(where + ": " + why);
}

// Returns only when the key matches a recorded one; every other answer throws, which stops
// connect() before it authenticates. Unknown hosts are not added to the file, and user_file serves
// only the message.
void verify_host_key(ssh_session s, const std::string& where, const std::string& user_file) {
    switch (libssh::api().ssh_session_is_known_server(s)) {
        case SSH_KNOWN_HOSTS_OK:
            return;
        case SSH_KNOWN_HOSTS_CHANGED:
            throw SSHHostKeyError("Host key verification failed for " + where +
                                  ": the host key has changed (possible man-in-the-middle attack); "
                                  "nothing was sent to the host");
        case SSH_KNOWN_HOSTS_OTHER:
            throw SSHHostKeyError("Host key verification failed for " + where +
                                  ": the host offered a key of another type than the one recorded; "
                                  "nothing was sent to the host");
        // A host without an entry and a known-hosts file that does not exist are treated alike.
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND:
            throw SSHHostKeyError("Host key verification failed for " + where +
                                  ": the host key is not in the known-hosts files (" + user_file +
                                  ", /etc/ssh/ssh_known_hosts); add it there first. Nothing was sent to the host");
        default:
            throw SSHHostKeyError("Host key verification failed for " + where + ": " + session_error(s));
    }
}

// The user's known-hosts file the session read: the one named, or the
// client's default, which lies under the passwd entry's home (under sudo
// that is not $HOME). Known once the session has connected.
std::string user_known_hosts(ssh_session s, const SSHConnectionConfig& cfg) {
    if (cfg.known_hosts_file) return *cfg.known_hosts_file;
    char* path = nullptr;
    // The path is needed only for an error message, so a failed query falls back to the usual
    // location.
    if (libssh::api().ssh_options_get(s, SSH_OPTIONS_KNOWNHOSTS, &path) != SSH_OK || !path)
        return "~/.ssh/known_hosts";
    std::string out = path;
    // ssh_options_get hands over an allocated string, so it is copied first and then freed.
    libssh::api().ssh_string_free_char(path);
    return out;
}

// Asks the session because the config may leave the user name out. An empty result only makes the
// error message less exact.
std::string session_user(ssh_session s) {
    char* user = nullptr;
    if (libssh::api().ssh_options_get(s, SSH_OPTIONS_USER, &user) != SSH_OK || !user) return "";
    std::string out = user;
    libssh::api().ssh_string_free_char(user);
    return out;
}

}  // namespace

// The order matters: options are set before ssh_connect uses them, and the host key is checked
// before any authentication. One deadline covers both the connect and all authentication attempts.
asio::awaitable<std::unique_ptr<SSHConnection>> SSHConnectionFactory::connect(const std::string& ip) {
    auto impl = std::make_unique<SSHConnection::Impl>();
    impl->host = ip;
    impl->session = libssh::api().ssh_new();
    ssh_session s = impl->session;
    if (!s) throw SSHError("Could not create an SSH session");
    const SSHConnectionConfig& cfg = options_->config;
    libssh::api().ssh_options_set(s, SSH_OPTIONS_HOST, ip.c_str());
    if (cfg.port) {
        int port = *cfg.port;
        libssh::api().ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    }
    if (cfg.username) libssh::api().ssh_options_set(s, SSH_OPTIONS_USER, cfg.username->c_str());
    if (cfg.known_hosts_file) libssh::api().ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, cfg.known_hosts_file->c_str());
    impl->io_limit = io_limit_;
    // libssh takes this option in whole seconds, so the limit is rounded up: 1500 ms gives 2499 /
    // 1000 = 2. The minimum is 1.
    long io_timeout = std::max<long>(1, static_cast<long>((io_limit_.count() + 999) / 1000));
    libssh::api().ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &io_timeout);
    // Small requests follow one another (SFTP reads, window updates);
    // Nagle's delay on top of the peer's delayed acknowledgement would cost
    // tens of milliseconds each.
    int nodelay = 1;
    libssh::api().ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
    // From here on libssh answers SSH_AGAIN where it would block the thread; the loops below
    // depend on that.
    libssh::api().ssh_set_blocking(s, 0);
    unsigned int port = 22;
    // Read back from the session, so that messages and impl->port show the port in force even when
    // the config names none.
    libssh::api().ssh_options_get_port(s, &port);
    impl->port = static_cast<int>(port);
    const std::string where = ip + ":" + std::to_string(port);
    ssh_logger().debug("Connecting to " + where);

    const auto deadline = Clock::now() + connect_limit_;
    auto check_time = [&] {
        if (Clock::now() >= deadline) throw SSHConnectionError(where + ": timed out while connecting");
    };
    int rc;
    while ((rc = libssh::api().ssh_connect(s)) == SSH_AGAIN) {
        check_time();
        co_await wait_io(s, impl->sd);
    }
    if (rc != SSH_OK) classify_connect_failure(s, where);
    verify_host_key(s, where, user_known_hosts(s, cfg));

    // Repeats one authentication method until the host has answered. SSH_AUTH_ERROR means the
    // exchange itself failed, so it throws and no further method is tried; a refusal is returned,
    // and the next method may follow.
    auto authenticate = [&](auto attempt) -> asio::awaitable<int> {
        int r;
        while ((r = attempt()) == SSH_AUTH_AGAIN) {
            check_time();
            co_await wait_io(s, impl->sd);
        }
        if (r == SSH_AUTH_ERROR) throw SSHConnectionError(where + ": " + session_error(s));
        co_return r;
    };
    std::vector<std::string> tried;
    // Starting as denied lets a config without a key go on to the password.
    int result = SSH_AUTH_DENIED;
    if (options_->key) {
        tried.push_back("key");
        ssh_key key = options_->key;
        result = co_await authenticate([&] { return libssh::api().ssh_userauth_publickey(s, nullptr, key); });
    }
    // Anything short of success leads here, including a partial success from a host that wants
    // both a key and a password.
    if (result != SSH_AUTH_SUCCESS && cfg.password) {
        tried.push_back("password");
        const char* pwd = cfg.password->c_str();
        result = co_await authenticate([&] { return libssh::api().ssh_userauth_password(s, nullptr, pwd); });
    }
    // Default keys are tried only if neither a key nor a password was configured, so a rejected
    // credential is not followed by identities the config never named.
    if (result != SSH_AUTH_SUCCESS && !options_->key && !cfg.password) {
        tried.push_back("default keys");
        result = co_await authenticate([&] { return libssh::api().ssh_userauth_publickey_auto(s, nullptr, nullptr); });
    }
    if (result != SSH_AUTH_SUCCESS) {
        std::string methods;
        // A refused key and a refused password give "key and password".
        for (const auto& t : tried) methods += (methods.empty() ? "" : " and ") + t;
        throw SSHAuthenticationError("Authentication failed for user '" + session_user(s) + "' on " + where +
                                     ": the host rejected the " + methods);
    }
    ssh_logger().debug("Connected to " + where);
    co_return std::make_unique<SSHConnection>(std::move(impl));
}

}  // namespace zv
