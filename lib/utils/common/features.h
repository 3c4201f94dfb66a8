// Which features a cluster uses, inferred from tell-tale counters and
// settings because the servers do not report it: a declarative table of
// checks, run per node for the features command and over the whole cluster
// for the summary, live and offline alike.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

enum class CompOp { Gt, Lt, Ge, Le, Eq, Ne };
// The comparisons a field check may name, by their symbols.
extern const std::vector<std::pair<std::string_view, CompOp>> comp_ops;

// One way of seeing a feature in one data source of a node. The comparison
// value decides how a field is read: a text compares as text, unchanged; a
// truth value reads "true"/"false" in any case (other non-empty text true,
// a missing key false); a number reads the field as a finite decimal. Keys
// that are missing or do not read are skipped; the check passes as soon as
// one key's value satisfies the comparison.
class FieldCheck {
public:
    FieldCheck(std::string source, std::vector<std::string> fields, std::string_view comparison = ">",
               Value value = Value(0));
    virtual ~FieldCheck() = default;
    // Whether the check passes on a node's source map {"service": ...,
    // "namespaces": ..., "xdr_dc": ..., "security": ...}.
    virtual bool check(const Value& source_map) const = 0;

    const std::string& source() const { return source_; }
    const std::vector<std::string>& fields() const { return fields_; }

protected:
    // Whether any field of one flat map passes.
    bool check_fields(const Value& map) const;

private:
    std::string source_;
    std::vector<std::string> fields_;
    CompOp op_;
    Value value_;
};

// Looks at the source itself, one flat map.
class GlobalFieldCheck : public FieldCheck {
public:
    using FieldCheck::FieldCheck;
    bool check(const Value& source_map) const override;
};

// Looks at a map of maps (per namespace, per datacenter); passes when any
// inner map passes, skipping empty and failed ones.
class NestedFieldCheck : public FieldCheck {
public:
    using FieldCheck::FieldCheck;
    bool check(const Value& source_map) const override;
};

struct ServiceFieldCheck : GlobalFieldCheck {
    explicit ServiceFieldCheck(std::vector<std::string> fields, std::string_view comparison = ">",
                               Value value = Value(0))
        : GlobalFieldCheck("service", std::move(fields), comparison, std::move(value)) {}
};
struct SecurityFieldCheck : GlobalFieldCheck {
    explicit SecurityFieldCheck(std::vector<std::string> fields, std::string_view comparison = ">",
                                Value value = Value(0))
        : GlobalFieldCheck("security", std::move(fields), comparison, std::move(value)) {}
};
struct NamespacesFieldCheck : NestedFieldCheck {
    explicit NamespacesFieldCheck(std::vector<std::string> fields, std::string_view comparison = ">",
                                  Value value = Value(0))
        : NestedFieldCheck("namespaces", std::move(fields), comparison, std::move(value)) {}
};
struct XdrDcsFieldCheck : NestedFieldCheck {
    explicit XdrDcsFieldCheck(std::vector<std::string> fields, std::string_view comparison = ">",
                              Value value = Value(0))
        : NestedFieldCheck("xdr_dc", std::move(fields), comparison, std::move(value)) {}
};

// A feature as shown to the user and the field checks that reveal it; in use
// when any of them passes.
struct FeatureCheck {
    std::string display_key;
    std::vector<std::shared_ptr<const FieldCheck>> checks;
    bool check(const Value& source_map) const;
};

// The 22 features, in display order.
extern const std::vector<FeatureCheck> feature_checks;

// {node: {display key: "YES" or "NO"}} for every node of the service map,
// every feature in table order. Inputs are node-first fan-out results (error
// values allowed); the configurations may be empty. The service and
// namespace configurations are merged into their statistics in place, which
// the summary relies on.
Value find_nodewise_features(Value& service_stats, Value& ns_stats, const Value& xdr_dc_stats,
                             const Value& service_configs, const Value& ns_configs, const Value& security_configs);

// The display keys of the features in use on at least one node, in table
// order; merges like find_nodewise_features.
std::vector<std::string> _find_features_for_cluster(Value& service_stats, Value& ns_stats, const Value& xdr_dc_stats,
                                                    const Value& service_configs, const Value& ns_configs,
                                                    const Value& security_configs);

}  // namespace zv
