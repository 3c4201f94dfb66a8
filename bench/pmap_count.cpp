// Counting one node's "partition-info" reply of 8 namespaces x 4096
// partitions x 2 replicas into master and replica counts, side by side in
// one run with python3 counting the same text by the same rules; both time
// only the counting, in-process, so the interpreter's start is left out.
// Goal: under a quarter of python3's time.
//
//   bench_pmap_count [repetitions, default 50]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/support/timed_run.h"
#include "lib/utils/common/pmap.h"

namespace {

// Goes into the records as the working master and to both counters as the node to count for. The
// python3 command passes it unquoted, so it has to stay free of spaces and shell characters.
const char* const NODE_ID = "BB9000000000001";

// The working-master layout, as current servers answer: this node masters
// every other partition and holds a replica of the rest.
std::string reply_text() {
    // Both counters get the field order from this header. It names working_master and neither
    // origin nor target, so the script decides by working_master alone.
    std::string out = "namespace:partition:state:replica:n_dupl:working_master:emigrates:immigrates:version";
    for (int ns = 0; ns < 8; ++ns)
        for (int p = 0; p < 4096; ++p)
            for (int replica = 0; replica < 2; ++replica) {
                // Partition 0 gives replica 0 to NODE_ID and replica 1 to the other node;
                // partition 1 is the reverse. By the script's rules each partition thus adds one
                // master and one replica, 4096 of each per namespace.
                const char* master = (p + replica) % 2 == 0 ? NODE_ID : "BB9000000000002";
                // The nine values must keep the header's order. The separator comes before each
                // record, so the text ends without an empty one.
                out += ";ns" + std::to_string(ns) + ":" + std::to_string(p) + ":S:" + std::to_string(replica) +
                       ":0:" + master + ":0:0:1";
            }
    return out;
}

// The same rules in python3; prints milliseconds per count.
const char* const PYTHON = R"py(
import sys, time
def count(text, node_id):
    recs = text.split(";")
    pos = {"namespace": 0, "partition": 1, "state": 2, "replica": 3, "origin": 4, "target": 5, "working_master": None}
    start = 0
    first = recs[0].split(":")
    if all(f in first for f in ("namespace", "partition", "state", "replica")):
        for f in ("namespace", "partition", "state", "replica"):
            pos[f] = first.index(f)
        if "origin" in first and "target" in first:
            pos["origin"], pos["target"] = first.index("origin"), first.index("target")
        else:
            pos["origin"] = pos["target"] = None
            if "working_master" in first:
                pos["working_master"] = first.index("working_master")
        start = 1
    out = {}
    for rec in recs[start:]:
        if not rec:
            continue
        f = rec.split(":")
        try:
            ns = f[pos["namespace"]]
            pid = int(f[pos["partition"]])
            state = f[pos["state"]]
            replica = int(f[pos["replica"]])
            wm = f[pos["working_master"]] if pos["working_master"] is not None else None
            origin = f[pos["origin"]] if wm is None and pos["origin"] is not None else None
            target = f[pos["target"]] if wm is None and pos["target"] is not None else None
        except (IndexError, ValueError):
            continue
        if pid < 0 or pid >= 4096:
            print("For %s found partition-ID %d which is beyond legal partitions(0...4096)" % (ns, pid))
            continue
        c = out.setdefault(ns, [0, 0])
        if wm:
            if wm == node_id:
                c[0] += 1
            elif replica == 0 or state in ("S", "D"):
                c[1] += 1
        elif replica == 0:
            c[0 if origin == "0" else 1] += 1
        elif target == "0":
            if state in ("S", "D"):
                c[1] += 1
        else:
            c[0] += 1
    return out
text = open(sys.argv[1]).read()
reps = int(sys.argv[3])
result = count(text, sys.argv[2])
t0 = time.perf_counter()
for _ in range(reps):
    count(text, sys.argv[2])
ms = (time.perf_counter() - t0) * 1000.0 / reps
print("%.3f %d %d" % (ms, result["ns0"][0], result["ns0"][1]))
)py";

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 50;
    // Zero, a negative number or text that atoi reads as 0 becomes one repetition, since both
    // sides divide their total time by this.
    if (reps < 1) reps = 1;
    std::string text = reply_text();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/zvsh-bench-pmap-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string text_path = std::string(dir) + "/partition-info.txt";
    std::string script_path = std::string(dir) + "/count.py";
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // python3 opens it.
    std::ofstream(text_path) << text;
    std::ofstream(script_path) << PYTHON;

    // One count outside the timing, as the script also does before its own loop.
    zv::PartitionCounts counts = zv::count_partition_info(text, NODE_ID);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) counts = zv::count_partition_info(text, NODE_ID);
    double zv_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / reps;
    // Refers into counts, so it is taken after the loop, whose every pass assigns a new result.
    const zv::Value& ns0 = counts.namespaces.at(zv::Value("ns0"));

    // The order is that of the script's sys.argv: text, node, repetitions.
    std::string command = "python3 " + script_path + " " + text_path + " " + NODE_ID + " " + std::to_string(reps);
    double py_ms = 0;
    long long py_master = -1, py_prole = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
        // popen starts a shell, so it can succeed without python3; the missing output then shows
        // here. A partial line also resets the time to 0, the mark of failure tested below.
        if (std::fscanf(p, "%lf %lld %lld", &py_ms, &py_master, &py_prole) != 3) py_ms = 0;
        pclose(p);
    }
    // Only after pclose has waited for python3, which reads both files; rmdir needs the directory
    // empty.
    std::remove(text_path.c_str());
    std::remove(script_path.c_str());
    rmdir(dir);

    std::printf("partition-info of 8 namespaces x 4096 partitions x 2 replicas (%.1f KiB)\n", text.size() / 1024.0);
    std::printf("  ns0: zvsh %s master, %s replica; python3 %lld master, %lld replica\n",
                ns0.at(zv::Value("master_partition_count")).str().c_str(),
                ns0.at(zv::Value("prole_partition_count")).str().c_str(), py_master, py_prole);
    if (py_ms <= 0) {
        std::printf("  python3 did not run\n");
        return 1;
    }
    // The goal is only a label here: the exit status is 0 whatever the ratio.
    zvbench::report("count, per reply", zv_ms, "python3 count, per reply", py_ms, "< 0.25");
    return 0;
}
