// Which features a cluster uses, inferred from tell-tale counters and
// settings because the servers do not report it: a declarative table of
// checks, run per node for the features command and over the whole cluster
// for the summary, live and offline alike.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

enum class CompOp { Gt, Lt, Ge, Le, Eq, Ne };
// The comparisons a field check may name, by their symbols.
inline constexpr std::array<std::pair<std::string_view, CompOp>, 6> comp_ops = {{
    {">", CompOp::Gt}, {"<", CompOp::Lt}, {">=", CompOp::Ge}, {"<=", CompOp::Le}, {"==", CompOp::Eq}, {"!=", CompOp::Ne}}};

// One way of seeing a feature in one data source of a node. The comparison
// value decides how a field is read: a text compares as text, unchanged; a
// truth value reads "true"/"false" in any case (other non-empty text true,
// a missing key false); a number reads the field as a finite decimal. Keys
// that are missing or do not read are skipped; the check passes as soon as
// one key's value satisfies the comparison.
// A node's data sources, each the node's flat map or map of maps; nullptr
// for one the node lacks or failed to give.
struct FeatureSources {
    const Value* service = nullptr;
    const Value* namespaces = nullptr;
    const Value* xdr_dc = nullptr;
    const Value* security = nullptr;

    const Value* of(std::string_view source) const;
    bool any() const { return service || namespaces || xdr_dc || security; }
};

class FieldCheck {
public:
    FieldCheck(std::string source, std::vector<std::string> fields, std::string_view comparison = ">",
               Value value = Value(0));
    virtual ~FieldCheck() = default;
    // Whether the check passes on a node's sources.
    virtual bool check(const FeatureSources& sources) const = 0;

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
    bool check(const FeatureSources& sources) const override;
};

// Looks at a map of maps (per namespace, per datacenter); passes when any
// inner map passes, skipping empty and failed ones.
class NestedFieldCheck : public FieldCheck {
public:
    using FieldCheck::FieldCheck;
    bool check(const FeatureSources& sources) const override;
};

// A field check of one fixed source.
template <class Kind, const std::string_view& Source>
class SourceFieldCheck : public Kind {
public:
    explicit SourceFieldCheck(std::vector<std::string> fields, std::string_view comparison = ">",
                              Value value = Value(0))
        : Kind(std::string(Source), std::move(fields), comparison, std::move(value)) {}
};

inline constexpr std::string_view SERVICE_SOURCE = "service";
inline constexpr std::string_view SECURITY_SOURCE = "security";
inline constexpr std::string_view NAMESPACES_SOURCE = "namespaces";
inline constexpr std::string_view XDR_DC_SOURCE = "xdr_dc";

using ServiceFieldCheck = SourceFieldCheck<GlobalFieldCheck, SERVICE_SOURCE>;
using SecurityFieldCheck = SourceFieldCheck<GlobalFieldCheck, SECURITY_SOURCE>;
using NamespacesFieldCheck = SourceFieldCheck<NestedFieldCheck, NAMESPACES_SOURCE>;
using XdrDcsFieldCheck = SourceFieldCheck<NestedFieldCheck, XDR_DC_SOURCE>;

// A feature as shown to the user and the field checks that reveal it; in use
// when any of them passes.
struct FeatureCheck {
    std::string display_key;
    std::vector<std::shared_ptr<const FieldCheck>> checks;
    bool check(const FeatureSources& sources) const;
};

// The 22 features, in display order; built on first use, so that a start
// which never asks for features does not pay for them.
const std::vector<FeatureCheck>& feature_checks();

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
