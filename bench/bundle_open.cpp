// Opening a bundle: `zvsh -c -f <bundle> -e list` on a 100-node bundle, as a
// .tgz (extracted, its zipped snapshot file too) and as a directory, beside
// Python reading the same snapshot file with json.load, side by side in one
// run. The goal is a ratio below 1 for both.
//   bench_bundle_open [runs] [statistics per section]
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"

namespace {

namespace fs = std::filesystem;

double median_ms(const std::vector<std::string>& argv, int runs) {
    bool ok = true;
    double ms = zvbench::median_ms(argv, runs, &ok);
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
        std::exit(1);
    }
    return ms;
}

std::string make_bundle(const std::string& dir, const std::string& statistics, bool tgz) {
    std::string cmd = std::string(ZVSH_TEST_TOOLS_DIR "/make_bundle ") + dir + " --nodes 100 --statistics " +
                      statistics + (tgz ? " --tgz" : "") + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "make_bundle failed\n");
        std::exit(1);
    }
    return tgz ? dir + ".tgz" : dir;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string statistics = argc > 2 ? argv[2] : "400";
    std::string tmpl = (fs::temp_directory_path() / "zvsh-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const std::string work = tmpl;
    // The analyzer unpacks under ~/.zorvan: a private HOME keeps it there.
    setenv("HOME", (work + "/home").c_str(), 1);
    fs::create_directories(work + "/home");

    std::string dir = make_bundle(work + "/dir/collect_info_20240301_101502", statistics, false);
    std::string tgz = make_bundle(work + "/tgz/collect_info_20240301_101502", statistics, true);
    std::string json = dir + "/20240301_101502_zvcinfo.json";
    double mib = static_cast<double>(fs::file_size(json)) / (1 << 20);

    std::vector<std::string> python = {"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", json};
    std::vector<std::string> on_tgz = {ZVSH_BINARY, "--no-config-file", "-c", "-f", tgz, "-e", "list"};
    std::vector<std::string> on_dir = {ZVSH_BINARY, "--no-config-file", "-c", "-f", dir, "-e", "list"};
    median_ms(python, 1);  // warm the caches
    median_ms(on_tgz, 1);
    median_ms(on_dir, 1);
    double py = median_ms(python, runs);
    double t = median_ms(on_tgz, runs);
    double d = median_ms(on_dir, runs);
    std::printf("snapshot file: 100 nodes, %.1f MiB of JSON; archive %.1f MiB\n", mib,
                static_cast<double>(fs::file_size(tgz)) / (1 << 20));
    std::printf("python3 json.load      median %8.1f ms\n", py);
    std::printf("zvsh -e list on .tgz   median %8.1f ms   ratio %.2f (goal: below 1)\n", t, t / py);
    std::printf("zvsh -e list on folder median %8.1f ms   ratio %.2f (goal: below 1)\n", d, d / py);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
