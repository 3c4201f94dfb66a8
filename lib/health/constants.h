// The names every part of the health checker shares: assertion levels, the
// keys of an assert record and of the result map, the status counters, and
// the tags of the tuples a statement can produce.
#pragma once

#include <array>
#include <string_view>

namespace zv::health {

namespace AssertLevel {
inline constexpr int CRITICAL = 0;
inline constexpr int WARNING = 1;
inline constexpr int INFO = 2;
}  // namespace AssertLevel

namespace AssertResultKey {
inline constexpr std::string_view FAIL_MSG = "Failmsg";
inline constexpr std::string_view KEYS = "Keys";
inline constexpr std::string_view CATEGORY = "Category";
inline constexpr std::string_view LEVEL = "Level";
inline constexpr std::string_view DESCRIPTION = "Description";
inline constexpr std::string_view SUCCESS_MSG = "Successmsg";
inline constexpr std::string_view SUCCESS = "Success";
}  // namespace AssertResultKey

namespace ParserResultType {
inline constexpr std::string_view ASSERT = "assert_result";
}  // namespace ParserResultType

namespace HealthResultType {
inline constexpr std::string_view ASSERT = "assert_summary";
inline constexpr std::string_view EXCEPTIONS = "exceptions";
inline constexpr std::string_view EXCEPTIONS_SYNTAX = "syntax";
inline constexpr std::string_view EXCEPTIONS_PROCESSING = "processing";
inline constexpr std::string_view EXCEPTIONS_OTHER = "other";
inline constexpr std::string_view STATUS_COUNTERS = "status_counters";
inline constexpr std::string_view DEBUG_MESSAGES = "debug_messages";
}  // namespace HealthResultType

namespace HealthResultCounter {
inline constexpr std::string_view QUERY_COUNTER = "queries";
inline constexpr std::string_view QUERY_SUCCESS_COUNTER = "queries_success";
inline constexpr std::string_view QUERY_SKIPPED_COUNTER = "queries_skipped";
inline constexpr std::string_view ASSERT_QUERY_COUNTER = "assert_queries";
inline constexpr std::string_view ASSERT_FAILED_COUNTER = "assert_failed";
inline constexpr std::string_view ASSERT_PASSED_COUNTER = "assert_passed";
inline constexpr std::string_view DEBUG_COUNTER = "debug_prints";
inline constexpr std::string_view SYNTAX_EXCEPTION_COUNTER = "syntax_exceptions";
inline constexpr std::string_view HEALTH_EXCEPTION_COUNTER = "health_exceptions";
inline constexpr std::string_view OTHER_EXCEPTION_COUNTER = "other_exceptions";
}  // namespace HealthResultCounter

// The counters in the order the result map lists them.
inline constexpr std::array<std::string_view, 10> STATUS_COUNTER_ORDER = {
    HealthResultCounter::QUERY_COUNTER,          HealthResultCounter::QUERY_SUCCESS_COUNTER,
    HealthResultCounter::QUERY_SKIPPED_COUNTER,  HealthResultCounter::ASSERT_QUERY_COUNTER,
    HealthResultCounter::ASSERT_FAILED_COUNTER,  HealthResultCounter::ASSERT_PASSED_COUNTER,
    HealthResultCounter::DEBUG_COUNTER,          HealthResultCounter::SYNTAX_EXCEPTION_COUNTER,
    HealthResultCounter::HEALTH_EXCEPTION_COUNTER, HealthResultCounter::OTHER_EXCEPTION_COUNTER,
};

inline constexpr std::string_view HEALTH_PARSER_VAR = "health_parser_var";
// The comparison value that asks NO_MATCH for the majority of the values.
inline constexpr std::string_view MAJORITY = "MAJORITY_VALUE";

}  // namespace zv::health
