/*
 * Pins the client's error and text vocabulary: how response codes, privileges and info replies
 * turn into enum values, messages and exception classes, and how a failure is then sorted into an
 * error kind and a verdict on the node. The tests are independent and open no connection; replies
 * are literal strings, and a fake schema takes the node's place where a config error has to look
 * for its own reason. Messages are compared in full, so a changed separator or a lost closing full
 * stop breaks them.
 */
#include "lib/live_cluster/client/types.h"

#include <gtest/gtest.h>

#include <system_error>

#include "lib/live_cluster/client/config_handler.h"
#include "lib/live_cluster/client/wire/info.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/host/ssh.h"
#include "lib/utils/value.h"

namespace zv {
namespace types_test {

// Lookups by code do not throw here. A code without a text of its own, negative ones included,
// yields the fallback text with its number, and one without an enumerator, such as 53, becomes
// ERROR_RESPONSE_CODE.
TEST(ZVResponse, TextsAndUnknownCodes) {
    EXPECT_EQ(response_text(0), "Ok");
    EXPECT_EQ(response_text(61), "User already exists");
    EXPECT_EQ(response_text(91), "Error in ldap setup");
    EXPECT_EQ(response_text(99), "Error response code (99)");
    EXPECT_EQ(response_text(-1), "Error response code (-1)");
    EXPECT_EQ(response_from_code(66), ZVResponse::EXPIRED_SESSION);
    EXPECT_EQ(response_from_code(53), ZVResponse::ERROR_RESPONSE_CODE);
}

TEST(ZVProtocolExcFactory, ConnectionErrorsForCredentialCodes) {
    for (int code : {60, 63, 65, 66, 80, 82}) {
        auto e = ZVProtocolExcFactory::create_exc(code, "Login failed");
        // The factory hands back a base pointer, so only a cast can show which class was built.
        // Callers that catch the connection error depend on it for these codes.
        EXPECT_NE(dynamic_cast<ZVProtocolConnectionError*>(e.get()), nullptr) << code;
    }
    auto e65 = ZVProtocolExcFactory::create_exc(65, "Login failed");
    EXPECT_STREQ(e65->what(), "Login failed : No credential or bad credential.");
    // Code 52 is the counterexample: it has a known text but must remain a plain protocol error.
    auto e52 = ZVProtocolExcFactory::create_exc(52, "Login failed");
    EXPECT_EQ(dynamic_cast<ZVProtocolConnectionError*>(e52.get()), nullptr);
    EXPECT_STREQ(e52->what(), "Login failed : Security not enabled.");
    EXPECT_EQ(e52->zv_response(), 52);
    // The fallback text does not cost the caller the number: zv_response() still returns the raw
    // 99.
    ZVProtocolError e99(99, "Failed to query users");
    EXPECT_STREQ(e99.what(), "Failed to query users : Error response code (99).");
    EXPECT_EQ(e99.zv_response(), 99);
    EXPECT_THROW(ZVProtocolExcFactory::raise(80, "x"), ZVProtocolConnectionError);
    EXPECT_TRUE(carries_its_own_message(e99));
}

TEST(ZVPrivilege, TextsAndLookups) {
    // Name lookup ignores case and takes an underscore for the hyphen, but the separator must be
    // there: "readwrite" gives ERROR, not an exception.
    EXPECT_EQ(privilege_str_to_enum("Read_Write"), ZVPrivilege::READ_WRITE);
    EXPECT_EQ(privilege_str_to_enum("readwrite"), ZVPrivilege::ERROR);
    EXPECT_EQ(privilege_text(ZVPrivilege::ERROR), "error");
    EXPECT_EQ(privilege_text(ZVPrivilege::MASKING_ADMIN), "masking-admin");
    EXPECT_TRUE(is_global_only_scope(ZVPrivilege::SINDEX_ADMIN));
    EXPECT_FALSE(is_global_only_scope(ZVPrivilege::MASKING_ADMIN));
    EXPECT_EQ(privilege_from_code(17), ZVPrivilege::WRITE_MASKED);
    // Unlike the lookup by name, the lookup by code throws when nothing matches. The try block is
    // used because the message is checked as well as the type.
    try {
        privilege_from_code(5);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "5 is not a valid ZVPrivilege");
    }
}

// The detail is normally the third colon-separated field, cut at the next colon: "FAIL:4:bad
// value: x" gives "bad value". Text after an equals sign wins over what stands before it, so
// "ERROR::unknown context=foo" gives "foo", and a closing full stop is dropped. A reply with a
// code but no third field falls back to the unknown-error text.
TEST(ZVInfoResponseError, DetailOfReplies) {
    struct Case {
        const char* reply;
        const char* detail;
    };
    for (auto c : std::vector<Case>{
             {"ERROR:201:namespace not found", "namespace not found"},
             {"error=invalid-parameter.", "invalid-parameter"},
             {"ERROR::unknown context=foo", "foo"},
             {"FAIL:4:bad value: x", "bad value"},
             {"FAIL:4", "Unknown error occurred"},
             {"ERROR", "Unknown error occurred"},
             {"Error: something", "Error: something"},
             {"Node is parked.", "Node is parked"},
             {"error=", ""},
         }) {
        ZVInfoResponseError e("Failed", c.reply);
        EXPECT_EQ(e.response(), c.detail) << c.reply;
        // The reply itself is kept untouched, full stop included, beside the shortened detail.
        EXPECT_EQ(e.raw_response(), c.reply);
    }
    // An empty detail also drops the " : " separator, leaving just the message and its full stop.
    EXPECT_STREQ(ZVInfoResponseError("Failed", "error=").what(), "Failed.");
    EXPECT_STREQ(ZVInfoResponseError("Failed", "ERROR:2:bad").what(), "Failed : bad.");
    // Building the error from a success reply is a caller's mistake and throws from the
    // constructor. The empty reply counts as success too, and the message says "ok" whichever of
    // the three was passed.
    for (const char* ok : {"ok", "OK", ""}) {
        try {
            ZVInfoResponseError e("x", ok);
            FAIL() << ok;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "info() returned value \"ok\" which is not an error.");
        }
    }
    ZVInfoClusterStableError stable("Failed to check cluster stability", "ERROR::unstable");
    // Handlers that catch the base class must see the same detail, hence the read through a base
    // reference.
    const ZVInfoResponseError& as_base = stable;
    EXPECT_EQ(as_base.response(), "unstable");
}

// Checkpoint errors keep everything after the second colon, so "busy: retry later" survives where
// the general rule would stop at "busy". A reply with no third field is returned whole instead of
// becoming the unknown-error text, which appears only when the field is empty once its full stop
// is gone.
TEST(ZVInfoCheckpointError, OwnDetailRule) {
    EXPECT_EQ(ZVInfoCheckpointError("x", "ERROR:5:busy: retry later").response(), "busy: retry later");
    EXPECT_EQ(ZVInfoCheckpointError("x", "ERROR:5").response(), "ERROR:5");
    EXPECT_EQ(ZVInfoCheckpointError("x", "ERROR:5:.").response(), "Unknown error occurred");
    EXPECT_EQ(ZVInfoCheckpointParkedError("x", "parked").response(), "parked");
    EXPECT_THROW(ZVInfoCheckpointError("x", "Ok"), std::invalid_argument);
}

TEST(ZVInfoError, TextAndEquality) {
    EXPECT_STREQ(ZVInfoError("Failed").what(), "Failed.");
    EXPECT_STREQ(ZVInfoError("Failed", "why").what(), "Failed : why.");
    EXPECT_TRUE(ZVInfoError("a", "b") == ZVInfoError("a", "b"));
    // The detail takes part in equality; a matching message is not enough.
    EXPECT_FALSE(ZVInfoError("a", "b") == ZVInfoError("a", "c"));
}

// A node whose schema knows service.proto-fd-max (Int 0..10, dynamic) and a
// static service.node-id.
class FakeSchemaNode : public ConfigSchemaLookup {
public:
    // Switches for the two lookups below. They can be flipped between calls, because the error
    // under test queries the node while it is being constructed.
    bool have_schema = true;
    bool type_lookup_fails = false;
    // An empty list means that no deeper context exists, so a longer path fails at its next
    // element.
    std::vector<std::string> config_subcontext(const std::vector<std::string>& path) override {
        if (!have_schema) throw std::runtime_error("no schema");
        if (path.empty()) return {"service", "namespace"};
        if (path == std::vector<std::string>{"namespace"}) return {"storage-engine"};
        return {};
    }
    // The context path is ignored and the parameter name alone decides. A null result says the
    // parameter is unknown, which is different from a lookup that throws.
    std::shared_ptr<const BaseConfigType> config_type(const std::vector<std::string>&, const std::string& p) override {
        if (type_lookup_fails) throw std::runtime_error("boom");
        if (p == "proto-fd-max") return std::make_shared<IntConfigType>(0, 10, true);
        if (p == "node-id") return std::make_shared<StringConfigType>(std::nullopt, false);
        return nullptr;
    }
};

// The context path is checked first, then a detail in the reply is used if there is one. Otherwise
// the schema supplies the reason: unknown parameter, then not dynamic, then unfit value, and
// finally the unknown-error text.
TEST(ZVInfoConfigError, ReasonWalk) {
    FakeSchemaNode node;
    // Captures the node by reference, so the switches flipped further down affect later calls.
    auto detail = [&](std::optional<std::string> reply, std::vector<std::string> ctx, std::string param,
                      std::string value) {
        return ZVInfoConfigError("Failed to set", reply, node, ctx, param, value).response();
    };
    EXPECT_EQ(detail("ok", {"bogus"}, "x", "1"), "Invalid subcontext bogus");
    // "namespace" passes at the root, then "index" is looked up among its children and not found.
    // Only the failing element is named.
    EXPECT_EQ(detail("ok", {"namespace", "index"}, "x", "1"), "Invalid subcontext index");
    EXPECT_EQ(detail("ERROR::too big", {"service"}, "proto-fd-max", "1"), "too big");
    // A missing, empty or "ok" reply is accepted here, though ZVInfoResponseError rejects the last
    // two: a setting can fail without the node saying why.
    EXPECT_EQ(detail(std::nullopt, {"service"}, "nope", "1"), "Invalid parameter");
    EXPECT_EQ(detail("", {"service"}, "node-id", "x"), "Parameter is not dynamically configurable");
    EXPECT_EQ(detail("OK", {"service"}, "proto-fd-max", "abc"), "Invalid value for Int(min: 0, max: 10)");
    // 5 lies within 0 to 10 and the parameter is dynamic, so every check passes and no reason is
    // left to give.
    EXPECT_EQ(detail("ok", {"service"}, "proto-fd-max", "5"), "Unknown error occurred");
    ZVInfoConfigError full("Failed to set service configuration parameter proto-fd-max to abc", "ok", node,
                           {"service"}, "proto-fd-max", "abc");
    EXPECT_STREQ(full.what(),
                 "Failed to set service configuration parameter proto-fd-max to abc : Invalid value for Int(min: 0, "
                 "max: 10).");
    // A failing type lookup must not escape from the constructor. The same "abc" that was an
    // invalid value above now ends in the unknown-error text.
    node.type_lookup_fails = true;
    EXPECT_EQ(detail("ok", {"service"}, "proto-fd-max", "abc"), "Unknown error occurred");
    // Without a schema even "service" cannot be confirmed, and that outranks the detail in the
    // reply.
    node.have_schema = false;
    EXPECT_EQ(detail("ERROR::anything", {"service"}, "proto-fd-max", "1"), "Invalid subcontext service");
}

// Every client failure states the kind the layers above test, and the
// node's liveness rule follows the kinds but for the SSH layer's errors.
TEST(ErrorKinds, OfEveryClientFailure) {
    struct Case {
        const char* name;
        // Held as an exception_ptr so that one table can carry unrelated classes without slicing
        // them.
        std::exception_ptr error;
        ErrorKind kind;
        bool marks_dead;
    };
    const int not_enabled = static_cast<int>(ZVResponse::SECURITY_NOT_ENABLED);
    const int bad_credential = static_cast<int>(ZVResponse::NO_CREDENTIAL_OR_BAD_CREDENTIAL);
    // Outside the SSH rows, Unreachable and Auth mark the node dead while Timeout, Corrupt and
    // Other do not. Two SSH rows break that pattern: a refused SSH login is Unreachable yet leaves
    // the node alive, and a missing key file is Other yet marks it dead.
    const Case cases[] = {
        {"time-out", std::make_exception_ptr(ZVTimeoutError("Timed out after 1 seconds")), ErrorKind::Timeout, false},
        {"I/O", std::make_exception_ptr(ZVIOError("Error: Connection closed by server.")), ErrorKind::Unreachable, true},
        {"no node", std::make_exception_ptr(ClientOSError("Could not connect to node 10.0.0.1")),
         ErrorKind::Unreachable, true},
        {"refused", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused))),
         ErrorKind::Unreachable, true},
        {"error reply", std::make_exception_ptr(ZVInfoResponseError("Failed", "ERROR::bad")), ErrorKind::Corrupt,
         false},
        {"version gate", std::make_exception_ptr(ZVInfoError("Not supported")), ErrorKind::Corrupt, false},
        {"not authenticated", std::make_exception_ptr(ZVInfoNotAuthenticatedError("Failed", "not authenticated")),
         ErrorKind::Auth, true},
        {"bad credential", std::make_exception_ptr(ZVProtocolConnectionError(bad_credential, "Login failed")),
         ErrorKind::Auth, true},
        {"admin refusal", std::make_exception_ptr(ZVProtocolError(not_enabled, "Failed")), ErrorKind::Other, false},
        {"auth mode", std::make_exception_ptr(ZVAuthModeError("TLS is required")), ErrorKind::Other, false},
        {"undecodable", std::make_exception_ptr(ZVDecodeError("not UTF-8")), ErrorKind::Other, false},
        {"ssh time-out", std::make_exception_ptr(SSHTimeoutError("Timeout")), ErrorKind::Timeout, false},
        {"ssh login", std::make_exception_ptr(SSHAuthenticationError("denied")), ErrorKind::Unreachable, false},
        {"ssh network", std::make_exception_ptr(SSHNetworkError("no route")), ErrorKind::Unreachable, true},
        {"ssh key file", std::make_exception_ptr(SSHKeyFileNotFoundError("no key")), ErrorKind::Other, true},
        {"anything else", std::make_exception_ptr(std::logic_error("bug")), ErrorKind::Other, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_kind(c.error), c.kind) << c.name;
        // An error carried inside a Value must be classified like the bare exception.
        EXPECT_EQ(error_kind(Value::from_exception(c.error)), c.kind) << c.name;
        EXPECT_EQ(marks_node_dead(c.error), c.marks_dead) << c.name;
    }
    // An error Value with no exception behind it, like a null exception_ptr, falls to Other. A
    // Value that is not an error has no kind at all.
    EXPECT_EQ(error_kind(Value::error("no cause")), ErrorKind::Other);
    EXPECT_EQ(error_kind(Value("ok")), std::nullopt);
    EXPECT_EQ(error_kind(std::exception_ptr()), ErrorKind::Other);
    EXPECT_EQ(error_kind_name(ErrorKind::Corrupt), "corrupt");
    EXPECT_EQ(error_kind_name(ErrorKind::Auth), "auth");
}

TEST(Seed, Text) {
    // The absent third member prints as a bare None, while a present one is quoted like the host.
    EXPECT_EQ(format_seed({"127.0.0.2", 3000, std::nullopt}), "('127.0.0.2', 3000, None)");
    EXPECT_EQ(format_seed({"h", 4333, "zvnode"}), "('h', 4333, 'zvnode')");
}

}  // namespace types_test
}  // namespace zv
