// The analyzer root and its getters over a bundle written for the test: the
// shared version and handler, and the getters' shapes and narrowing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/base_controller.h"
#include "lib/collectinfo_analyzer/collectinfo_root_controller.h"
#include "lib/collectinfo_analyzer/get_controller.h"
#include "lib/utils/json_reader.h"
#include "tests/support/process.h"

namespace zv {
namespace get_controller_test {

const char* kTs = "2024-03-01 10:15:02 UTC";

// "A:3000" has the higher id, "BB9" against "A1", so it answers when only the principal is asked.
// "B:3000" lacks most sections, which shows for each getter whether such a node is left out or
// given an empty map.
const char* kNodes = R"({
  "A:3000": {"zv_stat": {
    "meta_data": {"node_id": "BB9", "zvd_build": "7.1.0.3"},
    "config": {
      "namespace": {"test": {"service": {"rf": "2"}}, "test2": {"service": {"rf": "3"}}, "bar": {"service": {}}},
      "roster": {"test": {"roster": ["BB9"]}},
      "set": "never read: sets live under their namespace",
      "xdr_ns": {"dc1": {"ns1": {"a": 1}, "ns2": {"a": 2}}, "dc2": {"ns1": {"a": 3}}},
      "xdr_filter": {"dc1": {"ns1": {"f": 1}, "ns2": {"f": 2}}, "dc2": {"ns1": {"f": 3}}}},
    "statistics": {
      "namespace": {
        "test": {"service": {"strong-consistency": "TRUE"}, "set": {"s1": {"objects": "1"}, "s2": {"objects": "2"}},
                 "sindex": {"idx": {"set": "s1", "bin": "a"}}},
        "test2": {"service": {"strong-consistency": "false"}, "set": {"s1": {"objects": "3"}}},
        "bar": {"service": {"objects": "4"}, "set": {"s1": {"objects": "4"}}}},
      "dc": {"dc1": {"success": "1"}, "dc2": {"success": "0"}}},
    "acl": {"users": {"alice": {"roles": ["read"]}, "bob": ["write"]}, "roles": {"read": {"privileges": []}}}}},
  "B:3000": {"zv_stat": {
    "meta_data": {"node_id": "A1", "zvd_build": "7.1.0.3"},
    "config": {"xdr_filter": {"dc1": {"ns1": {"f": 9}}}},
    "statistics": {"namespace": {"test": {"service": {}, "set": {"s1": {"objects": "5"}}}}},
    "acl": {"users": {"bob": ["write"]}}}}
})";

// Each test gets its own directory, bundle and root. The bundle has to be on disk before the root
// is built, because the constructor opens the path and throws if that fails.
class AnalyzerGetters : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the root reads it.
        std::ofstream(dir.path() + "/20240301_101502_zvcinfo.json")
            << "{\"" << kTs << "\": {\"c1\": " << kNodes << "}}";
        root = std::make_unique<CollectinfoRootController>("9.0.1", dir.path(), "abc");
    }
    void TearDown() override { root->close(); }
    // The reference is borrowed from the root, so it must not be used once the root has let go of
    // its handler.
    const CollectinfoLogHandler& handler() { return *root->log_handler(); }
    // Takes off the timestamp level, so the expected JSON starts at the nodes, or at the sets when
    // flipped.
    std::string at_ts(const Value& v) { return v.get(Value(kTs)).to_json(); }

    // Declared before the root so that it is destroyed after it: the directory outlives the object
    // reading from it.
    test::TempDir dir;
    std::unique_ptr<CollectinfoRootController> root;
};

TEST_F(AnalyzerGetters, NarrowingAndShapes) {
    GetConfigController config(handler());
    GetStatisticsController stats(handler());
    struct Case {
        const char* what;
        Value got;
        const char* json;
    };
    // Filters are unanchored patterns: "test" also keeps "test2", "1" keeps "s1" but not "s2", and
    // "^test$" is needed for an exact match. The position of a filter matters: get_xdr_namespaces
    // takes the namespace first and the datacenter second, get_xdr_filters the other way round.
    // The latter also asks only the principal by default, so "B:3000" appears only with "all".
    // "TRUE" counts as strong consistency whatever its case, and a user stored as a bare role list
    // is wrapped in "roles".
    std::vector<Case> cases = {
        // As live, a node that has nothing for a key-first getter is left
        // out rather than given an empty map.
        {"namespaces containing test", config.get_namespace({"test"}),
         R"({"A:3000": {"test": {"rf": "2"}, "test2": {"rf": "3"}}})"},
        {"rosters", config.get_roster(), R"({"A:3000": {"test": {"roster": ["BB9"]}}})"},
        {"indexes", stats.get_sindex(), R"({"A:3000": {"test s1 idx": {"set": "s1", "bin": "a"}}})"},
        {"sets of a namespace only one node has", stats.get_sets({"test2"}),
         R"j({"A:3000": {"('test2', 's1')": {"objects": "3"}}})j"},
        {"sets of namespaces containing test", stats.get_sets({"test"}),
         R"j({"A:3000": {"('test', 's1')": {"objects": "1"}, "('test', 's2')": {"objects": "2"}, )j"
         R"j("('test2', 's1')": {"objects": "3"}}, "B:3000": {"('test', 's1')": {"objects": "5"}}})j"},
        {"and sets containing 1", stats.get_sets({"test", "1"}),
         R"j({"A:3000": {"('test', 's1')": {"objects": "1"}, "('test2', 's1')": {"objects": "3"}}, )j"
         R"j("B:3000": {"('test', 's1')": {"objects": "5"}}})j"},
        {"sets flipped", stats.get_sets({"^test$", "s1"}, Flip::Yes),
         R"j({"('test', 's1')": {"A:3000": {"objects": "1"}, "B:3000": {"objects": "5"}}})j"},
        {"xdr namespaces narrowed by namespace only", config.get_xdr_namespaces({"ns1"}),
         R"({"A:3000": {"dc1": {"ns1": {"a": 1}}, "dc2": {"ns1": {"a": 3}}}, "B:3000": {}})"},
        {"xdr namespaces by namespace and dc", config.get_xdr_namespaces({"ns", "dc2"}),
         R"({"A:3000": {"dc2": {"ns1": {"a": 3}}}, "B:3000": {}})"},
        {"xdr filters narrowed by dc only, principal", config.get_xdr_filters({"dc1"}),
         R"({"A:3000": {"dc1": {"ns1": {"f": 1}, "ns2": {"f": 2}}}})"},
        {"xdr filters of every node", config.get_xdr_filters({"dc1", "ns1"}, "all"),
         R"({"A:3000": {"dc1": {"ns1": {"f": 1}}}, "B:3000": {"dc1": {"ns1": {"f": 9}}}})"},
        {"strong consistency", stats.get_strong_consistency_namespace(),
         R"({"A:3000": {"test": {"strong-consistency": "TRUE"}}})"},
        {"datacenters", stats.get_xdr_dcs({"1"}), R"({"A:3000": {"dc1": {"success": "1"}}, "B:3000": {}})"},
        {"a user nobody has", GetAclController(handler()).get_user("carol"), "{}"},
        {"a user as a bare role list", GetAclController(handler()).get_user("bob"),
         R"({"A:3000": {"bob": {"roles": ["write"]}}, "B:3000": {"bob": {"roles": ["write"]}}})"},
        {"the principal's roles", GetAclController(handler()).get_role("read", "principal"),
         R"({"A:3000": {"read": {"privileges": []}}})"},
        {"builds", GetClusterMetadataController(handler()).get_builds(),
         R"({"A:3000": "7.1.0.3", "B:3000": "7.1.0.3"})"},
    };
    // The getters already ran while the table was built, so an exception in one of them ends the
    // test before any row is compared.
    for (const auto& c : cases) EXPECT_EQ(at_ts(c.got), c.json) << c.what;
    // An unclosed group is no valid pattern, and it surfaces as the shell's own exception type.
    EXPECT_THROW(config.get_namespace({"("}), ShellException);
    // The handler answers an unknown node selection with an empty result, where the snapshot's
    // get_data throws.
    EXPECT_TRUE(handler().info_getconfig("namespace", Flip::No, "random").empty());
    // No principal is reported even though both nodes have ids; the "principal" node selection
    // above still finds "A:3000".
    EXPECT_EQ(handler().get_principal(kTs), std::nullopt);
    // Neither node records an "ip", so the ids map to the node keys.
    EXPECT_EQ(handler().get_node_id_to_ip_mapping(kTs).to_json(), R"({"BB9": "A:3000", "A1": "B:3000"})");
}

TEST_F(AnalyzerGetters, FilterHelpers) {
    Value stats = parse_json(R"({"t": {"n": {"test": 1, "bar": 2}, "m": {"testing": 3}}})");
    // Levels are counted from the timestamp: "t", then "n" and "m", then the keys being filtered.
    // "tes" keeps "test" and "testing" and drops "bar", changing the map in place.
    filter_3rd_level_keys(stats, {"tes"});
    EXPECT_EQ(stats.to_json(), R"({"t": {"n": {"test": 1}, "m": {"testing": 3}}})");
    // An empty filter list means no narrowing; it does not remove everything.
    filter_3rd_level_keys(stats, {});
    EXPECT_EQ(stats.to_json(), R"({"t": {"n": {"test": 1}, "m": {"testing": 3}}})");
    // Swaps the two levels below the timestamp, so "n" over "test" becomes "test" over "n". It
    // works on the map already narrowed above, which is why "bar" is absent.
    timestamp_flip_keys(stats);
    EXPECT_EQ(stats.to_json(), R"({"t": {"test": {"n": 1}, "testing": {"m": 3}}})");
}

TEST_F(AnalyzerGetters, EachRootKeepsItsOwnHandler) {
    // Version and build are shared by the whole class, unlike the handler, which belongs to one
    // root.
    EXPECT_EQ(BaseController::zvsh_version(), "9.0.1");
    EXPECT_EQ(BaseController::zvsh_build(), "abc");
    auto first = root->log_handler();
    root->_init();
    auto& show = root->commands.get_exact("show").controller();
    // Compares addresses, not contents: the child must use the root's own state object, so that a
    // change made in the root is seen by its commands.
    EXPECT_EQ(&show->mode_state(), &root->mode_state());

    // A second root, as collectinfo builds over the bundle it wrote, leaves
    // the first one's tree reading its own bundle.
    CollectinfoRootController second("9.0.2", dir.path(), "def");
    EXPECT_NE(second.log_handler(), first);
    EXPECT_EQ(second.mode_state().analyzer.handler, second.log_handler());
    // Building the second root must not redirect commands that belong to the first.
    EXPECT_EQ(show->mode_state().analyzer.handler, first);
    second.close();
    // Read after the second root is closed, to show that closing it leaves the first handler's
    // data in place.
    EXPECT_FALSE(first->info_statistics("namespace").empty());

    // Caught by hand because the message is checked as well as the type.
    try {
        CollectinfoRootController missing("9.1.0", dir.path() + "/missing", "xyz");
        FAIL() << "opened a missing path";
    } catch (const ShellException& e) {
        EXPECT_STREQ(e.what(), "Wrong Collectinfo path.");
    }
    // The new values outlast this test, but the root built in SetUp sets them again for the next
    // one.
    EXPECT_EQ(BaseController::zvsh_version(), "9.1.0");  // replaced even though the opening failed
    EXPECT_EQ(BaseController::zvsh_build(), "xyz");
}

}  // namespace get_controller_test
}  // namespace zv
