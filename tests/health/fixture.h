// Small input trees for the health tests, built by the real builder from
// per-node JSON shaped as the nodes' replies, and a runner that takes a
// list of statements through the real parser.
#pragma once

#include <string>
#include <vector>

#include "lib/health/exceptions.h"
#include "lib/health/key_plans.h"
#include "lib/health/parser.h"
#include "lib/utils/json_reader.h"

namespace zv::health::testing {

// Typed tree from a JSON list of snapshots.
inline Value tree_from_json(const std::string& json) { return create_health_input_from_sections(parse_json(json)); }

// One snapshot whose nodes n1, n2, ... hold the statistic "v" (JSON values).
inline std::string nodes_with_v(const std::vector<std::string>& values) {
    std::string nodes;
    for (size_t i = 0; i < values.size(); ++i)
        nodes += (i ? ", " : "") + std::string("\"n") + std::to_string(i + 1) + "\": {\"v\": " + values[i] + "}";
    return "[{\"SERVICE\": {\"STATISTICS\": {" + nodes + "}}}]";
}

// Three nodes with service statistics and configuration, two namespaces
// and builds; the tree most statement tests read.
inline const char* const THREE_NODES = R"([{
  "SERVICE": {
    "STATISTICS": {
      "n1": {"uptime": "100", "cpu_total": "5", "my_cpu": "7", "conns": "10"},
      "n2": {"uptime": "200", "cpu_total": "6", "my_cpu": "8", "conns": "10"},
      "n3": {"uptime": "300", "cpu_total": "7", "my_cpu": "9", "conns": "12"}},
    "CONFIG": {
      "n1": {"proto-fd-max": "15000"}, "n2": {"proto-fd-max": "15000"}, "n3": {"proto-fd-max": "1000"}}},
  "NAMESPACE": {
    "STATISTICS": {
      "n1": {"test": {"objects": "1"}, "bar": {"objects": "2"}},
      "n2": {"test": {"objects": "3"}, "bar": {"objects": "4"}},
      "n3": {"test": {"objects": "5"}, "bar": {"objects": "6"}}}},
  "METADATA": {"CLUSTER": {"build": {"n1": "4.8.0.5", "n2": "5.1.0.3", "n3": "5.1.0.3"}}}
}])";

// Runs every statement; the text form of what the last one gave: its
// value, its assert record, "none", or "<kind>: <message>" when it failed
// (kind "syntax", "health" or "other"). Earlier failures are ignored.
inline std::string run_statements(HealthParser& parser, const std::vector<std::string>& statements) {
    std::string out;
    for (const auto& s : statements) {
        try {
            StatementResult r = parser.parse(s);
            switch (r.kind) {
                case StatementResult::Kind::Assert: out = r.record.str(); break;
                case StatementResult::Kind::None: out = "none"; break;
                default: out = to_value(r.value).str();
            }
        } catch (const SyntaxException& e) {
            out = std::string("syntax: ") + e.what();
        } catch (const HealthException& e) {
            out = std::string("health: ") + e.what();
        } catch (const std::exception& e) {
            out = std::string("other: ") + e.what();
        }
    }
    return out;
}

inline std::string run_statements(const Value& tree, const std::vector<std::string>& statements) {
    HealthParser parser;
    parser.set_health_data(from_value(tree));
    return run_statements(parser, statements);
}

}  // namespace zv::health::testing
