// `info`, `summary` and `features` against fake nodes: in-process with
// golden tables and documents, version gates, bad input and the summary's
// data-usage estimate, and the real binary for exit statuses and secrets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "lib/live_cluster/features_controller.h"
#include "lib/live_cluster/info_controller.h"
#include "lib/live_cluster/summary_controller.h"

#include "lib/utils/common/summary.h"
#include "lib/utils/errors.h"
#include "tests/client/support/sshd_fixture.h"
#include "tests/e2e/live_command_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

namespace zv::test {
namespace info_summary_features_test {

// The three nodes, only n1 with data of its own.
std::string one_node(const std::string& data) { return live_fixture({data, "{}", "{}"}); }

// A namespace "test" whose figures give the estimate of the summary:
// 1,000,000 objects at factor 2, 400,000,000 device bytes at ratio 0.5.
std::string estimate_node(const std::string& build) {
    // The build is the one thing that varies, so two summaries of this node can differ just by the
    // formula chosen for that build. The figures are worked through at the estimate test.
    return R"({"build": ")" + build + R"(", "statistics": {"cluster_size": 1},
        "namespaces": {"test": {"statistics": {"master_objects": 1000000, "effective_replication_factor": 2,
                                               "device_used_bytes": 400000000, "device_compression_ratio": "0.5"},
                                "config": {"replication-factor": 2}}}})";
}

// Each helper runs its words through execute(), which makes a fresh controller, expires the cache
// and returns the printed text with ports and times normalised. A test must call start() first,
// because the controllers work on the shared cluster it publishes.
class InfoCommands : public LiveCommandHarness {
protected:
    std::string info(const Words& words) { return execute<InfoController>(words); }
    std::string summary(const Words& words) { return execute<SummaryController>(words); }
    std::string features(const Words& words) { return execute<FeaturesController>(words); }
};

// The titles are checked in order before the golden file, so a missing or misplaced table shows up
// by name and not just as a text difference. East and west each get a table, as the fixture ships
// to both datacenters.
TEST_F(InfoCommands, DefaultPrintsNetworkNamespacesThenEachDatacenter) {
    start();
    std::string text = info({});
    EXPECT_EQ(titles(text), (std::vector<std::string>{"Network Information", "Namespace Usage Information",
                                                      "Namespace Object Information", "XDR Information east",
                                                      "XDR Information west"}))
        << text;
    expect_golden(text, "info.txt");
    // The output style is global to the process, not part of a controller. The harness puts it
    // back to tables in SetUp and TearDown, so leaving JSON on here does not reach the next test.
    sheet::set_style_json(true);
    expect_golden(info({}), "info.json");
}

TEST_F(InfoCommands, SubcommandsGolden) {
    start();
    struct Case {
        Words words;
        std::string golden;
    };
    // Each golden name serves twice, with .txt for the tables and .json for the documents. The
    // "for we" case gives just part of a datacenter name, and its golden file is named after the
    // match, west.
    const Case cases[] = {
        {{"network"}, "info_network"},
        {{"namespace"}, "info_namespace"},
        {{"namespace", "usage", "with", "127.0.0.2"}, "info_namespace_usage_with"},
        {{"set"}, "info_set"},
        {{"sindex"}, "info_sindex"},
        {{"xdr", "for", "we"}, "info_xdr_west"},
        {{"transactions"}, "info_transactions"},
    };
    for (const auto& c : cases) {
        // The previous round left JSON on, so the table style has to be set again before the text
        // golden is compared.
        sheet::set_style_json(false);
        expect_golden(info(c.words), c.golden + ".txt");
        sheet::set_style_json(true);
        expect_golden(info(c.words), c.golden + ".json");
    }
}

// The lines of the text that hold every one of the parts.
std::vector<std::string> lines_with(const std::string& text, const std::vector<std::string>& parts) {
    // Parts are matched as plain substrings in whatever order they stand in the line. With no
    // parts at all every line would match, since all_of is true for an empty range.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (std::all_of(parts.begin(), parts.end(), [&](const auto& p) { return line.find(p) != std::string::npos; }))
            out.push_back(line);
    return out;
}

// The totals follow from the fixture's entries: 3 for idx_a on n1, 4 for idx_a on n3 and 1 for
// idx_b on n3. That makes 8 for the whole cluster, 5 with n3 alone and 3 with n1 alone.
TEST_F(InfoCommands, SindexRowsAreTheSelectedNodesEachWithItsOwnListing) {
    start();
    // The expected cells need the normalised form because info() returns normalised text. The
    // words of a command keep the raw key() instead, since the selection has to match the node's
    // real port.
    const std::string n1 = normalise(key("n1")), n2 = normalise(key("n2")), n3 = normalise(key("n3"));
    struct Case {
        Words words;
        std::vector<std::vector<std::string>> rows;  // each the parts of one line that must be there
        std::vector<std::string> absent;
        std::string count;
    };
    // The row counts leave this line out: the n3 case names two index lines and the totals and
    // expects 2. Without a selection the count is 4, one more than the three index lines named.
    const std::string total = "     |test";  // the totals row: no index name, no node
    // idx_a is listed by n1 as read-write and by n3 as write-only; n2 lists no index.
    const Case cases[] = {
        {{"sindex"},
         {{"idx_a", n1, "Read-Write"}, {"idx_a", n3, "Write-Only"}, {"idx_b", n3, "Read-Write"}, {total, "8.000"}},
         {},
         "Number of rows: 4"},
        {{"sindex", "with", key("n3")},
         {{"idx_a", n3, "Write-Only"}, {"idx_b", n3}, {total, "5.000"}},
         {n1, n2, "~~ "},
         "Number of rows: 2"},
        {{"sindex", "with", key("n1")}, {{"idx_a", n1, "Read-Write"}, {total, "3.000"}}, {n2, n3, "idx_b", "~~ "},
         "Number of rows: 1"},
    };
    for (const auto& c : cases) {
        std::string text = info(c.words);
        // Exactly one matching line is asked for, so a row printed twice fails just like a row
        // that is missing.
        for (const auto& parts : c.rows)
            EXPECT_EQ(lines_with(text, parts).size(), 1u) << join(parts, " ") << "\n" << text;
        for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
        EXPECT_NE(text.find(c.count), std::string::npos) << text;
    }
}

// A bare info rejects "with" as a subcommand, although the modifier is accepted after a real one
// such as "namespace usage". The memory case shows the other refusal, where the subcommand exists
// but the modifier has no meaning for it.
TEST_F(InfoCommands, BadWordsAndModifiers) {
    start();
    const std::pair<Words, std::string> cases[] = {
        {{"with", "127.0.0.2"}, "info: 'with' is not a valid subcommand. See 'help info' for available subcommands."},
        {{"memory", "for", "test"},
         "info memory: the 'for' modifier is not supported. Host, cgroup, and heap values are per-node and cannot be "
         "filtered by namespace."},
    };
    for (const auto& [words, message] : cases) {
        try {
            // Returning from this call is itself the failure. An exception of an unrelated type is
            // not caught below and so fails the test as well.
            info(words);
            ADD_FAILURE() << "no error for " << join(words, " ");
        } catch (const ShellException& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// n1 is below 8.2, while n2 and n3 are at it. n3 reports no memory figures either, yet the warning
// names n1 alone, because it goes by the build and not by which figures are absent.
TEST_F(InfoCommands, MemoryWarnsOfNodesBelowTheAllocationStatistics) {
    std::vector<std::string> data = {R"({"build": "8.1.0.0", "statistics": {"system_free_mem_pct": 50}})",
                                     R"({"build": "8.2.0.0", "release": {"edition": "Pellion"},
                                         "statistics": {"heap_allocated_kbytes": 2048, "host_total_mem_kbytes": 8192}})",
                                     R"({"build": "8.2.0.0"})"};
    start(live_fixture(data));
    // The capture has to exist before the command runs. The log text is not normalised, which is
    // why the expected message is built with the raw key("n1").
    LogCapture log;
    std::string verbose = info({"memory", "-v"});
    EXPECT_TRUE(log.contains("Allocation figures require server 8.2 or later; allocation totals are empty for " +
                             key("n1") + ", whose build is older or unreadable. See the Build column."))
        << log.text();
    // Both spellings of the switch must print the same text, and the next check makes sure that
    // the switch changes something at all.
    EXPECT_EQ(info({"memory", "--verbose"}), verbose);
    EXPECT_NE(info({"memory"}), verbose);
    expect_golden(verbose, "info_memory_verbose.txt");
    sheet::set_style_json(true);
    expect_golden(info({"memory"}), "info_memory.json");
    sheet::set_style_json(false);
    // The edition comes from the node's own reply.
    size_t editions = 0;
    // Each comparison adds 0 or 1, so this counts the requests to n2 that mention the edition.
    for (const auto& r : fc_.requests("n2")) editions += r.request.find("edition") != std::string::npos;
    EXPECT_GT(editions, 0u);
}

TEST_F(InfoCommands, ReleaseGateAndTable) {
    start(live_fixture({R"({"build": "8.1.0.0"})", R"({"build": "8.2.0.0"})", R"({"build": "8.2.0.0"})"}));
    {
        // The block ends this log capture before the cluster is rebuilt for the second half.
        LogCapture log;
        EXPECT_EQ(info({"release"}), "");
        EXPECT_TRUE(log.contains("'info release' is not supported on zorvan versions < 8.1.1"));
    }
    // The shared cluster is dropped before its nodes stop. start() replaces the pointer only after
    // the new nodes are up and connected, so without this line the old cluster would outlive the
    // nodes it talks to.
    process_state().default_modes->live.cluster.reset();
    fc_.stop();
    start(live_fixture({R"({"build": "8.1.1.0"})", R"({"build": "8.2.0.0"})", R"({"build": "8.2.0.0"})"}));
    std::string text = info({"release"});
    EXPECT_EQ(titles(text), std::vector<std::string>{"Release Information"}) << text;
    expect_golden(text, "info_release.txt");
    sheet::set_style_json(true);
    expect_golden(info({"release"}), "info_release.json");
}

// In a mixed cluster the command does both things: it prints the table for the 4.9 node and warns
// that newer servers have another command. Neither outcome suppresses the other.
TEST_F(InfoCommands, DatacenterCommandOfOldAndNewServers) {
    std::vector<std::string> data = {
        R"({"build": "4.9.0.0", "xdr": {"dcs": {"east": {"config": {"dc-type": "zorvan"}, "statistics": {"dc_state": "CLUSTER_UP"}}}}})",
        R"({"build": "5.1.0.0"})", R"({"build": "5.1.0.0"})"};
    start(live_fixture(data));
    LogCapture log;
    std::string text = info({"dc"});
    EXPECT_EQ(titles(text), std::vector<std::string>{"DC Information"}) << text;
    expect_golden(text, "info_dc.txt");
    EXPECT_TRUE(log.contains("'info dc' is deprecated on zorvan versions >= 5.0. Use 'info xdr' instead."));
}

// The 4.9 node belongs in the table without a datacenter in its title, and the newer nodes in one
// table per datacenter. The newer tables come first, which the cut below relies on.
TEST_F(InfoCommands, XdrSplitsNodesBelowFiveFromTheNewer) {
    std::vector<std::string> data = {
        R"({"build": "4.9.0.0", "xdr": {"statistics": {"xdr_ship_success": 7},
                                        "dcs": {"east": {"statistics": {"dc_state": "CLUSTER_UP"}}}}})",
        R"({"build": "5.1.0.0", "xdr": {"dcs": {"east": {"statistics": {"success": 11, "lag": 2}}}}})", "{}"};
    start(live_fixture(data));
    std::string text = info({"xdr"});
    EXPECT_EQ(titles(text), (std::vector<std::string>{"XDR Information east", "XDR Information"})) << text;
    // The datacenter figures of the newer node reach the newer table.
    std::string new_table = text.substr(0, text.find("XDR Information ("));
    // This is n2, whose address is 127.0.0.3. Its success count of 11 is printed as it is, and its
    // lag of 2 seconds as 00:00:02.
    EXPECT_NE(new_table.find("127.0.0.3:PORT2 |     11|  00:00:02"), std::string::npos) << text;
}

// The size shown comes from the statistics of the set, not of the namespace: 2097152 bytes divided
// by 1048576 gives 2.000 MB. The namespace must report strong consistency, or the command would
// print no table.
TEST_F(InfoCommands, TransactionMonitorsReadTheMonitorSet) {
    std::vector<std::string> data = {
        R"({"build": "8.1.0.0", "namespaces": {"test": {
              "statistics": {"objects": 5, "strong-consistency": "true", "mrt_monitors": 3},
              "sets": {"<ZRV~MRT": {"statistics": {"data_used_bytes": 2097152, "stop-writes-count": 4,
                                                   "stop-writes-size": 0}}}}}})",
        "{}", "{}"};
    start(live_fixture(data));
    std::string text = info({"transactions", "monitors"});
    EXPECT_EQ(titles(text), std::vector<std::string>{"Transaction Monitor Metrics"}) << text;
    EXPECT_NE(text.find("2.000 MB"), std::string::npos) << text;
    bool asked = false;
    // The fake node records what it was asked, so this proves that the command requested the set
    // by name and did not take the figure from somewhere else.
    for (const auto& r : fc_.requests("n1")) asked = asked || r.request.find("<ZRV~MRT") != std::string::npos;
    EXPECT_TRUE(asked);
}

// The namespace has no strong-consistency statistic at all, and a missing one counts as not
// enabled. Plain "transactions" covers monitors and provisionals, so each of the two logs its own
// message while standard output stays empty.
TEST_F(InfoCommands, TransactionsWithoutStrongConsistencyPrintNothing) {
    start(live_fixture({R"({"namespaces": {"test": {"statistics": {"objects": 1}}}})", "{}", "{}"}));
    LogCapture log;
    EXPECT_EQ(info({"transactions"}), "");
    EXPECT_TRUE(log.contains("No namespaces with strong consistency enabled were found for do_monitors"));
    EXPECT_TRUE(log.contains("No namespaces with strong consistency enabled were found for do_provisionals"));
}

// The list form underlines each heading with as many "=" as it has letters, and indents the
// namespaces by three spaces. Both are part of the strings searched for.
TEST_F(InfoCommands, SummaryTablesAndList) {
    start();
    expect_golden(summary({}), "summary.txt");
    std::string list = summary({"-l"});
    for (const char* part : {"Cluster\n=======", "Namespaces\n==========", "   test\n   ====", "   bar\n   ==="})
        EXPECT_NE(list.find(part), std::string::npos) << list;
}

TEST_F(InfoCommands, SummaryEstimateByBuild) {
    const std::pair<std::string, std::string> cases[] = {{"7.0.0.0", "344.276 MB"}, {"8.0.0.0", "381.470 MB"}};
    for (const auto& [build, shown] : cases) {
        SCOPED_TRACE(build);
        start(one_node(estimate_node(build)));
        std::string text = summary({});
        EXPECT_NE(text.find(shown), std::string::npos) << text;
        // Each round needs its own nodes, because the build is fixed in the fixture. The cluster
        // goes first and the nodes after it, as in the release test.
        process_state().default_modes->live.cluster.reset();
        fc_.stop();
    }
}

// A cluster name of null must show as the "--" placeholder and not as the word null. The edition
// appears as a letter in front of the build, here V for Valorum.
TEST_F(InfoCommands, SummaryVersionEditionAndClusterName) {
    start(one_node(R"({"build": "8.1.0.1", "version": "Zorvan Valorum Edition", "cluster_name": null})"));
    std::string text = summary({});
    EXPECT_NE(text.find("V-8.1.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("Cluster Name              |--"), std::string::npos) << text;
}

TEST_F(InfoCommands, SummaryReplicationFactorsAcrossNodes) {
    // Both clusters below hold the factors 1, 2 and 2, and only their order differs. This makes
    // the position of the 1 the sole reason why one summary prints and the other throws.
    auto node = [](int factor) {
        return R"({"namespaces": {"test": {"statistics": {"effective_replication_factor": )" + std::to_string(factor) +
               R"(, "master_objects": 1}}}})";
    };
    // The first factor of 1 is not compared; a later 1 after 2 is.
    start(live_fixture({node(1), node(2), node(2)}));
    EXPECT_NE(summary({}).find("Namespace Summary"), std::string::npos);
    process_state().default_modes->live.cluster.reset();
    fc_.stop();
    start(live_fixture({node(2), node(1), node(2)}));
    try {
        summary({});
        ADD_FAILURE() << "no error";
    } catch (const ReplicationFactorError& e) {
        EXPECT_EQ(std::string(e.what()), "different replication factor found across nodes for namespace test");
    }
}

// The fixture spells the strong-consistency value "True" on one node and "true" on the other, and
// gives a batch count of 12 against 0. Both pairs go into the golden table.
TEST_F(InfoCommands, FeaturesByNodeAndLike) {
    std::vector<std::string> data = {
        R"({"statistics": {"batch_index_initiate": "12"},
            "config": {"service": {"service.tls-port": 4333, "heartbeat.tls-port": 3012}},
            "namespaces": {"test": {"statistics": {"strong-consistency": "True"}}}})",
        R"({"statistics": {"batch_index_initiate": "0"},
            "namespaces": {"test": {"statistics": {"strong-consistency": "true"}}}})",
        "{}"};
    start(live_fixture(data));
    std::string text = features({});
    expect_golden(text, "features.txt");
    // The filter selects rows by feature name, not by use: "TLS (Fabric)" must be listed although
    // no node here configures a fabric TLS port. The Batch check shows that other rows are really
    // dropped.
    std::string tls = features({"like", "TLS"});
    EXPECT_EQ(titles(tls), std::vector<std::string>{"Features"});
    for (const char* row : {"TLS (Fabric)", "TLS (Heartbeat)", "TLS (Service)"})
        EXPECT_NE(tls.find(row), std::string::npos) << tls;
    EXPECT_EQ(tls.find("Batch"), std::string::npos) << tls;
}

// This tests the fake node itself, which other tests lean on. Where the fixture gives no value, n2
// must answer "null" for the name and "Valorum" for the edition. The answers bypass execute(), so
// they are looked up by raw key.
TEST_F(InfoCommands, ZvfakeAnswersClusterNameAndEdition) {
    start(live_fixture({R"({"cluster_name": "prod", "release": {"edition": "Pellion"}})", "{}", "{}"}));
    Value names = to_value(run(cluster().info("cluster-name")));
    EXPECT_EQ(names.at(Value(key("n1"))).str(), "prod");
    EXPECT_EQ(names.at(Value(key("n2"))).str(), "null");
    Value editions = to_value(run(cluster().info("edition")));
    EXPECT_EQ(editions.at(Value(key("n1"))).str(), "Pellion");
    EXPECT_EQ(editions.at(Value(key("n2"))).str(), "Valorum");
}

// ---------------------------------------------------------------- the real binary

class InfoBinary : public ::testing::Test {
protected:
    void SetUp() override { ZV_REQUIRE_FAKE_NODES(); }
    // Arguments are appended after the common ones, and HOME is set after the caller's environment
    // is copied, so it is the temporary directory in each run. The seed is read at the call, so a
    // test starts fc before using this.
    RunResult zvsh(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        RunOptions o;
        o.env = env;
        o.env["HOME"] = home.path();
        std::vector<std::string> all = {"--no-config-file", "-h", fc.seed("n1")};
        all.insert(all.end(), args.begin(), args.end());
        return run_zvsh(all, o);
    }
    FakeCluster fc;
    TempDir home;
};

// Neither factor is 1, so the exception for a first factor of 1 does not apply and the mismatch
// must be reported. Nothing of the summary may be printed before the error is found.
TEST_F(InfoBinary, ReplicationFactorErrorEndsTheSummaryWithStatusTwo) {
    fc.start(live_fixture_of({"n1", "n2"}, {R"({"namespaces": {"test": {"statistics": {"effective_replication_factor": 2}}}})",
                                            R"({"namespaces": {"test": {"statistics": {"effective_replication_factor": 3}}}})"}));
    RunResult r = zvsh({"-e", "summary"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("different replication factor found across nodes for namespace test"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Cluster Summary"), std::string::npos) << r.out;

    // A usage mistake ends with the same status 2 as the data error above, so scripts have to read
    // standard error to tell them apart.
    RunResult unknown = zvsh({"-e", "info with 127.0.0.2"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("info: 'with' is not a valid subcommand."), std::string::npos) << unknown.err;
}

TEST_F(InfoBinary, NodesThatDidNotAnswerAreCountedInOneWarningAfterTheTables) {
    // n2 never answers its statistics; everything else it answers.
    Value f = parse_json(live_fixture());
    // Index 1 is n2, as live_fixture() lists n1, n2 and n3 in that order. The fault is written
    // into the fixture, so it is in force from the first request.
    f["nodes"].as_list()[1]["faults"] = parse_json(R"([{"request": "statistics", "kind": "noanswer"}])");
    fc.start(f.to_json(2));
    // The 0.5 here repeats the --timeout given to each run below. The newline belongs to the text
    // because the last check asks that standard error end with exactly this.
    const std::string warning = "WARNING: 1 of 3 nodes did not answer within 0.5 s (--timeout)\n";
    const std::string listed = "Nodes that did not answer within 0.5 s: " + fc.seed("n2");
    struct Case {
        std::string line;
        std::vector<std::string> options;
        std::vector<std::string> err_present;
        std::vector<std::string> err_absent;
    };
    // The warning depends on what was asked: a selection of n1 never needs n2, and the
    // configuration is not a statistics request, so both stay quiet. The list of node names is
    // added only under --debug.
    const Case cases[] = {
        {"info network", {}, {warning}, {listed}},
        {"info network", {"--debug"}, {warning, listed}, {}},
        {"show statistics service", {}, {warning}, {}},
        {"info network with " + fc.seed("n1"), {}, {}, {"did not answer"}},
        {"show config service", {}, {}, {"did not answer"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--timeout", "0.5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-e", c.line});
        RunResult r = zvsh(args);
        // A node that does not answer is no failure of the command: the status stays 0 and the
        // tables of the other nodes are still printed.
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
        EXPECT_FALSE(r.out.empty()) << c.line;
        for (const auto& p : c.err_present) EXPECT_NE(r.err.find(p), std::string::npos) << c.line << "\n" << r.err;
        for (const auto& a : c.err_absent) EXPECT_EQ(r.err.find(a), std::string::npos) << c.line << "\n" << r.err;
        // After the tables: the warning is the last thing on standard error.
        if (!c.err_present.empty() && c.options.empty()) EXPECT_TRUE(r.err.ends_with(warning)) << r.err;
    }
}

TEST_F(InfoBinary, SshSecretsReachNoOutputAndAFailedHostStillPrints) {
    fc.start(live_fixture_of({"n1"}, {"{}"}));
    // The SSH login is meant to fail, which exercises the error path, and --debug adds the most
    // detailed output. The secrets must be absent from both streams even then.
    RunResult r = zvsh({"--debug", "-e",
                        "summary --enable-ssh --ssh-port 1 --ssh-pwd Pa55wordXYZ --ssh-key-pwd Phr4seXYZ"});
    EXPECT_NE(r.out.find("Cluster Summary"), std::string::npos) << r.out << r.err;
    for (std::string_view secret : {"Pa55wordXYZ", "Phr4seXYZ"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
    // The watch header names the command with its secrets masked.
    RunResult watched = zvsh({"--debug", "-e", "watch 0.1 1 summary --ssh-pwd Pa55wordXYZ"});
    EXPECT_NE(watched.out.find("summary --ssh-pwd ****"), std::string::npos) << watched.out;
    EXPECT_EQ(watched.out.find("Pa55wordXYZ"), std::string::npos) << watched.out;
    EXPECT_EQ(watched.err.find("Pa55wordXYZ"), std::string::npos) << watched.err;

    RunResult help = zvsh({"-e", "help"});
    for (const char* word : {"info ", "summary ", "features "}) EXPECT_NE(help.out.find(word), std::string::npos);
}

// How many times the part stands in the text.
size_t count_of(const std::string& text, const std::string& part) {
    // Matches are counted without overlap, since each search resumes behind the previous match:
    // "aa" stands once in "aaa". The part must not be empty, because the search would then never
    // move on.
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Hosts that accept connections on one port and then say nothing: a
// listening socket that never accepts, so the kernel completes the
// handshakes and no byte ever comes back.
class SilentHosts {
public:
    explicit SilentHosts(const std::vector<std::string>& addresses) {
        // All addresses must share one port. The first takes a port the kernel picks, and if that
        // port is taken on a later address, everything is closed and a new one is tried, up to 20
        // times.
        for (int attempt = 0; attempt < 20 && fds_.size() < addresses.size(); ++attempt) {
            close_all();
            for (const auto& address : addresses)
                if (!listen_on(address)) break;
        }
    }
    ~SilentHosts() { close_all(); }
    // The constructor does not report failure, so a caller has to check this before using port().
    // Fewer sockets than addresses means that no common port was found.
    bool ready(size_t count) const { return fds_.size() == count; }
    int port() const { return port_; }

private:
    bool listen_on(const std::string& address) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // port_ is 0 for the first address, which lets the kernel choose, and holds the chosen
        // port for the addresses after it.
        a.sin_port = htons(static_cast<uint16_t>(port_));
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        // The port is read back from the socket because a bind to port 0 does not tell which one
        // was given. For later addresses this yields the same number again.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        fds_.push_back(fd);
        return true;
    }
    void close_all() {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
        // Without this reset the next attempt would ask for the same port that has just failed.
        port_ = 0;
    }
    // These descriptors are owned here and closed by close_all(). Their number is also the
    // progress count that the constructor and ready() compare with the number of addresses.
    std::vector<int> fds_;
    int port_ = 0;
};

TEST_F(InfoBinary, SummaryWhoseHostStatisticsFailPrintsWithOneErrorPerNode) {
    fc.start(live_fixture_of({"n1", "n2"}, {"{}", "{}"}));
    // The sockets must stay open through all runs below, or the connections would be refused
    // instead of timing out and the message would differ.
    SilentHosts silent({fc.address("n1"), fc.address("n2")});
    ASSERT_TRUE(silent.ready(2));
    const std::string key = home.path() + "/no_such_key";
    // The fragment starts with the bracket that closes the node's name, as the full line is put
    // together from "ERROR: (", the seed, this text and the error.
    const std::string login = "): Ignoring system statistics collection. Couldn't SSH login to remote server: ";
    struct Case {
        std::string options;
        std::string error;  // after the node's part; "<address>" stands for the node's address
    };
    const Case cases[] = {
        {"--ssh-key " + key, "No such file or directory: '" + key + "'"},
        // The connection set-up waits the SSH requests' limit, not 30 s, and
        // lsb and uname share the one connection.
        {"--ssh-port " + std::to_string(silent.port()),
         "<address>:" + std::to_string(silent.port()) + ": timed out while connecting"},
    };
    for (const auto& c : cases) {
        // The limit of 300 ms keeps the silent hosts from holding up the test.
        RunResult r = zvsh({"-e", "summary --enable-ssh " + c.options}, {{"ZVSH_SSH_IO_TIMEOUT_MS", "300"}});
        EXPECT_NE(r.out.find("Cluster Summary"), std::string::npos) << c.options << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("Unable to find any Zorvan nodes"), std::string::npos) << r.err;
        for (const char* node : {"n1", "n2"}) {
            std::string error = std::regex_replace(c.error, std::regex("<address>"), fc.address(node));
            // Two host commands need the connection, yet the failure may be reported just once per
            // node. Counting instead of searching catches a second report.
            EXPECT_EQ(count_of(r.err, "ERROR: (" + fc.seed(node) + login + error + "\n"), 1u) << r.err;
        }
        // The tables are printed, but the failed collection still shows in the status, unlike the
        // unanswered statistics above, which leave it at 0.
        EXPECT_EQ(r.status, 2) << r.err;
    }
}

// The node n1 on 127.0.0.2, where the private sshd listens as well; its
// host key is in no known-hosts file that zvsh reads.
class SummaryOverSsh : public InfoBinary {
protected:
    void SetUp() override {
        InfoBinary::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before sshd is started.
        if (IsSkipped()) return;
        // The daemon listens on n1's address because the summary opens its SSH connection to the
        // node's own address.
        sshd_ = SshdFixture::start({"ListenAddress 127.0.0.2"});
        if (!sshd_) GTEST_SKIP() << "no sshd on this machine";
        fc.start(live_fixture_of({"n1"}, {"{}"}));
    }
    // This needs the daemon that SetUp started. A skipped SetUp keeps the test body from running,
    // so the pointer is set whenever a test gets here.
    std::string ssh_options() const {
        return "--enable-ssh --ssh-user root --ssh-port " + std::to_string(sshd_->port()) + " --ssh-key " +
               sshd_->user_key();
    }
    std::unique_ptr<SshdFixture> sshd_;
};

TEST_F(SummaryOverSsh, AnUnknownHostKeyNamesTheKnownHostsFileRead) {
    // HOME is the test's own; the SSH client reads the passwd entry's home.
    const std::string read = std::string(::getpwuid(::geteuid())->pw_dir) + "/.ssh/known_hosts";
    // If both homes were the same directory, the message could not show which of them was read, so
    // the test would prove nothing.
    ASSERT_NE(read, home.path() + "/.ssh/known_hosts");
    RunResult r = zvsh({"-e", "summary " + ssh_options()});
    EXPECT_NE(r.out.find("Cluster Summary"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("the host key is not in the known-hosts files (" + read + ", /etc/ssh/ssh_known_hosts)"),
              std::string::npos)
        << r.err;
    // The path must be given expanded, as a "~" would suggest the HOME of the run, which is not
    // the directory in use.
    EXPECT_EQ(r.err.find("~/.ssh"), std::string::npos) << r.err;
}

TEST_F(InfoBinary, LocalNodeOperatingSystemFromTheHostCommands) {
    // A node on the local host runs the host commands here: stubs on PATH.
    TempDir stubs;
    auto stub = [&](const std::string& name, const std::string& body) {
        std::string path = stubs.path() + "/" + name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    };
    stub("lsb_release", "printf 'Distributor ID:\\tStub\\nDescription:\\tStubOS 1.0\\n'");
    stub("uname", "echo 'Linux stubhost 6.1.0-stub #1 SMP x86_64 GNU/Linux'");
    Value fixture = parse_json(FakeCluster::multi_node_fixture({"n1"}));
    // The loopback address replaces the fixture's own so that the node counts as local. No SSH
    // option is given, so the host commands must run directly on this machine.
    fixture["nodes"].as_list()[0]["address"] = Value("127.0.0.1");
    fc.start(fixture.to_json(2));
    RunOptions o;
    o.env["HOME"] = home.path();
    // The stubs come first and so hide the real commands of the same name, while the rest of PATH
    // stays available to the program.
    o.env["PATH"] = stubs.path() + ":" + std::string(std::getenv("PATH"));
    RunResult r = run_zvsh({"--no-config-file", "-h", fc.seed("n1"), "-e", "summary"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // "StubOS 1.0" is the Description line of the lsb_release stub, and "6.1.0-stub" is the third
    // word that the uname stub prints.
    EXPECT_NE(r.out.find("StubOS 1.0 (6.1.0-stub)"), std::string::npos) << r.out << r.err;
}

}  // namespace info_summary_features_test
}  // namespace zv::test
