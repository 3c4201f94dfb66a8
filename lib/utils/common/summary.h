// The one-page cluster summary record and its estimate of the unique data
// the cluster holds, computed from per-node statistics and configuration;
// the live summary command and the bundle analyzer feed it alike.
#pragma once

#include "lib/utils/errors.h"
#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {

// A namespace whose replication factor cannot be told, or differs between
// nodes: the estimate, and with it the summary, cannot be made.
class ReplicationFactorError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// The summary of node-first inputs: service statistics {node: stats},
// namespace statistics {node: {ns: stats}}, datacenter statistics {node: {dc:
// stats}}, the metadata {"server_build", "server_version", "cluster_name":
// {node: text}, "os_version": {node: {"description": text}}}, and optionally
// the service, namespace and security configurations and the feature keys
// {node: {key: value}}. Error values are skipped. The configurations are
// merged into the statistics maps in place. Raises ReplicationFactorError.
SummaryDict create_summary(Value& service_stats, Value& namespace_stats, const Value& xdr_dc_stats,
                           const Value& metadata, const Value& service_configs = Value(),
                           const Value& ns_configs = Value(), const Value& security_configs = Value(),
                           const Value& feature_keys = Value());

// Fills `latest` of the namespaces' and the cluster's license data from
// key-first namespace statistics {ns: {node: stats}} and the builds {node:
// build}. Raises ReplicationFactorError.
void compute_license_data_size(const Value& namespace_stats, const Value& server_builds, SummaryDict& summary);

}  // namespace zv
