#include "tests/support/test_certs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zv::test {

const std::string& test_cert_dir() {
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        std::string final_dir = std::string(ZVSH_BUILD_DIR) + "/test-certs";
        if (fs::exists(final_dir + "/ca.pem")) return final_dir;
        // Made aside and renamed into place, so concurrent test processes
        // never see a half-written directory.
        std::string tmpl = std::string(ZVSH_BUILD_DIR) + "/test-certs-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        std::string cmd = std::string("bash ") + ZVSH_TEST_DATA + "/make_test_certs.sh " + tmpl + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_test_certs.sh failed");
        std::error_code ec;
        fs::rename(tmpl, final_dir, ec);
        if (ec) fs::remove_all(tmpl, ec);  // another process was first
        return final_dir;
    }();
    return dir;
}

}  // namespace zv::test
