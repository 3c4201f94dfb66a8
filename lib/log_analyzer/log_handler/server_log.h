// One added server log file: its first and last time and hourly index, the
// window and settings one search command primes it with, and its result
// streams (matching lines, counts per slice, a key's values per slice,
// latency rows). Lines come from the file itself, read in blocks from the
// line where the window begins and pre-filtered by the search strings, or
// from an external grep over the whole file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/log_analyzer/log_handler/log_file.h"
#include "lib/log_analyzer/log_handler/log_reader.h"
#include "lib/utils/civil_time.h"
#include "lib/log_analyzer/log_handler/stream.h"
#include "lib/utils/regex.h"
#include "lib/utils/value.h"

namespace zv::log_analyzer {

class GrepPipeline;

// What one search command asks of a log.
struct LogSearch {
    std::vector<std::string> search_strs;
    std::vector<std::string> ignore_strs;
    bool is_and = false;
    bool is_casesensitive = true;
    DateTime start_tm;               // the common window start of all chosen logs
    std::string duration;            // empty: to the end of the log
    std::string slice_duration = "10";
    int64_t every_nth_slice = 1;
    std::optional<int64_t> upper_limit_check;
    int64_t bucket_count = 3;
    int64_t every_nth_bucket = 1;
    bool read_all_lines = false;
    bool rounding_time = true;
    bool system_grep = false;
    bool uniq = false;
    std::optional<std::string> ns;
    bool show_relative_stats = false;
    Pacer* pacer = nullptr;  // none: never pause
};

// One line of a log with its time.
struct TimedLine {
    DateTime time;
    std::string line;  // with its line break
};

// The same, as a view into the log's buffer that lasts until the next read.
struct LineView {
    DateTime time;
    std::string_view line;  // the last line of a file may lack its break
};

// One item of a result stream: a row at a time, or the closing row.
struct TimedRow {
    bool closing = false;  // the END_ROW_KEY row
    DateTime time;
    Value row;
    // A table row may come as cells instead, standing for the row
    // {column: {time: cell}} (an empty map where the cell is none): the
    // streams of many rows of one shape share their columns rather than
    // build a map of maps for every row.
    std::shared_ptr<const std::vector<Value>> columns;
    std::vector<Value> cells;
};

class ServerLog {
public:
    static constexpr size_t READ_BLOCK_BYTES = 4096;
    static constexpr int RETURN_REQUIRED_EVERY_NTH_BLOCK = 5;
    static constexpr std::string_view TIME_ZONE = "GMT";
    // How much of the file one read brings in: enough to read through at
    // speed, and few enough pages that a window at the end of a log does not
    // spend its time mapping a larger buffer.
    static constexpr size_t READ_CHUNK_BYTES = 256 << 10;
    // Room kept after a long line for its break and the marker that a grep
    // page puts before it, so neither copies it.
    static constexpr size_t LONG_LINE_ROOM = 256;

    // Indexes and opens the file and reads its first and last time; throws
    // when the file is not a readable log.
    ServerLog(std::string display_name, std::string file_name, const LogReader& reader);
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // Closes the file; the log is unusable afterwards.
    void destroy();
    const std::string& display_name() const { return display_name_; }
    const std::string& get_filename() const { return file_name_; }
    // Built on first use: adding many large logs should not read each one's
    // every hour, and a window is placed by a search for its own hour.
    const HourIndex& indices();
    DateTime server_start_tm() const { return server_start_tm_; }
    DateTime server_end_tm() const { return server_end_tm_; }
    DateTime process_start_tm() const { return process_start_tm_; }
    DateTime process_end_tm() const { return process_end_tm_; }

    // "head": the first time; anything else as -f reads it, the first time
    // when that does not read (after a warning unless `warn` is false).
    DateTime get_start_tm(std::string_view start_tm = "head", bool warn = true) const;

    // Primes the log for one command, replacing the previous command's
    // position, settings and streams. Throws ShellException for a duration
    // that does not read.
    void set_input(LogSearch search);
    // Abandons the command's external search, if one runs.
    void end_search();

    // The streams of the last set_input; each reads the log's one position,
    // so a command consumes only one of them.
    Stream<TimedRow> show_iterator();
    Stream<TimedRow> count_iterator();
    Stream<TimedRow> diff_iterator();
    Stream<TimedRow> latency_iterator();

    // The next line of the window that passes the filters, or a pause, or
    // the end. With an end time of the caller's, the line that ends the read
    // is put back and read again by the next call.
    Step<TimedLine> next_line(std::optional<DateTime> read_start = std::nullopt,
                              std::optional<DateTime> read_end = std::nullopt);
    // next_line without the copy: the view lasts until the next read.
    Step<LineView> next_line_view(std::optional<DateTime> read_start = std::nullopt,
                                  std::optional<DateTime> read_end = std::nullopt);

    // The message a line is made unique by: the text after the first "GMT"
    // up to the next "GMT" or the end (the whole line without one).
    static std::string_view uniq_message(std::string_view line);

private:
    struct Needle {
        std::string text;
        int64_t hit = -1;        // file offset of the next occurrence found
        int64_t clear_from = 0;  // no occurrence starts in [clear_from, clear_to)
        int64_t clear_to = 0;
    };
    // The block's lines that are valid UTF-8, as offsets into its bytes,
    // which stay in the file handle's buffer until the next block is read;
    // a line longer than that buffer is read into storage of its own, which
    // the line that is read from it can take over.
    struct Block {
        std::string owned;
        std::string_view bytes;
        std::vector<std::pair<uint32_t, uint32_t>> lines;
        size_t next = 0;
    };

    void set_start_and_end_tms(DateTime start_tm, const std::string& duration);
    void set_file_stream();
    bool read_line_block();
    std::string_view read_long_line(int64_t pos, int64_t end);
    bool block_passes(std::string_view window, size_t end);
    bool needle_in(Needle& n, std::string_view window, size_t begin, size_t end);
    void keep_lines(std::string_view bytes, bool only_last);
    // Inline, as placed is: next_line_view takes both in line for every line
    // it reads; they are used nowhere else.
    inline Step<std::string_view> read_line();
    Step<std::string_view> read_line_after_block();
    void seek_back_line();
    bool matches_search(std::string_view line) const;
    bool matches_ignore(std::string_view line) const;
    bool seen_before(std::string_view line);
    // Where a line of time `t` stands in the read: at its own time, or, when
    // that is earlier than the line before it or later than the log's last
    // line, at the time of the line before it (told once per command).
    inline DateTime placed(DateTime t);
    DateTime placed_out_of_order(DateTime t);

    Stream<TimedRow> show();
    Stream<TimedRow> count();
    Stream<TimedRow> diff();

    std::string display_name_;
    std::string file_name_;
    const LogReader& reader_;
    std::optional<HourIndex> indices_;
    std::unique_ptr<LogFile> file_stream_;
    DateTime server_start_tm_;
    DateTime server_end_tm_;

    LogSearch search_;
    std::optional<Seconds> slice_;
    DateTime process_start_tm_;
    DateTime process_end_tm_;
    std::vector<Needle> needles_;
    std::vector<Regex> search_regex_;  // with -i
    std::vector<Regex> ignore_regex_;
    bool no_lines_ = false;  // an -i string that is not a valid expression
    Block block_;
    // The time the last line read stands at; none before the first.
    std::optional<DateTime> last_placed_;
    bool disorder_told_ = false;
    // A read or a probe met lines out of time order: no search by hour can
    // place them, so reads start at the head of the file.
    bool disordered_ = false;
    std::unordered_set<std::string> seen_;
    std::unique_ptr<GrepPipeline> grep_;
    std::string grep_line_;
    bool grep_again_ = false;
};

}  // namespace zv::log_analyzer
