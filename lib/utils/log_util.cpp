/*
 * Lists the files below a directory and reads regular files without getting stuck on special ones.
 * get_all_files checks the starting path and lets walk fill one shared list recursively.
 * read_regular_file gets its descriptor from open_regular_file, then owns and closes it; other
 * callers of open_regular_file must close it themselves.
 */
#include "lib/utils/log_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zv {

namespace fs = std::filesystem;

namespace {
// Keeps the caller's spelling of the path: both "logs" and "logs/" with "a" give "logs/a".
std::string join_path(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

void walk(const std::string& dir, std::vector<std::string>& files) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;  // cannot be listed: skipped
    std::vector<fs::directory_entry> entries;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        entries.push_back(*it);
    }
    // By name, so every machine picks the same file where one must win.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::vector<std::string> subdirs;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code tec;
        // Does not follow links, so a link to a directory is not taken for a directory here and a
        // cycle of links cannot make the recursion endless.
        auto status = entry.symlink_status(tec);
        if (tec) continue;
        if (fs::is_directory(status)) {
            subdirs.push_back(join_path(dir, name));
            continue;
        }
#ifdef __APPLE__
        if (name.rfind("._", 0) == 0) continue;
#endif
        // A link to a directory counts as a directory that is not followed.
        if (fs::is_symlink(status) && fs::is_directory(entry.status(tec))) continue;
        // A dangling link also lands here, since its target is no directory; open_regular_file
        // turns it away later.
        files.push_back(join_path(dir, name));
    }
    for (const auto& sub : subdirs) walk(sub, files);
}
}  // namespace

std::vector<std::string> get_all_files(const std::string& directory) {
    std::vector<std::string> files;
    if (directory.empty()) return files;
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return files;
    try {
        // The list is filled through a reference, so files found before an exception are kept.
        walk(directory, files);
    } catch (const std::exception&) {
        // an unexpected failure ends the walk with what was found
    }
    return files;
}

int open_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return NOT_A_REGULAR_FILE;
    // O_NONBLOCK matters if a FIFO takes the path's place after the stat: a plain open would wait
    // for a writer. The flag is cleared again once the descriptor is known to be a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    // It may have been replaced since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NOT_A_REGULAR_FILE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> read_regular_file(const std::string& path, size_t limit) {
    int fd = open_regular_file(path);
    if (fd == NOT_A_REGULAR_FILE) errno = EINVAL;
    if (fd < 0) return std::nullopt;
    std::string data;
    struct stat st {};
    // The size is only a hint for the reservation; the loop reads until end of file or the limit,
    // so a file that grows or shrinks is still handled.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), limit));
    char buf[1 << 16];
    while (data.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, which the caller needs to learn why the read failed.
            int err = errno;
            ::close(fd);
            errno = err;
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace zv
