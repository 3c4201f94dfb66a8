// The jobs table at scale: 64 nodes of 1,600 jobs each (about 25 fields a
// job) rendered flipped, one line per job, through CliView::show_jobs in
// process, on the block heap and through the buffered output the live shell
// prints with, side by side with `column -t` over a tab-separated file of
// the same cells. Goal: under half of column's processor time.
//
//   bench_show_jobs_render [nodes, default 64] [jobs per node, default 1600]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/timed_run.h"
#include "lib/utils/small_heap.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/view/cluster_like.h"
#include "lib/view/sheet/style_json.h"
#include "lib/view/view.h"

namespace {

using namespace zv;

class BenchCluster : public ClusterLike {
public:
    explicit BenchCluster(int nodes) {
        for (int i = 0; i < nodes; ++i) {
            std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            keys.push_back(ip + ":3000");
            names.set(keys.back(), "node" + std::to_string(i) + ".example:3000");
            ids.set(keys.back(), "BB9" + std::to_string(1000 + i));
        }
    }
    NodeDict<std::string> get_node_names(const OutputNodeSelection&) override { return names; }
    NodeDict<std::string> get_node_ids(const OutputNodeSelection&) override { return ids; }
    std::string get_expected_principal() override { return ids.find(keys.front()) ? *ids.find(keys.front()) : ""; }
    std::string get_self_node() override { return ""; }
    NodeDict<std::string> get_node_sock_names() override { return {}; }
    std::vector<std::string> get_node_ips(const std::string&) override { return {}; }

    std::vector<std::string> keys;
    NodeDict<std::string> names, ids;
};

// One job record: the fields the sheet names and 19 more.
Value job(int node, int j) {
    Map m;
    Int trid = static_cast<Int>(node) * 100000 + j;
    m.set(Value("trid"), Value(trid));
    m.set(Value("ns"), Value(j % 3 ? "test" : "bar"));
    m.set(Value("module"), Value(j % 2 ? "query" : "scan"));
    m.set(Value("job-type"), Value(j % 5 ? "basic" : "aggregation"));
    m.set(Value("job-progress"), Value(static_cast<Int>(j % 7 ? 100 : j % 100)));
    m.set(Value("time-since-done"), Value(static_cast<Int>(j * 37 % 90000)));
    m.set(Value("status"), Value(j % 7 ? "done(ok)" : "active(ok)"));
    m.set(Value("set"), Value("set" + std::to_string(j % 11)));
    m.set(Value("priority"), Value(static_cast<Int>(j % 3)));
    m.set(Value("rps"), Value(static_cast<Int>(5000 + j)));
    m.set(Value("active-threads"), Value(static_cast<Int>(j % 16)));
    m.set(Value("from"), Value("10.1.2." + std::to_string(j % 250) + ":51234"));
    m.set(Value("recs-throttled"), Value(static_cast<Int>(j * 3)));
    m.set(Value("recs-filtered-meta"), Value(static_cast<Int>(j * 5)));
    m.set(Value("recs-filtered-bins"), Value(static_cast<Int>(j * 7)));
    m.set(Value("recs-succeeded"), Value(static_cast<Int>(j * 1000 + 17)));
    m.set(Value("recs-failed"), Value(static_cast<Int>(j % 13)));
    m.set(Value("net-io-bytes"), Value(static_cast<Int>(j) * 40961));
    m.set(Value("socket-timeout"), Value(static_cast<Int>(30000)));
    m.set(Value("run-time"), Value(static_cast<Int>(j * 1234)));
    m.set(Value("start-time"), Value(static_cast<Int>(1700000000000LL + j)));
    m.set(Value("pids-rqsted"), Value(static_cast<Int>(4096)));
    m.set(Value("n-pids-requested"), Value(static_cast<Int>(4096)));
    m.set(Value("udf-filename"), Value("analytics"));
    m.set(Value("udf-function"), Value("sum"));
    return Value(std::move(m));
}

// The same cells as tab-separated text: a header line, then one line per job.
void write_tsv(const std::string& path, const Value& data, const BenchCluster& cluster) {
    std::ofstream out(path, std::ios::binary);
    bool header = false;
    for (const auto& [node, jobs] : data.as_map()) {
        const std::string* name = cluster.names.find(node.str());
        for (const auto& [id, rec] : jobs.as_map()) {
            if (!header) {
                out << "Node";
                for (const auto& [k, v] : rec.as_map()) out << '\t' << k.str();
                out << '\n';
                header = true;
            }
            out << (name ? *name : node.str());
            for (const auto& [k, v] : rec.as_map()) out << '\t' << v.str();
            out << '\n';
        }
    }
}

// The floor: the least any renderer does with these cells, a bare loop
// that takes each cell's text, measures the columns and pads them, with no
// sheet, conversion, sorting or styling. Returns the bytes written.
size_t bare_render(const Value& data, const BenchCluster& cluster) {
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> widths;
    for (const auto& [node, jobs] : data.as_map()) {
        const std::string* name = cluster.names.find(node.str());
        for (const auto& [id, rec] : jobs.as_map()) {
            std::vector<std::string>& row = rows.emplace_back();
            row.reserve(rec.size() + 1);
            row.push_back(name ? *name : node.str());
            for (const auto& [k, v] : rec.as_map()) row.push_back(v.str());
            if (widths.size() < row.size()) widths.resize(row.size(), 0);
            for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            out.append(widths[i] - row[i].size() + 2, ' ');
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, 0, stdout);  // keeps the text from being optimised away
    return out.size();
}

// What the table costs as zvsh prints it, through its own buffered output to
// a file descriptor (here /dev/null, where column's output goes too), with
// the bytes that passed counted on the way.
class CountedToDevNull : public StdoutSink {
public:
    CountedToDevNull() : below_(current_stdout_sink()), saved_(::dup(1)) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::close(devnull);
        push_stdout_sink(this);
    }
    ~CountedToDevNull() override {
        remove_stdout_sink(this);
        flush_stdout();
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    void write(std::string_view text) override {
        bytes += text.size();
        below_->write(text);
    }
    void flush() override { below_->flush(); }
    size_t bytes = 0;

private:
    StdoutSink* below_;
    int saved_;
};

}  // namespace

int main(int argc, char** argv) {
    int nodes = argc > 1 ? std::atoi(argv[1]) : 64;
    int per_node = argc > 2 ? std::atoi(argv[2]) : 1600;
    // The live shell, where this table is drawn, runs on its block heap.
    zv::start_small_heap(size_t{32} << 20);
    BenchCluster cluster(nodes);
    Map data;
    for (int n = 0; n < nodes; ++n) {
        Map jobs;
        for (int j = 0; j < per_node; ++j) jobs.set(Value(std::to_string(j)), job(n, j));
        data.set(Value(cluster.keys[n]), Value(std::move(jobs)));
    }
    Value jobs_data(std::move(data));
    terminal::enable_color(false);
    sheet::set_style_json(false);

    std::string tsv = "/tmp/zvsh-bench-jobs-" + std::to_string(::getpid()) + ".tsv";
    write_tsv(tsv, jobs_data, cluster);
    std::vector<double> column_cpu, render_cpu, floor_cpu;
    size_t floor_bytes = 0;
    size_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
        zvbench::Run r = zvbench::run({"column", "-t", "-s", "\t", tsv});
        if (r.status != 0) std::fprintf(stderr, "column -t failed (status %d)\n", r.status);
        column_cpu.push_back(r.cpu_ms);
        double t0 = zvbench::self_cpu_ms();
        {
            CountedToDevNull out;
            CliView::show_jobs("Query Jobs", cluster, jobs_data, std::nullopt, {.flip_output = true});
            bytes = out.bytes;
        }  // the sink's end flushes what is buffered, still within the timing
        render_cpu.push_back(zvbench::self_cpu_ms() - t0);
        t0 = zvbench::self_cpu_ms();
        floor_bytes = bare_render(jobs_data, cluster);
        floor_cpu.push_back(zvbench::self_cpu_ms() - t0);
    }
    std::remove(tsv.c_str());
    double column_best = *std::min_element(column_cpu.begin(), column_cpu.end());
    double render_best = *std::min_element(render_cpu.begin(), render_cpu.end());
    double floor_best = *std::min_element(floor_cpu.begin(), floor_cpu.end());
    std::printf("%d nodes x %d jobs, flipped (one line per job), %zu bytes of table\n", nodes, per_node, bytes);
    std::printf("  floor: a bare loop padding the same cells (%zu bytes) %.1f ms cpu, %.3f of column's\n",
                floor_bytes, floor_best, floor_best / column_best);
    zvbench::report("CliView::show_jobs, best cpu", render_best, "column -t, same cells, best cpu", column_best,
                    "< 0.5");
    return 0;
}
