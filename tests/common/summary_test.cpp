/*
 * Checks the data-usage estimate alone and then the whole summary record built around it. The
 * estimate tests call compute_license_data_size on a few statistics, while the record tests run
 * create_summary on a three-node cluster in which one node answers with errors only and another
 * fails for one namespace. Expected figures are worked out from the fixture by hand, and the same
 * statistics feed both the namespace and the cluster records, so changing one of them usually
 * moves several expectations. The summary writes configuration into the maps it receives, so each
 * record test starts from a fixture of its own.
 */
#include "lib/utils/common/summary.h"

#include <gtest/gtest.h>

#include "lib/utils/sizes.h"
#include "tests/common/common_fixtures.h"
#include "tests/support/log_capture.h"

namespace zv {
namespace summary_test {

using test::map_of;
using test::N1;
using test::N2;
using test::N3;

// ------------------------------------------------------------ data-usage estimate

SummaryDict estimate(const Value& per_node, const Value& builds) {
    // The estimate goes into a fresh record, under the namespace and under the cluster. A
    // ReplicationFactorError passes through to the test.
    SummaryDict s;
    compute_license_data_size(map_of({{"test", per_node}}), builds, s);
    return s;
}

// For device data a node's share is used bytes / compression ratio / replication factor, less an
// overhead per master object that depends on the node's build.
TEST(LicenseEstimate, OneNodeTable) {
    struct Case {
        const char* what;
        const char* build;
        Value stats;
        Int want;
    };
    // The defaults of factor 2 and a million master objects make the overhead easy to see: 39
    // bytes each come to 39000000.
    auto device = [](const char* used, const char* ratio, const char* factor = "2", const char* objects = "1000000") {
        return map_of({{"master_objects", objects}, {"effective_replication_factor", factor},
                       {"device_used_bytes", used}, {"device_compression_ratio", ratio}});
    };
    // Row one: 400000000 / 0.5 / 2 = 400000000, less 39000000, gives 361000000. Row three:
    // 800000000 / 1.0 / 2 less 35000000 gives 365000000. An unusable ratio leaves 400000000 / 2 =
    // 200000000. The rounding rows halve 5 to 2.5 and 7 to 3.5, which become 2 and 4, and the
    // in-memory row gives (100 + 301) / 2 = 200.5, which becomes 200.
    const Case cases[] = {
        {"7.0: the 39-byte overhead per master object", "7.0.0.1", device("400000000", "0.5"), 361000000},
        {"8.0: no overhead", "8.0.0.1", device("400000000", "0.5"), 400000000},
        {"5.0: the 35-byte overhead", "5.0.0.1", device("800000000", "1.0"), 365000000},
        {"a ratio of 0 counts as 1.0", "8.0.0.1", device("400000000", "0"), 200000000},
        {"a negative ratio counts as 1.0", "8.0.0.1", device("400000000", "-2"), 200000000},
        {"a ratio that is no number counts as 1.0", "8.0.0.1", device("400000000", "nan"), 200000000},
        {"a negative estimate is 0", "7.0.0.1", device("1000", "1.0"), 0},
        {"half to even, down", "8.0.0.1", device("5", "1.0"), 2},
        {"half to even, up", "8.0.0.1", device("7", "1.0"), 4},
        {"in-memory data counts index and data memory", "8.0.0.1",
         map_of({{"replication-factor", "2"}, {"memory_used_index_bytes", "100"}, {"memory_used_data_bytes", "301"}}),
         200},
        {"a factor of 0 skips the node", "8.0.0.1", device("400", "1.0", "0"), 0},
    };
    for (const auto& c : cases) {
        SummaryDict s = estimate(map_of({{N1, c.stats}}), map_of({{N1, c.build}}));
        // Even the row whose only node is skipped has to leave a namespace entry, holding 0.
        EXPECT_EQ(s.NAMESPACES.at("test").license_data.latest, c.want) << c.what;
        // With a single namespace the cluster figure has to equal the namespace's.
        EXPECT_EQ(s.CLUSTER.license_data.latest, c.want) << c.what;
    }
}

TEST(LicenseEstimate, PrintedSizes) {
    auto latest = [](const char* build) {
        Value stats = map_of({{"master_objects", "1000000"}, {"repl-factor", "2"}, {"device_used_bytes", "400000000"},
                              {"device_compression_ratio", "0.5"}});
        return estimate(map_of({{N1, stats}}), map_of({{N1, build}})).CLUSTER.license_data.latest;
    };
    EXPECT_EQ(size(Value(latest("7.0.0"))), "344.276 MB");
    EXPECT_EQ(size(Value(latest("8.0.0"))), "381.470 MB");
}

// The outcome depends on the order of the nodes: 1 then 2 passes, 2 then 1 does not. A node with
// factor 0 is passed over without being compared, while a missing factor or one that is no number
// ends the estimate.
TEST(LicenseEstimate, ReplicationFactorsAcrossNodes) {
    struct Case {
        std::vector<const char*> factors;  // nullptr: no factor reported
        const char* error;                 // nullptr: no error
    };
    const Case cases[] = {
        {{"2", "3"}, "different replication factor found across nodes for namespace test"},
        {{"1", "2"}, nullptr},  // a first factor of 1 is not compared
        {{"2", "1"}, "different replication factor found across nodes for namespace test"},
        {{"2", "0", "2"}, nullptr},
        {{"2", nullptr}, "unable to determine cluster replication factor"},
        {{"abc"}, "unable to determine cluster replication factor"},
    };
    for (const auto& c : cases) {
        Map per_node, builds;
        for (size_t i = 0; i < c.factors.size(); ++i) {
            // The same node name must key both maps, because the build is looked up by node.
            std::string node = "10.0.0." + std::to_string(i + 1) + ":3000";
            Value stats = map_of({{"master_objects", "1"}});
            // For nullptr the key is left out altogether, which is not the same as a factor of 0.
            if (c.factors[i]) stats["replication-factor"] = c.factors[i];
            per_node.set(Value(node), stats);
            builds.set(Value(node), Value("8.0.0"));
        }
        // Stands in for the null pointer, from which no std::string may be built. It also makes an
        // unexpected exception fail, as its message will not read "no error".
        std::string what = c.error ? c.error : "no error";
        try {
            estimate(Value(per_node), Value(builds));
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.error, nullptr) << what;
        } catch (const ReplicationFactorError& e) {
            EXPECT_EQ(std::string(e.what()), what);
        }
    }
}

// Covers one clamped estimate and one warning that gathers the hosts from several namespaces.
TEST(LicenseEstimate, LogsNegativeClampAndMissingBuildsOnce) {
    test::LogCapture logs;
    // No compression ratio is given, so it counts as 1.0: for N3 that is 100 / 1 - 10 * 39 = -290.
    Value stats = map_of({{"master_objects", "10"}, {"repl-factor", "1"}, {"device_used_bytes", "100"}});
    // Namespace bar names N1 and N2 again, in the other order, so a warning per namespace or a
    // host listed twice would change the count below.
    Value namespaces = map_of({{"test", map_of({{N1, stats}, {N2, stats}, {N3, stats}})},
                               {"bar", map_of({{N2, stats}, {N1, stats}})},
                               {"empty", Value::empty_map()}});
    SummaryDict s;
    // Only N3 has a build. Without one the overhead cannot be chosen, so N1 and N2 add nothing to
    // the estimate.
    compute_license_data_size(namespaces, map_of({{N3, "7.0.0"}}), s);
    EXPECT_EQ(s.NAMESPACES.at("test").license_data.latest, 0);  // 100 - 390 for N3, the others unknown
    EXPECT_TRUE(logs.contains("Namespace 'test' unique data is negative (-290.0), clamping to 0")) << logs.text();
    int warnings = 0;
    for (const auto& l : logs.lines())
        if (l == "WARNING: Could not find host(s) " + std::string(N1) + ", " + N2 +
                     " in build responses; license usage may be under-reported")
            ++warnings;
    EXPECT_EQ(warnings, 1) << logs.text();
    // A namespace without nodes gets no record, not one filled with zeros.
    EXPECT_FALSE(s.NAMESPACES.contains("empty"));
}

// ------------------------------------------------------------ the whole record

struct ClusterFixture {
    // N3 failed, so the free memory is averaged over two nodes: (40 + 61) / 2 = 50.5.
    Value service = map_of({{N1, map_of({{"cluster_size", "2"}, {"system_free_mem_pct", "40"}, {"batch_initiate", "1"}})},
                            {N2, map_of({{"cluster_size", "2"}, {"system_free_mem_pct", "61"}})},
                            {N3, Value::error("timed out")}});
    // The two nodes spell their devices differently: an indexed key with two paths on N1, and on
    // N2 a plain key with three paths, a space and a trailing comma. N2 gives no index-type for
    // test, and its bar is an error, so bar rests on N1 alone.
    Value namespaces = map_of({
        {N1, map_of({{"test", map_of({{"storage-engine", "device"}, {"storage-engine.device[0]", "/dev/a,/dev/b"},
                                      {"device_total_bytes", "1000"}, {"device_used_bytes", "250"},
                                      {"device_available_pct", "70"}, {"repl-factor", "2"},
                                      {"effective_replication_factor", "2"}, {"master_objects", "10"},
                                      {"memory-size", "1000"}, {"memory_used_bytes", "100"}, {"index-type", "shmem"},
                                      {"index_used_bytes", "64"}, {"sindex_flash_used_bytes", "32"},
                                      {"set_index_used_bytes", "8"}, {"cache_read_pct", "80"}, {"rack-id", "1"},
                                      {"migrate_tx_partitions_remaining", "0"}, {"device_compression_ratio", "0.5"}})},
                     {"bar", map_of({{"storage-engine", "memory"}, {"data_total_bytes", "400"},
                                     {"data_used_bytes", "100"}, {"data_avail_pct", "75"},
                                     {"replication-factor", "1"}, {"master_objects", "0"}, {"index-type", "pmem"},
                                     {"index_pmem_used_bytes", "16"}})}})},
        {N2, map_of({{"test", map_of({{"storage-engine", "device"},
                                      {"storage-engine.device", "/dev/c, /dev/d,/dev/e,"},
                                      {"device_total_bytes", "1000"}, {"device_used_bytes", "750"},
                                      {"device_available_pct", "20"}, {"repl-factor", "2"},
                                      {"effective_replication_factor", "2"}, {"master_objects", "20"},
                                      {"memory-size", "1000"}, {"memory_used_bytes", "300"}, {"index_used_bytes", "64"},
                                      {"sindex_flash_used_bytes", "32"}, {"cache_read_pct", "85"},
                                      {"migrate_tx_partitions_remaining", "5"}, {"device_compression_ratio", "0.7"}})},
                     {"bar", Value::error("timed out")}})},
        {N3, Value::error("timed out")}});
    // The name "null" is to be dropped, while the empty OS map of N2 is to leave an empty
    // description.
    Value metadata = map_of({{"server_build", map_of({{N1, "8.1.0.1"}, {N2, "8.1.0.1"}})},
                             {"server_version", map_of({{N1, "V-8.1.0.1"}, {N2, "V-8.1.0.1"}})},
                             {"cluster_name", map_of({{N1, "prod"}, {N2, "null"}})},
                             {"os_version", map_of({{N1, map_of({{"description", "Debian 12"}})}, {N2, Value::empty_map()}})}});
    // Both nodes get this configuration, so the budgets count twice: 2000 for the mounts and 1000
    // for index memory.
    Value ns_config_test = map_of({{"sindex-type", "flash"}, {"sindex-type.mounts-budget", "1000"},
                                   {"indexes-memory-budget", "500"}});
    Value ns_configs = map_of({{N1, map_of({{"test", ns_config_test}, {"bar", map_of({{"index-type.mounts-budget", "64"}})}})},
                               {N2, map_of({{"test", ns_config_test}})}});
    // The nodes disagree about compression; one that has it is enough for the summary to report it
    // as enabled.
    Value feature_keys = map_of({{N1, map_of({{"zvdb-compression", "false"}})},
                                 {N2, map_of({{"zvdb-compression", "true"}})}});

    // Not const, as the namespaces member receives the configuration. The three empty maps are
    // inputs these tests do without.
    SummaryDict run() {
        return create_summary(service, namespaces, Value::empty_map(), metadata, Value::empty_map(), ns_configs,
                              Value::empty_map(), feature_keys);
    }
};

// Available space is passed in and not computed as total less used, because for devices it comes
// from the reported percentage.
SummaryStorageUsageDict usage(Int total, Int used, Int avail, double used_pct, double avail_pct) {
    return {.total = Value(total), .avail = Value(avail), .avail_pct = avail_pct, .used = Value(used),
            .used_pct = used_pct};
}
// For kinds without a known total: available space and both percentages stay unset, which compares
// as different from 0.
SummaryStorageUsageDict used_only(Int used) { return {.used = Value(used)}; }

TEST(Summary, NamespaceRecords) {
    ClusterFixture f;
    SummaryDict s = f.run();
    // Namespaces keep the order in which they are first met, and the error N2 gives for bar does
    // not remove it.
    ASSERT_EQ(s.NAMESPACES.keys(), (std::vector<std::string>{"test", "bar"}));
    const SummaryNamespaceDict& test = s.NAMESPACES.at("test");
    EXPECT_EQ(test.devices_total, 5);  // blank device entries list nothing
    EXPECT_EQ(test.devices_per_node, 2);  // 2.5, half to even
    // N1 has two devices and N2 three.
    EXPECT_FALSE(test.device_count_same_across_nodes);
    // Memory is 100 + 300 = 400 of 2000. The shmem index counts 64 from both nodes, 128, and with
    // the set index's 8 makes 136 of the 1000 budget. That percentage is written as
    // 13.600000000000001 because doubles are compared exactly. Available device space is 70 % and
    // 20 % of 1000, so 900, although total less used would be 1000.
    EXPECT_EQ(test.usage, (SummaryUsageMap{
                              {"memory_data_and_indexes", usage(2000, 400, 1600, 20.0, 80.0)},
                              {"shmem_index", used_only(128)},
                              {"flash_sindex", usage(2000, 64, 1936, 3.2, 96.8)},
                              {"set_index", used_only(8)},
                              // the flash secondary index stays out of the memory budget
                              {"indexes_memory", usage(1000, 136, 864, 13.600000000000001, 86.4)},
                              {"data_device", usage(2000, 1000, 900, 50.0, 45.0)},
                          }));
    EXPECT_EQ(test.index_type, std::optional<std::string>("shmem"));
    // The nodes report 0.5 and 0.7; the record holds one of these, not their mean.
    EXPECT_EQ(test.compression_ratio, std::optional<double>(0.7));
    EXPECT_EQ(test.repl_factor, (std::vector<Int>{2}));
    // The mean of 80 and 85 is 82.5, given as the whole number 82.
    EXPECT_EQ(test.cache_read_pct, std::optional<Int>(82));
    EXPECT_EQ(test.master_objects, 30);
    // Only N1 reports a rack-id, and that is enough; likewise the 5 partitions left on N2 alone
    // mean that migrations are in progress.
    EXPECT_TRUE(test.rack_aware);
    EXPECT_TRUE(test.migrations_in_progress);
    EXPECT_EQ(test.compression_enabled, std::optional<bool>(true));
    EXPECT_EQ(test.license_data.latest, 786);  // 250 + 1071.43 / 2

    const SummaryNamespaceDict& bar = s.NAMESPACES.at("bar");
    // Bar's index uses 16 of the 64 bytes configured on N1, and its 300 available are 75 % of 400.
    EXPECT_EQ(bar.usage, (SummaryUsageMap{{"pmem_index", usage(64, 16, 48, 25.0, 75.0)},
                                          {"data_memory", usage(400, 100, 300, 25.0, 75.0)}}));
    EXPECT_EQ(bar.index_type, std::optional<std::string>("pmem"));
    EXPECT_EQ(bar.devices_total, 0);
    // No devices anywhere counts as the same number on the nodes.
    EXPECT_TRUE(bar.device_count_same_across_nodes);
    EXPECT_EQ(bar.master_objects, 0);
    // Statistics that no node reports stay unset, so they can be told from a real 0.
    EXPECT_EQ(bar.cache_read_pct, std::nullopt);
    EXPECT_EQ(bar.compression_ratio, std::nullopt);
    EXPECT_FALSE(bar.migrations_in_progress);
    EXPECT_EQ(bar.license_data.latest, 100);
}

TEST(Summary, ClusterRecord) {
    ClusterFixture f;
    SummaryDict s = f.run();
    const SummaryClusterDict& c = s.CLUSTER;
    // The lists hold distinct values: equal versions from two nodes appear once.
    EXPECT_EQ(c.cluster_name, (std::vector<std::string>{"prod"}));
    EXPECT_EQ(c.server_version, (std::vector<std::string>{"V-8.1.0.1"}));
    EXPECT_EQ(c.os_version, (std::vector<std::string>{"Debian 12", ""}));
    EXPECT_EQ(c.cluster_size, (std::vector<Int>{2}));
    EXPECT_EQ(c.active_features,
              (std::vector<std::string>{"Batch", "Rack-aware", "Index-on-pmem", "Index-on-shmem", "Compression"}));
    // The 5 devices are those of test, as bar has none; divided by three nodes they give 1.67,
    // which rounds to 2.
    EXPECT_EQ(c.device_count, 5);
    EXPECT_EQ(c.device_count_per_node, 2);  // over all three service nodes, the failed one included
    EXPECT_FALSE(c.device_count_same_across_nodes);
    EXPECT_TRUE(c.migrations_in_progress);
    EXPECT_EQ(c.ns_count, 2);
    // Test has 30 master objects and bar has none.
    EXPECT_EQ(c.active_ns, 1);
    EXPECT_EQ(c.compression_enabled, std::optional<bool>(true));
    // The sum of both namespaces, 786 + 100.
    EXPECT_EQ(c.license_data.latest, 886);
    // Each storage kind here is used by one namespace only, so its figures repeat that
    // namespace's. System memory comes from the service statistics and has percentages but no
    // sizes.
    EXPECT_EQ(c.usage, (SummaryUsageMap{
                           {"memory_data_and_indexes", usage(2000, 400, 1600, 20.0, 80.0)},
                           {"indexes_memory", usage(1000, 136, 864, 13.600000000000001, 86.4)},
                           {"data_memory", usage(400, 100, 300, 25.0, 75.0)},
                           {"data_device", usage(2000, 1000, 900, 50.0, 45.0)},
                           {"pmem_index", usage(64, 16, 48, 25.0, 75.0)},
                           {"flash_sindex", usage(2000, 64, 1936, 3.2, 96.8)},
                           {"shmem_index", used_only(128)},
                           {"set_index", used_only(8)},
                           {"system_memory", {.avail_pct = 50.5, .used_pct = 49.5}},
                       }));
    // The configurations went into the statistics the caller handed in.
    EXPECT_EQ(f.namespaces.get(Value(N1)).get(Value("test")).get(Value("sindex-type")), Value("flash"));
}

TEST(Summary, ReplicationFactorErrorEndsTheSummary) {
    ClusterFixture f;
    // Only the effective factor changes while repl-factor stays 2 on both nodes, so the effective
    // one is what gets compared.
    f.namespaces.as_map()[Value(N2)].as_map()[Value("test")].as_map().set(Value("effective_replication_factor"),
                                                                          Value("3"));
    EXPECT_THROW(f.run(), ReplicationFactorError);
}

// The per-node count of the cluster divides by the number of service nodes and must give 0 when
// there are none. The namespace divides by its own nodes, hence 1.
TEST(Summary, DevicesWithoutServiceNodesGiveNoPerNodeCount) {
    Value service = Value::empty_map();
    Value namespaces = map_of({{N1, map_of({{"test", map_of({{"device", "/dev/a"}, {"repl-factor", "1"}})}})}});
    SummaryDict s = create_summary(service, namespaces, Value(), map_of({{"server_build", map_of({{N1, "8.0.0"}})}}));
    EXPECT_EQ(s.CLUSTER.device_count, 1);
    EXPECT_EQ(s.CLUSTER.device_count_per_node, 0);
    EXPECT_EQ(s.NAMESPACES.at("test").devices_per_node, 1);
    // Without feature keys the flag is set to false, not left unset.
    EXPECT_EQ(s.CLUSTER.compression_enabled, std::optional<bool>(false));
    EXPECT_FALSE(s.CLUSTER.usage.contains("system_memory"));
}

}  // namespace summary_test
}  // namespace zv
