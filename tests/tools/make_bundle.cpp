// Writes a collectinfo bundle for tests, benchmarks and manual runs:
//   make_bundle <dir> [--nodes N] [--statistics N] [--tgz]
// prints the bundle directory, or with --tgz the archive made of it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/bundle_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_bundle <dir> [--nodes N] [--statistics N] [--tgz]\n");
        return 2;
    }
    zv::test::BundleShape shape;
    bool tgz = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--tgz") tgz = true;
        else if (a == "--nodes" && i + 1 < argc) shape.nodes = std::atoi(argv[++i]);
        else if (a == "--statistics" && i + 1 < argc) shape.statistics = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "make_bundle: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    try {
        std::string dir = argv[1];
        zv::test::write_bundle_dir(dir, shape);
        std::printf("%s\n", (tgz ? zv::test::archive_bundle_dir(dir) : dir).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bundle: %s\n", e.what());
        return 1;
    }
    return 0;
}
