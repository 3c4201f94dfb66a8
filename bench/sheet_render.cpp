// Rendering a configuration-style sheet (256 nodes x 2000 keys) in the
// column, row and JSON styles, side by side with Python's json.dumps(indent=2)
// over the same data. Prints milliseconds (best of several runs) and ratios.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/utils/terminal.h"
#include "lib/view/sheet/sheet.h"

namespace {

using namespace zv;
using namespace zv::sheet;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 256;
constexpr int kKeys = 2000;
constexpr int kRuns = 5;

// Built on the first call and shared by all later ones, so at most one timed run includes the
// construction, and taking the best time discards it.
const Sheet& config_sheet() {
    static const Sheet sheet({TitleField("Node", Projectors::String("node_names")), DynamicFields("data")},
                             {.from_source = {"node_names", "data"}, .default_style = SheetStyle::Rows});
    return sheet;
}

// Configuration values as servers send them: texts of numbers, booleans and words.
void build(Value& names, Value& data) {
    // Both results are reset here and then filled under the same node keys, so each node's name
    // and its configuration can be matched up.
    names = Value::empty_map();
    data = Value::empty_map();
    for (int n = 0; n < kNodes; ++n) {
        std::string node = "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + ":3000";
        names.as_map().set(Value(node), Value(node));
        Map config;
        for (int k = 0; k < kKeys; ++k) {
            std::string key = "namespace.conf-" + std::to_string(k);
            Value v;
            // The kind of value depends on the key alone, while the node number varies its
            // content, so a key's values differ between nodes but keep their type. Key 1 on node 2
            // reads "1002", and key 0 on node 9 reads "memory-2".
            switch (k % 3) {
                case 0: v = Value("memory-" + std::to_string((k + n) % 7)); break;
                case 1: v = Value(std::to_string(static_cast<long>(k) * 1000 + n % 3)); break;
                default: v = Value((k + n) % 5 ? "true" : "false"); break;
            }
            config.set(Value(key), std::move(v));
        }
        // Moved, so the node's 2000 entries are not copied.
        data.as_map().set(Value(node), Value(std::move(config)));
    }
}

// Takes the minimum because other load on the machine can only add time. `bytes` is the output
// size of the last run, or 0 if render returned nothing.
double best_ms(SheetStyle style, const Value& names, const Value& data, size_t& bytes) {
    double best = 1e18;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        auto out = render(config_sheet(), "Namespace Configuration", {{"node_names", names}, {"data", data}},
                          {.style = style});
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bytes = out ? out->size() : 0;
        if (ms < best) best = ms;
    }
    return best;
}

// Python's time for json.dumps(data, indent=2) alone, best of the same runs.
double python_ms(const Value& data) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zvsh-bench-XXXXXX";
    if (!::mkdtemp(dir)) return -1;
    std::string json_path = std::string(dir) + "/data.json";
    std::string out_path = std::string(dir) + "/ms.txt";
    // The stream is a temporary, so the file is flushed and closed before Python opens it.
    std::ofstream(json_path) << data.to_json();
    // The clock runs inside Python, which leaves out interpreter start and json.load. The lambda's
    // argument takes the start time before dumps runs, and element 1 of the tuple is the elapsed
    // time in seconds, written out in milliseconds.
    std::string cmd = "python3 -c 'import json,sys,time\n"
                      "d=json.load(open(sys.argv[1]))\n"
                      "best=min((lambda t:(json.dumps(d,indent=2),time.perf_counter()-t)[1])(time.perf_counter()) "
                      "for _ in range(" + std::to_string(kRuns) + "))\n"
                      "open(sys.argv[2],\"w\").write(str(best*1000))' " + json_path + " " + out_path;
    // Stays -1 if the command fails, which main tells apart from a real time by its sign.
    double ms = -1;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out_path);
        in >> ms;
    }
    // The files go first, since rmdir removes only an empty directory.
    std::remove(json_path.c_str());
    std::remove(out_path.c_str());
    ::rmdir(dir);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    // "zvsh-bench rows" renders only that style (for profiling), without Python.
    std::string only = argc > 1 ? argv[1] : "";
    terminal::enable_color(false);
    ::setenv("COLUMNS", "160", 1);
    ::setenv("LINES", "48", 1);
    Value names, data;
    build(names, data);
    double py = only.empty() ? python_ms(data) : -1;
    std::printf("%d nodes x %d keys\n", kNodes, kKeys);
    // With a style given, -1 is expected and passes; in a full run there would be nothing to
    // divide by, so it stops here.
    if (only.empty() && py <= 0) {
        std::fprintf(stderr, "sheet_render: the python3 reference did not run\n");
        return 1;
    }
    std::printf("%-8s %10s %12s %14s\n", "style", "ms", "bytes", "zvsh / python");
    const std::pair<const char*, SheetStyle> styles[] = {
        {"columns", SheetStyle::Columns}, {"rows", SheetStyle::Rows}, {"json", SheetStyle::Json}};
    for (const auto& [name, style] : styles) {
        if (!only.empty() && only != name) continue;
        size_t bytes = 0;
        double ms = best_ms(style, names, data, bytes);
        if (only.empty()) {
            // Below 1 means zvsh was faster: 50 ms against Python's 100 ms prints 0.50x.
            std::printf("%-8s %10.1f %12zu %13.2fx\n", name, ms, bytes, ms / py);
        } else {
            std::printf("%-8s %10.1f %12zu\n", name, ms, bytes);
        }
    }
    std::printf("%-8s %10.1f %12s\n", "python", py, "json.dumps(indent=2)");
    return 0;
}
