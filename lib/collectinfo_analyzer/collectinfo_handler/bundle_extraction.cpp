/*
 * Turns the archives found under a path into plain directory trees, level by level. extract_pass
 * collects candidates through is_archive, which judges content, and hands them to extract_archive;
 * there Reader walks the members through libarchive, and Staging writes them below a temporary
 * directory that is renamed into place after the last member. A broken rule throws Refused, which
 * unwinds the Staging, deletes the partial tree and becomes a warning, while ExtractionStopped
 * passes through to the caller. The byte count and the budget belong to the BundleExtractor, so
 * all archives given to one extractor draw on one allowance.
 */
#include "lib/collectinfo_analyzer/collectinfo_handler/bundle_extraction.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lib/utils/libarchive.h"
#include "lib/utils/log_util.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.collectinfo_analyzer.collectinfo_handler.bundle_extraction"); }

// Why one archive is refused; its text ends the warning.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Owns one descriptor and closes it on every way out, exceptions included. A negative value means
// none; copying is disabled because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// ---------------------------------------------------------------- the archive test

// A regular file's descriptor; -1 for anything else.
int open_regular(const std::string& path) {
    // Two kinds of failure come back here: -1 leaves its reason in errno and throws, while any
    // other negative value is folded into -1 for the callers.
    int fd = open_regular_file(path);
    if (fd == -1) throw BundleFileSystemError(os_error_text(errno, path));
    return fd < 0 ? -1 : fd;
}

// Fills the buffer from the start of the file, going on after short reads. pread leaves the file
// position alone. An error ends the loop like the end of the file does, so the caller sees fewer
// bytes.
size_t read_head(int fd, unsigned char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, buf + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The length is tested first, so a file shorter than the signature never matches and memcmp stays
// within the bytes that were read.
bool starts_with(const unsigned char* buf, size_t n, std::string_view magic) {
    return n >= magic.size() && std::memcmp(buf, magic.data(), magic.size()) == 0;
}

// A tar header block: its checksum field matches the sum of its bytes
// (read as unsigned, or signed as some old writers did).
bool is_tar_header(const unsigned char* block, size_t n) {
    if (n < 512) return false;
    // The checksum field is bytes 148 to 155. One with nothing but spaces and NULs is rejected, so
    // a block of zeros is no header.
    size_t i = 148, end = 156;
    while (i < end && (block[i] == ' ' || block[i] == '\0')) ++i;
    if (i == end) return false;
    long stored = 0;
    // Octal digits, most significant first: "011123" gives 4691. The field has room for eight
    // digits at most, so the value cannot overflow a long.
    for (; i < end && block[i] >= '0' && block[i] <= '7'; ++i) stored = stored * 8 + (block[i] - '0');
    // After the digits nothing but padding may follow; a stray character means that this is no
    // checksum field.
    for (; i < end; ++i)
        if (block[i] != ' ' && block[i] != '\0') return false;
    long unsigned_sum = 0, signed_sum = 0;
    // The checksum is defined with its own field taken as eight spaces, which add 256 to both
    // sums. The two sums differ by 256 for each byte of 0x80 or above, so for pure ASCII headers
    // they are equal.
    for (size_t k = 0; k < 512; ++k) {
        unsigned char c = (k >= 148 && k < 156) ? ' ' : block[k];
        unsigned_sum += c;
        signed_sum += static_cast<signed char>(c);
    }
    return stored == unsigned_sum || stored == signed_sum;
}

// The xz signature ends in a NUL, so its length is given explicitly; a plain literal would end
// before that byte and compare five bytes instead of six.
bool is_compressed(const unsigned char* buf, size_t n) {
    return starts_with(buf, n, "\x1f\x8b") || starts_with(buf, n, "BZh") ||
           starts_with(buf, n, std::string_view("\xfd" "7zXZ\0", 6));
}

// The second signature is the end record, with which a ZIP without members begins.
bool is_zip(const unsigned char* buf, size_t n) {
    return starts_with(buf, n, "PK\x03\x04") || starts_with(buf, n, "PK\x05\x06");
}

// ---------------------------------------------------------------- reading with libarchive

enum class Format { Tar, Zip };

// Owns one libarchive handle and the position in it. The entry belongs to the handle and is
// overwritten by the following header, so the accessors return copies, and they may be called only
// while entry() is not null. The descriptor stays the caller's and must outlive the reading.
class Reader {
public:
    Reader() : api_(libarchive::api()) {}
    ~Reader() { close(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the descriptor as the format and reads the first header: true
    // when the content is of that format (an empty archive included).
    bool open(int fd, Format format) {
        // A reader can be opened again with another format: the old handle goes first, and the
        // descriptor is rewound because the previous attempt has moved it. The old handle's error
        // text is lost with it.
        close();
        ::lseek(fd, 0, SEEK_SET);
        a_ = api_.read_new();
        if (!a_) throw Refused("out of memory");
        if (format == Format::Tar) {
            // The compressions enabled here are those that is_compressed recognises; a tar packed
            // with another one is not opened.
            api_.read_support_filter_none(a_);
            api_.read_support_filter_gzip(a_);
            api_.read_support_filter_bzip2(a_);
            api_.read_support_filter_xz(a_);
            api_.read_support_format_tar(a_);
            api_.read_support_format_gnutar(a_);
        } else {
            // This ZIP reader works from the directory at the end of the file, so it needs a
            // descriptor that can seek.
            api_.read_support_format_zip_seekable(a_);
        }
        // libarchive's results fall with severity, so anything below ARCHIVE_WARN is a failure. On
        // false the handle stays open, which lets the caller still ask for error().
        if (api_.read_open_fd(a_, fd, 64 * 1024) < ARCHIVE_WARN) return false;
        int r = api_.read_next_header(a_, &entry_);
        // End of file at the first header means a well-formed archive without members: entry() is
        // null and the caller's loop does not run.
        if (r == ARCHIVE_EOF) {
            entry_ = nullptr;
            return true;
        }
        return r == ARCHIVE_OK || r == ARCHIVE_WARN;
    }

    // The current member, or null at the end.
    archive_entry* entry() const { return entry_; }

    // Unlike open(), which answers false, a bad header here throws: the archive has already been
    // accepted, so damage further in refuses it as a whole.
    void next() {
        int r = api_.read_next_header(a_, &entry_);
        if (r == ARCHIVE_EOF) entry_ = nullptr;
        else if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw Refused(error());
    }

    // The member's data in pieces; 0 at its end.
    size_t read(char* buf, size_t size) {
        la_ssize_t n = api_.read_data(a_, buf, size);
        if (n < 0) throw Refused(error());
        return static_cast<size_t>(n);
    }

    std::string error() const {
        const char* e = api_.error_string(a_);
        return e ? e : "the archive cannot be read";
    }

    // The name in the current locale is tried first, then its UTF-8 form. Without either there is
    // no place to put the member, so the archive is refused.
    std::string pathname() const {
        const char* p = api_.entry_pathname(entry_);
        if (!p) p = api_.entry_pathname_utf8(entry_);
        if (!p) throw Refused("a member's name cannot be read");
        return p;
    }
    // A missing target becomes an empty string. Staging::symlink refuses that for a tar; for a ZIP
    // member, Staging::file then copies the member's own data.
    std::string symlink() const {
        const char* p = api_.entry_symlink(entry_);
        if (!p) p = api_.entry_symlink_utf8(entry_);
        return p ? p : "";
    }
    // No value means that the member is no hard link, which is different from a hard link with an
    // empty target.
    std::optional<std::string> hardlink() const {
        const char* p = api_.entry_hardlink(entry_);
        if (!p) p = api_.entry_hardlink_utf8(entry_);
        if (!p) return std::nullopt;
        return std::string(p);
    }
    mode_t filetype() const { return api_.entry_filetype(entry_); }
    mode_t mode() const { return api_.entry_mode(entry_); }

private:
    // The entry pointer is cleared along with the handle because it points into it. Both fields
    // end up null, so a second call does nothing.
    void close() {
        if (a_) api_.read_free(a_);
        a_ = nullptr;
        entry_ = nullptr;
    }

    const libarchive::Api& api_;
    archive* a_ = nullptr;
    archive_entry* entry_ = nullptr;
};

// ---------------------------------------------------------------- member paths

// A tar member's name within the staging directory: leading slashes
// stripped, "." and ".." folded; a name that climbs out is refused.
std::vector<std::string> tar_member_path(const std::string& name) {
    // "a/b/../c" becomes a, c. In "a/../../b" the second ".." finds the list empty, so the archive
    // is refused.
    std::vector<std::string> out;
    for (auto& part : path_components(name)) {
        if (part != "..") {
            out.push_back(std::move(part));
            continue;
        }
        if (out.empty()) throw Refused(in_quotes(name) + " would be extracted outside the destination");
        out.pop_back();
    }
    return out;
}

// A ZIP member's name: a drive prefix and every ".." dropped, so it always
// lands inside.
std::vector<std::string> zip_member_path(std::string name) {
    // Backslashes are turned first so that the split below sees both separators. "C:dir\..\x.txt"
    // gives dir, x.txt: unlike in tar_member_path, a ".." vanishes without taking the part before
    // it along.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.erase(0, 2);
    std::vector<std::string> out;
    for (auto& part : path_components(name))
        if (part != "..") out.push_back(std::move(part));
    return out;
}

// Works on the text alone, so the result is the real parent only for a physical path such as
// place() returns. A path without a slash comes back unchanged.
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// ---------------------------------------------------------------- staging

// The staging directory of one archive, removed unless it was published.
class Staging {
public:
    // The byte counter is a reference to the extractor's own, so it must outlive this object and
    // keeps counting from one archive to the next. The destination directory must already exist.
    Staging(const std::string& destination, uint64_t& written, uint64_t budget, std::string budget_reason,
            const std::atomic<bool>* stop)
        : written_(written), budget_(budget), budget_reason_(std::move(budget_reason)), stop_(stop) {
        std::string templ = destination + "/.extracting-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        // mkdtemp replaces the X's in place, hence the writable buffer, and creates the directory
        // for its owner alone. Lying inside the destination, it can later be renamed without
        // copying.
        if (!::mkdtemp(buf.data())) throw Refused(os_error_text(errno, templ));
        path_ = buf.data();
        char real[PATH_MAX];
        if (!::realpath(path_.c_str(), real)) {
            // errno is saved before the cleanup can change it. The cleanup is called by hand
            // because a destructor does not run for an object whose constructor throws.
            int err = errno;
            remove();
            throw Refused(os_error_text(err, path_));
        }
        root_ = real;
    }
    ~Staging() { remove(); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    void directory(const std::vector<std::string>& parts, const std::string& name) {
        if (parts.empty()) return;  // the staging directory itself
        std::string at = place(parts, name);
        struct stat st {};
        // A directory may be named repeatedly, or already exist as the parent of an earlier
        // member. lstat does not follow links, so a link to a directory counts as another kind of
        // entry and is refused.
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw Refused(in_quotes(name) + " would replace an entry of the same name");
            return;
        }
        make_dir(at);
    }

    void file(const std::vector<std::string>& parts, const std::string& name, mode_t mode, Reader& reader,
              const std::string& content_instead = {}) {
        // The file is created before any data is read. If reading or writing then throws, Fd
        // closes it and the whole staging directory goes.
        Fd out(create(parts, name));
        if (!content_instead.empty()) {
            write_all(out.get(), content_instead.data(), content_instead.size(), name);
        } else {
            char buf[64 * 1024];
            while (size_t n = reader.read(buf, sizeof buf)) write_all(out.get(), buf, n, name);
        }
        // Never set-id, sticky or writable by others; readable and writable
        // by us; executable by others only where the owner may execute.
        mode_t m = (mode & 0777) | 0600;
        // Worked through: 04775 becomes 0775 and then 0755; 0655 has no execute bit for the owner,
        // so it ends as 0644. Setting the mode on the descriptor afterwards keeps the umask out of
        // the result.
        m &= ~mode_t{0022};
        if (!(m & 0100)) m &= ~mode_t{0011};
        ::fchmod(out.get(), m);
    }

    // The empty target is ruled out before its first character is looked at. The target is checked
    // from the link's physical parent, as the system will resolve it, and is then stored
    // unchanged.
    void symlink(const std::vector<std::string>& parts, const std::string& name, const std::string& target) {
        if (target.empty()) throw Refused(in_quotes(name) + " is a link without a target");
        if (target[0] == '/') throw Refused(in_quotes(name) + " is a link to an absolute path");
        std::string at = place(parts, name);
        check_link_target(parent_of(at), target, name);
        refuse_existing(at, name);
        if (::symlink(target.c_str(), at.c_str()) != 0) throw Refused(os_error_text(errno, name));
    }

    // The target is a member name counted from the archive's root, not from the link's directory
    // as with a symbolic link. It must have been extracted earlier in the same archive.
    void hardlink(const std::vector<std::string>& parts, const std::string& name, const std::string& target) {
        std::vector<std::string> target_parts;
        try {
            target_parts = tar_member_path(target);
        } catch (const Refused&) {
            throw Refused(in_quotes(name) + " would link to " + in_quotes(target) + ", which is outside the destination");
        }
        if (target_parts.empty()) throw Refused(in_quotes(name) + " is a hard link to a directory");
        // The target is rewritten to where it was extracted in staging.
        std::string source = place(target_parts, target, Create::No);
        // lstat keeps a symbolic link from passing as the file it points to: the target itself
        // must be a regular file.
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw Refused(in_quotes(name) + " is a hard link to " + in_quotes(target) + ", which is no extracted file");
        std::string at = place(parts, name);
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) throw Refused(in_quotes(name) + " would replace an entry of the same name");
            ::unlink(at.c_str());
        }
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, at.c_str(), 0) != 0)
            throw Refused(os_error_text(errno, name));
    }

    // Renames the staging directory to the first free name; it never
    // replaces what is there.
    void publish(const std::string& base) {
        // RENAME_NOREPLACE makes the test for a free name and the rename one step, so nothing can
        // slip in between. For base "x.tgz-extracted" the names tried are that one, then
        // "x.tgz-extracted-1", "x.tgz-extracted-2" and so on.
        for (int n = 0; n < 100000; ++n) {
            std::string final_name = base + (n ? "-" + std::to_string(n) : "");
            if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_name.c_str(), RENAME_NOREPLACE) == 0) {
                // Clearing the path tells the destructor that the tree is no longer its to delete.
                path_.clear();
                return;
            }
            // A taken name moves on to the next number; any other error would come back for each
            // name, so it ends the attempt.
            if (errno != EEXIST && errno != ENOTEMPTY) throw Refused(os_error_text(errno, final_name));
        }
        throw Refused("no free name for " + in_quotes(base));
    }

private:
    // No is for looking up a hard link's target, where a missing parent directory is an error and
    // must not be created.
    enum class Create { Yes, No };

    void remove() {
        if (path_.empty()) return;
        // Runs from the destructor, so failures go into the error code and are dropped. remove_all
        // deletes symbolic links themselves and does not go into what they point to.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }

    // The slash matters: with root "/d/.extracting-ab", the path "/d/.extracting-abc" shares the
    // prefix but is not inside. Both sides must come from realpath for the comparison to hold.
    bool inside(const std::string& real) const { return real == root_ || real.rfind(root_ + "/", 0) == 0; }

    void make_dir(const std::string& at) {
        // The path must lie below root_: the message cuts off the root and its slash, leaving the
        // name as the archive has it.
        if (::mkdir(at.c_str(), 0777) != 0) throw Refused(os_error_text(errno, at.substr(root_.size() + 1)));
    }

    // Where the member lands: the physical path of its parent, following
    // the links already extracted (which must stay inside), then its own
    // last component, which is never followed.
    std::string place(const std::vector<std::string>& parts, const std::string& name, Create create = Create::Yes) {
        if (parts.empty()) throw Refused(in_quotes(name) + " would replace the destination");
        // Throughout the loop cur is the physical path of a directory at or below root_. If "a"
        // was extracted as a link to "b", the member "a/f" lands at "b/f" under the root.
        std::string cur = root_;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            std::string next = cur + "/" + parts[i];
            struct stat st {};
            if (::lstat(next.c_str(), &st) != 0) {
                if (create == Create::No) throw Refused(in_quotes(name) + " does not exist in the archive");
                make_dir(next);
            } else if (S_ISLNK(st.st_mode)) {
                // realpath resolves a chain of links in one go and fails on a dangling one, which
                // is refused with the same message as one leading outside.
                char real[PATH_MAX];
                if (!::realpath(next.c_str(), real) || !inside(real))
                    throw Refused(in_quotes(name) + " would be extracted outside the destination");
                if (::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
                    throw Refused(in_quotes(name) + " would be extracted below a file");
                // Going on from the resolved path keeps cur free of links, on which parent_of and
                // the comparison with root_ in check_link_target rely.
                next = real;
            } else if (!S_ISDIR(st.st_mode)) {
                throw Refused(in_quotes(name) + " would be extracted below a file");
            }
            cur = next;
        }
        return cur + "/" + parts.back();
    }

    // Follows the target from the link's directory: through what exists,
    // physically; past the deepest existing part, by its text, where a ".."
    // could later climb out through a link not yet made, so it is refused.
    void check_link_target(std::string cur, const std::string& target, const std::string& name) {
        auto outside = [&] {
            return Refused(in_quotes(name) + " would link to " + in_quotes(target) + ", which is outside the destination");
        };
        // From directory "d", the target "../x/y" goes up to the root, finds no "x" and is
        // accepted, since no ".." follows. "../../y" tries to climb above the root and is refused,
        // and so is "x/../y" while "x" does not exist.
        std::vector<std::string> parts = path_components(target);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (parts[i] == "..") {
                // Equality is enough as a test, because cur starts at or below root_ and moves by
                // single steps or to a resolved path inside it.
                if (cur == root_) throw outside();
                cur = parent_of(cur);
                continue;
            }
            std::string next = cur + "/" + parts[i];
            struct stat st {};
            bool exists = ::lstat(next.c_str(), &st) == 0;
            if (exists && S_ISLNK(st.st_mode)) {
                char real[PATH_MAX];
                if (!::realpath(next.c_str(), real) || !inside(real)) throw outside();
                next = real;
                exists = ::stat(real, &st) == 0;
            }
            // The walk cannot go on through something missing or something that is no directory.
            // The rest of the target is accepted if it only descends, so a link may come before
            // the member it points to.
            if (!exists || !S_ISDIR(st.st_mode)) {
                if (std::find(parts.begin() + static_cast<long>(i) + 1, parts.end(), "..") != parts.end())
                    throw outside();
                return;
            }
            cur = next;
        }
    }

    void refuse_existing(const std::string& at, const std::string& name) {
        struct stat st {};
        // lstat finds a dangling link too, which stat would report as missing.
        if (::lstat(at.c_str(), &st) == 0) throw Refused(in_quotes(name) + " would replace an entry of the same name");
    }

    int create(const std::vector<std::string>& parts, const std::string& name) {
        // A later file of the same name replaces the earlier one. The old one is unlinked, not
        // truncated, because other members may be hard links to it and would change as well.
        std::string at = place(parts, name);
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) throw Refused(in_quotes(name) + " would replace an entry of the same name");
            ::unlink(at.c_str());
        }
        // O_EXCL insists on a new file, so nothing already there is opened or followed. The mode
        // stays private until file() sets the final one.
        int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw Refused(os_error_text(errno, name));
        return fd;
    }

    void write_all(int fd, const char* data, size_t n, const std::string& name) {
        check_stop(stop_);
        // Taking the smaller value keeps the unsigned subtraction from wrapping below zero. With a
        // budget of 100 and 90 written, a piece of 20 exceeds the remaining 10 and is refused
        // before any of it reaches the disk.
        if (n > budget_ - std::min(budget_, written_)) throw Refused(budget_reason_);
        // Counted for good: the bytes of an archive that is refused later are not given back to
        // the budget.
        written_ += n;
        // write may accept only part of the piece, so the loop goes on with the remainder.
        while (n > 0) {
            ssize_t w = ::write(fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw Refused(os_error_text(errno, name));
            data += w;
            n -= static_cast<size_t>(w);
        }
    }

    // Empty once there is nothing left to remove, either published or already deleted.
    std::string path_;
    // The staging directory with all links resolved; every placement and containment test is made
    // against this form, not against path_.
    std::string root_;
    uint64_t& written_;
    uint64_t budget_;
    std::string budget_reason_;
    const std::atomic<bool>* stop_;
};

std::string file_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reader names a cut-off archive by the layer that ran out (gzip, tar,
// the input); to the user it is one thing.
bool is_truncation(const std::string& reader_error) {
    // Matched by wording, since the layers report a cut-off input with different messages; case is
    // evened out first.
    const std::string text = lower(reader_error);
    return text.find("truncated") != std::string::npos || text.find("premature end") != std::string::npos;
}

std::string extraction_problem(const std::string& reader_error) {
    return is_truncation(reader_error) ? "truncated archive" : reader_error;
}

}  // namespace

bool is_archive(const std::string& path) {
    Fd fd(open_regular(path));
    if (fd.get() < 0) return false;
    unsigned char head[512];
    size_t n = read_head(fd.get(), head, sizeof head);
    // The first 512 bytes settle plain tar and ZIP files without libarchive.
    if (is_zip(head, n) || is_tar_header(head, n)) return true;
    if (!is_compressed(head, n)) return false;
    try {
        Reader reader;
        // A compression signature does not tell a packed tar from any other packed file, so the
        // first header has to be unpacked and read.
        if (reader.open(fd.get(), Format::Tar)) return true;
        // Cut off before its first member: still an archive, so that
        // extracting it says what is wrong with it.
        return is_truncation(reader.error());
    } catch (const libarchive::Unavailable&) {
        return true;  // so that extracting it says why it cannot be read
    }
}

uint64_t BundleExtractor::budget(const std::string& destination) {
    if (budget_known_) return budget_;
    // Fixed once because written_ already counts what was extracted. Measuring the shrinking free
    // space again for each archive would charge the same bytes twice.
    budget_known_ = true;
    budget_ = limits_.max_bytes;
    struct statvfs fs {};
    if (::statvfs(destination.c_str(), &fs) == 0) {
        uint64_t avail = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        // With the default limits, 10 GiB available leaves 9 GiB usable, which is below 16 GiB and
        // becomes the budget. With less than the reserve available the budget is 0. If statvfs
        // fails, max_bytes stands.
        uint64_t usable = avail > limits_.free_space_reserve ? avail - limits_.free_space_reserve : 0;
        if (usable < budget_) {
            budget_ = usable;
            budget_by_free_space_ = true;
        }
    }
    return budget_;
}

bool BundleExtractor::extract_archive(const std::string& archive_path, const std::string& destination) {
    try {
        Fd fd(open_regular(archive_path));
        if (fd.get() < 0) return false;
        Reader reader;
        Format format = Format::Tar;
        if (!reader.open(fd.get(), Format::Tar)) {
            // Copied now, because opening the reader again as ZIP discards the handle that holds
            // this message.
            const std::string tar_error = reader.error();
            format = Format::Zip;
            if (!reader.open(fd.get(), Format::Zip)) {
                // Cut off before its first member ends: said, where any other
                // file that is no archive after all is passed over quietly.
                if (is_truncation(tar_error)) log().warning("Could not extract " + archive_path + ": truncated archive");
                return false;
            }
        }
        // Must come before the reason is put together: this call decides budget_by_free_space_,
        // which selects the text.
        uint64_t allowed = budget(destination);
        std::string budget_reason =
            budget_by_free_space_
                ? "extracting it would leave less than " + std::to_string(limits_.free_space_reserve) +
                      " bytes free on the file system"
                : "extracting it would write more than " + std::to_string(limits_.max_bytes) +
                      " bytes for one bundle";
        // Declared inside the try block, so by the time a handler runs the partial tree is already
        // deleted.
        Staging staging(destination, written_, allowed, budget_reason, limits_.stop);
        uint64_t members = 0;
        for (; reader.entry(); reader.next()) {
            check_stop(limits_.stop);
            // Exactly max_members is still allowed; by default the 100001st member refuses the
            // archive.
            if (++members > limits_.max_members)
                throw Refused("it holds more than " + std::to_string(limits_.max_members) + " members");
            std::string name = reader.pathname();
            if (format == Format::Zip) {
                std::vector<std::string> parts = zip_member_path(name);
                // No link is ever made from a ZIP: a link member becomes a
                // file that holds its target.
                if (reader.filetype() == AE_IFDIR) staging.directory(parts, name);
                else staging.file(parts, name, reader.mode(), reader,
                                  reader.filetype() == AE_IFLNK ? reader.symlink() : std::string());
                continue;
            }
            std::vector<std::string> parts = tar_member_path(name);
            // Asked before the type, as libarchive has no file type for hard links and the switch
            // below could take one for an ordinary file.
            if (auto target = reader.hardlink()) {
                staging.hardlink(parts, name, *target);
                continue;
            }
            switch (reader.filetype()) {
                case AE_IFDIR: staging.directory(parts, name); break;
                case AE_IFREG: staging.file(parts, name, reader.mode(), reader); break;
                case AE_IFLNK: staging.symlink(parts, name, reader.symlink()); break;
                default: throw Refused(in_quotes(name) + " is a special file");
            }
        }
        // Reached only when every member was extracted and the reader met a proper end, so the
        // final name never shows a partial tree.
        staging.publish(destination + "/" + file_name(archive_path) + "-extracted");
        return true;
    } catch (const ExtractionStopped&) {
        // This handler has to stand before the general one, which would otherwise catch the stop
        // and log it as a problem of the archive.
        throw;
    } catch (const std::exception& e) {
        log().warning("Could not extract " + archive_path + ": " + extraction_problem(e.what()));
    }
    log().debug("Extraction of " + archive_path + " failed");
    return false;
}

void BundleExtractor::extract(const std::string& path, const std::string& destination) {
    extract_pass(path, destination, 1);
}

// Each pass reads what the previous one wrote: its destination becomes the next input, and the new
// destination is a subdirectory of it. With max_passes at 5, passes 1 to 5 extract, and a sixth
// merely warns about the archives it finds.
void BundleExtractor::extract_pass(const std::string& path, const std::string& destination, int pass) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
    std::string error;
    if (!make_private_dirs(destination, error)) throw BundleFileSystemError(error);
    // The list is complete before the first extraction, so what this pass unpacks is left for the
    // next one.
    std::vector<std::string> archives;
    if (S_ISDIR(st.st_mode)) {
        for (const auto& file : get_all_files(path)) {
            check_stop(limits_.stop);
            if (is_archive(file)) archives.push_back(file);
        }
    } else if (is_archive(path)) {
        archives.push_back(path);
    }
    if (archives.empty()) return;
    if (pass > limits_.max_passes) {
        for (const auto& a : archives)
            log().warning("Could not extract " + a + ": archives are nested more than " +
                          std::to_string(limits_.max_passes) + " levels deep");
        return;
    }
    bool any = false;
    for (const auto& a : archives) {
        check_stop(limits_.stop);
        // The call stands to the left of ||, so it runs for every archive even after one has
        // succeeded.
        any = extract_archive(a, destination) || any;
    }
    // The recursion ends when a pass extracts nothing, finds no archives or exceeds the nesting
    // limit.
    if (any) extract_pass(destination, destination + "/" + std::string(COLLECTINFO_INTERNAL_DIR), pass + 1);
}

}  // namespace zv
