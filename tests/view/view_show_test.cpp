// The show outputs, rendered from small per-node fixtures (one node failed,
// one lacking a key) and compared with golden tables and JSON documents.
#include <stdexcept>

#include "lib/view/templates.h"
#include "tests/view/view_fixtures.h"

namespace zv::testing {
namespace view_show_test {

// Fixed, because a timestamp that moved would make the golden files differ from run to run.
const char* const kTime = "2024-05-01 10:00:00 UTC";
const char* const N1 = "10.0.0.1:3000";
const char* const N2 = "10.0.0.2:3000";
const char* const N3 = "10.0.0.3:3000";

// Stands for a node that gave no reply. The fixtures place it where the node's map would be, and
// once, under "err", where a whole namespace would be.
Value failed() { return Value::error("timed out", std::make_exception_ptr(std::runtime_error("timed out"))); }
Value nums(std::initializer_list<Value> v) { return Value(List(v)); }

// Checks one output call against two golden files sharing a base name. The callable runs twice, so
// it must print from unchanged data both times.
class ShowTest : public ViewTest {
protected:
    // The text table and the JSON document of one output call.
    template <class F>
    void expect_goldens(F&& f, const std::string& name) {
        expect_golden(printed(f), name + ".txt");
        // The style stays in force until it is changed again. Without the return to text below, a
        // later printed() call in the same process would render JSON and its searches for table
        // headings would fail.
        sheet::set_style_json(true);
        expect_golden(printed(f), name + ".json");
        sheet::set_style_json(false);
    }
};

// The keys cover three cases: batch-index-threads differs between the answering nodes,
// cluster-name is the same on both, and proto-fd-max exists on N1 alone. The diff and like checks
// rely on this spread.
Value config_data() {
    return map_of({{N1, map_of({{"batch-index-threads", 4}, {"cluster-name", "east"}, {"proto-fd-max", 15000}})},
                   {N2, failed()},
                   {N3, map_of({{"batch-index-threads", 8}, {"cluster-name", "east"}})}});
}

TEST_F(ShowTest, ConfigTableWithTotals) {
    Value data = config_data();
    expect_goldens([&] { CliView::show_config("Service Configuration", data, cluster,
                                              {.show_total = true, .timestamp = kTime}); },
                   "config");
}

TEST_F(ShowTest, ConfigDiffSelectorsFlipAndSelection) {
    Value data = config_data();
    // Both answering nodes have cluster-name "east", so diff drops that row, while 4 against 8
    // keeps batch-index-threads. The failed N2 must not count as a difference, or cluster-name
    // would show up.
    std::string diff = printed([&] { CliView::show_config("S", data, cluster, {.diff = true, .timestamp = kTime}); });
    EXPECT_EQ(diff.find("cluster-name"), std::string::npos) << diff;
    EXPECT_NE(diff.find("batch-index-threads"), std::string::npos) << diff;
    std::string like = printed([&] { CliView::show_config("S", data, cluster, {.like = {"proto"}, .timestamp = kTime}); });
    EXPECT_EQ(like.find("batch-index-threads"), std::string::npos) << like;
    EXPECT_NE(like.find("proto-fd-max"), std::string::npos) << like;
    // without show_total no totals row
    EXPECT_EQ(like.find("Total"), std::string::npos) << like;
    Value selected = data;
    selected.as_map().erase(Value(N2));  // the getter asks the selected nodes only
    expect_golden(printed([&] {
                      CliView::show_stats("Service Statistics", selected, cluster,
                                          {.with_ = std::vector<std::string>{"A1", "C3"}, .flip_output = true,
                                           .timestamp = kTime});
                  }),
                  "config_flip.txt");
    // a modifier map hands over like, with, for and diff
    ViewOptions o = ViewOptions::from_modifiers(
        {{"like", {"a"}}, {"with", {"all"}}, {"for", {"test"}}, {"diff", {"true"}}, {"line", {"x"}}});
    EXPECT_EQ(o.like, std::vector<std::string>{"a"});
    EXPECT_EQ(o.with_, std::optional(std::vector<std::string>{"all"}));
    EXPECT_EQ(o.for_, std::vector<std::string>{"test"});
    EXPECT_TRUE(o.diff);
    EXPECT_FALSE(ViewOptions::from_modifiers({}).with_);
}

TEST_F(ShowTest, Distribution) {
    // Keyed by namespace first and node second, the reverse of the config data. "bar" has no nodes
    // and "err" is an error, so neither has anything to tabulate or gets a heading.
    Value hist = map_of({
        {"test", map_of({{N1, map_of({{"percentiles", nums({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}})},
                         {N2, failed()},
                         {N3, map_of({{"percentiles", nums({0, 0, 0, 0, 0, 0, 0, 0, 10, 20})}})}})},
        {"bar", Value::empty_map()},
        {"err", failed()},
        {"other", map_of({{N1, map_of({{"percentiles", nums({5, 5, 5, 5, 5, 5, 5, 5, 5, 5})}})}})},
    });
    std::string all = printed([&] {
        CliView::show_distribution("TTL Distribution", hist, "Seconds", "ttl", cluster, {.timestamp = kTime});
    });
    EXPECT_NE(all.find("other - TTL Distribution in Seconds"), std::string::npos);
    EXPECT_EQ(all.find("bar -"), std::string::npos);
    EXPECT_EQ(all.find("err -"), std::string::npos);
    expect_goldens([&] { CliView::show_distribution("TTL Distribution", hist, "Seconds", "ttl", cluster,
                                                    {.like = {"test"}, .timestamp = kTime}); },
                   "distribution");
}

TEST_F(ShowTest, ObjectDistributionShowsEveryBucketInOrderOfFirstAppearance) {
    // The "columns" list sits beside the node entries in the same map, so it has to be told apart
    // from a node. "1 to 2" is zero on N1 and absent on N3; "2 to 4" exists on N3 alone.
    Value hist = map_of({{"test", map_of({{N1, map_of({{"values", map_of({{"0 to 1", 3}, {"1 to 2", 0}})}})},
                                          {N2, failed()},
                                          {N3, map_of({{"values", map_of({{"0 to 1", 1}, {"2 to 4", 5}})}})},
                                          {"columns", nums({"0 to 1", "1 to 2", "2 to 4"})}})}});
    expect_goldens([&] { CliView::show_object_distribution("Object Size Distribution", hist, "Bytes", "objsz",
                                                           cluster, {.timestamp = kTime}); },
                   "object_distribution");
}

Value latency_part(std::initializer_list<Value> row) {
    return map_of({{"columns", nums({"ops/sec", ">1ms"})}, {"values", Value(List{nums(row)})}});
}

TEST_F(ShowTest, LatencyRowsAndWeightedAggregates) {
    // Read on N1 has both a namespace split and a total, while write has a total alone. The write
    // rows have an ops/sec of 0.0 on both nodes, so an average weighted by it meets a weight sum
    // of zero.
    Value latency = map_of({
        {N1, map_of({{"read", map_of({{"namespace", map_of({{"test", latency_part({100.0, 10.0})}})},
                                      {"total", latency_part({100.0, 10.0})}})},
                     {"write", map_of({{"total", latency_part({0.0, 5.0})}})}})},
        {N2, failed()},
        {N3, map_of({{"read", map_of({{"namespace", map_of({{"test", latency_part({300.0, 2.0})}})}})},
                     {"write", map_of({{"total", latency_part({0.0, 1.0})}})}})},
    });
    // Flattening leaves N1 two entries: read for "test", and write, whose total is kept because no
    // namespace data stands in for it. "--" fills the namespace place in the key of such a total.
    Value flat = CliView::format_latency(latency);
    EXPECT_EQ(flat.at(Value(N1)).size(), 2u);  // the read total is not shown beside its namespaces
    EXPECT_TRUE(flat.at(Value(N1)).contains(Value::tuple({"--", "write", 0})));
    expect_goldens([&] { CliView::show_latency(latency, cluster, {.timestamp = kTime}); }, "latency");
    std::string reads = printed([&] { CliView::show_latency(latency, cluster, {.like = {"rea"}, .timestamp = kTime}); });
    EXPECT_EQ(reads.find("write"), std::string::npos) << reads;
    EXPECT_NE(reads.find("Latency  (2024"), std::string::npos) << reads;
}

TEST_F(ShowTest, LatencyWeightedAverage) {
    EXPECT_EQ(templates::weighted_avg({}, {}), Value());
    // The weights sum to zero, so a plain floating-point division would give NaN; 0.0 is expected
    // instead.
    EXPECT_EQ(templates::weighted_avg({Value(10.0), Value(2.0)}, {Value(0), Value(0)}), Value(0.0));
    // (10 * 100 + 2 * 300) / 400 = 4.0, where an unweighted mean would give 6.0. The read rows of
    // the latency fixture use the same figures.
    EXPECT_EQ(templates::weighted_avg({Value(10.0), Value(2.0)}, {Value(100), Value(300)}), Value(4.0));
}

StopWritesDict stop_writes_data() {
    StopWritesDict d;
    // This metric counts what is left, so a usage of 30 over a threshold of 10 goes with
    // stop_writes being false.
    d[N1].set({"test", "", "device_avail_pct"},
              {.metric = "device_avail_pct", .metric_usage = Value(30), .stop_writes = false,
               .metric_threshold = Value(10), .config = "min-avail-pct", .namespace_ = "test"});
    d[N1].set({"test", "s1", "data_used_bytes"},
              {.metric = "data_used_bytes", .metric_usage = Value(950), .stop_writes = true,
               .metric_threshold = Value(1000), .config = "stop-writes-size", .namespace_ = "test", .set = "s1"});
    d[N1].set({"test", "", "indexes_used_bytes"},
              {.metric = "indexes_used_bytes", .metric_usage = Value(5), .namespace_ = "test"});
    // Belongs to no namespace or set, so both parts of the key are empty. 12000 of 20000 is 60 %,
    // below the lower colour limit.
    d[N3].set({"", "", "cluster_clock_skew_ms"},
              {.metric = "cluster_clock_skew_ms", .metric_usage = Value(12000), .metric_threshold = Value(20000),
               .config = "clock-skew-limit"});
    return d;
}

TEST_F(ShowTest, StopWrites) {
    StopWritesDict d = stop_writes_data();
    expect_goldens([&] { CliView::show_stop_writes(d, cluster, {.timestamp = kTime}); }, "stop_writes");
}

TEST_F(ShowTest, StopWritesColours) {
    StopWritesDict d = stop_writes_data();
    // Switched on for a single output and off again, since escape sequences would otherwise end up
    // in text that other tests compare with golden files.
    terminal::enable_color(true);
    std::string out = printed([&] { CliView::show_stop_writes(d, cluster, {.timestamp = kTime}); });
    terminal::enable_color(false);
    // The 77.78 % belongs to device_avail_pct and is counted from the used side: (100 - 30) / (100
    // - 10) = 70 / 90. The 95.0 % is 950 / 1000, padded to the same width.
    EXPECT_NE(out.find("\x1b[33;93m77.78 %"), std::string::npos) << out;  // at least 0.75: yellow
    EXPECT_NE(out.find("\x1b[31;91m 95.0 %"), std::string::npos) << out;   // at least 0.9: red
    EXPECT_NE(out.find("\x1b[33;93mdata_used_bytes"), std::string::npos) << out;  // its row stops writes
    EXPECT_EQ(out.find("\x1b[33;93mindexes_used_bytes"), std::string::npos) << out;
}

Value xdr_ns_data() {
    // Nested as node, datacenter, namespace, parameter. "bar" appears under dc1 alone, dc2 on N1
    // alone, and N3 has no delay-ms, so grouping either way leaves gaps.
    return map_of({
        {N1, map_of({{"dc1", map_of({{"test", map_of({{"bin-policy", "all"}, {"delay-ms", 0}})},
                                     {"bar", map_of({{"bin-policy", "changed"}, {"delay-ms", 5}})}})},
                     {"dc2", map_of({{"test", map_of({{"bin-policy", "all"}, {"delay-ms", 10}})}})}})},
        {N2, failed()},
        {N3, map_of({{"dc1", map_of({{"test", map_of({{"bin-policy", "all"}})}})}})},
    });
}

TEST_F(ShowTest, XdrNamespaceConfigOneTablePerNamespace) {
    Value data = xdr_ns_data();
    expect_goldens([&] { CliView::show_xdr_ns_config(data, cluster, {.timestamp = kTime}); }, "xdr_ns_config");
}

TEST_F(ShowTest, XdrNamespaceStatisticsByDatacenter) {
    Value data = xdr_ns_data();
    expect_goldens([&] { CliView::show_xdr_ns_stats(data, cluster, {.show_total = true, .by_dc = true, .timestamp = kTime}); },
                   "xdr_ns_stats_by_dc");
    std::string by_ns = printed([&] { CliView::show_xdr_ns_stats(data, cluster, {.show_total = true, .timestamp = kTime}); });
    // The fixture gives "test" before "bar", so a bar heading that comes first shows name order,
    // not fixture order.
    EXPECT_LT(by_ns.find("XDR bar Namespace Statistics"), by_ns.find("XDR test Namespace Statistics")) << by_ns;
}

TEST_F(ShowTest, XdrDatacenterConfigInNameOrder) {
    // N1 lists dc2 before dc1, so the heading check further down would fail if the tables kept the
    // order given.
    Value data = map_of({{N1, map_of({{"dc2", map_of({{"period-ms", 100}})}, {"dc1", map_of({{"period-ms", 50}, {"tls-name", "x"}})}})},
                         {N2, failed()},
                         {N3, map_of({{"dc1", map_of({{"period-ms", 50}})}})}});
    std::string out = printed([&] { CliView::show_xdr_dc_config(data, cluster, {.timestamp = kTime}); });
    expect_golden(out, "xdr_dc_config.txt");
    sheet::set_style_json(true);
    expect_golden(printed([&] { CliView::show_xdr_dc_config(data, cluster, {.timestamp = kTime}); }),
                  "xdr_dc_config.json");
    sheet::set_style_json(false);
    EXPECT_LT(out.find("XDR dc1 DC Configuration"), out.find("XDR dc2 DC Configuration"));
    std::string stats = printed([&] { CliView::show_xdr_dc_stats(data, cluster, {.show_total = true, .timestamp = kTime}); });
    EXPECT_NE(stats.find("XDR dc1 DC Statistics (2024-05-01 10:00:00 UTC)"), std::string::npos) << stats;
}

TEST_F(ShowTest, XdrFilters) {
    // The second filter text holds a control character: \x07 ends at "y", which is no hex digit,
    // so the string is three characters long. JSON does not allow such a character unescaped.
    Value data = map_of({{N1, map_of({{"dc1", map_of({{"test", map_of({{"b64-exp", "kwGT"}, {"exp", "eq(1,1)"}})},
                                                      {"bar", map_of({{"b64-exp", "AAAA"}, {"exp", "x\x07y"}})}})}})}});
    expect_goldens([&] { CliView::show_xdr_filters(data, {.timestamp = kTime}); }, "xdr_filters");
    // The datacenter and namespace levels are folded into one tuple key, so a filter is found with
    // a single lookup in its node's map.
    Value squashed = squash_dict(data);
    EXPECT_TRUE(squashed.at(Value(N1)).contains(Value::tuple({"dc1", "test"})));
}

}  // namespace view_show_test
}  // namespace zv::testing
