// Writing the collectinfo snapshot file: 100 nodes of 20 namespaces each,
// written in the bundle's JSON form, beside python3's json.dump of the same
// data (indent 2, "," and ":" separators, ASCII) timed inside python, in one
// run. The goal is a ratio below 1.
//   bench_collectinfo_write [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"
#include "lib/live_cluster/collectinfo/bundle.h"
#include "lib/utils/value.h"

namespace {

namespace fs = std::filesystem;

// Each map is filled first and then moved into its parent, from the innermost outward, so no local
// is read after its move. One node carries 200 service values and 20 x 100 namespace values, which
// makes 220,000 values over the 100 nodes.
zv::Value snapshot() {
    zv::Value nodes = zv::Value::empty_map();
    for (int n = 0; n < 100; ++n) {
        zv::Value stats = zv::Value::empty_map(), service = zv::Value::empty_map(), ns = zv::Value::empty_map();
        // Service values are integers and namespace values are text, so both writers have to
        // format both kinds. Node 7 holds 3007 for service_stat_3.
        for (int k = 0; k < 200; ++k) service["service_stat_" + std::to_string(k)] = zv::Value(k * 1000 + n);
        for (int i = 0; i < 20; ++i) {
            zv::Value one = zv::Value::empty_map(), svc = zv::Value::empty_map();
            for (int k = 0; k < 100; ++k) svc["ns_stat_" + std::to_string(k)] = zv::Value("value-" + std::to_string(k));
            one["service"] = std::move(svc);
            one["set"] = zv::Value::empty_map();
            one["bin"] = zv::Value::empty_map();
            one["sindex"] = zv::Value::empty_map();
            ns["ns" + std::to_string(i)] = std::move(one);
        }
        stats["service"] = std::move(service);
        stats["namespace"] = std::move(ns);
        zv::Value zv_stat = zv::Value::empty_map();
        zv_stat["statistics"] = std::move(stats);
        zv::Value node = zv::Value::empty_map();
        node["zv_stat"] = std::move(zv_stat);
        nodes["10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250) + ":3000"] = std::move(node);
    }
    zv::Value cluster = zv::Value::empty_map();
    cluster["bench"] = std::move(nodes);
    zv::Value top = zv::Value::empty_map();
    top["2024-03-01 10:15:02 UTC"] = std::move(cluster);
    return top;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const fs::path dir = fs::temp_directory_path() / ("zvbench_ci_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const zv::Value data = snapshot();
    const std::string input = (dir / "input.json").string();
    // Written once, outside the timing. Python loads this file, so both sides serialize the same
    // data.
    zv::collectinfo::write_bundle_json(input, data);

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        const std::string out = (dir / ("ours" + std::to_string(i) + ".json")).string();
        auto t0 = std::chrono::steady_clock::now();
        zv::collectinfo::write_bundle_json(out, data);
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // The clock has already been read, so the removal is not counted.
        fs::remove(out);

        // Python's clock starts after json.load and stops after the close, which leaves out the
        // interpreter's start and the parsing but counts the final flush. The newlines reach
        // Python unchanged inside the shell's single quotes.
        const std::string cmd =
            "python3 -c 'import json,sys,time\nd=json.load(open(sys.argv[1]))\nt=time.perf_counter()\n"
            "f=open(sys.argv[2],\"w\")\njson.dump(d,f,indent=2,separators=(\",\",\":\"),ensure_ascii=True)\n"
            "f.close()\nprint((time.perf_counter()-t)*1000)' " +
            input + " " + (dir / "theirs.json").string();
        FILE* p = ::popen(cmd.c_str(), "r");
        double ms = 0;
        // The script prints its one number last, so a Python that fails earlier leaves nothing for
        // fscanf to convert.
        if (!p || std::fscanf(p, "%lf", &ms) != 1) {
            std::fprintf(stderr, "python3 failed\n");
            return 1;
        }
        ::pclose(p);
        theirs.push_back(ms);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
    // The input's size has to be read before remove_all deletes the directory.
    std::printf("snapshot file, 100 nodes x 20 namespaces (%zu bytes)\n", static_cast<size_t>(fs::file_size(input)));
    zvbench::report("bundle writer, median", a, "python3 json.dump, median", b, "< 1");
    fs::remove_all(dir);
    return 0;
}
