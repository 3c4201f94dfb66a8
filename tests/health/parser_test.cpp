/*
 * Tests the rule language by running statements against a small tree and comparing the printed
 * outcome of the last one. Most tests are tables given to run_cases; a case passes results from
 * one statement to the next through variables. A value prints as a pair of the value and its saved
 * entries, a tree as nested (name, type) keys down to such pairs, and a failure as text that
 * starts with syntax, health or other. Two tests hold a HealthParser themselves to check state
 * kept between calls, and the last one feeds damaged statements to parse_statement_bytes.
 */
#include "lib/health/parser.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "tests/support/xorshift.h"

namespace zv::health {
namespace parser_test {

using testing::nodes_with_v;
using testing::run_statements;
using testing::THREE_NODES;
using testing::tree_from_json;

struct Case {
    const char* name;
    // Run in order. A statement before the last may fail without ending the case: after a failed
    // select into a, the case goes on to show that a is None.
    std::vector<std::string> statements;
    std::string want;  // what the last statement gave
};

// EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one failed.
void run_cases(const Value& tree, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(run_statements(tree, c.statements), c.want) << c.name;
}

// A failed assignment still defines its name. After a select that finds nothing, "a" alone gives
// None, whereas the never assigned "X" is read as the start of an assignment and runs out of
// tokens.
TEST(RuleLanguage, NamesConstantsAndErrors) {
    run_cases(tree_from_json(THREE_NODES), {
        {"a variable named alone shows its value", {"x = 5", "x"}, "(5, [])"},
        {"names are case-sensitive", {"x = 5", "X"}, "syntax: Syntax error : Insufficient tokens"},
        {"a component word is no name", {"SERVICE = 5"},
         "syntax: Syntax error at position 0 : COMPONENT 'SERVICE' at line 1, offset 0"},
        {"a reserved word in any case is no name", {"Select = 5"},
         "syntax: Syntax error at position 0 : SELECT 'Select' at line 1, offset 0"},
        {"other spellings are names", {"Service = 5", "Service"}, "(5, [])"},
        {"a signed operand", {"a = 10", "r = do a + -5"}, "(5, [])"},
        {"exponent floats", {"r = do 1.5e2 * 2"}, "(300.0, [])"},
        {"past 128 bits a number is a float", {"r = do 170141183460469231731687303715884105727 + 1"},
         "(1.7014118346046923e+38, [])"},
        {"constants are typed like leaves: 85%", {"r = \"85%\""}, "(85, [])"},
        {"constants are typed like leaves: TRUE", {"r = \"TRUE\""}, "(True, [])"},
        {"constants are typed like leaves: N/E", {"r = \"N/E\""}, "(None, [])"},
        {"constants are typed like leaves: 1e3", {"r = \"1e3\""}, "(1000.0, [])"},
        {"constants are typed like leaves: 1,024", {"r = \"1,024\""}, "('1,024', [])"},
        {"a zero divisor gives 0", {"r = do 5 / 0"}, "(0, [])"},
        {"division is on floats", {"r = do 5 / 2"}, "(2.5, [])"},
        {"mixed subtraction", {"r = do 7 - 2.5"}, "(4.5, [])"},
        {"percent of", {"r = do 80 %% 50"}, "(40.0, [])"},
        {"# starts no comment", {"# x = 5"}, "other: Unknown text '# x = 5'"},
        {"an unknown character quotes the rest", {"x = 5 @ 6"}, "other: Unknown text '@ 6'"},
        {"an unterminated string", {"x = \"abc"}, "other: Unknown text '\"abc'"},
        {"offsets count characters", {"x = \"\xc3\xa9\" \"b\""},
         "syntax: Syntax error at position 8 : STRING 'b' at line 1, offset 8"},
        {"lines are counted", {"x =\n\n 5 5"}, "syntax: Syntax error at position 8 : NUMBER '5' at line 3, offset 8"},
        {"a statement that ends early", {"r = do 1 +"}, "syntax: Syntax error : Insufficient tokens"},
        {"a failed assignment leaves the name absent", {"a = select \"nope\"", "a"}, "None"},
        {"an absent operand fails the operation",
         {"a = select \"nope\"", "b = 5", "r = do a + b"}, "health: Wrong operands for Binary operation."},
        {"and its result is absent too", {"a = select \"nope\"", "b = 5", "r = do a + b", "r"}, "None"},
        {"a snapshot variable", {"x = 5", "r = select \"uptime\" from x.SERVICE"},
         "syntax: Wrong snapshot component x"},
        {"an unknown operation word is no token", {"r = do FOO(x)"},
         "syntax: Syntax error at position 7 : NEW_VAR 'FOO' at line 1, offset 7"},
    });
}

// Each node has four statistics: uptime, cpu, my_cpu and conns. The sums tell which were picked:
// cpu and my_cpu together give 24, and ignoring uptime and both cpu names leaves conns, 10 + 10 +
// 12 = 32.
TEST(RuleLanguage, Selection) {
    Value tree = tree_from_json(THREE_NODES);
    // A LIKE pattern is wrapped in ^ and $ before it is compiled, so its error message quotes the
    // wrapped text and counts positions in it: "(" is reported as '^($' at position 3. Saved
    // entries gain the names of the levels an aggregate folds away, so fd becomes n1/fd, and FIRST
    // keeps the entries of all three nodes although it returns only one value.
    run_cases(tree, {
        {"one leaf per node", {"r = select \"uptime\" from SERVICE.STATISTICS"},
         "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('uptime', 'KEY'): (100, [])}, ('n2', 'NODE'): {('uptime', 'KEY'): "
         "(200, [])}, ('n3', 'NODE'): {('uptime', 'KEY'): (300, [])}}}"},
        {"LIKE is anchored at both ends", {"r = select like(\"cpu.*\") from SERVICE.STATISTICS", "s = do COUNT_ALL(r)"},
         "{('C1', 'CLUSTER'): (3, [])}"},
        {"so cpu.* misses my_cpu", {"r = select like(\"cpu.*\") as \"c\" from SERVICE.STATISTICS", "r"},
         "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('c', 'KEY'): (5, [])}, ('n2', 'NODE'): {('c', 'KEY'): (6, [])}, "
         "('n3', 'NODE'): {('c', 'KEY'): (7, [])}}}"},
        {"and .*cpu finds it", {"r = select like(\".*cpu\") from SERVICE.STATISTICS", "s = do SUM(r)"},
         "{('C1', 'CLUSTER'): (24.0, [])}"},
        {"a LIKE pattern that does not compile", {"r = select like(\"(\") from SERVICE"},
         "other: Invalid pattern '^($' in LIKE: missing closing parenthesis at position 3"},
        {"an empty AS counts as none", {"r = select \"uptime\" as \"\" from SERVICE.STATISTICS", "s = do SUM(r)"},
         "{('C1', 'CLUSTER'): (600.0, [])}"},
        {"* with IGNORE", {"r = select * from SERVICE.STATISTICS ignore \"uptime\", like(\".*cpu.*\")", "s = do SUM(r)"},
         "{('C1', 'CLUSTER'): (32.0, [])}"},
        {"SAVE saves the leaf under its own name", {"r = select \"conns\" from SERVICE.STATISTICS save", "r"},
         "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('conns', 'KEY'): (10, [('conns', 10, True)])}, ('n2', 'NODE'): "
         "{('conns', 'KEY'): (10, [('conns', 10, True)])}, ('n3', 'NODE'): {('conns', 'KEY'): (12, [('conns', 12, "
         "True)])}}}"},
        {"values selected from CONFIG are saved unformatted",
         {"r = select \"proto-fd-max\" from SERVICE.CONFIG save as \"fd\"", "s = do FIRST(r)"},
         "{('C1', 'CLUSTER'): (15000, [('n1/fd', 15000, False), ('n2/fd', 15000, False), ('n3/fd', 1000, False)])}"},
        {"a path that stops at a component merges its sub-components",
         {"r = select \"uptime\", \"proto-fd-max\" from SERVICE", "s = do COUNT_ALL(r)"},
         "{('C1', 'CLUSTER'): (6, [])}"},
        {"the path may skip text levels", {"r = select \"objects\" from STATISTICS", "s = do SUM(r)"},
         "{('C1', 'CLUSTER'): (21.0, [])}"},
        {"nothing matches", {"r = select \"nope\" from SERVICE"},
         "health: Wrong input for select operation, Nothing matches with input keys."},
        {"a name missing below a map leaves the map's other names found",
         {"a = select \"nope\" from SERVICE.STATISTICS", "r = select \"nope\", \"uptime\" from SERVICE.STATISTICS",
          "s = do SUM(r)"},
         "{('C1', 'CLUSTER'): (600.0, [])}"},
    });
}

// The names a parser found below the maps of one tree are not those of the
// next tree it is given.
TEST(RuleLanguage, AnotherTreeIsSearchedAfresh) {
    // One parser serves both trees on purpose; a new parser would have nothing left over from the
    // first.
    HealthParser parser;
    parser.set_health_data(from_value(tree_from_json(R"([{"SERVICE": {"STATISTICS": {"n1": {"v": 1}}}}])")));
    // This search has to fail first: it makes the parser learn that no "w" lies below this map.
    EXPECT_EQ(run_statements(parser, {"r = select \"w\" from SERVICE.STATISTICS"}),
              "health: Wrong input for select operation, Nothing matches with input keys.");
    // The new tree has the same path and node but holds "w", so anything remembered from the first
    // tree would wrongly report no match.
    parser.set_health_data(from_value(tree_from_json(R"([{"SERVICE": {"STATISTICS": {"n1": {"w": 2}}}}])")));
    EXPECT_EQ(run_statements(parser, {"r = select \"w\" from SERVICE.STATISTICS", "s = do FIRST(r)"}),
              "{('C1', 'CLUSTER'): (2, [])}");
}

// The value of v tells the snapshots apart: 1, 2 and 3 for SNAPSHOT000 to SNAPSHOT002.
TEST(RuleLanguage, SnapshotsInThePath) {
    Value tree = tree_from_json(R"([{"SERVICE": {"STATISTICS": {"n1": {"v": 1}}}},
                                    {"SERVICE": {"STATISTICS": {"n1": {"v": 2}}}},
                                    {"SERVICE": {"STATISTICS": {"n1": {"v": 3}}}}])");
    // Snapshot numbers in a path are padded as the tree's keys are, so SNAPSHOT1 finds
    // SNAPSHOT001. Without ALL the snapshot is no level of the result; with it, a SNAPSHOT level
    // is added that group by can name.
    run_cases(tree, {
        {"the last snapshot by default", {"r = select \"v\"", "s = do FIRST(r)"}, "{('C1', 'CLUSTER'): (3, [])}"},
        {"SNAPSHOT0 is the first", {"r = select \"v\" from SNAPSHOT0.SERVICE.STATISTICS", "s = do FIRST(r)"},
         "{('C1', 'CLUSTER'): (1, [])}"},
        {"SNAPSHOT1 and SNAPSHOT001 name one snapshot",
         {"a = select \"v\" from SNAPSHOT1.SERVICE", "b = select \"v\" from SNAPSHOT001.SERVICE",
          "r = do a == b", "s = do AND(r)"},
         "{('C1', 'CLUSTER'): (True, [])}"},
        {"ALL adds a snapshot level", {"r = select \"v\" from ALL.SERVICE", "s = group by SNAPSHOT do COUNT(r)"},
         "{('SNAPSHOT000', 'SNAPSHOT'): (1, []), ('SNAPSHOT001', 'SNAPSHOT'): (1, []), ('SNAPSHOT002', 'SNAPSHOT'): "
         "(1, [])}"},
    });
}

// The same data gives different counts: COUNT over the cluster sees 3 nodes, while COUNT_ALL sees
// 3 * 4 = 12 leaves.
TEST(RuleLanguage, GroupsAndAggregates) {
    Value tree = tree_from_json(THREE_NODES);
    // Binary operations pair leaves by key. uptime lies right under a node and objects under a
    // namespace, so ON COMMON leaves three empty node maps, and an assertion over those has
    // nothing to check and gives no record. APPLY_TO_ALL needs no matching keys: even the smallest
    // uptime, 100, exceeds the largest conns, 12. SPLIT without a separator drops empty pieces;
    // with one it keeps them, so "a,,b" gives three items.
    run_cases(tree, {
        {"COUNT over the cluster counts nodes", {"r = select \"uptime\" from SERVICE.STATISTICS", "s = do COUNT(r)"},
         "{('C1', 'CLUSTER'): (3, [])}"},
        {"COUNT_ALL counts leaves", {"r = select * from SERVICE.STATISTICS", "s = do COUNT_ALL(r)"},
         "{('C1', 'CLUSTER'): (12, [])}"},
        {"grouped by namespace", {"r = select \"objects\" from NAMESPACE.STATISTICS",
                                  "s = group by CLUSTER, NAMESPACE do SUM(r)"},
         "{('C1', 'CLUSTER'): {('test', 'NAMESPACE'): (9.0, []), ('bar', 'NAMESPACE'): (12.0, [])}}"},
        {"regrouping keeps the levels above below",
         {"r = select \"objects\" from NAMESPACE.STATISTICS", "g = group by NAMESPACE r", "s = do FIRST(g)"},
         "{('test', 'NAMESPACE'): {('C1', 'CLUSTER'): (1, [])}, ('bar', 'NAMESPACE'): {('C1', 'CLUSTER'): (2, [])}}"},
        {"an aggregate over a single value", {"x = 5", "s = do SUM(x)"},
         "health: Wrong Input Data  for Aggregation Operation"},
        {"a group-by whose level some paths lack",
         {"a = select \"uptime\" from SERVICE.STATISTICS", "g = group by NAMESPACE a"},
         "health: Wrong group id NAMESPACE for group by operation."},
        {"invalid ids for an aggregation", {"a = select \"uptime\" from SERVICE.STATISTICS",
                                            "s = group by NAMESPACE do SUM(a)"},
         "health: Wrong group id NAMESPACE for group by operation."},
        {"binary operations need matching keys",
         {"a = select \"uptime\" from SERVICE.STATISTICS", "b = select \"objects\" from NAMESPACE.STATISTICS",
          "r = do a + b"},
         "health: Wrong operands with non-matching keys for Binary operation."},
        {"ON COMMON keeps the shared keys",
         {"a = select \"uptime\" from SERVICE.STATISTICS", "b = select \"objects\" from NAMESPACE.STATISTICS",
          "r = do a + b on common"},
         "{('C1', 'CLUSTER'): {('n1', 'NODE'): {}, ('n2', 'NODE'): {}, ('n3', 'NODE'): {}}}"},
        {"an assertion over maps without leaves makes no record",
         {"a = select \"uptime\" from SERVICE.STATISTICS", "b = select \"objects\" from NAMESPACE.STATISTICS",
          "r = do a + b on common", "ASSERT(r, true, \"f\", \"OPERATIONS\", WARNING)"},
         "none"},
        {"a tree and a constant", {"a = select \"uptime\" from SERVICE.STATISTICS", "r = do a > 150", "s = do OR(r)"},
         "{('C1', 'CLUSTER'): (True, [])}"},
        {"operations leave their operands alone",
         {"a = select \"uptime\" from SERVICE.STATISTICS", "r = do a * 2", "s = do SUM(a)"},
         "{('C1', 'CLUSTER'): (600.0, [])}"},
        {"EQUAL", {"a = select \"conns\" from SERVICE.STATISTICS", "s = do EQUAL(a)"}, "{('C1', 'CLUSTER'): (False, [])}"},
        {"VALUE_UNIFORM", {"a = select \"conns\" from SERVICE.STATISTICS", "s = do VALUE_UNIFORM(a)"},
         "{('C1', 'CLUSTER'): (True, [])}"},
        {"MAX and MIN are floats", {"a = select \"conns\" from SERVICE.STATISTICS", "s = do MAX(a)"},
         "{('C1', 'CLUSTER'): (12.0, [])}"},
        {"an aggregate with SAVE saves its result under a blank",
         {"a = select \"conns\" from SERVICE.STATISTICS save", "s = do MIN(a) save"},
         "{('C1', 'CLUSTER'): (10.0, [('n1/conns', 10, True), ('n2/conns', 10, True), ('n3/conns', 12, True), (' ', "
         "10.0, True)])}"},
        {"APPLY_TO_ALL compares with every leaf of the other tree",
         {"a = select \"uptime\" from SERVICE.STATISTICS", "b = select \"conns\" from SERVICE.STATISTICS",
          "r = do APPLY_TO_ALL(a, >, b)", "s = do AND(r)"},
         "{('C1', 'CLUSTER'): (True, [])}"},
        {"APPLY_TO_ANY with IN", {"a = \"on\"", "b = \"is on\"", "r = do APPLY_TO_ANY(a, IN, b)"}, "(True, [])"},
        {"SPLIT at white space", {"r = do SPLIT(\" a  b \")"}, "(['a', 'b'], [])"},
        {"SPLIT at a text", {"r = do SPLIT(\"a,,b\", \",\")"}, "(['a', '', 'b'], [])"},
        {"UNIQUE", {"r = do UNIQUE(\"abca\")"}, "(False, [])"},
        {"a map as a simple parameter", {"a = select \"uptime\" from SERVICE.STATISTICS", "r = do SPLIT(\"x\", a)"},
         "syntax: Syntax error at position 18 : VAR 'a' at line 1, offset 18"},
    });
}

// SUM gives a float even for whole numbers, and a text among them is passed over: "a", 2 and 3
// give 5.0.
TEST(RuleLanguage, FoldsOverMixedValues) {
    run_cases(tree_from_json(nodes_with_v({"\"a\"", "2", "3"})),
              {{"SUM skips what does not add", {"r = select \"v\"", "s = do SUM(r)"}, "{('C1', 'CLUSTER'): (5.0, [])}"}});
    // A total of zero makes the average None, not 0, even though both nodes have a value.
    run_cases(tree_from_json(nodes_with_v({"0", "0"})),
              {{"AVG of a zero total is absent", {"r = select \"v\"", "s = do AVG(r)"}, "{('C1', 'CLUSTER'): (None, [])}"}});
    run_cases(tree_from_json(nodes_with_v({"2.5", "3.5"})),
              {{"AVG", {"r = select \"v\"", "s = do AVG(r)"}, "{('C1', 'CLUSTER'): (3.0, [])}"}});
}

// Lists are sorted before they are compared, so order does not matter between items that sort
// differently. 1 and true sort alike and keep their given order; the sorted lists then compare 1
// with true, which are unequal because their kinds differ.
TEST(RuleLanguage, EqualComparesListsAsSortedLists) {
    struct ListCase {
        const char* name;
        // One JSON text per node, so the number of entries is also the number of nodes.
        std::vector<std::string> values;
        const char* want;
    };
    const ListCase cases[] = {
        {"in any order", {"[2, 1, 3]", "[1, 3, 2]", "[3, 2, 1]"}, "True"},
        {"of other items", {"[1, 2]", "[1, 3]"}, "False"},
        {"items that sort alike keep their order", {"[1, true]", "[true, 1]"}, "False"},
        {"and so are equal in it", {"[1, true]", "[1, true]"}, "True"},
        {"lists of lists in any order", {"[[\"a\", 1], [\"b\", 2]]", "[[\"b\", 2], [\"a\", 1]]"}, "True"},
        {"and of other lists", {"[[\"a\", 1], [\"b\", 2]]", "[[\"b\", 2], [\"a\", 2]]"}, "False"},
        {"whole numbers and fractions of one value", {"[1, 2, 3]", "[3.0, 1.0, 2.0]"}, "True"},
        {"and of others", {"[1, 2, 3]", "[3.0, 1.5, 2.0]"}, "False"},
        {"empty lists", {"[]", "[]"}, "True"},
        {"a list and a text", {"[1]", "\"1\""}, "False"},
        {"a list and an empty list", {"[1]", "[]"}, "False"},
    };
    for (const auto& c : cases) {
        // EQUAL folds the nodes into one answer for the cluster, so only True or False varies in
        // the expected text.
        std::string want = std::string("{('C1', 'CLUSTER'): (") + c.want + ", [])}";
        run_cases(tree_from_json(nodes_with_v(c.values)), {{c.name, {"r = select \"v\"", "s = do EQUAL(r)"}, want}});
    }
}

// Two separate SAVEs matter here. SAVE on the select makes the offending leaf appear, as in n3/v;
// SAVE on the operation adds the value compared against, named Majority Value or Expected Value.
// With only the second, the offender is not listed.
TEST(RuleLanguage, ComplexOperations) {
    // The operator states what should hold, and True means that some value breaks it. The majority
    // of 1, 1, 2 is 1, and n3 with 2 is not equal to it; in the second case 2 < 2 fails.
    run_cases(tree_from_json(nodes_with_v({"1", "1", "2"})),
              {{"NO_MATCH with MAJORITY and SAVE", {"r = select \"v\" save", "s = do NO_MATCH(r, ==, MAJORITY) save"},
                "{('C1', 'CLUSTER'): (True, [('n3/v', 2, True), ('Majority Value', 1, True)])}"},
               {"NO_MATCH with an expected value", {"r = select \"v\"", "s = do NO_MATCH(r, <, 2) save"},
                "{('C1', 'CLUSTER'): (True, [('Expected Value', 2, True)])}"}});
    // a and b both occur twice, but b reaches two first, so b is the majority and the outer values
    // break the rule.
    run_cases(tree_from_json(nodes_with_v({"\"a\"", "\"b\"", "\"b\"", "\"a\""})),
              {{"the majority of a, b, b, a is b", {"r = select \"v\"", "s = do NO_MATCH(r, ==, MAJORITY) save"},
                "{('C1', 'CLUSTER'): (True, [('Majority Value', 'b', True)])}"}});
    // With the population deviation, no value among n can lie more than sqrt(n - 1) deviations
    // from the mean. Two nodes reach at most 1, so a multiplier of 3 finds nothing however far
    // apart they are.
    run_cases(tree_from_json(nodes_with_v({"10", "100"})),
              {{"SD_ANOMALY over two nodes", {"r = select \"v\"", "s = do SD_ANOMALY(r, ==, 3)"},
                "{('C1', 'CLUSTER'): (False, [])}"}});
    // Nine 10s and one 100 have mean 19 and population deviation 27, which puts 100 exactly on 19
    // + 3 * 27. A value on the bound is no anomaly.
    run_cases(tree_from_json(nodes_with_v({"10", "10", "10", "10", "10", "10", "10", "10", "10", "100"})),
              {{"SD_ANOMALY: the bound is inside", {"r = select \"v\"", "s = do SD_ANOMALY(r, ==, 3)"},
                "{('C1', 'CLUSTER'): (False, [])}"}});
    // Eleven 10s and one 1000 have mean 92.5 and population deviation about 273.6, so the upper
    // bound is about 913 and 1000 lies outside. Twelve nodes are used because ten could not get
    // past three deviations. A multiplier of 0 counts as missing input and is an error.
    run_cases(tree_from_json(nodes_with_v({"10", "10", "10", "10", "10", "10", "10", "10", "10", "10", "10", "1000"})),
              {{"SD_ANOMALY: an outlier", {"r = select \"v\" save", "s = do SD_ANOMALY(r, ==, 3)"},
                "{('C1', 'CLUSTER'): (True, [('n12/v', 1000, True)])}"},
               {"SD_ANOMALY without a multiplier", {"r = select \"v\"", "s = do SD_ANOMALY(r, ==, 0)"},
                "health: Insufficient input for SD_ANOMALY operation  for Complex Operation"}});
    // A single element has nothing to be compared with, so its result is absent and not False.
    run_cases(tree_from_json(nodes_with_v({"5"})),
              {{"DIFF of one element", {"r = select \"v\"", "s = do DIFF(r, >, 1)"},
                "{('C1', 'CLUSTER'): {('n1/v', 'KEY'): (None, None)}}"}});
    // 5 and 9 differ by 4, which is more than 3, so n1 and n2 are both marked. 9 and 6 differ by
    // exactly 3, so n3 stays False, and n2 keeps its mark from the other pair.
    run_cases(tree_from_json(nodes_with_v({"5", "9", "6"})),
              {{"DIFF marks both ends of a wide pair", {"r = select \"v\"", "s = do DIFF(r, >, 3)"},
                "{('C1', 'CLUSTER'): {('n1/v', 'KEY'): (True, []), ('n2/v', 'KEY'): (True, []), ('n3/v', 'KEY'): "
                "(False, [])}}"}});
}

// The second argument of ASSERT is the value each leaf should have, so ASSERT(r, false, ...) fails
// where r is true. With a > 10 only n3, at 12 connections, fails.
TEST(RuleLanguage, Assertions) {
    Value tree = tree_from_json(THREE_NODES);
    // A tree that passes still gives a record, with Success True and no keys, while a single value
    // that passes gives none. A key is paired with its saved entries, or with None if nothing was
    // saved. The category is split at dots and put in upper case, and CRITICAL, WARNING and INFO
    // become 0, 1 and 2. The condition is grouped by CLUSTER and NODE, so it applies to a whole
    // node: u < 250 is false on n3 (300), so its failure is passed over, while c > 250 holds there
    // and reports it.
    run_cases(tree, {
        {"a failing tree assertion lists the failing keys",
         {"a = select \"conns\" from SERVICE.STATISTICS save", "r = do a > 10",
          "ASSERT(r, false, \"too many\", \"operations.limits\", INFO, \"d\", \"s\")"},
         "{'Failmsg': 'too many', 'Description': 'd', 'Successmsg': 's', 'Keys': [('C1/n3/conns', [('conns', 12, "
         "True)])], 'Category': ['OPERATIONS', 'LIMITS'], 'Level': 2, 'Success': False}"},
        {"a passing one", {"a = select \"conns\" from SERVICE.STATISTICS", "r = do a > 100",
                           "ASSERT(r, false, 1, \"OPERATIONS\", CRITICAL)"},
         "{'Failmsg': '1', 'Description': None, 'Successmsg': None, 'Keys': [], 'Category': ['OPERATIONS'], 'Level': 0, "
         "'Success': True}"},
        {"a single value that holds makes no record", {"x = 5", "ASSERT(x, 5, \"f\", \"A\", WARNING)"}, "none"},
        {"one that does not", {"x = 5", "ASSERT(x, 6, \"f\", \"A\", WARNING)"},
         "{'Failmsg': 'f', 'Description': None, 'Successmsg': None, 'Keys': [], 'Category': ['A'], 'Level': 1, "
         "'Success': False}"},
        {"absent data", {"a = select \"nope\"", "ASSERT(a, 5, \"f\", \"A\", WARNING)"},
         "health: Wrong Input Data for ASSERT operation."},
        {"a condition that holds nowhere skips the assertion",
         {"a = select \"conns\" from SERVICE.STATISTICS", "r = do a > 10",
          "ASSERT(r, false, \"f\", \"A\", INFO, \"d\", \"s\", a > 100)"},
         "none"},
        {"keys where the condition does not hold pass",
         {"a = select \"conns\" from SERVICE.STATISTICS", "u = select \"uptime\" from SERVICE.STATISTICS",
          "r = do a > 10", "c = do u < 250", "c = group by CLUSTER, NODE do OR(c)",
          "ASSERT(r, false, \"f\", \"A\", INFO, \"d\", \"s\", c)"},
         "{'Failmsg': 'f', 'Description': 'd', 'Successmsg': 's', 'Keys': [], 'Category': ['A'], 'Level': 2, "
         "'Success': True}"},
        {"and keys where it holds are checked",
         {"a = select \"conns\" from SERVICE.STATISTICS", "u = select \"uptime\" from SERVICE.STATISTICS",
          "r = do a > 10", "c = group by CLUSTER, NODE do MAX(u)",
          "ASSERT(r, false, \"f\", \"A\", INFO, \"d\", \"s\", c > 250)"},
         "{'Failmsg': 'f', 'Description': 'd', 'Successmsg': 's', 'Keys': [('C1/n3/conns', None)], 'Category': ['A'], "
         "'Level': 2, 'Success': False}"},
        {"an absent condition is no condition",
         {"a = select \"conns\" from SERVICE.STATISTICS", "c = select \"nope\"", "r = do a > 10",
          "ASSERT(r, false, \"f\", \"A\", INFO, \"d\", \"s\", c)"},
         "{'Failmsg': 'f', 'Description': 'd', 'Successmsg': 's', 'Keys': [('C1/n3/conns', None)], 'Category': ['A'], "
         "'Level': 2, 'Success': False}"},
    });
}

TEST(RuleLanguage, VariablesAreSharedNotCopied) {
    HealthParser parser;
    parser.set_health_data(from_value(tree_from_json(THREE_NODES)));
    parser.parse("a = select \"uptime\" from SERVICE.STATISTICS");
    parser.parse("b = a");
    // Compares addresses, not contents: b = a must make both names refer to one node, which a copy
    // of equal value would not satisfy. Operations therefore must not change their operands in
    // place, or the other name would change too.
    EXPECT_EQ(parser.vars().at("a").get(), parser.vars().at("b").get());
    StatementResult shown = parser.parse("a");
    // Showing a variable also hands out the stored node itself. This has to run before the cache
    // is cleared, while "a" can still be looked up.
    EXPECT_EQ(shown.value.get(), parser.vars().at("a").get());
    parser.clear_health_cache();
    EXPECT_TRUE(parser.vars().empty());
}

// Arbitrary bytes as a statement: the entry point the fuzzing work drives.
TEST(RuleLanguage, ArbitraryBytesNeverCrash) {
    // Valid or nearly valid statements, so that edited ones still get past the tokenizer into
    // selection, grouping, assertions and the complex operations. The last one holds a LIKE
    // pattern with an unclosed bracket.
    const std::vector<std::string> seeds = {
        "r = select \"uptime\", like(\"c.*\") as \"x\" from SNAPSHOT0.SERVICE ignore \"y\" save as \"z\"",
        "r = group by CLUSTER, NODE do NO_MATCH(a, ==, MAJORITY) save",
        "ASSERT(a, true, \"f\", \"C.D\", WARNING, \"d\", \"s\", n > 3)",
        "r = do APPLY_TO_ALL(a, IN, a)", "r = do DIFF(a, >=, -1.5e3) save", "r = group by KEY a",
        "r = do SPLIT(\"x y\", \" \")", "r = select LIKE(\"[\") from ALL"};
    // A fixed seed makes each run try the same statements, so a crash can be repeated.
    test::XorShift next(0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < 20000; ++i) {
        std::string s = seeds[next() % seeds.size()];
        // 0 to 5 edits; with 0 the seed statement goes in unchanged.
        int edits = static_cast<int>(next() % 6);
        // Erasing can empty the string, and the remainder by s.size() below would then divide by
        // zero.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            // Always below the size, as erase and insert throw on a position past the end.
            size_t at = next() % s.size();
            switch (next() % 3) {
                case 0: s[at] = static_cast<char>(next() & 0xFF); break;
                // Removes 1 to 4 bytes; near the end, erase stops at the last byte.
                case 1: s.erase(at, 1 + next() % 4); break;
                // Splices in the first 0 to 11 bytes of some seed, which puts keywords and quotes
                // in places where the grammar does not expect them.
                default: s.insert(at, seeds[next() % seeds.size()].substr(0, next() % 12)); break;
            }
        }
        parse_statement_bytes(s);
    }
    std::string all_bytes;
    // Built byte by byte so that the zero byte is included; a string made from a C literal would
    // end there. The counter is an int because an unsigned char would wrap before reaching 256 and
    // never end the loop.
    for (int c = 0; c < 256; ++c) all_bytes.push_back(static_cast<char>(c));
    parse_statement_bytes(all_bytes);
    // 100000 open parentheses: a parser that recursed once for each would risk running out of
    // stack.
    parse_statement_bytes(std::string(100000, '('));
    // A single string token of one mebibyte, properly closed, tests length rather than bad syntax.
    parse_statement_bytes(std::string("x = \"") + std::string(1 << 20, 'a') + "\"");
    // No result is checked. The test passes by getting here; a crash or an escaping exception is
    // what fails it.
    SUCCEED();
}

}  // namespace parser_test
}  // namespace zv::health
