// The failure ledger: how failures are classified and kept, and how the
// retry pass folds its findings back in.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/live_cluster/client/host/ssh.h"
#include "lib/live_cluster/client/types.h"
#include "lib/live_cluster/collectinfo/ledger.h"
#include "lib/utils/json_reader.h"

namespace zv::collectinfo {
namespace ledger_test {

template <class E>
std::exception_ptr err(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(CollectinfoLedger, ClassifiesErrors) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool optional;
        const char* expected;
    };
    const Case cases[] = {
        {"security not enabled", err(ZVProtocolError(52, "Failed to get users")), false, "unsupported"},
        {"security not supported", err(ZVProtocolError(51, "Failed to get roles")), false, "unsupported"},
        {"other protocol code", err(ZVProtocolError(60, "Failed")), false, "other"},
        {"optional info error", err(ZVInfoError("Unrecognized command", "feature-key")), true, "unsupported"},
        {"required info error", err(ZVInfoError("Unrecognized command", "build")), false, "corrupt"},
        {"auth never unsupported", err(ZVProtocolConnectionError(52, "login")), true, "auth"},
        {"info not authenticated", err(ZVInfoNotAuthenticatedError("Not authenticated", "ERROR:80:no")), true,
         "auth"},
        {"request time-out", err(ZVTimeoutError("")), false, "timeout"},
        {"ssh time-out", err(SSHTimeoutError("ssh timed out")), false, "timeout"},
        {"missing key file", err(SSHKeyFileNotFoundError("no key")), false, "other"},
        {"ssh failure", err(SSHConnectionError("refused")), false, "unreachable"},
        {"connection refused", err(ZVIOError("Error: Connection refused")), false, "unreachable"},
        {"system error", err(std::system_error(std::make_error_code(std::errc::connection_refused))), false,
         "unreachable"},
        {"anything else", err(std::runtime_error("boom")), false, "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_error(c.error, c.optional), c.expected) << c.name;
}

TEST(CollectinfoLedger, FirstFailureOfAKeyWinsAndEmptyTimeOutsAreNamed) {
    Ledger ledger;
    for (int i = 0; i < 5; ++i)
        ledger.record("10.0.0.1:3000", "statistics", err(ZVTimeoutError(i == 0 ? "" : "later")), "namespace");
    ledger.record("", "statistics", err(ZVTimeoutError("x")));       // no node: nothing
    ledger.record("10.0.0.1:3000", "", err(ZVTimeoutError("x")));   // no section: nothing
    ledger.record("10.0.0.1:3000", "statistics", Value::error("plain", nullptr), "set");
    ASSERT_EQ(ledger.nodes().size(), 1u);
    const auto& entries = ledger.entries("10.0.0.1:3000");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].to_value().to_json(),
              R"({"section": "statistics", "error_class": "timeout", "message": "TimeoutError", )"
              R"("recovered_on_retry": false, "detail": "namespace"})");
    EXPECT_EQ(entries[1].error_class, "other");
    EXPECT_EQ(entries[1].message, "plain");
    EXPECT_FALSE(Ledger().entries("x").size());
}

TEST(CollectinfoLedger, RetryMarksRecoveryOnlyWhereTheSameCallDidNotFailAgain) {
    Ledger first;
    first.record("a", "meta_data", err(ZVTimeoutError("t")), "node_id");
    first.record("a", "meta_data", err(ZVTimeoutError("t")), "release", true);
    first.record("a", "histogram", err(ZVTimeoutError("t")), "ttl");
    first.record("b", "masking", err(ZVTimeoutError("t")), "", true);
    auto timed = first.timed_out();
    EXPECT_EQ(timed["a"], (std::set<std::string>{"histogram", "meta_data"}));
    EXPECT_EQ(timed["b"], (std::set<std::string>{"masking"}));

    Ledger retry;  // release answers unsupported this time
    retry.record("a", "meta_data", err(ZVInfoError("Unrecognized command")), "release", true);
    first.mark_recovered("a", "meta_data", retry);
    first.fold(retry);
    const auto& a = first.entries("a");
    ASSERT_EQ(a.size(), 4u);
    EXPECT_TRUE(a[0].recovered_on_retry);   // node_id answered
    EXPECT_FALSE(a[1].recovered_on_retry);  // release failed again
    EXPECT_FALSE(a[2].recovered_on_retry);  // histogram not retried here
    EXPECT_EQ(a[3].error_class, "unsupported");
    EXPECT_EQ(most_severe_class(a), "timeout");
    Ledger::Entries only_recovered = {a[0], a[3]};
    EXPECT_EQ(most_severe_class(only_recovered), "");
    Ledger::Entries mixed = {a[2], LedgerEntry{"sys_stat", "unreachable", "x", "", false}};
    EXPECT_EQ(most_severe_class(mixed), "unreachable");
}

TEST(CollectinfoLedger, CallDetails) {
    struct Case {
        const char* call;
        std::optional<std::string> stanza;
        const char* detail;
        bool optional;
    };
    const Case cases[] = {
        {"info_get_config", "service", "service", false},
        {"info_get_config", "network", "network", false},
        {"info_get_config", "security", "security", true},
        {"info_statistics", std::nullopt, "service", false},
        {"info_all_set_statistics", std::nullopt, "set", true},
        {"info_rack_ids", std::nullopt, "rack-ids", true},
        {"info_namespaces", std::nullopt, "namespaces", false},
        {"info_DCs", std::nullopt, "dcs", true},
    };
    for (const auto& c : cases) {
        CallDetail d = call_detail(c.call, c.stanza);
        EXPECT_EQ(d.detail, c.detail) << c.call;
        EXPECT_EQ(d.optional, c.optional) << c.call;
    }
}

TEST(CollectinfoLedger, MergingRetriedValues) {
    struct Case {
        const char* name;
        const char* target;
        const char* retried;
        const char* after;
        bool filled;
    };
    const Case cases[] = {
        {"fills empty keys, keeps collected ones", R"({"k": {"node_id": "", "build": "7.1"}})",
         R"({"node_id": "BB9", "build": ""})", R"({"k": {"node_id": "BB9", "build": "7.1"}})", true},
        {"empty answer never wipes", R"({"k": {"a": 1}})", R"({})", R"({"k": {"a": 1}})", false},
        {"empty but genuine answer lands in an empty slot", R"({"k": ""})", R"([])", R"({"k": []})", true},
        {"list replaced whole", R"({"k": [1, 2]})", R"([3])", R"({"k": [3]})", false},
        {"missing slot created", R"({})", R"({"a": 1})", R"({"k": {"a": 1}})", true},
    };
    for (const auto& c : cases) {
        Value target = parse_json(c.target);
        bool filled = merge_retried(target, Value("k"), parse_json(c.retried));
        EXPECT_EQ(target, parse_json(c.after)) << c.name;
        EXPECT_EQ(filled, c.filled) << c.name;
    }
}

TEST(CollectinfoLedger, MissingPeersAndHostDataSource) {
    Value nodes = parse_json(R"({
        "10.0.0.1:3000": {"zv_stat": {"meta_data": {"services": [["10.0.0.2", 3000, null], ["192.168.0.1", 3000, null],
                                                                 ["10.0.0.9", 3000, null], ["bad", "x", null]]}}},
        "10.0.0.3:3000": {"zv_stat": {"meta_data": {"services": ""}}},
        "10.0.0.4:3000": {"zv_stat": {"meta_data": {"services": [["10.0.0.8", 3000, null], ["10.0.0.2", 3000, null]]}}}
    })");
    std::vector<std::string> order = {"10.0.0.4:3000", "10.0.0.1:3000", "10.0.0.3:3000"};
    std::set<std::string> expected(order.begin(), order.end());
    Value missing = missing_peers(order, nodes, {{"192.168.0.1:3000", "10.0.0.3:3000"}}, expected, {"10.0.0.9:3000"});
    EXPECT_EQ(missing, parse_json(R"([{"node_key": "10.0.0.2:3000", "advertised_by": "10.0.0.4:3000"},
                                      {"node_key": "10.0.0.8:3000", "advertised_by": "10.0.0.4:3000"}])"));
    // As the node gives them: tuples in a list.
    Value peers = Value::empty_list();
    peers.push_back(Value::tuple({Value("10.0.0.7"), Value(3000), Value()}));
    Value live = Value::empty_map();
    live["10.0.0.5:3000"]["zv_stat"]["meta_data"]["services"] = peers;
    EXPECT_EQ(missing_peers({"10.0.0.5:3000"}, live, {}, {"10.0.0.5:3000"}, {}),
              parse_json(R"([{"node_key": "10.0.0.7:3000", "advertised_by": "10.0.0.5:3000"}])"));

    EXPECT_EQ(sysinfo_source(Value::empty_map(), true, true), "none");
    Value data = parse_json(R"({"uname": {"kernel": "x"}})");
    EXPECT_EQ(sysinfo_source(data, true, true), "local");
    EXPECT_EQ(sysinfo_source(data, false, true), "ssh");
    EXPECT_EQ(sysinfo_source(data, false, false), "none");
}

}  // namespace ledger_test
}  // namespace zv::collectinfo
