#include "lib/log_analyzer/log_handler/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zv::log_analyzer {

namespace {

std::string os_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

LogFile::LogFile(const std::string& path, size_t chunk) : path_(path), chunk_(std::max<size_t>(chunk, 4096)) {
    // Non-blocking only while opening: a FIFO swapped in after the check
    // must not hang the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw LogFileError(os_error("Cannot open", path));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw LogFileError(path + " is not a regular file");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (chunk_ >= (1u << 20)) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t LogFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw LogFileError(os_error("Cannot read", path_));
    return st.st_size;
}

void LogFile::seek(int64_t offset, Whence whence) {
    switch (whence) {
        case Whence::Start: seek(offset); break;
        case Whence::Current: seek(pos_ + offset); break;
        case Whence::End: seek(size() + offset); break;
    }
}

std::string LogFile::read_at(int64_t offset, size_t n) const {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, out.data() + got, n - got, offset + static_cast<int64_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw LogFileError(os_error("Cannot read", path_));
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

void LogFile::fill(size_t n) {
    buf_ = read_at(pos_, std::max(n, chunk_));
    buf_off_ = pos_;
}

std::string_view LogFile::peek(size_t n) {
    int64_t end = buf_off_ + static_cast<int64_t>(buf_.size());
    bool inside = pos_ >= buf_off_ && pos_ <= end;
    // A short window is refilled unless the buffer already reaches the end
    // of the file (a live log may have grown since).
    if (!inside || (end - pos_ < static_cast<int64_t>(n) && end < size())) fill(n);
    size_t at = static_cast<size_t>(pos_ - buf_off_);
    if (pos_ < buf_off_ || at > buf_.size()) return {};
    return std::string_view(buf_).substr(at);
}

std::optional<std::string_view> LogFile::read_line() {
    size_t want = 4096;
    while (true) {
        std::string_view w = peek(want);
        if (w.empty()) return std::nullopt;
        size_t nl = w.find('\n');
        if (nl != std::string_view::npos) {
            skip(nl + 1);
            return w.substr(0, nl + 1);
        }
        if (w.size() < want) {  // the last line, without a break
            skip(w.size());
            return w;
        }
        want = w.size() * 2;
    }
}

int64_t LogFile::line_start_at(int64_t pos) {
    if (pos <= 0) return 0;
    int64_t n = size();
    if (n == 0) return 0;
    if (pos >= n) {
        pos = n - 1;
    } else {
        std::string b = read_at(pos, 1);
        if (b == "\n") return pos + 1;
    }
    // Back from the byte before `pos` to the nearest line break.
    constexpr int64_t kStep = 4096;
    int64_t end = pos;
    while (end > 0) {
        int64_t start = std::max<int64_t>(0, end - kStep);
        std::string piece = read_at(start, static_cast<size_t>(end - start));
        if (const void* p = ::memrchr(piece.data(), '\n', piece.size()))
            return start + (static_cast<const char*>(p) - piece.data()) + 1;
        end = start;
    }
    return 0;
}

}  // namespace zv::log_analyzer
