// Collectinfo bundles written the way the collectinfo command lays them out
// (snapshot file, metadata sidecar, text logs, server configuration; files
// of 1 MiB or more zipped in place; the directory packed as a .tgz), and
// archives of any member kinds for the safe-extraction tests, written with
// libarchive's writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/utils/value.h"

namespace zv::test {

struct BundleShape {
    int nodes = 3;
    std::string cluster_name = "zvtest";
    // Snapshot timestamps, oldest first.
    std::vector<std::string> timestamps = {"2024-03-01 10:15:02 UTC"};
    std::string zvsh_version = "9.2.1";  // recorded in the sidecar and the logs; empty: recorded nowhere
    bool sidecar = true;
    bool logs = true;
    bool config_file = false;  // "<prefix>zorvan.conf", from the first node's host
    // Statistics per section and namespaces per node: the size knobs.
    int statistics = 40;
    int namespaces = 2;
    int sets = 2;
    // Last changes to the written files' content: the snapshot file's
    // {timestamp: {cluster: {node key: data}}} and the sidecar object.
    std::function<void(Value&)> edit_snapshot{};
    std::function<void(Value&)> edit_sidecar{};
};

// The node key of node i (0-based): "10.0.<i / 200>.<i % 200 + 1>:3000".
std::string node_key(int i);
// Its node id: hexadecimal, "BB9" followed by the index (the last is highest).
std::string node_id(int i);

// One node's data, {"zv_stat": {...}, "sys_stat": {...}}.
Value node_data(const BundleShape& shape, int i, const std::string& timestamp);
// The snapshot file's content: {timestamp: {cluster: {node key: data}}}.
Value snapshot_data(const BundleShape& shape);
// "<YYYYmmdd_HHMMSS>_" of the first timestamp.
std::string file_prefix(const BundleShape& shape);

// Writes the bundle's files into `dir` (made when missing); returns the
// snapshot file's path.
std::string write_bundle_dir(const std::string& dir, const BundleShape& shape);
// Zips every file of 1 MiB or more in place, then packs the directory as
// "<dir>.tgz" with members named by the directory's path without its
// leading "/"; returns the archive's path.
std::string archive_bundle_dir(const std::string& dir);

// ---------------------------------------------------------------- archives of any kind

struct ArchiveMember {
    enum class Kind { File, Directory, Symlink, Hardlink, CharDevice, Fifo };
    std::string name;
    Kind kind = Kind::File;
    std::string content{};  // a file's bytes
    std::string target{};   // a link's target
    int mode = 0644;
    // A file this long made of zeros, written in pieces (content ignored).
    uint64_t zero_bytes = 0;

    static ArchiveMember file(std::string name, std::string content) {
        return {std::move(name), Kind::File, std::move(content)};
    }
    static ArchiveMember dir(std::string name) { return {std::move(name), Kind::Directory}; }
    static ArchiveMember symlink(std::string name, std::string target) {
        return {std::move(name), Kind::Symlink, {}, std::move(target)};
    }
    static ArchiveMember hardlink(std::string name, std::string target) {
        return {std::move(name), Kind::Hardlink, {}, std::move(target)};
    }
};

enum class ArchiveFormat { Tar, TarGz, TarBz2, TarXz, Zip };

void write_archive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveMember>& members);

}  // namespace zv::test
