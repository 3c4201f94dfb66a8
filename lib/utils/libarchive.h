// libarchive, loaded on first use. Linked as a shared library it drags ICU
// and libxml2 into every start of the program (some 30 ms), while only the
// bundle reader needs it, and its static form needs libraries Debian ships
// only shared; so the reader asks for it here when it meets an archive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace zv::libarchive {

// The library could not be loaded (or lacks a function we call).
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One pointer per libarchive function the program calls, named as the
// function without its "archive_" prefix.
#define ZV_LIBARCHIVE_FUNCTIONS(X)          \
    X(read_new)                             \
    X(read_free)                            \
    X(read_support_filter_none)             \
    X(read_support_filter_gzip)             \
    X(read_support_filter_bzip2)            \
    X(read_support_filter_xz)               \
    X(read_support_format_tar)              \
    X(read_support_format_gnutar)           \
    X(read_support_format_zip_seekable)     \
    X(read_open_fd)                         \
    X(read_next_header)                     \
    X(read_data)                            \
    X(error_string)                         \
    X(entry_pathname)                       \
    X(entry_pathname_utf8)                  \
    X(entry_filetype)                       \
    X(entry_mode)                           \
    X(entry_symlink)                        \
    X(entry_symlink_utf8)                   \
    X(entry_hardlink)                       \
    X(entry_hardlink_utf8)                  \
    X(write_new)                            \
    X(write_free)                           \
    X(write_close)                          \
    X(write_add_filter_gzip)                \
    X(write_set_format_gnutar)              \
    X(write_set_format_zip)                 \
    X(write_zip_set_compression_deflate)    \
    X(write_open_fd)                        \
    X(write_header)                         \
    X(write_data)                           \
    X(entry_new)                            \
    X(entry_free)                           \
    X(entry_set_pathname)                   \
    X(entry_set_size)                       \
    X(entry_set_filetype)                   \
    X(entry_set_perm)                       \
    X(entry_set_mtime)

struct Api {
#define ZV_LIBARCHIVE_POINTER(name) decltype(&::archive_##name) name = nullptr;
    ZV_LIBARCHIVE_FUNCTIONS(ZV_LIBARCHIVE_POINTER)
#undef ZV_LIBARCHIVE_POINTER
};

// The loaded library; the first call loads it. Throws Unavailable.
const Api& api();

}  // namespace zv::libarchive
