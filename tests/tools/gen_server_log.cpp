// A seeded generator of server log files for the log analyzer's tests and
// benchmarks. It writes the server's line format on its own (with the C
// library's calendar, sharing nothing with the analyzer): every level, node
// id lines in both spellings or none, fractions, zone offsets, untimed
// lines, lines that are not UTF-8, hour gaps, midnight, partial last lines,
// and sizes up to several GiB. The same options and seed give the same file.
//
//   gen_server_log --out FILE [--seed N] [--start "2024-01-01 22:10:00"]
//                  [--seconds N] [--max-bytes N] [--rate LINES_PER_SECOND]
//                  [--node-id HEX] [--marker lower|upper|none] [--id-every N]
//                  [--rare TEXT] [--rare-every N] [--untimed-every N]
//                  [--bad-utf8-every N] [--fraction-every N] [--offset-every N]
//                  [--critical-every N] [--gap FROM:TO] [--partial-last cut|nobreak]
//                  [--dumps-every SECONDS] [--restart-at SECOND] [--usec-from SECOND]
//                  [--diff-every SECONDS] [--second-writer-every SECONDS]
//
// With --dumps-every, histogram dumps of "read", "write", "{test}-read" and
// "{bar}-read" (one second apart), "device-read-size", "query-rec-count" and
// "batch-index" (with batch-sub read lines) are written every that many
// seconds; totals fall back at --restart-at, and time histograms switch from
// msec to usec at --usec-from. With --diff-every, keys stand in the four
// value forms: "avail pct 45", "free-pct (12, 3,4)", "13(45) objects-moved"
// and "migrate-rx (120 remaining"; a second source location writes
// "avail pct" every --second-writer-every seconds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
    std::string out;
    uint64_t seed = 1;
    std::string start = "2024-01-01 00:00:00";
    int64_t seconds = 3600;
    int64_t max_bytes = 0;
    int rate = 2;
    std::string node_id;
    std::string marker = "lower";
    int64_t id_every = 5000;
    std::string rare = "rare-needle";
    int64_t rare_every = 1000;
    int64_t untimed_every = 0;
    int64_t bad_utf8_every = 0;
    int64_t fraction_every = 7;
    int64_t offset_every = 0;
    int64_t critical_every = 0;
    std::vector<std::pair<int64_t, int64_t>> gaps;
    std::string partial_last;
    int64_t dumps_every = 0;
    int64_t restart_at = -1;
    int64_t usec_from = -1;
    int64_t diff_every = 0;
    int64_t second_writer_every = 0;
};

// xorshift64*: the same sequence on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 2685821657736338717ULL + 1) {}
    uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 2685821657736338717ULL;
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    bool one_in(int64_t n) { return n > 0 && below(static_cast<uint64_t>(n)) == 0; }

private:
    uint64_t s_;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "gen_server_log: %s\n", why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage(("missing value for " + a).c_str());
        std::string v = argv[++i];
        auto num = [&] { return std::strtoll(v.c_str(), nullptr, 10); };
        if (a == "--out") o.out = v;
        else if (a == "--seed") o.seed = static_cast<uint64_t>(num());
        else if (a == "--start") o.start = v;
        else if (a == "--seconds") o.seconds = num();
        else if (a == "--max-bytes") o.max_bytes = num();
        else if (a == "--rate") o.rate = static_cast<int>(num());
        else if (a == "--node-id") o.node_id = v;
        else if (a == "--marker") o.marker = v;
        else if (a == "--id-every") o.id_every = num();
        else if (a == "--rare") o.rare = v;
        else if (a == "--rare-every") o.rare_every = num();
        else if (a == "--untimed-every") o.untimed_every = num();
        else if (a == "--bad-utf8-every") o.bad_utf8_every = num();
        else if (a == "--fraction-every") o.fraction_every = num();
        else if (a == "--offset-every") o.offset_every = num();
        else if (a == "--critical-every") o.critical_every = num();
        else if (a == "--gap") {
            auto colon = v.find(':');
            if (colon == std::string::npos) usage("--gap takes FROM:TO");
            o.gaps.emplace_back(std::strtoll(v.c_str(), nullptr, 10), std::strtoll(v.c_str() + colon + 1, nullptr, 10));
        } else if (a == "--partial-last") o.partial_last = v;
        else if (a == "--dumps-every") o.dumps_every = num();
        else if (a == "--restart-at") o.restart_at = num();
        else if (a == "--usec-from") o.usec_from = num();
        else if (a == "--diff-every") o.diff_every = num();
        else if (a == "--second-writer-every") o.second_writer_every = num();
        else usage(("unknown option " + a).c_str());
    }
    if (o.out.empty()) usage("--out is required");
    return o;
}

time_t start_time(const std::string& text) {
    std::tm tm{};
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) usage("--start takes \"YYYY-MM-DD HH:MM:SS\"");
    return timegm(&tm);
}

const char* const kLevels[] = {"INFO", "INFO", "INFO", "INFO", "WARNING", "DEBUG", "DETAIL"};
const char* const kContexts[] = {"info", "nsup", "drv_ssd", "hb", "fabric", "as", "exchange"};
const char* const kSources[] = {"thr_info.c", "nsup.c", "drv_ssd.c", "hb.c", "fabric.c", "as.c", "exchange.c"};
const char* const kMessages[] = {
    "{test} migrations: complete",
    "system memory: free %llukb",
    "{bar} objects: all %llu master %llu prole 0",
    "heartbeat received from node %llx",
    "fds: proto (%llu,%llu,0) : hb (6,6,0) : fabric (48,48,0)",
    "early-fail: demarshal 0 tsvc-client %llu",
    "batch-index: batches (%llu,0,0)",
    "{test} device-usage: used-bytes %llu avail-pct 97",
    "timeout while waiting for peer %llx",
    "in-progress: info-q 0 rw-hash %llu proxy-hash 0 tree-gc-q 0",
};

class Writer {
public:
    explicit Writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
        if (!f_) usage("cannot write the output file");
        std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    }
    ~Writer() { std::fclose(f_); }
    void write(const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), f_);
        bytes_ += static_cast<int64_t>(s.size());
    }
    int64_t bytes() const { return bytes_; }

private:
    std::FILE* f_;
    int64_t bytes_ = 0;
};

// One histogram's cumulative counts, as the server keeps them.
struct Histogram {
    std::string name;
    size_t buckets;
    bool timed;  // msec or usec; otherwise its own unit word
    unsigned long long total = 0;
    std::vector<unsigned long long> counts;
};

class Generator {
public:
    explicit Generator(Options o) : o_(std::move(o)), rng_(o_.seed), out_(o_.out) {
        for (const char* name : {"read", "write", "{test}-read", "{bar}-read", "batch-index"})
            hists_.push_back(Histogram{name, 17, true, 0, std::vector<unsigned long long>(17, 0)});
        for (const char* name : {"device-read-size", "query-rec-count"})
            hists_.push_back(Histogram{name, 26, false, 0, std::vector<unsigned long long>(26, 0)});
    }

    void run() {
        time_t t0 = start_time(o_.start);
        int64_t lines = 0;
        std::string last;
        for (int64_t s = 0; s < o_.seconds || o_.max_bytes > 0; ++s) {
            if (o_.max_bytes > 0 && out_.bytes() >= o_.max_bytes) break;
            if (in_gap(s)) continue;
            std::vector<std::string> now;
            int n = static_cast<int>(rng_.below(static_cast<uint64_t>(2 * o_.rate + 1)));
            for (int k = 0; k < n; ++k, ++lines) now.push_back(line(t0 + s, lines));
            if (s == o_.restart_at)
                for (auto& h : hists_) {
                    h.total = 0;
                    std::fill(h.counts.begin(), h.counts.end(), 0);
                }
            if (o_.dumps_every > 0) dumps(t0 + s, s, now);
            if (o_.diff_every > 0 && s % o_.diff_every == 0) diff_keys(t0 + s, s, now);
            for (auto& l : now) {
                if (!last.empty()) out_.write(last);
                last = std::move(l);
            }
        }
        finish(last);
    }

private:
    bool in_gap(int64_t s) const {
        for (const auto& [from, to] : o_.gaps)
            if (s >= from && s < to) return true;
        return false;
    }

    std::string stamp(time_t t) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%b %d %Y %H:%M:%S", &tm);
        std::string s = buf;
        if (rng_.one_in(o_.fraction_every)) s += "." + std::to_string(rng_.below(1000));
        s += " GMT";
        if (rng_.one_in(o_.offset_every)) s += rng_.below(2) ? "+0530" : "-0800";
        return s;
    }

    std::string message() {
        char buf[256];
        const char* m = kMessages[rng_.below(std::size(kMessages))];
        // The draws are named in the order they are taken, so every compiler
        // writes the same log for a seed (argument order is unspecified).
        const unsigned long long second = rng_.below(100000);
        const unsigned long long first = rng_.below(1u << 30);
        std::snprintf(buf, sizeof buf, m, first, second);
        return buf;
    }

    std::string line(time_t t, int64_t index) {
        if (rng_.one_in(o_.untimed_every)) return "    at frame " + std::to_string(rng_.below(1u << 20)) + " (untimed)\n";
        size_t c = rng_.below(std::size(kContexts));
        std::string level = rng_.one_in(o_.critical_every) ? "CRITICAL" : kLevels[rng_.below(std::size(kLevels))];
        const std::string where = std::to_string(100 + rng_.below(900));
        std::string s = stamp(t) + ": " + level + " (" + kContexts[c] + "): (" + kSources[c] + ":" + where + ") ";
        if (!o_.node_id.empty() && o_.marker != "none" && (index % o_.id_every == 0)) {
            s += o_.marker == "upper" ? "NODE-ID " + o_.node_id + " cluster-size 3" : "node id " + o_.node_id;
        } else if (rng_.one_in(o_.rare_every)) {
            s += "event " + o_.rare + " seen " + std::to_string(rng_.below(100));
        } else {
            s += message();
        }
        if (rng_.one_in(o_.bad_utf8_every)) s += " \xff\xfe";
        return s + "\n";
    }

    // A line of one fixed source location, "file.c:line".
    std::string prefix(time_t t, const char* context, const char* where) {
        return stamp(t) + ": INFO (" + context + "): (" + where + ") ";
    }

    // One dump: the tag line, then bucket lines of up to four non-zero counts.
    void dump(time_t t, Histogram& h, bool usec, std::vector<std::string>& out) {
        unsigned long long ops = 500 + rng_.below(1000);
        h.total += ops;
        unsigned long long left = ops;
        for (size_t b = 0; b < h.buckets && left > 0; ++b) {
            unsigned long long part = b + 1 == h.buckets ? left : left * (60 + rng_.below(35)) / 100;
            h.counts[b] += part;
            left -= part;
        }
        const char* unit = !h.timed ? (h.buckets == 26 && h.name == "query-rec-count" ? "records" : "bytes")
                                    : (usec ? "usec" : "msec");
        out.push_back(prefix(t, "info", "hist.c:137") + "histogram dump: " + h.name + " (" + std::to_string(h.total) +
                      " total) " + unit + "\n");
        std::string bucket_line;
        int on_line = 0;
        for (size_t b = 0; b < h.buckets; ++b) {
            if (h.counts[b] == 0) continue;
            char entry[48];
            std::snprintf(entry, sizeof entry, " (%02zu: %010llu)", b, h.counts[b]);
            bucket_line += entry;
            if (++on_line == 4) {
                out.push_back(prefix(t, "info", "hist.c:154") + bucket_line + "\n");
                bucket_line.clear();
                on_line = 0;
            }
        }
        if (on_line) out.push_back(prefix(t, "info", "hist.c:154") + bucket_line + "\n");
    }

    void dumps(time_t t, int64_t s, std::vector<std::string>& out) {
        const bool usec = o_.usec_from >= 0 && s >= o_.usec_from;
        if (s % o_.dumps_every == 0) {
            for (auto& h : hists_) {
                if (h.name == "{bar}-read") continue;  // a second later
                if (h.name == "batch-index") {
                    batch_reads_ += 100 + rng_.below(50);
                    if (s == o_.restart_at) batch_reads_ = 0;
                    out.push_back(prefix(t, "batch", "batch.c:321") + "batch-sub: tsvc (0,0) proxy (0,0,0) read (" +
                                  std::to_string(batch_reads_) + ",0,0,1) write (0,0,0,0)\n");
                }
                dump(t, h, usec, out);
            }
        } else if (s % o_.dumps_every == 1) {
            for (auto& h : hists_)
                if (h.name == "{bar}-read") dump(t, h, usec, out);
        }
    }

    void diff_keys(time_t t, int64_t s, std::vector<std::string>& out) {
        auto v = [&](uint64_t n) { return std::to_string(rng_.below(n)); };
        // Each line's draws are taken last field first and before its time
        // stamp's, as named, so every compiler writes the same log for a seed.
        const std::string avail = v(100);
        out.push_back(prefix(t, "nsup", "nsup.c:300") + "{test} avail pct " + avail + "\n");
        const std::string third = v(10), second = v(10), first = v(100);
        out.push_back(prefix(t, "nsup", "nsup.c:300") + "{test} free-pct (" + first + ", " + second + "," + third +
                      ")\n");
        const std::string moved = v(50), objects = v(50);
        out.push_back(prefix(t, "nsup", "nsup.c:300") + objects + "(" + moved + ") objects-moved\n");
        const std::string remaining = v(500);
        out.push_back(prefix(t, "nsup", "nsup.c:300") + "migrate-rx (" + remaining + " remaining\n");
        if (o_.second_writer_every > 0 && s % o_.second_writer_every == 0) {
            const std::string bar_avail = v(100);
            out.push_back(prefix(t, "drv_ssd", "drv_ssd.c:412") + "{bar} avail pct " + bar_avail + "\n");
        }
    }

    void finish(const std::string& last) {
        if (last.empty()) return;
        if (o_.partial_last == "nobreak") {
            out_.write(last.substr(0, last.size() - 1));
        } else if (o_.partial_last == "cut") {
            out_.write(last);
            out_.write(last.substr(0, 17));  // a line cut off inside its time
        } else {
            out_.write(last);
        }
    }

    Options o_;
    Rng rng_;
    Writer out_;
    std::vector<Histogram> hists_;
    unsigned long long batch_reads_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Generator(parse(argc, argv)).run();
    return 0;
}
