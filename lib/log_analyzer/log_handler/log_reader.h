// What the log analyzer knows of the server's log-file format: recognising a
// server log, finding the node id it names, reading the time of a line and
// the times the user types, stepping a file handle to line starts, the
// hourly index, and the search that starts a command's read where its
// window begins. It holds no state; one reader serves every log of a handler.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log_analyzer/log_handler/log_file.h"
#include "lib/utils/civil_time.h"

namespace zv::log_analyzer {

// Hour (the time truncated to the hour) -> byte offset of the line at
// which that hour begins. Hours without a line have no entry.
using HourIndex = std::map<DateTime, int64_t>;

// The argument vector of one stage of an external search.
using Argv = std::vector<std::string>;

class LogReader {
public:
    // The recognition pattern of a server log line, searched anywhere.
    static const char* const SERVER_LOG_LINE_PATTERN;
    static constexpr int64_t STEP = 1000;
    static constexpr size_t SERVER_ID_FETCH_READ_SIZE = 10000;
    static constexpr size_t SERVER_ID_BLOCK_LINES = 100;
    static constexpr size_t DETECTION_LINES = 10;
    // Non-logs are read only so far: detection reads at most this much, the
    // node-id search this much at each end.
    static constexpr size_t DETECTION_READ_LIMIT = 1 << 20;
    static constexpr size_t SERVER_ID_READ_LIMIT = 16 << 20;
    // How far back from its end a log is searched for its last timed line.
    static constexpr int64_t END_TIME_SEARCH_LIMIT = 1 << 20;

    bool is_server_log_file(const std::string& file) const;
    // The node id (hexadecimal digits and the blank after them, when there
    // was one) nearest the end of the log, else the last one among its first
    // lines, else empty.
    std::string get_server_node_id(const std::string& file) const;

    // The time of a line given as raw bytes: the text before the first
    // " GMT" (or the line without its last byte), cut at the first "," and
    // then the first ".", read whole as "%b %d %Y %H:%M:%S". With dt_len 4
    // the time is truncated to the hour. None for bytes that are not UTF-8
    // or a text that does not read. Safe on any input.
    static std::optional<DateTime> parse_dt(std::string_view line, int dt_len = 6);
    // parse_dt for text known to be valid UTF-8. Lines come in runs of one
    // second: a line that starts with the 20 bytes of the last time read
    // from them takes that time here, in line, as most lines of a log do.
    static std::optional<DateTime> parse_text_dt(std::string_view line, int dt_len = 6) {
        if (last_second_.time && has_second_time(line) && std::memcmp(last_second_.text, line.data(), 20) == 0)
            return dt_len == 4 ? last_second_.time->truncated_to_hour() : *last_second_.time;
        return read_text_dt(line, dt_len);
    }
    // Seconds, minutes:seconds or hours:minutes:seconds, each part a signed
    // whole number; none for anything else.
    static std::optional<Seconds> parse_timedelta(std::string_view arg);
    // The start time -f names for a log whose last time is `tail_dt`: "-..."
    // counts back from it, anything else is an absolute time. None, after a
    // warning unless `warn` is false, when it does not read.
    static std::optional<DateTime> parse_init_dt(std::string_view arg_from, DateTime tail_dt, bool warn = true);

    // From the handle's position, the next line that is valid UTF-8 and has
    // a time, without its checks repeated by the caller; none at the end.
    static std::optional<std::string> read_line(LogFile& f);
    // read_line without the copy: the view lasts until the next read of `f`.
    static std::optional<std::string_view> read_line_view(LogFile& f);
    // Moves the handle by `jump` and then to the start of the line there.
    static void set_next_line(LogFile& f, int64_t jump = STEP, Whence whence = Whence::Current);
    static std::optional<std::string> read_next_line(LogFile& f, int64_t jump = STEP, Whence whence = Whence::Current);
    // The start of the log's last timed line, sought back from the end of
    // the file no further than END_TIME_SEARCH_LIMIT; none when there is none.
    static std::optional<int64_t> last_timed_line_start(LogFile& f);

    // What the index builder learns on the way, given when asked for.
    struct IndexFacts {
        DateTime first_time;  // of the first timed line
        DateTime last_time;   // of the timed line read from the last line's start
        // A probe met an hour earlier than one before it: the index assumes
        // hours never go back.
        bool out_of_order = false;
    };
    HourIndex generate_server_log_indices(const std::string& file_path, IndexFacts* facts = nullptr) const;
    // Where a read of the lines from `from` on starts, without the index: the
    // start of the first timed line at or after that time (0 when the log
    // begins there, its size when no line is that late). None when the
    // probes meet times out of order, so that no offset can be trusted.
    std::optional<int64_t> find_start(const std::string& file_path, DateTime from) const;
    // The times of the first and the last timed line, without the index (so
    // nothing is known of the order); the index builder's errors.
    IndexFacts read_ends(const std::string& file_path) const;

    // The external search's stages: one grep over the file for the strings
    // joined by "\|", or with `is_and` one grep per string, each reading the
    // stage before. Empty for no strings.
    static std::vector<Argv> get_grep_string(const std::vector<std::string>& strs, const std::string& file,
                                             bool is_and = false, bool is_casesensitive = true);

    // Whether the strings occur in the line in this order, each after the
    // first occurrence of the one before.
    static bool contains_substrings_in_order(std::string_view line, const std::vector<std::string>& strs);

private:
    // A server line has its time in its first 20 bytes, followed by " GMT"
    // or a fraction: the general steps would read just those bytes.
    static bool has_second_time(std::string_view line) {
        return line.size() > 20 && (line[20] == '.' || line[20] == ',' || line.substr(20, 4) == " GMT");
    }
    // parse_text_dt past the last time read.
    static std::optional<DateTime> read_text_dt(std::string_view line, int dt_len);
    // The last time read from a line's first 20 bytes, and those bytes.
    struct LastSecond {
        char text[20] = {};
        std::optional<DateTime> time;
    };
    static thread_local LastSecond last_second_;

    struct Probe {
        int64_t pos = 0;  // just after the line
        DateTime hour;
        DateTime time;
    };
    static std::optional<Probe> probe_hour(LogFile& f);
    // The file's first timed line and where its last one starts: what the
    // index and the ends both begin with. A file without them is no log.
    static std::pair<Probe, int64_t> timed_ends(LogFile& f, const std::string& file_path);
    // The timed line that starts at `pos`: `first` itself when that is 0.
    static std::optional<Probe> probe_at(LogFile& f, int64_t pos, const Probe& first);
    // Whether the lines before `start` are all earlier than its line, as far
    // as probes back from it at doubling distances can tell.
    static bool earlier_before(LogFile& f, int64_t start, const Probe& before, const Probe& first);
    static std::optional<std::pair<int64_t, DateTime>> next_hour_start(LogFile& f, int64_t min, int64_t max,
                                                                       DateTime last);
};

inline thread_local LogReader::LastSecond LogReader::last_second_;

}  // namespace zv::log_analyzer
