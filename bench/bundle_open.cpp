// Opening a bundle: `zvsh -c -f <bundle> -e list` on a 100-node bundle, as a
// .tgz (extracted, its zipped snapshot file too) and as a directory, beside
// Python reading the same snapshot file with json.load, side by side in one
// run. The goal is a ratio below 1 for both. The peak memory of each
// opening is set against the snapshot file's size: the goal is within 3x
// (the text is parsed as it is read). Then, in this process, the
// folder bundle opened with and without the start-up diagnostics, side by
// side: the goal is that the diagnostics add under 10 %.
//   bench_bundle_open [runs] [statistics per section]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"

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

// Peak resident memory in MiB of one run, which must succeed.
double peak_mib(const std::vector<std::string>& argv) {
    zvbench::Run r = zvbench::run(argv);
    if (r.status != 0) {
        std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
        std::exit(1);
    }
    return static_cast<double>(r.max_rss_kb) / 1024;
}

void print_peak(const char* what, double peak, double file_mib) {
    std::printf("%s peak memory %8.1f MiB   snapshot file %.1f MiB   ratio %.2f (goal: within 3x)\n", what, peak,
                file_mib, peak / file_mib);
}

// Median milliseconds of opening the bundle in-process, without and with
// the diagnostics, the two runs taken in turn so that a busy machine slows
// both alike.
struct OpenTimes {
    double plain, diagnosed, diagnostics_alone;
};

OpenTimes median_open_ms(const std::string& path, int runs) {
    std::vector<double> plain, diagnosed, alone;
    for (int i = 0; i < runs; ++i) {
        for (bool diagnostics : {false, true}) {
            auto t0 = std::chrono::steady_clock::now();
            zv::CollectinfoLogHandler h(path, "9.2.1");
            auto opened = std::chrono::steady_clock::now();
            if (diagnostics && h.get_bundle_diagnostics().empty()) std::fprintf(stderr, "no findings?\n");
            auto t1 = std::chrono::steady_clock::now();
            if (diagnostics) alone.push_back(std::chrono::duration<double, std::milli>(t1 - opened).count());
            h.close();
            (diagnostics ? diagnosed : plain).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    for (auto* v : {&plain, &diagnosed, &alone}) std::sort(v->begin(), v->end());
    return {plain[plain.size() / 2], diagnosed[diagnosed.size() / 2], alone[alone.size() / 2]};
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
    print_peak("zvsh -e list on .tgz  ", peak_mib(on_tgz), mib);
    print_peak("zvsh -e list on folder", peak_mib(on_dir), mib);

    median_open_ms(dir, 1);
    auto [plain, diagnosed, alone] = median_open_ms(dir, 3 * runs);
    std::printf("open in-process        median %8.1f ms\n", plain);
    std::printf("open + diagnostics     median %8.1f ms   overhead %.1f %% (goal: under 10 %%)\n", diagnosed,
                100.0 * (diagnosed - plain) / plain);
    std::printf("diagnostics alone      median %8.1f ms   %.1f %% of the opening\n", alone, 100.0 * alone / plain);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
