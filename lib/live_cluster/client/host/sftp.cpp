// The SFTP client: requests go out on the channel as soon as they are made,
// and one pump per session reads the channel, decodes the replies and hands
// each to the handler of its request. A download keeps several reads in
// flight and writes each reply's data straight from the receive buffer to
// the file at its offset, so the loop never waits on one round trip per
// block and no block is copied twice.

// g++ 12 mistakes the coroutine frames' own operator new/delete pair for a
// mismatch once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>

#include "lib/live_cluster/client/host/sftp_wire.h"
#include "lib/live_cluster/client/host/ssh_impl.h"
#include "lib/utils/async.h"
#include "lib/utils/text.h"

namespace zv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

SFTPAttributes to_public(const sftp::Attributes& a) {
    SFTPAttributes out;
    if (a.has(sftp::Attributes::kSize)) out.size = a.size;
    if (a.has(sftp::Attributes::kUidGid)) {
        out.uid = a.uid;
        out.gid = a.gid;
    }
    if (a.has(sftp::Attributes::kPermissions)) out.permissions = a.permissions;
    if (a.has(sftp::Attributes::kAcModTime)) {
        out.atime = a.atime;
        out.mtime = a.mtime;
    }
    return out;
}

uint32_t file_type(const SFTPAttributes& a) { return a.permissions ? (*a.permissions & 0170000u) : 0; }

// A reply kept past the handler, for the coroutine that waits for it.
struct OwnedReply {
    uint8_t type = 0;
    uint32_t id = 0;
    uint32_t status = 0;
    std::string text;
    sftp::Attributes attrs;
    std::vector<SFTPDirEntry> names;
};

OwnedReply own(const sftp::Reply& r) {
    OwnedReply o;
    o.type = r.type;
    o.id = r.id;
    o.status = r.status;
    o.text = std::string(r.text);
    o.attrs = r.attrs;
    for (const auto& n : r.names) o.names.push_back(SFTPDirEntry{std::string(n.name), to_public(n.attrs)});
    return o;
}

// The server's reason, or the status code's name when it sent none.
std::string reason(uint32_t status, std::string_view message) {
    return message.empty() ? sftp::status_text(status) : std::string(message);
}

std::exception_ptr cancellation() {
    return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled)));
}

}  // namespace

bool SFTPAttributes::is_directory() const { return file_type(*this) == 0040000u; }
bool SFTPAttributes::is_regular() const { return file_type(*this) == 0100000u; }
bool SFTPAttributes::is_symlink() const { return file_type(*this) == 0120000u; }

namespace sftp_detail {

using ReplyHandler = std::function<void(const sftp::Reply*, std::exception_ptr)>;

// Something a coroutine waits for; `fire` wakes it.
struct Signal {
    explicit Signal(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    void fire() {
        done = true;
        timer.cancel();
    }
    asio::steady_timer timer;
    bool done = false;
};

struct Channel : std::enable_shared_from_this<Channel> {
    explicit Channel(const asio::any_io_executor& ex) : ex(ex) {}
    ~Channel() { release(); }

    asio::any_io_executor ex;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    AsyncSemaphore* permits = nullptr;  // the connection's; one is ours while open
    std::optional<asio::posix::stream_descriptor> sd;
    std::chrono::milliseconds io_limit{SSHConnection::kIoTimeLimit};

    std::vector<uint8_t> in;  // received bytes, [in_begin, in_end) not yet decoded
    size_t in_begin = 0, in_end = 0;
    std::vector<uint8_t> out;  // requests not yet taken by the channel
    size_t out_at = 0;

    struct Pending {
        Clock::time_point deadline;
        ReplyHandler done;
    };
    // By request id; ids rise with the time of sending, so the first entry
    // has the nearest deadline. The version reply waits under id 0.
    std::map<uint32_t, Pending> pending;
    uint32_t next_id = 1;
    std::exception_ptr failure;  // once set, the session is closed
    bool pump_running = false;

    uint32_t take_id() { return next_id++; }

    void release() {
        if (channel) {
            if (libssh::api().ssh_channel_is_open(channel)) libssh::api().ssh_channel_close(channel);
            libssh::api().ssh_channel_free(channel);
            channel = nullptr;
        }
        if (permits) {
            permits->release();
            permits = nullptr;
        }
        session = nullptr;
        sd.reset();
    }

    // Closes the session: every waiting request gets `why`.
    void fail(std::exception_ptr why) {
        if (failure) return;
        auto keep = shared_from_this();
        failure = why;
        release();
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [id, p] : waiting) p.done(nullptr, why);
    }
    template <class E>
    void fail_with(const std::string& what) {
        fail(std::make_exception_ptr(E(what)));
    }

    void flush() {
        while (!failure && out_at < out.size()) {
            size_t n = std::min<size_t>(out.size() - out_at, 256 * 1024);
            int w = libssh::api().ssh_channel_write(channel, out.data() + out_at, static_cast<uint32_t>(n));
            if (w == SSH_ERROR) {
                fail_with<SFTPError>("SFTP request could not be sent: " + session_error(session));
                return;
            }
            if (w <= 0) break;  // no window or socket room yet; the pump tries again
            out_at += static_cast<size_t>(w);
        }
        if (out_at == out.size()) {
            out.clear();
            out_at = 0;
        }
    }

    // Queues a request; `done` gets its reply or the session's failure.
    // Requests made outside the pump go out at once.
    void send(uint32_t id, const std::vector<uint8_t>& bytes, ReplyHandler done) {
        if (failure) std::rethrow_exception(failure);
        out.insert(out.end(), bytes.begin(), bytes.end());
        pending.emplace(id, Pending{Clock::now() + io_limit, std::move(done)});
        if (!dispatching) flush();
        start_pump();
    }

    void start_pump() {
        if (pump_running || failure) return;
        pump_running = true;
        asio::co_spawn(ex, pump(shared_from_this()), asio::detached);
    }

    bool dispatching = false;

    void dispatch() {
        dispatching = true;
        while (!failure) {
            std::span<const uint8_t> avail(in.data() + in_begin, in_end - in_begin);
            sftp::Reply reply;
            size_t size = 0;
            try {
                auto whole = sftp::packet_size(avail);
                if (!whole) break;
                size = *whole;
                reply = sftp::decode_reply(avail.subspan(4, size - 4));
            } catch (const sftp::SFTPProtocolError& e) {
                fail_with<SFTPError>(std::string("SFTP protocol error: ") + e.what());
                break;
            }
            in_begin += size;
            auto it = pending.find(reply.type == sftp::kVersion ? 0 : reply.id);
            if (it == pending.end() || (reply.type == sftp::kVersion) != (it->first == 0)) {
                fail_with<SFTPError>(fmt::format("SFTP protocol error: reply {} answers no request", reply.id));
                break;
            }
            ReplyHandler done = std::move(it->second.done);
            pending.erase(it);
            // The reply's views stay valid: the buffer moves only in `step`.
            done(&reply, nullptr);
        }
        dispatching = false;
        if (in_begin == in_end) in_begin = in_end = 0;
    }

    // Sends and receives what the channel allows now; true on progress.
    //
    // libssh grants the server a window of about 1.2 MB, and only as much
    // as is read: asking for kWindow bytes at a time raises it to that, so
    // that one file's reads in flight can all be answered at once.
    bool step() {
        flush();
        bool progress = false;
        constexpr size_t kWindow = size_t{SFTPClient::kReadsInFlight} * SFTPClient::kReadSize + 64 * 1024;
        size_t budget = kWindow;  // then let the loop's other tasks run
        while (!failure && budget > 0) {
            if (in.size() - in_end < kWindow) {
                if (in_begin > 0) {
                    std::memmove(in.data(), in.data() + in_begin, in_end - in_begin);
                    in_end -= in_begin;
                    in_begin = 0;
                }
                if (in.size() - in_end < kWindow) in.resize(in_end + kWindow);
            }
            // Only buffered data is read, so the read never waits.
            int n = libssh::api().ssh_channel_poll(channel, 0);
            if (n > 0)
                n = libssh::api().ssh_channel_read_timeout(channel, in.data() + in_end, static_cast<uint32_t>(kWindow),
                                                           0, 0);
            if (n > 0) {
                in_end += static_cast<size_t>(n);
                budget -= std::min(budget, static_cast<size_t>(n));
                progress = true;
                dispatch();
                // The reads that replace the answered ones go out at once,
                // so the server never runs dry while we take in the rest.
                if (!out.empty()) flush();
                continue;
            }
            if (n == SSH_ERROR) {
                fail_with<SFTPError>("SFTP channel failed: " + session_error(session));
                return true;
            }
            if (n == SSH_EOF) {
                fail_with<SFTPError>("The SFTP server closed the channel");
                return true;
            }
            break;
        }
        // The server's error stream is not ours to show, but must not fill
        // the channel's window.
        char discard[4096];
        while (!failure && libssh::api().ssh_channel_read_nonblocking(channel, discard, sizeof discard, 1) > 0) {
        }
        if (!failure && (libssh::api().ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
            fail_with<SFTPError>("Connection lost: " + session_error(session));
        if (!failure && !out.empty()) flush();
        return progress;
    }

    static asio::awaitable<void> pump(std::shared_ptr<Channel> self) {
        try {
            while (!self->failure && !self->pending.empty()) {
                bool progress = self->step();
                if (self->failure || self->pending.empty()) break;
                if (Clock::now() >= self->pending.begin()->second.deadline) {
                    self->fail_with<SFTPTimeoutError>(
                        fmt::format("No reply from the SFTP server within {} ms", self->io_limit.count()));
                    break;
                }
                if (progress) {
                    co_await asio::post(self->ex, asio::use_awaitable);
                } else {
                    co_await wait_io(self->session, self->sd);
                }
            }
        } catch (...) {
            self->fail(std::current_exception());
        }
        self->pump_running = false;
        // An idle session keeps no receive buffer.
        if (self->in_begin == self->in_end) {
            self->in = std::vector<uint8_t>();
            self->in_begin = self->in_end = 0;
        }
        // A request made while the last turn wound down finds no pump.
        if (!self->failure && !self->pending.empty()) self->start_pump();
    }

    // Waits for `s`; a cancelled waiter closes the session (nothing else
    // could tell the server to stop) and leaves with the cancellation.
    asio::awaitable<void> wait(Signal& s) {
        while (!s.done) {
            auto [ec] = co_await s.timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            if (s.done) break;
            if (ec == asio::error::operation_aborted) {
                fail(cancellation());
                throw std::system_error(std::make_error_code(std::errc::operation_canceled));
            }
        }
    }

    // One request and its reply.
    asio::awaitable<OwnedReply> call(uint32_t id, const std::vector<uint8_t>& bytes) {
        struct Waiter {
            explicit Waiter(const asio::any_io_executor& ex) : signal(ex) {}
            Signal signal;
            OwnedReply reply;
            std::exception_ptr error;
        };
        auto w = std::make_shared<Waiter>(ex);
        send(id, bytes, [w](const sftp::Reply* r, std::exception_ptr e) {
            if (e) {
                w->error = e;
            } else {
                w->reply = own(*r);
            }
            w->signal.fire();
        });
        co_await wait(w->signal);
        if (w->error) std::rethrow_exception(w->error);
        co_return std::move(w->reply);
    }

    // Opens the channel, starts the subsystem and agrees on version 3.
    asio::awaitable<void> open() {
        const auto deadline = Clock::now() + io_limit;
        auto check = [&] {
            if (failure) std::rethrow_exception(failure);
            if (Clock::now() >= deadline)
                throw SFTPTimeoutError(fmt::format("No answer from the host within {} ms", io_limit.count()));
        };
        channel = libssh::api().ssh_channel_new(session);
        if (!channel) throw SFTPError(session_error(session));
        int rc;
        while ((rc = libssh::api().ssh_channel_open_session(channel)) == SSH_AGAIN) {
            check();
            co_await wait_io(session, sd);
            check();
        }
        if (rc != SSH_OK) throw SFTPError(session_error(session));
        while ((rc = libssh::api().ssh_channel_request_subsystem(channel, "sftp")) == SSH_AGAIN) {
            check();
            co_await wait_io(session, sd);
            check();
        }
        if (rc != SSH_OK) throw SFTPError(session_error(session));
        sftp::Packet init(sftp::kInit);
        init.u32(sftp::kProtocolVersion);
        OwnedReply version = co_await call(0, init.bytes());
        // The server answers with the lower of its version and ours.
        if (version.id != sftp::kProtocolVersion)
            throw SFTPError(fmt::format("the server speaks SFTP version {}, not {}", version.id, sftp::kProtocolVersion));
    }
};

void shut_channel(Channel& channel, const std::string& why) {
    channel.fail(std::make_exception_ptr(SFTPError(why)));
}

}  // namespace sftp_detail

using sftp_detail::Channel;
using sftp_detail::Signal;

struct SFTPClient::Impl {
    std::shared_ptr<Channel> ch;
};

SFTPClient::SFTPClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SFTPClient::~SFTPClient() { close(); }

void SFTPClient::close() {
    if (impl_ && impl_->ch) impl_->ch->fail(std::make_exception_ptr(SFTPError("The SFTP session is closed")));
}

bool SFTPClient::is_closed() const { return !impl_->ch || impl_->ch->failure != nullptr; }

asio::awaitable<std::unique_ptr<SFTPClient>> SSHConnection::start_sftp_client() {
    if (!impl_->session) throw SFTPConfigError("Connection is closed");
    co_await impl_->sessions.acquire();
    auto ex = co_await asio::this_coro::executor;
    auto ch = std::make_shared<Channel>(ex);
    ch->permits = &impl_->sessions;
    ch->session = impl_->session;
    ch->io_limit = impl_->io_limit;
    if (!ch->session) {
        ch->release();
        throw SFTPConfigError("Connection is closed");
    }
    std::erase_if(impl_->sftp_channels, [](const auto& w) { return w.expired(); });
    impl_->sftp_channels.push_back(ch);
    std::exception_ptr failed;
    try {
        co_await ch->open();
    } catch (const std::exception& e) {
        if (is_cancellation(e)) {
            ch->fail(cancellation());
            throw;
        }
        failed = std::make_exception_ptr(SFTPConfigError(std::string("SFTP subsystem could not be started: ") + e.what()));
    }
    if (failed) {
        ch->fail(failed);
        std::rethrow_exception(failed);
    }
    auto impl = std::make_unique<SFTPClient::Impl>();
    impl->ch = std::move(ch);
    co_return std::make_unique<SFTPClient>(std::move(impl));
}

namespace {

// A request of one path: a packet and the path's error prefix.
std::vector<uint8_t> path_request(uint8_t type, uint32_t id, const std::string& path) {
    sftp::Packet p(type);
    p.u32(id).str(path);
    return p.bytes();
}

[[noreturn]] void status_failure(const std::string& path, const OwnedReply& r) {
    if (r.type != sftp::kStatus) throw SFTPError(fmt::format("{}: unexpected SFTP reply type {}", path, r.type));
    throw SFTPError(path + ": " + reason(r.status, r.text));
}

void expect_ok(const std::string& path, const OwnedReply& r) {
    if (r.type != sftp::kStatus || r.status != sftp::kOk) status_failure(path, r);
}

// A request on one path whose answer is only a status (remove, rmdir).
asio::awaitable<void> path_change(Channel& ch, uint8_t type, const std::string& path) {
    uint32_t id = ch.take_id();
    auto bytes = path_request(type, id, path);
    OwnedReply r = co_await ch.call(id, bytes);
    expect_ok(path, r);
}

asio::awaitable<SFTPAttributes> stat_like(Channel& ch, uint8_t type, const std::string& path) {
    uint32_t id = ch.take_id();
    auto bytes = path_request(type, id, path);
    OwnedReply r = co_await ch.call(id, bytes);
    if (r.type != sftp::kAttrs) status_failure(path, r);
    co_return to_public(r.attrs);
}

asio::awaitable<std::string> open_handle(Channel& ch, const std::string& path, bool directory) {
    uint32_t id = ch.take_id();
    sftp::Packet p(directory ? sftp::kOpendir : sftp::kOpen);
    p.u32(id).str(path);
    if (!directory) p.u32(sftp::kOpenRead).attrs(sftp::Attributes{});
    OwnedReply r = co_await ch.call(id, p.bytes());
    if (r.type != sftp::kHandle) status_failure(path, r);
    co_return std::move(r.text);
}

// Closing a read handle tells us nothing about the data, so its outcome
// is ignored; a closed session has dropped the handle anyway.
asio::awaitable<void> close_handle(Channel& ch, const std::string& handle) {
    if (ch.failure) co_return;
    uint32_t id = ch.take_id();
    sftp::Packet p(sftp::kClose);
    p.u32(id).str(handle);
    try {
        co_await ch.call(id, p.bytes());
    } catch (const std::exception& e) {
        if (is_cancellation(e)) throw;
    }
}

asio::awaitable<std::vector<SFTPDirEntry>> read_dir(Channel& ch, const std::string& path) {
    std::string handle = co_await open_handle(ch, path, true);
    std::vector<SFTPDirEntry> entries;
    std::exception_ptr failed;
    try {
        while (true) {
            uint32_t id = ch.take_id();
            sftp::Packet p(sftp::kReaddir);
            p.u32(id).str(handle);
            OwnedReply r = co_await ch.call(id, p.bytes());
            if (r.type == sftp::kStatus && r.status == sftp::kEof) break;
            if (r.type != sftp::kName) status_failure(path, r);
            for (auto& e : r.names) {
                // A name that is not one path component is never used.
                if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos ||
                    e.name.find('\0') != std::string::npos)
                    continue;
                entries.push_back(std::move(e));
            }
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (!is_cancellation(failed)) co_await close_handle(ch, handle);
    if (failed) std::rethrow_exception(failed);
    co_return entries;
}

void set_local_attributes(int fd, const std::string& path, const SFTPAttributes& a) {
    if (a.permissions) {
        mode_t mode = *a.permissions & 0777;
        if (fd >= 0) {
            (void)::fchmod(fd, mode);
        } else {
            (void)::chmod(path.c_str(), mode);
        }
    }
    if (a.atime && a.mtime) {
        timespec times[2] = {{static_cast<time_t>(*a.atime), 0}, {static_cast<time_t>(*a.mtime), 0}};
        if (fd >= 0) {
            (void)::futimens(fd, times);
        } else {
            (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
}

// One file's reads: up to kReadsInFlight at once, each reply's data
// written where it belongs, until the server reports the end.
struct FileJob : std::enable_shared_from_this<FileJob> {
    FileJob(std::shared_ptr<Channel> ch, std::string handle, int fd, uint64_t size_hint, std::string local)
        : ch(std::move(ch)), handle(std::move(handle)), fd(fd), size_hint(size_hint), local(std::move(local)),
          signal(this->ch->ex) {}

    std::shared_ptr<Channel> ch;
    std::string handle;
    int fd;
    uint64_t size_hint;
    std::string local;
    Signal signal;
    uint64_t next = 0;
    int in_flight = 0;
    bool eof = false;
    uint64_t end = UINT64_MAX;  // where the server first reported the end
    std::string error;          // the download's reason, once failed
    std::exception_ptr session_error;

    bool failed() const { return !error.empty() || session_error; }

    void read_at(uint64_t offset, uint32_t length) {
        uint32_t id = ch->take_id();
        sftp::Packet p(sftp::kRead);
        p.u32(id).str(handle).u64(offset).u32(length);
        ++in_flight;
        try {
            ch->send(id, p.bytes(), [self = shared_from_this(), offset, length](const sftp::Reply* r,
                                                                               std::exception_ptr e) {
                self->on_reply(offset, length, r, e);
            });
        } catch (...) {
            --in_flight;
            session_error = std::current_exception();
        }
    }

    // Reads past the known size one at a time: there is usually only the end.
    void issue() {
        while (!failed() && !eof && in_flight < SFTPClient::kReadsInFlight && (next < size_hint || in_flight == 0)) {
            read_at(next, SFTPClient::kReadSize);
            next += SFTPClient::kReadSize;
        }
    }

    void on_reply(uint64_t offset, uint32_t length, const sftp::Reply* r, std::exception_ptr e) {
        --in_flight;
        if (e) {
            if (!session_error) session_error = e;
        } else if (r->type == sftp::kData && !r->text.empty() && r->text.size() <= length) {
            if (!failed()) write_out(offset, r->text);
            if (!failed() && r->text.size() < length) read_at(offset + r->text.size(), length - r->text.size());
        } else if (r->type == sftp::kStatus && r->status == sftp::kEof) {
            eof = true;
            end = std::min(end, offset);
        } else if (r->type == sftp::kStatus) {
            if (error.empty()) error = reason(r->status, r->text);
        } else if (error.empty()) {
            error = fmt::format("unexpected SFTP reply type {} to a read", r->type);
        }
        if (!failed()) issue();
        if (in_flight == 0 && (eof || failed())) signal.fire();
    }

    void write_out(uint64_t offset, std::string_view data) {
        while (!data.empty()) {
            ssize_t w = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = local + ": " + std::strerror(w < 0 ? errno : ENOSPC);
                return;
            }
            data.remove_prefix(static_cast<size_t>(w));
            offset += static_cast<uint64_t>(w);
        }
    }
};

// The local copy under way; removed unless the download completes.
struct LocalFile {
    int fd = -1;
    std::string path;
    bool keep = false;
    ~LocalFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

[[noreturn]] void rethrow_as_download_error(const std::string& remote, std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const SFTPDownloadError&) {
        throw;
    } catch (const std::exception& x) {
        if (is_cancellation(x)) throw;
        std::string what = x.what();
        // Path errors already name the path.
        if (what.rfind(remote + ": ", 0) == 0) throw SFTPDownloadError(what);
        throw SFTPDownloadError(remote + ": " + what);
    }
}

asio::awaitable<void> copy_file(std::shared_ptr<Channel> ch, const std::string& remote, const std::string& local,
                                const SFTPAttributes& attrs) {
    std::string handle = co_await open_handle(*ch, remote, false);
    LocalFile file;
    file.fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0) {
        std::string why = local + ": " + std::strerror(errno);
        co_await close_handle(*ch, handle);
        throw SFTPDownloadError(why);
    }
    file.path = local;
    auto job = std::make_shared<FileJob>(ch, handle, file.fd, attrs.size.value_or(0), local);
    job->issue();
    if (job->in_flight == 0) job->signal.fire();
    co_await ch->wait(job->signal);
    if (job->session_error) std::rethrow_exception(job->session_error);
    co_await close_handle(*ch, handle);
    if (!job->error.empty()) {
        if (job->error.rfind(local + ": ", 0) == 0) throw SFTPDownloadError(job->error);
        throw SFTPDownloadError(remote + ": " + job->error);
    }
    if (job->end != UINT64_MAX && ::ftruncate(file.fd, static_cast<off_t>(job->end)) != 0)
        throw SFTPDownloadError(local + ": " + std::strerror(errno));
    set_local_attributes(file.fd, local, attrs);
    file.keep = true;
}

asio::awaitable<void> copy_entry(std::shared_ptr<Channel> ch, std::string remote, std::string local,
                                 SFTPAttributes attrs) {
    if (attrs.is_regular()) {
        co_await copy_file(ch, remote, local, attrs);
        co_return;
    }
    if (!attrs.is_directory()) co_return;  // links and devices are not followed
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(local, ec))) {
        if (::mkdir(local.c_str(), 0700) != 0) throw SFTPDownloadError(local + ": " + std::strerror(errno));
    }
    auto entries = co_await read_dir(*ch, remote);
    for (auto& e : entries) {
        const std::string from = remote + "/" + e.name, to = local + "/" + e.name;
        co_await copy_entry(ch, from, to, e.attributes);
    }
    set_local_attributes(-1, local, attrs);
}

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

asio::awaitable<void> remove_entry(Channel& ch, const std::string& remote, bool is_dir) {
    if (is_dir) {
        auto entries = co_await read_dir(ch, remote);
        for (auto& e : entries) {
            const std::string path = remote + "/" + e.name;
            co_await remove_entry(ch, path, e.attributes.is_directory());
        }
    }
    co_await path_change(ch, is_dir ? sftp::kRmdir : sftp::kRemove, remote);
}

}  // namespace

asio::awaitable<SFTPAttributes> SFTPClient::stat(std::string remote) {
    co_return co_await stat_like(*impl_->ch, sftp::kStat, remote);
}

asio::awaitable<SFTPAttributes> SFTPClient::lstat(std::string remote) {
    co_return co_await stat_like(*impl_->ch, sftp::kLstat, remote);
}

asio::awaitable<std::vector<SFTPDirEntry>> SFTPClient::list_dir(std::string remote) {
    co_return co_await read_dir(*impl_->ch, remote);
}

asio::awaitable<void> SFTPClient::mkdir(std::string remote, uint32_t mode) {
    Channel& ch = *impl_->ch;
    uint32_t id = ch.take_id();
    sftp::Attributes a;
    a.flags = sftp::Attributes::kPermissions;
    a.permissions = mode & 07777;
    sftp::Packet p(sftp::kMkdir);
    p.u32(id).str(remote).attrs(a);
    OwnedReply r = co_await ch.call(id, p.bytes());
    expect_ok(remote, r);
}

asio::awaitable<void> SFTPClient::remove(std::string remote) { co_await path_change(*impl_->ch, sftp::kRemove, remote); }

asio::awaitable<void> SFTPClient::rmdir(std::string remote) { co_await path_change(*impl_->ch, sftp::kRmdir, remote); }

asio::awaitable<void> SFTPClient::make_dirs(std::string remote, uint32_t mode) {
    if (remote.empty()) throw SFTPError("An empty remote directory path");
    const bool absolute = remote[0] == '/';
    std::string path;
    for (const auto& part : path_components(remote)) {
        path += (path.empty() && !absolute) ? part : "/" + part;
        // Each failure here is only final once the directory is known not
        // to be there: someone else may have made it meanwhile.
        std::optional<SFTPAttributes> found;
        try {
            found = co_await stat(path);
        } catch (const SFTPError&) {
            if (is_closed()) throw;
        }
        if (found) {
            if (!found->is_directory()) throw SFTPError(path + ": Not a directory");
            continue;
        }
        std::exception_ptr not_made;
        try {
            co_await mkdir(path, mode);
        } catch (const SFTPError&) {
            if (is_closed()) throw;
            not_made = std::current_exception();
        }
        if (!not_made) continue;
        try {
            found = co_await stat(path);
        } catch (const SFTPError&) {
            if (is_closed()) throw;
        }
        if (!found || !found->is_directory()) std::rethrow_exception(not_made);
    }
}

asio::awaitable<void> SFTPClient::remove_tree(std::string remote) {
    Channel& ch = *impl_->ch;
    SFTPAttributes a = co_await stat_like(ch, sftp::kLstat, remote);
    co_await remove_entry(ch, remote, a.is_directory());
}

asio::awaitable<void> SFTPClient::download(std::string remote, std::string local) {
    std::shared_ptr<Channel> ch = impl_->ch;
    std::exception_ptr failed;
    try {
        SFTPAttributes a = co_await stat_like(*ch, sftp::kStat, remote);
        std::string target = local;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(local, ec))) target = local + "/" + base_name(remote);
        co_await copy_entry(ch, remote, target, a);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) rethrow_as_download_error(remote, failed);
}

asio::awaitable<std::vector<std::exception_ptr>> FileTransfer::remote_to_local(
    std::vector<TransferPair> paths, SSHConnection& src_conn, ReturnExceptions return_exceptions) {
    auto sftp = co_await src_conn.start_sftp_client();
    // One slot per source, in order: a failure found before the download,
    // or the index of its task.
    struct Slot {
        std::exception_ptr early;
        size_t task = 0;
    };
    std::vector<Slot> slots;
    std::vector<asio::awaitable<void>> tasks;
    AsyncSemaphore running(kConcurrentFiles);
    auto fetch = [](SFTPClient& client, AsyncSemaphore& limit, std::string src,
                    std::string dest) -> asio::awaitable<void> {
        co_await limit.acquire();
        struct Permit {
            AsyncSemaphore& s;
            ~Permit() { s.release(); }
        } permit{limit};
        co_await client.download(std::move(src), std::move(dest));
    };
    for (auto& pair : paths) {
        std::vector<std::string> sources;
        if (auto* one = std::get_if<std::string>(&pair.source)) {
            sources.push_back(*one);
        } else {
            sources = std::get<std::vector<std::string>>(pair.source);
        }
        std::exception_ptr early;
        try {
            fs::path parent = fs::path(pair.destination).parent_path();
            if (!parent.empty()) fs::create_directories(parent);
            std::error_code ec;
            if (sources.size() > 1 && !fs::is_directory(pair.destination, ec))
                throw SFTPDownloadError(pair.destination + ": Not a directory");
        } catch (...) {
            early = std::current_exception();
        }
        if (early) {
            slots.push_back(Slot{early, 0});
            continue;
        }
        for (const auto& src : sources) {
            slots.push_back(Slot{nullptr, tasks.size()});
            tasks.push_back(fetch(*sftp, running, src, pair.destination));
        }
    }
    auto outcomes = co_await gather_settled(std::move(tasks));
    std::vector<std::exception_ptr> failures;
    for (const auto& slot : slots) {
        std::exception_ptr e = slot.early ? slot.early : outcomes[slot.task].error;
        if (!e) continue;
        if (return_exceptions == ReturnExceptions::No) std::rethrow_exception(e);
        failures.push_back(e);
    }
    co_return failures;
}

}  // namespace zv
