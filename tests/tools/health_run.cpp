// Runs a health rule file over an input built from JSON and prints the
// result map as JSON: health_run <input.json> <rules file>.
//
// The input is a list of snapshots, each {component: {sub-component: raw
// per-node data}} shaped as the nodes' replies are (METADATA.CLUSTER keyed
// by "build", "edition" and "node"; SYSTEM sections already arranged by
// section key); the tree is built and typed with the health key plans.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/health/health_checker.h"
#include "lib/health/key_plans.h"
#include "lib/utils/json_reader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: health_run <input.json> <rules file>\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::stringstream text;
        text << in.rdbuf();
        zv::HealthChecker checker;
        checker.set_health_input_data(zv::health::create_health_input_from_sections(zv::parse_json(text.str())));
        std::string out = checker.execute(std::string(argv[2])).to_json(2);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "health_run: %s\n", e.what());
        return 1;
    }
}
