// The real zvsh running the offline report commands over bundles the tests
// write: golden tables and documents, the version-dependent choices of the
// info commands, refusals, odd entries that are skipped, and the health
// report with its once-per-bundle input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "lib/collectinfo_analyzer/collectinfo_root_controller.h"
#include "lib/collectinfo_analyzer/report_controllers.h"
#include "lib/health/health_checker.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/golden.h"
#include "tests/support/process.h"
#include "tests/support/run_sync.h"
#include "tests/support/tmux.h"

namespace zv {
namespace analyzer_commands_test {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kTs = "2024-03-01 10:15:02 UTC";

Value& zv_stat(Value& node) { return node["zv_stat"]; }

// The default bundle with what the golden cases read beyond it: client
// statistics, modules, masking rules, a failed principal mapping when asked.
void rich(int i, Value& node) {
    Value& z = zv_stat(node);
    Value& ns = z["statistics"]["namespace"]["test"]["service"];
    ns["client_read_success"] = std::to_string(100 + i);
    ns["client_write_error"] = "0";
    z["meta_data"]["zvd_build"] = "7.1.0.2";
    z["meta_data"]["edition"] = "Zorvan Valorum Edition";
    z["meta_data"]["udf"] = Value(Map{{Value("a.lua"), Value(Map{{Value("hash"), Value("h" + std::to_string(i))},
                                                                   {Value("type"), Value("LUA")}})}});
    z["masking"] = Value(List{
        Value(Map{{Value("ns"), Value("test")}, {Value("set"), Value("s1")}, {Value("bin"), Value("ssn")},
                  {Value("function"), Value("redact")}}),
        Value(Map{{Value("ns"), Value("test")}, {Value("set"), Value("s10")}, {Value("bin"), Value("card")},
                  {Value("function"), Value("redact")}}),
        Value(Map{{Value("ns"), Value("bar1")}, {Value("set"), Value("s1")}, {Value("bin"), Value("pin")},
                  {Value("function"), Value("redact")}})});
}

struct Bundle {
    TempDir home, data;
    std::string path;
    explicit Bundle(test::BundleShape shape) {
        shape.statistics = 4;
        path = data.path() + "/collect_info_20240301_101502";
        test::write_bundle_dir(path, shape);
    }
    test::RunResult run(const std::string& command, std::vector<std::string> extra = {},
                        std::map<std::string, std::string> env = {}) const {
        test::RunOptions o;
        o.env = std::move(env);
        o.env["HOME"] = home.path();
        std::vector<std::string> args = {"--no-config-file"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (std::string a : {"-c", "-f", path.c_str(), "-e", command.c_str()}) args.push_back(a);
        return test::run_zvsh(args, o);
    }
};

// The default bundle with node i's data {"zv_stat", "sys_stat"} changed by `tweak`.
test::BundleShape spec_with(std::function<void(int, Value&)> tweak) {
    test::BundleShape shape;
    const int nodes = shape.nodes;
    shape.edit_snapshot = [tweak = std::move(tweak), nodes](Value& snapshot) {
        for (auto& [ts, clusters] : snapshot.as_map())
            for (auto& [cluster, per_node] : clusters.as_map())
                for (int i = 0; i < nodes; ++i)
                    if (Value* node = per_node.find(Value(test::node_key(i)))) tweak(i, *node);
    };
    return shape;
}

// Standard output without the start-up line every -c run prints first.
std::string body(const std::string& out) {
    const std::string head = "Config_file: None\n";
    return out.rfind(head, 0) == 0 ? out.substr(head.size()) : out;
}

TEST(AnalyzerCommands, GoldenTables) {
    Bundle b(spec_with(rich));
    struct Case {
        std::string command, golden;
        int status = 0;
        std::string err{};  // a line standard error must hold
    };
    const std::vector<Case> cases = {
        {"show stats namespace for test like client", "show_stats_namespace_like.txt"},
        {"show config xdr dcs", "show_config_xdr.txt"},
        {"show config xdr d", "show_config_xdr_dc.txt"},
        {"show statistics", "show_statistics.txt"},
        {"show statistics bins", "show_statistics_bins.txt", 2,
         "Server version 7.0 removed namespace bin-name limits and statistics."},
        {"show latencies for bar", "show_latencies_for_bar.txt"},
        {"show users like adm", "empty.txt"},
        {"show masking namespace test set s1", "show_masking.txt"},
        {"summary", "summary.txt"},
        {"features like XDR", "features_like_xdr.txt"},
        {"info", "info.txt"},
        {"info memory", "info_memory.txt", 0,
         "WARNING: Allocation figures require server 8.2 or later; allocation totals are empty for"},
        {"info transactions monitors", "info_transactions_monitors.txt"},
        {"show udfs", "show_udfs.txt"},
        {"show pmap", "empty.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = b.run(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        testing::expect_golden(body(r.out), "collectinfo_analyzer", c.golden);
        if (!c.err.empty()) { EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err; }
    }
}

// The reports beside the per-node tables, over data of their own.
void reports(int i, Value& node) {
    rich(i, node);
    Value& z = zv_stat(node);
    auto job = [](const char* trid, const char* ns, const char* status) {
        return Value(Map{{Value("trid"), Value(trid)}, {Value("ns"), Value(ns)}, {Value("set"), Value("s1")},
                         {Value("status"), Value(status)}, {Value("job-type"), Value("basic")}});
    };
    z["meta_data"]["jobs"] =
        Value(Map{{Value("query"), Value(Map{{Value("10" + std::to_string(i)), job("1", "test", "active")},
                                             {Value("20" + std::to_string(i)), job("2", "bar1", "done")}})}});
    z["meta_data"]["best_practices"] = i == 0 ? Value(List{Value("swap")}) : Value::empty_list();
    z["acl"]["users"]["alice"] = Value(Map{{Value("roles"), Value(List{Value("reader")})}});
    z["acl"]["roles"] = Value(Map{{Value("reader"), Value(Map{{Value("privileges"), Value(List{Value("read")})}})}});
    Value members = Value(List{Value("BB93"), Value("BB92"), Value("BB91")});
    z["config"]["roster"] = Value(Map{{Value("bar1"), Value(Map{{Value("roster"), members},
                                                                {Value("pending_roster"), members},
                                                                {Value("observed_nodes"), members}})}});
    z["config"]["namespace"]["test"]["set"]["s1"]["stop-writes-count"] = "100";
    z["config"]["namespace"]["test"]["service"]["stop-writes-sys-memory-pct"] = "90";
    z["statistics"]["service"]["system_free_mem_pct"] = "80";
    z["config"]["racks"] =
        Value(Map{{Value("test"), Value(Map{{Value("1"), Value(Map{{Value("nodes"), Value(List{Value("BB91")})}})},
                                            {Value("0"), Value(Map{{Value("nodes"), Value(List{Value("BB92"), Value("BB93")})}})}})}});
}

TEST(AnalyzerCommands, OtherShowReports) {
    Bundle b(spec_with(reports));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"show users alice", "show_users_alice.txt"},
        {"show users nobody", "empty.txt"},
        {"show users statistics", "show_users_statistics.txt"},
        {"show roles admin", "show_roles.txt"},
        {"show jobs queries for test --where status=active", "show_jobs_queries.txt"},
        {"show jobs", "show_jobs.txt"},
        {"show roster", "show_roster.txt"},
        {"show racks", "show_racks.txt"},
        {"show best-practices", "show_best_practices.txt"},
        {"show sindex", "show_sindex.txt"},
        {"show stop-writes for test s1", "show_stop_writes_set.txt"},
        {"show stop-writes", "show_stop_writes.txt"},
    };
    for (const auto& [command, golden] : cases) {
        SCOPED_TRACE(command);
        auto r = b.run(command);
        EXPECT_EQ(r.status, 0) << r.err;
        testing::expect_golden(body(r.out), "collectinfo_analyzer", golden);
    }
    // A field the bundle's jobs do not have is refused with the ones they do.
    auto unknown = b.run("show jobs queries --where colour=red");
    EXPECT_EQ(unknown.status, 2) << unknown.err;
    EXPECT_NE(unknown.err.find("ERROR: unknown -where field 'colour'. Known fields: ['"), std::string::npos)
        << unknown.err;
    EXPECT_EQ(body(unknown.out), "");
}

TEST(AnalyzerCommands, Distributions) {
    Bundle b(spec_with([](int i, Value& node) {
        std::string ten = std::to_string(10 + i);
        zv_stat(node)["histogram"] = Value(Map{
            {Value("ttl"), Value(Map{{Value("test"), Value("units=seconds:bucket-width=100:buckets=0,5," + ten +
                                                           ",20,5,0,0,0,0,0")}})},
            {Value("objsz"), Value(Map{{Value("test"), Value("units=bytes:bucket-width=16:buckets=1,4,7,3,2,0,0,0,0,1")}})},
            {Value("object-size"),
             Value(Map{{Value("test"), Value("units=bytes:[0-1)=0:[16-32)=4:[32-64)=7:[64-128)=3:[128-256)=" + ten +
                                             ":[256-512)=1")}})}});
    }));
    for (const auto& [command, golden] : std::vector<std::pair<std::string, std::string>>{
             {"show distribution", "show_distribution.txt"},
             {"show distribution object_size -b -k 3 for test", "show_distribution_bytes.txt"}}) {
        SCOPED_TRACE(command);
        auto r = b.run(command);
        EXPECT_EQ(r.status, 0) << r.err;
        testing::expect_golden(body(r.out), "collectinfo_analyzer", golden);
    }
}

TEST(AnalyzerCommands, JsonDocuments) {
    Bundle b(spec_with(rich));
    for (const auto& [command, golden] : std::vector<std::pair<std::string, std::string>>{
             {"show config service", "show_config_service.json"}, {"info network", "info_network.json"}}) {
        auto r = b.run(command, {"-j"});
        EXPECT_EQ(r.status, 0) << r.err;
        testing::expect_golden(body(r.out), "collectinfo_analyzer", golden);
    }
}

TEST(AnalyzerCommands, PrincipalFallbackWarnsAfterTheTable) {
    Bundle b(spec_with([](int i, Value& node) {
        rich(i, node);
        zv_stat(node)["statistics"]["service"]["cluster_principal"] = "FFFF";
    }));
    auto r = b.run("show udfs");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a.lua"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("No UDF data found for principal node FFFF. Using a random node instead."),
              std::string::npos)
        << r.err;
}

// Builds that decide which tables the info commands print.
TEST(AnalyzerCommands, InfoByServerVersion) {
    std::vector<std::string> builds = {"4.9.0.3", "5.1.0.1", "N/E"};
    Bundle b(spec_with([&](int i, Value& node) {
        Value& z = zv_stat(node);
        z["meta_data"]["zvd_build"] = builds[static_cast<size_t>(i)];
        z["statistics"]["xdr"] = Value(Map{{Value("esmt_bytes_shipped"), Value("2048")}});
        z["statistics"]["dc"]["dc1"]["dc_ship_success"] = "12";
        // The configuration fills what the statistics lack.
        z["config"]["dc"]["dc1"]["dc-name"] = "dc1";
        z["config"]["dc"]["dc1"]["dc-type"] = "zorvan";
    }));
    auto xdr = b.run("info xdr");
    EXPECT_EQ(xdr.status, 0) << xdr.err;
    testing::expect_golden(body(xdr.out), "collectinfo_analyzer", "info_xdr_4_9_and_5_1.txt");
    size_t new_table = xdr.out.find("XDR Information dc1");
    ASSERT_NE(new_table, std::string::npos) << xdr.out;
    EXPECT_LT(new_table, xdr.out.find("XDR Information (")) << xdr.out;

    auto dc = b.run("info dc");
    EXPECT_EQ(dc.status, 0) << dc.err;
    testing::expect_golden(body(dc.out), "collectinfo_analyzer", "info_dc.txt");
    EXPECT_NE(dc.out.find("WARNING: 'info dc' is deprecated on zorvan versions >= 5.0.\nUse 'info xdr' instead.\n"),
              std::string::npos);
}

// Allocation figures come from 8.2 on: the warning after the tables names
// only the node of an older build.
TEST(AnalyzerCommands, InfoMemoryNamesTheOlderNode) {
    Bundle b(spec_with([](int i, Value& node) {
        zv_stat(node)["meta_data"]["zvd_build"] = i == 0 ? "8.1.3.0" : "8.2.0.1";
    }));
    auto r = b.run("info memory");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Memory Information (" + kTs + ")"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("WARNING: Allocation figures require server 8.2 or later; allocation totals are empty for "
                         "node0.example.com:3000, whose build is older or unreadable. See the Build column."),
              std::string::npos)
        << r.err;
}

// The monitor figures come from the namespace's transaction-monitor set; a
// node without a strong-consistency namespace is the error row the live
// table shows for it.
TEST(AnalyzerCommands, TransactionMonitorSetAndANodeWithoutStrongConsistency) {
    Bundle b(spec_with([](int i, Value& node) {
        Value& bar = zv_stat(node)["statistics"]["namespace"]["bar1"];
        if (i == 0)
            bar["set"]["<ZRV~MRT"] = Value(Map{{Value("objects"), Value("2")},
                                               {Value("data_used_bytes"), Value("2048")},
                                               {Value("stop-writes-count"), Value("100")}});
        if (i == 1) bar["service"]["strong-consistency"] = "false";
    }));
    auto r = b.run("info transactions monitors");
    EXPECT_EQ(r.status, 0) << r.err;
    testing::expect_golden(body(r.out), "collectinfo_analyzer", "info_transactions_monitors_set.txt");
}

TEST(AnalyzerCommands, InfoDcReadsTheWholeMajorVersion) {
    Bundle b(spec_with([](int, Value& node) { zv_stat(node)["meta_data"]["zvd_build"] = "10.1.0.0"; }));
    auto r = b.run("info dc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("DC Information"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARNING: 'info dc' is deprecated"), std::string::npos) << r.out;
}

TEST(AnalyzerCommands, InfoReleaseBelowItsFirstServer) {
    Bundle b(spec_with([](int i, Value& node) {
        Value& meta = zv_stat(node)["meta_data"];
        meta["zvd_build"] = i == 0 ? "8.1.0.0" : "8.1.1.0";
        meta["release"] = Value(Map{{Value("arch"), Value("x86_64")}, {Value("edition"), Value("valorum")},
                                    {Value("version"), meta["zvd_build"]}});
    }));
    auto r = b.run("info release");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(r.out), "");
    EXPECT_NE(r.err.find("'info release' is not supported on zorvan versions < 8.1.1"), std::string::npos) << r.err;
}

TEST(AnalyzerCommands, Refusals) {
    Bundle b(spec_with(rich));
    struct Case {
        std::string command, err;
    };
    const std::vector<Case> cases = {
        {"info for dc1", "ERROR: info: 'for' is not a valid subcommand. See 'help info' for available subcommands."},
        {"info memory for test",
         "ERROR: info memory: the 'for' modifier is not supported. Host, cgroup, and heap values are per-node and "
         "cannot be filtered by namespace."},
        {"show masking set s1", "ERROR: Set filter can only be used with namespace filter"},
        {"show jobs queries --where status",
         "ERROR: invalid --where clause: 'status' \u2014 expected <field>=<pattern>"},
        {"show jobs queries -where", "ERROR: invalid -where clause: missing <field>=<pattern> value"},
        {"show nothing", "nothing: command not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = b.run(c.command);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // A working member beside them still runs.
    EXPECT_EQ(b.run("info xdr for dc1").status, 0);
}

// One node whose statistics or configuration has no usable service
// section, in every form a bundle may hold it: that node's cells show the
// missing form and the others theirs, with nothing failing.
TEST(AnalyzerCommands, ANodeWithoutAServiceSectionShowsItsCellsMissing) {
    struct Case {
        std::string label;
        std::string command;
        std::function<void(Value&)> spoil;  // of node 0's zv_stat
    };
    auto stats_service = [](Value v) { return [v](Value& z) { z["statistics"]["service"] = v; }; };
    auto stats = [](Value v) { return [v](Value& z) { z["statistics"] = v; }; };
    auto config = [](Value v) { return [v](Value& z) { z["config"] = v; }; };
    const std::vector<Case> cases = {
        {"service {}", "show statistics service", stats_service(Value::empty_map())},
        {"service missing", "show statistics service", [](Value& z) { z["statistics"].as_map().erase("service"); }},
        {"service a list", "show statistics service", stats_service(Value(List{Value(1)}))},
        {"statistics {}", "show statistics service", stats(Value::empty_map())},
        {"statistics a list", "show statistics service", stats(Value(List{Value("x")}))},
        {"statistics a string", "show statistics service", stats(Value("x"))},
        {"statistics a number", "show statistics service", stats(Value(7))},
        {"statistics null", "show statistics service", stats(Value())},
        {"config {}", "show config service", config(Value::empty_map())},
        {"config a list", "show config service", config(Value(List{Value("x")}))},
        {"config a string", "show config service", config(Value("x"))},
        {"config a number", "show config service", config(Value(7))},
        {"config null", "show config service", config(Value())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bundle b(spec_with([&](int i, Value& node) {
            if (i == 0) c.spoil(zv_stat(node));
        }));
        auto r = b.run(c.command, {"--no-color"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        // The table is there, with node 0's column of missing cells.
        EXPECT_NE(r.out.find("Node"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("|--   "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("|~~ "), std::string::npos) << r.out;
    }
}

// Sections a bundle lacks print nothing; the XDR namespace tables of a
// bundle without them end with the completeness note.
TEST(AnalyzerCommands, MissingSectionsPrintNothing) {
    Bundle b(spec_with([](int, Value& node) {
        Value& ns = zv_stat(node)["statistics"]["namespace"];
        for (auto& [name, entry] : ns.as_map()) entry["service"]["strong-consistency"] = "false";
    }));
    for (const std::string command : {"info transactions", "show pmap", "show racks", "show jobs", "info release",
                                      "show distribution"}) {
        SCOPED_TRACE(command);
        auto r = b.run(command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(r.out), "");
    }
    auto r = b.run("show statistics xdr namespace");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("XDR namespace statistics were introduced in server 5.0 and not added to the collectinfo "
                         "file until zvsh 2.13.0"),
              std::string::npos)
        << r.err;
}

TEST(AnalyzerCommands, SummaryOperatingSystemLine) {
    Bundle without_uname(spec_with([](int, Value& node) { node["sys_stat"].as_map().erase(Value("uname")); }));
    auto r = without_uname.run("summary");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("OS Version                |--"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Debian"), std::string::npos) << r.out;

    Bundle pellion(spec_with([](int, Value& node) {
        zv_stat(node)["meta_data"]["edition"] = "Zorvan Pellion Edition";
    }));
    auto p = pellion.run("summary -l");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.out.find("P-7.1.0.3"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"), std::string::npos) << p.out;
}

TEST(AnalyzerCommands, BadUserAgentsAreSkipped) {
    Bundle b(spec_with([](int i, Value& node) {
        Value list = Value::empty_list();
        if (i == 0) {
            list.push_back(Value(Map{{Value("user-agent"), Value("YWJj")}, {Value("count"), Value(4)}}));  // "abc"
            list.push_back(Value(Map{{Value("user-agent"), Value("not base64!")}, {Value("count"), Value(1)}}));
        }
        zv_stat(node)["user_agents"] = std::move(list);
    }));
    auto r = b.run("show user-agents");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Error processing user agent data: "), std::string::npos) << r.err;
    testing::expect_golden(body(r.out), "collectinfo_analyzer", "show_user_agents.txt");
}

TEST(AnalyzerCommands, HealthReportsOnTheBuiltInRules) {
    Bundle b(spec_with(rich));
    auto r = b.run("health -oc service.config -wl warning");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("The 'health' command is deprecated and is no longer actively maintained. It will be "
                         "removed in a future release."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Summary"), std::string::npos) << r.out;

    // With an output file the report goes there.
    std::string file = b.data.path() + "/report.txt";
    auto to_file = b.run("health -o \"" + file + "\" -v");
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    std::ifstream in(file);
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_NE(report.str().find("Summary"), std::string::npos);
}

// Rule files from disk: kept line by line, so an error names the line and
// offset where it stands and the statement shows as written; refused when
// they are no regular file or too large, never read for ever; their texts
// shown with control characters made visible.
TEST(AnalyzerCommands, HealthRuleFilesAsWritten) {
    Bundle b(spec_with(rich));
    const std::string dir = b.data.path();
    ::mkfifo((dir + "/rules.fifo").c_str(), 0644);
    {
        std::ofstream big(dir + "/big.rules");
        big << std::string((16u << 20) + 1, ' ');
    }
    std::ofstream(dir + "/multi.rules") << "a = 1;\nr = do 1 +\n\n  * 2;\n";
    std::ofstream(dir + "/crlf.rules") << "a = 1;\r\nr = do 1 +\r\n\r\n  * 2;\r\n";
    using namespace std::string_literals;
    std::ofstream(dir + "/hostile.rules")
        << "a = 1;\nASSERT(a, 2, \"boom\x1b[2J\0end\", \"OPER\x07TIONS\", WARNING, \"desc\x1b[31mred\", \"ok\");\n"s;
    struct Case {
        std::string file;
        std::vector<std::string> expected;  // in standard output and error together
    };
    const std::vector<Case> cases = {
        {"multi.rules",
         {"error : Syntax error at position 13 : TIMES '*' at line 4, offset 13\n", "query : r = do 1 +\n  * 2\n"}},
        {"crlf.rules", {"Syntax error at position 14 : TIMES '*' at line 4, offset 14\n"}},
        {"rules.fifo", {"Cannot read rule file " + dir + "/rules.fifo: Not a regular file\n"}},
        {"big.rules", {"Cannot read rule file " + dir + "/big.rules: File is larger than 16777216 bytes\n"}},
        {"hostile.rules", {"boom\\x1b[2J\\x00end", "OPER\\x07TIONS", "desc\\x1b[31mred"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = b.run("health -f " + dir + "/" + c.file + " -d -v", {"--no-color"});
        std::string all = r.out + r.err;
        for (const std::string& e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << e << "\n" << all;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
        EXPECT_EQ(all.find('\0'), std::string::npos) << all;
    }
}

// In one process: the first health command builds the input and dumps it
// (megabytes of free-m as bytes), the second reuses it.
TEST(AnalyzerCommands, HealthInputIsBuiltOncePerRoot) {
    TempDir home, data, work;
    std::string path = data.path() + "/collect_info_20240301_101502";
    test::BundleShape shape;
    shape.statistics = 4;
    test::write_bundle_dir(path, shape);
    setenv("HOME", home.path().c_str(), 1);
    setenv("FEATKEY", "1", 1);
    fs::path before = fs::current_path();
    fs::current_path(work.path());
    BaseController::set_health_checker(std::make_shared<HealthChecker>());
    {
        CollectinfoRootController root("9.9.9", path);
        EXPECT_FALSE(root.mode_state().analyzer.input_built);
        test::run_sync(root.execute({"health"}));
        EXPECT_TRUE(root.mode_state().analyzer.input_built);
        std::ifstream dump(work.path() + "/cf_health_input.txt");
        ASSERT_TRUE(dump);
        std::stringstream text;
        text << dump.rdbuf();
        EXPECT_NE(text.str().find(std::to_string(32000LL * 1048576)), std::string::npos);
        fs::remove(work.path() + "/cf_health_input.txt");
        test::run_sync(root.execute({"health"}));
        EXPECT_FALSE(fs::exists(work.path() + "/cf_health_input.txt"));
        root.close();
    }
    {
        CollectinfoRootController again("9.9.9", path);
        EXPECT_FALSE(again.mode_state().analyzer.input_built);
        again.close();
    }
    fs::current_path(before);
    unsetenv("FEATKEY");
}

// The interactive shell: a long table through the pager, and the health
// input dumped by the first health command only.
TEST(AnalyzerCommands, InteractivePagerAndHealthTwice) {
    TempDir home, data, work;
    std::string path = data.path() + "/collect_info_20240301_101502";
    test::write_bundle_dir(path, test::BundleShape{});
    std::string dump = work.path() + "/cf_health_input.txt";
    test::TmuxSession t("zvsh-analyzer-reports",
                        "cd '" + work.path() + "' && FEATKEY=1 HOME='" + home.path() + "' " ZVSH_BINARY
                        " --no-config-file -c -f " + path,
                        150, 20);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Collectinfo-analyzer>")) << t.screen();
    t.keys("'pager on' Enter");
    t.keys("'show config service' Enter");
    ASSERT_TRUE(t.wait_for("Service Configuration (" + kTs + ")")) << t.screen();
    EXPECT_EQ(t.screen().find("Number of rows"), std::string::npos) << t.screen();  // the pager holds the rest
    t.keys("q");
    t.keys("'pager off' Enter");
    // A command after each health command: its output shows once health is done.
    const std::string listed = kTs + ": " + path;
    t.keys("'health' Enter");
    t.keys("'list' Enter");
    ASSERT_TRUE(t.wait_for(listed)) << t.screen();
    ASSERT_TRUE(fs::exists(dump));
    fs::remove(dump);
    t.keys("'health' Enter");
    t.keys("'help list' Enter");  // a text not on the screen yet
    ASSERT_TRUE(t.wait_for("Displays all added collectinfos files")) << t.screen();
    EXPECT_FALSE(fs::exists(dump));
    t.keys("'exit' Enter");
    EXPECT_TRUE(t.gone());
}

}  // namespace analyzer_commands_test
}  // namespace zv
