/*
 * Runs one search at a time over one server log and hands the result out as a stream of rows:
 * matching lines, counts per time slice, sums of a key's numbers per slice with their differences,
 * or latencies worked out by LogLatency. set_input comes before any stream: it clears what the
 * last search left, fixes the time window, prepares the strings and places the file handle or
 * starts the grep stages. Lines then come from blocks of the file or from grep, and next_line_view
 * tests their time, strings and uniqueness. The streams share this one reading position, so two of
 * them must not be read side by side. A pause from the pacer travels up through each layer to the
 * consumer, and the next call goes on from the same place.
 */
#include "lib/log_analyzer/log_handler/server_log.h"

#include <openssl/evp.h>

#include <cstring>

#include "lib/log_analyzer/log_handler/grep_pipeline.h"
#include "lib/log_analyzer/log_handler/key_values.h"
#include "lib/log_analyzer/log_handler/log_latency.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/utf8.h"
#include "lib/utils/util.h"

namespace zv::log_analyzer {

namespace {

Logger& log() { return get_logger("lib.log_analyzer.log_handler.server_log"); }

// The digest is returned as raw bytes, not hexadecimal text, so the set of seen messages holds a
// short key of fixed size however long the line was.
std::string md5(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), n);
}

std::string with_break(std::string_view line) {
    const bool has_break = !line.empty() && line.back() == '\n';
    std::string out;
    out.reserve(line.size() + (has_break ? 0 : 1));  // one allocation, however long the line
    out.append(line);
    if (!has_break) out += '\n';
    return out;
}

// Slices and the closing total go through the same nesting, the result key over a map of one
// entry, so a consumer reads both alike.
Value count_row(const std::string& key, Value value) {
    Map inner;
    inner.set(Value(key), std::move(value));
    Map row;
    row.set(Value(COUNT_RESULT_KEY), Value(std::move(inner)));
    return Value(std::move(row));
}

}  // namespace

// read_ends comes first because the window is derived from the log's first and last times; its
// errors leave the constructor before a handle is opened here.
ServerLog::ServerLog(std::string display_name, std::string file_name, const LogReader& reader)
    : display_name_(trim_view(display_name)), file_name_(std::move(file_name)), reader_(reader) {
    LogReader::IndexFacts facts = reader_.read_ends(file_name_);
    file_stream_ = std::make_unique<LogFile>(file_name_, READ_CHUNK_BYTES);
    server_start_tm_ = facts.first_time;
    server_end_tm_ = facts.last_time;
    process_start_tm_ = server_start_tm_;
    // The ten seconds keep the window from being empty when every line has the same time: count
    // runs only while a slice starts before the window's end.
    process_end_tm_ = server_end_tm_.plus_saturated(Seconds(10));
}

// Built on the first call and kept. Building it can also mark the log as disordered, and a search
// set after that reads from the head instead of seeking.
const HourIndex& ServerLog::indices() {
    if (indices_) return *indices_;
    LogReader::IndexFacts facts;
    indices_ = reader_.generate_server_log_indices(file_name_, &facts);
    disordered_ = disordered_ || facts.out_of_order;
    // An hour past the last line's is a stray line's, and the hours after it
    // are missing from the index.
    if (!indices_->empty() && indices_->rbegin()->first > server_end_tm_) disordered_ = true;
    return *indices_;
}

ServerLog::~ServerLog() = default;

// After this set_input throws and next_line_view reports the end, since both test the file handle.
void ServerLog::destroy() {
    grep_.reset();
    file_stream_.reset();
}

// A time that does not read falls back to the log's first time, so the search grows to the whole
// log rather than failing.
DateTime ServerLog::get_start_tm(std::string_view start_tm, bool warn) const {
    if (start_tm == "head") return server_start_tm_;
    return LogReader::parse_init_dt(start_tm, server_end_tm_, warn).value_or(server_start_tm_);
}

// The order matters: the window is read from search_, and set_file_stream seeks by the window.
// disordered_ is deliberately left alone, being a fact about the file and not about one search.
void ServerLog::set_input(LogSearch search) {
    if (!file_stream_) throw LogFileError(file_name_ + " is closed");
    search_ = std::move(search);
    grep_.reset();
    grep_line_.clear();
    grep_again_ = false;
    block_ = Block{};
    last_placed_.reset();
    disorder_told_ = false;
    seen_.clear();
    no_lines_ = false;
    needles_.clear();
    search_regex_.clear();
    ignore_regex_.clear();
    slice_ = LogReader::parse_timedelta(search_.slice_duration);
    set_start_and_end_tms(search_.start_tm, search_.duration);
    if (search_.system_grep) {
        // grep reads the strings itself.
    } else if (search_.is_casesensitive) {
        for (const auto& s : search_.search_strs) needles_.push_back(Needle{s});
    } else {
        // With case ignored the strings are regular expressions, while the case-sensitive path
        // looks for them literally. One that does not compile makes the search end without lines
        // instead of raising an error.
        try {
            for (const auto& s : search_.search_strs) search_regex_.emplace_back(s, Regex::Flags::IgnoreCase);
            for (const auto& s : search_.ignore_strs) ignore_regex_.emplace_back(s, Regex::Flags::IgnoreCase);
        } catch (const RegexError&) {
            no_lines_ = true;
        }
    }
    set_file_stream();
}

// Drops the grep stages but keeps the file handle, so another set_input can follow.
void ServerLog::end_search() { grep_.reset(); }

// A start past the last line moves to the limit, which leaves no slice to count. A duration
// shortens the window only when it ends by the last line. With a last line at 12:00:00 and a start
// of 11:50:00, "5:00" ends the window at 11:55:00, while "20:00" would reach 12:10:00 and so
// leaves the end at 12:00:10.
void ServerLog::set_start_and_end_tms(DateTime start_tm, const std::string& duration) {
    DateTime limit = server_end_tm_.plus_saturated(Seconds(10));
    process_start_tm_ = start_tm > server_end_tm_ ? limit : start_tm;
    process_end_tm_ = limit;
    if (!duration.empty()) {
        auto d = LogReader::parse_timedelta(duration);
        if (!d) throw ShellException("Invalid value '" + duration + "' for option -d");
        DateTime end = process_start_tm_.plus_saturated(*d);
        if (end <= server_end_tm_) process_end_tm_ = end;
    }
}

void ServerLog::set_file_stream() {
    if (search_.system_grep) {
        auto stages = LogReader::get_grep_string(search_.search_strs, file_name_, search_.is_and,
                                                 search_.is_casesensitive);
        for (const auto& s : search_.ignore_strs) {
            // Each ignored string gets a stage of its own that drops its lines from the stage
            // before. "-a" has grep treat odd bytes as text, and "-e" keeps a string that begins
            // with a dash from being read as an option.
            Argv a{"grep", "-a", "-v"};
            if (!search_.is_casesensitive) a.push_back("-i");
            a.push_back("-e");
            a.push_back(s);
            stages.push_back(std::move(a));
        }
        grep_ = std::make_unique<GrepPipeline>(stages);
        return;
    }
    // A window from the log's first line on reads from the start. A later
    // one is found by a search for its start alone: building every hour's
    // entry would probe the whole of a large log for a window at its end,
    // and the lines of its first hour before it would be read to be skipped.
    if (disordered_ || process_start_tm_ <= server_start_tm_) {
        file_stream_->seek(0);
        return;
    }
    const std::optional<int64_t> at = reader_.find_start(file_name_, process_start_tm_);
    // Out of order: only a read from the head meets every line that may lie
    // in the window, and tells of the disorder when it meets it.
    if (!at) disordered_ = true;
    file_stream_->seek(at.value_or(0));
}

// ------------------------------------------------------------ blocks

void ServerLog::keep_lines(std::string_view bytes, bool only_last) {
    // Lines are kept as pairs of offsets into the bytes, which are not copied: they stay in the
    // file handle's window or in block_.owned, and last only as long as that does.
    block_.lines.clear();
    block_.next = 0;
    if (only_last) {
        // Only the last decodable line: found from the end, the rest unread.
        size_t end = bytes.size();
        while (end > 0) {
            // The search starts two bytes before the end to step over the line's own break; the
            // test for less than 2 guards the subtraction. For "a\nb\n" the end is 4, the break
            // found is at 1, and the line starts at 2.
            size_t nl = end < 2 ? std::string_view::npos : bytes.rfind('\n', end - 2);
            size_t start = nl == std::string_view::npos ? 0 : nl + 1;
            if (is_valid_utf8(bytes.substr(start, end - start))) {
                block_.bytes = bytes.substr(start, end - start);
                block_.lines.emplace_back(0, static_cast<uint32_t>(end - start));
                return;
            }
            end = start;
        }
        block_.bytes = {};
        return;
    }
    block_.bytes = bytes;
    // Lines end at an ASCII byte, so in a block that is all UTF-8 every line is.
    const bool all_valid = is_valid_utf8(bytes);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nl = bytes.find('\n', start);
        size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
        if (all_valid || is_valid_utf8(bytes.substr(start, end - start)))
            block_.lines.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(end));
        start = end;
    }
}

// Tells whether the needle lies wholly between begin and end of the window. What is learned is
// kept as absolute file offsets, so that overlapping windows are not searched twice. This relies
// on reads that only go forward: a hit is the first one from an earlier begin, and says nothing of
// the bytes before that.
bool ServerLog::needle_in(Needle& n, std::string_view window, size_t begin, size_t end) {
    const int64_t base = file_stream_->tell();
    const int64_t b = base + static_cast<int64_t>(begin), e = base + static_cast<int64_t>(end);
    const int64_t len = static_cast<int64_t>(n.text.size());
    if (len == 0) return true;
    // A hit may lie past this block. For a block 0 to 100 in a window of 200, a needle of 5 bytes
    // found at 150 answers no now, and yes without a search for the block 100 to 200.
    if (n.hit >= b) return n.hit + len <= e;
    // The cleared range holds start positions, its end excluded. After a miss in 200 bytes, a
    // needle of 5 is cleared up to 196, exactly what a block ending at 200 asks for.
    if (n.clear_from <= b && n.clear_to >= e - len + 1) return false;
    std::string_view rest = window.substr(begin);
    const void* p = ::memmem(rest.data(), rest.size(), n.text.data(), n.text.size());
    if (p) {
        n.hit = b + (static_cast<const char*>(p) - rest.data());
        return n.hit + len <= e;
    }
    n.hit = -1;
    n.clear_from = b;
    n.clear_to = base + static_cast<int64_t>(window.size()) - len + 1;
    return false;
}

// A coarse test that saves splitting a block into lines. With several strings required, literal
// ones may be found on different lines, so a block can pass without holding a match;
// next_line_view tests each line again.
bool ServerLog::block_passes(std::string_view window, size_t end) {
    if (!search_.is_casesensitive) {
        // Tested line by line, so that "^" and "$" mean what they mean to
        // the line test and no line that test keeps is dropped here.
        std::string_view bytes = window.substr(0, end);
        size_t start = 0;
        while (start < bytes.size()) {
            size_t nl = bytes.find('\n', start);
            size_t stop = nl == std::string_view::npos ? bytes.size() : nl + 1;
            std::string_view line = bytes.substr(start, stop - start);
            if (is_valid_utf8(line) && matches_search(line)) return true;
            start = stop;
        }
        return false;
    }
    for (auto& n : needles_) {
        bool found = needle_in(n, window, 0, end);
        if (found && !search_.is_and) return true;
        if (!found && search_.is_and) return false;
    }
    return search_.is_and;
}

// Loads the next block worth reading and moves the handle past it; false at the end of the file.
// Twice the block size is looked at, and the block ends at the first line break at or after the
// block size, so no line is split between two blocks.
bool ServerLog::read_line_block() {
    const bool filtering = !search_.read_all_lines && !search_.search_strs.empty();
    size_t want = 2 * READ_BLOCK_BYTES;
    int blocks = 0;
    while (true) {
        std::string_view w = file_stream_->peek(want);
        if (w.empty()) return false;
        size_t end = w.size();
        bool at_eof = w.size() < want;
        if (w.size() > READ_BLOCK_BYTES) {
            size_t nl = w.find('\n', READ_BLOCK_BYTES);
            if (nl != std::string_view::npos) {
                end = nl + 1;
                at_eof = false;
            } else if (!at_eof) {
                // The line that crosses the size goes on past the window: its
                // end is found first, and the block is read once, whole.
                const int64_t pos = file_stream_->tell();
                w = read_long_line(pos, file_stream_->line_end_from(pos + static_cast<int64_t>(w.size())));
                end = w.size();
                at_eof = pos + static_cast<int64_t>(end) >= file_stream_->size();
            }
        }
        // Storage left from an earlier long line is given up unless this block lives in it, which
        // ends the views into it. It is reached only when the lines of the block before are used
        // up.
        if (w.data() != block_.owned.data()) block_.owned = std::string();
        ++blocks;
        // The file's last block is kept without the test; its lines are still tested one by one
        // later.
        bool keep = at_eof || !filtering || block_passes(w, end);
        // Now and then a rejected block gives up its last decodable line. next_line_view checks
        // the time before the strings, so this line lets it notice that the window is over, where
        // a search without matches would otherwise read on to the end of the file.
        bool every_nth = !keep && blocks % RETURN_REQUIRED_EVERY_NTH_BLOCK == 0;
        if (keep || every_nth) keep_lines(w.substr(0, end), every_nth);
        file_stream_->skip(end);
        if (keep || every_nth) return true;
    }
}

// Reads a line too long for the window into storage the block owns. The extra room lets next_line
// append a missing break without moving the line.
std::string_view ServerLog::read_long_line(int64_t pos, int64_t end) {
    const size_t n = static_cast<size_t>(end - pos);
    block_.owned = std::string();
    block_.owned.reserve(n + LONG_LINE_ROOM);
    block_.owned.resize(n);
    // Cut to the bytes actually read, in case the read gives fewer than asked for.
    block_.owned.resize(file_stream_->read_into(block_.owned.data(), pos, n));
    return block_.owned;
}

// ------------------------------------------------------------ lines

Step<std::string_view> ServerLog::read_line() {
    // The next line of the block in hand, as most lines are read: small
    // enough to be taken in line by next_line_view.
    if (!search_.system_grep && block_.next < block_.lines.size()) {
        auto [b, e] = block_.lines[block_.next++];
        return block_.bytes.substr(b, e - b);
    }
    return read_line_after_block();
}

// The slower half of read_line: grep's output, or the next block once the one in hand is used up.
// Lines from grep that are not valid UTF-8 are skipped, as keep_lines does for blocks.
Step<std::string_view> ServerLog::read_line_after_block() {
    if (search_.system_grep) {
        if (!grep_) return {};
        if (grep_again_) {
            grep_again_ = false;
            return std::string_view(grep_line_);
        }
        while (true) {
            auto got = grep_->read_line(search_.pacer);
            if (!got) return got.paused() ? Step<std::string_view>(pause) : Step<std::string_view>();
            if (!is_valid_utf8(*got)) continue;
            // Held in a member because the returned view points into it, and because
            // seek_back_line may ask for the same line again.
            grep_line_ = std::move(*got);
            return std::string_view(grep_line_);
        }
    }
    // A loop, since a loaded block may hold no decodable line. The pacer is asked before each
    // load, when nothing has been consumed yet, so a pause loses no line.
    while (block_.next >= block_.lines.size()) {
        if (search_.pacer && search_.pacer->due()) return pause;
        if (!read_line_block()) return {};
    }
    auto [b, e] = block_.lines[block_.next++];
    return block_.bytes.substr(b, e - b);
}

// Puts back just the line read last, and must be called before another read. Stepping back the
// index is enough, because a new block is loaded only when a further line is asked for.
void ServerLog::seek_back_line() {
    if (search_.system_grep) grep_again_ = true;
    else if (block_.next > 0) --block_.next;
}

// One loop serves both modes by stopping at the first string that settles the answer. For A and B
// on a line with A alone, "any" returns true at A, while "all" passes A and returns false at B. No
// strings match every line.
bool ServerLog::matches_search(std::string_view line) const {
    if (search_.search_strs.empty()) return true;
    const bool all = search_.is_and;
    if (search_.is_casesensitive) {
        for (const auto& s : search_.search_strs) {
            bool found = line.find(s) != std::string_view::npos;
            if (found != all) return found;
        }
        return all;
    }
    for (const auto& r : search_regex_) {
        bool found = r.search(line);
        if (found != all) return found;
    }
    return all;
}

// One ignored string is enough to drop a line, whether or not the search strings are all required.
bool ServerLog::matches_ignore(std::string_view line) const {
    if (search_.is_casesensitive) {
        for (const auto& s : search_.ignore_strs)
            if (line.find(s) != std::string_view::npos) return true;
        return false;
    }
    for (const auto& r : ignore_regex_)
        if (r.search(line)) return true;
    return false;
}

// The text between the first zone mark and the next, so that lines differing only in their leading
// time count as equal. With Z as the mark, "1Z b Z c" gives " b "; a line without the mark is
// taken whole.
std::string_view ServerLog::uniq_message(std::string_view line) {
    size_t at = line.find(TIME_ZONE);
    if (at == std::string_view::npos) return line;
    std::string_view rest = line.substr(at + TIME_ZONE.size());
    return rest.substr(0, rest.find(TIME_ZONE));
}

// Testing also records, so a line must come here once, after the other tests. A line put back for
// the next slice has not got this far and cannot become its own duplicate.
bool ServerLog::seen_before(std::string_view line) { return !seen_.insert(md5(uniq_message(line))).second; }

// Gives the time a line is treated as having, so that times never go back and never pass the log's
// last time. After a line placed at 10:05, one dated 10:03 is placed at 10:05 too. The first line
// has nothing to be compared with and is only capped.
DateTime ServerLog::placed(DateTime t) {
    const bool in_order = (!last_placed_ || t >= *last_placed_) && t <= server_end_tm_;
    if (in_order || !last_placed_) {
        last_placed_ = std::min(t, server_end_tm_);
        return *last_placed_;
    }
    return placed_out_of_order(t);
}

DateTime ServerLog::placed_out_of_order(DateTime t) {
    // The windows and slices assume times that never go back: a line that
    // breaks the order stays where it is in the file, so none is lost.
    disordered_ = true;
    if (!disorder_told_) {
        disorder_told_ = true;
        log().warning("Log file " + file_name_ + " is out of time order at the line dated " + t.str() +
                      ": such lines are taken where they stand in the file, after " + last_placed_->str() + ".");
    }
    return *last_placed_;
}

Step<TimedLine> ServerLog::next_line(std::optional<DateTime> read_start, std::optional<DateTime> read_end) {
    auto v = next_line_view(read_start, read_end);
    if (!v) return v.paused() ? Step<TimedLine>(pause) : Step<TimedLine>();
    // A long line read into storage of its own is handed over, not copied,
    // when no line can be put back into its block.
    const bool whole = !read_end && !block_.owned.empty() && v->line.data() == block_.owned.data() &&
                       v->line.size() == block_.owned.size() && block_.next >= block_.lines.size();
    if (!whole) return TimedLine{v->time, with_break(v->line)};
    TimedLine out{v->time, std::move(block_.owned)};
    if (out.line.back() != '\n') out.line += '\n';
    // The offsets and the view in the block referred to the storage just moved away, so the whole
    // block is reset.
    block_ = Block{};
    return out;
}

// The next line within the bounds that passes the search; without bounds the search's own window
// holds. Both bounds are inclusive. The view lasts until the next read.
Step<LineView> ServerLog::next_line_view(std::optional<DateTime> read_start, std::optional<DateTime> read_end) {
    if (no_lines_ || !file_stream_) return {};
    const DateTime start = read_start.value_or(process_start_tm_);
    const DateTime end = read_end.value_or(process_end_tm_);
    while (true) {
        if (search_.pacer && search_.pacer->due()) return pause;
        auto got = read_line();
        if (got.paused()) return pause;
        if (got.ended()) return {};
        std::string_view line = *got;
        // read_line gives only valid UTF-8, which parse_text_dt requires. Lines without a time of
        // their own are skipped.
        auto own = LogReader::parse_text_dt(line);
        if (!own) continue;
        const std::optional<DateTime> t = placed(*own);
        if (*t > end) {
            // With an end given, the caller is reading slice by slice, and this line belongs to a
            // later slice, whose call must meet it again.
            if (read_end) seek_back_line();
            return {};
        }
        if (*t < start) continue;
        if (!search_.read_all_lines) {
            // Under grep the stages have already applied both tests.
            if (!search_.system_grep && (!matches_search(line) || matches_ignore(line))) continue;
            if (search_.uniq && seen_before(line)) continue;
        }
        return LineView{*t, line};
    }
}

// ------------------------------------------------------------ streams

Stream<TimedRow> ServerLog::show_iterator() { return show(); }
Stream<TimedRow> ServerLog::count_iterator() { return count(); }
Stream<TimedRow> ServerLog::diff_iterator() { return diff(); }

Stream<TimedRow> ServerLog::latency_iterator() {
    LatencySettings l;
    l.hist = search_.search_strs.empty() ? std::string() : search_.search_strs.front();
    l.slice = slice_;
    // A window that begins before the log is moved up to its first line.
    l.from = std::max(process_start_tm_, server_start_tm_);
    l.end_date = process_end_tm_;
    l.bucket_count = search_.bucket_count;
    l.every_nth = search_.every_nth_bucket;
    l.rounding_time = search_.rounding_time;
    l.ns = search_.ns;
    l.relative_stats = search_.show_relative_stats;
    return LogLatency::compute_latency(*this, std::move(l));
}

Stream<TimedRow> ServerLog::show() {
    while (true) {
        auto s = next_line();
        if (s.paused()) {
            co_yield pause;
            continue;
        }
        if (s.ended()) co_return;
        TimedRow row{false, s->time, Value(std::move(s->line))};
        co_yield row;
    }
}

// Gives a row for each slice, those with a count of 0 included, and then the total. A slice that
// does not read or is not positive gives no rows at all: the loop moves on by adding it, so it has
// to be above zero.
Stream<TimedRow> ServerLog::count() {
    if (!slice_ || slice_->count() <= 0) co_return;
    const Seconds slice = *slice_;
    // The last slice is cut at the window's end. For 10:00:00 to 10:02:30 with slices of 60
    // seconds, the rows start at 10:00:00, 10:01:00 and 10:02:00, the last covering 30 seconds.
    auto capped = [&](DateTime t) { return std::min(t.plus_saturated(slice), process_end_tm_); };
    DateTime slice_start = process_start_tm_;
    DateTime slice_end = capped(slice_start);
    int64_t total = 0, current = 0;
    while (slice_start < process_end_tm_) {
        auto s = next_line(slice_start, slice_end);
        if (s.paused()) {
            co_yield pause;
            continue;
        }
        // The same slice is asked again until it ends. Its end is inclusive, so with slices of 60
        // seconds from 10:00:00 a line at 10:01:00 counts in the first.
        if (s) {
            ++current;
            continue;
        }
        TimedRow row{false, slice_start, count_row(slice_start.str(), Value(current))};
        co_yield row;
        total += current;
        current = 0;
        slice_start = slice_end;
        slice_end = capped(slice_start);
    }
    TimedRow closing{true, DateTime(), count_row(std::string(TOTAL_ROW_HEADER), Value(total))};
    co_yield closing;
}

// ------------------------------------------------------------ key-value diff

namespace {

// jumped is the number of slices moved forward to reach this one; diff uses it to tell which
// slices are to be shown.
struct Slice {
    DateTime start, end;
    int64_t jumped = 0;
};

// The slice that holds `t`, from the current one [start, end).
Slice slice_holding(DateTime start, DateTime end, Seconds slice, DateTime t) {
    if (t < end) return {start, end, 0};
    if (t < end.plus_saturated(slice)) return {end, end.plus_saturated(slice), 1};
    // Further slices are reached by division, not by stepping, and stay aligned to the start. From
    // 10:00:00 with 60 seconds, 10:03:20 is 200 seconds on, so n is 3 and the slice starts at
    // 10:03:00.
    int64_t n = t.since(start).count() / slice.count();
    DateTime s = start.plus_saturated(Seconds(n * slice.count()));
    return {s, s.plus_saturated(slice), n};
}

Value int_list(const std::vector<Int>& v) {
    List out;
    for (Int x : v) out.push_back(Value(x));
    return Value(std::move(out));
}

// The row of a shown slice with its values and the previous shown slice's,
// or none when the limit (or nothing to show) leaves it out.
std::optional<Value> closed_slice(DateTime start, const std::vector<Int>& current, const std::vector<Int>& previous,
                                  const std::optional<int64_t>& limit) {
    // Without a previous slice the values themselves stand as the difference. Otherwise only the
    // positions both have are compared: {9, 8, 1} after {5, 7} gives {4, 1}, which a limit of 4
    // shows and a limit of 5 leaves out.
    std::vector<Int> diff = current;
    if (!previous.empty()) {
        diff.resize(std::min(current.size(), previous.size()));
        for (size_t i = 0; i < diff.size(); ++i) diff[i] = current[i] - previous[i];
    }
    if (limit && std::none_of(diff.begin(), diff.end(), [&](Int d) { return d >= *limit; })) return std::nullopt;
    if (current.empty() || diff.empty()) return std::nullopt;
    const Value when(start.str());
    Map values, diffs;
    values.set(when, int_list(current));
    diffs.set(when, int_list(diff));
    Map row;
    row.set(Value("value"), Value(std::move(values)));
    row.set(Value("diff"), Value(std::move(diffs)));
    return Value(std::move(row));
}

}  // namespace

// Adds up the numbers of the last search string, the key, over each selected slice and gives them
// with the change from the selected slice before. The strings ahead of it only have to occur
// earlier in the line. Every k-th slice is selected, the sign of the setting being dropped.
Stream<TimedRow> ServerLog::diff() {
    const int64_t k = search_.every_nth_slice < 0 ? -search_.every_nth_slice : search_.every_nth_slice;
    if (!slice_ || slice_->count() <= 0 || k == 0 || search_.search_strs.empty()) co_return;
    const Seconds slice = *slice_;
    const std::vector<std::string>& strs = search_.search_strs;
    // The key's forms: a key that is not a valid expression ends the stream here.
    const KeyValueForms forms(strs.back(), !search_.is_casesensitive);
    // The in-order test respects case, -i or not.
    auto in_order = [&](std::string_view line) { return LogReader::contains_substrings_in_order(line, strs); };

    // The first line that shows the key in one of its forms fixes the form for the rest of the
    // stream.
    std::optional<TimedLine> first;
    size_t form = 0;
    while (!first) {
        auto s = next_line();
        if (s.paused()) {
            co_yield pause;
            continue;
        }
        if (s.ended()) co_return;
        if (!in_order(s->line)) continue;
        if (auto f = forms.first_form(s->line)) {
            form = *f;
            first = std::move(*s);
        }
    }
    const std::optional<std::string> writer = line_writer(first->line);
    bool several_writers = false;
    Slice current_slice{process_start_tm_, process_start_tm_.plus_saturated(slice), 0};
    if (first->time >= current_slice.end)
        current_slice = slice_holding(current_slice.start, current_slice.end, slice, first->time);
    // The place in the cycle of k slices, 0 being a selected one. With k at 3 and the first match
    // two slices in, j is 2 and nothing is gathered; one slice on, (2 + 1) % 3 is 0 and gathering
    // starts.
    int64_t j = current_slice.jumped % k;
    current_slice.end = std::min(current_slice.end, process_end_tm_);
    std::vector<Int> current, previous;
    // The search for the form has already consumed this line, so its numbers are taken here.
    if (j == 0) current = forms.numbers(form, first->line).value_or(std::vector<Int>{});

    while (true) {
        auto s = next_line();
        if (s.paused()) {
            co_yield pause;
            continue;
        }
        // next_line lets a line exactly at the window's end through; here a matching one ends the
        // stream instead.
        if (s.ended() || (in_order(s->line) && s->time >= process_end_tm_)) break;
        if (!in_order(s->line)) continue;
        // A slice is closed by the first matching line beyond it, and slices without such lines
        // get no row.
        if (s->time >= current_slice.end) {
            if (j == 0) {
                if (auto row = closed_slice(current_slice.start, current, previous, search_.upper_limit_check)) {
                    TimedRow out{false, current_slice.start, std::move(*row)};
                    co_yield out;
                }
                // The limit withholds the row only, and the slice still becomes the base of the
                // next difference. With sums 5, 6 and 20 and a limit of 10, the last is shown with
                // 14.
                previous = current;
            }
            Slice next = slice_holding(current_slice.start, current_slice.end, slice, s->time);
            j = (j + next.jumped) % k;
            current_slice = next;
            current_slice.end = std::min(current_slice.end, process_end_tm_);
            current.clear();
        }
        if (j != 0) continue;
        auto numbers = forms.numbers(form, s->line);
        if (!numbers) continue;
        if (line_writer(s->line) != writer) several_writers = true;
        if (current.empty()) {
            current = std::move(*numbers);
        } else {
            // Sums cover only the positions every line so far has had: {1, 2, 3} and {4, 5} make
            // {5, 7}.
            current.resize(std::min(current.size(), numbers->size()));
            for (size_t i = 0; i < current.size(); ++i) current[i] += (*numbers)[i];
        }
    }
    // No later line is left to close the slice still open, so it is closed here.
    if (j == 0 && !current.empty()) {
        if (auto row = closed_slice(current_slice.start, current, previous, search_.upper_limit_check)) {
            TimedRow out{false, current_slice.start, std::move(*row)};
            co_yield out;
        }
    }
    // The closing row keeps the keys of the others, but its value tells whether counted lines came
    // from a writer other than the first line's.
    Map value;
    value.set(Value("diff_end"), Value(several_writers));
    Map closing_row;
    closing_row.set(Value("value"), Value(std::move(value)));
    closing_row.set(Value("diff"), Value::empty_map());
    TimedRow closing{true, DateTime(), Value(std::move(closing_row))};
    co_yield closing;
}

}  // namespace zv::log_analyzer
