/*
 * Drives ZVSocket over real loopback connections, through logins, session tokens, info requests
 * and admin commands, and then through servers that break off, send garbage or stay silent. A
 * socket is connected first, then logged in or authenticated where a user is set, and only then
 * used for requests. The fake node counts logins and records commands, which lets the tests check
 * what was sent as well as what came back. Test bodies are coroutines that run_sync drives to the
 * end, so the checks after it see the final state.
 */
#include "lib/live_cluster/client/wire/zvsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/client/support.h"

namespace zv {
namespace zvsocket_test {

using test::Conn;
using test::FakeNode;
using test::LogCapture;
using test::LoopbackServer;
using test::run_sync;

// Must stay the address that the hand-built listener at the end of the file binds to.
constexpr const char* kHost = "127.0.0.2";

ConnectionSettings connection(std::optional<std::string> user = std::nullopt, std::string password = "",
                              std::string mode = "INTERNAL") {
    ConnectionSettings c;
    c.user = std::move(user);
    c.password = std::move(password);
    c.auth_mode = std::move(mode);
    c.timeout = DEFAULT_SOCKET_TIMEOUT;
    return c;
}

// The socket comes back unconnected; each test awaits connect() itself.
std::unique_ptr<ZVSocket> make_socket(int port, std::optional<std::string> user = std::nullopt,
                                      std::string password = "", std::string mode = "INTERNAL") {
    return std::make_unique<ZVSocket>(kHost, port, std::nullopt,
                                      connection(std::move(user), std::move(password), std::move(mode)));
}

class ZVSocketTest : public testing::Test {
protected:
    void SetUp() override {
        node_.replies = {{"build", "8.1.0.0"}, {"node", "BB9"}, {"modules", ""}};
        node_.users = {{"admin", "secret"}};
        server_ = std::make_unique<LoopbackServer>(node_.handler());
    }
    // Outlives the server, whose handler reads this state while running. Tests can therefore
    // change the node's behaviour in the middle of a conversation.
    FakeNode node_;
    std::unique_ptr<LoopbackServer> server_;
};

TEST_F(ZVSocketTest, InfoRoundTrip) {
    // The lambda is called on the spot, and its closure lives until run_sync returns. That matters
    // because a coroutine reaches its captures through the closure and keeps no copy of them.
    run_sync([&]() -> asio::awaitable<void> {
        auto s = make_socket(server_->port());
        auto r1 = co_await s->connect();
        EXPECT_TRUE(r1);
        auto r2 = co_await s->info(std::string("build"));
        EXPECT_EQ(r2, Value("8.1.0.0"));
        // An empty reply and an unknown command are told apart: the first is an empty string, the
        // second is none.
        auto r3 = co_await s->info(std::string("modules"));
        EXPECT_EQ(r3, Value(""));
        auto r4 = (co_await s->info(std::string("bogus"))).is_none();
        EXPECT_TRUE(r4);
        std::vector<std::string> both{"node", "build"};
        Value m = co_await s->info(both);
        // The keys follow the order of the request, not the alphabet.
        EXPECT_EQ(m.to_json(), R"({"node": "BB9", "build": "8.1.0.0"})");
        Value all = co_await s->info();
        // Without a name everything the node offers is returned, here its three replies.
        EXPECT_EQ(all.size(), 3u);
        auto r5 = co_await s->is_connected();
        EXPECT_TRUE(r5);
        bool no_user_login = co_await s->login();  // no user: nothing to do
        EXPECT_TRUE(no_user_login);
        s->close();
        auto r6 = co_await s->is_connected();
        EXPECT_FALSE(r6);
        try {
            co_await s->info(std::string("build"));
            // FAIL() and the ASSERT macros contain a plain return, which a coroutine does not
            // allow, so failures are recorded with ADD_FAILURE().
            ADD_FAILURE();
        } catch (const ZVIOError& e) {
            // A closed socket refuses the request; it does not reconnect by itself.
            EXPECT_STREQ(e.what(), "Error: Could not connect to node");
        }
    }());
    // Shows that login() without a user sent no admin command.
    EXPECT_TRUE(node_.commands_seen.empty());
}

TEST_F(ZVSocketTest, LoginTokenReuseAndFreshLoginAfterExpiry) {
    LogCapture logs;  // debug level: every line the client could write
    run_sync([&]() -> asio::awaitable<void> {
        // Read before the login, so it is a lower bound for the moment the session began.
        double now = wall_clock_seconds();
        auto first = make_socket(server_->port(), "admin", "secret");
        auto r7 = co_await first->connect();
        EXPECT_TRUE(r7);
        auto r8 = co_await first->login();
        EXPECT_TRUE(r8);
        auto [token, expiration] = first->get_session_info();
        EXPECT_EQ(token, std::string("token-1"));
        // The expiry is checked as a range because the login takes time: with now at 1000 it must
        // fall between 1539 and 1600.
        EXPECT_GE(expiration, now + 539);
        EXPECT_LE(expiration, now + 600);
        // authenticate_with_session() updates this object in place, which is why its token changes
        // in the later steps.
        Session session{token, expiration};

        // A second socket of the node authenticates with the token.
        auto second = make_socket(server_->port(), "admin", "secret");
        auto r9 = co_await second->connect();
        EXPECT_TRUE(r9);
        // The last argument serves as the current time, so expiry can be tested without waiting.
        // One second before it the token is still used and the login count stays at 1.
        auto r10 = co_await second->authenticate_with_session(session, expiration - 1);
        EXPECT_TRUE(r10);
        EXPECT_EQ(node_.logins, 1);
        EXPECT_EQ(node_.commands_seen.back(), 0);
        auto r11 = co_await second->info(std::string("node"));
        EXPECT_EQ(r11, Value("BB9"));

        // Past its expiry the session is renewed by a fresh login.
        auto third = make_socket(server_->port(), "admin", "secret");
        auto r12 = co_await third->connect();
        EXPECT_TRUE(r12);
        // Two seconds later on that supplied clock the old token is given up, and the session then
        // holds token-2.
        auto r13 = co_await third->authenticate_with_session(session, expiration + 1);
        EXPECT_TRUE(r13);
        EXPECT_EQ(node_.logins, 2);
        EXPECT_EQ(session.token, std::string("token-2"));

        // A token the server calls expired also leads to a fresh login.
        node_.tokens_expired = true;
        auto fourth = make_socket(server_->port(), "admin", "secret");
        auto r14 = co_await fourth->connect();
        EXPECT_TRUE(r14);
        try {
            // Direct authentication reports the refusal to the caller and makes no attempt to log
            // in.
            co_await fourth->authenticate(session.token);
            ADD_FAILURE();
        } catch (const ZVProtocolConnectionError& e) {
            EXPECT_STREQ(e.what(), "Unable to authenticate : Expired session.");
        }
        // With the earlier time the session looks valid to the client, so only the server's
        // refusal can trigger the new login. It also runs on the socket that was just refused,
        // which must still be usable.
        auto r15 = co_await fourth->authenticate_with_session(session, now);
        EXPECT_TRUE(r15);
        EXPECT_EQ(node_.logins, 3);
        EXPECT_EQ(session.token, std::string("token-3"));
        // Without a token the password hash authenticates.
        auto r16 = co_await fourth->authenticate(std::nullopt);
        EXPECT_TRUE(r16);
    }());
    // Tokens, the password and its hash must stay out of the log at every level; "$2a$" is how a
    // bcrypt hash begins.
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find("token-"), std::string::npos) << line;
        EXPECT_EQ(line.find("$2a$"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(ZVSocketTest, RefusedLoginsAndAdminErrors) {
    run_sync([&]() -> asio::awaitable<void> {
        auto bad = make_socket(server_->port(), "admin", "wrong");
        auto r17 = co_await bad->connect();
        EXPECT_TRUE(r17);
        try {
            co_await bad->login();
            ADD_FAILURE();
        } catch (const ZVProtocolConnectionError& e) {
            EXPECT_STREQ(e.what(), "Login failed : No credential or bad credential.");
            EXPECT_EQ(e.zv_response(), 65);
        }
        // An unknown user fails with the same class as a wrong password.
        auto unknown = make_socket(server_->port(), "nobody", "x");
        auto r18 = co_await unknown->connect();
        EXPECT_TRUE(r18);
        try {
            co_await unknown->login();
            ADD_FAILURE() << "no ZVProtocolConnectionError";
        } catch (const ZVProtocolConnectionError&) {
        }

        // Makes the node answer this code even though the credentials are right. Setting it back
        // to -1 below restores normal logins for the admin steps.
        node_.login_result_override = 52;
        auto open = make_socket(server_->port(), "admin", "secret");
        auto r20 = co_await open->connect();
        EXPECT_TRUE(r20);
        try {
            co_await open->login();
            ADD_FAILURE();
        } catch (const ZVProtocolConnectionError&) {
            ADD_FAILURE() << "security-not-enabled is not a connection error";
        } catch (const ZVProtocolError& e) {
            EXPECT_STREQ(e.what(), "Login failed : Security not enabled.");
        }
        node_.login_result_override = -1;

        std::vector<std::string> read_role{"read"};
        std::vector<std::string> long_role{std::string(300, 'r')};
        auto admin = make_socket(server_->port(), "admin", "secret");
        auto r21 = co_await admin->connect();
        EXPECT_TRUE(r21);
        auto r22 = co_await admin->login();
        EXPECT_TRUE(r22);
        // Success is reported as 0, while refusals arrive as exceptions.
        auto r23 = co_await admin->create_user("new", "pw", read_role);
        EXPECT_EQ(r23, 0);
        try {
            // The fake node already has this user. The error reply is read completely, so the same
            // socket carries on with the next command.
            co_await admin->create_user("admin", "pw", read_role);
            ADD_FAILURE();
        } catch (const ZVProtocolError& e) {
            EXPECT_STREQ(e.what(), "Failed to create user : User already exists.");
        }
        try {
            co_await admin->set_quotas("r", 100, std::nullopt);
            ADD_FAILURE();
        } catch (const ZVProtocolError& e) {
            EXPECT_STREQ(e.what(), "Failed to set quota : Invalid command.");
        }
        // Refused before sending, and the socket is still in step.
        try {
            co_await admin->grant_roles("u", long_role);
            ADD_FAILURE() << "no std::invalid_argument";
        } catch (const std::invalid_argument&) {
        }
        // An unread reply or a partly sent request from the steps above would make this answer
        // wrong.
        auto r25 = co_await admin->info(std::string("build"));
        EXPECT_EQ(r25, Value("8.1.0.0"));
    }());
}

TEST_F(ZVSocketTest, ExternalNeedsTls) {
    run_sync([&]() -> asio::awaitable<void> {
        // Connecting in this mode works; the refusal comes at login(), before the password is
        // sent.
        auto s = make_socket(server_->port(), "admin", "secret", "EXTERNAL");
        auto r26 = co_await s->connect();
        EXPECT_TRUE(r26);
        try {
            co_await s->login();
            ADD_FAILURE();
        } catch (const ZVAuthModeError& e) {
            EXPECT_STREQ(e.what(), "TLS is required for authentication mode: EXTERNAL");
        }
        auto insecure = make_socket(server_->port(), "admin", "secret", "EXTERNAL_INSECURE");
        auto r27 = co_await insecure->connect();
        EXPECT_TRUE(r27);
        auto r28 = co_await insecure->login();
        EXPECT_TRUE(r28);
    }());
    EXPECT_EQ(node_.logins, 1);  // only the opt-in mode sent anything
}

TEST(ZVSocketFaults, BadServersFailOnlyTheSocket) {
    struct Case {
        const char* name;
        std::function<void(Conn&)> server;
        std::string message;
    };
    // Reads one whole request: bytes 2 to 7 of the header hold the body length, highest byte
    // first, so 0 0 0 0 0 6 means six bytes. The request is consumed because closing a socket with
    // unread data can reset the connection, and the client would then see a different error.
    auto read_request = [](Conn& c) {
        uint8_t head[8];
        if (!c.read_exact(head, 8)) return false;
        uint64_t size = 0;
        for (int i = 2; i < 8; ++i) size = (size << 8) | head[i];
        std::vector<uint8_t> body(size);
        return size == 0 || c.read_exact(body.data(), size);
    };
    std::vector<Case> cases = {
        {"closes before replying", [&](Conn& c) { read_request(c); c.close_now(); },
         "Error: Connection closed by server."},
        {"closes mid-reply",
         [&](Conn& c) {
             read_request(c);
             // The header announces 20 bytes but only two follow, so the client is still waiting
             // for 18 when the connection closes.
             c.write_all(Bytes{2, 1, 0, 0, 0, 0, 0, 20, 'b', 'u'});
             c.close_now();
         },
         "Error: Connection closed by server."},
        {"garbage frame",
         [&](Conn& c) {
             read_request(c);
             // The last six bytes, be ef de ad be ef, read as a length give the 209937442389743 in
             // the message. The server then stays open and silent, so a client that tried to read
             // that much would end in a time-out instead of this error.
             c.write_all(Bytes{0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef});
             c.hang();
         },
         "Error: Reply of 209937442389743 bytes is larger than the limit"},
        {"never answers", [&](Conn& c) { read_request(c); c.hang(); }, "Timed out after 0.2 seconds"},
    };
    for (const auto& c : cases) {
        LoopbackServer server(c.server);
        run_sync([&]() -> asio::awaitable<void> {
            auto s = make_socket(server.port());
            // Keeps the silent case short; the same 0.2 appears in its expected message.
            s->settimeout(0.2);
            auto r29 = co_await s->connect();
            EXPECT_TRUE(r29) << c.name;
            try {
                co_await s->info(std::string("build"));
                ADD_FAILURE() << c.name;
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(), c.message) << c.name;
            }
            // Bytes arriving late on a broken connection could be taken for the reply to the next
            // request, so the socket must not stay connected.
            EXPECT_FALSE(s->connected()) << c.name << ": a broken exchange drops the connection";
        }());
    }
}

// The two failures surface differently: a refused connection makes connect() return false and log,
// while a name that cannot be resolved throws.
TEST(ZVSocketConnect, ClosedPortAndUnknownHost) {
    int closed_port;
    {
        LoopbackServer gone([](Conn&) {});
        closed_port = gone.port();
    }
    LogCapture logs;
    run_sync([&]() -> asio::awaitable<void> {
        auto s = make_socket(closed_port);
        auto r30 = co_await s->connect();
        EXPECT_FALSE(r30);
        ZVSocket unknown("no-such-host.invalid", 3000, std::nullopt, connection());
        try {
            co_await unknown.connect();
            ADD_FAILURE() << "no ZVIOError";
        } catch (const ZVIOError&) {
        }
    }());
    EXPECT_TRUE(logs.contains("Failed to connect to socket"));
}

// A listener whose accept queue is full drops further handshakes, so a
// connect to it neither succeeds nor fails: only the time-out ends it.
TEST(ZVSocketConnect, UnansweredHandshakeEndsAtTheTimeOut) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind() picks a free one. getsockname() below writes the chosen
    // port back into addr for the connects that follow.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);  // kHost
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The smallest backlog, so that a few connects are enough to fill the queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {  // more than the queue holds
        // Non-blocking, because a blocking connect would hang here as soon as the queue is full.
        // The results are ignored, since some of these are meant to stay pending.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        queued.push_back(c);
    }
    LogCapture logs;
    auto started = std::chrono::steady_clock::now();
    run_sync([&]() -> asio::awaitable<void> {
        auto s = make_socket(ntohs(addr.sin_port));
        s->settimeout(0.2);
        auto connected = co_await s->connect();
        EXPECT_FALSE(connected);
        EXPECT_FALSE(s->connected());
    }());
    // A generous bound that tolerates a slow machine but still shows that the socket's own
    // time-out ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The reason in the log line separates a time-out from a refusal, which would also return
    // false.
    EXPECT_TRUE(logs.contains("Failed to connect to socket Timed out after 0.2 seconds"));
    // These stay open until now so that the queue remains full during the attempt.
    for (int c : queued) ::close(c);
    ::close(listener);
}

}  // namespace zvsocket_test
}  // namespace zv
