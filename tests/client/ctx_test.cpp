/*
 * Pins down the typed values and steps that make up a CDT context: when two are equal, how they
 * print, which wire code a step carries and which inputs are refused. The tests build up from
 * single values to steps that wrap an integer or a value, then to an ordered list of steps. They
 * share no state, so they can run in any order.
 */
#include "lib/live_cluster/client/node/cdt_context.h"

#include <gtest/gtest.h>

namespace zv {
namespace ctx_test {

TEST(ZVValue, EqualityNeedsSameKindAndValue) {
    EXPECT_EQ(ZVString("a"), ZVString("a"));
    EXPECT_NE(ZVString("a"), ZVString("b"));
    EXPECT_NE(ZVString("a"), ZVBytes("a"));  // same payload, other kind
    EXPECT_NE(ZVInt(1), ZVDouble(1.0));
    EXPECT_NE(ZVInt(1), ZVBool(true));
    EXPECT_EQ(ZVDouble(1.5), ZVDouble(1.5));
    // Kind and payload must survive storage in a plain ZVValue; a member kept only in a more
    // specific type would be sliced off here.
    ZVValue held = ZVInt(7);  // held as its base, nothing lost
    EXPECT_EQ(held, ZVInt(7));
    EXPECT_EQ(held.kind(), ZVValue::Kind::Int);
    EXPECT_EQ(held.as_int(), 7);
}

TEST(ZVValue, TextForms) {
    EXPECT_EQ(ZVBool(true).str(), "ZVBool(True)");
    EXPECT_EQ(ZVBool(false).str(), "ZVBool(False)");
    EXPECT_EQ(ZVInt(-5).str(), "ZVInt(-5)");
    EXPECT_EQ(ZVString("a").str(), "ZVString('a')");
    // Text holding a single quote switches to double quotes, while bytes keep single quotes and
    // escape the inner one.
    EXPECT_EQ(ZVString("it's").str(), "ZVString(\"it's\")");
    // The explicit length 4 is needed because the literal starts with a NUL, which would otherwise
    // end the string at once.
    EXPECT_EQ(ZVBytes(std::string("\x00\x01z'", 4)).str(), "ZVBytes(b'\\x00\\x01z\\'')");
    EXPECT_EQ(ZVDouble(3).str(), "ZVDouble(3.0)");
}

TEST(ZVValue, UnsignedBeyondInt64IsRefused) {
    // 1 << 63 is 9223372036854775808, one more than int64_t can hold, so it must throw rather than
    // wrap to a negative number.
    EXPECT_THROW(ZVInt(uint64_t(1) << 63), std::out_of_range);
    EXPECT_EQ(ZVInt(uint64_t(5)).as_int(), 5);
}

TEST(CTXItem, StepsCarryTheirWireTypes) {
    struct Case { CTXItem item; CTXItemWireType type; const char* text; };
    const std::vector<Case> cases = {
        {ListIndex(2), CTXItemWireType::ZV_CDT_CTX_LIST_INDEX, "ListIndex(2)"},
        {ListRank(-1), CTXItemWireType::ZV_CDT_CTX_LIST_RANK, "ListRank(-1)"},
        {ListValue(ZVInt(3)), CTXItemWireType::ZV_CDT_CTX_LIST_VALUE, "ListValue(ZVInt(3))"},
        {MapIndex(0), CTXItemWireType::ZV_CDT_CTX_MAP_INDEX, "MapIndex(0)"},
        {MapRank(4), CTXItemWireType::ZV_CDT_CTX_MAP_RANK, "MapRank(4)"},
        {MapKey(ZVString("a")), CTXItemWireType::ZV_CDT_CTX_MAP_KEY, "MapKey(ZVString('a'))"},
        {MapValue(ZVBool(true)), CTXItemWireType::ZV_CDT_CTX_MAP_VALUE, "MapValue(ZVBool(True))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.item.wire_type(), c.type) << c.text;
        EXPECT_EQ(c.item.str(), c.text);
        EXPECT_EQ(static_cast<int>(c.type), static_cast<int>(c.item.wire_type()));
    }
    // These numbers go out as step codes, 0x13 and 0x23 in a packed context, so renumbering the
    // enum would change the wire form.
    EXPECT_EQ(static_cast<int>(CTXItemWireType::ZV_CDT_CTX_LIST_VALUE), 19);
    EXPECT_EQ(static_cast<int>(CTXItemWireType::ZV_CDT_CTX_MAP_VALUE), 35);
}

TEST(CTXItem, EqualityNeedsSameStepAndValue) {
    EXPECT_EQ(ListIndex(0), ListIndex(0));
    EXPECT_NE(ListIndex(0), MapIndex(0));
    EXPECT_NE(ListIndex(0), ListIndex(1));
    EXPECT_EQ(MapKey(ZVString("a")), MapKey(ZVString("a")));
    EXPECT_NE(MapKey(ZVString("a")), MapKey(ZVBytes("a")));
    EXPECT_NE(MapKey(ZVString("a")), MapValue(ZVString("a")));
}

TEST(CTXItem, WrongKindOfValueIsRefused) {
    // Turns the outcome into text so that one comparison covers both type and message; an
    // exception of another type escapes and fails the test.
    auto message = [](auto make) {
        try {
            make();
        } catch (const CTXTypeError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message([] { ListIndex("a"); }), "CTX value must of type int");
    EXPECT_EQ(message([] { MapRank(Value(1.5)); }), "CTX value must of type int");
    EXPECT_EQ(message([] { MapKey(5); }), "CTX value must of type ZVValue");
    EXPECT_EQ(message([] { ListValue(Value("a")); }), "CTX value must of type ZVValue");
    EXPECT_EQ(ListIndex(Value(-3)), ListIndex(-3));  // an integer known only at run time
    // 2^70 is an integer, so it passes the kind check and fails on range instead, with a different
    // exception.
    EXPECT_THROW(ListIndex(Value(Int(1) << 70)), std::out_of_range);
    EXPECT_EQ(message([] { CTXItem::from_wire(CTXItemWireType::ZV_CDT_CTX_MAP_KEY, std::int64_t(1)); }),
              "CTX value must of type ZVValue");
    EXPECT_EQ(message([] { CTXItem::from_wire(CTXItemWireType::ZV_CDT_CTX_LIST_RANK, ZVInt(1)); }),
              "CTX value must of type int");
}

TEST(CDTContext, OrderedStepsAndTextForm) {
    CDTContext ctx{MapKey(ZVString("a")), ListIndex(-1)};
    ctx.push_back(MapValue(ZVDouble(0.5)));
    ASSERT_EQ(ctx.size(), 3u);
    EXPECT_EQ(ctx[0], MapKey(ZVString("a")));
    EXPECT_EQ(ctx.str(), "[MapKey(ZVString('a')), ListIndex(-1), MapValue(ZVDouble(0.5))]");
    EXPECT_EQ(CDTContext().str(), "[]");
    EXPECT_TRUE(CDTContext().empty());
    // The same three steps with the first two swapped: order is part of a context's identity.
    EXPECT_NE(ctx, (CDTContext{ListIndex(-1), MapKey(ZVString("a")), MapValue(ZVDouble(0.5))}));
}

}  // namespace ctx_test
}  // namespace zv
