/*
 * Checks the info protocol from the bytes up: request framing, the eight-byte header, the byte
 * helpers, reply parsing and then whole exchanges, with password hashing and UTF-8 validation at
 * the end. The exchange tests hand a ScriptedStream the reply chunks in advance and read back what
 * the client wrote, so no server is needed. run_sync turns an exchange into a plain call whose
 * result or exception can be checked.
 */
#include "lib/live_cluster/client/wire/info.h"

#include <gtest/gtest.h>

#include "lib/live_cluster/client/wire/constants.h"
#include "tests/client/support.h"

namespace zv {
namespace info_test {

using test::bytes_of;
using test::frame;
using test::hex;
using test::info_reply;
using test::run_sync;
using test::ScriptedStream;

TEST(InfoRequest, BuildCommandIsHeaderThenTextAndLineFeed) {
    // Version 2, type 1, then the payload size in six big-endian bytes: "build" and its line feed
    // make 6.
    EXPECT_EQ(hex(build_info_request("build")), "02 01 00 00 00 00 00 06 62 75 69 6c 64 0a");
    EXPECT_EQ(hex(build_info_request()), "02 01 00 00 00 00 00 00");
    // Each command gets its own line feed, so the size is 2 + 3 = 5.
    EXPECT_EQ(hex(build_info_request(std::vector<std::string>{"a", "bc"})), "02 01 00 00 00 00 00 05 61 0a 62 63 0a");
}

TEST(InfoRequest, SizeCountsUtf8Bytes) {
    Bytes r = build_info_request("n\xc3\xa4me\xe2\x82\xac");  // 4 letters, 2 of them multi-byte
    ProtoHeader h = unpack_proto_header(r);
    EXPECT_EQ(h.size, 9u);  // 1 + 2 + 2 + 3 bytes, then the line feed
}

TEST(ProtoHeader, SizeUsesAllSixBytes) {
    Bytes b(8);
    // The size needs five bytes, so passing it through 32 bits would lose the leading 01.
    pack_proto_header(b, 0, 2, 1, 0x0102030405ULL);
    EXPECT_EQ(hex(b), "02 01 00 01 02 03 04 05");
    ProtoHeader h = unpack_proto_header(b);
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.size, 0x0102030405ULL);
    EXPECT_THROW(unpack_proto_header(std::span<const uint8_t>(b.data(), 7)), ZVIOError);
}

TEST(ByteHelpers, RoundTripAndBoundsCheck) {
    Bytes b(9);
    // Each helper returns the offset just past its field, so calls chain: 0, 1, 5, 8. The ninth
    // byte is never written and stays 00.
    size_t off = pack_u8(b, 0, 0xab);
    off = pack_u32(b, off, 0x01020304);
    off = pack_text(b, off, "xyz");
    EXPECT_EQ(off, 8u);
    EXPECT_EQ(hex(b), "ab 01 02 03 04 78 79 7a 00");
    auto [u8, o1] = unpack_u8(b, 0);
    auto [u32, o2] = unpack_u32(b, o1);
    auto [text, o3] = unpack_text(b, o2, 3);
    EXPECT_EQ(u8, 0xab);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(text, "xyz");
    EXPECT_EQ(o3, 8u);
    // Four bytes from offset 6 would end at 10 in a 9-byte buffer. Reading too far is an I/O
    // error, while writing too far is out_of_range.
    EXPECT_THROW(unpack_u32(b, 6), ZVIOError);
    EXPECT_THROW(unpack_text(b, 5, 10), ZVIOError);
    EXPECT_THROW(pack_u32(b, 7, 1), std::out_of_range);
}

TEST(InfoReply, SingleCommandTakesFirstLineValue) {
    EXPECT_EQ(parse_info_reply("build\t7.0.0.1\nextra\tx\n", "build"), "7.0.0.1");
    // A line without a tab has a key but no value, which reads as empty text, as does an empty
    // reply.
    EXPECT_EQ(parse_info_reply("build", "build"), "");
    EXPECT_EQ(parse_info_reply("", "build"), "");
}

TEST(InfoReply, UnexpectedKeyStillGivesValue) {
    test::LogCapture logs;
    EXPECT_EQ(parse_info_reply("namespaces\tns1;ns2", "node"), "ns1;ns2");
    EXPECT_TRUE(logs.contains("Unexpected key namespaces"));
}

TEST(InfoReply, NotAuthenticatedRaises) {
    try {
        parse_info_reply("ERROR::not authenticated", "build");
        FAIL();
    } catch (const ZVInfoNotAuthenticatedError& e) {
        EXPECT_STREQ(e.what(), "Connection failed : not authenticated.");
    }
    // The refusal is also found in other letter case, and on a later line of a map reply.
    EXPECT_THROW(parse_info_reply_map("a\t1\nb\tNot Authenticated\n"), ZVInfoNotAuthenticatedError);
}

TEST(InfoReply, MapKeepsOrderSkipsEmptyAndLaterWins) {
    Value m = parse_info_reply_map("b\t1\n\na\t2\nlonely\nb\t3\n");
    // The second "b" replaces the value but keeps the first one's place, so "b" still comes before
    // "a".
    EXPECT_EQ(m.to_json(), R"({"b": "3", "a": "2", "lonely": ""})");
}

TEST(InfoExchange, HeaderSplitOverSeveralReads) {
    Bytes reply = info_reply("build\t8.1.0.0\n");
    // The cuts at 3, 8 and 12 split both the header and the payload, so the reader has to keep
    // reading until each is complete.
    ScriptedStream s({Bytes(reply.begin(), reply.begin() + 3), Bytes(reply.begin() + 3, reply.begin() + 8),
                      Bytes(reply.begin() + 8, reply.begin() + 12), Bytes(reply.begin() + 12, reply.end())});
    Value v = run_sync(info(&s, "build"));
    EXPECT_EQ(v, Value("8.1.0.0"));
    EXPECT_EQ(s.written(), build_info_request("build"));
}

TEST(InfoExchange, SizeZeroIsNoneAndEmptyValueIsText) {
    // A reply of size zero gives none, while a key with nothing after its tab gives empty text, so
    // callers can tell the two apart.
    ScriptedStream none({frame(2, 1, {})});
    EXPECT_TRUE(run_sync(info(&none, "bogus")).is_none());
    ScriptedStream empty({info_reply("modules\t\n")});
    Value v = run_sync(info(&empty, "modules"));
    ASSERT_TRUE(v.is_text());
    EXPECT_EQ(v.as_text(), "");
}

TEST(InfoExchange, EmptyRequestGivesMap) {
    ScriptedStream s({info_reply("node\tBB9\nbuild\t7.0.0.1\n")});
    Value v = run_sync(info(&s));
    EXPECT_EQ(v.to_json(), R"({"node": "BB9", "build": "7.0.0.1"})");
    EXPECT_EQ(hex(s.written()), "02 01 00 00 00 00 00 00");
}

TEST(InfoExchange, BadInputFailsTheCallWithClearErrors) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::string message;
    };
    Bytes huge = frame(2, 1, {});
    // No payload follows this header, so getting the size message shows that the limit is checked
    // before the payload is read; otherwise the closed-connection error would come first.
    huge[2] = 0x01;  // 2^40 bytes announced
    std::vector<Case> cases = {
        {"closed before header", {Bytes{2, 1, 0}}, "Error: Connection closed by server."},
        {"closed in payload", {Bytes{2, 1, 0, 0, 0, 0, 0, 10, 'a'}}, "Error: Connection closed by server."},
        {"oversized frame", {huge}, "Error: Reply of 1099511627776 bytes is larger than the limit"},
    };
    for (const auto& c : cases) {
        ScriptedStream s(c.chunks);
        try {
            run_sync(info(&s, "build"));
            ADD_FAILURE() << c.name;
        } catch (const ZVIOError& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }
    ScriptedStream bad_utf8({info_reply("build\t\xff\xfe\n")});
    EXPECT_THROW(run_sync(info(&bad_utf8, "build")), ZVDecodeError);
    try {
        // A null stream stands for a failed connection and must raise an error, not be
        // dereferenced.
        run_sync(info(nullptr, "build"));
        FAIL();
    } catch (const ZVIOError& e) {
        EXPECT_STREQ(e.what(), "Error: Could not connect to node");
    }
}

TEST(InfoExchange, LargeReplyUsesMultiByteSize) {
    // The payload is 4 + 70000 + 1 = 70005 bytes, or 0x11175, so three of the size bytes are in
    // use.
    std::string value(70000, 'x');
    ScriptedStream s({info_reply("big\t" + value + "\n")});
    Value v = run_sync(info(&s, "big"));
    EXPECT_EQ(v.as_text().size(), 70000u);
}

TEST(PasswordHash, FixedSaltBcrypt) {
    std::string h = hash_password("secret");
    EXPECT_EQ(h.size(), 60u);
    // The first 29 characters of the 60 are the salt prefix. With the salt fixed, equal passwords
    // give equal hashes, which the next check relies on.
    EXPECT_EQ(h.substr(0, 29), std::string(BCRYPT_SALT));
    EXPECT_EQ(h, hash_password("secret"));
    EXPECT_NE(h, hash_password("Secret"));
    EXPECT_EQ(hash_password(""), hash_password(std::nullopt));
    EXPECT_EQ(hash_password(""), "$2a$10$Qm3Rt5Vx8Zb1Nd4Kp6Ls2e4RRFiMpsxuvPPkYGz4UXAxlDpN1WdWS");
}

TEST(Utf8, Validation) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    // Long ASCII runs are skipped in blocks: a sequence at any offset, a
    // block's last byte or one cut off at the very end, is still read.
    for (size_t at = 0; at < 140; ++at) {
        std::string text(150, 'a');
        text.replace(at, 3, "\xe2\x82\xac");
        EXPECT_TRUE(is_valid_utf8(text)) << at;
        // Overwriting the middle byte leaves a lead byte without its continuation, so skipping
        // ahead too far at this offset would wrongly accept the text.
        text[at + 1] = 'a';
        EXPECT_FALSE(is_valid_utf8(text)) << at;
        EXPECT_FALSE(is_valid_utf8(std::string(at, 'a') + "\xc3")) << at;
    }
}

}  // namespace info_test
}  // namespace zv
