/*
 * Checks that to_value turns a node dictionary into a map Value in insertion order, not sorted by
 * address, for both Value and plain string entries. Errors stay errors, and an empty dictionary
 * gives an empty map, not null.
 */
#include "lib/utils/types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace types_test {

TEST(NodeDictValue, KeepsNodeOrderAndValues) {
    NodeDict<Value> replies{{"10.0.0.2:3000", Value(1)}, {"10.0.0.1:3000", Value::error("down")}};
    Value v = to_value(replies);
    ASSERT_TRUE(v.is_map());
    EXPECT_EQ(v.as_map().keys(), (std::vector<Value>{Value("10.0.0.2:3000"), Value("10.0.0.1:3000")}));
    EXPECT_EQ(v.at("10.0.0.2:3000"), Value(1));
    EXPECT_TRUE(v.at("10.0.0.1:3000").is_error());
    NodeDict<std::string> names{{"b:1", "node-b"}, {"a:1", "node-a"}};
    EXPECT_EQ(to_value(names).str(), "{'b:1': 'node-b', 'a:1': 'node-a'}");
    EXPECT_EQ(to_value(NodeDict<Value>{}).str(), "{}");
}

}  // namespace types_test
}  // namespace zv
