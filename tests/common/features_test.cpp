/*
 * Checks how per-node statistics and configurations become a YES or NO for each feature, and how
 * those answers become one list for the cluster. Each test fills only the sources it needs in
 * Inputs and runs them through the node-wise or the cluster function. The node-wise function
 * merges the configuration maps into the service and namespace maps it is given, so an Inputs
 * object is changed by the call. The tests also fix what happens with failed nodes, unreadable
 * numbers and absent sources.
 */
#include "lib/utils/common/features.h"

#include <gtest/gtest.h>

#include "tests/common/common_fixtures.h"

namespace zv {
namespace features_test {

using test::map_of;
using test::N1;
using test::N2;

// Sources left unset are empty maps, not None, so a test sets only what it is about.
struct Inputs {
    Value service = Value::empty_map();
    Value namespaces = Value::empty_map();
    Value xdr_dc = Value::empty_map();
    Value service_config = Value::empty_map();
    Value ns_config = Value::empty_map();
    Value security = Value::empty_map();

    // Not const, because the call writes the merged configuration back into service and
    // namespaces. A second call on the same object would start from the merged maps.
    Value nodewise() {
        return find_nodewise_features(service, namespaces, xdr_dc, service_config, ns_config, security);
    }
    std::vector<std::string> cluster() {
        return _find_features_for_cluster(service, namespaces, xdr_dc, service_config, ns_config, security);
    }
};

std::string feature_of(const Value& result, const char* node, const char* feature) {
    return result.get(Value(node)).get(Value(feature)).str();
}

// Pins names and order together. The cluster list follows this order, so a new or moved row in the
// table needs the same change here.
TEST(Features, TableInDisplayOrder) {
    std::vector<std::string> keys;
    for (const auto& f : feature_checks()) keys.push_back(f.display_key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "KVS", "UDF", "Batch", "Scan", "SIndex", "Query", "PIndex Query", "SIndex Query",
                        "Aggregation", "LDT", "XDR Source", "XDR Destination", "Rack-aware", "Security",
                        "TLS (Heartbeat)", "TLS (Fabric)", "TLS (Service)", "SC", "Index-on-flash", "Index-on-pmem",
                        "Index-on-shmem", "Compression"}));
}

// One node; the service and namespace maps given; the answer for one feature.
TEST(Features, FieldReadingTable) {
    struct Case {
        const char* what;
        Value service;
        Value ns;
        const char* feature;
        const char* want;
    };
    // Counters answer YES above 0, so "0.5" counts and is not cut down to 0. Compression works the
    // other way: a ratio of "0.45" is below 1.0 and gives YES, while "1.0" gives NO. Text that is
    // not a finite decimal number is passed over as if the key were missing, so with "abc" in
    // "stat_read_reqs" the "5" in "stat_write_reqs" still makes KVS a YES.
    const Case cases[] = {
        {"a counter above 0", map_of({{"batch_index_initiate", "12"}}), Value(), "Batch", "YES"},
        {"a counter at 0", map_of({{"batch_index_initiate", "0"}}), Value(), "Batch", "NO"},
        {"a missing counter", map_of({{"uptime", "1"}}), Value(), "Batch", "NO"},
        {"a text that is no number is skipped, the next key tried",
         map_of({{"stat_read_reqs", "abc"}, {"stat_write_reqs", "5"}}), Value(), "KVS", "YES"},
        {"infinity is no number", map_of({{"batch_initiate", "inf"}}), Value(), "Batch", "NO"},
        {"nor is nan", map_of({{"batch_initiate", "nan"}}), Value(), "Batch", "NO"},
        {"nor hexadecimal", map_of({{"batch_initiate", "0x10"}}), Value(), "Batch", "NO"},
        {"nor an overflowing decimal", map_of({{"batch_initiate", "1e999"}}), Value(), "Batch", "NO"},
        {"a decimal fraction", map_of({{"batch_initiate", "0.5"}}), Value(), "Batch", "YES"},
        {"the namespace side of a two-source row", map_of({{"uptime", "1"}}), map_of({{"client_udf_error", "3"}}),
         "UDF", "YES"},
        {"compression below 1.0", map_of({{"uptime", "1"}}), map_of({{"device_compression_ratio", "0.45"}}),
         "Compression", "YES"},
        {"compression at 1.0", map_of({{"uptime", "1"}}), map_of({{"device_compression_ratio", "1.0"}}),
         "Compression", "NO"},
        {"text comparisons are exact", map_of({{"uptime", "1"}}), map_of({{"strong-consistency", "True"}}), "SC",
         "NO"},
        {"strong consistency", map_of({{"uptime", "1"}}), map_of({{"strong-consistency", "true"}}), "SC", "YES"},
        {"security enabled in the service", map_of({{"enable-security", "true"}}), Value(), "Security", "YES"},
        {"the heartbeat TLS port", map_of({{"heartbeat.tls-port", "3012"}}), Value(), "TLS (Heartbeat)", "YES"},
        {"no heartbeat TLS port", map_of({{"heartbeat.tls-port", "0"}, {"fabric.tls-port", "3011"}}), Value(),
         "TLS (Heartbeat)", "NO"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, since the merge would otherwise carry values from one row
        // to the next.
        Inputs in;
        in.service = map_of({{N1, c.service}});
        // A None namespace leaves that source empty; otherwise the row's map is placed under the
        // node and a namespace called "test".
        if (!c.ns.is_none()) in.namespaces = map_of({{N1, map_of({{"test", c.ns}})}});
        EXPECT_EQ(feature_of(in.nodewise(), N1, c.feature), c.want) << c.what;
    }
}

TEST(Features, ConfigurationsAreMergedAndSecurityAndXdrSourcesRead) {
    Inputs in;
    in.service = map_of({{N1, map_of({{"uptime", "1"}})}, {N2, map_of({{"uptime", "1"}})}});
    // Only the first node gets the TLS port, and it is absent from the service statistics, so a
    // YES can only come through the merge.
    in.service_config = map_of({{N1, map_of({{"service.tls-port", "4333"}})}});
    in.namespaces = map_of({{N1, map_of({{"test", map_of({{"objects", "1"}})}})}});
    in.ns_config = map_of({{N1, map_of({{"test", map_of({{"index-type", "flash"}})}})}});
    // The flag is given only in the separate security map, not in the service map, so this covers
    // the second place it is read from.
    in.security = map_of({{N2, map_of({{"enable-security", "true"}})}});
    // "dc1" holds an error instead of a map. It has to be skipped without hiding "dc2", whose 7
    // successes make the node an XDR source.
    in.xdr_dc = map_of({{N2, map_of({{"dc1", Value::error("timed out")}, {"dc2", map_of({{"success", "7"}})}})}});
    Value got = in.nodewise();
    EXPECT_EQ(feature_of(got, N1, "TLS (Service)"), "YES");
    EXPECT_EQ(feature_of(got, N1, "Index-on-flash"), "YES");
    EXPECT_EQ(feature_of(got, N2, "Index-on-flash"), "NO");
    EXPECT_EQ(feature_of(got, N2, "Security"), "YES");
    EXPECT_EQ(feature_of(got, N2, "XDR Source"), "YES");
    // A node's answer has an entry for every feature in the table, NO included, so a reader need
    // not handle absent keys.
    EXPECT_EQ(got.get(Value(N1)).size(), feature_checks().size());
    // The merge happened in place: the summary reads these maps afterwards.
    EXPECT_EQ(in.service.get(Value(N1)).get(Value("service.tls-port")), Value("4333"));
    EXPECT_EQ(in.namespaces.get(Value(N1)).get(Value("test")).get(Value("index-type")), Value("flash"));
}

TEST(Features, FailedServiceNodeStaysListed) {
    Inputs in;
    // The first node's service call failed while its namespaces were read, so it can still be
    // judged on the namespace side.
    in.service = map_of({{N1, Value::error("timed out")}, {N2, map_of({{"stat_read_reqs", "1"}})}});
    in.namespaces = map_of({{N1, map_of({{"test", map_of({{"client_read_success", "4"}})}})}});
    Value got = in.nodewise();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(feature_of(got, N1, "KVS"), "YES");  // from its namespaces
    // Nothing in its namespaces speaks for Batch, and the error counts as no evidence, which gives
    // NO.
    EXPECT_EQ(feature_of(got, N1, "Batch"), "NO");
    EXPECT_EQ(feature_of(got, N2, "KVS"), "YES");
}

TEST(Features, ClusterListsEachFeatureOnceInTableOrder) {
    Inputs in;
    in.service = map_of({{N1, map_of({{"batch_initiate", "1"}})}, {N2, map_of({{"stat_write_reqs", "9"}})}});
    // Both nodes have the flash index, yet it must be listed once. KVS comes from the second node
    // and Batch from the first, so the expected order can only be that of the table and not that
    // of the nodes.
    in.namespaces = map_of({{N1, map_of({{"test", map_of({{"index-type", "flash"}})}})},
                            {N2, map_of({{"test", map_of({{"index-type", "flash"}})}})}});
    EXPECT_EQ(in.cluster(), (std::vector<std::string>{"KVS", "Batch", "Index-on-flash"}));
}

TEST(Features, NoSourcesNoFeatures) {
    Inputs in;
    // The node is present with an empty map, not missing: it must still be listed, with NO for
    // each feature.
    in.service = map_of({{N1, Value::empty_map()}});
    Value got = in.nodewise();
    for (const auto& f : feature_checks()) EXPECT_EQ(feature_of(got, N1, f.display_key.c_str()), "NO");
    // A feature enters the cluster list only through a YES on some node, so here the list is
    // empty.
    EXPECT_TRUE(in.cluster().empty());
}

}  // namespace features_test
}  // namespace zv
