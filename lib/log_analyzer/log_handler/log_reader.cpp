#include "lib/log_analyzer/log_handler/log_reader.h"

#include <algorithm>
#include <cstring>

#include "lib/utils/logger.h"
#include "lib/utils/regex.h"
#include "lib/utils/text.h"
#include "lib/utils/utf8.h"
#include "lib/view/sheet/value_ops.h"

namespace zv::log_analyzer {

namespace {

Logger& log() { return get_logger("lib.log_analyzer.log_handler.log_reader"); }

constexpr std::string_view kNodeIdMarkers[] = {"node id ", "NODE-ID "};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view strip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The text cut into lines at line breaks (a final break gives no empty line).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The lines that are valid UTF-8, as one text without surrounding blank
// lines, cut into lines again; the views point into `text` or, when a line
// had to be left out, into `kept`. One bad byte costs its line, not the log.
std::vector<std::string_view> clean_lines(std::string_view text, std::string& kept) {
    if (is_valid_utf8(text)) return split_lines(strip_blanks(text));
    kept.clear();
    for (std::string_view line : split_lines(text)) {
        if (!is_valid_utf8(line)) continue;
        kept += line;
        kept += '\n';
    }
    return split_lines(strip_blanks(kept));
}

// The node id a line names, or empty.
std::string node_id_of(std::string_view line) {
    static const Regex patterns[] = {Regex("node id ([0-9a-fA-F]+(\\s|$))"), Regex("NODE-ID ([0-9a-fA-F]+(\\s|$))")};
    for (size_t m = 0; m < 2; ++m) {
        if (line.find(kNodeIdMarkers[m]) == std::string_view::npos) continue;
        if (auto g = patterns[m].match_groups(strip_blanks(line))) return (*g)[1];
    }
    return "";
}

// The node id of the last of the lines that names one.
std::string node_id_in(const std::vector<std::string_view>& lines) {
    for (size_t i = lines.size(); i-- > 0;)
        if (std::string id = node_id_of(lines[i]); !id.empty()) return id;
    return "";
}

}  // namespace

const char* const LogReader::SERVER_LOG_LINE_PATTERN =
    "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{2} \\d{4} \\d{2}:\\d{2}:\\d{2}(\\.\\d+){0,3} "
    "GMT([-+]\\d+){0,1}: (?:INFO|WARNING|DEBUG|DETAIL) \\([a-z_:]+\\): \\([A-Za-z_\\.\\[\\]]+:{1,2}-?[\\d]+\\)";

bool LogReader::is_server_log_file(const std::string& file) const {
    if (!is_regular_file(file)) return false;
    static const Regex pattern(SERVER_LOG_LINE_PATTERN);
    try {
        LogFile f(file);
        std::string head;
        for (size_t want = 64 * 1024; head.empty() || want <= DETECTION_READ_LIMIT; want *= 2) {
            head = f.read_at(0, want);
            if (head.size() < want || std::count(head.begin(), head.end(), '\n') >= int(DETECTION_LINES)) break;
        }
        size_t end = 0;
        for (size_t n = 0; n < DETECTION_LINES && end < head.size(); ++n) {
            size_t nl = head.find('\n', end);
            end = nl == std::string::npos ? head.size() : nl + 1;
        }
        std::string kept;
        auto lines = clean_lines(std::string_view(head).substr(0, end), kept);
        if (lines.empty() || (lines.size() == 1 && lines.front().empty())) return false;
        size_t found = std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return pattern.search(l); });
        return found > lines.size() / 2;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The file's last `lines` lines, last first and without their breaks, no
// further back than `limit` bytes (a line cut by the limit is left out),
// each handed to `visit` until it answers true. They are read back from the
// end a block at a time, so a walk that stops early reads little.
template <class Visit>
void walk_last_lines(const LogFile& f, int64_t size, size_t lines, size_t limit, Visit visit) {
    constexpr int64_t kStep = 64 << 10;
    const int64_t lower = std::max<int64_t>(0, size - static_cast<int64_t>(limit));
    // A final break ends the last line; it separates nothing.
    int64_t from = size > 0 && f.read_at(size - 1, 1) == "\n" ? size - 1 : size;
    std::string held;  // the bytes from `from` up to the end of the next line
    for (size_t given = 0; given < lines;) {
        if (const void* p = ::memrchr(held.data(), '\n', held.size())) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(p) - held.data());
            ++given;
            if (visit(std::string_view(held).substr(at + 1))) return;
            held.resize(at);
            continue;
        }
        if (from <= lower) {
            if (lower == 0) visit(std::string_view(held));
            return;
        }
        // A long line doubles the read, so it is crossed in few steps.
        const int64_t step = std::max<int64_t>(kStep, static_cast<int64_t>(held.size()));
        const int64_t start = std::max(lower, from - step);
        const size_t n = static_cast<size_t>(from - start), kept = held.size();
        held.resize(n + kept);
        std::memmove(held.data() + n, held.data(), kept);
        if (f.read_into(held.data(), start, n) != n) return;  // the file shrank
        from = start;
    }
}

// The file's first `lines` lines, no further than `limit` bytes (a line cut
// by the limit is left out): found by a scan in steps, then read at once.
std::string first_lines(const LogFile& f, int64_t size, size_t lines, size_t limit) {
    constexpr int64_t kStep = 1 << 20;
    const int64_t upper = std::min<int64_t>(size, static_cast<int64_t>(limit));
    int64_t at = 0, last_end = 0;
    size_t found = 0;
    while (at < upper) {
        const std::string piece = f.read_at(at, static_cast<size_t>(std::min(kStep, upper - at)));
        for (const char* p = piece.data(); (p = static_cast<const char*>(
                                                 std::memchr(p, '\n', piece.size() - (p - piece.data())))) != nullptr;
             ++p) {
            last_end = at + (p - piece.data()) + 1;
            if (++found == lines) return f.read_at(0, static_cast<size_t>(last_end));
        }
        at += static_cast<int64_t>(piece.size());
        if (piece.empty()) break;
    }
    return f.read_at(0, static_cast<size_t>(upper < size ? last_end : size));
}

}  // namespace

std::string LogReader::get_server_node_id(const std::string& file) const {
    try {
        LogFile f(file);
        const int64_t size = f.size();
        std::string kept;
        // The last lines, from the end: a line that is not UTF-8 is passed
        // over, and lines of blanks alone are as if not there.
        std::string id;
        bool any = false;
        walk_last_lines(f, size, SERVER_ID_FETCH_READ_SIZE, SERVER_ID_READ_LIMIT, [&](std::string_view line) {
            if (!is_valid_utf8(line)) return false;
            any = any || std::any_of(line.begin(), line.end(), [](char c) { return !is_blank(c); });
            id = node_id_of(line);
            return !id.empty();
        });
        if (!id.empty() || !any) return id;
        const std::string head = first_lines(f, size, SERVER_ID_FETCH_READ_SIZE, SERVER_ID_READ_LIMIT);
        return node_id_in(clean_lines(head, kept));
    } catch (const std::exception&) {
        return "";
    }
}

std::optional<DateTime> LogReader::read_text_dt(std::string_view line, int dt_len) {
    if (has_second_time(line)) {
        if (auto t = parse_datetime(line.substr(0, 20))) {
            std::memcpy(last_second_.text, line.data(), 20);
            last_second_.time = t;
            return dt_len == 4 ? t->truncated_to_hour() : *t;
        }
    }
    size_t gmt = line.find(" GMT");
    std::string_view text = gmt != std::string_view::npos ? line.substr(0, gmt)
                                                          : line.substr(0, line.empty() ? 0 : line.size() - 1);
    if (size_t comma = text.find(','); comma != std::string_view::npos) text = text.substr(0, comma);
    if (size_t dot = text.find('.'); dot != std::string_view::npos) text = text.substr(0, dot);
    auto t = parse_datetime(text);
    if (t && dt_len == 4) return t->truncated_to_hour();
    return t;
}

std::optional<DateTime> LogReader::parse_dt(std::string_view line, int dt_len) {
    if (!is_valid_utf8(line)) return std::nullopt;
    return parse_text_dt(line, dt_len);
}

std::optional<Seconds> LogReader::parse_timedelta(std::string_view arg) {
    const std::vector<std::string> parts = split(arg, ":");
    if (parts.size() > 3) return std::nullopt;
    static constexpr int64_t kUnits[] = {1, 60, 3600};
    static constexpr Int kLimit = Int(1) << 48;
    int64_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Bounded as the calendar is: no window reaches past 9999 years.
        auto v = sheet::parse_int_text(parts[parts.size() - 1 - i]);
        if (!v || *v > kLimit || *v < -kLimit) return std::nullopt;
        total += static_cast<int64_t>(*v) * kUnits[i];
    }
    return Seconds(total);
}

std::optional<DateTime> LogReader::parse_init_dt(std::string_view arg_from, DateTime tail_dt, bool warn) {
    if (!arg_from.empty() && arg_from.front() == '-') {
        std::string_view rest = arg_from;
        auto strippable = [](char c) { return c == '-' || is_blank(c); };
        while (!rest.empty() && strippable(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && strippable(rest.back())) rest.remove_suffix(1);
        std::optional<DateTime> t;
        if (auto d = parse_timedelta(rest)) t = tail_dt.plus(-*d);
        if (!t && warn)
            log().warning("Ignoring relative start time. Can't parse relative start time " + std::string(arg_from));
        return t;
    }
    std::string reason;
    auto t = parse_datetime(arg_from, &reason);
    if (!t && warn)
        log().warning("Ignoring absolute start time. Can't parse absolute start time " + std::string(arg_from) + " " +
                      reason);
    return t;
}

std::optional<std::string_view> LogReader::read_line_view(LogFile& f) {
    while (auto line = f.read_line()) {
        if (!is_valid_utf8(*line) || !parse_text_dt(*line)) continue;
        return line;
    }
    return std::nullopt;
}

std::optional<std::string> LogReader::read_line(LogFile& f) {
    auto line = read_line_view(f);
    if (!line) return std::nullopt;
    return std::string(*line);
}

void LogReader::set_next_line(LogFile& f, int64_t jump, Whence whence) {
    f.seek(jump, whence);
    f.seek(f.line_start_at(f.tell()));
}

std::optional<std::string> LogReader::read_next_line(LogFile& f, int64_t jump, Whence whence) {
    set_next_line(f, jump, whence);
    return read_line(f);
}

std::optional<int64_t> LogReader::last_timed_line_start(LogFile& f) {
    // A line is judged by its head, where its time stands: a last line of
    // any length, with or without its break, is found without being read.
    constexpr int64_t kHead = 4096;
    const int64_t size = f.size();
    int64_t end = size;  // the end of the line looked at
    while (end > 0 && size - end <= END_TIME_SEARCH_LIMIT) {
        int64_t last = end - 1;  // its last byte, before its break
        if (f.read_at(last, 1) == "\n") --last;
        const int64_t start = last < 0 ? 0 : f.line_start_at(last);
        const std::string head = f.read_at(start, static_cast<size_t>(std::min(kHead, end - start)));
        std::string_view judged = head;
        if (end - start > kHead) {  // only the time text of a cut head
            size_t gmt = judged.find(" GMT");
            judged = gmt == std::string_view::npos ? std::string_view() : judged.substr(0, gmt + 4);
        }
        if (!judged.empty() && is_valid_utf8(judged) && parse_text_dt(judged)) return start;
        end = start;
    }
    return std::nullopt;
}

std::optional<LogReader::Probe> LogReader::probe_hour(LogFile& f) {
    auto line = read_line_view(f);
    if (!line) return std::nullopt;
    const DateTime t = *parse_text_dt(*line);
    return Probe{f.tell(), t.truncated_to_hour(), t};
}

std::optional<std::pair<int64_t, DateTime>> LogReader::next_hour_start(LogFile& f, int64_t min, int64_t max,
                                                                       DateTime last) {
    // Both bounds are moved to line starts once: the start of a line that is
    // a bare break is that break, and moving it again would step past it,
    // so that a search over a blank line would never narrow.
    max = f.line_start_at(max);
    min = f.line_start_at(min);
    while (min < max) {
        const int64_t mid = f.line_start_at(min + (max - min) / 2);
        // No line starts between the bounds but the one at max: whatever
        // lies before it is untimed.
        if (mid >= max) break;
        f.seek(mid);
        auto p = probe_hour(f);
        if (!p) return std::nullopt;
        if (p->hour <= last) min = p->pos;
        else max = mid;
    }
    f.seek(max);
    auto p = probe_hour(f);
    if (p && p->hour > last) return std::make_pair(max, p->hour);
    return std::nullopt;
}

std::pair<LogReader::Probe, int64_t> LogReader::timed_ends(LogFile& f, const std::string& file_path) {
    auto first = probe_hour(f);
    if (!first) throw LogFileError(file_path + " has no timed line");
    auto last_pos = last_timed_line_start(f);
    if (!last_pos) throw LogFileError(file_path + " has no timed line within 1 MiB of its end");
    return {*first, *last_pos};
}

std::optional<LogReader::Probe> LogReader::probe_at(LogFile& f, int64_t pos, const Probe& first) {
    if (pos == 0) return first;
    f.seek(pos);
    return probe_hour(f);
}

HourIndex LogReader::generate_server_log_indices(const std::string& file_path, IndexFacts* facts) const {
    bool went_back = false;
    LogFile f(file_path, 8192);
    HourIndex index;
    const auto ends = timed_ends(f, file_path);
    const Probe& first = ends.first;
    const int64_t last_pos = ends.second;
    DateTime last_hour = first.hour;
    index[last_hour] = 0;
    int64_t min = 0;
    f.seek(first.pos);
    // The last line is read once, and not at all when it is the first: a log
    // of one long line is read through once.
    std::optional<Probe> at_last;
    auto read_at_last = [&] {
        if (!at_last) at_last = probe_at(f, last_pos, first);
        if (at_last) f.seek(at_last->pos);
        return at_last;
    };
    while (true) {
        std::optional<Probe> probe;
        if (last_pos < min + STEP) {
            probe = read_at_last();
        } else {
            set_next_line(f, STEP);
            probe = probe_hour(f);
        }
        int64_t jump = STEP;
        while (probe && probe->hour <= last_hour) {
            went_back = went_back || probe->hour < last_hour;
            min = probe->pos;
            if (last_pos < min + jump) {
                probe = read_at_last();
                break;
            }
            set_next_line(f, jump);
            probe = probe_hour(f);
            jump *= 2;
        }
        if (!probe || probe->hour <= last_hour) break;
        auto next = next_hour_start(f, min, probe->pos, last_hour);
        if (!next) break;
        index[next->second] = next->first;
        f.seek(next->first);
        min = next->first;
        last_hour = next->second;
    }
    if (facts && !read_at_last()) throw LogFileError(file_path + " has no timed line");
    if (facts) *facts = IndexFacts{first.time, at_last->time, went_back};
    return index;
}

std::optional<int64_t> LogReader::find_start(const std::string& file_path, DateTime from) const {
    LogFile f(file_path, 8192);
    const auto [first, last_pos] = timed_ends(f, file_path);
    if (first.time >= from) return 0;
    const auto last = probe_at(f, last_pos, first);
    if (!last) return std::nullopt;
    if (last->time < from) return f.size();
    // Between a line earlier than `from` (lo) and one at or after it (hi);
    // a probe outside their times shows the log is out of order.
    Probe lo = first, hi = *last;
    int64_t hi_start = last_pos;
    while (lo.pos < hi_start) {
        const int64_t mid = f.line_start_at(lo.pos + (hi_start - lo.pos) / 2);
        // Only untimed lines (a blank one, say) lie between the two.
        if (mid >= hi_start) break;
        f.seek(mid);
        auto p = probe_hour(f);
        if (!p || p->time < lo.time || p->time > hi.time) return std::nullopt;
        if (p->time < from) {
            lo = *p;
        } else {
            hi = *p;
            hi_start = mid;
        }
    }
    if (!earlier_before(f, hi_start, lo, first)) return std::nullopt;
    return hi_start;
}

bool LogReader::earlier_before(LogFile& f, int64_t start, const Probe& before, const Probe& first) {
    // A clock stepped back shows as a probe later than one nearer the
    // start: its lines, or those before it, may lie in the window. The
    // probes are dense near the start, where a step back would hide lines.
    DateTime nearer = before.time;
    for (int64_t back = STEP; start - back > 0; back *= 2) {
        f.seek(f.line_start_at(start - back));
        auto p = probe_hour(f);
        if (!p || p->time > nearer) return false;
        nearer = p->time;
    }
    return first.time <= nearer;
}

LogReader::IndexFacts LogReader::read_ends(const std::string& file_path) const {
    LogFile f(file_path, 8192);
    const auto [first, last_pos] = timed_ends(f, file_path);
    const auto last = probe_at(f, last_pos, first);
    if (!last) throw LogFileError(file_path + " has no timed line");
    return IndexFacts{first.time, last->time, false};
}

std::vector<Argv> LogReader::get_grep_string(const std::vector<std::string>& strs, const std::string& file,
                                             bool is_and, bool is_casesensitive) {
    std::vector<Argv> stages;
    if (strs.empty()) return stages;
    auto stage = [&](const std::string& pattern, bool over_file) {
        // -a: a log with a zero-filled block (a crash leaves one) is still
        // text, and its lines are searched like any other.
        Argv a{"grep", "-a"};
        if (!is_casesensitive) a.push_back("-i");
        a.push_back("-e");
        a.push_back(pattern);
        if (over_file) {
            a.push_back("--");
            a.push_back(file);
        }
        return a;
    };
    if (!is_and) {
        std::string joined;
        for (size_t i = 0; i < strs.size(); ++i) joined += (i ? "\\|" : "") + strs[i];
        stages.push_back(stage(joined, true));
        return stages;
    }
    for (size_t i = 0; i < strs.size(); ++i) stages.push_back(stage(strs[i], i == 0));
    return stages;
}

bool LogReader::contains_substrings_in_order(std::string_view line, const std::vector<std::string>& strs) {
    for (const auto& s : strs) {
        if (line.empty()) return false;
        if (s.empty()) return true;
        size_t at = line.find(s);
        if (at == std::string_view::npos) return false;
        line.remove_prefix(at + s.size());
    }
    return true;
}

}  // namespace zv::log_analyzer
