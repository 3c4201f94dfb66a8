// Logins, session tokens and security administration of the fake nodes, spoken byte by
// byte through raw sockets.
#include "tests/e2e/support/fake_cluster.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {
namespace zvfake_security_test {

// Unscoped, so that the values convert without a cast to the int parameters of admin_request and,
// in the enum below, to the chars of a literal reply.
enum Command { AUTHENTICATE = 0, CREATE_USER = 1, DROP_USER = 2, QUERY_USERS = 9, CREATE_ROLE = 10, QUERY_ROLES = 16, LOGIN = 20 };
enum Field {
    USER = 0, PASSWORD = 1, CREDENTIAL = 3, CLEAR_PASSWORD = 4, SESSION_TOKEN = 5, SESSION_TTL = 6, ROLES = 10,
    ROLE = 11, PRIVILEGES = 12, WHITELIST = 13, READ_QUOTA = 14
};

// Most significant byte first, as the lengths and numbers on the wire are: 600 becomes 00 00 02
// 58.
std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the type byte as well as the value. "bob" as USER is therefore 00 00 00 04,
// then 00, then the three letters.
std::string field(int type, const std::string& value) {
    return u32(static_cast<std::uint32_t>(value.size() + 1)) + static_cast<char>(type) + value;
}

// A request is eight header bytes, a 16-byte record and the fields in the order given. Byte 2 of
// the record is the command and byte 3 the number of fields. The header starts with 0, 2 where
// info requests start with 2, 1, and its length covers the record and the fields, of which the two
// low bytes are filled here.
std::string admin_request(int command, const std::vector<std::string>& fields) {
    std::string body(16, '\0');
    body[2] = static_cast<char>(command);
    body[3] = static_cast<char>(fields.size());
    for (const auto& f : fields) body += f;
    std::string head = {0, 2, 0, 0, 0, 0, static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xff)};
    return head + body;
}

// One decoded record. The result stays -1, which no result byte can give, until records() fills it
// in.
struct Record {
    int result = -1;
    std::vector<std::pair<int, std::string>> fields;

    // Returns the first field of the type. The marker text keeps a missing field apart from one
    // that is present with an empty value.
    std::string get(int type) const {
        for (const auto& [t, v] : fields)
            if (t == type) return v;
        return "<absent>";
    }
};

// Every record of one reply message.
std::vector<Record> records(const std::string& message) {
    // Walks the message from behind the eight header bytes. One message may hold several records,
    // as QUERY_USERS shows, and nothing but the field count in each says where the next one
    // begins. An empty message gives an empty list.
    std::vector<Record> out;
    std::size_t pos = 8;
    while (pos + 16 <= message.size()) {
        Record r;
        r.result = static_cast<unsigned char>(message[pos + 1]);
        int count = static_cast<unsigned char>(message[pos + 3]);
        pos += 16;
        // Five bytes, the length and the type, must be there before they are read. This also keeps
        // the start position given to substr inside the message.
        for (int i = 0; i < count && pos + 5 <= message.size(); ++i) {
            std::uint32_t len = 0;
            for (int k = 0; k < 4; ++k) len = (len << 8) | static_cast<unsigned char>(message[pos + k]);
            int type = static_cast<unsigned char>(message[pos + 4]);
            r.fields.emplace_back(type, message.substr(pos + 5, len - 1));
            // The length already includes the type byte, so only its own four bytes are added: a
            // token field of length 33 moves the position by 37.
            pos += 4 + len;
        }
        out.push_back(r);
    }
    return out;
}

// Reads one message and returns its first result, or -1 when no record came. A successful query is
// answered by a second message, which would stay unread and be taken for the next reply, so the
// tests use this for queries only where they expect an error.
int result_of(const RawConnection& conn, const std::string& request) {
    conn.send(request);
    auto recs = records(conn.receive_message());
    return recs.empty() ? -1 : recs.front().result;
}

// Takes an open connection because a login counts only for the socket it was made on. The length
// goes into a single byte, so the command and its newline must stay within 255 bytes.
std::string info(const RawConnection& conn, const std::string& command) {
    std::string body = command + "\n";
    conn.send(std::string{2, 1, 0, 0, 0, 0, 0, static_cast<char>(body.size())} + body);
    std::string reply = conn.receive_message();
    return reply.size() > 8 ? reply.substr(8) : std::string();
}

// A second bcrypt salt for stored hashes. A hash the client makes with the default salt then
// differs from the stored one, and the node has to hash again to compare them.
const char* const OTHER_SALT = "$2a$04$abcdefghijklmnopqrstuu";

// The three users cover three ways of storing a password. alice's stored hash equals what the
// client sends, bob's is a hash made over the client's hash, and carol's is made from the clear
// password and checked as an external login. Because users exist, nodes refuse requests on a
// connection until it has logged in.
class ZvfakeSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        // Must be set before the fixture text is put together, which embeds it. The tests later
        // send the same value as alice's credential.
        alice_hash_ = FakeCluster::password_hash("secret");
        std::string bob_stored = FakeCluster::password_hash(FakeCluster::password_hash("bobpw"), OTHER_SALT);
        std::string carol_stored = FakeCluster::password_hash("ldap-pw", OTHER_SALT);
        cluster_.start(R"({"session_ttl": 600,
            "users": [{"user": "alice", "password_hash": ")" + alice_hash_ + R"(", "roles": ["sys-admin"]},
                      {"user": "bob", "password_hash": ")" + bob_stored + R"("},
                      {"user": "carol", "password_hash": ")" + carol_stored + R"(", "auth_mode": "external"}],
            "nodes": [{"name": "n1", "node_id": "A1"}, {"name": "n2", "node_id": "B2"}]})");
    }

    RawConnection connect(const std::string& node = "n1") const {
        return RawConnection(cluster_.address(node), cluster_.port(node));
    }

    // Leaves the connection logged in and returns the token for use on others. at(0) throws when
    // no record came, which fails the test in place of reading past the end.
    std::string login_alice(const RawConnection& conn) const {
        conn.send(admin_request(LOGIN, {field(USER, "alice"), field(CREDENTIAL, alice_hash_)}));
        auto recs = records(conn.receive_message());
        EXPECT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs.at(0).result, 0);
        return recs.at(0).get(SESSION_TOKEN);
    }

    std::string alice_hash_;
    FakeCluster cluster_;
};

TEST_F(ZvfakeSecurity, LoginReplyBytesAndSessionOnSecondSocket) {
    auto first = connect();
    EXPECT_EQ(info(first, "node"), "ERROR::not authenticated\n");
    first.send(admin_request(LOGIN, {field(USER, "alice"), field(CREDENTIAL, alice_hash_)}));
    std::string reply = first.receive_message();
    // The 62 bytes are the 16-byte record, 4 + 33 for the token field and 4 + 5 for the lifetime
    // field.
    ASSERT_EQ(reply.size(), 8u + 62u);
    EXPECT_EQ(reply.substr(0, 8), std::string({0, 2, 0, 0, 0, 0, 0, 62}));
    // Result 0, the command 20 echoed back, and two fields.
    EXPECT_EQ(reply.substr(8, 16), std::string({0, 0, 20, 2}) + std::string(12, '\0'));
    EXPECT_EQ(reply.substr(24, 5), std::string({0, 0, 0, 33, SESSION_TOKEN}));
    // The token field ends at 24 + 37 = 61. The lifetime is 0x258, the 600 seconds set in the
    // fixture.
    EXPECT_EQ(reply.substr(61, 9), std::string({0, 0, 0, 5, SESSION_TTL, 0, 0, 2, 0x58}));
    std::string token = reply.substr(29, 32);
    EXPECT_EQ(info(first, "node"), "node\tA1\n");

    // The token is good on any node of the cluster.
    auto second = connect("n2");
    // Being logged in on n1 does nothing for a new socket, which must present the token itself.
    EXPECT_EQ(info(second, "node"), "ERROR::not authenticated\n");
    EXPECT_EQ(result_of(second, admin_request(AUTHENTICATE, {field(USER, "alice"), field(SESSION_TOKEN, token)})), 0);
    EXPECT_EQ(info(second, "node"), "node\tB2\n");
}

TEST_F(ZvfakeSecurity, LoginOutcomes) {
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        int result;
    };
    // 60 stands for an unknown user and 65 for a credential that does not fit or is missing.
    // carol's second row sends the correct hash with a wrong clear password and is still refused,
    // so for an external user the clear password decides.
    const Case cases[] = {
        {"fixed-salt hash", {field(USER, "alice"), field(CREDENTIAL, FakeCluster::password_hash("secret"))}, 0},
        {"wrong password", {field(USER, "alice"), field(CREDENTIAL, FakeCluster::password_hash("Secret"))}, 65},
        {"unknown user", {field(USER, "mallory"), field(CREDENTIAL, FakeCluster::password_hash("secret"))}, 60},
        {"stored hash made over the client hash", {field(USER, "bob"), field(CREDENTIAL, FakeCluster::password_hash("bobpw"))}, 0},
        {"clear password (external)",
         {field(USER, "carol"), field(CREDENTIAL, FakeCluster::password_hash("ldap-pw")), field(CLEAR_PASSWORD, "ldap-pw")}, 0},
        {"wrong clear password",
         {field(USER, "carol"), field(CREDENTIAL, FakeCluster::password_hash("ldap-pw")), field(CLEAR_PASSWORD, "nope")}, 65},
        {"no credential at all", {field(USER, "alice")}, 65},
        {"certificate login without a certificate", {}, 65},
    };
    for (const auto& c : cases) {
        // A new connection for each row, as one that logged in earlier would stay logged in and
        // hide a refusal from the info check.
        auto conn = connect();
        EXPECT_EQ(result_of(conn, admin_request(LOGIN, c.fields)), c.result) << c.what;
        EXPECT_EQ(info(conn, "node"), c.result == 0 ? "node\tA1\n" : "ERROR::not authenticated\n") << c.what;
    }
}

TEST_F(ZvfakeSecurity, AuthenticateWithPasswordOrToken) {
    auto conn = connect();
    std::string token = login_alice(conn);
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        int result;
    };
    // The table is built after the login because it contains the token. A token is accepted
    // without a user, but a user sent along must be the one it was issued to.
    const Case cases[] = {
        {"token", {field(USER, "alice"), field(SESSION_TOKEN, token)}, 0},
        {"token without user (certificate mode)", {field(SESSION_TOKEN, token)}, 0},
        {"token of another user", {field(USER, "bob"), field(SESSION_TOKEN, token)}, 65},
        {"unknown token", {field(USER, "alice"), field(SESSION_TOKEN, std::string(32, 'x'))}, 65},
        {"password hash", {field(USER, "alice"), field(CREDENTIAL, alice_hash_)}, 0},
        {"wrong password hash", {field(USER, "alice"), field(CREDENTIAL, FakeCluster::password_hash("x"))}, 65},
    };
    for (const auto& c : cases) {
        auto other = connect("n2");
        EXPECT_EQ(result_of(other, admin_request(AUTHENTICATE, c.fields)), c.result) << c.what;
    }
}

// The token lives 600 seconds. At 599 it is accepted, and at 601 it has expired with 66. Since the
// use at 599 did not prevent that, authenticating does not extend a token's life. The expired
// token is then dropped, so the next attempt gets 65 like any unknown token.
TEST_F(ZvfakeSecurity, TokensExpireWithTheFakeClock) {
    auto conn = connect();
    std::string token = login_alice(conn);
    auto authenticate = [&] {
        auto other = connect("n2");
        return result_of(other, admin_request(AUTHENTICATE, {field(USER, "alice"), field(SESSION_TOKEN, token)}));
    };
    EXPECT_EQ(cluster_.control("advance 599"), "ok");
    EXPECT_EQ(authenticate(), 0);
    EXPECT_EQ(cluster_.control("advance 2"), "ok");
    EXPECT_EQ(authenticate(), 66);
    EXPECT_EQ(authenticate(), 65) << "an expired token is forgotten";
    EXPECT_EQ(cluster_.control("advance -1"), "error advance needs a number of seconds");
}

TEST_F(ZvfakeSecurity, AdministrationNeedsAuthentication) {
    auto conn = connect();
    // The same code 80 comes back for a query and for a change, so neither is carried out before
    // login.
    EXPECT_EQ(result_of(conn, admin_request(QUERY_USERS, {})), 80);
    EXPECT_EQ(result_of(conn, admin_request(DROP_USER, {field(USER, "bob")})), 80);
}

TEST_F(ZvfakeSecurity, ManageAndQueryUsersAndRoles) {
    auto conn = connect();
    login_alice(conn);
    // One privilege with code 10, a namespace name of length 4, and a zero length where a set name
    // would stand.
    std::string privs = std::string({1, 10, 4}) + "test" + std::string({0});
    EXPECT_EQ(result_of(conn, admin_request(CREATE_ROLE, {field(ROLE, "reader"), field(PRIVILEGES, privs),
                                                          field(WHITELIST, "10.0.0.1,10.0.0.2"),
                                                          field(READ_QUOTA, u32(100))})), 0);
    // Creating an existing role gives 71, and the user created twice below gives 61.
    EXPECT_EQ(result_of(conn, admin_request(CREATE_ROLE, {field(ROLE, "reader")})), 71);
    // A role list is a count followed by each name with its length in front.
    std::string roles = std::string({1, 6}) + "reader";
    EXPECT_EQ(result_of(conn, admin_request(CREATE_USER, {field(USER, "dave"), field(PASSWORD, FakeCluster::password_hash("d")),
                                                          field(ROLES, roles)})), 0);
    EXPECT_EQ(result_of(conn, admin_request(CREATE_USER, {field(USER, "dave"), field(PASSWORD, FakeCluster::password_hash("d"))})), 61);
    EXPECT_EQ(result_of(conn, admin_request(DROP_USER, {field(USER, "nobody")})), 60);

    // Records come in one block, the end-of-query record in the next.
    conn.send(admin_request(QUERY_USERS, {field(USER, "dave")}));
    auto block = records(conn.receive_message());
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].result, 0);
    EXPECT_EQ(block[0].get(USER), "dave");
    EXPECT_EQ(block[0].get(ROLES), roles);
    // This second message has to be read even though it holds no user, or it would be taken for
    // the reply to the next request. Its code 50 marks the end of the query.
    auto end = records(conn.receive_message());
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].result, 50);

    conn.send(admin_request(QUERY_ROLES, {}));
    block = records(conn.receive_message());
    // Only the created role is listed, although alice holds sys-admin.
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].get(ROLE), "reader");
    EXPECT_EQ(block[0].get(PRIVILEGES), privs);
    EXPECT_EQ(block[0].get(WHITELIST), "10.0.0.1,10.0.0.2");
    EXPECT_EQ(block[0].get(READ_QUOTA), u32(100));
    EXPECT_EQ(records(conn.receive_message()).at(0).result, 50);

    // Asking for a named user who does not exist is an error, not an empty result followed by 50.
    EXPECT_EQ(result_of(conn, admin_request(QUERY_USERS, {field(USER, "nobody")})), 60);

    // The user was created through n1 and logs in on n2, so users belong to the cluster and not to
    // one node.
    auto as_dave = connect("n2");
    EXPECT_EQ(result_of(as_dave, admin_request(LOGIN, {field(USER, "dave"), field(CREDENTIAL, FakeCluster::password_hash("d"))})), 0);
}

// Requests written out byte by byte as the protocol's own examples give them.
TEST_F(ZvfakeSecurity, ExampleMessagesDecode) {
    auto conn = connect();
    login_alice(conn);
    // Three privileges: code 1 stands alone without names, 0x0b is followed by namespace "test"
    // and set "demo", and 0x0a by namespace "test" and an empty set. The log line checked below
    // spells them as sys-admin, read-write.test.demo and read.test.
    std::string privileges = std::string({3, 1, 0x0b, 4}) + "test" + std::string({4}) + "demo" + std::string({0x0a, 4}) +
                             "test" + std::string({0});
    EXPECT_EQ(result_of(conn, admin_request(CREATE_ROLE, {field(ROLE, "r"), field(PRIVILEGES, privileges)})), 0);
    // The length 0x18 is 24: the 16-byte record plus eight bytes for the field, which holds a
    // length of 4, type 0 and "bob". With the header that makes 32.
    std::string drop_bob = std::string({0, 2, 0, 0, 0, 0, 0, 0x18, 0, 0, 2, 1}) + std::string(12, '\0') +
                           std::string({0, 0, 0, 4, 0}) + "bob";
    ASSERT_EQ(drop_bob.size(), 32u);
    EXPECT_EQ(result_of(conn, drop_bob), 0);
    std::string read_write = std::string({2, 4}) + "read" + std::string({5}) + "write";
    // Command 5 has no name in the enum; the log shows it as GRANT_ROLES.
    EXPECT_EQ(result_of(conn, admin_request(5, {field(USER, "alice"), field(ROLES, read_write)})), 0);

    auto logged = cluster_.requests("n1");
    // Entry 0 is the LOGIN made by login_alice, so the three requests of this test start at index
    // 1.
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[1].request, "CREATE_ROLE");
    EXPECT_EQ(logged[1].fields.at("PRIVILEGES"), R"(["sys-admin","read-write.test.demo","read.test"])");
    EXPECT_EQ(logged[2].request, "DROP_USER");
    EXPECT_EQ(logged[2].fields, (std::map<std::string, std::string>{{"USER", "bob"}}));
    EXPECT_EQ(logged[3].request, "GRANT_ROLES");
    EXPECT_EQ(logged[3].fields.at("ROLES"), R"(["read","write"])");

    conn.send(admin_request(QUERY_USERS, {}));
    auto users = records(conn.receive_message());
    ASSERT_EQ(users.size(), 2u) << "bob is gone";
    EXPECT_EQ(users[0].get(USER), "alice");
    // Granted roles are added behind those the user already has, so the count goes from one to
    // three and sys-admin stays first.
    EXPECT_EQ(users[0].get(ROLES), std::string({3, 9}) + "sys-admin" + std::string({4}) + "read" + std::string({5}) + "write");
    EXPECT_EQ(users[1].get(USER), "carol");
    // Takes the end-of-query record off the socket, so that the role query below reads its own
    // reply.
    EXPECT_EQ(records(conn.receive_message()).at(0).result, 50);

    conn.send(admin_request(QUERY_ROLES, {field(ROLE, "r")}));
    EXPECT_EQ(records(conn.receive_message()).at(0).get(PRIVILEGES), privileges);
}

TEST_F(ZvfakeSecurity, RequestLogMasksSecrets) {
    auto conn = connect();
    std::string token = login_alice(conn);
    auto other = connect("n2");
    EXPECT_EQ(result_of(other, admin_request(AUTHENTICATE, {field(USER, "alice"), field(SESSION_TOKEN, token)})), 0);
    auto carol = connect();
    EXPECT_EQ(result_of(carol, admin_request(LOGIN, {field(USER, "carol"), field(CREDENTIAL, FakeCluster::password_hash("ldap-pw")),
                                                     field(CLEAR_PASSWORD, "ldap-pw")})), 0);

    // Without a node name the log covers the whole cluster in order of arrival, here n1, n2 and n1
    // again.
    auto logged = cluster_.requests();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].request, "LOGIN");
    EXPECT_EQ(logged[0].proto, "admin");
    EXPECT_EQ(logged[0].fields, (std::map<std::string, std::string>{{"USER", "alice"}, {"CREDENTIAL", "***"}}));
    EXPECT_EQ(logged[1].node, "n2");
    EXPECT_EQ(logged[1].fields.at("SESSION_TOKEN"), "***");
    EXPECT_EQ(logged[2].fields.at("CLEAR_PASSWORD"), "***");

    // Searches the file itself, not just the parsed entries. Looking for the "$2a$" prefix covers
    // carol's credential too, which is not compared by value.
    std::ifstream in(cluster_.dir() + "/requests.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(alice_hash_), std::string::npos);
    EXPECT_EQ(text.str().find("ldap-pw"), std::string::npos);
    EXPECT_EQ(text.str().find("$2a$"), std::string::npos);
}

// Without users in the fixture, info requests work at once and every security command tried here
// gets 52, whatever credentials it carries.
TEST(ZvfakeNoSecurity, LoginAnswersSecurityNotEnabled) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster cluster(R"({"nodes": [{"name": "n1", "node_id": "A1"}]})");
    RawConnection conn(cluster.address("n1"), cluster.port("n1"));
    EXPECT_EQ(info(conn, "node"), "node\tA1\n");
    EXPECT_EQ(result_of(conn, admin_request(LOGIN, {field(USER, "alice"), field(CREDENTIAL, std::string(60, 'x'))})), 52);
    EXPECT_EQ(result_of(conn, admin_request(AUTHENTICATE, {field(USER, "alice"), field(SESSION_TOKEN, "t")})), 52);
    EXPECT_EQ(result_of(conn, admin_request(QUERY_USERS, {})), 52);
}

TEST(ZvfakeNoExpiry, SessionTtlZeroSendsNoLifetime) {
    ZV_REQUIRE_FAKE_NODES();
    std::string hash = FakeCluster::password_hash("pw");
    FakeCluster cluster(R"({"session_ttl": 0, "users": [{"user": "u", "password_hash": ")" + hash +
                        R"("}], "nodes": [{"name": "n1"}]})");
    RawConnection conn(cluster.address("n1"), cluster.port("n1"));
    conn.send(admin_request(LOGIN, {field(USER, "u"), field(CREDENTIAL, hash)}));
    auto recs = records(conn.receive_message());
    ASSERT_EQ(recs.size(), 1u);
    // The token is the only field; a lifetime of zero is left out, not sent as 0.
    EXPECT_EQ(recs[0].fields.size(), 1u);
    std::string token = recs[0].get(SESSION_TOKEN);
    // More than three years of fake time, after which the token must still be accepted.
    EXPECT_EQ(cluster.control("advance 100000000"), "ok");
    RawConnection other(cluster.address("n1"), cluster.port("n1"));
    EXPECT_EQ(result_of(other, admin_request(AUTHENTICATE, {field(USER, "u"), field(SESSION_TOKEN, token)})), 0);
}

}  // namespace zvfake_security_test
}  // namespace zv::test
