// The health checker driver: keeps the input tree, runs a rule text or file
// statement by statement (a failing statement is recorded and the run goes
// on), narrows the tree to the nodes of a server-version section, and
// returns the result map of counters, exceptions, assert summary and debug
// messages. One instance serves the whole process.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/health/health_tree.h"
#include "lib/utils/util.h"
#include "lib/utils/value.h"

namespace zv {

class HealthParser;

namespace health {
struct RulesRead;
// A rule text read ahead of its run (the built-in rules, on a helper thread
// while the input they will run over is gathered): a run of the same text
// given this reading skips reading the statements it holds. The text must
// outlive the reading. Null when the text holds no statement; `stop` ends
// the reading early, the rest being read at the run.
std::shared_ptr<const RulesRead> read_rules_ahead(std::string_view text, const std::atomic<bool>& stop);
}  // namespace health

class HealthChecker {
public:
    // Builds the rule parser; a failure leaves the checker without one.
    HealthChecker();
    ~HealthChecker();
    HealthChecker(const HealthChecker&) = delete;
    HealthChecker& operator=(const HealthChecker&) = delete;

    // Keeps the typed input tree. Not a non-empty map: ValueError
    // "Wrong Input Data for HealthChecker" (in red).
    void set_health_input_data(Value tree);
    bool has_health_input_data() const { return input_ && !input_->empty(); }

    // The built-in rules without a file name, else the rule file. Returns
    // the result map: "status_counters", "exceptions", "assert_summary",
    // "debug_messages". A raised `stop` (from another thread) ends the run
    // before its next statement; what it returns then is partial.
    // `builtin_ahead`, the built-in rules read ahead, serves a run of them.
    Value execute(const std::optional<std::string>& query_file = std::nullopt,
                  const std::atomic<bool>* stop = nullptr, const health::RulesRead* builtin_ahead = nullptr);
    // One run over a rule file (TextSource::File) or a rule text, with the
    // text read ahead when `ahead` holds it.
    Value execute_queries(std::string_view source, TextSource from, const std::atomic<bool>* stop = nullptr,
                          const health::RulesRead* ahead = nullptr);
    // The built-in rules as read for an earlier run, kept for the next:
    // the same text reads the same, and dropping it would cost the end of
    // each run the freeing of every statement.
    const std::shared_ptr<const health::RulesRead>& builtin_reading() const { return builtin_reading_; }
    void keep_builtin_reading(std::shared_ptr<const health::RulesRead> reading) {
        builtin_reading_ = std::move(reading);
    }

private:
    struct Run;
    void set_version_filter(std::string_view constraint);
    void restore_after_run();

    std::unique_ptr<HealthParser> parser_;
    health::NodePtr input_;
    bool no_valid_version_ = false;
    bool filtered_data_set_to_parser_ = false;
    std::shared_ptr<const health::RulesRead> builtin_reading_;
};

}  // namespace zv
