#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zv::fuzz {

const std::string& scratch_directory() {
    // Never destroyed: the exit handler that removes the directory runs
    // after the destructors of statics made later.
    static const std::string& dir = *[] {
        auto* pattern = new std::string((std::filesystem::temp_directory_path() / "zvsh-fuzz-XXXXXX").string());
        if (!::mkdtemp(pattern->data())) throw std::runtime_error("cannot make the scratch directory");
        if (::chdir(pattern->c_str()) != 0) throw std::runtime_error("cannot enter the scratch directory");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_directory(), ec);
        });
        return pattern;
    }();
    return dir;
}

}  // namespace zv::fuzz
