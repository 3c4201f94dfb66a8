// `zvsh -e 'show statistics namespace'` against the minimal asyncio client
// of bench/asyncio_client.py, side by side on 100 and 300 fake nodes whose
// every reply is 20 ms late (median wall time of a few runs each). Goal:
// zvsh at most 1.0x the reference. The nodes are served by several fake
// processes, so that one fake thread answering every node does not set
// both clients' pace.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

namespace {

constexpr int kFakeProcesses = 4;
constexpr int kSharedPort = 3000;

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    zv::test::enter_private_network();
    // Not from __FILE__: the build maps the source folder's prefix away.
    const std::string script = std::string(ZVSH_SOURCE_DIR) + "/bench/asyncio_client.py";
    if (!std::filesystem::is_regular_file(script)) {
        std::fprintf(stderr, "asyncio_compare: the reference client %s is missing\n", script.c_str());
        return 1;
    }
    bool ok = true;
    std::printf("show statistics namespace against a minimal asyncio client, replies 20 ms late (median of %d; "
                "%d fake processes)\n",
                runs, kFakeProcesses);
    for (int n : {100, 300}) {
        zvbench::FakeNodes fake;
        fake.start(zvbench::namespace_stats_fixture(n, 20, kSharedPort), "asyncio" + std::to_string(n), kFakeProcesses);
        const std::string host = fake.nodes[0].first + ":" + std::to_string(fake.nodes[0].second);
        std::vector<std::string> zvsh = {ZVSH_BINARY, "--no-config-file", "-h", host, "-e",
                                         "show statistics namespace"};
        std::vector<std::string> reference = {"python3", script, host};
        bool z_ok = true, r_ok = true;
        zvbench::median_ms(reference, 1, &r_ok);  // warm the caches
        double z = zvbench::median_ms(zvsh, runs, &z_ok);
        double r = zvbench::median_ms(reference, runs, &r_ok);
        if (!z_ok) std::printf("  (a zvsh run ended with a non-zero status)\n");
        if (!r_ok) std::printf("  (a reference run ended with a non-zero status)\n");
        ok = ok && z_ok && r_ok;
        std::printf("  %3d nodes  zvsh %7.1f ms  asyncio %7.1f ms  ratio %.2f (goal: at most 1.0x)\n", n, z, r, z / r);
    }
    return ok ? 0 : 1;
}
