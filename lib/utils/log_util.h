// Listing every file below a directory, for the collectinfo analyzer's
// bundle reader and the log analyzer's file registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv {

// Every file at any depth below `directory`, top down: in each directory
// its files by name, then its subdirectories by name; as paths that begin
// with the given path. Links to directories are not followed; unreadable
// directories are skipped; an empty path, a file or a missing path gives
// an empty list.
std::vector<std::string> get_all_files(const std::string& directory);

// Files found in bundles and log folders are opened only when they are
// regular files, and without blocking, so a FIFO or a device among them
// never hangs the program.
inline constexpr int NOT_A_REGULAR_FILE = -2;
// A descriptor open for reading; NOT_A_REGULAR_FILE for anything else
// (a dangling link included); -1 with errno set when it cannot be opened.
int open_regular_file(const std::string& path);
// At most `limit` bytes from the start of a regular file; nothing when it
// is not one or cannot be read (errno tells why, EINVAL for a non-regular file).
std::optional<std::string> read_regular_file(const std::string& path, size_t limit = SIZE_MAX);

}  // namespace zv
