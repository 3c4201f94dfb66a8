// The live `collectinfo` command end to end: the real zvsh against three
// fake nodes, the archive it names read back, and the bundle opened by the
// analyzer mode of the same binary.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>
#include <nlohmann/json.hpp>

#include "tests/e2e/live_command_harness.h"
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

namespace zv {
namespace collectinfo_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::FakeCluster;
using test::read_file;

std::vector<std::string> members(const std::string& path) {
    std::vector<std::string> names;
    struct archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    if (archive_read_open_filename(a, path.c_str(), 10240) == ARCHIVE_OK) {
        struct archive_entry* e;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.push_back(archive_entry_pathname(e));
    }
    archive_read_free(a);
    return names;
}

class Collectinfo : public ::testing::Test {
protected:
    void SetUp() override { ZV_REQUIRE_FAKE_NODES(); }
    void TearDown() override {
        if (!std::getenv("ZV_KEEP_BUNDLE"))
            for (const auto& p : cleanup_) fs::remove_all(p);
    }

    test::RunOptions options() const {
        test::RunOptions o;
        o.env = {{"HOME", home_.path()},
                 {"ZVSH_AWS_METADATA_URL", "http://127.0.0.1:9"},
                 {"ZVSH_GCE_METADATA_URL", "http://127.0.0.1:9"},
                 {"ZVSH_AZURE_METADATA_URL", "http://127.0.0.1:9"},
                 {"ZVSH_COLLECTINFO_INTERFACE_PAUSE_MS", "1"},
                 {"ZVSH_COLLECTINFO_TIMEOUT_FLOOR", floor_}};
        if (frozen_clock_) o.env["ZVSH_COLLECTINFO_FROZEN_CLOCK"] = "1";
        o.timeout_seconds = 90;
        return o;
    }

    std::vector<std::string> arguments(const std::string& line, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"--no-config-file", "-h", fc_.seed("n1")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-e");
        args.push_back(line);
        return args;
    }

    test::RunResult run(const std::string& line, const std::vector<std::string>& extra = {}) {
        return test::run_zvsh(arguments(line, extra), options());
    }

    // The archive the run named; its directory and the archive are removed
    // when the test ends.
    std::string archive_of(const test::RunResult& r) {
        const std::string marker = "Please provide file ";
        size_t at = r.err.find(marker);
        if (at == std::string::npos) return {};
        std::string archive = r.err.substr(at + marker.size());
        archive = archive.substr(0, archive.find(" to Zorvan Support."));
        cleanup_.push_back(archive);
        cleanup_.push_back(archive.substr(0, archive.size() - 4));
        return archive;
    }

    json sidecar(const std::string& archive) {
        const std::string dir = archive.substr(0, archive.size() - 4);
        const std::string time = dir.substr(dir.size() - 15);
        return json::parse(read_file(dir + "/" + time + "_collectinfo_meta.json"));
    }

    FakeCluster fc_;
    test::TempDir home_;
    std::string floor_ = "5";
    bool frozen_clock_ = false;  // the clock stands still
    std::vector<std::string> cleanup_;
};

TEST_F(Collectinfo, BundleOfThreeNodesOpensInTheAnalyzer) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
    const std::string prefix = "t1" + std::to_string(::getpid());
    auto r = run("collectinfo -s 0 --output-prefix " + prefix + " --ssh-pwd s3cr3tpw");
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    EXPECT_TRUE(archive.starts_with("/tmp/" + prefix + "_collect_info_")) << archive;
    EXPECT_NE(r.err.find("Localhost is not an Zorvan node. Skipping sysinfo.log and zorvan.conf collection."),
              std::string::npos);

    const std::string dir = archive.substr(0, archive.size() - 4);
    const std::string time = dir.substr(dir.size() - 15);
    auto names = members(archive);
    for (const char* file : {"zvcinfo.json", "collectinfo_meta.json", "zvcollectinfo.log", "summary.log", "health.log",
                             "collectinfo_debug.log"}) {
        std::string member = dir.substr(1) + "/" + time + "_" + file;
        EXPECT_NE(std::find(names.begin(), names.end(), member), names.end()) << member;
    }
    for (const auto& n : names) EXPECT_EQ(n.find("sysinfo.log"), std::string::npos) << n;

    const std::string data_text = read_file(dir + "/" + time + "_zvcinfo.json");
    EXPECT_TRUE(data_text.starts_with("{\n  \"")) << data_text.substr(0, 80);
    EXPECT_EQ(data_text.find("\": "), std::string::npos);
    json data = json::parse(data_text);
    ASSERT_EQ(data.size(), 1u);
    const json& clusters = data.begin().value();
    ASSERT_EQ(clusters.size(), 1u);
    const json& nodes = clusters.begin().value();
    EXPECT_EQ(nodes.size(), 3u);
    for (const auto& [key, node] : nodes.items()) {
        EXPECT_TRUE(node["zv_stat"].contains("statistics")) << key;
        EXPECT_TRUE(node["zv_stat"].contains("config")) << key;
        EXPECT_EQ(node["zv_stat"]["meta_data"]["ip"], key);
    }

    json meta = json::parse(read_file(dir + "/" + time + "_collectinfo_meta.json"));
    EXPECT_EQ(meta["meta_format_version"], 1);
    EXPECT_EQ(meta["bundle"]["generated_by"], "zvsh collectinfo");
    EXPECT_EQ(meta["collection"]["aborted"], false);
    EXPECT_EQ(meta["collection"]["snapshot_count"], 1);
    EXPECT_EQ(meta["collection"]["flags"]["node_selection"], "all");
    EXPECT_EQ(meta["collection"]["flags"]["effective_node_timeout_sec"], 5);
    ASSERT_EQ(meta["snapshots"].size(), 1u);
    EXPECT_EQ(meta["snapshots"][0]["expected_nodes"].size(), 3u);
    EXPECT_EQ(meta["snapshots"][0]["responded_nodes"].size(), 3u);
    EXPECT_EQ(meta["snapshots"][0]["timestamp"], data.begin().key());

    // The SSH password is nowhere in the bundle.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find("s3cr3tpw"), std::string::npos) << entry.path();
        }

    const std::string text_log = read_file(dir + "/" + time + "_zvcollectinfo.log");
    EXPECT_NE(text_log.find("\n====ZVCOLLECTINFO====\nconfig\n"), std::string::npos);
    EXPECT_NE(text_log.find("\n====ZVCOLLECTINFO====\npeers-generation\n{'"), std::string::npos);

    test::RunOptions o;
    o.env = {{"HOME", home_.path()}};
    auto opened = test::run_zvsh({"--no-config-file", "-c", "-f", archive, "-e", "summary"}, o);
    EXPECT_NE(opened.out.find("Cluster"), std::string::npos) << opened.out;
    EXPECT_EQ(opened.status, 0) << opened.out << opened.err;
    EXPECT_EQ(opened.err.find("ERROR"), std::string::npos) << opened.err;
}

TEST_F(Collectinfo, BadInput) {
    fc_.start(FakeCluster::multi_node_fixture({"n1"}));
    // A converted value leaves the words, zero included.
    auto r = run("collectinfo -n 0");
    EXPECT_EQ(r.err.find("Unrecognized option(s)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Wrong collectinfo snapshot count"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Please provide file"), std::string::npos);
    EXPECT_EQ(r.status, 2);

    // Leftover words are named, and the run goes on.
    // Bundles are named by the second they start in: a prefix of its own keeps
    // this run clear of the other collectinfo tests running beside it.
    auto extra = run("collectinfo -s 0 -x 1 --zvconfig-file /nonexistent/zorvan.conf --output-prefix t2" +
                     std::to_string(::getpid()));
    EXPECT_NE(extra.err.find("Unrecognized option(s): -x, 1"), std::string::npos) << extra.err;
    EXPECT_FALSE(archive_of(extra).empty()) << extra.err;
    EXPECT_EQ(extra.status, 2);
}

// Faults of each kind, recorded under their section with their class; a
// time-out that a retry answers is marked recovered.
TEST_F(Collectinfo, FailureLedgerAndRetry) {
    json f = json::parse(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
    // n1 is slow twice: in the message its requests share, and once more
    // when the statistics request is sent again alone.
    f["nodes"][0]["faults"] = {{{"request", "statistics"}, {"kind", "delay"}, {"arg", 1500}, {"times", 2}}};
    f["nodes"][1]["faults"] = {{{"request", "statistics"}, {"kind", "delay"}, {"arg", 1500}}};
    // Five namespaces time out on n3, each its own request: one entry.
    f["nodes"][2]["faults"] = {{{"request", "build"}, {"kind", "error"}, {"arg", "broken"}},
                               {{"request", "feature-key"}, {"kind", "error"}, {"arg", "unknown"}},
                               {{"request", "namespace/*"}, {"kind", "delay"}, {"arg", 1500}}};
    for (const char* ns : {"ns1", "ns2", "ns3", "ns4", "ns5"})
        f["nodes"][2]["namespaces"][ns] = {{"statistics", {{"objects", 1}}}};
    fc_.start(f.dump());
    floor_ = "0.8";
    // Nothing listens on the SSH port, and the fixture has no users, so every
    // security call gets result 52.
    const std::string prefix = "t3" + std::to_string(::getpid());
    test::RunningProgram zvsh(
        ZVSH_BINARY,
        arguments("collectinfo -s 0 --enable-ssh --ssh-port 9 --ssh-user nobody --output-prefix " + prefix,
                  {"--timeout", "0.5"}),
        options());
    // The faults have done their part once the sidecar is written: the
    // captured commands after it need not wait on every slow node again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool written = false;
    while (!written && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& d : fs::directory_iterator("/tmp", ec))
            if (d.path().filename().string().starts_with(prefix + "_collect_info_") && d.is_directory(ec))
                for (const auto& file : fs::directory_iterator(d.path(), ec))
                    if (file.path().filename().string().ends_with("_collectinfo_meta.json")) written = true;
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(written);
    fc_.control("clear *");
    auto r = zvsh.wait();
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    EXPECT_NE(r.err.find("Retrying 3 node(s) whose collectinfo sections timed out."), std::string::npos) << r.err;
    json snap = sidecar(archive)["snapshots"][0];
    EXPECT_EQ(sidecar(archive)["collection"]["flags"]["effective_node_timeout_sec"], 0.8);

    auto entry = [&](const std::string& node, const std::string& section, const std::string& detail) {
        for (const auto& e : snap["nodes"][fc_.seed(node)]["errors"])
            if (e["section"] == section && e.value("detail", "") == detail) return e;
        return json();
    };
    struct Case {
        const char* node;
        const char* section;
        const char* detail;
        const char* error_class;
        bool recovered;
    };
    const Case cases[] = {
        {"n1", "statistics", "service", "timeout", true},
        {"n2", "statistics", "service", "timeout", false},
        {"n3", "meta_data", "zvd_build", "corrupt", false},
        {"n3", "meta_data", "feature-key", "unsupported", false},
        {"n1", "acl", "users", "unsupported", false},
        {"n2", "acl", "roles", "unsupported", false},
        {"n3", "sys_stat", "", "unreachable", false},
        {"n3", "statistics", "namespace", "timeout", false},
    };
    for (const auto& c : cases) {
        json e = entry(c.node, c.section, c.detail);
        ASSERT_FALSE(e.is_null()) << c.node << " " << c.section << " " << c.detail << "\n" << snap.dump(2);
        EXPECT_EQ(e["error_class"], c.error_class) << c.node << " " << c.detail;
        EXPECT_EQ(e["recovered_on_retry"], c.recovered) << c.node << " " << c.detail;
    }

    int namespace_timeouts = 0;
    for (const auto& e : snap["nodes"][fc_.seed("n3")]["errors"])
        if (e["section"] == "statistics" && e["error_class"] == "timeout") {
            EXPECT_EQ(e.value("detail", ""), "namespace") << e;
            ++namespace_timeouts;
        }
    EXPECT_EQ(namespace_timeouts, 1) << snap["nodes"][fc_.seed("n3")].dump(2);

    // The security-disabled cluster is not blamed for a node that gave nothing.
    for (const auto& d : snap["discrepancies"].value("dropped_during_collection", json::array()))
        EXPECT_NE(d["error_class"], "unsupported") << d;
}


// Node keys of a sidecar list, as written.
std::vector<std::string> keys_of(const json& list) {
    std::vector<std::string> out;
    for (const auto& k : list) out.push_back(k.get<std::string>());
    return out;
}

// A node the cluster has lost, named only by the alumni lists: the snapshot
// holds nothing of it and no ledger entry, the sidecar names it cluster-down,
// and it is never reported missing, not even when the alumni lists are the
// ones the nodes advertise.
TEST_F(Collectinfo, AlumniOnlyNodeIsClusterDown) {
    fc_.start(R"({"nodes": [{"name": "n1"}, {"name": "n2"}, {"name": "n3", "alumni_only": true}]})");
    const std::vector<std::string> both = {fc_.seed("n1"), fc_.seed("n2")};
    const std::vector<std::string> lost = {fc_.seed("n3")};
    struct Case {
        std::vector<std::string> extra;
        const char* prefix;
    };
    const Case cases[] = {{{}, "t6"}, {{"--services-alumni"}, "t7"}};
    for (const auto& c : cases) {
        auto r = run("collectinfo -s 0 --output-prefix " + std::string(c.prefix) + std::to_string(::getpid()), c.extra);
        const std::string archive = archive_of(r);
        ASSERT_FALSE(archive.empty()) << r.out << r.err;
        json snap = sidecar(archive)["snapshots"][0];
        EXPECT_EQ(keys_of(snap["expected_nodes"]), both) << snap.dump(2);
        EXPECT_EQ(keys_of(snap["responded_nodes"]), both);
        EXPECT_FALSE(snap["nodes"].contains(fc_.seed("n3"))) << snap["nodes"].dump(2);
        const json& d = snap["discrepancies"];
        EXPECT_EQ(keys_of(d["cluster_down_nodes"]), lost) << d.dump(2);
        EXPECT_EQ(d["missing_from_collection"], json::array()) << d.dump(2);
        EXPECT_EQ(d["visibility_error_nodes"], json::array()) << d.dump(2);
        EXPECT_EQ(d["dropped_during_collection"], json::array()) << d.dump(2);
        const std::string dir = archive.substr(0, archive.size() - 4);
        const std::string time = dir.substr(dir.size() - 15);
        json data = json::parse(read_file(dir + "/" + time + "_zvcinfo.json"));
        EXPECT_FALSE(data.begin().value().begin().value().contains(fc_.seed("n3")));

        test::RunOptions o;
        o.env = {{"HOME", home_.path()}};
        auto opened = test::run_zvsh({"--no-config-file", "-c", "-f", archive, "-e", "summary"}, o);
        EXPECT_NE(opened.err.find("Named in other nodes' peer lists but unreachable by them: "), std::string::npos)
            << opened.err;
    }
}

// A node the others leave out of their peer lists: reached as a seed, it is
// collected like any other, and the nodes that do not list it are the ones
// that cannot see every peer. Not given as a seed, nothing leads to it.
TEST_F(Collectinfo, NodeMissingFromPeerLists) {
    fc_.start(R"({"nodes": [{"name": "n1"}, {"name": "n2"}, {"name": "n3", "unlisted": true}]})");
    const std::string n1 = fc_.seed("n1"), n2 = fc_.seed("n2"), n3 = fc_.seed("n3");
    struct Case {
        std::string seeds;
        std::vector<std::string> expected;
        std::vector<std::string> blind;
        const char* prefix;
    };
    const Case cases[] = {
        {n1 + "," + n3, {n1, n2, n3}, {n1, n2}, "t8"},
        {n1, {n1, n2}, {}, "t9"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> args = {"--no-config-file", "-h", c.seeds, "-e",
                                               "collectinfo -s 0 --output-prefix " + std::string(c.prefix) +
                                                   std::to_string(::getpid())};
        auto r = test::run_zvsh(args, options());
        const std::string archive = archive_of(r);
        ASSERT_FALSE(archive.empty()) << r.out << r.err;
        json snap = sidecar(archive)["snapshots"][0];
        EXPECT_EQ(keys_of(snap["expected_nodes"]), c.expected) << c.seeds;
        EXPECT_EQ(keys_of(snap["responded_nodes"]), c.expected) << c.seeds;
        const json& d = snap["discrepancies"];
        EXPECT_EQ(keys_of(d["visibility_error_nodes"]), c.blind) << d.dump(2);
        EXPECT_EQ(d["cluster_down_nodes"], json::array()) << d.dump(2);
        EXPECT_EQ(d["missing_from_collection"], json::array()) << d.dump(2);
        // Only the calls this fake does not have: nothing was lost.
        for (const auto& key : c.expected)
            for (const auto& e : snap["nodes"][key]["errors"]) EXPECT_EQ(e["error_class"], "unsupported") << key << e;

        test::RunOptions o;
        o.env = {{"HOME", home_.path()}};
        auto opened = test::run_zvsh({"--no-config-file", "-c", "-f", archive, "-e", "summary"}, o);
        EXPECT_EQ(opened.err.find("Could not see every other node in the cluster: ") != std::string::npos,
                  !c.blind.empty())
            << opened.err;
    }
}

// The cluster goes away while the run sleeps after its first snapshot: the
// bundle keeps that snapshot, says it was aborted, and is still archived.
TEST_F(Collectinfo, ClusterGoneBeforeTheSecondSnapshot) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}));
    test::RunningProgram zvsh(ZVSH_BINARY,
                              arguments("collectinfo -n 3 -s 4 --output-prefix t4" + std::to_string(::getpid())),
                              options());
    // The user-agent calls belong to the snapshot's last group.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        for (const auto& q : fc_.requests())
            if (q.request.starts_with("user-agents")) seen = true;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fc_.stop();
    auto r = zvsh.wait();
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    EXPECT_NE(r.err.find("The collection did not complete. The archive holds the snapshots collected before the "
                         "failure, and its metadata records the collection as aborted."),
              std::string::npos)
        << r.err;
    json meta = sidecar(archive);
    EXPECT_EQ(meta["collection"]["aborted"], true);
    EXPECT_EQ(meta["collection"]["snapshot_count"], 3);
    EXPECT_EQ(meta["snapshots"].size(), 1u) << meta.dump(2);
    const std::string dir = archive.substr(0, archive.size() - 4);
    const std::string time = dir.substr(dir.size() - 15);
    EXPECT_EQ(json::parse(read_file(dir + "/" + time + "_zvcinfo.json")).size(), 1u);
    EXPECT_EQ(r.status, 2);
}

// A clock that does not move: each later snapshot waits three seconds, then
// takes the newest key plus one second and records what the clock said.
TEST_F(Collectinfo, FrozenClockAdjustsTheTimestamp) {
    fc_.start(FakeCluster::multi_node_fixture({"n1"}));
    frozen_clock_ = true;
    auto r = run("collectinfo -n 2 -s 0 --output-prefix t5" + std::to_string(::getpid()));
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    json snaps = sidecar(archive)["snapshots"];
    ASSERT_EQ(snaps.size(), 2u) << snaps.dump(2);
    EXPECT_FALSE(snaps[0].contains("timestamp_adjusted"));
    EXPECT_EQ(snaps[1]["timestamp_adjusted"], true);
    EXPECT_EQ(snaps[1]["observed_timestamp"], snaps[0]["timestamp"]);
    EXPECT_NE(snaps[1]["timestamp"], snaps[0]["timestamp"]);
    const std::string expected = "Snapshot timestamp " + snaps[0]["timestamp"].get<std::string>() +
                                 " is still in use after waiting; recording this snapshot as " +
                                 snaps[1]["timestamp"].get<std::string>() + " instead.";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    const std::string dir = archive.substr(0, archive.size() - 4);
    const std::string time = dir.substr(dir.size() - 15);
    json data = json::parse(read_file(dir + "/" + time + "_zvcinfo.json"));
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(std::next(data.begin()).key(), snaps[1]["timestamp"].get<std::string>());
}

// Title times differ between a live command and the same report read from a
// bundle; everything else of the report matches.
std::string without_title_times(const std::string& text) {
    static const std::regex stamp(R"( ?\((\d{4}-\d\d-\d\d|[A-Z][a-z]{2} )[^()\n]*\d\d:\d\d:\d\d[^()\n]*\))");
    return std::regex_replace(text, stamp, "");
}

// A node older than the latency tables answers the older latency command:
// the bundle holds its figures in the newer layout, as the live command
// shows them.
TEST_F(Collectinfo, OlderNodesLatenciesInTheNewerLayout) {
    json f = json::parse(FakeCluster::multi_node_fixture({"n1", "n2"}));
    f["nodes"][0]["build"] = "5.0.0.0";
    f["nodes"][0]["latency"] = {{"{test}-read", {{"start", "10:00:00"},
                                                 {"rows", {{"10:00:10", "100.0", "5.00", "1.00", "0.00"}}}}}};
    f["nodes"][1]["latencies"] = {{"{test}-read", {{"unit", "usec"}, {"ops", "10.0"}, {"buckets", {"1.0", "0.5"}}}}};
    fc_.start(f.dump());
    auto r = run("collectinfo -s 0 --output-prefix t10" + std::to_string(::getpid()));
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    const std::string dir = archive.substr(0, archive.size() - 4);
    json data = json::parse(read_file(dir + "/" + dir.substr(dir.size() - 15) + "_zvcinfo.json"));
    const json& nodes = data.begin().value().begin().value();
    for (const char* n : {"n1", "n2"})
        EXPECT_TRUE(nodes[fc_.seed(n)]["zv_stat"]["latency"].contains("read")) << n << nodes.dump(2);

    // The bundle's tables have the finer buckets of its collection.
    const std::string command = "show latencies -e 1 -b 17";
    auto live = run(command);
    test::RunOptions o;
    o.env = {{"HOME", home_.path()}};
    auto offline = test::run_zvsh({"--no-config-file", "-c", "-f", archive, "-e", command}, o);
    EXPECT_NE(live.out.find(fc_.seed("n1")), std::string::npos) << live.out;
    EXPECT_EQ(without_title_times(offline.out), without_title_times(live.out));
}

// The road: every report of a bundle made by our own collectinfo prints what
// the live command printed on the same nodes.
TEST_F(Collectinfo, AnalyzerReportsMatchTheLiveCommands) {
    // Nodes report their principal, as servers do; the analyzer reads it there.
    json fixture = json::parse(test::live_fixture());
    // Jobs and a partition map, so the bundle's job lists and its map
    // (collected with --pmap) have something to match.
    int index = 0;
    for (auto& node : fixture["nodes"]) {
        node["statistics"]["cluster_principal"] = "BB9000000000003";
        node["statistics"]["cluster_key"] = "1A2B3C4D5E6F";
        const std::string trid = std::to_string(100 + index++);
        node["jobs"] = {{{"module", "query"}, {"trid", trid}, {"ns", "test"}, {"status", "active"}},
                        {{"module", "scan"}, {"trid", trid + "1"}, {"ns", "test"}, {"status", "done"}}};
        node["partition_info"] = {{"partitions", {{{"ns", "test"}, {"id", 0}, {"replica", 0}},
                                                  {{"ns", "test"}, {"id", 1}, {"replica", 1}}}}};
    }
    // The strong-consistency namespace has its transaction-monitor set: where
    // it has none, the live command leaves the monitor figures out and the
    // analyzer, which cannot tell a refused request from an absent set in a
    // bundle, counts them as zero.
    fixture["nodes"][0]["namespaces"]["test"]["sets"]["<ZRV~MRT"] = {
        {"statistics", {{"objects", 2}, {"data_used_bytes", 2048}, {"stop-writes-count", 100}}}};
    fc_.start(fixture.dump());
    auto r = run("collectinfo -s 0 --output-prefix t4" + std::to_string(::getpid()), {"--pmap"});
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    // The raw histogram requests close the text log, one per namespace and form.
    const std::string dir = archive.substr(0, archive.size() - 4);
    const std::string text_log = read_file(dir + "/" + dir.substr(dir.size() - 15) + "_zvcollectinfo.log");
    size_t last = 0;
    for (const char* form : {"ttl", "object-size", "object-size-linear"}) {
        size_t at = text_log.find("\n====ZVCOLLECTINFO====\nhistogram:namespace=test;type=" + std::string(form) + "\n{'");
        EXPECT_NE(at, std::string::npos) << form;
        if (at != std::string::npos) { EXPECT_GT(at, last) << form; }
        last = at == std::string::npos ? last : at;
    }
    EXPECT_GT(last, text_log.find("\n====ZVCOLLECTINFO====\nroster:\n"));

    struct Case {
        const char* command;
        bool same_status;
    };
    const Case cases[] = {
        {"show config", true},
        {"show config namespace", true},
        {"show statistics", true},
        {"show statistics namespace", true},
        {"info", true},
        {"info network", true},
        {"info namespace", true},
        {"info memory", true},
        {"summary", true},
        {"features", true},
        {"show sindex", true},
        {"show stop-writes", true},
        {"show racks", true},
        {"show statistics sets", true},
        {"show statistics service", true},
        {"show config service", true},
        {"show config network", true},
        {"show udfs", true},
        {"show pmap", true},
        {"show jobs", true},
        {"show distribution", true},
        {"show latencies", true},
        {"info set", true},
        {"info xdr", true},
        {"show roster", true},
        {"info transactions", true},
        {"show best-practices", true},
        {"info sindex", true},
        // A section the bundle lacks prints nothing and fails nothing offline,
        // where the live command reports the node's refusal.
        {"show users", false},
        {"show roles", false},
        {"show masking", false},
    };
    // Each side runs its commands in one process, cut apart at the headers a
    // run of several commands prints: a start per command made this test the
    // slowest of the suite under the sanitizers. Commands whose statuses must
    // agree run apart from those whose statuses differ.
    test::RunOptions o;
    o.env = {{"HOME", home_.path()}};
    for (bool same_status : {true, false}) {
        std::vector<std::string> commands;
        for (const auto& c : cases)
            if (c.same_status == same_status) commands.push_back(c.command);
        const std::string line = join(commands, "; ");
        auto live = run(line);
        auto offline = test::run_zvsh({"--no-config-file", "-c", "-f", archive, "-e", line}, o);
        if (same_status) { EXPECT_EQ(offline.status, live.status) << offline.err; }
        std::vector<std::string> live_parts = test::by_header(live.out), offline_parts = test::by_header(offline.out);
        ASSERT_EQ(live_parts.size(), commands.size()) << live.out;
        ASSERT_EQ(offline_parts.size(), commands.size()) << offline.out;
        for (size_t i = 0; i < commands.size(); ++i) {
            if (commands[i] == "show pmap" || commands[i] == "show jobs") {
                EXPECT_NE(live_parts[i].find("test"), std::string::npos) << commands[i] << "\n" << live_parts[i];
            }
            EXPECT_EQ(without_title_times(offline_parts[i]), without_title_times(live_parts[i])) << commands[i];
        }
    }
}

// The analyzer's report of a bundle, findings on standard error.
test::RunResult summary_of(const std::string& archive, const std::string& home) {
    test::RunOptions o;
    o.env = {{"HOME", home}};
    return test::run_zvsh({"--no-config-file", "-c", "-f", archive, "-e", "summary"}, o);
}

// A peer the collected nodes advertise but that was not collected is
// recorded with the node that named it, whether it is down or left out by
// `with`, and the analyzer reports it.
TEST_F(Collectinfo, AdvertisedPeersNotCollectedAreMissing) {
    fc_.start(R"({"nodes": [{"name": "n1"}, {"name": "n2"}, {"name": "n3"}]})");
    ASSERT_EQ(fc_.control("down n3"), "ok");
    const std::string n1 = fc_.seed("n1"), n2 = fc_.seed("n2"), n3 = fc_.seed("n3");
    struct Case {
        std::string options;
        json missing;
        std::string finding;
    };
    const Case cases[] = {
        {"--output-prefix t11" + std::to_string(::getpid()),
         json::array({{{"node_key", n3}, {"advertised_by", n1}}}),
         "Cluster nodes are missing from this bundle"},
        {"--output-prefix t12" + std::to_string(::getpid()) + " with " + n2,
         json::array({{{"node_key", n1}, {"advertised_by", n2}}, {{"node_key", n3}, {"advertised_by", n2}}}),
         "2 other cluster nodes were never contacted, so they are absent from every command below: "},
    };
    for (const auto& c : cases) {
        auto r = run("collectinfo -s 0 " + c.options);
        const std::string archive = archive_of(r);
        ASSERT_FALSE(archive.empty()) << r.out << r.err;
        const json d = sidecar(archive)["snapshots"][0]["discrepancies"];
        EXPECT_EQ(d["missing_from_collection"], c.missing) << c.options << "\n" << d.dump(2);
        EXPECT_EQ(d["cluster_down_nodes"], json::array()) << d.dump(2);
        auto opened = summary_of(archive, home_.path());
        EXPECT_NE(opened.err.find(c.finding), std::string::npos) << c.options << "\n" << opened.err;
    }
}

// The words from `with` on select nodes, wherever the options stand.
TEST_F(Collectinfo, WithSelectionIsNoUnknownOption) {
    fc_.start(FakeCluster::multi_node_fixture({"n1", "n2"}));
    const std::string n2 = fc_.seed("n2");
    const std::string lines[] = {
        "collectinfo -s 0 --output-prefix t13" + std::to_string(::getpid()) + " with " + n2,
        "collectinfo with " + n2 + " -s 0 --output-prefix t14" + std::to_string(::getpid()),
    };
    for (const auto& line : lines) {
        auto r = run(line);
        const std::string archive = archive_of(r);
        ASSERT_FALSE(archive.empty()) << line << "\n" << r.err;
        EXPECT_EQ(r.err.find("Unrecognized option(s)"), std::string::npos) << line << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_EQ(keys_of(sidecar(archive)["snapshots"][0]["expected_nodes"]), std::vector<std::string>{n2});
    }
}

// On a host that is a node, the server configuration file is copied with
// its permissions and its times (the access time moves when the archive
// reads the copy).
TEST_F(Collectinfo, ServerConfigurationCopyKeepsItsTimes) {
    fc_.start(R"({"nodes": [{"name": "n1", "address": "127.0.0.1"}]})");
    // The slow samplers of the host information, stubbed first on PATH.
    test::TempDir stubs;
    for (const char* slow : {"top", "iostat", "mpstat", "sar", "sysctl", "dmesg"}) {
        const std::string p = stubs.write(slow, "#!/bin/sh\necho stub\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    const std::string conf = stubs.write("zorvan.conf", "service {\n    proto-fd-max 15000\n}\n");
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const struct timespec times[2] = {{978307200, 0}, {978310800, 500000000}};  // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, conf.c_str(), times, 0), 0);

    test::RunOptions o = options();
    const char* path = std::getenv("PATH");
    o.env["PATH"] = stubs.path() + ":" + (path ? path : "/usr/bin:/bin");
    const std::vector<std::string> args = arguments(
        "collectinfo -s 0 --zvconfig-file " + conf + " --output-prefix t15" + std::to_string(::getpid()));
    auto r = test::run_zvsh(args, o);
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    const std::string dir = archive.substr(0, archive.size() - 4);
    const std::string copy = dir + "/" + dir.substr(dir.size() - 15) + "_zorvan.conf";
    EXPECT_EQ(read_file(copy), read_file(conf));
    struct stat copied {};
    ASSERT_EQ(::stat(copy.c_str(), &copied), 0) << r.err;
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, times[1].tv_nsec);
}

// A node whose latency request times out holds {} and a ledger entry, and
// the retry pass asks it again.
TEST_F(Collectinfo, LatencyTimeOutIsRecorded) {
    json f = json::parse(FakeCluster::multi_node_fixture({"n1", "n2"}));
    f["nodes"][0]["faults"] = {{{"request", "latencies:"}, {"kind", "delay"}, {"arg", 1500}}};
    fc_.start(f.dump());
    floor_ = "0.8";
    auto r = run("collectinfo -s 0 --output-prefix t16" + std::to_string(::getpid()), {"--timeout", "0.5"});
    const std::string archive = archive_of(r);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    EXPECT_NE(r.err.find("Retrying 1 node(s) whose collectinfo sections timed out."), std::string::npos) << r.err;
    const json snap = sidecar(archive)["snapshots"][0];
    json latency;
    for (const auto& e : snap["nodes"][fc_.seed("n1")]["errors"])
        if (e["section"] == "latency") latency = e;
    ASSERT_FALSE(latency.is_null()) << snap.dump(2);
    EXPECT_EQ(latency["error_class"], "timeout") << latency;
    EXPECT_FALSE(latency.contains("detail")) << latency;
    EXPECT_EQ(latency["recovered_on_retry"], false) << latency;
    EXPECT_EQ(snap["nodes"][fc_.seed("n2")]["errors"].dump().find("latency"), std::string::npos) << snap.dump(2);
    const std::string dir = archive.substr(0, archive.size() - 4);
    json data = json::parse(read_file(dir + "/" + dir.substr(dir.size() - 15) + "_zvcinfo.json"));
    EXPECT_EQ(data.begin().value().begin().value()[fc_.seed("n1")]["zv_stat"]["latency"], json::object());
}
}  // namespace collectinfo_test
}  // namespace zv
