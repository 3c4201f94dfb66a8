/*
 * Tests the two halves of the jobs command's filtering. parse_jobs_mods takes the flip and where
 * words out of a command line, and filter_jobs applies "for" values and where clauses to job
 * tables keyed by node and transaction id. Both change their arguments in place, so the
 * table-driven tests build or copy fresh input for each case.
 */
#include "lib/utils/common/jobs.h"

#include <gtest/gtest.h>

#include "lib/utils/errors.h"
#include "tests/common/common_fixtures.h"

namespace zv {
namespace jobs_test {

using test::map_of;
using test::N1;
using test::N2;

// The transaction id is stored as a field too, because where clauses match on a job's fields.
Value job(const char* ns, const char* set, const char* status, const char* trid) {
    return map_of({{"trid", trid}, {"ns", ns}, {"set", set}, {"status", status}, {"job-type", "basic"}});
}

// Namespace "test" has a job on each node and "done" jobs have two spellings, so filters by
// namespace, set and status each keep a different selection.
Value two_nodes() {
    return map_of({{N1, map_of({{"1", job("test", "demo", "active(ok)", "1")}, {"2", job("bar", "s1", "done", "2")}})},
                   {N2, map_of({{"3", job("test", "other", "done(ok)", "3")}})}});
}

// The transaction ids kept, node by node, joined as "node:trid,trid;...".
std::string kept(const Value& data) {
    // A node whose jobs were all filtered out still prints as "node:;", so the expected strings
    // also check that filtering keeps the node entry.
    std::string out;
    for (const auto& [node, jobs] : data.as_map()) {
        out += node.str() + ":";
        for (const auto& [trid, _] : jobs.as_map()) out += trid.str() + ",";
        out += ";";
    }
    return out;
}

TEST(JobsFilter, KeepsJobsMatchingEveryFilter) {
    struct Case {
        std::vector<std::string> for_mods;
        std::optional<std::vector<std::string>> where;
        std::string want;
    };
    const std::string a = std::string(N1) + ":", b = std::string(N2) + ":";
    // The first "for" value selects the namespace and the second the set. Field names ignore case
    // and surrounding blanks and may be aliases, such as "Namespace" for ns. Patterns are regular
    // expressions that may match part of a value, as "act" does in "active(ok)", but they do
    // respect case; quotes around them are removed. Several clauses must all match.
    const Case cases[] = {
        {{}, std::nullopt, a + "1,2,;" + b + "3,;"},
        {{"test"}, std::nullopt, a + "1,;" + b + "3,;"},
        {{"test", "demo"}, std::nullopt, a + "1,;" + b + ";"},
        {{}, std::vector<std::string>{"Namespace=test"}, a + "1,;" + b + "3,;"},
        {{}, std::vector<std::string>{"status=act"}, a + "1,;" + b + ";"},
        {{}, std::vector<std::string>{" Transaction ID =^3$"}, a + ";" + b + "3,;"},
        {{}, std::vector<std::string>{"ns=test", "status=done"}, a + ";" + b + "3,;"},
        {{}, std::vector<std::string>{"status=DONE"}, a + ";" + b + ";"},
        {{}, std::vector<std::string>{"status='done'"}, a + "2,;" + b + "3,;"},
        {{}, std::vector<std::string>{"module=x"}, a + ";" + b + ";"},  // an alias the jobs lack
    };
    for (const auto& c : cases) {
        Value data = two_nodes();
        filter_jobs(data, c.for_mods, c.where);
        EXPECT_EQ(kept(data), c.want) << (c.where ? c.where->front() : "for");
    }
}

// An unknown field is reported with the sorted list of names that would be accepted, aliases
// included.
TEST(JobsFilter, FailuresAndUnknownFields) {
    Value data = two_nodes();
    try {
        filter_jobs(data, {}, std::vector<std::string>{"foo=1"});
        FAIL() << "no error";
    } catch (const ShellException& e) {
        EXPECT_STREQ(e.what(),
                     "unknown -where field 'foo'. Known fields: ['job-progress', 'job-type', 'module', 'namespace', "
                     "'ns', 'progress', 'progress%', 'set', 'status', 'time since done', 'time-since-done', "
                     "'transaction id', 'trid', 'type']");
    }
    try {
        filter_jobs(data, {}, std::vector<std::string>{"ns=("});
        FAIL() << "no error";
    } catch (const ShellException& e) {
        // Only the start of the message is compared, because the rest is the reason given for the
        // unclosed parenthesis.
        EXPECT_EQ(std::string(e.what()).rfind("invalid -where regex in 'ns=(': ", 0), 0u) << e.what();
    }
    // Without any job there is nothing to know fields from: accepted.
    Value none = map_of({{N1, Value::empty_map()}, {N2, Value::error("down")}});
    // The empty node and the failed one must both come through unchanged.
    filter_jobs(none, {}, std::vector<std::string>{"foo=1"});
    EXPECT_TRUE(none.at(Value(N1)).empty());
    EXPECT_TRUE(none.at(Value(N2)).is_error());
}

TEST(JobsMods, TakesFlipAndWhereClauses) {
    struct Case {
        Words line;
        bool flip;
        std::optional<std::vector<std::string>> where;
        Words rest;
    };
    // Only one leading flip word is taken, so a second stays in the line. Where clauses are
    // collected from any position, in either spelling and in the order typed.
    const Case cases[] = {
        {{"a"}, false, std::nullopt, {"a"}},
        {{"-flip", "--flip"}, true, std::nullopt, {"--flip"}},
        {{"--flip"}, true, std::nullopt, {}},
        {{"--where", "ns=test", "x", "-where", "status=act"}, false, std::vector<std::string>{"ns=test", "status=act"},
         {"x"}},
        {{"-where", "a=1", "--where", "b=2"}, false, std::vector<std::string>{"a=1", "b=2"}, {}},
    };
    for (const auto& c : cases) {
        Words line = c.line;
        // These modifiers hold a where clause that the expected results do not show: clauses are
        // collected from the line alone, so the same words are not counted twice. "like" is named
        // below without being in the map, which must be accepted.
        ModifierMap mods{{"for", {"test", "--where", "ns=test"}}};
        JobsMods got = parse_jobs_mods(line, {"for", "like"}, mods);
        EXPECT_EQ(got.flip, c.flip);
        EXPECT_EQ(got.where, c.where);
        EXPECT_EQ(line, c.rest);
    }
    // The where words sit in both the line and the "for" values. They have to leave the modifier
    // as well, or "--where" would be taken for a set name by the filter.
    Words line{"for", "test", "--where", "ns=test"};
    ModifierMap mods{{"for", {"test", "--where", "ns=test"}}};
    parse_jobs_mods(line, {"for"}, mods);
    EXPECT_EQ(mods["for"], Words{"test"});
}

// The message repeats the spelling the user typed, one dash or two. The first case ends before any
// value, the second has a value without "=".
TEST(JobsMods, MalformedClauses) {
    struct Case {
        Words line;
        const char* message;
    };
    const Case cases[] = {
        {{"--where"}, "invalid --where clause: missing <field>=<pattern> value"},
        {{"-where", "status"}, "invalid -where clause: 'status' \u2014 expected <field>=<pattern>"},
    };
    for (const auto& c : cases) {
        Words line = c.line;
        ModifierMap mods;
        try {
            parse_jobs_mods(line, {}, mods);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ShellException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace jobs_test
}  // namespace zv
