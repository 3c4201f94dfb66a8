// The other show outputs (mappings, partition map, users, roles, modules,
// indexes, masking rules, roster, best practices, jobs, racks, killed jobs,
// user agents), from small fixtures with a failed node and missing keys,
// compared with golden tables and JSON documents.
#include <stdexcept>

#include "lib/live_cluster/client/types.h"
#include "lib/view/templates_show.h"
#include "tests/view/view_fixtures.h"

namespace zv::testing {
namespace other_show_test {

// A fixed time keeps the titles, and with them the golden files, the same on every run.
const char* const kTime = "2024-05-01 10:00:00 UTC";
const char* const N1 = "10.0.0.1:3000";
const char* const N2 = "10.0.0.2:3000";
const char* const N3 = "10.0.0.3:3000";

// The exception is wrapped without being thrown, so the value carries both the message and the
// exception object, as the views may look at either.
Value failed() { return Value::error("timed out", std::make_exception_ptr(std::runtime_error("timed out"))); }
// Differs from failed() in the type of exception it carries, a ZVInfoError. The job tests use it
// for a node that answered with a refusal rather than one that could not be reached.
Value refused() {
    return Value::error("Failed to get jobs : ERROR::not supported.",
                        std::make_exception_ptr(ZVInfoError("Failed to get jobs", "ERROR::not supported")));
}
Value list(std::initializer_list<Value> v) { return Value(List(v)); }

// Each sequence sets the normal colour and then its bright form, so a terminal that ignores the
// second code still shows the first. The tests search for the sequence directly followed by the
// cell's text, which ties the colour to that cell.
const char* const RED = "\x1b[31;91m";
const char* const YELLOW = "\x1b[33;93m";
const char* const GREEN = "\x1b[32;92m";

// Adds two ways of running a view to the ViewTest fixture. Both change a global output switch and
// put it back, so each test starts with plain, uncoloured text.
class OtherShowTest : public ViewTest {
protected:
    // Runs the view twice, once as a table and once as JSON, and compares each with its own golden
    // file: "pmap" stands for pmap.txt and pmap.json. The callable must therefore give the same
    // result when called again and must not use up its data.
    template <class F>
    void expect_goldens(F&& f, const std::string& name) {
        expect_golden(printed(f), name + ".txt");
        sheet::set_style_json(true);
        expect_golden(printed(f), name + ".json");
        // The switch outlives the call, so leaving it on would turn the tables of later tests into
        // JSON.
        sheet::set_style_json(false);
    }
    // Returns the output with colours on, for checks on single cells. Colour goes off again before
    // returning, because the golden comparisons use uncoloured output.
    template <class F>
    std::string coloured(F&& f) {
        terminal::enable_color(true);
        std::string out = printed(f);
        terminal::enable_color(false);
        return out;
    }
};

TEST_F(OtherShowTest, Mappings) {
    Value ip_to_id = map_of({{"10.0.0.1:3000", "A1"}, {"10.0.0.2:3000", "B2"}});
    expect_goldens([&] { CliView::show_mapping("IP", "NODE-ID", ip_to_id, {.timestamp = kTime}); }, "mapping_ip");
    // B2 is listed before A1 so that the order check below cannot pass by insertion order alone.
    // Its two addresses form one comma-separated text, which stays a single cell.
    Value id_to_ips = map_of({{"B2", "10.0.0.2:3000,[::2]:3000"}, {"A1", "10.0.0.1:3000"}});
    std::string out = printed([&] { CliView::show_mapping("NODE-ID", "IPs", id_to_ips, {.timestamp = kTime}); });
    EXPECT_NE(out.find("NODE-ID to IPs Mappings (2024-05-01 10:00:00 UTC)"), std::string::npos) << out;
    EXPECT_LT(out.find("A1"), out.find("B2")) << out;  // ordered by node id
    // a pattern found in one of the two addresses keeps one row
    std::string like = printed([&] { CliView::show_mapping("IP", "NODE-ID", ip_to_id, {.like = {"0.2"}, .timestamp = kTime}); });
    EXPECT_EQ(like.find("A1"), std::string::npos) << like;
    EXPECT_NE(like.find("B2"), std::string::npos) << like;
    // An empty mapping prints nothing at all, not even a title.
    EXPECT_EQ(printed([&] { CliView::show_mapping("IP", "NODE-ID", Value::empty_map(), {}); }), "");
}

TEST_F(OtherShowTest, PartitionMap) {
    auto counts = [](int p, int s, int u, int d) {
        return map_of({{"cluster_key", "ABC"},
                       {"master_partition_count", p},
                       {"prole_partition_count", s},
                       {"unavailable_partitions", u},
                       {"dead_partitions", d}});
    };
    // For "test" the masters are spread over two nodes, 2048 each, while "bar" has all 4096 on one
    // node and no proles. N3 lacks "bar" and reports one dead partition, and N2 failed, so the
    // table has to cope with an uneven set of namespaces and a missing node.
    Value pmap = map_of({{N1, map_of({{"test", counts(2048, 2048, 0, 0)}, {"bar", counts(4096, 0, 0, 0)}})},
                         {N2, failed()},
                         {N3, map_of({{"test", counts(2048, 2048, 0, 1)}})}});
    expect_goldens([&] { CliView::show_pmap(pmap, cluster, {.timestamp = kTime}); }, "pmap");
}

// "admin" has every key, with a quota of 0 on one side and 100 on the other. "bob" has an empty
// role list, an empty auth mode and no quota maps, which covers the cells for missing data.
Value users() {
    return map_of({{"admin", map_of({{"roles", list({"user-admin", "sys-admin"})},
                                     {"read-info", map_of({{"quota", 0}})},
                                     {"write-info", map_of({{"quota", 100}})},
                                     {"auth-mode", "internal"}})},
                   {"bob", map_of({{"roles", list({})}, {"auth-mode", ""}})}});
}

TEST_F(OtherShowTest, UsersAndRoles) {
    Value data = users();
    expect_goldens([&] { CliView::show_users(data, {.timestamp = kTime}); }, "users");
    // For users the pattern is matched against the user name: "bo" finds "bob" and must drop
    // "admin".
    std::string like = printed([&] { CliView::show_users(data, {.like = {"bo"}, .timestamp = kTime}); });
    EXPECT_EQ(like.find("admin"), std::string::npos) << like;
    EXPECT_EQ(printed([&] { CliView::show_users(Value::empty_map(), {}); }), "");

    // The quotas are texts here, unlike the numbers in users(), and "reader" has none. One role
    // has an empty whitelist and the other a filled one, so both forms appear in the golden file.
    Value roles = map_of({{"writer", map_of({{"privileges", list({"read-write.test", "read.bar"})},
                                             {"whitelist", list({})},
                                             {"read-quota", "0"},
                                             {"write-quota", "500"}})},
                          {"reader", map_of({{"privileges", list({"read"})}, {"whitelist", list({"10.0.0.0/24"})}})}});
    expect_goldens([&] { CliView::show_roles(roles, {.timestamp = kTime}); }, "roles");
}

// Builds one direction, read or write, of a user's quota figures. Usage is the single-record rate
// plus the limited scan and query rate, divided by the quota: 60 + 20 of 100 gives 80 %. The
// limitless figure does not enter the percentage.
Value quota_info(Value quota, Value tps, Value limited, Value limitless) {
    return map_of({{"quota", quota},
                   {"single-record-tps", tps},
                   {"scan-query-rps-limited", limited},
                   {"scan-query-limitless", limitless}});
}

TEST_F(OtherShowTest, UsersStatisticsWithQuotaUsage) {
    // The data is keyed by node and then by user. Alice appears on two nodes, so her figures need
    // combining, while carol appears on one. Carol's read quota of 0 covers a usage that has no
    // divisor, and her write usage of 95 of 100 falls in the red range.
    Value data = map_of(
        {{N1, map_of({{"alice", map_of({{"connections", 12},
                                        {"read-info", quota_info(100, 30, 20, 1)},
                                        {"write-info", quota_info(100, 60, 20, 0)}})},
                      {"carol", map_of({{"connections", 1},
                                        {"read-info", quota_info(0, 5, 0, 0)},
                                        {"write-info", quota_info(100, 95, 0, 0)}})}})},
         {N2, failed()},
         {N3, map_of({{"alice", map_of({{"connections", 3},
                                        {"read-info", quota_info(300, 30, 0, 2)},
                                        {"write-info", quota_info(100, 0, 0, 0)}})}})}});
    expect_goldens([&] { CliView::show_users_stats(cluster, data, {.timestamp = kTime}); }, "users_stats");
    std::string out = coloured([&] { CliView::show_users_stats(cluster, data, {.timestamp = kTime}); });
    EXPECT_NE(out.find(std::string(YELLOW) + "80.0 %"), std::string::npos) << out;  // 60 + 20 of 100
    EXPECT_NE(out.find(std::string(RED) + "95.0 %"), std::string::npos) << out;
    // alice's read usage: 0.5 of 100 and 0.1 of 300 weigh to 0.2
    EXPECT_NE(out.find("20.0 %"), std::string::npos) << out;
    // like selects nodes, as the data is keyed by node
    std::string like = printed([&] { CliView::show_users_stats(cluster, data, {.like = {"10.0.0.3"}, .timestamp = kTime}); });
    // Carol exists on the first node alone, so selecting the third node must remove her.
    EXPECT_EQ(like.find("carol"), std::string::npos) << like;
}

TEST_F(OtherShowTest, UdfModules) {
    Value udfs = map_of({{"sum.lua", map_of({{"hash", "9f3a"}, {"type", "LUA"}})},
                         {"avg.lua", map_of({{"hash", "11bc"}, {"type", "LUA"}})}});
    expect_goldens([&] { CliView::show_udfs(udfs, {.timestamp = kTime}); }, "udfs");
    // The module text holds a tab, line breaks and an escape sequence; the golden file fixes how
    // each of them reaches the screen.
    Value one = map_of({{"Filename", "sum.lua"}, {"Type", "LUA"},
                        {"Content", "function sum(r)\n\treturn r.a + r.b\x1b[2J\nend"}});
    expect_golden(printed([&] { CliView::show_single_udf(one, "sum.lua", {.timestamp = kTime}); }), "single_udf.txt");
}

TEST_F(OtherShowTest, SecondaryIndexesAndMasking) {
    // The two entries name the same facts differently: "bin" against "bins", and "exp" against
    // "zel". The first also gives its context and expression as the texts "NULL" and "null", so
    // those words arrive as ordinary strings, not as missing values.
    Value sindexes = list({map_of({{"indexname", "idx_age"}, {"ns", "test"}, {"set", "people"}, {"bin", "age"},
                                   {"type", "NUMERIC"}, {"indextype", "DEFAULT"}, {"state", "RW"},
                                   {"context", "NULL"}, {"exp", "null"}}),
                           map_of({{"indexname", "idx_a"}, {"ns", "test"}, {"set", "people"}, {"bins", "name"},
                                   {"type", "STRING"}, {"indextype", "LIST"}, {"state", "WO"},
                                   {"context", "[map_key(<str>)]"}, {"zel", "ZEL1"}})});
    expect_goldens([&] { CliView::show_sindex(sindexes, {.timestamp = kTime}); }, "sindex");
    std::string like = printed([&] { CliView::show_sindex(sindexes, {.like = {"age"}, .timestamp = kTime}); });
    // The blank after the name matters: "idx_age" begins with "idx_a" and is expected to stay, so
    // a search without the blank would find it.
    EXPECT_EQ(like.find("idx_a "), std::string::npos) << like;
    EXPECT_EQ(printed([&] { CliView::show_sindex(list({}), {}); }), "");

    // The first rule has all its arguments, one of them an explicit none; the second lacks the
    // function and its arguments altogether.
    Value rules = list({map_of({{"ns", "test"}, {"set", "people"}, {"bin", "ssn"}, {"type", "string"},
                                {"function", "redact"}, {"position", "0"}, {"length", "4"}, {"value", Value()}}),
                        map_of({{"ns", "test"}, {"set", "people"}, {"bin", "card"}, {"type", "string"}})});
    expect_goldens([&] { CliView::show_masking_rules(rules, {.timestamp = kTime}); }, "masking");
}

Value roster_of(Value roster, Value pending, Value observed) {
    return map_of({{"roster", roster}, {"pending_roster", pending}, {"observed_nodes", observed}});
}

TEST_F(OtherShowTest, Roster) {
    // On "test" the nodes agree on the roster and the pending roster but not on the observed
    // nodes, where N3 sees just C3. The diff below depends on exactly this difference. The roster
    // ["null"] is a list holding that word, not an empty list.
    Value data = map_of({{N1, map_of({{"test", roster_of(list({"null"}), list({"A1", "C3"}), list({"A1", "C3"}))},
                                      {"bar", roster_of(list({"A1"}), list({"A1"}), list({"A1"}))}})},
                         {N2, failed()},
                         {N3, map_of({{"test", roster_of(list({"null"}), list({"A1", "C3"}), list({"C3"}))}})}});
    expect_goldens([&] { CliView::show_roster(data, cluster, {.timestamp = kTime}); }, "roster");
    std::string out = coloured([&] { CliView::show_roster(data, cluster, {.timestamp = kTime}); });
    EXPECT_NE(out.find(std::string(GREEN) + "*A1"), std::string::npos) << out;  // the principal's id
    EXPECT_NE(out.find(std::string(GREEN) + "*node1.local:3000"), std::string::npos) << out;
    Value two = data;
    // Removing the failed node leaves the two that answered, so the diff compares real answers.
    two.as_map().erase(Value(N2));
    std::string diff = printed([&] {
        // Three filters act together: with_ picks nodes by id, for_ keeps the namespace "test",
        // and diff drops the columns in which the nodes agree.
        CliView::show_roster(two, cluster, {.with_ = std::vector<std::string>{"A1", "C3"}, .for_ = {"test"},
                                            .diff = true, .timestamp = kTime});
    });
    EXPECT_EQ(diff.find("Pending"), std::string::npos) << diff;  // equal on every node
    EXPECT_NE(diff.find("Observed"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("bar"), std::string::npos) << diff;
}

TEST_F(OtherShowTest, BestPractices) {
    // An empty list means that the node answered and no practice failed, shown as a green "ok".
    // That has to stay distinct from N2, which gave no answer. Several failures share one cell,
    // joined by commas.
    Value data = map_of({{N1, list({})}, {N2, failed()}, {N3, list({"swap", "thp"})}});
    expect_goldens([&] { CliView::show_best_practices(cluster, data, {.timestamp = kTime}); }, "best_practices");
    std::string out = coloured([&] { CliView::show_best_practices(cluster, data, {.timestamp = kTime}); });
    EXPECT_NE(out.find(std::string(GREEN) + "ok"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(RED) + "swap, thp"), std::string::npos) << out;
}

// Varies the parts the tests look at and fixes the rest. The large fixed figures are there to pass
// through the converters: a count, a byte size and a run time in milliseconds.
Value job(Value trid, Value progress, Value done) {
    return map_of({{"trid", trid},
                   {"ns", "test"},
                   {"module", "query"},
                   {"job-type", "basic"},
                   {"job-progress", progress},
                   {"time-since-done", done},
                   {"recs-read", 1500000},
                   {"net-io-bytes", 2048},
                   {"run-time", 61000},
                   {"status", "active"}});
}

TEST_F(OtherShowTest, Jobs) {
    // The outer keys are nodes and the inner ones job ids as text, although "trid" itself is a
    // number. Job 101, at 40 %, is the unfinished one, and the colour check below relies on it.
    Value data = map_of({{N1, map_of({{"100", job(100, 100, 2000)}, {"101", job(101, 40, 0)}})},
                         {N2, refused()},
                         {N3, map_of({{"102", job(102, 100, 5000)}})}});
    expect_goldens([&] { CliView::show_jobs("Query Jobs", cluster, data, std::nullopt, {.timestamp = kTime}); }, "jobs");
    // The job filter takes ids as texts, in the form of the inner keys, and is combined here with
    // the flipped layout.
    expect_golden(printed([&] {
                      CliView::show_jobs("Query Jobs", cluster, data, std::vector<std::string>{"101"},
                                         {.flip_output = true, .timestamp = kTime});
                  }),
                  "jobs_trid_flip.txt");
    std::string out = coloured([&] { CliView::show_jobs("Q", cluster, data, std::nullopt, {.timestamp = kTime}); });
    EXPECT_NE(out.find(std::string(YELLOW) + "40.0 %"), std::string::npos) << out;
    // No data at all and a result in which every node refused are treated alike: nothing is
    // printed, and no empty table or title appears.
    EXPECT_EQ(printed([&] { CliView::show_jobs("Q", cluster, Value(), std::nullopt, {}); }), "");
    Value only_refused = map_of({{N2, refused()}});
    EXPECT_EQ(printed([&] { CliView::show_jobs("Q", cluster, only_refused, std::nullopt, {}); }), "");
}

TEST(JobsConverters, ChosenByKeyName) {
    Value million(1500000);  // an entry refers to its value: the value outlives it
    sheet::EntryData big(million);
    EXPECT_EQ(templates::jobs_converter_selector("recs-read")(big), Value("1.500 M"));
    // This temporary value lives until the end of the full expression, which includes the
    // converter call, so it needs no named variable.
    EXPECT_EQ(templates::jobs_converter_selector("net-io-bytes")(sheet::EntryData(Value(2048))), Value("2.000 KB"));
    // The run time is given in milliseconds: 61000 is 61 seconds, or one minute and one second.
    EXPECT_EQ(templates::jobs_converter_selector("run-time")(sheet::EntryData(Value(61000))), Value("00:01:01"));
    // A key without a special format gets an empty function, so callers have to test the result
    // before calling it.
    EXPECT_FALSE(templates::jobs_converter_selector("status"));
}

TEST_F(OtherShowTest, RacksKilledJobsAndUserAgents) {
    // Rack ids are integer keys, not texts, below node and namespace. The two namespaces use
    // different racks, so neither id can stand for both.
    Value racks = map_of({{N1, map_of({{"test", map_of({{1, map_of({{"nodes", list({"A1", "B2"})}})}})},
                                       {"bar", map_of({{2, map_of({{"nodes", list({"C3"})}})}})}})}});
    expect_goldens([&] { CliView::show_racks(racks, {.timestamp = kTime}); }, "racks");
    EXPECT_EQ(printed([&] { CliView::show_racks(map_of({{N1, Value::empty_map()}}), {}); }), "");

    // Builds the record of one killed job; the response is either a text or an error value.
    auto killed = [](Value trid, Value response) {
        return map_of({{"trid", trid}, {"ns", "test"}, {"module", "scan"}, {"job-type", "basic"}, {"response", response}});
    };
    // The failure sits inside the record of job 8 rather than in place of the node's whole answer,
    // so that job still has a row with its other fields.
    Value kill = map_of({{N1, map_of({{"7", killed(7, "ok")}})}, {N3, map_of({{"8", killed(8, failed())}})}});
    expect_goldens([&] { CliView::killed_jobs(cluster, kill, {.timestamp = kTime}); }, "killed_jobs");

    // Covers a node with two agents, one that failed and one with an empty list. The control
    // character in the first application name has to be made visible in the table.
    Value agents = map_of({{N1, list({map_of({{"client_version", "c-7.1"}, {"app_id", "web\x07"}, {"count", 3}}),
                                      map_of({{"client_version", "java-8.0"}, {"app_id", "batch"}, {"count", 1}})})},
                           {N2, failed()},
                           {N3, list({})}});
    expect_goldens([&] { CliView::show_user_agents(cluster, agents, {.timestamp = kTime}); }, "user_agents");
    // with_ takes node ids although the data is keyed by address; choosing C3 leaves out the
    // agents reported by N1.
    std::string with = printed([&] {
        CliView::show_user_agents(cluster, agents, {.with_ = std::vector<std::string>{"C3"}, .timestamp = kTime});
    });
    EXPECT_EQ(with.find("c-7.1"), std::string::npos) << with;
}

}  // namespace other_show_test
}  // namespace zv::testing
