// Reading a local file whole without trusting its size or its type: a
// device that never ends (/dev/zero) or a FIFO nobody writes must neither
// exhaust memory nor block the start of the program.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zv {

// What a file may be: a regular file only (configuration files: a FIFO
// there would block every start), or anything that can be read (a password
// file named explicitly, which process substitution makes a pipe).
enum class FileKind { RegularOnly, AnyReadable };

// Why a file could not be read. `reason` is the short cause ("Is a
// directory", "Not a regular file", "File is larger than 4194304 bytes");
// the text is "<reason>: '<path>'", with "[Errno N] " before an
// operating-system reason.
class FileReadError : public std::runtime_error {
public:
    FileReadError(std::string reason, std::string text) : std::runtime_error(text), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// The whole content of `path`, of at most `max_bytes` bytes. Throws
// FileReadError.
std::string read_bounded_file(const std::string& path, std::size_t max_bytes, FileKind kind);

// A limit in bytes that the environment variable `name` may set: its value
// when that is a whole number above 0, else `fallback`.
std::size_t byte_limit_setting(const char* name, std::size_t fallback);

}  // namespace zv
