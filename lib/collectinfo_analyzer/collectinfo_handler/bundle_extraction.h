// Unpacking the archives of a bundle that somebody else made: every archive
// of the input, and every archive found inside an extracted one, goes
// through a private staging directory member by member under our own rules
// and appears in the destination only whole, so nothing of a refused or
// broken archive is ever read.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/utils/errors.h"

namespace zv {

// The subdirectory that receives the next level of nested archives.
inline constexpr std::string_view COLLECTINFO_INTERNAL_DIR = "collectinfo_analyzer_extracted_files";

// Bounds that keep an archive from filling the disk or running for ever.
struct ExtractionLimits {
    int max_passes = 5;                          // levels of nesting extracted
    uint64_t max_members = 100000;               // members of one archive
    uint64_t max_bytes = uint64_t{16} << 30;     // written by one opening
    uint64_t free_space_reserve = uint64_t{1} << 30;  // left free on the destination's file system
    // Raised from another thread to end the opening between two pieces of
    // a member; none: the opening always runs to its end.
    const std::atomic<bool>* stop = nullptr;
};

// The opening was stopped through its limits' flag; the archive being
// extracted left nothing behind.
class ExtractionStopped : public std::runtime_error {
public:
    ExtractionStopped() : std::runtime_error("the bundle opening was stopped") {}
};

// Throws ExtractionStopped once the flag is raised.
inline void check_stop(const std::atomic<bool>* stop) {
    if (stop && stop->load(std::memory_order_relaxed)) throw ExtractionStopped();
}

// A failure of the file system itself ("[Errno <n>] <reason>: '<path>'"):
// the destination cannot be made, or a regular input file cannot be read.
class BundleFileSystemError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// Whether the content is a ZIP archive or a tar archive, plain or
// compressed with gzip, bzip2 or xz; the name does not matter. Only a
// regular file is opened, so a FIFO, a device or a dangling link is no
// archive. Throws BundleFileSystemError when a regular file cannot be read.
bool is_archive(const std::string& path);

// One opening's extraction: the limits and the bytes written so far.
class BundleExtractor {
public:
    explicit BundleExtractor(ExtractionLimits limits = {}) : limits_(limits) {}

    // Extracts every archive that the path (a file or a directory) holds
    // into the destination, then the archives inside those one level deeper
    // per pass, until a pass extracts nothing. Creates the destination, with
    // owner-only permissions, whenever the path exists. A refused archive is
    // logged as a warning and skipped; only the file system's failures throw.
    void extract(const std::string& path, const std::string& destination);

    // One archive into "<destination>/<file name>-extracted[-<n>]" through a
    // staging directory; false (after the warning) when it is refused.
    bool extract_archive(const std::string& archive, const std::string& destination);

private:
    void extract_pass(const std::string& path, const std::string& destination, int pass);
    // What may still be written, fixed at the opening's first archive.
    uint64_t budget(const std::string& destination);

    ExtractionLimits limits_;
    uint64_t written_ = 0;
    bool budget_known_ = false;
    uint64_t budget_ = 0;
    bool budget_by_free_space_ = false;
};

}  // namespace zv
