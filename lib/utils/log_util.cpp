#include "lib/utils/log_util.h"

#include <filesystem>
#include <system_error>

namespace zv {

namespace fs = std::filesystem;

namespace {
std::string join_path(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

void walk(const std::string& dir, std::vector<std::string>& files) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;  // cannot be listed: skipped
    std::vector<std::string> subdirs;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        std::error_code tec;
        auto status = it->symlink_status(tec);
        if (tec) continue;
        if (fs::is_directory(status)) {
            subdirs.push_back(join_path(dir, name));
            continue;
        }
#ifdef __APPLE__
        if (name.rfind("._", 0) == 0) continue;
#endif
        // A link to a directory counts as a directory that is not followed.
        if (fs::is_symlink(status) && fs::is_directory(it->status(tec))) continue;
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
        walk(directory, files);
    } catch (const std::exception&) {
        // an unexpected failure ends the walk with what was found
    }
    return files;
}

}  // namespace zv
