// The built-in health rules over generated healthy clusters of 3, 30 and
// 100 nodes (every component and host section the rules read), beside
// python3 loading the JSON of each cluster, in one run. The goal: the
// rules within 5x of the load at 100 nodes; reading the JSON and building
// the typed tree is shown beside them. Times are processor time
// (user + system), so a busy machine skews neither side.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"
#include "lib/health/health_checker.h"
#include "tests/health/builtin_fixture.h"

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string python3 = zvbench::system_python3();
    std::printf("%6s %10s %10s %14s %11s %12s %13s\n", "nodes", "JSON bytes", "python ms", "tree + rules", "rules only",
                "rules ratio", "whole ratio");
    for (int nodes : {3, 30, 100}) {
        zv::Value snapshot = zv::health::testing::healthy_snapshot(nodes, "8.1.0.0");
        zv::List list;
        list.push_back(snapshot);
        std::string json = zv::Value(std::move(list)).to_json();
        char path[] = "/tmp/zvsh-health-builtin-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return 1;
        close(fd);
        std::ofstream(path, std::ios::binary) << json;

        std::vector<double> python, whole, rules;
        long failed = -1;
        for (int i = 0; i < runs; ++i) {
            double t0 = zvbench::self_cpu_ms();
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            zv::HealthChecker checker;
            checker.set_health_input_data(zv::health::create_health_input_from_sections(zv::parse_json(text)));
            double t1 = zvbench::self_cpu_ms();
            zv::Value result = checker.execute();
            double t2 = zvbench::self_cpu_ms();
            whole.push_back(t2 - t0);
            rules.push_back(t2 - t1);
            failed = static_cast<long>(result.get(zv::Value("status_counters")).get(zv::Value("assert_failed")).as_int());
            python.push_back(zvbench::run_cpu_ms({python3, "-c", "import json,sys; json.load(open(sys.argv[1]))", path}));
        }
        std::remove(path);
        double py = zvbench::median(python), w = zvbench::median(whole), r = zvbench::median(rules);
        std::printf("%6d %10zu %10.1f %14.1f %11.1f %11.2fx %12.2fx%s\n", nodes, json.size(), py, w, r, r / py, w / py,
                    failed == 0 ? "" : "  (unexpected failures)");
    }
    std::printf("goal: the rules within 5x of python3 json.load at 100 nodes\n");
    return 0;
}
