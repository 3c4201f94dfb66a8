#include "lib/health/operation.h"

#include <gtest/gtest.h>

#include <limits>

namespace zv::health {
namespace operation_test {

const Int INT_MAX_128 = std::numeric_limits<Int>::max();

// The written table of which kinds of values each binary operator combines.
// "absent" means the pair does not combine (the leaf becomes absent).
TEST(BinaryOperators, KindTable) {
    struct Row {
        Value a;
        const char* op;
        Value b;
        const char* want;
    };
    const Value list12 = Value(List{Value(1), Value(2)});
    const Row rows[] = {
        // arithmetic: numbers and booleans, whole numbers stay whole
        {Value(5), "+", Value(2), "7"},
        {Value(5), "+", Value(2.5), "7.5"},
        {Value(true), "+", Value(true), "2"},
        {Value(7), "-", Value(2.5), "4.5"},
        {Value(3), "*", Value(4), "12"},
        {Value(INT_MAX_128), "+", Value(1), "1.7014118346046923e+38"},
        {Value(INT_MAX_128), "*", Value(2), "3.402823669209385e+38"},
        {Value(-INT_MAX_128), "-", Value(INT_MAX_128), "-3.402823669209385e+38"},
        // "/" and "%%" give floats; a zero divisor gives 0
        {Value(5), "/", Value(2), "2.5"},
        {Value(4), "/", Value(2), "2.0"},
        {Value(5), "/", Value(0), "0"},
        {Value(5), "/", Value(0.0), "0"},
        {Value(5), "/", Value(false), "0"},
        {Value(80), "%%", Value(50), "40.0"},
        // texts: "+" joins, nothing else computes
        {Value("a"), "+", Value("b"), "'ab'"},
        {Value("a"), "+", Value(1), "absent"},
        {Value("a"), "*", Value(3), "absent"},
        {Value("a"), "/", Value(0), "absent"},
        {Value("a"), "%%", Value(3), "absent"},
        {list12, "+", list12, "[1, 2, 1, 2]"},  // lists join
        {Value(), "+", Value(1), "absent"},
        // ordering: numbers (booleans as 0 and 1), texts by code point
        {Value(1), "<", Value(2.5), "True"},
        {Value(true), ">", Value(0), "True"},
        {Value("a"), "<", Value("b"), "True"},
        {Value("\xc3\xa9"), ">", Value("z"), "True"},
        {Value("10"), "<", Value("9"), "True"},
        {Value("a"), "<", Value(1), "absent"},
        {list12, "<=", list12, "absent"},
        // equality: any two values, different kinds unequal
        {Value(1), "==", Value(1.0), "True"},
        {Value(true), "==", Value(1), "False"},
        {Value("1"), "==", Value(1), "False"},
        {list12, "==", list12, "True"},
        {Value(), "==", Value(), "True"},
        {Value("a"), "!=", Value(1), "True"},
        // bitwise and/or: whole numbers and booleans
        {Value(true), "&&", Value(false), "False"},
        {Value(true), "||", Value(false), "True"},
        {Value(6), "&&", Value(3), "2"},
        {Value(true), "||", Value(2), "3"},
        {Value(1.5), "&&", Value(1), "absent"},
        {Value("a"), "||", Value("b"), "absent"},
        // IN: substring of a text, member of a list
        {Value("b"), "IN", Value("abc"), "True"},
        {Value("d"), "IN", Value("abc"), "False"},
        {Value(2), "IN", list12, "True"},
        {Value(2.0), "IN", list12, "True"},
        {Value("x"), "IN", list12, "False"},
        {Value(1), "IN", Value("123"), "absent"},
        {Value(1), "IN", Value(5), "absent"},
    };
    for (const auto& r : rows) {
        auto got = binary_leaf(r.op, r.a, r.b);
        EXPECT_EQ(got ? got->repr() : "absent", r.want) << r.a.repr() << " " << r.op << " " << r.b.repr();
    }
}

}  // namespace operation_test
}  // namespace zv::health
