// The other show commands through the real program against three fake
// nodes with security on: users, roles, modules, indexes, masking rules,
// user agents, jobs, roster, racks, mappings, the partition map and best
// practices, golden where they print a sheet, with their bad input.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/utils/json_reader.h"
#include "lib/utils/value.h"
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace zv::test {
namespace show_other_test {

// Every node at 8.1.1 unless a test changes a build; n3 has the highest id
// and is the expected principal.
const char* const kNodeData[] = {
    R"json({"build": "8.1.1.0",
        "statistics": {"cluster_size": 3, "cluster_key": "AB12"},
        "namespaces": {"test": {"statistics": {"objects": 5, "dead_partitions": 0}, "rack_id": "1",
                                "roster": {"roster": ["BB9000000000001"], "pending_roster": [],
                                           "observed_nodes": ["BB9000000000001"]},
                                "racks": {"1": ["BB9000000000001"]}}},
        "jobs": [{"module": "query", "trid": "101", "ns": "test", "set": "demo", "status": "active(ok)"},
                 {"module": "query", "trid": "102", "ns": "test", "set": "other", "status": "done(ok)"}],
        "user_agents": [{"user-agent": "MSx6dnNoLTQuMCxhZG1pbg==", "count": 2},
                        {"user-agent": "MSwy", "count": 1}],
        "best_practices": ["service.proto-fd-max"],
        "partition_info": {"header": "working_master", "partitions": [
          {"ns": "test", "id": 0, "working_master": "BB9000000000001"},
          {"ns": "test", "id": 1, "replica": 1, "working_master": "BB9000000000002"}]}})json",
    R"json({"build": "8.1.1.0",
        "statistics": {"cluster_size": 3, "cluster_key": "AB12"},
        "namespaces": {"test": {"statistics": {"objects": 7}, "rack_id": "2",
                                "roster": {"roster": ["BB9000000000002"], "pending_roster": [],
                                           "observed_nodes": ["BB9000000000002"]}}},
        "jobs": [{"module": "query", "trid": "201", "ns": "bar", "set": "demo", "status": "active(ok)"}],
        "partition_info": {"header": "working_master", "partitions": [
          {"ns": "test", "id": 1, "working_master": "BB9000000000002"},
          {"ns": "test", "id": 0, "replica": 1, "working_master": "BB9000000000001"}]}})json",
    R"json({"build": "8.1.1.0",
        "statistics": {"cluster_size": 3, "cluster_key": "AB12"},
        "namespaces": {"test": {"statistics": {"objects": 6}, "rack_id": "2",
                                "racks": {"1": ["BB9000000000001"], "2": ["BB9000000000002", "BB9000000000003"]},
                                "sindexes": {"idx_a": {"set": "demo", "bin": "a", "state": "RW"},
                                             "idx_b": {"set": "demo", "bin": "b", "type": "string"}}}},
        "udfs": {"f1.lua": "return 1", "f2.lua": "return 2", "other.py": {"type": "PYTHON", "content": "x"}},
        "masking": [{"ns": "test", "set": "demo", "bin": "a", "type": "string", "function": "redact"},
                    {"ns": "test", "set": "s1", "bin": "b", "type": "string", "function": "redact"},
                    {"ns": "bar", "set": "s1", "bin": "c", "type": "string", "function": "redact"}]})json",
};

// Builds the cluster document in two layers: multi_node_fixture makes the three nodes with the
// shared users and roles, then the matching kNodeData block is laid over each node. The admin
// password hashed here is the one show() logs in with, so the two must change together.
std::string fixture() {
    std::string users = R"({"users": [{"user": "admin", "password_hash": ")" + FakeCluster::password_hash("secret") +
                        R"(", "roles": ["sys-admin", "user-admin"], "connections": 2},
                           {"user": "bob", "password_hash": ")" + FakeCluster::password_hash("bobpw") +
                        R"(", "roles": ["reader"], "connections": 1}],
                 "roles": [{"role": "reader", "privileges": ["read.test"], "whitelist": [], "read_quota": 10,
                            "write_quota": 0}]})";
    Value f = parse_json(FakeCluster::multi_node_fixture({"n1", "n2", "n3"}, users));
    // A reference, so the writes in the loop land in f, which is what gets serialised at the end.
    Value& nodes = f["nodes"];
    // Nodes and kNodeData are paired by position, so the names given to multi_node_fixture must
    // stay in the order of the blocks. The loop runs to the number of nodes, so a fourth name
    // needs a fourth block.
    for (size_t i = 0; i < nodes.size(); ++i) {
        Value data = parse_json(kNodeData[i]);
        // Top-level keys are replaced whole, not merged: a block that gives "namespaces" drops
        // whatever the generated node held there, while keys the block does not name stay as
        // generated.
        for (const auto& [k, v] : data.as_map()) nodes.as_list()[i][k] = v;
    }
    return f.to_json(2);
}

// GoogleTest makes a new object for each test, so a reply or build changed through fc.control()
// cannot leak into the next test. The leading colons on ::testing are needed because zv::testing
// exists too and would be found first from inside zv.
class ShowOther : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        fc.start(fixture());
    }

    RunResult show(const std::string& line, const std::vector<std::string>& extra = {}) {
        RunOptions o;
        // HOME is the test's own directory, so whatever the shell looks for under ~/.zorvan does
        // not depend on who runs the tests.
        o.env["HOME"] = home.path();
        std::vector<std::string> args = {"--no-config-file", "-h", fc.seed("n1"), "-U", "admin", "--password=secret",
                                         "-e", line};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = run_zvsh(args, o);
        r.out = normalise(r.out);
        r.err = normalise(r.err);
        return r;
    }

    // "{n1}" and the like replaced by the nodes' seeds.
    std::string with_seeds(std::string line) const {
        for (const char* name : {"n1", "n2", "n3"}) {
            std::string mark = std::string("{") + name + "}";
            // The search starts again from the front after each replacement. It ends because a
            // seed is an address with a port and never contains a mark itself.
            for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark))
                line.replace(at, mark.size(), fc.seed(name));
        }
        return line;
    }

    // Ports and times made fixed, the seed lines dropped.
    std::string normalise(std::string text) const {
        for (const char* name : {"n1", "n2", "n3"}) {
            std::string from = fc.seed(name), to = fc.address(name) + ":PORT" + std::string(1, name[1]);
            // The search goes on after the text just put in, so a replacement is not scanned
            // again.
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        // Static, so that the patterns are compiled once and not on every call, of which a test
        // makes two per run.
        static const std::regex time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC)");
        // The dot does not match a line break, so each half stops at the end of its own line. The
        // pair is dropped only where Config_file directly follows Seed.
        static const std::regex seed_lines(R"(Seed: .*\nConfig_file: .*\n)");
        return std::regex_replace(std::regex_replace(text, time, "YYYY-MM-DD HH:MM:SS UTC"), seed_lines, "");
    }

    FakeCluster fc;
    TempDir home;
};

// Fixes the group to "e2e", so that callers give only the file name with its form, such as
// show_users.txt.
void expect_golden(const std::string& actual, const std::string& name) {
    zv::testing::expect_golden(actual, "e2e", name);
}

// Joins the commands into one line, runs it once as text and once with -j, then cuts the output up
// again and compares part i with row i of the table. Each command must therefore print exactly one
// header that by_header recognises, or the parts and rows no longer line up.
TEST_F(ShowOther, SheetsOfEveryCommandTextAndJson) {
    // Each run of the program counts its own user agent on the nodes it
    // reaches: fixed replies keep the sheet the same whatever ran before.
    ASSERT_EQ(fc.control("set n1 user-agents user-agent=MSx6dnNoLTQuMCxhZG1pbg==:count=2;user-agent=MSwy:count=1;"),
              "ok");
    ASSERT_EQ(fc.control("set n2 user-agents user-agent=MSx6dnNoLTQuMCxhZG1pbg==:count=5;"), "ok");
    // n3 gets an empty reply, so the sheet also covers a node that lists no user agents.
    ASSERT_EQ(fc.control("set n3 user-agents "), "ok");
    struct Case {
        const char* line;
        const char* golden;
    };
    const Case cases[] = {
        {"show users", "show_users"},
        {"show users s", "show_users_statistics"},
        {"show roles", "show_roles"},
        {"show udfs", "show_udfs"},
        {"show sindex", "show_sindex"},
        {"show roster", "show_roster"},
        {"show racks", "show_racks"},
        {"show pmap", "show_pmap"},
        {"show mapping", "show_mapping"},
        // Nodes answer in the order they were found, which varies: the
        // `with` list fixes it.
        {"show best-practices with {n1} {n3} {n2}", "show_best_practices"},
        {"show jobs", "show_jobs"},
        {"show user-agents", "show_user_agents"},
        {"show masking", "show_masking"},
    };
    // One run of the program per form, cut at the headers before each
    // command: a start per command made this one of the slowest tests under
    // the sanitizers.
    std::string line;
    // Only the best-practices row holds marks for with_seeds to fill; the others pass through
    // unchanged.
    for (const auto& c : cases) line += with_seeds(c.line) + "; ";
    for (const char* form : {"txt", "json"}) {
        const bool json = std::string(form) == "json";
        RunResult r = show(line, json ? std::vector<std::string>{"-j"} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << form << "\n" << r.err;
        std::vector<std::string> parts = by_header(r.out);
        // Has to stop the test, not just record a failure: the loop below indexes cases by part,
        // and a surplus part would read past the end of the table.
        ASSERT_EQ(parts.size(), std::size(cases)) << r.out;
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            // Leaves the header line out of the comparison. Starting at index 1 skips a line break
            // that opens the part: in "\nhead\nbody" the search finds index 5 and the text
            // compared is "body".
            expect_golden(part.substr(part.find('\n', 1) + 1), std::string(cases[i].golden) + "." + form);
        }
    }
}

// The words are looked for anywhere in the output, so an absent word must not occur in a title or
// column heading either.
TEST_F(ShowOther, WordsThatSelectAndNarrow) {
    struct Case {
        const char* line;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Several --where clauses must all hold, and a pattern may match part of a value. With
    // status=act and ns=test, job 101 stays as "active(ok)" in test, 102 falls out as "done(ok)",
    // and 201 is active but belongs to bar. In the masking row s1 exists in both test and bar, so
    // the absent "bar" shows that the namespace filter applies together with the set, and the
    // stray word "extra" does no harm.
    const Case cases[] = {
        {"show users bob", {"bob", "reader"}, {"admin"}},
        {"show users stat", {"Users Statistics"}, {}},
        {"show roles reader", {"reader", "read.test"}, {}},
        {"show udfs like lua", {"f1.lua", "f2.lua"}, {"other.py"}},
        {"show udfs f1.lua", {"f1.lua", "return 1", "LUA"}, {"f2.lua"}},
        {"show sindex like _b", {"idx_b"}, {"idx_a"}},
        {"show masking namespace test extra set s1", {"s1"}, {"demo", "bar"}},
        {"show masking namespace bar", {"bar"}, {"demo"}},
        {"show jobs queries trid 102", {"102"}, {"101", "201"}},
        {"show jobs queries --where status=act --where ns=test", {"101"}, {"102", "201"}},
        {"show jobs queries for test demo", {"101"}, {"102", "201"}},
        {"show jobs queries --flip", {"101", "201"}, {}},
        {"show mapping ip like .3:", {"127.0.0.3"}, {"127.0.0.2", "NODE-ID to IPs"}},
        {"show mapping node", {"NODE-ID to IPs"}, {"IP to NODE-ID"}},
        {"show roster for nothing", {}, {"BB9000000000001"}},
    };
    for (const auto& c : cases) {
        RunResult r = show(c.line);
        // Holds for a filter that matches nothing as well: the roster row for an unknown namespace
        // is expected to succeed, not fail.
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
        for (const auto& p : c.present) EXPECT_NE(r.out.find(p), std::string::npos) << c.line << ": " << p << "\n" << r.out;
        for (const auto& a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << c.line << ": " << a << "\n" << r.out;
    }
}

TEST_F(ShowOther, BadInputAndFailures) {
    // n3 is the node whose fixture holds the UDFs. Its reply for bad.lua is well formed apart from
    // the content, so the command gets as far as decoding before it fails.
    ASSERT_EQ(fc.control("set n3 udf-get:filename=bad.lua type=LUA;content=!!notbase64"), "ok");
    struct Case {
        const char* line;
        int status;
        const char* message;
    };
    // Messages are matched as parts of the error output, so some stop before text that is not
    // pinned here, such as the decoder's own reason or the rest of the known fields. The
    // unknown-field message says -where even when --where was typed.
    const Case cases[] = {
        {"show masking set s1", 2, "ERROR: Set filter can only be used with namespace filter"},
        {"show udfs bad.lua", 2, "ERROR: Failed to decode UDF content for 'bad.lua': "},
        {"show udfs nothere.lua", 2, "ERROR: Failed to retrieve UDF 'nothere.lua': Failed to get UDF : not_found."},
        {"show jobs scans", 2,
         "ERROR: Scans were unified into queries in server v. 6.0 and later. Use 'show jobs queries' instead."},
        {"show jobs sindex-builder", 2, "ERROR: SIndex builder jobs were removed in server v. 5.7 and later."},
        {"show jobs queries --where", 2, "ERROR: invalid --where clause: missing <field>=<pattern> value"},
        {"show jobs queries -where status", 2,
         "ERROR: invalid -where clause: 'status' \u2014 expected <field>=<pattern>"},
        {"show jobs queries --where foo=1", 2, "ERROR: unknown -where field 'foo'. Known fields: ['job-progress', "},
        {"show st", 2, "ERROR: Ambiguous command: 'st' may be statistics or stop-writes."},
    };
    for (const auto& c : cases) {
        RunResult r = show(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << "\n" << r.err;
    }
    // Only query jobs on nodes past both gates, without an error.
    RunResult all = show("show jobs");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("Query Jobs"), std::string::npos);
    // Without a job type, scans are left out silently; asking for them by name on the same nodes
    // is the error in the table above.
    EXPECT_EQ(all.out.find("Scan Jobs"), std::string::npos);
    // Can be empty because show() has already removed the Seed and Config_file lines.
    EXPECT_EQ(all.err, "");
}

TEST_F(ShowOther, UserAgentsThatDoNotDecodeFailTheCommand) {
    // One undecodable entry on one node is enough: n1 and n3 keep their normal replies, yet the
    // whole command is expected to exit with 2 and name n2.
    ASSERT_EQ(fc.control("set n2 user-agents user-agent=%%%:count=1;"), "ok");
    RunResult r = show("show user-agents");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("ERROR: Error processing user agent data from 127.0.0.3:PORT2: "), std::string::npos)
        << r.err;
}

TEST_F(ShowOther, OlderBuildsWarnAndStillPrint) {
    // Only n1 is made old. One node below 5.7 brings the warning on the error stream, while the
    // sheet is still printed and the status stays 0.
    ASSERT_EQ(fc.control("build n1 5.6.0.0"), "ok");
    RunResult r = show("show best-practices");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: 'show best-practices' is not supported on zorvan versions < 5.7"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Best Practices"), std::string::npos) << r.out;
    // A node older than 6.0 keeps scan jobs for the whole command.
    ASSERT_EQ(fc.control("build n1 5.9.0.0"), "ok");
    RunResult scans = show("show jobs scans");
    EXPECT_EQ(scans.status, 0) << scans.err;
    EXPECT_EQ(scans.err.find("Scans were unified"), std::string::npos) << scans.err;
}

TEST_F(ShowOther, HelpListsEverySubCommand) {
    RunResult r = show("help show");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each name is looked for with four spaces before it and one after, so that a mention inside
    // another command's description is less likely to count as its entry. A missing name is
    // reported by itself before the golden comparison of the full text.
    for (const char* word : {"best-practices", "config", "distribution", "jobs", "latencies", "mapping", "masking",
                             "pmap", "racks", "roles", "roster", "sindex", "statistics", "stop-writes", "udfs",
                             "user-agents", "users"})
        EXPECT_NE(r.out.find(std::string("    ") + word + " "), std::string::npos) << word << "\n" << r.out;
    expect_golden(r.out, "show_help.txt");
}

}  // namespace show_other_test
}  // namespace zv::test
