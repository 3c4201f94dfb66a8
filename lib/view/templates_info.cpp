/*
 * Declares the info sheets as data: a sheet function builds one function-local static Sheet on its
 * first call and returns a reference to it, so later calls share the same object. A field joins a
 * projector, which picks a value out of a named source, with an optional converter, alert
 * formatters and an aggregator, and from_source lists the sources the projectors read. Small
 * helpers build the recurring combinations. Several alert predicates find their limit in another
 * column of the same row by its title, so a title, even of a hidden column, also serves as a
 * lookup key. Usage ratios likewise need a "Total" column in their own subgroup, which weights
 * their group average.
 */
#include "lib/view/templates_info.h"

#include <optional>
#include <vector>

#include "lib/utils/constants.h"
#include "lib/utils/text.h"
#include "lib/view/sheet/value_ops.h"
#include "lib/view/templates.h"

namespace zv::templates {

using namespace sheet;
using namespace sheet::Projectors;

namespace {

// Gives nothing for a null pointer and for a value that is not a number, text made of digits
// included. The predicates below test the optional first, so a cell without a number raises no
// alert instead of being compared as 0.
std::optional<double> number_of(const Value* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return v->as_double();
}

// The three readers differ in where they look: own takes the cell itself, sibling a column beside
// it in the same subgroup, and field a top-level column of the row. Choosing the wrong one for a
// limit finds no number, and the alert then stays off without any error.
std::optional<double> own(const EntryData& e) { return number_of(&e.value()); }
std::optional<double> sibling(const EntryData& e, std::string_view key) { return number_of(&e.sibling(key)); }
std::optional<double> field(const EntryData& e, std::string_view key) { return number_of(e.record().find(key)); }

// value × 100 reaches the limit.
Predicate pct_at_least(double limit) {
    // The cell holds a ratio and the limit is a percent, hence the factor: with a limit of 90, a
    // cell of 0.93 compares as 93 and matches. The limit is captured by value because the
    // predicate outlives this call inside a static sheet.
    return [limit](const EntryData& e) {
        auto v = own(e);
        return v && *v * 100.0 >= limit;
    };
}

// value × 100 reaches this subgroup's "Evict%", which is not 0.
bool at_least_evict(const EntryData& e) {
    // An "Evict%" of 0 is taken as no threshold; without that test every ratio from 0 up would
    // match. With "Evict%" at 60, a cell of 0.625 compares as 62.5 and matches, while 0.5 does
    // not.
    auto v = own(e);
    auto evict = sibling(e, "Evict%");
    return v && evict && *evict != 0 && *v * 100.0 >= *evict;
}

// Both this and yellow_at_75 expect a ratio, not a percent. A cell of 0.95 satisfies both
// predicates, and the sheets that use the pair list red ahead of yellow.
Formatter red_at_90() { return Formatters::red_alert(pct_at_least(90.0)); }
Formatter yellow_at_75() { return Formatters::yellow_alert(pct_at_least(75.0)); }

// Turns a percent figure into a ratio, 45 into 0.45, so that it can stand beside Div results in
// one column and go through the same ratio_to_pct converter and the same alerts.
ProjectorPtr div100(ProjectorPtr p) {
    return Func(FieldType::Number, [](const List& args) { return Value(value_div(args[0], Value(100))); },
                {std::move(p)});
}

AggregatorPtr sum() { return Aggregators::sum(); }

// Red when free memory drops below what stop-writes leaves free. The cell is already a percent, so
// nothing is multiplied: with "Stop%" at 90 the limit is 10, and 9 is red while 10 is not. The
// sheet needs a top-level "Stop%" column, or the server default sets the limit.
Formatter free_memory_red() {
    return Formatters::red_alert([](const EntryData& e) {
        auto v = own(e);
        return v && *v < stop_writes_free_pct(e);
    });
}
// The same limit raised by the warning margin, so every value that is red also satisfies this
// predicate. Both users list the red formatter first.
Formatter free_memory_yellow() {
    return Formatters::yellow_alert([](const EntryData& e) {
        auto v = own(e);
        return v && *v < stop_writes_free_pct(e) + SYS_MEMORY_FREE_PCT_WARN_MARGIN;
    });
}

// Above `share` of the row's limit `limit_key`, which is above 0.
Predicate above_share_of(std::string limit_key, double share) {
    // The comparison is strict: with a limit of 1000 and a share of 0.5, 501 matches and 500 does
    // not. A limit of 0, or one that is absent, never matches, so a row without a quota stays
    // plain. The closure owns the key, since it is called long after this function returns.
    return [limit_key = std::move(limit_key), share](const EntryData& e) {
        auto v = own(e);
        auto limit = field(e, limit_key);
        return v && limit && *limit > 0 && *v > share * *limit;
    };
}

// Compares as text, so a numeric cell of 3 equals a common value of "3". A common value that is
// not text counts as different whatever the cell holds, so whoever fills the common values must
// supply them as text, numbers included, or the cell turns red.
bool differs_from_common(const EntryData& e, std::string_view key) {
    const Value& want = e.common(key);
    return !want.is_text() || e.value().str() != want.as_text();
}

// This and the next two helpers set the converter on their own copy of the options, replacing one
// the caller may have put there. Formatters, aggregator, alignment and the hidden flag pass
// through untouched.
Field su(std::string title, ProjectorPtr p, FieldOptions o = {}) {
    o.converter = Converters::scientific_units;
    return Field(std::move(title), std::move(p), std::move(o));
}
Field bytes(std::string title, ProjectorPtr p, FieldOptions o = {}) {
    o.converter = Converters::byte;
    return Field(std::move(title), std::move(p), std::move(o));
}
// For values that are already percents, such as 45. Ratios such as 0.45 use a plain Field with
// ratio_to_pct instead.
Field pct(std::string title, ProjectorPtr p, FieldOptions o = {}) {
    o.converter = Converters::pct;
    return Field(std::move(title), std::move(p), std::move(o));
}

}  // namespace

// ------------------------------------------------------------ value functions

std::string project_build(const Value& build, const Value& version) {
    // Only the version is lowercased for the search; the build keeps its case. The first matching
    // name decides, so a version containing "Pellion" with build "8.1.0" gives "P-8.1.0", and a
    // version with none of the three names gives the build alone.
    std::string v = lower(version.str());
    std::string b = build.str();
    if (v.find("pellion") != std::string::npos) return "P-" + b;
    if (v.find("valorum") != std::string::npos) return "V-" + b;
    if (v.find("sartine") != std::string::npos) return "S-" + b;
    return b;
}

// The populating flag counts only for an enabled index: a disabled one gives "No" even while the
// flag is set.
std::string set_index_projector(bool enabled, bool populating) {
    if (!enabled) return "No";
    return populating ? "Building" : "Yes";
}

// Turns a limit on used memory into the matching limit on free memory: a "Stop%" of 85 gives 15. A
// missing, non-numeric or zero "Stop%" falls back to the server default, because taking 0
// literally would give a limit of 100 and turn nearly every row red.
double stop_writes_free_pct(const EntryData& e) {
    auto stop = field(e, "Stop%");
    if (!stop || *stop == 0) return 100.0 - SERVER_DEFAULT_STOP_WRITES_SYS_MEMORY_PCT;
    return 100.0 - *stop;
}

// Averages a group's usage ratios by capacity, so that a small node does not count as much as a
// large one: 0.5 of a total of 100 and 0.9 of a total of 300 give (50 + 270) / 400 = 0.8, where
// the plain mean would be 0.7. The argument must equal the title of the subgroup that holds both
// the ratio and its "Total". The name is captured by copy because the aggregator outlives the
// call.
AggregatorPtr usage_weighted_avg(const std::string& subgroup) {
    auto f = [subgroup](const std::vector<EntryData>& entries) {
        List values, weights;
        for (const EntryData& e : entries) {
            // One entry without a total stops the whole average, since skipping it would give a
            // mean that silently covers only part of the group. Values and weights are pushed
            // together, so the two lists stay the same length and in step.
            const Value* total = e.record().find(subgroup, "Total");
            if (!total || total->is_none()) throw std::out_of_range("no total for the weighted average");
            values.push_back(e.value());
            weights.push_back(*total);
        }
        // An all-zero weight list is handled in weighted_avg, which then gives 0.0 rather than
        // dividing by zero.
        return weighted_avg(values, weights);
    };
    // The average is still a ratio, so it takes the same converter as the cells above it.
    return std::make_shared<ComplexAggregator>(f, Converters::ratio_to_pct);
}

// ------------------------------------------------------------ info sheets

const Sheet& info_network_sheet() {
    // Builds the alert for a cell that should agree across the cluster. The key names an entry in
    // the common values given at render time, not a column of this sheet, and each formatter keeps
    // its own copy of it.
    auto red_unless_common = [](std::string key) {
        return Formatters::red_alert([key = std::move(key)](const EntryData& e) { return differs_from_common(e, key); });
    };
    // "Migrations" turns yellow for anything other than the number 0, whereas "Integrity" turns
    // red only on an explicit false. Size, key and principal have no fixed limit; they are red
    // when they differ from the value expected for the whole cluster.
    static const Sheet sheet(
        {node_field(), marked_node_id_field(FieldAlignment::Right), Field("IP", String("hosts")),
         Field("Build", Func(FieldType::String,
                             [](const List& args) { return Value(project_build(args[0], args[1])); },
                             {String("builds"), String("versions")})),
         su("Migrations", Number("stats", "migrate_partitions_remaining"),
            {.formatters = {Formatters::yellow_alert([](const EntryData& e) { return e.value() != Value(0); })}}),
         Subgroup("Cluster",
                  {Field("Size", Number("stats", "cluster_size"), {.formatters = {red_unless_common("common_size")}}),
                   Field("Key", String("stats", "cluster_key"),
                         {.formatters = {red_unless_common("common_key")}, .align = FieldAlignment::Right}),
                   Field("Integrity", Boolean("stats", "cluster_integrity"),
                         {.formatters = {Formatters::red_alert([](const EntryData& e) { return e.value() == Value(false); })}}),
                   Field("Principal", String("stats", "paxos_principal"),
                         {.formatters = {red_unless_common("common_principal")}, .align = FieldAlignment::Right})}),
         Field("Client Conns", Number("stats", "client_connections")),
         Field("Uptime", Number("stats", "uptime"), {.converter = Converters::time_seconds})},
        {.from_source = {"node_names", "node_ids", "hosts", "builds", "versions", "stats"},
         .order_by = FieldSorter("Node")});
    return sheet;
}

namespace {

// Lays out one index subgroup for the namespace usage sheet, the primary and the secondary index
// differing only in their keys. The title is used twice, as the heading and as the name under
// which usage_weighted_avg looks for "Total", so the two cannot drift apart. "Total" is hidden but
// must stay, as it supplies the weights. The Keys arguments hold alternative names for one
// statistic.
Subgroup index_usage(const std::string& title, const std::string& prefix, Keys total, Keys used, ProjectorPtr used_pct,
                     Keys alloc, Keys evict, bool evict_pct) {
    // evict_pct changes only how "Evict%" is printed. The yellow alert on "Used%" reads that
    // column's number in either case.
    FieldOptions evict_options;
    if (evict_pct) evict_options.converter = Converters::pct;
    return Subgroup(
        title,
        {Field("Type", String("ns_stats", prefix + "-type")),
         Field("Total", Number("ns_stats", std::move(total)), {.hidden = true}),
         bytes("Used", Number("ns_stats", std::move(used)), {.aggregator = sum()}),
         Field("Used%", std::move(used_pct),
               {.converter = Converters::ratio_to_pct,
                .formatters = {red_at_90(), Formatters::yellow_alert(at_least_evict)},
                .aggregator = usage_weighted_avg(title)}),
         bytes("Alloc", Number("ns_stats", std::move(alloc)), {.aggregator = sum()}),
         Field("Evict%", Number("ns_stats", std::move(evict)), std::move(evict_options))});
}

// Three ways to one ratio, so that every alternative suits the shared converter, alerts and
// average: a reported mount percent divided by 100, flash or pmem bytes over the mount size limit,
// and used bytes over the index memory budget. For example, a reported 25 and 2 GiB used of an 8
// GiB budget both give 0.25.
ProjectorPtr index_used_pct(const std::string& prefix, const std::string& mounts_used_pct) {
    return Any(FieldType::Number,
               {div100(Float("ns_stats", mounts_used_pct)),
                Div(Number("ns_stats", {prefix + "_flash_used_bytes", prefix + "_pmem_used_bytes"}),
                    Number("ns_stats", prefix + "-type.mounts-size-limit")),
                Div(Number("ns_stats", prefix + "_used_bytes"), Number("ns_stats", "indexes-memory-budget"))});
}

}  // namespace

// One row per node and namespace, grouped by namespace. Each "Used%" is a ratio while the limits
// beside it are percents, so their alerts multiply by 100; "Avail%" and its limit are both
// percents and are compared directly.
const Sheet& info_namespace_usage_sheet() {
    // This list and kStorageUsed run in parallel: data, device, pmem, then the older spelling.
    // They feed the "Total", "Used" and "Used%" columns alike, so a key added to one list needs
    // its partner at the same place in the other, or the ratio could mix statistics of different
    // kinds.
    static const std::vector<std::string> kStorageTotal = {"data_total_bytes", "device_total_bytes",
                                                           "pmem_total_bytes", "total-bytes-disk"};
    static const std::vector<std::string> kStorageUsed = {"data_used_bytes", "device_used_bytes", "pmem_used_bytes",
                                                          "used-bytes-disk"};
    static const Sheet sheet(
        {namespace_field(), node_field(), hidden_node_id_field(),
         su("Evictions", Number("ns_stats", {"evicted_objects", "evicted-objects"}), {.aggregator = sum()}),
         Field("Stop Writes", Boolean("ns_stats", {"stop_writes", "stop-writes"}),
               {.formatters = {Formatters::red_alert([](const EntryData& e) { return e.value() == Value(true); })}}),
         Subgroup("System Memory", {Field("Avail%", Percent("service_stats", "system_free_mem_pct")),
                                    Field("Evict%", Percent("ns_stats", "evict-sys-memory-pct")),
                                    pct("Stop%", Number("ns_stats", "stop-writes-sys-memory-pct"))}),
         index_usage("Primary Index", "index",
                     {"index-type.mounts-budget", "indexes-memory-budget", "index-type.mounts-size-limit"},
                     {"index_used_bytes", "index_flash_used_bytes", "index_pmem_used_bytes", "memory_used_index_bytes"},
                     index_used_pct("index", "index_mounts_used_pct"),
                     {"index_shmem_alloc_bytes", "index_pmem_alloc_bytes", "index_flash_alloc_bytes"},
                     {"evict-indexes-memory-pct", "index-type.evict-mounts-pct", "index-type.mounts-high-water-pct"},
                     true),
         index_usage("Secondary Index", "sindex",
                     {"sindex-type.mounts-budget", "indexes-memory-budget", "sindex-type.mounts-size-limit"},
                     {"sindex_used_bytes", "sindex_flash_used_bytes", "sindex_pmem_used_bytes",
                      "memory_used_sindex_bytes"},
                     index_used_pct("sindex", "sindex_mounts_used_pct"),
                     {"sindex_shmem_alloc_bytes", "sindex_pmem_alloc_bytes", "sindex_flash_alloc_bytes"},
                     {"sindex-type.evict-mounts-pct", "sindex-type.mounts-high-water-pct"}, false),
         Subgroup(
             "Storage Engine",
             {Field("Type", String("ns_stats", "storage-engine")),
              Field("Total", Number("ns_stats", kStorageTotal), {.hidden = true}),
              bytes("Used", Number("ns_stats", kStorageUsed), {.aggregator = sum()}),
              Field("Used%", Div(Number("ns_stats", kStorageUsed), Number("ns_stats", kStorageTotal)),
                    {.converter = Converters::ratio_to_pct,
                     .formatters = {Formatters::red_alert([](const EntryData& e) {
                         // Unlike the index subgroups, reaching the eviction threshold is red
                         // here, not yellow, and so is reaching the stop-writes threshold. With
                         // "Used Stop%" at 70, a cell of 0.75 is red even when "Evict%" is 0 or
                         // absent.
                         auto v = own(e);
                         auto stop = sibling(e, "Used Stop%");
                         return at_least_evict(e) || (v && stop && *v * 100.0 >= *stop);
                     })},
                     .aggregator = usage_weighted_avg("Storage Engine")}),
              pct("Evict%", Number("ns_stats", {"storage-engine.evict-used-pct", "high-water-disk-pct"})),
              pct("Used Stop%", Number("ns_stats", "storage-engine.stop-writes-used-pct")),
              pct("Avail%",
                  Number("ns_stats", {"data_avail_pct", "device_available_pct", "pmem_available_pct", "available_pct"}),
                  {.formatters = {Formatters::red_alert([](const EntryData& e) {
                      // The direction is reversed, since this cell counts what is left: with a
                      // stop level of 5, both 5 and 4 are red and 6 is not.
                      auto v = own(e);
                      auto stop = sibling(e, "Avail Stop%");
                      return v && stop && *v <= *stop;
                  })}}),
              pct("Avail Stop%", Number("ns_stats", "storage-engine.stop-writes-avail-pct"))}),
         Subgroup("Memory",
                  {Field("Total", Number("ns_stats", {"memory-size", "total-bytes-memory"}), {.hidden = true}),
                   bytes("Used", Number("ns_stats", {"memory_used_bytes", "used-bytes-memory"}), {.aggregator = sum()}),
                   Field("Used%",
                         Div(Number("ns_stats", {"memory_used_bytes", "used-bytes-memory"}),
                             Number("ns_stats", {"memory-size", "total-bytes-memory"})),
                         {.converter = Converters::ratio_to_pct,
                          .formatters = {Formatters::yellow_alert([](const EntryData& e) {
                              // Strictly above the mark, where at_least_evict also accepts
                              // equality: at a mark of 75, a cell of 0.75 stays plain and 0.8
                              // turns yellow. A mark of 0 switches the alert off.
                              auto v = own(e);
                              auto hwm = sibling(e, "HWM%");
                              return v && hwm && *hwm != 0 && *v * 100.0 > *hwm;
                          })},
                          .aggregator = usage_weighted_avg("Memory")}),
                   pct("HWM%", Number("ns_stats", "high-water-memory-pct")),
                   pct("Stop%", Number("ns_stats", "stop-writes-pct"))})},
        {.from_source = {"node_ids", "node_names", "ns_stats", "service_stats"},
         .for_each = "ns_stats",
         .group_by = "Namespace",
         .order_by = FieldSorter("Node")});
    return sheet;
}

// "Total Records" adds the same six statistics that the "Objects" and "Tombstones" subgroups show
// singly, so 100 master and 100 prole objects with 5 tombstones each give 210. A change to the
// keys of one of those columns belongs in the sum too, or the total no longer matches its parts.
const Sheet& info_namespace_object_sheet() {
    // The lambda is used only while the sheet is being built and nothing in the sheet refers to
    // it, so it need not be static although the sheet is.
    auto n = [](Keys keys) { return Number("ns_stats", std::move(keys)); };
    static const Sheet sheet(
        {namespace_field(), node_field(), hidden_node_id_field(), Field("Rack ID", n("rack-id")),
         Field("Repl Factor", n({"effective_replication_factor", "replication-factor", "repl-factor"})),
         su("Expirations", n({"expired_objects", "expired-objects"}), {.aggregator = sum()}),
         su("Total Records",
            Sum({n({"master_objects", "master-objects"}), n("master_tombstones"), n({"prole_objects", "prole-objects"}),
                 n("prole_tombstones"), n("non_replica_objects"), n("non_replica_tombstones")}),
            {.aggregator = sum()}),
         Subgroup("Objects", {su("Master", n({"master_objects", "master-objects"}), {.aggregator = sum()}),
                              su("Prole", n({"prole_objects", "prole-objects"}), {.aggregator = sum()}),
                              su("Non-Replica", n("non_replica_objects"), {.aggregator = sum()})}),
         Subgroup("Tombstones", {su("Master", n("master_tombstones"), {.aggregator = sum()}),
                                 su("Prole", n("prole_tombstones"), {.aggregator = sum()}),
                                 su("Non-Replica", n("non_replica_tombstones"), {.aggregator = sum()})}),
         Subgroup("Pending Migrates",
                  {su("Tx", n({"migrate_tx_partitions_remaining", "migrate-tx-partitions-remaining"}), {.aggregator = sum()}),
                   su("Rx", n({"migrate_rx_partitions_remaining", "migrate-rx-partitions-remaining"}),
                      {.aggregator = sum()})})},
        {.from_source = {"node_ids", "node_names", "ns_stats"},
         .for_each = "ns_stats",
         .group_by = "Namespace",
         .order_by = FieldSorter("Node")});
    return sheet;
}

// The size quota is measured against data_used_bytes or, as the alternative, against memory bytes
// unless those are 0, and then device bytes. The two older figures are not added: memory 512 with
// device 4096 gives 512, and memory 0 with device 4096 gives 4096.
const Sheet& info_set_sheet() {
    auto n = [](Keys keys) { return Number("set_stats", std::move(keys)); };
    ProjectorPtr used = Any(
        FieldType::Number,
        {n("data_used_bytes"),
         Func(FieldType::Number, [](const List& args) { return args[0] == Value(0) ? args[1] : args[0]; },
              {n({"memory_data_bytes", "n-bytes-memory"}), n({"device_data_bytes", "n-bytes-device"})})});
    // The for-each key of set_stats has two parts, namespace at 0 and set at 1, and rows are
    // grouped by both. In the two quota subgroups "Total" is the quota itself, so a set's share of
    // the group's "Used%" grows with its quota, and a quota of 0 adds no weight.
    static const Sheet sheet(
        {Field("Namespace", String("set_stats", 0, ForEach::Key)), Field("Set", String("set_stats", 1, ForEach::Key)),
         node_field(), hidden_node_id_field(), Field("Set Delete", Boolean("set_stats", {"deleting", "set-delete"})),
         bytes("Storage Engine Used", n("data_used_bytes"), {.aggregator = sum()}),
         bytes("Memory Used", n({"memory_data_bytes", "n-bytes-memory"}), {.aggregator = sum()}),
         bytes("Disk Used", n({"device_data_bytes", "n-bytes-device"}), {.aggregator = sum()}),
         Subgroup("Size Quota",
                  {bytes("Total", n("stop-writes-size"), {.aggregator = sum()}),
                   Field("Used%", Div(used, n("stop-writes-size")),
                         {.converter = Converters::ratio_to_pct,
                          .formatters = {red_at_90(), yellow_at_75()},
                          .aggregator = usage_weighted_avg("Size Quota")})}),
         su("Total Records", n({"objects", "n_objects"}), {.aggregator = sum()}),
         Subgroup("Records Quota",
                  {Field("Total", n("stop-writes-count")),
                   Field("Used%", Div(n("objects"), n("stop-writes-count")),
                         {.converter = Converters::ratio_to_pct,
                          .formatters = {red_at_90(), yellow_at_75()},
                          .aggregator = usage_weighted_avg("Records Quota")})}),
         Field("Disable Eviction", Boolean("set_stats", "disable-eviction")),
         Field("Set Enable XDR", String("set_stats", "set-enable-xdr")),
         Field("Set Index", Func(FieldType::String,
                                 [](const List& args) {
                                     // The arguments arrive in the order of the projector list
                                     // below, enable-index first and index_populating second.
                                     // Swapping them would show "No" for an index that is enabled
                                     // but not being built.
                                     return Value(set_index_projector(args[0].truthy(), args[1].truthy()));
                                 },
                                 {Boolean("set_stats", "enable-index"), Boolean("set_stats", "index_populating")}))},
        {.from_source = {"node_ids", "node_names", "set_stats"},
         .for_each = "set_stats",
         .group_by = {"Namespace", "Set"},
         .order_by = FieldSorter("Node")});
    return sheet;
}

// Keys and entries per value can each be worked out from the other, and both columns offer such an
// alternative: 1000 entries at 4 per value give 250 keys, and 1000 entries over 250 keys give 4
// per value. Likewise "Used" can be the sum of the two tree sizes, and "Requests" the sum of
// completed, failed and aborted queries.
const Sheet& info_sindex_sheet() {
    auto n = [](Keys keys) { return Number("sindex_stats", std::move(keys)); };
    auto s = [](Keys keys) { return String("sindex_stats", std::move(keys)); };
    // Lets a text of "null" count as a missing entry rather than be printed as a word. Capturing
    // by reference is fine here because the lambda runs only during this call; the projector it
    // returns holds the result of s(key), not s itself.
    auto null_filtered = [&](const std::string& key) {
        return Func(FieldType::String, [](const List& args) { return ignore_null(args[0]); }, {s(key)});
    };
    static const Sheet sheet(
        {Field("Index Name", s("indexname")), Field("Namespace", s("ns")), Field("Set", s("set")), node_field(),
         hidden_node_id_field(), Field("Bin", s({"bins", "bin"})), Field("Num Bins", n("num_bins")),
         Field("Bin Type", s("type")),
         Field("State", s("state"),
               {.converter =
                    [](const EntryData& e) {
                        // Only these two codes are spelled out; another state is shown as the node
                        // reported it.
                        if (e.value() == Value("WO")) return Value("Write-Only");
                        if (e.value() == Value("RW")) return Value("Read-Write");
                        return e.value();
                    }}),
         Field("Sync State", s("sync_state")),
         su("Keys", Any(FieldType::Number, {Div(n("entries"), n("entries_per_bval")), n("keys")})),
         Subgroup("Entries",
                  {su("Total", n({"entries", "objects"}), {.aggregator = sum()}),
                   su("Avg Per Rec", n("entries_per_rec")),
                   su("Avg Per Bin Val", Any(FieldType::Number, {n("entries_per_bval"), Div(n("entries"), n("keys"))}),
                      {.aggregator = sum()})}),
         Subgroup("Storage",
                  {Field("Type", s("sindex-type")),
                   bytes("Used",
                         Any(FieldType::Number,
                             {n({"used_bytes", "memory_used"}), Sum({n("ibtr_memory_used"), n("nbtr_memory_used")})}),
                         {.aggregator = sum()})}),
         Field("Context", null_filtered("context")), Field("Expression", null_filtered("exp")),
         Field("ZEL", null_filtered("zel")),
         Subgroup("Queries",
                  {su("Requests",
                      Any(FieldType::Number,
                          {Sum({n("query_basic_complete"), n("query_basic_error"), n("query_basic_abort")}),
                           n("query_reqs")}),
                      {.aggregator = sum()}),
                   su("Avg Num Recs", n({"query_basic_avg_rec_count", "query_avg_rec_count"}), {.aggregator = sum()})}),
         Subgroup("Updates", {su("Writes", n({"write_success", "stat_write_success"}), {.aggregator = sum()}),
                              su("Deletes", n({"delete_success", "stat_delete_success"}), {.aggregator = sum()})})},
        {.from_source = {"node_ids", "node_names", "sindex_stats"},
         .for_each = "sindex_stats",
         .group_by = {"Namespace", "Set"},
         .order_by = {FieldSorter("Index Name"), FieldSorter("Node")}});
    // Rows are ordered by index name before node, which keeps the nodes that hold the same index
    // next to each other within a namespace and set.
    return sheet;
}

// Plain text columns from release_data, one row per node, with no alerts, grouping or totals.
const Sheet& info_release_sheet() {
    auto s = [](const char* key) { return String("release_data", key); };
    static const Sheet sheet({node_field(), hidden_node_id_field(), Field("Architecture", s("arch")),
                              Field("Edition", s("edition")), Field("Version", s("version")), Field("OS", s("os")),
                              Field("SHA", s("sha")), Field("VE SHA", s("ve-sha")), Field("FIPS SHA", s("fips-sha"))},
                             {.from_source = {"node_ids", "node_names", "release_data"}, .order_by = FieldSorter("Node")});
    return sheet;
}

// ------------------------------------------------------------ memory and transactions

const Sheet& info_memory_headline_sheet() {
    // Both alerts on "Free%" take their limit from this sheet's top-level "Stop%" column. Renaming
    // that column or moving it into a subgroup would leave the alerts working but on the server
    // default instead of the configured limit.
    auto h = [](const char* key) { return Number("headline", key); };
    static const Sheet sheet(
        {node_field(), hidden_node_id_field(), Field("Build", String("builds")), bytes("Capacity", h("capacity_bytes")),
         Subgroup("Allocated", {bytes("Total", h("allocated_bytes")), bytes("Shmem", h("allocated_shmem_bytes")),
                                bytes("Heap", h("allocated_heap_bytes")),
                                pct("Heap%", Float("headline", "allocated_heap_pct"))}),
         pct("Alloc%", Float("headline", "alloc_pct")),
         pct("Free%", Percent("headline", "free_pct"), {.formatters = {free_memory_red(), free_memory_yellow()}}),
         pct("Stop%", h("stop_writes_sys_memory_pct"))},
        {.from_source = {"node_names", "node_ids", "headline", "builds"}, .order_by = FieldSorter("Node")});
    return sheet;
}

// "Sys%" sits in the "Free" subgroup while its limit "Stop%" is top-level and comes from another
// source, ns_agg; the alerts still meet it because they search the row, not the subgroup. "Host%"
// carries no alert, as the stop-writes limit here is applied to system memory only.
const Sheet& info_memory_sheet() {
    auto st = [](const char* key) { return Number("stats", key); };
    static const Sheet sheet(
        {node_field(), hidden_node_id_field(), bytes("Host Total", st("host_total_mem_bytes")),
         Subgroup("Free", {bytes("System", st("system_free_mem_bytes")),
                           pct("Sys%", Percent("stats", "system_free_mem_pct"),
                               {.formatters = {free_memory_red(), free_memory_yellow()}}),
                           bytes("Host", st("host_free_mem_bytes")), pct("Host%", Percent("stats", "host_free_mem_pct"))}),
         pct("Stop%", Number("ns_agg", "stop_writes_sys_memory_pct")),
         Subgroup("CGroup", {Field("Tracking", String("configs", "cgroup-mem-tracking")),
                             bytes("Used", st("cgroup_memory_used_bytes")),
                             bytes("Limit", st("cgroup_memory_limit_effective_bytes")),
                             pct("Used%", Float("stats", "cgroup_memory_used_pct"))}),
         bytes("THP", st("system_thp_mem_bytes"),
               {.formatters = {Formatters::yellow_alert([](const EntryData& e) {
                   // There is no tolerance: a single byte is enough for yellow, while 0 or a
                   // missing figure stays plain.
                   auto v = own(e);
                   return v && *v > 0;
               })}})},
        {.from_source = {"node_names", "node_ids", "stats", "configs", "ns_agg"}, .order_by = FieldSorter("Node")});
    return sheet;
}

// Each pair sets allocated beside used bytes for one kind of data. The figures come straight from
// ns_agg with one row per node, so this sheet does no adding up, and "Total" is read like the rest
// rather than summed from the other pairs.
const Sheet& info_memory_index_sheet() {
    auto pair = [](const char* title, const char* alloc, const char* used) {
        return Subgroup(title, {bytes("Alloc", Number("ns_agg", alloc)), bytes("Used", Number("ns_agg", used))});
    };
    static const Sheet sheet(
        {node_field(), hidden_node_id_field(), pair("Total", "total_alloc_bytes", "total_used_bytes"),
         pair("Primary Index", "pi_alloc_bytes", "index_used_bytes"),
         pair("Secondary Index", "si_alloc_bytes", "sindex_used_bytes"),
         pair("Set Index", "set_alloc_bytes", "set_index_used_bytes"),
         pair("Data", "data_alloc_bytes", "data_in_memory_used_bytes")},
        {.from_source = {"node_names", "node_ids", "ns_agg"}, .order_by = FieldSorter("Node")});
    return sheet;
}

const Sheet& info_memory_process_sheet() {
    // Low efficiency is the bad case, so the test is a strict "less than" on a percent: 45 meets
    // both limits, 50 only the yellow one, and 60 neither.
    auto below = [](double limit) {
        return [limit](const EntryData& e) {
            auto v = own(e);
            return v && *v < limit;
        };
    };
    static const Sheet sheet(
        {node_field(), hidden_node_id_field(), bytes("RSS", Number("stats", "process_rss_bytes")),
         Subgroup("Heap", {bytes("Alloc", Number("stats", "heap_allocated_bytes")),
                           bytes("Active", Number("stats", "heap_active_bytes")),
                           bytes("Mapped", Number("stats", "heap_mapped_bytes")),
                           pct("Eff%", Percent("stats", "heap_efficiency_pct"),
                               {.formatters = {Formatters::red_alert(below(50)), Formatters::yellow_alert(below(60))}})})},
        {.from_source = {"node_names", "node_ids", "stats"}, .order_by = FieldSorter("Node")});
    return sheet;
}

namespace {

// The prefix must leave off the last underscore, as the suffixes bring their own: "mrt_roll_back"
// reads mrt_roll_back_success, mrt_roll_back_error and mrt_roll_back_timeout.
Subgroup outcomes(const char* title, const std::string& prefix) {
    return Subgroup(title, {su("Success", Number("ns_stats", prefix + "_success")),
                            su("Error", Number("ns_stats", prefix + "_error")),
                            su("Timeout", Number("ns_stats", prefix + "_timeout"))});
}

}  // namespace

// The monitor count and storage are judged against the row's own stop-writes limits: with a count
// limit of 1000, 800 is yellow and 950 meets the red test too. The two hidden columns exist for
// those predicates, which find them by title; without them the limits would be missing and the
// alerts would never fire.
const Sheet& info_transactions_monitors_sheet() {
    static const Sheet sheet(
        {namespace_field(), node_field(), hidden_node_id_field(),
         su("Count", Number("ns_stats", "mrt_monitors"),
            {.formatters = {Formatters::red_alert(above_share_of("stop-writes-count", 0.9)),
                            Formatters::yellow_alert(above_share_of("stop-writes-count", 0.7))}}),
         su("Active", Number("ns_stats", "mrt_monitors_active"), {.formatters = {Formatters::yellow_alert([](const EntryData& e) {
                // A monitor being active is worth a notice whatever the limits are, so anything
                // above 0 is yellow.
                auto v = own(e);
                return v && *v > 0;
            })}}),
         su("Tombstones", Number("ns_stats", "mrt_monitor_roll_tombstone_creates")),
         bytes("Storage", Number("ns_stats", "pseudo_mrt_monitor_used_bytes"),
               {.formatters = {Formatters::red_alert(above_share_of("stop-writes-size", 0.9)),
                               Formatters::yellow_alert(above_share_of("stop-writes-size", 0.7))}}),
         Field("stop-writes-count", Number("ns_stats", "stop-writes-count"), {.hidden = true}),
         Field("stop-writes-size", Number("ns_stats", "stop-writes-size"), {.hidden = true}),
         outcomes("Monitor Roll Back", "mrt_monitor_roll_back"),
         outcomes("Monitor Roll Forward", "mrt_monitor_roll_forward")},
        {.from_source = {"node_ids", "node_names", "ns_stats"},
         .for_each = "ns_stats",
         .group_by = "Namespace",
         .order_by = FieldSorter("Node")});
    return sheet;
}

// Same rows and grouping as the monitors sheet, but plain counters: none has a limit to compare
// with, so there are no alerts and no group totals.
const Sheet& info_transactions_provisionals_sheet() {
    static const Sheet sheet(
        {namespace_field(), node_field(), hidden_node_id_field(), su("Provisionals", Number("ns_stats", "mrt_provisionals")),
         su("Transaction Blocked", Number("ns_stats", "fail_mrt_blocked")),
         su("Version Mismatch", Number("ns_stats", "fail_mrt_version_mismatch")),
         outcomes("Verify Read", "mrt_verify_read"), outcomes("Roll Back", "mrt_roll_back"),
         outcomes("Roll Forward", "mrt_roll_forward")},
        {.from_source = {"node_ids", "node_names", "ns_stats"},
         .for_each = "ns_stats",
         .group_by = "Namespace",
         .order_by = FieldSorter("Node")});
    return sheet;
}

// ------------------------------------------------------------ XDR and datacenters

namespace {

// Row filter for both XDR sheets. It looks the column up by title, so each sheet has to declare
// "XDR Enabled", hidden or not; without it every row would be dropped. The sentinel test comes
// before value() is read, so a node whose flag is missing or failed is left out like one with the
// flag off.
bool xdr_enabled(const RecordView& r) {
    const Entry* e = r.find_entry("XDR Enabled");
    return e && !e->is_sentinel() && e->value() == Value(true);
}

}  // namespace

// One row per node and datacenter. The key lists collect several spellings of one statistic, so
// nodes that report under different names still fill the same column. Grouping by namespaces as
// well as name keeps apart datacenters that share a name but ship different namespaces.
const Sheet& info_dc_sheet() {
    auto n = [](Keys keys) { return Number("dc_stats", std::move(keys)); };
    static const Sheet sheet(
        {node_field(), hidden_node_id_field(), Field("DC", String("dc_stats", {"dc-name", "DC_Name"})),
         Field("DC Type", String("dc_stats", "dc-type")), Field("DC Size", n({"xdr_dc_size", "dc_size"})),
         Field("Namespaces", String("dc_stats", "namespaces")),
         Field("Lag", n({"xdr_dc_timelag", "xdr-dc-timelag", "dc_timelag"}), {.converter = Converters::time_seconds}),
         Field("Records Shipped",
               n({"xdr_dc_remote_ship_ok", "dc_remote_ship_ok", "dc_recs_shipped_ok", "dc_ship_success"})),
         Field("Avg Latency (ms)",
               n({"latency_avg_ship_ema", "dc_latency_avg_ship", "dc_latency_avg_ship_ema", "dc_ship_latency_avg"})),
         Field("Status", n({"xdr_dc_state", "xdr-dc-state", "dc_state"}))},
        {.from_source = {"node_ids", "node_names", "dc_stats"},
         .for_each = "dc_stats",
         .where =
             [](const RecordView& r) {
                 // Drops rows with no usable datacenter name, whether the entry is absent, a
                 // sentinel or empty text, since "DC" is also the first grouping key.
                 const Entry* e = r.find_entry("DC");
                 return e && !e->is_sentinel() && !e->value().str().empty();
             },
         .group_by = {"DC", "Namespaces"},
         .order_by = FieldSorter("Node")});
    return sheet;
}

const Sheet& info_old_xdr_sheet() {
    auto n = [](Keys keys) { return Number("xdr_stats", std::move(keys)); };
    static const Sheet sheet(
        {Field("XDR Enabled", Boolean("xdr_enable"), {.hidden = true}), node_field(), hidden_node_id_field(),
         Field("Build", String("builds")),
         bytes("Data Shipped", n({"xdr_ship_bytes", "esmt_bytes_shipped", "esmt-bytes-shipped"}), {.aggregator = sum()}),
         pct("Free DLog%",
             Func(FieldType::Number,
                  [](const List& args) {
                      // The figure is read as text because it may carry a percent sign, which a
                      // number could not: "87%" becomes 87, and "87" gives the same. Text that
                      // does not parse as a whole number throws, so it is not mistaken for 0, a
                      // full log.
                      std::string text = args[0].str();
                      std::erase(text, '%');
                      auto n = parse_int_text(text);
                      if (!n) throw ValueTypeError("not a whole number: " + text);
                      return Value(*n);
                  },
                  {String("xdr_stats", {"dlog_free_pct", "free-dlog-pct", "free_dlog_pct"})})),
         Field("Lag (sec)", n({"xdr_timelag", "timediff_lastship_cur_secs"}),
               {.converter = Converters::time_seconds,
                .formatters = {Formatters::red_alert([](const EntryData& e) {
                    // The cell is still in seconds here, the converter affecting only what is
                    // printed, so the limit is five minutes and exactly 300 is already red.
                    auto v = own(e);
                    return v && *v >= 300;
                })}}),
         Subgroup("Records",
                  {su("Outstanding", n({"xdr_ship_outstanding_objects", "stat_recs_outstanding"}), {.aggregator = sum()}),
                   Field("Shipped Success",
                         Func(FieldType::Number, [](const List& args) { return args[0]; },
                              {n({"xdr_ship_success", "stat_recs_shipped_ok"}), n({"stat_recs_shipped", "stat-recs-shipped"}),
                               n({"err_ship_client", "error-ship-client"}), n({"err_ship_server", "err-ship-server"})}),
                         {.aggregator = sum()}),
                   Field("Shipped Errors",
                         Func(FieldType::Number, [](const List& args) { return args[0]; },
                              {n("stat_recs_ship_errors"), n({"err_ship_client", "err-ship-client", "xdr_ship_source_error"}),
                               n({"err_ship_server", "err-ship-server", "xdr_ship_destination_error"})}),
                         {.aggregator = sum()})}),
         Field("Throughput", n({"xdr_throughput", "cur_throughput"}), {.aggregator = sum()}),
         Field("Avg Latency (ms)", n({"xdr_ship_latency_avg", "latency_avg_ship"})),
         Field("XDR Uptime", n({"xdr_uptime", "xdr-uptime"}), {.converter = Converters::time_seconds})},
        {.from_source = {"xdr_enable", "node_ids", "node_names", "builds", "xdr_stats"},
         .where = xdr_enabled,
         .order_by = FieldSorter("Node")});
    return sheet;
}

// Pending recoveries are added up over the nodes, but latency takes the maximum, because latencies
// do not add and the slowest node is the one that matters. The hidden "XDR Enabled" column is
// there for the row filter.
const Sheet& info_xdr_sheet() {
    auto n = [](const char* key) { return Number("xdr_stats", key); };
    static const Sheet sheet(
        {Field("XDR Enabled", Boolean("xdr_enable"), {.hidden = true}), node_field(), hidden_node_id_field(),
         Field("Success", n("success")),
         Subgroup("Retry", {Field("Connection Reset", n("retry_conn_reset")), Field("Destination", n("retry_dest"))}),
         Field("Recoveries Pending", n("recoveries_pending"), {.aggregator = sum()}),
         Field("Lag (hh:mm:ss)", n("lag"), {.converter = Converters::time_seconds}),
         Field("Avg Latency (ms)", n("latency_ms"), {.aggregator = Aggregators::max()}),
         Field("Throughput (rec/s)", n("throughput"))},
        {.from_source = {"xdr_enable", "node_ids", "node_names", "xdr_stats"},
         .where = xdr_enabled,
         .order_by = FieldSorter("Node")});
    return sheet;
}

}  // namespace zv::templates
