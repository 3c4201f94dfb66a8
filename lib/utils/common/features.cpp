/*
 * Decides for each node, or for the cluster as a whole, which features are in use, by testing
 * statistics and settings against one table of checks. Both public searches first merge the
 * configurations into the statistics, then gather each node's sources as pointers into those maps,
 * then run the table over them. A feature counts as used once one of its checks passes, and a
 * check passes once one of its fields does. The pointers are borrowed, so the input maps must stay
 * alive and unchanged while the checks run.
 */
#include "lib/utils/common/features.h"

#include <stdexcept>

#include "lib/utils/common/stat_values.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

// Looks the symbol up once, when a check is constructed, so that checking itself only switches on
// the enum. A symbol not in comp_ops throws, which for the built-in table means on the first call
// of feature_checks.
CompOp op_of(std::string_view symbol) {
    for (const auto& [s, op] : comp_ops)
        if (s == symbol) return op;
    throw std::invalid_argument("unknown comparison '" + std::string(symbol) + "'");
}

// Both sides have the same type, so the caller settles how a field is read before comparing. Texts
// compare character by character, which puts "10" before "9"; counters must therefore come here as
// numbers.
template <class T>
bool compare(const T& a, CompOp op, const T& b) {
    switch (op) {
        case CompOp::Gt: return a > b;
        case CompOp::Lt: return a < b;
        case CompOp::Ge: return a >= b;
        case CompOp::Le: return a <= b;
        case CompOp::Eq: return a == b;
        case CompOp::Ne: return a != b;
    }
    return false;
}

// Text other than "true" and "false" counts as true when it is not empty, so "0" and "no" both
// read as true. A null pointer stands for a missing key and reads as false.
bool read_truth(const Value* v) {
    if (!v) return false;
    if (v->is_bool()) return v->as_bool();
    std::string text = v->str();
    std::string l = lower(text);
    if (l == "true") return true;
    if (l == "false") return false;
    return !text.empty();
}

}  // namespace

FieldCheck::FieldCheck(std::string source, std::vector<std::string> fields, std::string_view comparison, Value value)
    : source_(std::move(source)), fields_(std::move(fields)), op_(op_of(comparison)), value_(std::move(value)) {}

// The type of the expected value picks the branch, not the type of the field. With the default ">
// 0", a map holding "0" for the first key and "5" for the second fails on the first, goes on and
// passes on the second.
bool FieldCheck::check_fields(const Value& map) const {
    for (const auto& key : fields_) {
        const Value* v = stat_values::entry(map, key);
        if (value_.is_text()) {
            // A missing key is skipped here even for "!=", so absence never counts as a different
            // text.
            if (v && compare(v->str(), op_, value_.as_text())) return true;
        } else if (value_.is_bool()) {
            // No null test here: a missing key reads as false, so a check for "== false" passes on
            // a map without the key.
            if (compare(read_truth(v), op_, value_.as_bool())) return true;
        } else if (v) {
            // A field that gives no number is skipped and the remaining keys still get their turn.
            auto number = stat_values::as_float(*v);
            if (number && compare(*number, op_, value_.as_double())) return true;
        }
    }
    return false;
}

// An unknown source name gives the same null as a source the node lacks, and the checks treat both
// as not passed.
const Value* FeatureSources::of(std::string_view source) const {
    if (source == SERVICE_SOURCE) return service;
    if (source == NAMESPACES_SOURCE) return namespaces;
    if (source == XDR_DC_SOURCE) return xdr_dc;
    if (source == SECURITY_SOURCE) return security;
    return nullptr;
}

// The empty test comes before the fields because a truth value check could otherwise pass on a map
// with no keys at all.
bool GlobalFieldCheck::check(const FeatureSources& sources) const {
    const Value* source = sources.of(this->source());
    return source && !source->empty() && check_fields(*source);
}

bool NestedFieldCheck::check(const FeatureSources& sources) const {
    const Value* source = sources.of(this->source());
    if (!source) return false;
    // The source must be a map by now; sources_of ensures this by leaving anything else null.
    // Inner values that are not maps are passed over, so one failed namespace does not hide the
    // others.
    for (const auto& [_, inner] : source->as_map())
        if (inner.is_map() && !inner.empty() && check_fields(inner)) return true;
    return false;
}

// The checks are alternatives tried in table order, and the first that passes ends the search. A
// feature without checks is never in use.
bool FeatureCheck::check(const FeatureSources& sources) const {
    if (!sources.any()) return false;
    for (const auto& c : checks)
        if (c->check(sources)) return true;
    return false;
}

namespace {

// Shared ownership lets a FeatureCheck be copied, which filling the vector from a braced list
// requires; the checks themselves are const and can be shared freely.
template <class Check>
std::shared_ptr<const FieldCheck> on(std::vector<std::string> fields, std::string_view comparison = ">",
                                     Value value = Value(0)) {
    return std::make_shared<Check>(std::move(fields), comparison, std::move(value));
}

std::shared_ptr<const FieldCheck> service(std::vector<std::string> fields, std::string_view comparison = ">",
                                          Value value = Value(0)) {
    return on<ServiceFieldCheck>(std::move(fields), comparison, std::move(value));
}
// Passes when a single namespace satisfies the comparison; the values of different namespaces are
// not added up.
std::shared_ptr<const FieldCheck> namespaces(std::vector<std::string> fields, std::string_view comparison = ">",
                                             Value value = Value(0)) {
    return on<NamespacesFieldCheck>(std::move(fields), comparison, std::move(value));
}

std::vector<FeatureCheck> build_feature_checks() {
    // The service and the namespaces use the same names for these counters, so one list is copied
    // into both checks.
    const std::vector<std::string> aggregation = {"query_aggr_success", "query_aggr_error", "query_aggr_abort",
                                                  "query_agg"};
    // The order here is the order of the output in both searches. Entries without a comparison
    // mean "greater than 0". Expected texts such as "true" or "flash" are matched exactly, case
    // included. For compression a ratio of 0.6 passes, 1.0 does not, and a missing ratio is
    // skipped.
    return {
        {"KVS",
         {service({"stat_read_reqs", "stat_write_reqs"}),
          namespaces({"client_read_error", "client_read_success", "client_write_error", "client_write_success"})}},
        {"UDF",
         {service({"udf_read_reqs", "udf_write_reqs"}), namespaces({"client_udf_complete", "client_udf_error"})}},
        {"Batch", {service({"batch_initiate", "batch_index_initiate"})}},
        {"Scan",
         {service({"tscan_initiate", "basic_scans_succeeded", "basic_scans_failed", "aggr_scans_succeeded",
                   "aggr_scans_failed", "udf_bg_scans_succeeded", "udf_bg_scans_failed"}),
          namespaces({"scan_basic_complete", "scan_basic_error", "scan_aggr_complete", "scan_aggr_error",
                      "scan_udf_bg_complete", "scan_udf_bg_error"})}},
        {"SIndex", {service({"sindex-used-bytes-memory"}), namespaces({"memory_used_sindex_bytes"})}},
        {"Query", {service({"query_reqs", "query_success"}), namespaces({"query_reqs", "query_success"})}},
        {"PIndex Query",
         {namespaces({"pi_query_long_basic_complete", "pi_query_long_basic_error", "pi_query_short_basic_complete",
                      "pi_query_short_basic_error", "pi_query_aggr_complete", "pi_query_aggr_error",
                      "pi_query_udf_bg_complete", "pi_query_udf_bg_error", "pi_query_ops_bg_complete",
                      "pi_query_ops_bg_error"})}},
        {"SIndex Query",
         {namespaces({"si_query_long_basic_complete", "si_query_long_basic_error", "si_query_short_basic_complete",
                      "si_query_short_basic_error", "si_query_aggr_complete", "si_query_aggr_error",
                      "si_query_udf_bg_complete", "si_query_udf_bg_error", "si_query_ops_bg_complete",
                      "si_query_ops_bg_error"})}},
        {"Aggregation", {service(aggregation), namespaces(aggregation)}},
        {"LDT",
         {service({"sub-records", "ldt-writes", "ldt-reads", "ldt-deletes", "ldt_writes", "ldt_reads", "ldt_deletes",
                   "sub_objects"}),
          namespaces({"ldt-writes", "ldt-reads", "ldt-deletes", "ldt_writes", "ldt_reads", "ldt_deletes"})}},
        {"XDR Source",
         {service({"stat_read_reqs_xdr", "xdr_read_success", "xdr_read_error"}), on<XdrDcsFieldCheck>({"success"})}},
        {"XDR Destination",
         {service({"stat_write_reqs_xdr"}), namespaces({"xdr_write_success", "xdr_client_write_success"})}},
        {"Rack-aware", {service({"self-group-id"}), namespaces({"rack-id"})}},
        {"Security",
         {service({"enable-security"}, "==", Value("true")),
          on<SecurityFieldCheck>({"enable-security"}, "==", Value("true"))}},
        {"TLS (Heartbeat)", {service({"heartbeat.tls-port"})}},
        {"TLS (Fabric)", {service({"fabric.tls-port"})}},
        {"TLS (Service)", {service({"service.tls-port"})}},
        {"SC", {namespaces({"strong-consistency"}, "==", Value("true"))}},
        {"Index-on-flash", {namespaces({"index-type"}, "==", Value("flash"))}},
        {"Index-on-pmem", {namespaces({"index-type"}, "==", Value("pmem"))}},
        {"Index-on-shmem", {namespaces({"index-type"}, "==", Value("shmem"))}},
        {"Compression",
         {namespaces({"data_compression_ratio", "pmem_compression_ratio", "device_compression_ratio"}, "<",
                     Value(1.0))}},
    };
}

// Changes the statistics maps of the caller. Settings such as "enable-security" or "index-type"
// then sit beside the counters, where one field check can find either.
void merge_configs(Value& service_stats, Value& ns_stats, const Value& service_configs, const Value& ns_configs) {
    deep_merge_dicts(service_stats, service_configs);
    deep_merge_dicts(ns_stats, ns_configs);
}

// The sources of one node, pointing into the inputs; a source the node
// lacks or failed to give is absent.
FeatureSources sources_of(const Value& node, const Value& service_stats, const Value& ns_stats,
                          const Value& xdr_dc_stats, const Value& security_configs) {
    auto of = [&](const Value& input) -> const Value* {
        const Value& v = input.get(node);
        return v.is_map() ? &v : nullptr;
    };
    // The order must follow the members of FeatureSources; all four have the same pointer type, so
    // a swap would compile and read the wrong source.
    return {of(service_stats), of(ns_stats), of(xdr_dc_stats), of(security_configs)};
}

}  // namespace

const std::vector<FeatureCheck>& feature_checks() {
    // Built once, on the first call, and shared by all later callers through the same reference.
    static const std::vector<FeatureCheck> checks = build_feature_checks();
    return checks;
}

Value find_nodewise_features(Value& service_stats, Value& ns_stats, const Value& xdr_dc_stats,
                             const Value& service_configs, const Value& ns_configs, const Value& security_configs) {
    // Merging has to come before sources_of, whose pointers lead into these maps.
    merge_configs(service_stats, ns_stats, service_configs, ns_configs);
    Map out;
    if (!service_stats.is_map()) return Value(std::move(out));
    // The service map decides which nodes get a row. A node whose service value is an error still
    // gets one, judged by its other sources.
    for (const auto& [node, _] : service_stats.as_map()) {
        FeatureSources sources = sources_of(node, service_stats, ns_stats, xdr_dc_stats, security_configs);
        // The display keys differ, so the row is a text table: none of its
        // texts costs an allocation of its own.
        auto row = std::make_shared<TextTable>();
        for (const auto& feature : feature_checks())
            row->add(feature.display_key, feature.check(sources) ? "YES" : "NO");
        out.set(node, Value(Map(std::shared_ptr<const TextTable>(std::move(row)))));
    }
    return Value(std::move(out));
}

std::vector<std::string> _find_features_for_cluster(Value& service_stats, Value& ns_stats, const Value& xdr_dc_stats,
                                                    const Value& service_configs, const Value& ns_configs,
                                                    const Value& security_configs) {
    merge_configs(service_stats, ns_stats, service_configs, ns_configs);
    std::vector<FeatureSources> nodes_sources;
    // Sources are looked up once per node here and reused for every feature below. A service value
    // that is not a map leaves the list empty, and the result with it.
    if (service_stats.is_map())
        for (const auto& [node, _] : service_stats.as_map())
            nodes_sources.push_back(sources_of(node, service_stats, ns_stats, xdr_dc_stats, security_configs));
    std::vector<std::string> used;
    // Features form the outer loop, so the result keeps the table order whichever node shows the
    // feature.
    for (const auto& feature : feature_checks())
        for (const auto& sources : nodes_sources)
            if (feature.check(sources)) {
                used.push_back(feature.display_key);
                // One node is enough; going on would list the same feature once more for each
                // further node that uses it.
                break;
            }
    return used;
}

}  // namespace zv
