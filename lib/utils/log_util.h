// Listing every file below a directory, for the collectinfo analyzer's
// bundle reader and the log analyzer's file registry.
#pragma once

#include <string>
#include <vector>

namespace zv {

// Every file at any depth below `directory`, top down in the order the file
// system lists entries, as paths that begin with the given path. Links to
// directories are not followed; unreadable directories are skipped; an
// empty path, a file or a missing path gives an empty list.
std::vector<std::string> get_all_files(const std::string& directory);

}  // namespace zv
