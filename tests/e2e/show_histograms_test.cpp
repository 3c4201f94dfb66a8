// `show distribution`, `show latencies` and `show stop-writes` run
// in-process against three fake nodes across the version gates, the
// partition-map and job getters over the same nodes, and the start-up
// warning of a cluster in stop writes through the real program.
#include "lib/live_cluster/show/show_controller.h"

#include "lib/live_cluster/interpreting_getters.h"
#include "lib/live_cluster/live_stop_writes.h"
#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "tests/e2e/live_command_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/tmux.h"

namespace zv::test {
namespace show_histograms_test {

// n1 is an old 5.0 node (older latency tables), n2 a 6.0 node and n3 an
// 8.1.1 node. n2's namespace is at its available-space limit and in stop
// writes. Each node answers partition-info in another layout, n1 with an
// id out of range.
const char* const kNodeData[] = {
    R"json({"build": "5.0.0.0",
        "statistics": {"cluster_size": 3, "cluster_key": "AB12", "system_free_mem_pct": 50,
                       "cluster_clock_skew_ms": 0, "cluster_clock_skew_stop_writes_sec": 20},
        "namespaces": {"test": {
          "statistics": {"objects": 5, "stop_writes": "false", "device_available_pct": 50, "dead_partitions": 0,
                         "clock_skew_stop_writes": "false"},
          "config": {"storage-engine": {"stop-writes-avail-pct": 5}, "stop-writes-sys-memory-pct": 90},
          "sets": {"demo": {"statistics": {"objects": 3, "data_used_bytes": 100},
                            "config": {"stop-writes-count": 10, "stop-writes-size": 1000}},
                   "set1": {"statistics": {"objects": 9}, "config": {"stop-writes-count": 10}}},
          "histograms": {"ttl": {"width": 10, "buckets": [1, 2, 3, 0]}, "objsz": {"width": 16, "buckets": [4, 5]},
                         "object-size": {"units": "bytes", "ranges": {"[0-16)": 4, "[16-32)": 7}}}}},
        "latency": {"{test}-read": {"start": "10:00:00", "columns": [">1ms", ">4ms", ">64ms"],
                                    "rows": [["10:00:10", "100.0", "5.00", "2.00", "0.00"]]},
                    "{test}-write": {"start": "10:00:00", "columns": [">1ms", ">4ms"],
                                     "rows": [["10:00:10", "50.0", "2.00", "1.00"]]}},
        "jobs": [{"module": "scan", "trid": "11", "ns": "test", "set": "demo", "status": "active(ok)"},
                 {"module": "sindex-builder", "trid": "12", "ns": "test", "set": "", "status": "done(ok)"}],
        "partition_info": {"header": "none", "partitions": [
          {"ns": "test", "id": 0}, {"ns": "test", "id": 1, "replica": 1, "target": "BB9000000000002"},
          {"ns": "test", "id": 5, "replica": 1, "state": "S"}, {"ns": "test", "id": 4096}]}})json",
    R"json({"build": "6.0.0.0",
        "statistics": {"cluster_size": 3, "cluster_key": "AB12", "system_free_mem_pct": 50},
        "namespaces": {"test": {
          "statistics": {"objects": 7, "stop_writes": "true", "device_available_pct": 4},
          "config": {"storage-engine": {"stop-writes-avail-pct": 5}},
          "histograms": {"ttl": {"width": 10, "buckets": [0, 0, 3, 1]}, "objsz": {"width": 16, "buckets": [1, 1]},
                         "object-size": {"units": "bytes", "ranges": {"[0-16)": 1, "[1K-2K)": 2}}}}},
        "latencies": {"{test}-read": {"unit": "msec", "ops": "10.0",
                                      "buckets": ["9.0", "8.0", "7.0", "6.0", "5.0", "4.0", "3.0"]}},
        "jobs": [{"module": "query", "trid": "21", "ns": "test", "set": "demo", "status": "done(ok)"},
                 {"module": "query", "trid": "22", "ns": "bar", "set": "demo", "status": "active(ok)"}],
        "partition_info": {"header": "origin_target", "partitions": [{"ns": "test", "id": 1},
                                                                     {"ns": "test", "id": 2, "origin": "A9"}]}})json",
    R"json({"build": "8.1.1.0",
        "statistics": {"cluster_size": 3, "cluster_key": "AB12"},
        "namespaces": {"test": {"statistics": {"objects": 6, "stop_writes": "false"}}},
        "latencies": {"{test}-read": {"unit": "msec", "ops": "20.0",
                                      "buckets": ["2.0", "1.5", "1.0", "0.5", "0.2", "0.1", "0.0"]}},
        "partition_info": {"header": "working_master", "partitions": [
          {"ns": "test", "id": 2, "working_master": "BB9000000000003"},
          {"ns": "test", "id": 3, "replica": 1, "working_master": "BB9000000000001"},
          {"ns": "test", "id": 4, "replica": 1, "state": "A", "working_master": "BB9000000000001"}]}})json",
};

// The fixture with every node at one build, when given.
std::string fixture(const std::string& build = "") {
    std::vector<std::string> data(std::begin(kNodeData), std::end(kNodeData));
    if (!build.empty())
        for (auto& d : data) d = std::regex_replace(d, std::regex(R"("build": "[^"]*")"), "\"build\": \"" + build + "\"");
    return live_fixture(data);
}

class ShowHistograms : public LiveCommandHarness {
protected:
    std::string show(const Words& words) { return execute<ShowController>(words); }
    // Runs a getter and returns its result. The cache is expired first, so the nodes are asked
    // again, which matters where a test changes a node between two calls. The caller creates the
    // coroutine before that, but an asio awaitable does not start until it is awaited, so nothing
    // has been read by then.
    template <class T>
    T get(asio::awaitable<T> op) {
        expire_cache();
        return run(std::move(op));
    }
};

TEST_F(ShowHistograms, LatenciesOfAMixedClusterTakeTheNewerLayout) {
    start(fixture());
    LogCapture log;
    std::string text = show({"latencies"});
    EXPECT_TRUE(log.contains("'show latencies' is not fully supported on zorvan versions <= 5.0")) << log.text();
    expect_golden(text, "show_latencies_mixed.txt");

    // The older node has the newer node's histograms only: the columns it
    // shares are copied, the others and its own other histograms are N/A
    // or gone.
    Value data = get(GetLatenciesController(shared()).get_all());
    // The result is nested by node, histogram, the word "namespace" and the name of the namespace.
    const Value& old_read = data.at(Value(key("n1"))).at(Value("read")).at(Value("namespace")).at(Value("test"));
    // n1 reported 5.00 above 1ms, 2.00 above 4ms and 0.00 above 64ms. The newer layout has no 4ms
    // column, so the 2.00 is dropped, and n1 has nothing for 8ms, so that becomes N/A.
    EXPECT_EQ(old_read.at(Value("columns")).repr(), "['ops/sec', '>1ms', '>8ms', '>64ms']");
    EXPECT_EQ(old_read.at(Value("values")).repr(), "[[100.0, 5.0, 'N/A', 0.0]]");
    // n1 does have a write histogram, but the newer nodes have none, so it has no place in the
    // common layout.
    EXPECT_EQ(data.at(Value(key("n1"))).find(Value("write")), nullptr);
}

TEST_F(ShowHistograms, LatenciesOfOldNodesAloneAskTheOlderCommand) {
    // With all three nodes at the old version there is no newer layout to fit into, so the write
    // table keeps its own 4ms column.
    start(fixture("5.0.0.0"));
    LogCapture log;
    std::string text = show({"latencies", "like", "write"});
    EXPECT_TRUE(log.contains("'show latencies' is not fully supported on zorvan versions <= 5.0"));
    EXPECT_NE(text.find(">4ms"), std::string::npos) << text;
    EXPECT_EQ(text.find("read"), std::string::npos) << text;
    // The newer request must not have been sent to any of the nodes. The prefix includes the
    // colon, so the older command, whose name differs, does not match.
    for (const char* n : {"n1", "n2", "n3"})
        for (const auto& r : fc_.requests(n)) EXPECT_EQ(r.request.rfind("latencies:", 0), std::string::npos) << n;
}

TEST_F(ShowHistograms, LatenciesOfNewNodesAloneWarnNothing) {
    // Even n1 counts as new here, because the build is replaced in all three nodes.
    start(fixture("6.0.0.0"));
    LogCapture log;
    std::string text = show({"latencies", "-e", "1", "-b", "4", "for", "te"});
    EXPECT_FALSE(log.contains("not fully supported")) << log.text();
    expect_golden(text, "show_latencies_e1_b4.txt");
}

TEST_F(ShowHistograms, Distributions) {
    start(fixture());
    expect_golden(show({"distribution"}), "show_distribution.txt");
    std::string bytes = show({"distribution", "object_size", "-b", "-k", "8"});
    // No single node has all three ranges: n1 reports 0-16 and 16-32, n2 reports 0-16 and 1K-2K.
    // The head of the table is the union of them in order of size.
    EXPECT_NE(bytes.find("0-16|16-32|1K-2K"), std::string::npos) << bytes;
    // -b reaches the object-size member of the default.
    std::string both = show({"distribution", "-b"});
    // The default prints both kinds of table, and the time-to-live one has to survive a flag that
    // concerns the other.
    EXPECT_NE(both.find("TTL Distribution"), std::string::npos) << both;
    EXPECT_NE(both.find("0-16|16-32|1K-2K"), std::string::npos) << both;
}

TEST_F(ShowHistograms, DistributionsForANamespaceWordShowOnlyItsNamespaces) {
    // Works on the parsed fixture to give the first node a second namespace. The other nodes do
    // not have bar, so its tables rest on that node alone. The document is turned back into text
    // for start.
    Value f = parse_json(fixture());
    f["nodes"].as_list()[0]["namespaces"]["bar"] = parse_json(
        R"j({"statistics": {"objects": 1},
            "histograms": {"ttl": {"width": 10, "buckets": [1, 0, 0, 0]}, "objsz": {"width": 16, "buckets": [2, 0]},
                           "object-size": {"units": "bytes", "ranges": {"[0-16)": 2}}}})j");
    start(f.to_json(2));
    struct Case {
        Words words;
        std::vector<std::string> titles;
    };
    // The record-block tables take the unit the nodes report; the byte-wise ones are in Bytes.
    const std::string ttl = " - TTL Distribution in Seconds", size = " - Object Size Distribution in bytes",
                      bytes = " - Object Size Distribution in Bytes";
    // The titles are compared as a whole list, so an extra table of the other namespace fails a
    // case just as a missing one does. "te" finds test, "ba" finds bar, and a word that matches no
    // namespace leaves no table instead of raising an error.
    const Case cases[] = {
        {{"distribution", "time_to_live"}, {"test" + ttl, "bar" + ttl}},
        {{"distribution", "time_to_live", "for", "te"}, {"test" + ttl}},
        {{"distribution", "object_size", "for", "ba"}, {"bar" + size}},
        {{"distribution", "object_size", "-b", "for", "te"}, {"test" + bytes}},
        {{"distribution", "for", "ba"}, {"bar" + ttl, "bar" + size}},
        {{"distribution", "time_to_live", "for", "nothing"}, {}},
    };
    for (const auto& c : cases) {
        std::string text = show(c.words);
        EXPECT_EQ(titles(text), c.titles) << ::testing::PrintToString(c.words) << "\n" << text;
    }
}

TEST_F(ShowHistograms, ByteWiseBucketCountBelowOneSendsNothing) {
    start(fixture());
    // Starting the cluster may already have sent requests to the node, so only those after this
    // point are examined.
    size_t before = fc_.requests("n1").size();
    EXPECT_THROW(
        {
            try {
                show({"distribution", "object_size", "-b", "-k", "0"});
            } catch (const ShellException& e) {
                // EXPECT_THROW looks at the type alone. The text is therefore checked here, and
                // the exception is thrown again for the outer check.
                EXPECT_STREQ(e.what(), "-k must be a whole number of at least 1");
                throw;
            }
        },
        ShellException);
    // The count is rejected before the nodes are asked, so n1 must not have seen a histogram
    // request since the mark taken above.
    for (size_t i = before; i < fc_.requests("n1").size(); ++i)
        EXPECT_EQ(fc_.requests("n1")[i].request.find("histogram"), std::string::npos);
}

TEST_F(ShowHistograms, MixedHistogramFormatsPrintNothing) {
    start(fixture());
    // n2 answers its linear object sizes without units.
    ASSERT_EQ(fc_.control("set n2 histogram:namespace=test;type=object-size-linear "
                          "hist-width=32:bucket-width=16:buckets=1,1"),
              "ok");
    LogCapture log;
    // The exit code belongs to the whole process, so it is cleared before the command and again at
    // the end. The 2 checked below then comes from the logged error.
    set_exit_code(0);
    // One differing node costs the whole table; the values of the others are not printed without
    // it.
    EXPECT_EQ(show({"distribution", "object_size"}), "");
    EXPECT_TRUE(log.contains("Different histogram formats on different nodes")) << log.text();
    EXPECT_EQ(get_exit_code(), 2);
    set_exit_code(0);
}

TEST_F(ShowHistograms, StopWrites) {
    start(fixture());
    expect_golden(show({"stop-writes"}), "show_stop_writes.txt");
    struct Case {
        Words words;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The with case passes the key of the running node. The demo set exists only on n1, so its
    // absence there shows that the selection also reaches the set entries.
    const Case cases[] = {
        // Two `for` words: set entries only, of that namespace and set.
        {{"stop-writes", "for", "test", "set1"}, {"set1", "stop-writes-count"}, {"demo", "device_available_pct"}},
        {{"stop-writes", "with", key("n2")}, {"device_available_pct", "True"}, {key("n1"), "demo"}},
        {{"stop-writes", "for", "nothing"}, {}, {"device_available_pct", "demo"}},
    };
    for (const auto& c : cases) {
        std::string text = show(c.words);
        // The real keys contain ports that change from run to run, while the printed text has
        // placeholders. Both the wanted and the unwanted text go through normalise so that they
        // can match it.
        for (const auto& p : c.present) EXPECT_NE(text.find(normalise(p)), std::string::npos) << p << "\n" << text;
        for (const auto& a : c.absent) EXPECT_EQ(text.find(normalise(a)), std::string::npos) << a << "\n" << text;
    }
    // n2 starts with stop_writes true, and one such namespace is enough for the whole cluster.
    EXPECT_TRUE(get(active_stop_writes(shared())));
    ASSERT_EQ(fc_.control("set n2 namespace/test objects=7;stop_writes=false;device_available_pct=4"), "ok");
    // The available space of n2 is still 4, under its limit of 5, yet the answer is now false. The
    // result follows the stop_writes statistic and not the threshold. get expires the cache,
    // without which the old answer could be returned.
    EXPECT_FALSE(get(active_stop_writes(shared())));
}

TEST_F(ShowHistograms, JsonDocuments) {
    start(fixture());
    // The words stay the same as for the tables; from here on the output is a JSON document.
    sheet::set_style_json(true);
    expect_golden(show({"latencies"}), "show_latencies_mixed.json");
    expect_golden(show({"distribution", "time_to_live"}), "show_distribution_ttl.json");
    expect_golden(show({"stop-writes", "with", key("n2")}), "show_stop_writes_n2.json");
}

TEST_F(ShowHistograms, ANodeFailingMidCommandLeavesTheOthers) {
    start(fixture());
    // The fault names the start of a request, so n3 still answers everything else. The faults set
    // in this test stay in force and add up.
    ASSERT_EQ(fc_.control("fault n3 latencies: close"), "ok");
    ASSERT_EQ(fc_.control("fault n2 histogram:namespace=test;type=ttl close"), "ok");
    std::string latencies = show({"latencies"});
    EXPECT_NE(latencies.find(normalise(key("n1"))), std::string::npos) << latencies;
    EXPECT_NE(latencies.find(normalise(key("n2"))), std::string::npos) << latencies;
    // The node that failed is left out entirely, with no blank row for it.
    EXPECT_EQ(latencies.find(normalise(key("n3"))), std::string::npos) << latencies;
    std::string ttl = show({"distribution", "time_to_live"});
    // Looks for a value right behind the name of n1, since the name alone would not show that its
    // row was filled.
    EXPECT_NE(ttl.find(normalise(key("n1")) + "| 10"), std::string::npos) << ttl;
    // The namespace statistics of n1 now fail, but its sets are read separately. demo exists only
    // on n1, so finding it below shows that the set entries remain.
    ASSERT_EQ(fc_.control("fault n1 namespace/test close"), "ok");
    std::string stop_writes = show({"stop-writes"});
    EXPECT_NE(stop_writes.find("demo"), std::string::npos) << stop_writes;
    EXPECT_NE(stop_writes.find(normalise(key("n2"))), std::string::npos) << stop_writes;
}

TEST_F(ShowHistograms, ShowHelpAndAmbiguousPrefixes) {
    start(fixture());
    std::string help = show({});
    // The four spaces before and the one after tie the match to the entry of a command in the
    // help, so a mention in running text does not count.
    for (const char* word : {"distribution", "latencies", "stop-writes", "config", "statistics"})
        EXPECT_NE(help.find(std::string("    ") + word + " "), std::string::npos) << word << "\n" << help;
    try {
        // "st" begins both statistics and stop-writes. The message has to name the two candidates
        // in that order.
        show({"st"});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Ambiguous command: 'st' may be statistics or stop-writes.");
    }
}

TEST_F(ShowHistograms, PartitionMapCountsEveryLayout) {
    start(fixture());
    // The complaint about the partition id goes to standard output, so the capture has to be in
    // place before the getter runs.
    StdoutCapture capture;
    Value pmap = get(GetPmapController(shared()).get_pmap());
    // The 4096 partitions have the ids 0 to 4095, so 4096 is the first one beyond them. It is
    // reported and then left out of the counts.
    EXPECT_EQ(capture.text(), "For test found partition-ID 4096 which is beyond legal partitions(0...4096)\n");
    auto entry = [&](const char* n) { return pmap.at(Value(key(n))).at(Value("test")).repr(); };
    // n1 lists four partitions. Without the illegal one three remain, and they make 2 masters and
    // 1 prole. dead_partitions appears because n1 has that statistic; n2 and n3 do not, and their
    // entries lack the field.
    EXPECT_EQ(entry("n1"), "{'master_partition_count': 2, 'prole_partition_count': 1, 'cluster_key': 'AB12', "
                           "'dead_partitions': '0'}");
    EXPECT_EQ(entry("n2"), "{'master_partition_count': 1, 'prole_partition_count': 1, 'cluster_key': 'AB12'}");
    // n3 lists three partitions but the counts add up to 2, so a partition can be neither master
    // nor prole for the node that reports it.
    EXPECT_EQ(entry("n3"), "{'master_partition_count': 1, 'prole_partition_count': 1, 'cluster_key': 'AB12'}");
    // A node without service statistics has no cluster key and no entry.
    ASSERT_EQ(fc_.control("fault n3 statistics error"), "ok");
    pmap = get(GetPmapController(shared()).get_pmap());
    EXPECT_EQ(pmap.find(Value(key("n3"))), nullptr) << pmap.repr();
}

TEST_F(ShowHistograms, JobGettersFilterAndDropFailedNodes) {
    start(fixture());
    GetJobsController jobs(shared());
    // n2 has query 21 in test and 22 in bar, so the namespace filter leaves just 21.
    Value queries = get(jobs.get_query(NodeSelector::all(), {"test"}));
    EXPECT_EQ(queries.at(Value(key("n2"))).repr(), "{'21': {'trid': '21', 'ns': 'test', 'set': 'demo', "
                                                   "'status': 'done(ok)'}}");
    // Conditions are written as field=value. "act" matches the start of "active(ok)", and
    // Namespace stands for the field ns. Job 22 meets both conditions and job 21 neither.
    Value where = get(jobs.get_query(NodeSelector::all(), {}, std::vector<std::string>{"status=act", "Namespace=bar"}));
    EXPECT_EQ(where.at(Value(key("n2"))).as_map().keys().size(), 1u);
    EXPECT_NE(where.at(Value(key("n2"))).find(Value("22")), nullptr);
    // The outer keys are the modules, then come the nodes and then the job ids. Flip::Yes below
    // swaps the first two levels.
    Value all = get(jobs.get_all());
    EXPECT_EQ(all.as_map().keys()[0].str(), "scan");
    EXPECT_NE(all.at(Value("scan")).at(Value(key("n1"))).find(Value("11")), nullptr);
    EXPECT_NE(all.at(Value("sindex-builder")).at(Value(key("n1"))).find(Value("12")), nullptr);
    Value flipped = get(jobs.get_all(Flip::Yes));
    EXPECT_NE(flipped.at(Value(key("n1"))).at(Value("scan")).find(Value("11")), nullptr);
    ASSERT_EQ(fc_.control("down n3"), "ok");
    Value without = get(jobs.get_query());
    // A node that cannot be reached gets no entry, rather than an entry holding an error.
    EXPECT_EQ(without.find(Value(key("n3"))), nullptr) << without.repr();
}

// Through the real program: the warning before the first prompt, yellow on
// a terminal, and nothing of it in a single-command run.
class StopWritesStartup : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        fc.start(fixture());
    }
    // Runs the real program against the nodes, with input as its standard input. Without -e in
    // extra the program is interactive, so the input has to end with exit. HOME points to the
    // temporary directory to keep the user's own files out of it.
    RunResult run(const std::vector<std::string>& extra, const std::string& input = "") {
        RunOptions o;
        o.env["HOME"] = home.path();
        o.input = input;
        std::vector<std::string> args = {"--no-config-file", "-h", fc.seed("n1")};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::run_zvsh(args, o);
    }
    // GoogleTest builds a new fixture object for each test, so a node changed in one test is back
    // to normal in the next.
    FakeCluster fc;
    TempDir home;
};

const char* const kStopWritesWarning =
    "This cluster is currently in stop writes. Run `show stop-writes` for more details.";

TEST_F(StopWritesStartup, InteractiveStartWarnsAndSingleCommandsDoNot) {
    auto interactive = run({}, "exit\n");
    EXPECT_EQ(interactive.status, 0) << interactive.err;
    // The warning goes to standard error and the list of nodes to standard output. Captured apart
    // like this, they cannot show which came first; the two terminal tests below check that order.
    EXPECT_NE(interactive.err.find(std::string("WARNING: ") + kStopWritesWarning + "\n"), std::string::npos)
        << interactive.err;
    EXPECT_NE(interactive.out.find("\n\nFound 3 nodes\n"), std::string::npos) << interactive.out;

    // With -e the warning is left out even though the cluster is still in stop writes, and even
    // though the command asks about exactly that.
    auto single = run({"-e", "show stop-writes for test set1"});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.err.find(kStopWritesWarning), std::string::npos) << single.err;
    EXPECT_NE(single.out.find("set1"), std::string::npos) << single.out;

    // The new answer takes n2 out of stop writes while the cluster runs. The next run is a new
    // process and has no earlier answer to fall back on.
    ASSERT_EQ(fc.control("set n2 namespace/test objects=7;stop_writes=false;device_available_pct=4"), "ok");
    auto calm = run({}, "exit\n");
    EXPECT_EQ(calm.err.find(kStopWritesWarning), std::string::npos) << calm.err;
}

TEST_F(StopWritesStartup, OnATerminalTheWarningIsYellowThenAnEmptyLine) {
    // A pseudo-terminal makes the program see a terminal and so use colours, which the captured
    // runs above do not expect.
    PtySession t(ZVSH_BINARY, {"--no-config-file", "-h", fc.seed("n1")}, {{"HOME", home.path()}, {"TERM", "xterm"}});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Admin> ")) << t.output();
    // Enter on a terminal sends a carriage return, not a line feed.
    t.send("exit\r");
    EXPECT_EQ(t.wait_exit(), 0) << t.output();
    // 33 is yellow and 93 its bright form. The text checked below is coloured twice, once as a
    // whole line and once for the message inside it, so the code appears twice and is also reset
    // twice. The terminal turns each line break into \r\n.
    const std::string yellow = "\x1b[33;93m", off = "\x1b[0m";
    EXPECT_NE(t.output().find(yellow + "WARNING: " + yellow + kStopWritesWarning + off + off + "\r\n\r\nFound 3 nodes"),
              std::string::npos)
        << t.output();
}

TEST_F(StopWritesStartup, UnderTmuxTheWarningStandsBeforeAnEmptyLine) {
    std::string command = "HOME='" + home.path() + "' " + std::string(ZVSH_BINARY) + " --no-config-file -h " +
                          fc.seed("n1");
    // The warning with its prefix is 91 characters long, so it fits on one row of 120 columns. On
    // a narrower screen it would wrap and the search below could miss it.
    TmuxSession t("zvsh-stop-writes", command, 120, 40);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
    std::string screen = t.screen();
    EXPECT_NE(screen.find(std::string("WARNING: ") + kStopWritesWarning + "\n\nFound 3 nodes"), std::string::npos)
        << screen;
    // Read again with the colour codes kept; the plain screen above has none, which is why the
    // text could be matched there across its line breaks.
    std::string styled = t.screen(true);
    size_t at = styled.find(kStopWritesWarning);
    ASSERT_NE(at, std::string::npos) << styled;
    // Yellow (33, or its bright form 93) is switched on in the warning's line.
    size_t line = styled.rfind('\n', at);
    // Takes the part of the row in front of the warning, from the last line break before it or
    // from the start of the text if there is none. A colour used in an earlier row thus does not
    // count.
    std::string codes = styled.substr(line == std::string::npos ? 0 : line, at - (line == std::string::npos ? 0 : line));
    // tmux keeps its own picture of the screen and writes the codes anew, so they need not be the
    // bytes the program sent. Several spellings of yellow are accepted for that reason.
    EXPECT_TRUE(codes.find("\x1b[33") != std::string::npos || codes.find("\x1b[93") != std::string::npos ||
                codes.find(";93m") != std::string::npos || codes.find(";33m") != std::string::npos)
        << codes;
    t.keys("exit Enter");
    EXPECT_TRUE(t.gone());
}

}  // namespace show_histograms_test
}  // namespace zv::test
