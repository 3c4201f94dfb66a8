// Fetching one 256 MiB file from the private loopback sshd: our SFTP client
// (connection, session and download, all on the event loop) beside
// OpenSSH's `sftp` command fetching the same file from the same server, in
// one run. Prints the median wall times and their ratio; the goal is a
// ratio within 1.5.
//   bench_sftp_fetch [runs] [MiB]
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "tests/client/support/sshd_fixture.h"
#include "tests/support/private_network.h"
#include "tests/support/run_sync.h"

namespace {

namespace fs = std::filesystem;

// The block is 1 MiB (262144 words of 4 bytes) and is refilled for each MiB written, so memory use
// stays the same whatever the file size. A `mib` of 0 leaves an empty file.
void write_source(const fs::path& p, size_t mib) {
    // Incompressible, in case either side turned compression on.
    std::vector<uint32_t> block(1024 * 1024 / 4);
    uint32_t seed = 12345;
    std::ofstream out(p, std::ios::binary);
    for (size_t m = 0; m < mib; ++m) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same
        // everywhere: the seed 12345 gives 87628868 as the first word. The seed carries on from
        // block to block, so successive blocks differ and the file is not one repeated MiB.
        for (auto& w : block) w = seed = seed * 1664525u + 1013904223u;
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
    }
}

// Only ever lowers `*ok`, so a failed round is remembered through later good ones; `*cpu_ms` is
// overwritten with this call's processor time.
double ours(const zv::SSHConnectionConfig& cfg, const std::string& remote, const std::string& local, bool* ok,
            double* cpu_ms) {
    const double cpu0 = zvbench::self_cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    // A new context and factory on each call make every round pay for its own connection, as each
    // run of the `sftp` command does.
    asio::io_context ctx;
    zv::SSHConnectionFactory factory(cfg);
    auto conn = zv::test::run_sync(ctx, factory.create_connection("127.0.0.1"));
    std::vector<zv::TransferPair> pairs{zv::TransferPair{remote, local}};
    // With ReturnExceptions::Yes the failed transfers come back as a list, and an empty list means
    // success.
    auto failures = zv::test::run_sync(ctx, zv::FileTransfer::remote_to_local(pairs, *conn, zv::ReturnExceptions::Yes));
    // Dropped before the clock is read, so that releasing the connection counts in the wall time.
    conn.reset();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    *ok = *ok && failures.empty();
    *cpu_ms = zvbench::self_cpu_ms() - cpu0;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const size_t mib = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 256;
    zv::test::enter_private_network();
    auto sshd = zv::test::SshdFixture::start();
    // A machine without sshd skips the benchmark with status 0, unlike a failed fetch, which ends
    // with 1.
    if (!sshd) {
        std::printf("sftp_fetch: no sshd on this machine\n");
        return 0;
    }
    const fs::path dir = sshd->dir();
    const std::string remote = (dir / "source.bin").string();
    const std::string local_ours = (dir / "ours.bin").string();
    const std::string local_theirs = (dir / "theirs.bin").string();
    write_source(remote, mib);
    const std::string batch = (dir / "batch").string();
    // The temporary stream closes at the end of this statement, so the batch file is complete
    // before `sftp` reads it.
    std::ofstream(batch) << "get " << remote << " " << local_theirs << "\n";
    // The user's ssh configuration is kept out by `-F /dev/null`, and BatchMode turns a password
    // prompt, which would hang the run, into a failure.
    const std::vector<std::string> theirs = {
        "sftp", "-q", "-F", "/dev/null", "-b", batch, "-P", std::to_string(sshd->port()), "-i", sshd->user_key(),
        "-o", "UserKnownHostsFile=" + sshd->known_hosts(), "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
        "root@127.0.0.1"};

    std::vector<double> ours_ms, theirs_ms, ours_cpu, theirs_cpu;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so that neither side always meets a warm page cache.
        double cpu = 0;
        ours_ms.push_back(ours(sshd->config(), remote, local_ours, &ok, &cpu));
        ours_cpu.push_back(cpu);
        zvbench::Run r = zvbench::run(theirs);
        ok = ok && r.status == 0;
        theirs_ms.push_back(r.ms);
        theirs_cpu.push_back(r.cpu_ms);  // sftp and its ssh process
        // The sizes are read only while `ok` still holds, because file_size throws on a missing
        // file. For 256 MiB each copy must have 268435456 bytes.
        ok = ok && fs::file_size(local_ours) == mib * 1024 * 1024 && fs::file_size(local_theirs) == mib * 1024 * 1024;
        // Removing both copies makes each round create its files anew, and a leftover cannot
        // satisfy the next size check.
        fs::remove(local_ours);
        fs::remove(local_theirs);
    }
    if (!ok) {
        std::printf("sftp_fetch: a fetch failed\n");
        return 1;
    }
    const double a = zvbench::median(ours_ms), b = zvbench::median(theirs_ms);
    std::printf("sftp_fetch %zu MiB, median of %d runs (wall, and processor time of the client side)\n", mib, runs);
    std::printf("  zvsh SFTP client   %8.1f ms  (%.0f MiB/s)  cpu %8.1f ms\n", a, mib / (a / 1000), zvbench::median(ours_cpu));
    std::printf("  OpenSSH sftp       %8.1f ms  (%.0f MiB/s)  cpu %8.1f ms\n", b, mib / (b / 1000), zvbench::median(theirs_cpu));
    // Above 1 our client is the slower one. The goal is only printed and does not change the exit
    // status.
    std::printf("  ratio              %8.2f  (goal: within 1.5)\n", a / b);
    return 0;
}
