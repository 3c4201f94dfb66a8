// What the connection and the SFTP client share inside the SSH layer: the
// connection's state and the wait on its socket. Not for callers.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/live_cluster/client/host/libssh.h"
#include "lib/live_cluster/client/host/ssh.h"

namespace zv {

namespace sftp_detail {
struct Channel;
// Closes an SFTP channel while its session is still there.
void shut_channel(Channel& channel, const std::string& why);
}  // namespace sftp_detail

struct SSHConnection::Impl {
    ssh_session session = nullptr;
    std::optional<asio::posix::stream_descriptor> sd;
    AsyncSemaphore sessions{kMaxSessions};
    std::chrono::milliseconds command_limit = kCommandTimeLimit;
    std::chrono::milliseconds io_limit = kIoTimeLimit;
    std::string host;
    int port = 22;
    // SFTP channels still open on the session; they close before it does.
    std::vector<std::weak_ptr<sftp_detail::Channel>> sftp_channels;

    void shut();
    ~Impl() { shut(); }
};

std::string session_error(ssh_session s);

// Waits until the session's socket may make progress, or a short while:
// libssh can hold buffered data the socket no longer signals, and several
// channels share one socket, so a waiter must never sleep on readiness alone.
asio::awaitable<void> wait_io(ssh_session s, std::optional<asio::posix::stream_descriptor>& sd);

}  // namespace zv
