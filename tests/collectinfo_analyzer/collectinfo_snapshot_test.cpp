// The snapshot object as the output layer's cluster and as the data
// selector: the expected principal, the cleaning of blank names, the
// selector's stanzas and node selections, and endpoint keys.
#include <gtest/gtest.h>

#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_snapshot.h"
#include "lib/utils/json_reader.h"

namespace zv {
namespace collectinfo_snapshot_test {

const char* kTs = "2024-03-01 10:15:02 UTC";

// Nodes "n0", "n1", ... with the given node ids ("" leaves it out).
CollectinfoSnapshot with_ids(const std::vector<std::string>& ids) {
    Value nodes = Value::empty_map();
    for (size_t i = 0; i < ids.size(); ++i) {
        Value meta = Value(Map{{Value("ip"), Value("10.0.0." + std::to_string(i + 1) + ":3000")}});
        // An empty id leaves the key out instead of storing empty text, so the "" rows below
        // exercise a node whose id was not recorded.
        if (!ids[i].empty()) meta["node_id"] = ids[i];
        nodes["n" + std::to_string(i)] = Value(Map{{Value("zv_stat"), Value(Map{{Value("meta_data"), meta}})}});
    }
    return CollectinfoSnapshot("c1", kTs, nodes, "/b.tgz");
}

TEST(CollectinfoSnapshot, ExpectedPrincipal) {
    struct Case {
        std::vector<std::string> ids;
        std::string principal;
    };
    // Padding goes on the left, which is why "1000" wins in the first row: its leading "1" meets
    // padding in "A1" and "BB9". Unpadded text order would have picked "BB9". In the second row
    // both ids have the same length, so the first character decides, "b" above "B". Nodes without
    // an id do not compete with those that have one.
    std::vector<Case> cases = {
        {{"A1", "BB9", "1000"}, "1000"},  // padded to 16 characters, "1000" ranks highest
        {{"bb9", "BBA"}, "bb9"},          // compared as text: lower case sorts after upper case
        {{"*BB9", "A1"}, "BB9"},          // the recorded "*" is dropped
        {{""}, "N/E"},                    // one node without an id
        {{"", ""}, "UNKNOWN_PRINCIPAL"},
        {{"A1", ""}, "A1"},
        {{}, "UNKNOWN_PRINCIPAL"},
    };
    for (const auto& c : cases) {
        CollectinfoSnapshot s = with_ids(c.ids);
        EXPECT_EQ(s.get_expected_principal(), c.principal) << ::testing::PrintToString(c.ids);
    }
    // The "*" is stripped from the reported ids as well as from the principal, and it does not
    // make the node the self node: that answer stays empty.
    CollectinfoSnapshot s = with_ids({"*BB9"});
    EXPECT_EQ(s.get_node_ids().at("n0"), "BB9");
    EXPECT_EQ(s.get_self_node(), "");
    EXPECT_EQ(s.get_node_sock_names().at("n0"), "10.0.0.1:3000");
    auto unknown = s.get_node("10.9.9.9:3000");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].node_id, "10.9.9.9:3000");
    EXPECT_EQ(unknown[0].node_name, "10.9.9.9:3000");
    // The address comes from the "ip" in the metadata, not from the node key.
    EXPECT_EQ(s.get_node_ips("n0"), std::vector<std::string>{"10.0.0.1:3000"});
}

// Each node covers a different gap. The first is nearly full, the second lacks "config" and "acl"
// and has an empty "sys_stat", the third has no "zv_stat", and the fourth has a blank name with
// the id "FFFF", which would outrank "BB9" if the node were kept.
const char* kBundle = R"({
  "10.0.0.1:3000": {"zv_stat": {
    "meta_data": {"node_id": "A1", "zvd_build": "4.1.0", "edition": "Zorvan Pellion", "node_names": "one:3000",
                  "services": "10.0.0.2:3000;10.0.0.3:3000;",
                  "endpoints": [["10.0.0.1", 3000, null], ["fd00::1", 3000, null], ["", 3000], "  "]},
    "statistics": {
      "namespace": {"test": {"service": {"objects": "1"}, "set": {"s1": {"objects": "5"}, "s 2": {}},
                             "sindex": {"idx1": {"set": "s1", "entries": "3"}, "idx2": {"entries": "9"}}},
                    "bar baz": {"service": {}}, "foo bar": {"service": {}}},
      "xdr": {"dc1": {}}, "dc": {"dc1": {"success": "1"}}},
    "config": {"namespace": {"test": {"service": {"rf": "2"}}, "bar baz": {}},
               "xdr": {"dc_configs": {"dc1": {"period-ms": "100"}}}},
    "histogram": {"objsz": {"test": "raw"}},
    "acl": {"users": {"admin": ["sys-admin"]}}},
   "sys_stat": {"uname": {"nodename": "one"}}},
  "10.0.0.2:3000": {"zv_stat": {
    "meta_data": {"node_id": "BB9", "zvd_build": "7.1.0.3", "edition": "Zorvan Valorum"},
    "statistics": {"namespace": {"test": {"service": {"objects": "2"}}, "foo bar": {"service": {}}},
                   "xdr": {"a": "1"}, "dc": {}},
    "histogram": {"objsz": {"test": "raw"}},
    "masking": "never on a principal"},
   "sys_stat": {}},
  "10.0.0.3:3000": {},
  "": {"zv_stat": {"meta_data": {"node_id": "FFFF"}}}
})";

// Parses the text anew on each call, so a test that releases its snapshot leaves the others
// untouched.
CollectinfoSnapshot bundle() { return CollectinfoSnapshot("c1", kTs, parse_json(kBundle), "/b.tgz"); }

TEST(CollectinfoSnapshot, NodesAndNames) {
    CollectinfoSnapshot s = bundle();
    NodeDict<std::string> names = s.get_node_names();
    // The third node is left out for want of "zv_stat", the fourth for its blank name.
    EXPECT_EQ(names.keys(), (std::vector<std::string>{"10.0.0.1:3000", "10.0.0.2:3000"}));
    EXPECT_EQ(names.at("10.0.0.1:3000"), "one:3000");
    // Without "node_names" a node is named by its own key.
    EXPECT_EQ(names.at("10.0.0.2:3000"), "10.0.0.2:3000");
    EXPECT_EQ(s.get_expected_principal(), "BB9");
    // The answer is built from "edition", not from "zvd_build": "Zorvan Pellion" is shortened to
    // "Pellion".
    EXPECT_EQ(s.get_zvd_version().at("10.0.0.1:3000"), "Pellion");
    EXPECT_EQ(s.get_cluster_name().at("10.0.0.2:3000"), "c1");
    // The blank-named node is missing here too, so it was dropped altogether and not merely
    // counted as a node without data.
    EXPECT_EQ(s.nodes_without_zv_stat(), (std::vector<std::string>{"10.0.0.3:3000"}));
    EXPECT_TRUE(s.has_sys_data("10.0.0.1:3000"));
    // An empty "sys_stat" map counts as no data, the same as a node that does not exist.
    EXPECT_FALSE(s.has_sys_data("10.0.0.2:3000"));
    EXPECT_FALSE(s.has_sys_data("10.0.0.9:3000"));
    // The trailing ";" in "services" yields no empty peer here, unlike the raw "services" stanza
    // read through get_data.
    EXPECT_EQ(s.get_advertised_peers().at("10.0.0.1:3000"),
              (std::vector<std::string>{"10.0.0.2:3000", "10.0.0.3:3000"}));
    EXPECT_EQ(s.get_own_endpoints().at("10.0.0.1:3000"),
              (std::vector<std::string>{"10.0.0.1:3000", "[fd00::1]:3000"}));
    // A node that recorded no endpoints has no entry at all, not an empty list.
    EXPECT_FALSE(s.get_own_endpoints().contains("10.0.0.2:3000"));
}

TEST(CollectinfoSnapshot, Selector) {
    CollectinfoSnapshot s = bundle();
    struct Case {
        const char* type;
        const char* stanza;
        const char* nodes;
        const char* json;
    };
    // A node without the stanza mostly gets an empty map, but "namespace_list" and the "dc"
    // configuration leave it out. Sets are keyed by namespace and set, and "s 2" is gone for its
    // blank. Indexes are keyed "namespace set index", and "idx2" is missing because it names no
    // set.
    std::vector<Case> cases = {
        // Namespaces and sets with blanks in their names are gone on every node.
        {"statistics", "namespace", "all",
         R"({"10.0.0.1:3000": {"test": {"objects": "1"}}, "10.0.0.2:3000": {"test": {"objects": "2"}}})"},
        {"config", "namespace_list", "all", R"({"10.0.0.1:3000": ["test"]})"},
        {"statistics", "set", "all", R"j({"10.0.0.1:3000": {"('test', 's1')": {"objects": "5"}}, "10.0.0.2:3000": {}})j"},
        {"statistics", "sindex", "all",
         R"({"10.0.0.1:3000": {"test s1 idx1": {"set": "s1", "entries": "3"}}, "10.0.0.2:3000": {}})"},
        {"config", "dc", "all", R"({"10.0.0.1:3000": {"dc1": {"period-ms": "100"}}})"},
        // The same keys in the XDR and datacenter statistics: no XDR statistics.
        {"statistics", "xdr", "all", R"({"10.0.0.1:3000": {}, "10.0.0.2:3000": {"a": "1"}})"},
        {"meta_data", "services", "all", R"({"10.0.0.1:3000": ["10.0.0.2:3000", "10.0.0.3:3000", ""], "10.0.0.2:3000": {}})"},
        {"meta_data", "edition", "principal", R"({"10.0.0.2:3000": "Valorum"})"},
        {"meta_data", "release", "all", R"({"10.0.0.1:3000": {}, "10.0.0.2:3000": {}})"},
        // Builds before 4.2 answer the object-size histogram from "objsz".
        {"histogram", "object-size", "all", R"({"10.0.0.1:3000": {"test": "raw"}, "10.0.0.2:3000": {}})"},
        {"statistics", "missing", "all", R"({"10.0.0.1:3000": {}, "10.0.0.2:3000": {}})"},
        {"latency", "", "all", "{}"},
        // The principal lacks an access-control section: every node that has one answers.
        {"acl", "users", "principal", R"({"10.0.0.1:3000": {"admin": ["sys-admin"]}})"},
        {"masking", "", "principal", R"({"10.0.0.2:3000": "never on a principal"})"},
        {"", "", "all", "{}"},
    };
    // The comparison is on JSON text, so the order of nodes and keys is checked along with the
    // values.
    for (const auto& c : cases)
        EXPECT_EQ(s.get_data(c.type, c.stanza, c.nodes).to_json(), c.json) << c.type << " " << c.stanza;
    // Only the node selection is at fault here; an unknown type or stanza gives an empty answer
    // instead.
    EXPECT_THROW(s.get_data("statistics", "", "random"), std::invalid_argument);
    EXPECT_EQ(s.get_sys_data("uname").to_json(), R"({"10.0.0.1:3000": {"nodename": "one"}})");
    EXPECT_EQ(s.get_sys_data("").to_json(), "{}");

    // No record holds the expected principal's id: every node is selected.
    CollectinfoSnapshot unknown = with_ids({"", ""});
    EXPECT_EQ(unknown.get_data("meta_data", "ip", "principal").size(), 2u);

    // Must stay last, since it empties the snapshot used above. Later queries answer empty and do
    // not throw.
    s.release();
    EXPECT_TRUE(s.get_data("statistics", "namespace").empty());
    EXPECT_TRUE(s.get_node_names().empty());
}

TEST(CollectinfoSnapshot, EndpointKeys) {
    struct Case {
        const char* json;
        std::vector<std::string> keys;
    };
    // Two shapes are accepted, text split at ";" and a list of entries. In the third row the text
    // entry is trimmed and kept, while a list without a port, a null host and a bare number are
    // skipped without failing the rest. An IPv6 host gets brackets so that its colons stay apart
    // from the port.
    std::vector<Case> cases = {
        {R"("10.0.0.1:3000;10.0.0.2:3000;")", {"10.0.0.1:3000", "10.0.0.2:3000"}},
        {R"([["10.0.0.1", 3000, null], ["fd00::1", 3000, null]])", {"10.0.0.1:3000", "[fd00::1]:3000"}},
        {R"([" 10.0.0.5:3000 ", ["only"], [null, 3000], 7])", {"10.0.0.5:3000"}},
        {R"("")", {}},
        {R"(42)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint_keys(parse_json(c.json)), c.keys) << c.json;
}

}  // namespace collectinfo_snapshot_test
}  // namespace zv
