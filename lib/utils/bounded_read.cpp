/*
 * Reads a whole file through a raw descriptor under a byte limit, and parses the environment
 * setting for such a limit. The path is opened first and judged by fstat on the open descriptor,
 * so checks and reads concern the same file even if the path is replaced meanwhile. Refusals leave
 * as FileReadError through two helpers that build its texts.
 */
#include "lib/utils/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zv {

namespace {

[[noreturn]] void fail_os(int err, const std::string& path) {
    throw FileReadError(std::strerror(err),
                        "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
}

[[noreturn]] void fail(const std::string& reason, const std::string& path) {
    throw FileReadError(reason, reason + ": '" + path + "'");
}

// Closes the descriptor on return and on every throw after the open.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string read_bounded_file(const std::string& path, std::size_t max_bytes, FileKind kind) {
    // Opening a FIFO without O_NONBLOCK waits for a writer; with it the open
    // returns at once and the type check below refuses it.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (kind == FileKind::RegularOnly ? O_NONBLOCK : 0);
    Fd f{::open(path.c_str(), flags)};
    if (f.fd < 0) fail_os(errno, path);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) fail_os(errno, path);
    // A directory opens read-only without error, so it is refused here, ahead of the regular-file
    // test, to be reported with the system's own reason.
    if (S_ISDIR(st.st_mode)) fail_os(EISDIR, path);
    if (kind == FileKind::RegularOnly) {
        if (!S_ISREG(st.st_mode)) fail("Not a regular file", path);
        ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
    }
    const std::string too_large = "File is larger than " + std::to_string(max_bytes) + " bytes";
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > max_bytes) fail(too_large, path);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_os(errno, path);
        }
        if (n == 0) break;
        // The size from fstat does not bind pipes, devices or a file that grows, so the total is
        // tested before each append; exactly max_bytes bytes still pass.
        if (out.size() + static_cast<size_t>(n) > max_bytes) fail(too_large, path);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::size_t byte_limit_setting(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    // The whole value must be consumed: "4096" is taken, while "4k" and "0" give the fallback.
    unsigned long long n = std::strtoull(v, &end, 10);
    return end && *end == '\0' && n > 0 ? static_cast<std::size_t>(n) : fallback;
}

}  // namespace zv
