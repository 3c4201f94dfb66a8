// A byte-level read handle on one log file: a position, buffered reads of
// whole lines or of raw byte windows, and the backward step to the start of
// the line that holds a byte. Only regular files open, so a FIFO or device
// planted among the logs never blocks a read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv::log_analyzer {

// A log file that cannot be opened or read; the text names the path.
class LogFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `path` is a regular file (links followed); false when it cannot be
// examined.
bool is_regular_file(const std::string& path);

enum class Whence { Start, Current, End };

class LogFile {
public:
    // `chunk` is the size of each read: large for reading through, small
    // for the probes of the index builder. Throws LogFileError.
    explicit LogFile(const std::string& path, size_t chunk = 64 * 1024);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::string& path() const { return path_; }
    // The size now (a live log grows).
    int64_t size() const;
    int64_t tell() const { return pos_; }
    void seek(int64_t pos) { pos_ = pos < 0 ? 0 : pos; }
    void seek(int64_t offset, Whence whence);

    // The next line with its line break (the file's last line may have
    // none), or none at the end of the file. The view lasts until the next
    // read.
    std::optional<std::string_view> read_line();
    // The bytes from the position on: at least `n` of them unless the file
    // ends first. The position does not move; the view lasts until the next
    // read.
    std::string_view peek(size_t n);
    void skip(size_t n) { pos_ += static_cast<int64_t>(n); }

    // The start of the line that holds the byte at `pos`: the start of the
    // following line when that byte is a line break, 0 at or before the
    // first byte, and the start of the last line at or past the end.
    int64_t line_start_at(int64_t pos);
    // Up to `n` bytes at `offset`, without moving.
    std::string read_at(int64_t offset, size_t n) const;
    // The offset just past the line break at or after `from`, or the end
    // of the file: found by scanning, without holding the line.
    int64_t line_end_from(int64_t from);
    // Up to `n` bytes at `offset` into `out`, without moving; the count read.
    size_t read_into(char* out, int64_t offset, size_t n) const;

private:
    void fill(size_t n);
    void fill_at(int64_t offset, size_t n);

    std::string path_;
    int fd_ = -1;
    size_t chunk_;
    int64_t pos_ = 0;

    // Storage, never grown by copying: a read that needs more takes a new,
    // uninitialised block of the size wanted, and refills write over it.
    std::unique_ptr<char[]> buf_;
    size_t buf_cap_ = 0;
    size_t buf_len_ = 0;   // bytes of buf_ that hold file data
    int64_t buf_off_ = 0;  // file offset of buf_[0]
};

}  // namespace zv::log_analyzer
