/*
 * Checks the admin protocol in both directions: the bytes the request builders in `admin` produce,
 * and what the exchange and parse functions make of scripted server replies. Request tests cut a
 * message into typed fields with fields_of or compare it in hex. Reply tests build records, wrap
 * them in frames, queue them in a ScriptedStream and drive the exchange to its end with run_sync.
 * A server's result code comes back as a return value, while broken framing or a missing token
 * surfaces as ZVIOError.
 */
#include <gtest/gtest.h>

#include "lib/live_cluster/client/wire/info.h"
#include "tests/client/support.h"

namespace zv {
namespace admin_test {

using test::admin_record;
using test::admin_reply;
using test::bytes_of;
using test::frame;
using test::hex;
using test::run_sync;
using test::ScriptedStream;
using test::TestField;
using test::u32_bytes;

// The fields of a request: (type, value) after the 24 header bytes.
std::vector<std::pair<int, Bytes>> fields_of(const Bytes& msg) {
    std::vector<std::pair<int, Bytes>> out;
    size_t off = 24;
    // Byte 11 is the field count. A field opens with a four-byte big-endian length that counts the
    // type byte too: for "bob" it is 4, one type byte plus three characters. The value therefore
    // ends at off + 4 + len, where the next field starts.
    for (int i = 0; i < msg[11]; ++i) {
        uint32_t len = (uint32_t(msg[off]) << 24) | (uint32_t(msg[off + 1]) << 16) | (uint32_t(msg[off + 2]) << 8) |
                       msg[off + 3];
        out.emplace_back(msg[off + 4], Bytes(msg.begin() + off + 5, msg.begin() + off + 4 + len));
        off += 4 + len;
    }
    // The fields must end exactly where the message does, so a wrong count or stray trailing bytes
    // shows up in any test that parses through here.
    EXPECT_EQ(off, msg.size());
    return out;
}

std::vector<int> field_types(const Bytes& msg) {
    std::vector<int> out;
    for (auto& [t, v] : fields_of(msg)) out.push_back(t);
    return out;
}

// The length 0x18 = 24 covers what follows the first eight bytes: a 16-byte header and an 8-byte
// field (four of length, one of type, three of name).
TEST(AdminRequest, DropUserExactBytes) {
    EXPECT_EQ(hex(admin::drop_user("bob")),
              "00 02 00 00 00 00 00 18 "
              "00 00 02 01 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 04 00 62 6f 62");
}

TEST(AdminRequest, RolesAndPrivilegesLayouts) {
    auto grant = fields_of(admin::grant_roles("bob", {"read", "write"}));
    ASSERT_EQ(grant.size(), 2u);
    EXPECT_EQ(grant[1].first, 10);
    // A list travels inside one field: a count byte, then each role behind its own length byte.
    EXPECT_EQ(hex(grant[1].second), "02 04 72 65 61 64 05 77 72 69 74 65");

    // A scoped privilege is a code byte followed by length-prefixed namespace and set, as in 0b 04
    // test 04 demo. A missing set still takes a zero length (0a 04 test 00), while sys-admin is
    // the bare code 01.
    auto privs = fields_of(admin::add_privileges("r", {"sys-admin", "read-write.test.demo", "read.test"}));
    ASSERT_EQ(privs.size(), 2u);
    EXPECT_EQ(privs[1].first, 12);
    EXPECT_EQ(hex(privs[1].second),
              "03 01 0b 04 74 65 73 74 04 64 65 6d 6f 0a 04 74 65 73 74 00");

    // masking-admin fills the namespace and set slots even when no scope is given, hence 0f 00 00.
    // An unknown name is not rejected here: it goes out as ff, with its scope encoded as usual.
    auto masking = fields_of(admin::add_privileges("r", {"masking-admin", "bogus.ns"}));
    EXPECT_EQ(hex(masking[1].second), "02 0f 00 00 ff 02 6e 73 00");
}

// Compares field types and their order. An omitted optional leaves no field at all, so create_role
// with only a write quota sends 11 and 15. An empty list given to set_whitelist still sends field
// 13, where delete_whitelist sends 11 alone.
TEST(AdminRequest, OptionalFieldsByOperation) {
    struct Case {
        const char* name;
        Bytes msg;
        std::vector<int> types;
    };
    std::vector<Case> cases = {
        {"create_role minimal", admin::create_role("r", std::vector<std::string>{}, std::nullopt, std::nullopt, 5), {11, 15}},
        {"create_role full", admin::create_role("r", std::vector<std::string>{"read"}, std::vector<std::string>{"1.2.3.4"}, 1, 2),
         {11, 12, 13, 14, 15}},
        {"set_quotas both", admin::set_quotas("r", 1, 2), {11, 14, 15}},
        {"set_quotas write only", admin::set_quotas("r", std::nullopt, 2), {11, 15}},
        {"set_whitelist empty", admin::set_whitelist("r", {}), {11, 13}},
        {"delete_whitelist", admin::delete_whitelist("r"), {11}},
        {"change_password", admin::change_password("u", "old", "new"), {0, 2, 1}},
        {"create_user", admin::create_user("u", "p", {"read"}), {0, 1, 10}},
        {"login internal", admin::login("u", "p", "INTERNAL"), {0, 3}},
        {"login external", admin::login("u", "p", "EXTERNAL"), {0, 3, 4}},
        {"login pki", admin::login("u", "p", "PKI"), {}},
        {"authenticate token", admin::authenticate_new("u", "tok", "INTERNAL"), {0, 5}},
        {"authenticate token pki", admin::authenticate_new("u", "tok", "PKI"), {5}},
        {"authenticate hash", admin::authenticate_old("u", "p", "INTERNAL"), {0, 3}},
        {"query all users", admin::query_users(), {}},
        {"query one role", admin::query_role("r"), {11}},
    };
    for (const auto& c : cases) EXPECT_EQ(field_types(c.msg), c.types) << c.name;

    // With no fields the length is 0x10 = 16, the header alone: a PKI login sends neither user nor
    // password.
    Bytes pki = admin::login("u", "p", "PKI");
    EXPECT_EQ(hex(pki), "00 02 00 00 00 00 00 10 00 00 14 00 00 00 00 00 00 00 00 00 00 00 00 00");
    auto quotas = fields_of(admin::set_quotas("r", 100, std::nullopt));
    EXPECT_EQ(hex(quotas[1].second), "00 00 00 64");
    // The external mode carries the hashed password second and the clear text third.
    auto login = fields_of(admin::login("u", "pw", "EXTERNAL_INSECURE"));
    EXPECT_EQ(login[1].second, bytes_of(hash_password("pw")));
    EXPECT_EQ(login[2].second, bytes_of("pw"));
}

// Name lengths and list counts are single bytes on the wire, so 255 is the largest of each and 256
// throws. Quotas are unsigned 32-bit numbers: -1 and 4294967296 (2^32) lie one step beyond either
// end.
TEST(AdminRequest, LimitsFailBeforeSending) {
    std::string long_name(256, 'r');
    EXPECT_THROW(admin::grant_roles("u", {long_name}), std::invalid_argument);
    EXPECT_THROW(admin::grant_roles("u", std::vector<std::string>(256, "r")), std::invalid_argument);
    EXPECT_NO_THROW(admin::grant_roles("u", std::vector<std::string>(255, std::string(255, 'r'))));
    EXPECT_THROW(admin::set_quotas("r", -1, std::nullopt), std::invalid_argument);
    EXPECT_THROW(admin::set_quotas("r", 4294967296LL, std::nullopt), std::invalid_argument);
    // Leading blanks are tolerated, but a trailing non-digit makes the whole text invalid; "4x" is
    // not cut down to 4.
    EXPECT_EQ(quota_from_text(" 42"), 42u);
    EXPECT_THROW(quota_from_text("4x"), std::invalid_argument);
}

TEST(AdminExchange, PlainReplyDropsExtraBytesAndKeepsStreamInStep) {
    // The reply carries a field drop_user has no use for. It must still be read off the stream, or
    // the info call that follows would take those bytes for the start of its own reply.
    Bytes reply = frame(0, 2, admin_record(61, {{0, bytes_of("leftover")}}));
    ScriptedStream s({reply, test::info_reply("node\tBB9\n")});
    EXPECT_EQ(run_sync(admin_exchange(s, admin::drop_user("u"))), 61);
    EXPECT_EQ(run_sync(info(&s, "node")), Value("BB9"));
}

TEST(AdminExchange, ShortOrClosedReplyIsIoError) {
    ScriptedStream closed({Bytes{0, 2, 0, 0}});
    try {
        run_sync(admin_exchange(closed, admin::drop_user("u")));
        FAIL();
    } catch (const ZVIOError& e) {
        EXPECT_STREQ(e.what(), "Error: Connection closed by server.");
    }
    // A 4-byte body is too short for the 16-byte record header. The 12 zero bytes queued behind it
    // would make up the difference, so the error has to come from the frame's own length and not
    // from the stream running dry.
    ScriptedStream tiny({frame(0, 2, Bytes(4, 0)), Bytes(12, 0)});
    EXPECT_THROW(run_sync(admin_exchange(tiny, admin::drop_user("u"))), ZVIOError);
}

TEST(Login, SessionTokenAndLifetime) {
    // parse_login_fields takes bare fields without frame or header, so they are laid out by hand.
    // Type 6 is the lifetime in seconds and 5 the token; the unknown 99 between them has to be
    // stepped over by its length.
    Bytes fields;
    for (auto& f : std::vector<TestField>{{6, u32_bytes(600)}, {99, bytes_of("skip")}, {5, bytes_of("T0K")}}) {
        Bytes len = u32_bytes(static_cast<uint32_t>(f.value.size() + 1));
        fields.insert(fields.end(), len.begin(), len.end());
        fields.push_back(f.type);
        fields.insert(fields.end(), f.value.begin(), f.value.end());
    }
    Session s = parse_login_fields(fields, 3, 1000.0);
    EXPECT_EQ(s.token, std::string("T0K"));
    // The session expires 60 seconds before the lifetime is up: 1000 + 600 - 60 = 1540.
    EXPECT_EQ(s.expiration, 1540.0);

    // The first two fields take 9 bytes each (4 length, 1 type, 4 value), so the token starts at
    // 18. Without a lifetime the expiration is 0.
    Bytes only_token(fields.begin() + 18, fields.end());
    EXPECT_EQ(parse_login_fields(only_token, 1, 1000.0).expiration, 0.0);
    Bytes no_token(fields.begin(), fields.begin() + 9);
    EXPECT_THROW(parse_login_fields(no_token, 1, 1000.0), ZVIOError);
    EXPECT_THROW(parse_login_fields(fields, 4, 1000.0), ZVIOError);  // announces more than present
}

TEST(Login, ExchangeOutcomes) {
    ScriptedStream ok({admin_reply(0, {{5, bytes_of("abc")}})});
    LoginResult r = run_sync(login_exchange(ok, "u", "p", "INTERNAL"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.session.token, std::string("abc"));
    EXPECT_EQ(r.session.expiration, 0.0);

    // A refusal is an ordinary result: the code is returned, the token stays unset and nothing is
    // thrown.
    ScriptedStream refused({admin_reply(65)});
    r = run_sync(login_exchange(refused, "u", "p", "INTERNAL"));
    EXPECT_EQ(r.code, 65);
    EXPECT_FALSE(r.session.token);

    // A server without the login command is authenticated the older way.
    ScriptedStream old({admin_reply(54), admin_reply(0)});
    r = run_sync(login_exchange(old, "u", "p", "INTERNAL"));
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.session.token);
    // The stream records both requests back to back, so skipping the length of the login request
    // leaves the second one.
    Bytes second(old.written().begin() + admin::login("u", "p", "INTERNAL").size(), old.written().end());
    EXPECT_EQ(second, admin::authenticate_old("u", "p", "INTERNAL"));

    // A login answered with code 0 must bring a token; only the older authentication above may
    // succeed without one.
    ScriptedStream no_fields({admin_reply(0)});
    EXPECT_THROW(run_sync(login_exchange(no_fields, "u", "p", "INTERNAL")), ZVIOError);
}

// Same layout as grant_roles sends. Sizes are cast to one byte, so keep to 255 roles of 255
// characters.
Bytes roles_value(std::vector<std::string> roles) {
    Bytes v{static_cast<uint8_t>(roles.size())};
    for (auto& r : roles) {
        v.push_back(static_cast<uint8_t>(r.size()));
        v.insert(v.end(), r.begin(), r.end());
    }
    return v;
}

TEST(QueryUsers, RecordsOverSeveralBlocks) {
    Bytes usage{3};
    for (uint32_t n : {10u, 20u, 30u}) {
        Bytes b = u32_bytes(n);
        usage.insert(usage.end(), b.begin(), b.end());
    }
    Bytes block1 = admin_record(0, {{0, bytes_of("alice")}, {10, roles_value({"read", "write"})}, {16, usage},
                                    {18, u32_bytes(4)}, {7, bytes_of("internal")}});
    Bytes block2 = admin_record(0, {{0, bytes_of("bob")}, {10, roles_value({})}, {18, u32_bytes(0)}});
    Bytes end = admin_record(50, {});
    // Bob's record and the end record (code 50) share one frame, so the reader has to walk records
    // within a block as well as go on to the next block.
    Bytes both = block2;
    both.insert(both.end(), end.begin(), end.end());
    ScriptedStream s({frame(0, 2, block1), frame(0, 2, both)});
    auto [code, users] = run_sync(query_users_exchange(s, admin::query_users()));
    EXPECT_EQ(code, 0);
    // Keys do not follow wire order: alice's connections arrive before auth-mode but print after
    // it. Bob's zero connections are left out, while his empty role list stays.
    EXPECT_EQ(users.to_json(),
              R"({"alice": {"roles": ["read", "write"], "read-info": {"quota": 10, "single-record-tps": 20, )"
              R"("scan-query-rps-limited": 30}, "auth-mode": "internal", "connections": 4}, "bob": {"roles": []}})");
}

TEST(QueryUsers, EndFirstAndErrorCode) {
    // Code 50 marks the end of the records and is reported as 0, even when no record came before
    // it. Another non-zero code, like 60 below, is handed back as it is.
    ScriptedStream empty({frame(0, 2, admin_record(50, {}))});
    auto [code, users] = run_sync(query_users_exchange(empty, admin::query_users()));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(users.to_json(), "{}");
    ScriptedStream refused({frame(0, 2, admin_record(60, {}))});
    EXPECT_EQ(run_sync(query_users_exchange(refused, admin::query_user("x"))).first, 60);
}

TEST(QueryRoles, PrivilegesAllowlistQuotas) {
    // Three privileges: a bare 1, then 11 with "test" and "demo", then 10 with empty namespace and
    // set, which reads back as plain "read".
    Bytes privs{3, 1, 11, 4, 't', 'e', 's', 't', 4, 'd', 'e', 'm', 'o', 10, 0, 0};
    Bytes rec = admin_record(0, {{11, bytes_of("ops")}, {12, privs}, {13, bytes_of("1.1.1.1,2.2.2.2")},
                                 {14, u32_bytes(100)}, {15, u32_bytes(0)}});
    Bytes rec2 = admin_record(0, {{11, bytes_of("empty-list")}, {13, bytes_of("")}});
    Bytes end = admin_record(50, {});
    Bytes all = rec;
    all.insert(all.end(), rec2.begin(), rec2.end());
    all.insert(all.end(), end.begin(), end.end());
    ScriptedStream s({frame(0, 2, all)});
    auto [code, roles] = run_sync(query_roles_exchange(s, admin::query_roles()));
    EXPECT_EQ(code, 0);
    // Quotas come out as text and a zero quota is dropped, so only read-quota appears. An empty
    // allowlist field yields one empty string, not an empty list, and privileges are present even
    // when the record has none.
    EXPECT_EQ(roles.to_json(),
              R"({"ops": {"privileges": ["sys-admin", "read-write.test.demo", "read"], )"
              R"("whitelist": ["1.1.1.1", "2.2.2.2"], "read-quota": "100"}, )"
              R"("empty-list": {"privileges": [], "whitelist": [""]}})");
}

// Reading is stricter than writing: an unknown code throws and ends the whole query instead of
// skipping the privilege or the role.
TEST(QueryRoles, UnknownPrivilegeCodeEndsTheQuery) {
    Bytes rec = admin_record(0, {{11, bytes_of("r")}, {12, Bytes{1, 99}}});
    ScriptedStream s({frame(0, 2, rec)});
    try {
        run_sync(query_roles_exchange(s, admin::query_roles()));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "99 is not a valid ZVPrivilege");
    }
}

TEST(QueryRoles, FieldBeyondBlockIsMalformed) {
    Bytes rec = admin_record(0, {{11, bytes_of("r")}});
    // The record header takes 16 bytes, so bytes 16 to 19 are the first field's length and 19 is
    // its low byte, raised here from 2 to 50.
    rec[19] = 50;  // field length far past the block
    ScriptedStream s({frame(0, 2, rec)});
    EXPECT_THROW(run_sync(query_roles_exchange(s, admin::query_roles())), ZVIOError);
}

}  // namespace admin_test
}  // namespace zv
