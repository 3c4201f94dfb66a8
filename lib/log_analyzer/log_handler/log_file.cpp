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
    if (chunk_ >= (256u << 10)) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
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

size_t LogFile::read_into(char* out, int64_t offset, size_t n) const {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, out + got, n - got, offset + static_cast<int64_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw LogFileError(os_error("Cannot read", path_));
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

std::string LogFile::read_at(int64_t offset, size_t n) const {
    std::string out(n, '\0');
    out.resize(read_into(out.data(), offset, n));
    return out;
}

void LogFile::fill(size_t n) { fill_at(pos_, n); }

void LogFile::fill_at(int64_t offset, size_t n) {
    size_t want = std::max(n, chunk_);
    if (buf_cap_ < want) {
        buf_.reset();  // the old bytes are not kept: they are read again
        buf_ = std::make_unique_for_overwrite<char[]>(want);
        buf_cap_ = want;
    }
    buf_len_ = read_into(buf_.get(), offset, want);
    buf_off_ = offset;
}

int64_t LogFile::line_end_from(int64_t from) {
    const int64_t buf_end = buf_off_ + static_cast<int64_t>(buf_len_);
    if (from >= buf_off_ && from < buf_end) {
        const char* base = buf_.get();
        size_t at = static_cast<size_t>(from - buf_off_);
        if (const void* p = std::memchr(base + at, '\n', buf_len_ - at))
            return buf_off_ + (static_cast<const char*>(p) - base) + 1;
        from = buf_end;
    }
    // Past the buffer, in steps through a scratch block of their own.
    constexpr size_t kStep = 1 << 20;
    auto scratch = std::make_unique_for_overwrite<char[]>(kStep);
    while (true) {
        size_t got = read_into(scratch.get(), from, kStep);
        if (const void* p = std::memchr(scratch.get(), '\n', got))
            return from + (static_cast<const char*>(p) - scratch.get()) + 1;
        from += static_cast<int64_t>(got);
        if (got < kStep) return from;
    }
}

std::string_view LogFile::peek(size_t n) {
    int64_t end = buf_off_ + static_cast<int64_t>(buf_len_);
    bool inside = pos_ >= buf_off_ && pos_ <= end;
    // A short window is refilled unless the buffer already reaches the end
    // of the file (a live log may have grown since).
    if (!inside || (end - pos_ < static_cast<int64_t>(n) && end < size())) fill(n);
    if (pos_ < buf_off_ || pos_ > buf_off_ + static_cast<int64_t>(buf_len_)) return {};
    size_t at = static_cast<size_t>(pos_ - buf_off_);
    return std::string_view(buf_.get() + at, buf_len_ - at);
}

std::optional<std::string_view> LogFile::read_line() {
    std::string_view w = peek(4096);
    if (w.empty()) return std::nullopt;
    size_t nl = w.find('\n');
    if (nl == std::string_view::npos) {
        // A line longer than the window: its end is found first, and it is
        // read once, whole.
        const size_t len = static_cast<size_t>(line_end_from(pos_ + static_cast<int64_t>(w.size())) - pos_);
        w = peek(len).substr(0, len);
        nl = w.size() - 1;
        if (w.empty()) return std::nullopt;
    }
    skip(nl + 1);
    return w.substr(0, nl + 1);
}

int64_t LogFile::line_start_at(int64_t pos) {
    if (pos <= 0) return 0;
    // A probe far from the buffer reads the bytes around it at once: the
    // line start before it and the line after it come from one read.
    if (pos < buf_off_ || pos >= buf_off_ + static_cast<int64_t>(buf_len_)) {
        int64_t back = static_cast<int64_t>(chunk_ / 2);
        fill_at(std::max<int64_t>(0, pos - back), chunk_);
    }
    const int64_t buf_end = buf_off_ + static_cast<int64_t>(buf_len_);
    int64_t n = pos < buf_end ? buf_end : size();  // a byte inside the buffer exists
    if (n == 0) return 0;
    if (pos >= n) {
        pos = n - 1;
    } else {
        char b = pos >= buf_off_ && pos < buf_end ? buf_[static_cast<size_t>(pos - buf_off_)] : read_at(pos, 1)[0];
        if (b == '\n') return pos + 1;
    }
    // Back from the byte before `pos` to the nearest line break: first in
    // the buffer, then in steps read before it.
    int64_t end = pos;
    if (end > buf_off_ && end <= buf_end) {
        const char* base = buf_.get();
        if (const void* p = ::memrchr(base, '\n', static_cast<size_t>(end - buf_off_)))
            return buf_off_ + (static_cast<const char*>(p) - base) + 1;
        end = buf_off_;
    }
    // The steps double, up to 1 MiB: a line of megabytes is crossed in few reads.
    for (int64_t step = 4096; end > 0; step = std::min<int64_t>(step * 2, 1 << 20)) {
        int64_t start = std::max<int64_t>(0, end - step);
        std::string piece = read_at(start, static_cast<size_t>(end - start));
        if (const void* p = ::memrchr(piece.data(), '\n', piece.size()))
            return start + (static_cast<const char*>(p) - piece.data()) + 1;
        end = start;
    }
    return 0;
}

}  // namespace zv::log_analyzer
