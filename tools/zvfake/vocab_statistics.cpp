// The node's statistics and its own health reports.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace vocab {

// The whole reply is one object's fields joined by ';'.
Answer statistics(Node& n, const Fixture&, const std::string&) { return fields(obj_at(root(n), "statistics"), ';'); }

Answer health_outliers(Node& n, const Fixture&, const std::string&) {
    std::vector<std::string> out;
    // Colons split the fields inside an outlier and semicolons split outliers.
    for (const auto& o : list_at(root(n), "health_outliers")) out.push_back(fields(o, ':'));
    return join(out, ";");
}

Answer best_practices(Node& n, const Fixture&, const std::string&) {
    // A node below 5.7 returns nullopt here, before the list is looked up.
    if (!from(n, "5.7")) return std::nullopt;
    json& failed = list_at(root(n), "best_practices");
    return "failed_best_practices=" + (failed.empty() ? std::string("none") : text(failed));
}

}  // namespace vocab

}  // namespace zv::fake
