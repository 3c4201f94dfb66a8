/*
 * Fixes the exact MessagePack bytes of typed values, CDT contexts and ZEL expressions, and reads
 * them back. Expected bytes are spaced hex, which the helpers convert to and from raw strings. A
 * context becomes one array with a code and a payload per step; an expression becomes base64
 * around a two-element array of tag and source. Unpacking is strict: bad context or value bytes
 * raise ZVMsgpackError, while a bad expression gives an empty optional.
 */
#include "lib/live_cluster/client/wire/msgpack.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/utils/base64.h"
#include "lib/utils/logger.h"

namespace zv {
namespace msgpack_test {

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Reading as unsigned char matters: a signed byte from 0x80 up would give a negative index
    // into digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(std::string_view text) {
    std::string out;
    // Each pass reads two digits and steps over one space, so "92 10" is read at 0 and 3. The
    // condition amounts to i < size, so empty text gives an empty string.
    for (size_t i = 0; i + 1 < text.size() + 1; i += 3) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    return out;
}

// Takes a fresh packer each time, because pack appends to whatever the packer already holds.
template <class T>
std::string packed(const T& obj) {
    ZVPacker p;
    p.pack(obj);
    return hex(p.bytes());
}

TEST(ZVPacker, ContextsByteForByte) {
    struct Case { CDTContext ctx; std::string bytes; std::string base64; };
    // Two steps make four elements: 94, then 10 FF for ListIndex(-1) and 23 C3 for MapValue(true).
    // Text carries a type byte inside its string, 03 for strings and 04 for bytes, so "a" is A2 03
    // 61 with length 2.
    const std::vector<Case> cases = {
        {{ListIndex(0)}, "92 10 00", "khAA"},
        {{MapKey(ZVString("a"))}, "92 22 A2 03 61", "kiKiA2E="},
        {{ListIndex(-1), MapValue(ZVBool(true))}, "94 10 FF 23 C3", "lBD/I8M="},
        {{}, "90", "kA=="},
        {{MapKey(ZVBytes(std::string("\x00\x01", 2)))}, "92 22 A3 04 00 01", "kiKjBAAB"},
        {{ListRank(200), MapIndex(-200), ListValue(ZVInt(5))}, "96 11 CC C8 20 D1 FF 38 13 05", "lhHMyCDR/zgTBQ=="},
        {{MapRank(1), MapValue(ZVDouble(1.5))}, "94 21 01 23 CB 3F F8 00 00 00 00 00 00", "lCEBI8s/+AAAAAAAAA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packed(c.ctx), c.bytes) << c.ctx.str();
        EXPECT_EQ(cdt_context_to_base64(c.ctx), c.base64) << c.ctx.str();
        EXPECT_EQ(unpack_cdt_context(base64_decode(c.base64)), c.ctx) << c.ctx.str();
    }
}

TEST(ZVPacker, TypedValuesByTheValueRule) {
    struct Case { ZVValue value; std::string bytes; };
    // The type byte counts towards the length, so an empty string is still A1 03 and the two-byte
    // "é" has length 3.
    const std::vector<Case> cases = {
        {ZVDouble(1.5), "CB 3F F8 00 00 00 00 00 00"},
        {ZVBool(false), "C2"},
        {ZVInt(-33), "D0 DF"},
        {ZVString(""), "A1 03"},
        {ZVString("é"), "A3 03 C3 A9"},
        {ZVBytes(""), "A1 04"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packed(c.value), c.bytes) << c.value.str();
        EXPECT_EQ(unpack_zv_value(unhex(c.bytes)), c.value) << c.value.str();
    }
}

TEST(ZVPacker, IntegersTakeTheirShortestForm) {
    struct Case { std::int64_t v; std::string bytes; };
    // The values sit on both sides of each change of form: 127 fits in one byte and 128 needs CC,
    // -32 is E0 and -33 needs D0.
    const std::vector<Case> cases = {
        {0, "00"}, {127, "7F"}, {128, "CC 80"}, {255, "CC FF"}, {256, "CD 01 00"},
        {65535, "CD FF FF"}, {65536, "CE 00 01 00 00"}, {4294967296, "CF 00 00 00 01 00 00 00 00"},
        {-1, "FF"}, {-32, "E0"}, {-33, "D0 DF"}, {-128, "D0 80"}, {-129, "D1 FF 7F"},
        {-32769, "D2 FF FF 7F FF"}, {-2147483649LL, "D3 FF FF FF FF 7F FF FF FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(packed(c.v), c.bytes) << c.v;
    EXPECT_EQ(packed(uint64_t(18446744073709551615ULL)), "CF FF FF FF FF FF FF FF FF");
    // 2^63 is too large for a signed 64-bit integer but still fits the unsigned form. The two
    // values refused below are just outside both ranges.
    EXPECT_EQ(packed(Value(Int(1) << 63)), "CF 80 00 00 00 00 00 00 00");
    ZVPacker p;
    EXPECT_THROW(p.pack(Value(Int(1) << 64)), ZVMsgpackError);
    EXPECT_THROW(p.pack(Value(-(Int(1) << 63) - 1)), ZVMsgpackError);
    EXPECT_TRUE(p.bytes().empty());
}

TEST(ZVPacker, StringAndArrayHeaderSizes) {
    struct Case { size_t n; std::string header; };
    // String headers grow at 32, 256 and 65536 bytes; only the header is compared, as the rest is
    // filler.
    for (const Case& c : std::vector<Case>{{31, "BF"}, {32, "D9 20"}, {255, "D9 FF"}, {256, "DA 01 00"},
                                           {65536, "DB 00 01 00 00"}}) {
        std::string s(c.n, 'x');
        EXPECT_EQ(packed(s).substr(0, c.header.size()), c.header) << c.n;
    }
    // Eight steps need sixteen elements: past the fixarray range.
    CDTContext eight;
    for (int i = 0; i < 8; ++i) eight.push_back(ListIndex(i));
    EXPECT_EQ(packed(eight).substr(0, 8), "DC 00 10");
    EXPECT_EQ(unpack_cdt_context(unhex(packed(eight))), eight);
    ZVPacker p;
    // Writes the header alone, so the 32-bit count can be checked without packing 65536 elements.
    p.pack_array_header(65536);
    EXPECT_EQ(hex(p.bytes()), "DD 00 01 00 00");
}

TEST(ZVPacker, AppendsAndPacksPlainValues) {
    ZVPacker p;
    // A typed string gets the type byte (A2 03 61), while plain text does not (A1 74). The calls
    // chain on one packer, so the results follow each other in order.
    p.pack(CDTContext{ListIndex(0)}).pack(ZVString("a")).pack(true).pack("t").pack(Value{1, "x", Value()});
    EXPECT_EQ(hex(p.bytes()), "92 10 00 A2 03 61 C3 A1 74 93 01 A1 78 C0");
    ZVPacker m;
    m.pack(Value(Map{{Value("k"), Value(2.5)}}));
    EXPECT_EQ(hex(m.bytes()), "81 A1 6B CB 40 04 00 00 00 00 00 00");
    EXPECT_THROW(m.pack(Value::error("boom")), ZVMsgpackError);
}

TEST(ZVPacker, BytesThatAreNotUtf8CannotBePacked) {
    ZVPacker p;
    p.pack(1);
    EXPECT_THROW(p.pack(ZVBytes("\xff")), ZVMsgpackError);
    // The first step can be packed and the second cannot, so a packer that did not roll back would
    // leave 94 10 01 22 behind.
    EXPECT_THROW(p.pack(CDTContext{ListIndex(1), MapKey(ZVBytes("\xc3"))}), ZVMsgpackError);
    EXPECT_THROW(p.pack(ZVString("\xed\xa0\x80")), ZVMsgpackError);  // a surrogate
    EXPECT_EQ(hex(p.bytes()), "01");  // nothing half-written
}

TEST(ZelExpression, EnvelopeRoundTrip) {
    // 92 opens two elements, CC 80 is the tag 128 and A1 31 is the source text "1".
    EXPECT_EQ(pack_zel_expression("1"), base64_encode(unhex("92 CC 80 A1 31")));
    EXPECT_EQ(pack_zel_expression("1"), "ksyAoTE=");
    EXPECT_EQ(unpack_zel_expression("ksyAoTE="), "1");
    const std::string src = "$.a:INT + $.b:INT";
    EXPECT_EQ(unpack_zel_expression(pack_zel_expression(src)), src);
    // 300 bytes no longer fit an 8-bit length, so this takes the source through a longer string
    // header.
    const std::string longer(300, 'z');
    EXPECT_EQ(unpack_zel_expression(pack_zel_expression(longer)), longer);
}

TEST(ZelExpression, AnythingElseGivesNothing) {
    // "null" happens to be valid base64: it decodes to 9E E9 65, an array header for 14 elements
    // with only two bytes after it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "'null' decodes to a truncated array"},
        {"ksyAoTE", "bad padding"},
        {"ksy*oTE=", "outside the alphabet"},
        {"ksyAoTE=\n", "a line feed"},
        {"", "empty"},
        {base64_encode(unhex("92 7F A1 31")), "tag 127"},
        {base64_encode(unhex("92 CC 80 A0")), "empty source"},
        {base64_encode(unhex("93 CC 80 A1 31 A1 31")), "three elements"},
        {base64_encode(unhex("92 CC 80 C4 01 31")), "source as bin"},
        {base64_encode(unhex("92 CC 80 A1 FF")), "source not UTF-8"},
        {base64_encode(unhex("92 CC 80 A1 31 00")), "bytes left over"},
        {base64_encode(unhex("92 CC 80 A2 31")), "truncated"},
        {base64_encode(unhex("93 04 92 51 A1 61 A1 62")), "a compiled expression"},
    };
    for (const auto& [text, why] : cases) EXPECT_EQ(unpack_zel_expression(text), std::nullopt) << why;
}

// Keeps the message of each record it is given. It is built at Debug level so that the handler
// itself does not filter out the records under test.
struct Capture : LogHandler {
    Capture() : LogHandler(LogLevel::Debug) {}
    void emit(const LogRecord& r) override { lines.push_back(r.message); }
    std::vector<std::string> lines;
};

TEST(ZelExpression, DecodingFailuresAreLoggedAtDebugLevel) {
    auto capture = std::make_shared<Capture>();
    add_log_handler(capture);
    Logger& l = get_logger("lib.live_cluster.client.msgpack");
    l.set_level(LogLevel::Debug);
    unpack_zel_expression("null");
    unpack_zel_expression("a*==");
    unpack_zel_expression(base64_encode(unhex("92 7F A1 31")));  // well-formed, just not ZEL
    // The logger and the handler list outlive this test, so both are put back to keep debug
    // records out of later tests.
    l.set_level(std::nullopt);
    remove_log_handler(capture);
    // Three calls but two lines: the envelope with tag 127 decodes properly, so it is turned down
    // without a log entry.
    EXPECT_EQ(capture->lines, (std::vector<std::string>{"Unable to unpack expression null: truncated data",
                                                        "Unable to unpack expression a*==: Non-base64 digit found"}));
}

TEST(Unpack, HostilePayloadsAreRefusedCleanly) {
    // The rows declaring billions of elements or bytes carry at most one byte of content. Trying
    // to reserve that much could end in bad_alloc, which would fail the check, since only
    // ZVMsgpackError passes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty"},
        {"92 10", "truncated context"},
        {"92 22 A2 03", "truncated string"},
        {"DD FF FF FF FF", "array declaring 4 billion elements"},
        {"DF FF FF FF FF", "map declaring 4 billion entries"},
        {"DB FF FF FF FF 61", "string declaring 4 GiB"},
        {"C6 FF FF FF FF 61", "bin declaring 4 GiB"},
        {"C9 FF FF FF FF 01", "ext declaring 4 GiB"},
        {std::string(), "deep nesting"},
        {"C1", "never-used byte"},
        {"92 10 00 00", "bytes left over"},
        {"93 10 00 10", "odd element count"},
        {"92 12 00", "unknown step code"},
        {"92 10 A2 03 61", "index step with a text"},
        {"92 22 05 ", "key step with a plain integer is fine"},
        {"92 22 A1 61", "text without a particle type"},
        {"92 22 A2 03 FF", "text not UTF-8"},
        {"92 10 CF 80 00 00 00 00 00 00 00", "index beyond 64-bit signed"},
        {"81 10 00", "a map, not an array"},
    };
    for (auto [bytes, why] : cases) {
        std::string raw = bytes.empty() ? "" : unhex(bytes.substr(0, bytes.find_last_not_of(' ') + 1));
        // Builds 200 one-element arrays inside each other around a zero. The row's own bytes are
        // empty, so it is picked out by its label.
        if (why == "deep nesting") raw = std::string(200, '\x91') + '\x00';
        // The one row that must be accepted: code 22 with a bare 05 is a map key holding the
        // integer 5, which needs no type byte.
        if (why == "key step with a plain integer is fine") {
            EXPECT_EQ(unpack_cdt_context(raw), (CDTContext{MapKey(ZVInt(5))}));
            continue;
        }
        EXPECT_THROW(unpack_cdt_context(raw), ZVMsgpackError) << why;
    }
    EXPECT_THROW(unpack_zv_value(unhex("92 10 00")), ZVMsgpackError);
    EXPECT_THROW(unpack_zv_value(unhex("C0")), ZVMsgpackError);
    // Each of the 5242880 zero bytes is a complete integer 0 on its own, so a valid first value
    // must not hide what follows it.
    EXPECT_THROW(unpack_zv_value(std::string(5 << 20, '\x00')), ZVMsgpackError);
}

TEST(Utf8, StrictChecking) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    // In order: overlong forms of two and three bytes, a surrogate, a code point above U+10FFFF, a
    // lone continuation byte, a cut-off sequence and a lead byte UTF-8 never uses.
    for (const char* bad : {"\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xc3", "\xf5\x80\x80\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << hex(bad);
}

}  // namespace msgpack_test
}  // namespace zv
