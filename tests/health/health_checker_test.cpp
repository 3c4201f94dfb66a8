/*
 * Runs rule texts through HealthChecker over small JSON trees and checks the maps that come back:
 * counters, filed exceptions and debug messages. Tests give the checker a tree first, since a run
 * without one throws, then pass rules as text, as a file path or as nothing for the built-in
 * rules. Failing statements are recorded in the map while the run goes on, whereas bad input to
 * the checker itself is thrown. The golden cases and some others also go through a helper that
 * runs the text twice, with and without reading ahead, and expects equal JSON.
 */
#include "lib/health/health_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "fixture.h"
#include "lib/health/operation.h"
#include "lib/utils/terminal.h"
#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace zv {
namespace health_checker_test {

using health::testing::THREE_NODES;
using health::testing::tree_from_json;

// Builds of three kinds, for the version-constraint forms.
const char* const THREE_BUILDS = R"([{
  "SERVICE": {"STATISTICS": {"n1": {"uptime": "1"}, "n2": {"uptime": "2"}, "n3": {"uptime": "3"}}},
  "METADATA": {"CLUSTER": {"build": {"n1": "3.8.4", "n2": "3.10.0", "n3": "3.9.1"}}}
}])";

// The run of a rule text, which the same text read ahead of its run must
// give too.
Value run_both_ways(const char* input, const std::string& rules) {
    // Both runs share one checker, so the comparison also relies on a run leaving no variables
    // behind for the next one.
    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(input));
    Value read_at_run = checker.execute_queries(rules, TextSource::Text);
    std::atomic<bool> stop{false};
    // The execution below gets the raw pointer from this owner, so the owner has to stay alive
    // until that call returns.
    auto ahead = health::read_rules_ahead(rules, stop);
    // An EXPECT rather than an ASSERT, because gtest's fatal asserts return without a value and
    // cannot stand in a function that returns one. The rule text is printed on a mismatch to tell
    // which case failed.
    EXPECT_EQ(read_at_run.to_json(), checker.execute_queries(rules, TextSource::Text, nullptr, ahead.get()).to_json())
        << rules;
    return read_at_run;
}

// Golden text is the indented JSON of the run that read its statements as it went; a difference in
// the read-ahead run shows up as its own failure.
std::string run(const char* input, const std::string& rules) { return run_both_ways(input, rules).to_json(2) + "\n"; }

TEST(HealthChecker, GoldenRuns) {
    struct Case {
        const char* golden;
        const char* input;
        std::string rules;
    };
    const Case cases[] = {
        {"all_succeeding.json", THREE_NODES,
         "u = select \"uptime\" from SERVICE.STATISTICS;\n"
         "m = do MAX(u);\n"
         "m;\n"
         "r = do u > 150;\n"
         "ASSERT(r, false, \"uptime high\", \"OPERATIONS\", WARNING, \"desc\", \"uptime fine\");\n"},
        {"exit_third.json", THREE_NODES, "a = 1; b = 2; exit; c = 3; c;"},
        {"constraint_skips.json", THREE_NODES,
         "// statements of a section no node matches are counted as skipped\n"
         "SET CONSTRAINT VERSION >= 99.0;\n"
         "a = select \"uptime\" from SERVICE.STATISTICS;\n"
         "ASSERT(a, 1, \"f\", \"OPERATIONS\", INFO);\n"
         "SET CONSTRAINT VERSION ALL;\n"
         "/* the numbers of failing statements\n"
         "   count the skipped ones too */\n"
         "b = select \"nope\";\n"
         "c = do 1 +;\n"},
        {"section_below_5.json", THREE_NODES,
         "SET CONSTRAINT VERSION < 5.0;\n"
         "s = select \"uptime\" from SERVICE.STATISTICS; s;\n"
         "n = select \"objects\" from NAMESPACE.STATISTICS; n;\n"
         "v = select \"version\" from METADATA; v;\n"
         "SET CONSTRAINT VERSION ALL;\n"
         "c = do COUNT(s); c;\n"
         "t = select \"uptime\" from SERVICE.STATISTICS; t = do COUNT(t); t;\n"},
        {"constraint_forms.json", THREE_BUILDS,
         "SET CONSTRAINT VERSION <3.8.4; a = select \"uptime\"; a;\n"
         "SET CONSTRAINT VERSION <= 3.8.4; a = select \"uptime\"; a;\n"
         "SET CONSTRAINT VERSION > 3.8.4; a = select \"uptime\"; a = do COUNT(a); a;\n"
         "SET CONSTRAINT VERSION IN [3.8.4,3.10.0]; a = select \"uptime\"; a = do COUNT(a); a;\n"
         "SET CONSTRAINT VERSION 3.9.1; a = select \"uptime\"; a = do COUNT(a); a;\n"
         "SET CONSTRAINT VERSION IN [all]; a = select \"uptime\"; a = do COUNT(a); a;\n"},
        {"two_categories.json", THREE_NODES,
         "a = select \"conns\" from SERVICE.STATISTICS save;\n"
         "r = group by KEY do NO_MATCH(a, ==, MAJORITY) save;\n"
         "ASSERT(r, false, \"conns differ\", \"OPERATIONS\", WARNING, \"d\", \"s\");\n"
         "f = select \"proto-fd-max\" from SERVICE.CONFIG save;\n"
         "l = do f < 2000;\n"
         "ASSERT(l, false, \"fd low\", \"LIMITS\", INFO, \"d\", \"s\");\n"
         "ASSERT(l, false, \"fd low\", \"LIMITS.FD\", INFO);\n"},
        {"failures_by_kind.json", THREE_NODES,
         "x = 5 @;\n"
         "SERVICE = 1;\n"
         "y = select \"nope\";\n"
         "z = do 1 + y;\n"
         "w = select like(\"(\");\n"
         "x = 1;\n"},
    };
    for (const auto& c : cases) zv::testing::expect_golden(run(c.input, c.rules), "health", c.golden);
}

// Read ahead, a statement is read as if every statement before it ran; at
// the run, one whose words a skipped section left unassigned is read again.
// And a statement whose whole was read before a later token failed still
// assigns its variable, read ahead or not.
TEST(HealthChecker, ReadingAheadGivesTheRunsOfReadingAtTheRun) {
    // No build reaches 99.0, so "a = 1" is skipped and both "a;" and "b = a;" meet an unassigned
    // word: two syntax exceptions and no print. A reading ahead that trusted its own "a" would
    // print 1 instead.
    const std::string skipped = "SET CONSTRAINT VERSION >= 99.0; a = 1; SET CONSTRAINT VERSION ALL; a; b = a;";
    Value r = run_both_ways(THREE_NODES, skipped);
    EXPECT_EQ(r["status_counters"]["syntax_exceptions"], Value(2)) << r.to_json(2);
    EXPECT_EQ(r["status_counters"]["debug_prints"], Value(0));

    // "a = 5" and "b = 1" are whole before the stray "6" and "$", so both variables print although
    // both statements fail. The "6" is a valid token in the wrong place, a syntax exception; the
    // "$" is counted under the other kind.
    r = run_both_ways(THREE_NODES, "a = 5 6; a; b = 1 $; b;");
    EXPECT_EQ(r["status_counters"]["debug_prints"], Value(2)) << r.to_json(2);
    EXPECT_EQ(r["status_counters"]["syntax_exceptions"], Value(1));
    EXPECT_EQ(r["status_counters"]["other_exceptions"], Value(1));

    // Stopped early, the reading leaves the rest to the run.
    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(THREE_NODES));
    const std::string rules = "a = 1; a; b = do a + 1; b;";
    // Set before the reading starts, so the run has to cope with a result that may cover none of
    // the statements.
    std::atomic<bool> stop{true};
    auto unread = health::read_rules_ahead(rules, stop);
    EXPECT_EQ(checker.execute_queries(rules, TextSource::Text, nullptr, unread.get()).to_json(),
              checker.execute_queries(rules, TextSource::Text).to_json());
}

TEST(HealthChecker, ARuleTextRunTwiceGivesOneMap) {
    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(THREE_NODES));
    // Were the variables kept, the second run would read "x" as a variable.
    const std::string rules = "x; x = 5; x; SET CONSTRAINT VERSION < 5.0; y = select \"uptime\";";
    Value first = checker.execute_queries(rules, TextSource::Text);
    Value second = checker.execute_queries(rules, TextSource::Text);
    EXPECT_EQ(first.to_json(), second.to_json());
    // The one syntax exception is the opening "x;", read before "x" is assigned. This pins the
    // count itself, as two equally wrong maps would still compare equal.
    EXPECT_EQ(first["status_counters"]["syntax_exceptions"], Value(1));
}

TEST(HealthChecker, RulesFromAFileAndTheBuiltInText) {
    test::TempDir dir;
    std::string path = dir.write("rules.txt", "// a comment\na = 1;\na;\n");
    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(THREE_NODES));
    Value r = checker.execute(path);
    // The comment line is not counted as a statement, and of the two that are, just the bare "a;"
    // prints.
    EXPECT_EQ(r["status_counters"]["queries"], Value(2));
    EXPECT_EQ(r["status_counters"]["debug_prints"], Value(1));
    Value built_in = checker.execute();
    // The built-in rules run whole: over a tree without most components
    // their statements fail as processing exceptions, never as syntax ones.
    EXPECT_GT(built_in["status_counters"]["queries"].as_int(), 1000);
    EXPECT_EQ(built_in["status_counters"]["syntax_exceptions"], Value(0));
    EXPECT_EQ(built_in["status_counters"]["other_exceptions"], Value(0));
}

// A rule text keeps its lines: a syntax error names the line of the text
// where its token stands, and the statement is filed as written.
TEST(HealthChecker, ErrorsNameTheLineOfTheRuleText) {
    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(THREE_NODES));
    Value r = checker.execute_queries("a = 1;\n// note\nr = do 1 +\n\n  * 2;\nb = do 1 + 2; c = do 3 *;\n",
                                      TextSource::Text);
    Value syntax = r["exceptions"]["syntax"];
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(syntax.size(), 2u) << r.to_json(2);
    EXPECT_EQ(syntax.as_list()[0].get(Value("query")), Value("r = do 1 +\n  * 2"));
    EXPECT_EQ(syntax.as_list()[0].get(Value("error")), Value("Syntax error at position 13 : TIMES '*' at line 5, offset 13"));
    EXPECT_EQ(syntax.as_list()[1].get(Value("query")), Value("c = do 3 *"));
    // Here the tokens run out, so there is no offending token and the message carries no line or
    // offset.
    EXPECT_EQ(syntax.as_list()[1].get(Value("error")), Value("Syntax error : Insufficient tokens"));
}

// Joined texts and lists grow up to the setting, then fail their
// statement: doubling a text thirty times neither runs out of memory nor
// passes.
TEST(HealthChecker, JoinedValuesAreBounded) {
    ::setenv("ZVSH_HEALTH_MAX_VALUE_BYTES", "1000", 1);
    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(THREE_NODES));
    std::string rules = "s = \"abcdefghij\";\n";
    // Unbounded, thirty doublings of ten bytes would reach about 10.7 billion bytes.
    for (int i = 0; i < 30; ++i) rules += "s = do s + s;\n";
    Value r = checker.execute_queries(rules, TextSource::Text);
    ::unsetenv("ZVSH_HEALTH_MAX_VALUE_BYTES");
    // The setting is already removed by now, so a fatal assert that leaves the test early cannot
    // pass the small limit on to later tests in the process.
    Value processing = r["exceptions"]["processing"];
    ASSERT_FALSE(processing.empty()) << r.to_json(2);
    // Statements are numbered from one: the first assigns 10 bytes, the second gives 20 and the
    // seventh 640, so the eighth is the first to cross 1000.
    EXPECT_EQ(processing.as_list()[0].get(Value("index")), Value(8));  // 640 bytes pass, 1280 would not
    EXPECT_EQ(processing.as_list()[0].get(Value("query")), Value("s = do s + s"));
    EXPECT_EQ(processing.as_list()[0].get(Value("error")),
              Value("Value too large: the result would be larger than 1000 bytes (ZVSH_HEALTH_MAX_VALUE_BYTES)"));
    // The default is back once the variable is unset, so the limit must not be cached from the run
    // above.
    EXPECT_EQ(health::max_health_value_bytes(), health::kDefaultMaxHealthValueBytes);
}

// A selection of many keys takes each leaf once, by the first key naming it.
TEST(HealthChecker, ASelectionOfManyKeys) {
    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(THREE_NODES));
    std::string rules = "s = select \"uptime\" as \"first\"";
    // None of these 40000 names occurs in the tree; they put distance between the two "uptime"
    // keys.
    for (int i = 0; i < 40000; ++i) rules += ", \"k" + std::to_string(i) + "\"";
    rules += ", \"uptime\" as \"second\", \"conns\" from SERVICE.STATISTICS; s;";
    Value r = checker.execute_queries(rules, TextSource::Text);
    const std::string json = r["debug_messages"].to_json();
    EXPECT_NE(json.find("first"), std::string::npos) << json;
    EXPECT_EQ(json.find("second"), std::string::npos) << json;
    // The last key of the list still selects its leaf, so a long list is not cut short.
    EXPECT_NE(json.find("conns"), std::string::npos) << json;
}

TEST(HealthChecker, RunFailures) {
    // Gives the text of what the call threw. The "no error" fallback turns a call that wrongly
    // succeeds into a readable mismatch.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    HealthChecker empty;
    EXPECT_EQ(message([&] { empty.execute_queries("a = 1;", TextSource::Text); }), "No Health Input Data available");

    HealthChecker checker;
    checker.set_health_input_data(tree_from_json(THREE_NODES));
    // An empty path is an error, unlike a call with no argument, which runs the built-in rules.
    EXPECT_EQ(message([&] { checker.execute(std::string()); }), "Wrong Query-file input for Health-Checker to execute");
    EXPECT_EQ(message([&] { checker.execute(std::string("/nonexistent/rules.txt")); }), "Wrong Health query source.");
    // Text without a statement fails with the same message as an unreadable file, while empty text
    // below has a message of its own.
    EXPECT_EQ(message([&] { checker.execute_queries("// only a comment\n", TextSource::Text); }),
              "Wrong Health query source.");
    EXPECT_EQ(message([&] { checker.execute_queries("", TextSource::Text); }), "No Input Query Source.");

    // Colouring is process-wide state, so it is saved here and put back after the checks that need
    // it on.
    bool was = terminal::color_enabled();
    terminal::enable_color(true);
    std::string red = message([&] { checker.set_health_input_data(Value::empty_map()); });
    EXPECT_EQ(red, terminal::styled("Wrong Input Data for HealthChecker", terminal::Style::fg_red, terminal::Off::reset));
    // Without this check the comparison above would also pass if both sides came out plain.
    EXPECT_NE(red.find('\x1b'), std::string::npos);
    terminal::enable_color(was);
    EXPECT_THROW(checker.set_health_input_data(Value(5)), ValueError);
    // The tree given earlier stays.
    EXPECT_TRUE(checker.has_health_input_data());
}

}  // namespace health_checker_test
}  // namespace zv
