/*
 * Checks how a server build is matched to a JSON schema file, what the handler reads from that
 * schema, and how names from several schemas are merged. A handler is asked by context path for
 * subcontexts, parameters and value types. The SchemaDir tests use a small schema written for
 * them, where each entry exercises one parsing rule; the ShippedSchemas tests and the merge test
 * load the real files from the build tree. A schema that cannot be loaded gives empty answers, not
 * exceptions.
 */
#include "lib/live_cluster/client/config_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "lib/live_cluster/client/client_context.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/text.h"
#include "tests/support/process.h"

namespace zv {
namespace config_handler_test {

namespace fs = std::filesystem;

TEST(SchemaChoice, NewestNotAboveBuildElseOldest) {
    std::vector<std::string> files = {"5.7.0.json", "6.0.0.json", "7.1.0.json", "README"};
    EXPECT_EQ(choose_schema_file(files, "7.1.0.4"), "7.1.0.json");
    EXPECT_EQ(choose_schema_file(files, "6.4.0.1"), "6.0.0.json");
    EXPECT_EQ(choose_schema_file(files, "5.6.0"), "5.7.0.json");
    EXPECT_EQ(choose_schema_file(files, "9.0"), "7.1.0.json");
    EXPECT_EQ(choose_schema_file({"notes.txt"}, "7.0"), "");
}

// Gives each test a fresh directory with two schemas: a valid 7.0.0 and an 8.0.0 that does not
// parse. The build a test passes decides which of them it gets.
class SchemaDir : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from writing to, or
        // removing, each other's directory.
        dir_ = fs::path(testing::TempDir()) / ("zv_schema_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "7.0.0.json") << R"({
          "properties": {
            "service": {"type": "object", "properties": {
               "proto-fd-max": {"type": "integer", "minimum": 0, "maximum": 10, "default": 5, "dynamic": true},
               "node-id": {"type": "string", "dynamic": false},
               "broken-int": {"type": "integer", "minimum": 0, "dynamic": true},
               "no-dynamic": {"type": "boolean"},
               "weird": {"type": "number", "dynamic": true},
               "level": {"enum": ["info", "INFO", "debug", "DEBUG"], "dynamic": true},
               "hosts": {"type": "array", "items": {"type": "string"}, "dynamic": true},
               "alt": {"oneOf": [{"description": "none"}, {"type": "boolean", "dynamic": true}]}
            }},
            "namespaces": {"type": "array", "items": {"type": "object", "properties": {
               "default-ttl": {"type": "integer", "minimum": 0, "maximum": 100, "dynamic": true},
               "storage-engine": {"oneOf": [
                   {"type": "object", "properties": {"type": {"enum": ["memory"], "dynamic": false}}},
                   {"type": "object", "properties": {"defrag-lwm-pct": {"type": "integer", "minimum": 1, "maximum": 99, "dynamic": true}}}
               ]}
            }}},
            "xdr": {"type": "object", "properties": {
               "dcs": {"type": "array", "items": {"type": "object", "properties": {
                  "namespaces": {"type": "array", "items": {"type": "object", "properties": {
                     "ship-bins": {"type": "array", "items": {"type": "string"}, "dynamic": true},
                     "ignore-sets": {"type": "array", "items": {"type": "string"}, "dynamic": false}
                  }}}
               }}}
            }}
          }
        })";
        // Builds from 8.0.0 up select this file, which is how a test reaches the parse failure.
        std::ofstream(dir_ / "8.0.0.json") << "{ not json";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(SchemaDir, ContextsParamsAndTypes) {
    JsonDynamicConfigHandler h(dir_.string(), "7.2.0.1");
    ASSERT_TRUE(h.init_successful());
    using P = std::vector<std::string>;
    // Names of arrays come back in the singular: "namespaces" is asked for as "namespace", "dcs"
    // as "dc", and "ship-bins" is listed as "ship-bin". Paths passed in must use the singular as
    // well.
    EXPECT_EQ(h.get_subcontext({}), (P{"service", "namespace", "xdr"}));
    EXPECT_EQ(h.get_subcontext({"namespace"}), (P{"storage-engine"}));
    EXPECT_EQ(h.get_subcontext({"xdr"}), (P{"dc"}));
    // By default only dynamic parameters are listed; passing false adds static ones such as
    // ignore-set.
    EXPECT_EQ(h.get_params({"xdr", "dc", "namespace"}), (P{"ship-bin"}));
    EXPECT_EQ(h.get_params({"xdr", "dc", "namespace"}, false), (P{"ship-bin", "ignore-set"}));
    // The alternatives under oneOf are searched together: defrag-lwm-pct comes from the second
    // one, while "type" from the first is static and stays hidden.
    EXPECT_EQ(h.get_params({"namespace", "storage-engine"}), (P{"defrag-lwm-pct"}));
    // storage-engine is both a subcontext and, once static parameters are included, a parameter of
    // its namespace.
    EXPECT_EQ(h.get_params({"namespace"}, false), (P{"default-ttl", "storage-engine"}));
    EXPECT_TRUE(h.get_subcontext({"nothere"}).empty());
    EXPECT_TRUE(h.get_params({"nothere"}).empty());

    // The answer has one entry per name asked for, in the same order. A name the schema lacks, an
    // integer without a maximum or an entry without "dynamic" gets a null type, so check the
    // pointer before using it.
    auto types = h.get_types({"service"}, {"proto-fd-max", "no-such-param", "broken-int", "no-dynamic", "level",
                                           "hosts", "alt"});
    ASSERT_EQ(types.size(), 7u);
    EXPECT_EQ(types[0].second->text(), "Int(min: 0, max: 10)");
    EXPECT_TRUE(*types[0].second == IntConfigType(0, 10, true, Value(5)));
    EXPECT_EQ(types[1].first, "no-such-param");
    EXPECT_FALSE(types[1].second);
    EXPECT_FALSE(types[2].second);
    EXPECT_FALSE(types[3].second);
    // Enum values that differ only in case are folded into one and sorted: info, INFO, debug,
    // DEBUG become debug, info.
    EXPECT_EQ(types[4].second->text(), "Enum([debug, info])");
    // An array of strings is typed by its items, and a oneOf by the alternative that has a usable
    // type.
    EXPECT_EQ(types[5].second->text(), "String");
    EXPECT_EQ(types[6].second->text(), "Boolean");
    try {
        // An unsupported type is not treated like an incomplete entry: it throws instead of giving
        // a null type.
        h.get_types({"service"}, {"weird"});
        FAIL();
    } catch (const ConfigTypeError& e) {
        EXPECT_STREQ(e.what(), "ConfigTypeFactory does not support type: number");
    }
}

TEST_F(SchemaDir, BadOrMissingSchemaGivesEmptyAnswers) {
    JsonDynamicConfigHandler bad(dir_.string(), "8.1.0");
    EXPECT_FALSE(bad.init_successful());
    EXPECT_TRUE(bad.get_subcontext({}).empty());
    // Without a schema the list itself is empty; there is no null entry for "x", so callers cannot
    // index the result by position before checking init_successful.
    EXPECT_TRUE(bad.get_types({"service"}, {"x"}).empty());
    JsonDynamicConfigHandler missing((dir_ / "none").string(), "8.1.0");
    EXPECT_FALSE(missing.init_successful());
}

TEST(ConfigTypes, Validation) {
    // Both bounds are inclusive, and integers may arrive as text with blanks around them.
    // Fractions, empty text and words are refused.
    IntConfigType i(0, 10, true);
    for (Value ok : {Value(10), Value("10"), Value(0), Value(" 3 ")}) EXPECT_TRUE(i.validate(ok)) << ok.str();
    for (Value bad : {Value(11), Value("ten"), Value(3.5), Value(-1), Value("")}) EXPECT_FALSE(i.validate(bad)) << bad.str();
    BoolConfigType b(true);
    EXPECT_TRUE(b.validate(Value("TRUE")));
    EXPECT_TRUE(b.validate(Value(false)));
    // Booleans accept only true and false as text, in any case; enum values below must match
    // exactly.
    EXPECT_FALSE(b.validate(Value("yes")));
    EnumConfigType e({"a", "b"}, true);
    EXPECT_TRUE(e.validate(Value("a")));
    EXPECT_FALSE(e.validate(Value("A")));
    StringConfigType any(std::nullopt, true);
    EXPECT_TRUE(any.validate(Value("whatever")));
    EXPECT_FALSE(any.validate(Value(1)));
    // The pattern has to match from the start of the text but need not reach its end: "abc1"
    // passes on "abc", while "1abc" fails at its first character.
    StringConfigType pat(std::string("[a-z]+"), true);
    EXPECT_TRUE(pat.validate(Value("abc1")));
    EXPECT_FALSE(pat.validate(Value("1abc")));
    EXPECT_FALSE(i == BoolConfigType(true));
}

TEST(ShippedSchemas, EveryFileLoadsAndKnowsTheCommonContexts) {
    std::string dir = std::string(ZVSH_BUILD_DIR) + "/schemas/json/zorvan";
    // One build per major version, so that schemas of different ages all have to offer the same
    // basic contexts.
    for (const char* build : {"5.0.0.1", "6.1.0", "7.0.0.3", "8.1.1.0"}) {
        JsonDynamicConfigHandler h(dir, build);
        ASSERT_TRUE(h.init_successful()) << build;
        auto top = h.get_subcontext({});
        for (const char* ctx : {"service", "logging", "network", "namespace", "security", "xdr"})
            EXPECT_NE(std::find(top.begin(), top.end(), ctx), top.end()) << build << " " << ctx;
        EXPECT_EQ(h.get_subcontext({"namespace"}),
                  (std::vector<std::string>{"storage-engine", "set", "geo2dsphere-within"}))
            << build;
        auto ship = h.get_params({"xdr", "dc", "namespace"});
        EXPECT_NE(std::find(ship.begin(), ship.end(), "ship-bin"), ship.end());
        auto t = h.get_types({"service"}, {"proto-fd-max"});
        EXPECT_EQ(t[0].second->text(), "Int(min: 0, max: 2147483647)");
    }
    // 6.4.0 has no schema of its own and falls back to 6.0.0, which still lists memory-size.
    JsonDynamicConfigHandler old(dir, "6.4.0");
    EXPECT_TRUE(old.schema_file().ends_with("6.0.0.json"));
    auto p = old.get_params({"namespace"});
    EXPECT_NE(std::find(p.begin(), p.end(), "memory-size"), p.end());
    JsonDynamicConfigHandler newer(dir, "8.1.0.2");
    EXPECT_TRUE(newer.schema_file().ends_with("8.1.0.json"));
    auto net = newer.get_subcontext({"network"});
    EXPECT_NE(std::find(net.begin(), net.end(), "admin"), net.end());
}

// The lookup the binaries themselves use finds the shipped files: in the
// build tree (this test binary sits there) and in an install's layout.
TEST(ShippedSchemas, TheBinarysOwnLookupFindsThem) {
    // The expected path is spelled out here instead of taken from the lookup, so a lookup that
    // finds another directory fails.
    std::string built = std::string(ZVSH_BUILD_DIR) + "/schemas/json/zorvan";
    EXPECT_EQ(default_schema_directory(), built);
    JsonDynamicConfigHandler h(default_schema_directory(), "8.1.0.0");
    ASSERT_TRUE(h.init_successful());
    auto t = h.get_types({"service"}, {"proto-fd-max"});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].second->text(), "Int(min: 0, max: 2147483647)");

    // Only the directories of an install are created, with no executable in bin, so the lookup has
    // to work from the path it is given.
    test::TempDir prefix;
    std::filesystem::create_directories(prefix.path() + "/bin");
    std::filesystem::create_directories(prefix.path() + "/share/zvsh/schemas/json/zorvan");
    struct Case {
        std::string executable, expected;
    };
    const std::vector<Case> cases = {
        {std::string(ZVSH_BUILD_DIR) + "/zvsh", built},
        {prefix.path() + "/bin/zvsh", prefix.path() + "/share/zvsh/schemas/json/zorvan"},
    };
    for (const Case& c : cases) EXPECT_EQ(schema_directory_for(c.executable), c.expected) << c.executable;
}

// Completion over nodes of several builds merges their schemas' names; the
// merges a context keeps per list of handlers answer as merges made afresh
// from each handler, for every list, order and path, on the first ask and
// on later ones, and a handler from elsewhere is merged afresh.
TEST(MergedSchemaNames, KeptMergesAnswerAsFreshOnes) {
    // h holds plain pointers and owns nothing, so the context that hands out the handlers must
    // outlive it. Indexes 0 to 3 run from the oldest build to the newest; index 4 is there for the
    // sharing check alone.
    ClientContext context;
    ConfigSchemas h;
    for (const char* build : {"5.0.0.0", "6.3.0.0", "7.2.0.0", "8.2.0.0", "7.0.0.1"})
        h.push_back(context.schema_handler(build).get());
    ASSERT_EQ(h[2], h[4]) << "builds of one schema file share a handler";
    // Same build as h[3] but a separate object the context never handed out.
    JsonDynamicConfigHandler foreign(default_schema_directory(), "8.2.0.0");

    // Each name once, in the order first met.
    auto add_new = [](std::vector<std::string>& into, const std::vector<std::string>& names) {
        for (const auto& n : names)
            if (std::find(into.begin(), into.end(), n) == into.end()) into.push_back(n);
    };
    auto fresh_params = [&](const ConfigSchemas& schemas, const ContextPath& path) {
        std::vector<std::string> out;
        for (const auto* s : schemas) add_new(out, s->get_params(path));
        return out;
    };
    // A subcontext counts only if at least one schema in the list has a dynamic parameter directly
    // in it, so the test collects all subcontexts first and then drops those whose merged
    // parameters are empty.
    auto fresh_subcontexts = [&](const ConfigSchemas& schemas, const ContextPath& path) {
        std::vector<std::string> subs, out;
        for (const auto* s : schemas) add_new(subs, s->get_subcontext(path));
        for (const auto& sub : subs) {
            ContextPath below = path;
            below.push_back(sub);
            if (!fresh_params(schemas, below).empty()) out.push_back(sub);
        }
        return out;
    };

    // The pairs and the full list appear in both orders because the merged order depends on the
    // list; merges kept per set of handlers, ignoring order, would answer one of them wrongly. The
    // empty list must give empty answers.
    const std::vector<ConfigSchemas> lists = {
        {h[0]}, {h[0], h[1], h[2], h[3]}, {h[3], h[2], h[1], h[0]}, {h[3], h[0]}, {h[0], h[3]}, {h[1], &foreign}, {},
    };
    // "nothere" exists in no schema, so an empty merge has to be answered correctly on repeated
    // asks too.
    const std::vector<ContextPath> paths = {
        {}, {"namespace"}, {"namespace", "storage-engine"}, {"service"}, {"network"}, {"xdr", "dc", "namespace"},
        {"nothere"},
    };
    using Names = ClientContext::MergedNames;
    // The first pass makes the merges and the second asks for them again. Both kinds of names are
    // asked for with the same list and path, so a kept answer of one kind must not be returned for
    // the other.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t l = 0; l < lists.size(); ++l)
            for (const auto& path : paths) {
                const std::string where = "pass " + std::to_string(pass) + " list " + std::to_string(l) + " path " +
                                          join(path, " ");
                EXPECT_EQ(context.merged_schema_names(Names::params, lists[l], path), fresh_params(lists[l], path))
                    << where;
                EXPECT_EQ(context.merged_schema_names(Names::dynamic_subcontexts, lists[l], path),
                          fresh_subcontexts(lists[l], path))
                    << where;
            }
    // The old and the new builds differ below "namespace": their merge holds
    // names neither has alone, in an order the list's order decides.
    const auto old_first = context.merged_schema_names(Names::params, {h[0], h[3]}, {"namespace"});
    const auto new_first = context.merged_schema_names(Names::params, {h[3], h[0]}, {"namespace"});
    // Being larger than either side proves that each schema adds names the other lacks; without
    // that, the order check below would show little.
    EXPECT_GT(old_first.size(), h[0]->get_params({"namespace"}).size());
    EXPECT_GT(old_first.size(), h[3]->get_params({"namespace"}).size());
    EXPECT_NE(old_first, new_first);
    EXPECT_EQ(std::set<std::string>(old_first.begin(), old_first.end()),
              std::set<std::string>(new_first.begin(), new_first.end()));
    // "network" is missing although the shipped schemas list it as a subcontext: neither of these
    // two has a dynamic parameter directly in it.
    EXPECT_EQ(context.merged_schema_names(Names::dynamic_subcontexts, {h[0], h[3]}, {}),
              (std::vector<std::string>{"service", "logging", "namespace", "security", "xdr"}));
}

}  // namespace config_handler_test
}  // namespace zv
