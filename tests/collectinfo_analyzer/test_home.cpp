// Every test of this room runs with a private HOME, set before anything
// reads it (the settings directory is fixed at its first use), so the
// extraction directory "~/.zorvan/collectinfo/<pid>" is the room's own.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace test_home_file {

struct PrivateHome {
    std::string path;
    PrivateHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zvsh-analyzer-home-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) {
            path = tmpl;
            ::setenv("HOME", path.c_str(), 1);
        }
    }
    ~PrivateHome() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

const PrivateHome home;

}  // namespace test_home_file
