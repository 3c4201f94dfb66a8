// Health rule evaluation: a generated 1,000-statement rule text (select,
// group by, aggregate, NO_MATCH, assert) over a 100-node input (10
// namespaces, 1,500 statistics a node), beside python3 loading that
// input's JSON, in one run. The goal: the rule run within 3x of the load.
// Times are processor time (user + system), so a busy machine skews
// neither side.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/health/health_checker.h"
#include "lib/health/key_plans.h"
#include "lib/utils/json_reader.h"
#include "bench/support/timed_run.h"

namespace {

constexpr int kNodes = 100;
constexpr int kNamespaces = 10;
constexpr int kServiceStats = 500;
constexpr int kNamespaceStats = 100;  // 500 + 10 x 100 = 1,500 a node
constexpr int kBlocks = 200;          // 5 statements each

// All three sections of the input take their node keys from here, so one node has the same key in
// each of them.
std::string node_name(int n) { return "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250) + ":3000"; }

// Builds the JSON text by hand as a list holding one object. Every element but the first of its
// map puts the comma before itself, so no map ends in a trailing comma.
std::string input_json() {
    std::string out = "[{\"SERVICE\": {\"STATISTICS\": {";
    for (int n = 0; n < kNodes; ++n) {
        out += (n ? ", \"" : "\"") + node_name(n) + "\": {";
        // Every seventh node, 15 of the 100, reports a value one higher than the rest. stat_3 is
        // "31" on node 7 and "30" on node 8, so each statistic has a clear majority and some nodes
        // that differ.
        for (int s = 0; s < kServiceStats; ++s)
            out += (s ? ", " : "") + std::string("\"stat_") + std::to_string(s) + "\": \"" +
                   std::to_string(s * 10 + (n % 7 == 0 ? 1 : 0)) + "\"";
        out += "}";
    }
    out += "}}, \"NAMESPACE\": {\"STATISTICS\": {";
    for (int n = 0; n < kNodes; ++n) {
        out += (n ? ", \"" : "\"") + node_name(n) + "\": {";
        for (int ns = 0; ns < kNamespaces; ++ns) {
            out += (ns ? ", " : "") + std::string("\"ns") + std::to_string(ns) + "\": {";
            // Here every eleventh node differs, 10 of the 100. ns_stat_5 in ns2 is "8" on node 11
            // and "7" on node 12.
            for (int s = 0; s < kNamespaceStats; ++s)
                out += (s ? ", " : "") + std::string("\"ns_stat_") + std::to_string(s) + "\": \"" +
                       std::to_string(s + ns + (n % 11 == 0 ? 1 : 0)) + "\"";
            out += "}";
        }
        out += "}";
    }
    out += "}}, \"METADATA\": {\"CLUSTER\": {\"build\": {";
    for (int n = 0; n < kNodes; ++n) out += (n ? ", \"" : "\"") + node_name(n) + "\": \"7.1.0.2\"";
    // Closes build, CLUSTER, METADATA and the outer object, then the list.
    return out + "}}}}]";
}

// Each block names its variables after its own number, so blocks do not overwrite each other's
// results. Within a block the select comes first because the three group by statements read it,
// and the assert comes last because it reads m.
std::string rule_text() {
    std::string out;
    for (int b = 0; b < kBlocks; ++b) {
        bool ns = b % 2;
        std::string v = "v" + std::to_string(b);
        // Odd blocks query namespaces and even ones the service. Blocks 1 and 101 both select
        // ns_stat_1, while the service names run from stat_0 to stat_198 without a repeat.
        std::string stat = ns ? "ns_stat_" + std::to_string(b % kNamespaceStats) : "stat_" + std::to_string(b % kServiceStats);
        out += v + " = select \"" + stat + "\" from " + (ns ? "NAMESPACE" : "SERVICE") + ".STATISTICS save;\n";
        out += "g" + std::to_string(b) + " = group by KEY " + v + ";\n";
        out += "t" + std::to_string(b) + " = group by CLUSTER" + (ns ? ", NAMESPACE" : "") + " do SUM(" + v + ");\n";
        out += "m" + std::to_string(b) + " = group by CLUSTER, KEY do NO_MATCH(" + v + ", ==, MAJORITY) save;\n";
        out += "ASSERT(m" + std::to_string(b) + ", false, \"" + stat + " differs\", \"OPERATIONS\", WARNING, \"d\", \"s\");\n";
    }
    return out;
}


}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string json = input_json();
    std::string rules = rule_text();
    char path[] = "/tmp/zvsh-health-bench-XXXXXX";
    // mkstemp creates the file and writes its name over the X's, so path must be a writable array.
    // Only the name is needed afterwards.
    int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes the file before
    // the loop or Python reads it.
    std::ofstream(path, std::ios::binary) << json;

    std::string python3 = zvbench::system_python3();
    std::vector<double> load, run, python, python_start;
    zv::Value result;
    for (int i = 0; i < runs; ++i) {
        double t0 = zvbench::self_cpu_ms();
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A new checker for each run, so none starts with the input or variables of the run
        // before.
        zv::HealthChecker checker;
        checker.set_health_input_data(zv::health::create_health_input_from_sections(zv::parse_json(text.str())));
        load.push_back(zvbench::self_cpu_ms() - t0);
        // Restarted here so that the rule run is timed apart from reading, parsing and building
        // the tree.
        t0 = zvbench::self_cpu_ms();
        result = checker.execute_queries(rules, zv::TextSource::Text);
        run.push_back(zvbench::self_cpu_ms() - t0);
        python.push_back(zvbench::run_cpu_ms({python3, "-c", "import json,sys; json.load(open(sys.argv[1]))", path}));
        // An interpreter that does nothing shows how much of Python's time is start-up. It is
        // printed but not subtracted from the load time.
        python_start.push_back(zvbench::run_cpu_ms({python3, "-c", "pass"}));
    }
    // Removed only after the loop, since each run reads the file twice, once here and once in
    // Python.
    std::remove(path);

    const zv::Value& c = result.get(zv::Value("status_counters"));
    std::printf("input: %d nodes, %d namespaces, %d statistics a node, %zu bytes of JSON\n", kNodes, kNamespaces,
                kServiceStats + kNamespaces * kNamespaceStats, json.size());
    std::printf("rules: %s statements, %s succeeded, %s asserts failed\n",
                c.get(zv::Value("queries")).str().c_str(), c.get(zv::Value("queries_success")).str().c_str(),
                c.get(zv::Value("assert_failed")).str().c_str());
    double py = zvbench::median(python), start = zvbench::median(python_start), r = zvbench::median(run), l = zvbench::median(load);
    // The bracketed figure sets load and rule run together against Python: 300 ms and 500 ms
    // against 400 ms would print 2.00x.
    std::printf("python3 interpreter start median %.1f ms; zvsh load + build tree median %.1f ms (%.2fx with the run)\n",
                start, l, (l + r) / py);
    zvbench::report("rule run, median cpu", r, "python3 json.load, median cpu", py, "<= 3");
    return 0;
}
