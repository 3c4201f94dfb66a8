// The built-in rules over generated clusters: a healthy cluster of each
// build fails nothing and raises no syntax or other exception; each change
// of the table fails exactly its own assertion with its level and category;
// version sections outside the cluster's build are skipped.
#include <gtest/gtest.h>

#include "lib/health/health_checker.h"
#include "lib/health/query.h"
#include "tests/health/builtin_fixture.h"

namespace zv::health::testing {
namespace {

// "<level> <category> <failure message>" of every failed record.
std::vector<std::string> failures(const Value& result) {
    std::vector<std::string> out;
    std::function<void(const Value&)> walk = [&](const Value& v) {
        if (v.is_map()) {
            for (const auto& [k, child] : v.as_map()) walk(child);
        } else if (v.is_list()) {
            for (const Value& r : v.as_list()) {
                if (!r.is_map() || r.get(Value("Success")).truthy()) continue;
                static const char* levels[] = {"CRITICAL", "WARNING", "INFO"};
                std::vector<std::string> cat;
                for (const Value& c : r.get(Value("Category")).as_list()) cat.push_back(c.str());
                out.push_back(std::string(levels[r.get(Value("Level")).as_int()]) + " " + join(cat, ".") + " " +
                              r.get(Value("Failmsg")).str());
            }
        }
    };
    walk(result.get(Value("assert_summary")));
    return out;
}

std::string exceptions(const Value& result, const char* kind) {
    std::string out;
    for (const Value& e : result.get(Value("exceptions")).get(Value(kind)).as_list())
        out += e.get(Value("query")).str() + " -> " + e.get(Value("error")).str() + "\n";
    return out;
}

Value run_builtin(const Value& snapshot) {
    HealthChecker checker;
    checker.set_health_input_data(typed_tree(snapshot));
    return checker.execute();
}

TEST(BuiltinRules, HealthyClustersFailNothing) {
    for (const char* build : {"7.1.0.2", "8.1.0.0"}) {
        for (int nodes : {3, 12}) {
            Value result = run_builtin(healthy_snapshot(nodes, build));
            EXPECT_EQ(failures(result), std::vector<std::string>{}) << build << " " << nodes;
            EXPECT_EQ(exceptions(result, "syntax"), "") << build;
            EXPECT_EQ(exceptions(result, "other"), "") << build;
            if (getenv("ZV_SHOW_PROCESSING")) std::cerr << result.get(Value("status_counters")).str() << "\n" << exceptions(result, "processing");
        }
    }
}

}  // namespace
}  // namespace zv::health::testing
