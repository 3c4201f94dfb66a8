// The registry of the server logs under analysis (every added log and the
// selected subset) and the drivers of the four search commands: each primes
// the chosen logs with one window, takes one result stream from each and
// merges them by time into pages of a fixed number of merge steps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/log_analyzer/log_handler/log_reader.h"
#include "lib/log_analyzer/log_handler/server_log.h"
#include "lib/log_analyzer/log_handler/stream.h"
#include "lib/utils/errors.h"
#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv::log_analyzer {

// A registry operation that cannot be done; the text is for the user.
class LogHandlerException : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// The options of grep and count.
struct GrepOptions {
    std::vector<std::string> search_strs;
    std::vector<std::string> ignore_strs;
    bool is_and = false;
    bool is_casesensitive = true;
    std::string start_tm_arg = "head";
    std::string duration_arg;
    bool uniq = false;
    int64_t output_page_size = 10;
    bool system_grep = false;
    std::string slice_duration = "600";  // count only
};

// The options of diff.
struct DiffOptions {
    std::vector<std::string> search_strs;  // the last one is the key
    bool is_casesensitive = true;
    std::string start_tm_arg = "head";
    std::string duration_arg;
    std::string slice_duration = "600";
    int64_t every_nth_slice = 1;
    std::optional<int64_t> upper_limit_check;
    int64_t output_page_size = 10;
};

// The options of histogram.
struct LatencyOptions {
    std::string hist;
    std::string start_tm_arg = "head";
    std::string duration_arg;
    std::string slice_duration = "10";
    int64_t bucket_count = 3;
    int64_t every_nth_bucket = 1;
    bool rounding_time = true;
    int64_t output_page_size = 10;
    std::optional<std::string> ns;
    bool show_relative_stats = false;
};

// One merged stream of a driver, under the log's display name.
struct NamedStream {
    std::string name;
    Stream<TimedRow> stream;
};

class LogHandler {
public:
    // Builds the reader and adds the logs at the path.
    explicit LogHandler(std::string log_path);
    ~LogHandler();
    LogHandler(const LogHandler&) = delete;
    LogHandler& operator=(const LogHandler&) = delete;

    const std::string& log_path() const { return log_path_; }
    const LogReader& reader() const { return reader_; }

    // (number added, error text).
    std::pair<int, std::string> add_log_files_at_path(const std::string& log_path);
    // Key -> file path, of every log or of the selected ones.
    std::map<std::string, std::string> get_log_files(bool all_list = true) const;
    // With numbers (1-based in key order, repeats kept, others skipped) the
    // logs at them; without, the selected logs in key order.
    std::vector<ServerLog*> get_logs_by_index(const std::vector<int64_t>& indices) const;
    // Replaces the selection: "all", or the numbered logs. Nothing for no
    // word; throws LogHandlerException when nothing is selected.
    std::optional<size_t> select_logs_by_index(const Words& indices);
    // Removes "all" or the numbered logs (numbers from before the command);
    // throws LogHandlerException at the first word that is not usable.
    void remove_logs_by_index(const Words& indices);

    // Pages {"show_result": text} of the matching lines, merged by time.
    Stream<Value> grep(std::vector<ServerLog*> logs, GrepOptions options);
    // Pages {display name: {"count_result": {time: count}}}.
    Stream<Value> grep_count(std::vector<ServerLog*> logs, GrepOptions options);
    // Pages {display name: {"value": {time: numbers}, "diff": {time: numbers}}}.
    Stream<Value> grep_diff(std::vector<ServerLog*> logs, DiffOptions options);
    // Pages {display name: {measure: {time: text}}}.
    Stream<Value> loglatency(std::vector<ServerLog*> logs, LatencyOptions options);

    // The time-ordered merges of the streams into pages of `page_size` merge
    // steps (0 or less: one page): the lines behind each log's coloured
    // marker, or {name: {row key: {time: value}}} with `default_value` where
    // a log has no row at a page's time.
    static Stream<Value> merge_text(std::vector<NamedStream> streams, int64_t page_size);
    static Stream<Value> merge_table(std::vector<NamedStream> streams, int64_t page_size, Value default_value);

private:
    enum class Failures { Raise, EndQuietly };

    std::pair<bool, std::string> add_log_file(const std::string& path);
    // The pages `build` makes once asked for (it primes the logs), handed on
    // with the pacer restarted after every pause; the logs' external
    // searches end with the stream. Failures reach the caller, or end the
    // pages without a word.
    Stream<Value> drive(std::vector<ServerLog*> logs, std::function<Stream<Value>()> build, Failures failures);
    // The earliest start the logs give for the -f argument.
    static DateTime window_start(const std::vector<ServerLog*>& logs, const std::string& start_tm_arg);
    // Primes every log and takes one stream from each, once per display name.
    std::vector<NamedStream> prime(const std::vector<ServerLog*>& logs, const LogSearch& search,
                                   Stream<TimedRow> (ServerLog::*stream)());

    std::string log_path_;
    LogReader reader_;
    std::map<std::string, std::unique_ptr<ServerLog>> all_logs_;
    std::set<std::string> selected_logs_;
    Pacer pacer_;
};

}  // namespace zv::log_analyzer
