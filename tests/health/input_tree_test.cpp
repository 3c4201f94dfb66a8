/*
 * Checks how raw per-node JSON becomes the tree that rules read, and the helpers around that step.
 * Raw data is re-keyed by a key plan into (name, type) tuple keys, hung under a path of text keys
 * such as SNAPSHOT000, SERVICE, STATISTICS, and then typed by h_eval, which turns leaf texts into
 * values and prunes what is absent. Trees are compared in printed form, so a change in key order
 * fails a test just as a change in content does. The final test runs these stages together through
 * create_health_input_from_sections.
 */
#include "lib/health/input_tree.h"

#include <gtest/gtest.h>

#include "lib/health/health_tree.h"
#include "lib/health/key_plans.h"
#include "lib/utils/json_reader.h"

namespace zv::health {
namespace input_tree_test {

// Three digits is a minimum width, not a limit: 7 becomes 007 while 1234 keeps its four digits.
// The text form drops surplus leading zeros before padding, so 0001 gives 001 and 000 stays 000.
TEST(SnapshotKey, PaddedToThreeDigits) {
    EXPECT_EQ(create_snapshot_key(0), "SNAPSHOT000");
    EXPECT_EQ(create_snapshot_key(7), "SNAPSHOT007");
    EXPECT_EQ(create_snapshot_key(12), "SNAPSHOT012");
    EXPECT_EQ(create_snapshot_key(123), "SNAPSHOT123");
    EXPECT_EQ(create_snapshot_key(1234), "SNAPSHOT1234");
    EXPECT_EQ(create_snapshot_key("0001", "SNAPSHOT"), "SNAPSHOT001");
    EXPECT_EQ(create_snapshot_key("000", "SNAPSHOT"), "SNAPSHOT000");
    // Twenty-three digits exceed a 64-bit integer, yet each one must survive into the key.
    EXPECT_EQ(create_snapshot_key("99999999999999999999999", "SNAPSHOT"), "SNAPSHOT99999999999999999999999");
}

// The worked shapes of the key plans: raw per-node data in, tree out.
TEST(MergeWithKeyPlan, WorkedShapes) {
    using namespace plan;
    struct Case {
        const char* name;
        const char* raw;
        KeyPlan key_plan;
        // Yes builds the plan's levels above a leaf that is met early. With No, the raw {"n1":
        // "x"} becomes a single ('n1', 'KEY') entry at the top, with no CLUSTER level.
        ForceNewKeys forced;
        const char* want;
    };
    // separator() moves down one raw level. After it, "test" names the NAMESPACE; without it,
    // LSCPU is named by the same raw key n1 as the NODE above it. cluster() uses up no raw level
    // and supplies C1 itself. named_by() takes the name from the first listed field that the
    // record has: "set_name" is missing, so "set" gives s1, the raw key "k" disappears, and the
    // fields remain as leaves.
    const Case cases[] = {
        {"per-node statistics", R"({"n1": {"a": 1}})", {cluster(), node()}, ForceNewKeys::Yes,
         "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('a', 'KEY'): 1}}}"},
        {"namespace level", R"({"n1": {"test": {"a": 1}}})", {cluster(), node(), separator(), level("NAMESPACE")},
         ForceNewKeys::Yes, "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('test', 'NAMESPACE'): {('a', 'KEY'): 1}}}}"},
        {"set named by its record's fields",
         R"({"n1": {"k": {"ns_name": "test", "set": "s1", "objects": 2}}})",
         {cluster(), node(), separator(), named_by("NAMESPACE", {"ns_name", "ns"}), named_by("SET", {"set_name", "set"})},
         ForceNewKeys::Yes,
         "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('test', 'NAMESPACE'): {('s1', 'SET'): {('ns_name', 'KEY'): 'test', "
         "('set', 'KEY'): 's1', ('objects', 'KEY'): 2}}}}}"},
        {"a single value named by the plan", R"({"n1": "5.1.0.3"})", {cluster(), node(), fixed("KEY", "version")},
         ForceNewKeys::Yes, "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('version', 'KEY'): '5.1.0.3'}}}"},
        {"without forcing a leaf stays a plain leaf", R"({"n1": "x"})", {cluster(), node()}, ForceNewKeys::No,
         "{('n1', 'KEY'): 'x'}"},
        {"a leading separator keeps the first raw level", R"({"MEM": {"n1": {"total": 4}}})",
         {separator(), cluster(), node()}, ForceNewKeys::Yes,
         "{'MEM': {('C1', 'CLUSTER'): {('n1', 'NODE'): {('total', 'KEY'): 4}}}}"},
        {"a nameless entry names a level by the node", R"({"n1": {"cpus": 8}})", {cluster(), node(), level("LSCPU")},
         ForceNewKeys::Yes, "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('n1', 'LSCPU'): {('cpus', 'KEY'): 8}}}}"},
        {"zero is a value", R"({"n1": {"a": 0}})", {cluster(), node()}, ForceNewKeys::Yes,
         "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('a', 'KEY'): 0}}}"},
    };
    for (const auto& c : cases) {
        // A new target for each case, because the call merges into what is already there.
        Value target = Value::empty_map();
        merge_dicts_with_new_tuple_keys(parse_json(c.raw), target, c.key_plan, c.forced);
        EXPECT_EQ(target.str(), c.want) << c.name;
    }
}

// A node that failed has an error object where its map of values would be. It has to arrive whole
// at the NODE level, message included, and not be opened or dropped.
TEST(MergeWithKeyPlan, ErrorObjectStoredUnderTheNodeLevel) {
    Value raw = Value::empty_map();
    raw["n1"] = Value::error("timed out");
    Value target = Value::empty_map();
    merge_dicts_with_new_tuple_keys(raw, target, {plan::cluster(), plan::node()});
    // Levels made by the plan are keyed by a (name, type) tuple, so a lookup by plain text would
    // miss them.
    auto key = [](const char* name, const char* type) { return Value::tuple(List{Value(name), Value(type)}); };
    const Value& stored = target.get(key("C1", "CLUSTER")).get(key("n1", "NODE"));
    ASSERT_TRUE(stored.is_error());
    EXPECT_EQ(stored.as_error().message, "timed out");
}

TEST(CreateHealthInputDict, EmptyResultsAddNothingAndEmptyNodesTypeAway) {
    KeyPlan p = {plan::cluster(), plan::node()};
    // Starts as None, not as a map; the first call must turn it into an empty map even though it
    // has nothing to add.
    Value tree;
    create_health_input_dict(Value::empty_map(), tree, p, {"SNAPSHOT000", "SERVICE", "STATISTICS"});
    EXPECT_EQ(tree.str(), "{}");
    create_health_input_dict(parse_json(R"({"n1": {}, "n2": {}})"), tree, p, {"SNAPSHOT000", "SERVICE", "STATISTICS"});
    EXPECT_EQ(tree.str(), "{'SNAPSHOT000': {'SERVICE': {'STATISTICS': {('C1', 'CLUSTER'): {('n1', 'NODE'): {}, "
                          "('n2', 'NODE'): {}}}}}}");
    // Pruning works from the bottom up: the empty n1 and n2 go, which empties C1, then STATISTICS,
    // and so on up to the root.
    EXPECT_EQ(h_eval(tree).str(), "{}");
}

// Rows made into trees of their own and joined in order give the tree that
// merging each row's result into it in turn gives, its order included.
TEST(CreateHealthInputDict, RowsJoinedLaterAsMergedInTurn) {
    using namespace plan;
    struct Row {
        const char* raw;
        KeyPlan key_plan;
        std::vector<std::string> path;
    };
    const KeyPlan nodes = {cluster(), node()};
    const KeyPlan namespaces = {cluster(), node(), separator(), level("NAMESPACE")};
    // The second and third groups make a leaf and a map meet under one key, in both orders: "test"
    // is a map, then a leaf, then a map again. Plain unions of maps would not show a difference
    // there.
    const std::vector<std::vector<Row>> cases = {
        {{R"({"n1": {"a": "1", "b": "2"}, "n2": {"a": "3"}})", nodes, {"S0", "SERVICE", "STATISTICS"}},
         {R"({"n3": {"a": "4"}, "n1": {"c": "5", "a": "6"}})", nodes, {"S0", "SERVICE", "STATISTICS"}},
         {R"({"n1": {"x": "7"}})", nodes, {"S0", "SERVICE", "CONFIG"}}},
        {{R"({"n1": {"test": {"a": "1"}}})", namespaces, {"S0", "NAMESPACE", "STATISTICS"}},
         {R"({"n1": {"test": "leaf", "bar": {"b": "2"}}})", namespaces, {"S0", "NAMESPACE", "STATISTICS"}},
         {R"({"n1": {"test": {"c": "3"}, "bar": {}}})", namespaces, {"S0", "NAMESPACE", "STATISTICS"}}},
        {{R"({"n1": null, "n2": "x"})", nodes, {"S0", "X"}},
         {R"({"n1": {"a": "1"}, "n2": {"b": "2"}})", nodes, {"S0", "X"}},
         {R"({})", nodes, {"S0", "Y"}},
         {R"({"n2": {}})", nodes, {"S0", "Y"}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Value merged, joined = Value::empty_map();
        for (const Row& row : cases[i]) {
            create_health_input_dict(parse_json(row.raw), merged, row.key_plan, row.path);
            // Each row gets its own part, built with no knowledge of earlier rows, so conflicts
            // between rows are settled only in merge_input_part.
            Value part = Value::empty_map();
            create_health_input_dict(parse_json(row.raw), part, row.key_plan, row.path);
            merge_input_part(std::move(part), joined);
        }
        // joined starts as an empty map and merged as None, which would print differently if no
        // row had added anything.
        if (merged.is_none()) merged = Value::empty_map();
        EXPECT_EQ(joined.str(), merged.str()) << "case " << i;
    }
}

TEST(HEval, TypesLeafTexts) {
    struct Case {
        Value in;
        std::string want;
    };
    // repr() puts quotes around texts, which shows whether a value was typed: "007" gives 7, but
    // 'inf', 'nan' and '1,024' stay texts, as does 1e999, which is too large for a double. A
    // trailing % is dropped even when no number precedes it, and tuple members are typed one by
    // one.
    const Case cases[] = {
        {Value("85%"), "85"},       {Value("TRUE"), "True"},    {Value("false"), "False"},
        {Value("N/E"), "None"},     {Value("1e3"), "1000.0"},   {Value("1,024"), "'1,024'"},
        {Value("007"), "7"},        {Value("-1.5"), "-1.5"},    {Value("inf"), "'inf'"},
        {Value("nan"), "'nan'"},    {Value("1e999"), "'1e999'"}, {Value("abc%"), "'abc'"},
        {Value("4.8.0.5"), "'4.8.0.5'"}, {Value("1.5."), "'1.5.'"}, {Value(".5"), "0.5"},
        {Value("5."), "5.0"},           {Value(" 2.5 "), "2.5"},   {Value("1.2e3"), "1200.0"},
        {Value::tuple({Value("1"), Value("x")}), "(1, 'x')"},
    };
    for (const auto& c : cases) EXPECT_EQ(h_eval_value(c.in).repr(), c.want) << c.in.repr();
}

// Removing "z" leaves "b" empty, so "b" goes too. Inside a list an absent item stays as None,
// which keeps the positions of the others.
TEST(HEval, RemovesAbsentLeavesAndEmptyMaps) {
    Value tree = parse_json(R"({"a": {"x": "N/E", "y": "1"}, "b": {"z": "n/e"}, "c": ["N/E", "2"]})");
    EXPECT_EQ(h_eval(tree).str(), "{'a': {'y': 1}, 'c': [None, 2]}");
}

// Adding b after a overwrites both the value and the flag of x, but x keeps its place ahead of y.
// finish() with no name appends nothing.
TEST(SavedList, OneEntryPerNameLastValueFirstPosition) {
    auto list = [](SavedEntries e) { return std::make_shared<const SavedEntries>(std::move(e)); };
    NodePtr a = Node::leaf(Value(1), list({{"x", Value(1), true}, {"y", Value(5), true}}));
    NodePtr b = Node::leaf(Value(2), list({{"x", Value(2), false}}));
    EXPECT_EQ(saved_to_value(SavedList().add(a.get()).add(b.get()).finish(std::nullopt, " ", Value(0))).str(),
              "[('x', 2, False), ('y', 5, True)]");
    // A name that is given but empty falls back to the second argument, here a blank.
    EXPECT_EQ(saved_to_value(SavedList().add(a.get()).finish(std::string(), " ", Value(9))).str(),
              "[('x', 1, True), ('y', 5, True), (' ', 9, True)]");
    // The closing entry follows the same rule: y already exists, so 9 replaces 5 in place.
    EXPECT_EQ(saved_to_value(SavedList().add(a.get()).finish(std::string("y"), " ", Value(9))).str(),
              "[('x', 1, True), ('y', 9, True)]");
    // Past a handful of names the lookup changes; the rule does not.
    SavedEntries many;
    // Names n0 to n19 come twice, the second time with a value 20 higher. So n19 ends at 39, and
    // n3 goes from 3 to 23 and then to -1 from the second list.
    for (int i = 0; i < 40; ++i) many.push_back({"n" + std::to_string(i % 20), Value(i), true});
    SavedPtr kept = SavedList().add_list(list(many)).add_list(list({{"n3", Value(-1), true}})).finish(std::nullopt, " ", Value());
    ASSERT_EQ(kept->size(), 20u);
    EXPECT_EQ((*kept)[3].name, "n3");
    EXPECT_EQ((*kept)[3].value, Value(-1));
    EXPECT_EQ((*kept)[19].value, Value(39));
}

// In a, b, b, a both reach two, but b does so at the third item and a only at the fourth. With a
// and b once each, a is first to reach one.
TEST(MajorityElement, FirstToReachTheHighestCount) {
    auto majority = [](std::vector<Value> values) {
        std::vector<const Value*> p;
        for (const auto& v : values) p.push_back(&v);
        return find_majority_element(p).repr();
    };
    EXPECT_EQ(majority({Value("a"), Value("b"), Value("b"), Value("a")}), "'b'");
    EXPECT_EQ(majority({Value("a"), Value("b")}), "'a'");
    EXPECT_EQ(majority({Value(1), Value(2), Value(2)}), "2");
    EXPECT_EQ(majority({}), "None");
}

// build, edition and node are separate raw sections whose single values land in one node map under
// the names version, edition and node-id. The texts "4" and "3" come out as numbers, so typing is
// part of this call.
TEST(KeyPlans, EveryComponentPathHasOneRowOrIsKeyedBySource) {
    Value tree = create_health_input_from_sections(parse_json(R"([{
      "METADATA": {"CLUSTER": {"build": {"n1": "5.1.0.3"}, "edition": {"n1": "Valorum"}, "node": {"n1": "BB9"}}},
      "SYSTEM": {"FREE": {"MEM": {"n1": {"total": "4"}}}, "IOSTAT": {"DEVICE_STAT": {"n1": {"sda": {"util": "3"}}}}}
    }])"));
    EXPECT_EQ(tree.str(),
              "{'SNAPSHOT000': {'METADATA': {'CLUSTER': {('C1', 'CLUSTER'): {('n1', 'NODE'): {('version', 'KEY'): "
              "'5.1.0.3', ('edition', 'KEY'): 'Valorum', ('node-id', 'KEY'): 'BB9'}}}}, 'SYSTEM': {'FREE': {'MEM': "
              "{('C1', 'CLUSTER'): {('n1', 'NODE'): {('total', 'KEY'): 4}}}}, 'IOSTAT': {'DEVICE_STAT': {('C1', "
              "'CLUSTER'): {('n1', 'NODE'): {('sda', 'DEVICE'): {('util', 'KEY'): 3}}}}}}}}");
    // A component without a plan is refused even when its data is empty.
    EXPECT_THROW(create_health_input_from_sections(parse_json(R"([{"SERVICE": {"NOPE": {}}}])")),
                 std::invalid_argument);
}

}  // namespace input_tree_test
}  // namespace zv::health
