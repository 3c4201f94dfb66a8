#include "lib/utils/stdin_line.h"

#include <asio/buffer.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zv {

namespace {

// Bytes a buffered reader of stdin (std::cin, getline on stdin) has taken
// from the descriptor but not handed out yet: they come before the
// descriptor's own.
bool take_buffered(std::string& line, bool& done) {
    while (stdin->_IO_read_ptr < stdin->_IO_read_end) {
        int c = std::getc(stdin);
        if (c == EOF) return false;
        if (c == '\n') {
            done = true;
            return true;
        }
        line += static_cast<char>(c);
    }
    return false;
}

std::optional<std::string> finish(std::string line, bool got_any) {
    if (!got_any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> read_plainly(std::string line, bool got_any) {
    char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got_any = true;
        if (c == '\n') return finish(std::move(line), true);
        line += c;
    }
    return finish(std::move(line), got_any);
}

// Keeps the descriptor's status flags as they were: the reactor makes the
// shared open file non-blocking, which the line editor must not inherit.
class FlagsGuard {
public:
    explicit FlagsGuard(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {}
    ~FlagsGuard() {
        if (flags_ != -1) ::fcntl(fd_, F_SETFL, flags_);
    }
    FlagsGuard(const FlagsGuard&) = delete;
    FlagsGuard& operator=(const FlagsGuard&) = delete;

private:
    int fd_;
    int flags_;
};

}  // namespace

asio::awaitable<std::optional<std::string>> read_stdin_line() {
    std::string line;
    bool done = false;
    bool got_any = take_buffered(line, done);
    if (done) co_return finish(std::move(line), true);

    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        co_return read_plainly(std::move(line), got_any);

    int fd = ::dup(STDIN_FILENO);
    if (fd < 0) co_return read_plainly(std::move(line), got_any);
    FlagsGuard flags(STDIN_FILENO);  // the same open file as the copy
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor in(executor);
    std::error_code ec;
    in.assign(fd, ec);
    if (ec) {
        ::close(fd);
        co_return read_plainly(std::move(line), got_any);
    }
    char c = 0;
    for (;;) {
        std::error_code read_ec;
        size_t n = 0;
        try {
            n = co_await in.async_read_some(asio::buffer(&c, 1), asio::use_awaitable);
        } catch (const std::system_error& e) {
            read_ec = e.code();
            if (read_ec != asio::error::eof) throw;
        }
        if (read_ec || n == 0) break;
        got_any = true;
        if (c == '\n') co_return finish(std::move(line), true);
        line += c;
    }
    co_return finish(std::move(line), got_any);
}

}  // namespace zv
