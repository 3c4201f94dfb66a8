// Command line of the fake server: serve a fixture, or print the client's password hash.
#include "security.h"
#include "server.h"

#include <csignal>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char* const USAGE =
    "usage: zvfake --fixture <file.json> --ready-file <path> [--log <path>] [--control <unix-socket-path>]\n"
    "              [--share <k>/<n>]  (serve every n-th node from the k-th on, k from 0; the\n"
    "               fixture then gives every port)\n"
    "       zvfake --hash-password [--salt <$2a$ salt>]\n"
    "              (reads a password line on standard input, prints its bcrypt hash; the\n"
    "               client's fixed salt unless --salt is given)\n";

// Standard output gets the hash alone, and errors go to standard error, so a script can capture
// the result directly. An empty salt selects the client's fixed one.
int hash_password(const std::string& salt) {
    std::string password;
    // getline drops the newline, so it does not become part of the password.
    std::getline(std::cin, password);
    std::string hash = salt.empty() ? zv::fake::client_password_hash(password) : zv::fake::bcrypt(password, salt);
    // An empty string is how bcrypt reports failure, for example on a salt it cannot use.
    if (hash.empty()) {
        std::cerr << "zvfake: bcrypt failed\n";
        return 1;
    }
    std::cout << hash << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that hangs up mid-reply must cost that connection only, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    zv::fake::ServerOptions options;
    // Options take effect from left to right, and a repeated path option overwrites the earlier
    // value. The hash and help modes return at once, so nothing after them is examined.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--hash-password") {
            // The salt option counts only directly after this one and with a value behind it.
            bool salted = i + 2 < argc && std::string(argv[i + 1]) == "--salt";
            return hash_password(salted ? argv[i + 2] : "");
        }
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--share" && i + 1 < argc) {
            int k = -1, n = 0;
            char slash = 0;
            std::istringstream in(argv[++i]);
            // The whole argument must be used up and k must lie in 0 to n-1: "1/3" passes, while
            // "3/3", "1-3" and "1/3x" are refused.
            if (!(in >> k >> slash >> n) || slash != '/' || n < 1 || k < 0 || k >= n || !in.eof()) {
                std::cerr << "zvfake: bad --share " << argv[i] << "\n" << USAGE;
                return 2;
            }
            options.share_index = k;
            options.share_count = n;
            continue;
        }
        std::string* target = arg == "--fixture"      ? &options.fixture_path
                              : arg == "--ready-file" ? &options.ready_file
                              : arg == "--log"        ? &options.log_path
                              : arg == "--control"    ? &options.control_path
                                                      : nullptr;
        if (!target || i + 1 >= argc) {
            std::cerr << "zvfake: " << (target ? "missing value for " : "unknown option ") << arg << "\n" << USAGE;
            return 2;
        }
        *target = argv[++i];
    }
    // Checked after the loop because the options may come in any order. Usage errors exit with 2,
    // a failed hash with 1.
    if (options.fixture_path.empty() || options.ready_file.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    return zv::fake::run_server(options);
}
