#include "lib/log_analyzer/log_handler/log_handler.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "lib/log_analyzer/log_handler/grep_pipeline.h"
#include "lib/utils/constants.h"
#include "lib/utils/log_util.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"
#include "lib/view/sheet/render/render_utils.h"
#include "lib/view/sheet/value_ops.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"

namespace zv::log_analyzer {

namespace {

Logger& log() { return get_logger("lib.log_analyzer.log_handler.log_handler"); }

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "MD5_" and the first 11 hexadecimal digits of the path's digest.
std::string path_key(const std::string& path) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(path.data(), path.size(), digest, &n, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string key = "MD5_";
    for (unsigned int i = 0; i < n && key.size() < 15; ++i) {
        key += hex[digest[i] >> 4];
        if (key.size() < 15) key += hex[digest[i] & 0xF];
    }
    return key;
}

std::optional<int64_t> whole_number(std::string_view word) {
    auto v = sheet::parse_int_text(word);
    if (!v || *v > INT64_MAX || *v < INT64_MIN) return std::nullopt;
    return static_cast<int64_t>(*v);
}

// Adds a log line with its control characters shown as in tables; tabs and
// the line break stay as they are. A plain line is added as it is, with no
// copy made on the way.
void add_visible_line(std::string& text, std::string_view line) {
    if (has_control_characters(line, LineBreaks::keep)) text += make_control_visible(line, LineBreaks::keep);
    else text.append(line);
}

// The marker of the stream at `position` (0-based): two blanks on its
// block colour; past the fifth the colours come round again.
std::string block_marker(size_t position) {
    using terminal::Style;
    static constexpr Style kColours[] = {Style::bg_green, Style::bg_magenta, Style::bg_red, Style::bg_white,
                                         Style::bg_yellow};
    return terminal::styled("  ", kColours[position % 5], terminal::Off::reset);
}

// The shape of a closing row with every leaf replaced by `leaf`.
Value shaped_like(const Value& row, const Value& leaf) {
    if (!row.is_map()) return leaf;
    Map out;
    for (const auto& [k, v] : row.as_map()) out.set(k, shaped_like(v, leaf));
    return Value(std::move(out));
}

bool empty_map(const Value& v) { return !v.is_map() || v.as_map().empty(); }

// An entry of default values only, with the times it holds and the keys given.
Value defaults_under(const Value& entry, const std::vector<Value>& keys, const Value& leaf) {
    Map out;
    const Value& times = entry.as_map().begin()->second;
    for (const auto& key : keys) {
        Map column;
        if (times.is_map())
            for (const auto& [t, v] : times.as_map()) column.set(t, leaf);
        out.set(key, Value(std::move(column)));
    }
    return Value(std::move(out));
}

// Adds the entries of `from` (a map) to the map at `into`.
void add_entries(Value& into, const Value& from) {
    if (!into.is_map()) into = Value::empty_map();
    if (!from.is_map()) return;
    for (const auto& [k, v] : from.as_map()) into.as_map().set(k, v);
}

// add_entries for a `from` that is dropped after: its entries are moved.
void move_entries(Value& into, Value& from) {
    if (!into.is_map()) into = Value::empty_map();
    if (!from.is_map()) return;
    for (auto& [k, v] : from.as_map()) into.as_map().set(std::move(k), std::move(v));
}

// Whether the map's keys are these, in this order.
bool has_keys(const Map& map, const std::vector<Value>& keys) {
    if (map.size() != keys.size()) return false;
    for (size_t i = 0; i < keys.size(); ++i)
        if (!(map.entry(i).first == keys[i])) return false;
    return true;
}

// Room for `adding` more bytes. A page of many lines grows sixteenfold at a
// step, not twofold: memory never written costs nothing, while each copy into
// a larger buffer has every page it fills mapped, which costs more than the
// copy. A step adds no more than 64 MiB, unless doubling adds more.
void make_room(std::string& text, size_t adding) {
    const size_t cap = text.capacity();
    if (cap - text.size() >= adding) return;
    const size_t grown = std::max(cap * 2, std::min(cap * 16, cap + (size_t{64} << 20)));
    text.reserve(std::max(text.size() + adding, grown));
}

// Adds a stream's line behind its marker to the page text. A page that
// starts with a plain line starts as that line itself: a long one is not
// copied.
void add_text_step(std::string& text, const std::string& prefix, Value& row) {
    if (text.empty() && row.is_text() && !has_control_characters(row.as_text(), LineBreaks::keep)) {
        row.as_text().insert(0, prefix);
        text = std::move(row.as_text());
        return;
    }
    make_room(text, prefix.size() + (row.is_text() ? row.as_text().size() : 0));
    text += prefix;
    if (row.is_text()) add_visible_line(text, row.as_text());
    else add_visible_line(text, row.str());
}

Value text_page(std::string text) {
    Map page;
    page.set(Value(SHOW_RESULT_KEY), Value(std::move(text)));
    return Value(std::move(page));
}

// Ends the external searches of the primed logs when a driver's stream
// ends or is dropped (a cancelled command leaves no grep behind).
struct SearchGuard {
    std::vector<ServerLog*> logs;
    ~SearchGuard() {
        for (auto* l : logs) l->end_search();
    }
};

}  // namespace

// ------------------------------------------------------------ registry

LogHandler::LogHandler(std::string log_path) : log_path_(std::move(log_path)) {
    auto [added, error] = add_log_files_at_path(log_path_);
    // A single file that is refused says why: the error that follows names
    // only the path.
    if (added == 0 && !error.empty() && is_regular_file(log_path_)) log().warning(error);
    else if (added == 0) log().info(error);
}

LogHandler::~LogHandler() = default;

std::pair<int, std::string> LogHandler::add_log_files_at_path(const std::string& log_path) {
    if (log_path.empty()) return {0, "No valid log file added"};
    if (is_directory(log_path)) {
        int added = 0;
        for (const auto& file : get_all_files(log_path)) {
            // Only regular files are looked at: a FIFO is never opened.
            if (!is_regular_file(file)) continue;
            if (add_log_file(file).first) {
                log().info("Added Log File " + file + ".");
                ++added;
            }
        }
        return {added, ""};
    }
    if (is_regular_file(log_path)) {
        auto [ok, error] = add_log_file(log_path);
        if (!ok) return {0, error};
        log().info("Added Log File " + log_path + ".");
        return {1, ""};
    }
    return {0, "Incorrect log file path '" + log_path + "' specified. Use add command to add log files."};
}

std::pair<bool, std::string> LogHandler::add_log_file(const std::string& path) {
    for (const auto& [key, l] : all_logs_)
        if (l->get_filename() == path) return {false, path + " is already added."};
    if (!reader_.is_server_log_file(path)) return {false, path + " is not an zorvan log file."};
    // One key per node, whatever blank followed the id in the log.
    std::string key(trim_view(reader_.get_server_node_id(path)));
    if (key.empty()) key = path_key(path);
    std::unique_ptr<ServerLog> log_file;
    try {
        log_file = std::make_unique<ServerLog>(key, path, reader_);
    } catch (const std::exception& e) {
        return {false, "Cannot read log file " + path + ": " + e.what()};
    }
    auto [it, inserted] = all_logs_.try_emplace(key);
    if (!inserted) {
        // The newest log of the node stays, whatever order the files were
        // found in: by the time of its last line, then by name.
        const ServerLog& old = *it->second;
        const std::string& old_path = old.get_filename();
        const DateTime new_end = log_file->server_end_tm(), old_end = old.server_end_tm();
        const bool newer = std::tie(new_end, old_path) > std::tie(old_end, path);
        if (!newer) {
            log().warning("Log file " + path + " names the same node " + key + " as " + old_path +
                          ", which is newer and stays.");
            log_file->destroy();
            selected_logs_.insert(key);
            return {true, ""};
        }
        log().warning("Log file " + path + " names the same node " + key + " as " + old_path +
                      ", which it replaces.");
        it->second->destroy();
    }
    it->second = std::move(log_file);
    selected_logs_.insert(key);
    return {true, ""};
}

std::map<std::string, std::string> LogHandler::get_log_files(bool all_list) const {
    std::map<std::string, std::string> out;
    for (const auto& [key, l] : all_logs_)
        if (all_list || selected_logs_.count(key)) out[key] = l->get_filename();
    return out;
}

std::vector<ServerLog*> LogHandler::get_logs_by_index(const std::vector<int64_t>& indices) const {
    std::vector<ServerLog*> logs;
    if (indices.empty()) {
        for (const auto& key : selected_logs_) logs.push_back(all_logs_.at(key).get());
        return logs;
    }
    std::vector<ServerLog*> numbered;
    for (const auto& [key, l] : all_logs_) numbered.push_back(l.get());
    for (int64_t i : indices)
        if (i >= 1 && i <= static_cast<int64_t>(numbered.size())) logs.push_back(numbered[static_cast<size_t>(i - 1)]);
    return logs;
}

std::optional<size_t> LogHandler::select_logs_by_index(const Words& indices) {
    if (indices.empty()) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& [key, l] : all_logs_) keys.push_back(key);
    std::set<std::string> picked;
    if (std::find(indices.begin(), indices.end(), "all") != indices.end()) {
        picked.insert(keys.begin(), keys.end());
    } else {
        for (const auto& word : indices) {
            auto n = whole_number(word);
            if (n && *n >= 1 && *n <= static_cast<int64_t>(keys.size())) picked.insert(keys[static_cast<size_t>(*n - 1)]);
        }
    }
    selected_logs_ = std::move(picked);
    if (selected_logs_.empty()) throw LogHandlerException("No log files selected.");
    return selected_logs_.size();
}

void LogHandler::remove_logs_by_index(const Words& indices) {
    if (indices.empty()) return;
    std::vector<std::string> keys;
    for (const auto& [key, l] : all_logs_) keys.push_back(key);
    auto remove = [&](const std::string& key) {
        auto it = all_logs_.find(key);
        if (it == all_logs_.end()) return;
        log().info("Removed Log File " + it->second->get_filename() + ".");
        it->second->destroy();
        all_logs_.erase(it);
        selected_logs_.erase(key);
    };
    if (std::find(indices.begin(), indices.end(), "all") != indices.end()) {
        for (const auto& key : keys) remove(key);
        return;
    }
    for (const auto& word : indices) {
        auto n = whole_number(word);
        std::string reason;
        if (!n) reason = "'" + word + "' is not a whole number";
        else if (*n < 1 || *n > static_cast<int64_t>(keys.size()))
            reason = keys.empty() ? "no log is added" : "log numbers are 1 to " + std::to_string(keys.size());
        if (!reason.empty())
            throw LogHandlerException("Ignoring remove operation for index " + word + ". Error: " + reason);
        remove(keys[static_cast<size_t>(*n - 1)]);
    }
}

// ------------------------------------------------------------ drivers

DateTime LogHandler::window_start(const std::vector<ServerLog*>& logs, const std::string& start_tm_arg) {
    // An argument that does not read fails the same way for every log: it is
    // told once.
    DateTime start = logs.front()->get_start_tm(start_tm_arg);
    for (auto* l : logs) start = std::min(start, l->get_start_tm(start_tm_arg, false));
    return start;
}

std::vector<NamedStream> LogHandler::prime(const std::vector<ServerLog*>& logs, const LogSearch& search,
                                           Stream<TimedRow> (ServerLog::*stream)()) {
    std::vector<NamedStream> streams;
    for (auto* l : logs) {
        LogSearch s = search;
        s.pacer = &pacer_;
        l->set_input(std::move(s));
    }
    for (auto* l : logs) {
        bool taken = std::any_of(streams.begin(), streams.end(),
                                 [&](const NamedStream& n) { return n.name == l->display_name(); });
        if (!taken) streams.push_back(NamedStream{l->display_name(), (l->*stream)()});
    }
    return streams;
}

namespace {

LogSearch grep_search(const GrepOptions& o, DateTime start) {
    LogSearch s;
    s.search_strs = o.search_strs;
    s.ignore_strs = o.ignore_strs;
    s.is_and = o.is_and;
    s.is_casesensitive = o.is_casesensitive;
    s.start_tm = start;
    s.duration = o.duration_arg;
    s.system_grep = o.system_grep;
    s.uniq = o.uniq;
    return s;
}

}  // namespace

Stream<Value> LogHandler::drive(std::vector<ServerLog*> logs, std::function<Stream<Value>()> build, Failures failures) {
    const bool quiet = failures == Failures::EndQuietly;
    pacer_.restart();
    SearchGuard guard{logs};
    Stream<Value> pages;
    try {
        pages = build();
    } catch (const ExternalSearchError&) {
        throw;
    } catch (const std::exception& e) {
        if (!quiet) throw;
        log().debug(std::string("Search ended: ") + e.what());
        co_return;
    }
    while (true) {
        Step<Value> page;
        try {
            page = pages.next();
        } catch (const ExternalSearchError&) {
            throw;  // a search that could not run is no quiet end, whatever the command
        } catch (const std::exception& e) {
            if (!quiet) throw;
            log().debug(std::string("Search ended: ") + e.what());
            co_return;
        }
        if (page.paused()) {
            co_yield pause;
            pacer_.restart();
            continue;
        }
        if (page.ended()) co_return;
        co_yield *page;
    }
}

Stream<Value> LogHandler::grep(std::vector<ServerLog*> logs, GrepOptions options) {
    if (logs.empty() || options.search_strs.empty()) return {};
    auto build = [this, logs, options] {
        LogSearch search = grep_search(options, window_start(logs, options.start_tm_arg));
        return merge_text(prime(logs, search, &ServerLog::show_iterator), options.output_page_size);
    };
    return drive(logs, build, Failures::Raise);
}

Stream<Value> LogHandler::grep_count(std::vector<ServerLog*> logs, GrepOptions options) {
    if (logs.empty() || options.search_strs.empty()) return {};
    auto build = [this, logs, options] {
        LogSearch search = grep_search(options, window_start(logs, options.start_tm_arg));
        search.slice_duration = options.slice_duration;
        return merge_table(prime(logs, search, &ServerLog::count_iterator), options.output_page_size, Value(0));
    };
    return drive(logs, build, Failures::EndQuietly);
}

Stream<Value> LogHandler::grep_diff(std::vector<ServerLog*> logs, DiffOptions options) {
    if (logs.empty() || options.search_strs.empty()) return {};
    auto build = [this, logs, options] {
        LogSearch search;
        search.search_strs = options.search_strs;
        search.is_and = true;
        search.is_casesensitive = options.is_casesensitive;
        search.start_tm = window_start(logs, options.start_tm_arg);
        search.duration = options.duration_arg;
        search.slice_duration = options.slice_duration;
        search.every_nth_slice = options.every_nth_slice;
        search.upper_limit_check = options.upper_limit_check;
        return merge_table(prime(logs, search, &ServerLog::diff_iterator), options.output_page_size,
                           Value::empty_list());
    };
    return drive(logs, build, Failures::EndQuietly);
}

Stream<Value> LogHandler::loglatency(std::vector<ServerLog*> logs, LatencyOptions options) {
    if (logs.empty() || options.hist.empty()) return {};
    auto build = [this, logs, options] {
        LogSearch search;
        search.search_strs = {options.hist};
        search.start_tm = window_start(logs, options.start_tm_arg);
        search.duration = options.duration_arg;
        search.slice_duration = options.slice_duration;
        search.bucket_count = options.bucket_count;
        search.every_nth_bucket = options.every_nth_bucket;
        search.read_all_lines = true;
        search.rounding_time = options.rounding_time;
        search.ns = options.ns;
        search.show_relative_stats = options.show_relative_stats;
        return merge_table(prime(logs, search, &ServerLog::latency_iterator), options.output_page_size,
                           Value::empty_list());
    };
    return drive(logs, build, Failures::EndQuietly);
}

// ------------------------------------------------------------ merge

namespace {

struct MergeSource {
    NamedStream named;
    std::optional<TimedRow> current;
    std::optional<Value> closing;
};

// Takes the source's next pair into `current` or `closing`, showing a row to
// the page builder first; a stream that fails or ends is done. Returns false
// when it asks for a pause.
template <class Builder>
bool take_next(MergeSource& s, size_t index, Builder& builder) {
    s.current.reset();
    Step<TimedRow> step;
    try {
        step = s.named.stream.next();
    } catch (const ExternalSearchError&) {
        throw;  // grep could not search: the user is told why
    } catch (const std::exception& e) {
        log().debug("Stream of " + s.named.name + " failed: " + e.what());
        return true;
    }
    if (step.paused()) return false;
    if (step.ended()) return true;
    if (step->closing) {
        s.closing = std::move(step->row);
        return true;
    }
    builder.saw(index, *step);
    s.current = std::move(*step);
    return true;
}

std::optional<DateTime> earliest(const std::vector<MergeSource>& sources) {
    std::optional<DateTime> t;
    for (const auto& s : sources)
        if (s.current && (!t || s.current->time < *t)) t = s.current->time;
    return t;
}

// The k-way merge by time: each step visits the sources in ascending display
// name, handing the builder the rows at the step's time and the sources
// without one; every `page_size` steps, and once at the end, it yields the
// builder's page. The builder is a template argument so that a step costs no
// indirect call on a log of millions of lines.
template <class Builder>
Stream<Value> merge_by_time(std::vector<NamedStream> streams, int64_t page_size, Builder builder) {
    std::vector<MergeSource> sources;
    for (auto& s : streams) sources.push_back(MergeSource{std::move(s), std::nullopt, std::nullopt});
    std::vector<size_t> by_name(sources.size());
    std::iota(by_name.begin(), by_name.end(), 0);
    std::sort(by_name.begin(), by_name.end(),
              [&](size_t a, size_t b) { return sources[a].named.name < sources[b].named.name; });
    builder.start(sources);
    for (size_t i = 0; i < sources.size(); ++i)
        while (!take_next(sources[i], i, builder)) co_yield pause;

    int64_t steps = 0;
    std::vector<bool> in_step(sources.size());
    while (const std::optional<DateTime> t = earliest(sources)) {
        for (size_t i = 0; i < sources.size(); ++i) in_step[i] = sources[i].current && sources[i].current->time == *t;
        // Written only for a source without a row at this time: one log
        // never needs it, whatever its number of lines.
        std::string time_text;
        for (size_t i : by_name) {
            if (!in_step[i]) {
                if (time_text.empty()) time_text = t->str();
                builder.fill(i, sources[i], time_text);
                continue;
            }
            builder.add(i, sources[i]);
            while (!take_next(sources[i], i, builder)) co_yield pause;
        }
        if (++steps == page_size) {
            Value done = builder.page();
            co_yield done;
            steps = 0;
        }
    }
    Value last = builder.last(sources);
    co_yield last;
}

// Pages of the lines behind each log's coloured marker.
class TextPages {
public:
    void start(const std::vector<MergeSource>& sources) {
        for (size_t i = 0; i < sources.size(); ++i) prefixes_.push_back(block_marker(i) + sources[i].named.name + "::");
    }
    void saw(size_t, const TimedRow&) {}
    void fill(size_t, const MergeSource&, const std::string&) {}
    void add(size_t i, MergeSource& s) { add_text_step(text_, prefixes_[i], s.current->row); }
    Value page() {
        Value done = text_page(std::move(text_));
        text_.clear();
        return done;
    }
    Value last(const std::vector<MergeSource>&) { return text_page(std::move(text_)); }

private:
    std::vector<std::string> prefixes_;  // each log's marker and name
    std::string text_;
};

// Pages {name: {row key: {time: value}}}, the default value standing where a
// log has no row at a step's time, the closing rows added to the last page.
class TablePages {
public:
    explicit TablePages(Value default_value) : default_value_(std::move(default_value)) {}

    void start(const std::vector<MergeSource>& sources) {
        for (const auto& s : sources) names_.push_back(Value(s.named.name));
        slots_.resize(sources.size());
        fresh_page();
    }
    void saw(size_t i, const TimedRow& row) {
        Slot& slot = slots_[i];
        if (row.columns) {
            if (slot.columns != row.columns) {
                slot.columns = row.columns;
                slot.keys = *row.columns;
            }
        } else {
            if (!row.row.is_map()) return;
            // A log's rows have the same keys, row after row.
            if (!has_keys(row.row.as_map(), slot.keys)) slot.keys = row.row.as_map().keys();
        }
        if (!keys_fixed_) row_keys_ = slot.keys;
        keys_fixed_ = true;
    }
    void fill(size_t i, const MergeSource&, const std::string& time_text) {
        Value& entry = page_[names_[i]];
        const std::vector<Value>& keys = slots_[i].keys.empty() ? row_keys_ : slots_[i].keys;
        for (const auto& key : keys) entry[key][Value(time_text)] = default_value_;
    }
    void add(size_t i, MergeSource& s) {
        Slot& slot = slots_[i];
        Value& entry = page_[names_[i]];
        // Times filled before its first row stand under the first log's
        // keys: they move under its own.
        if (!slot.placed && !empty_map(entry) && slot.keys != row_keys_)
            entry = defaults_under(entry, slot.keys, default_value_);
        slot.placed = true;
        if (s.current->columns) {
            add_cells(entry, *s.current);
            return;
        }
        Value& row = s.current->row;
        if (empty_map(entry)) {
            entry = std::move(row);
        } else if (row.is_map()) {
            // The row's keys are the slot's, in its order; the row is dropped after.
            for (auto& [key, times] : row.as_map()) move_entries(entry[key], times);
        } else {
            for (const auto& key : slot.keys) add_entries(entry[key], Value());
        }
    }
    Value page() {
        Value done(std::move(page_));
        fresh_page();
        return done;
    }
    Value last(const std::vector<MergeSource>& sources) {
        add_closing_rows(sources);
        return Value(std::move(page_));
    }

private:
    struct Slot {
        // The row keys of its last row: a log's histogram columns carry its
        // own unit, which another log's may not share.
        std::vector<Value> keys;
        std::shared_ptr<const std::vector<Value>> columns;  // of its last row of cells
        bool placed = false;  // a row of its own is in a page
    };

    // A row of cells into the log's entry: each cell under its column at the
    // row's time, a column without one there as an empty map; the row is
    // dropped after.
    static void add_cells(Value& entry, TimedRow& row) {
        const Value when(row.time.str());
        const std::vector<Value>& columns = *row.columns;
        for (size_t k = 0; k < columns.size(); ++k) {
            Value& times = entry[columns[k]];
            if (!times.is_map()) times = Value::empty_map();
            if (!row.cells[k].is_none()) times.as_map().set(when, std::move(row.cells[k]));
        }
    }

    void fresh_page() {
        page_ = Map();
        for (const auto& name : names_) page_.set(name, Value::empty_map());
    }
    void add_closing_rows(const std::vector<MergeSource>& sources) {
        const Value* first_closing = nullptr;
        for (const auto& s : sources)
            if (s.closing && !empty_map(*s.closing)) {
                first_closing = &*s.closing;
                break;
            }
        if (!first_closing) return;
        const Value filler = shaped_like(*first_closing, default_value_);
        for (size_t i = 0; i < sources.size(); ++i) {
            const MergeSource& s = sources[i];
            const Value& closing = s.closing && !empty_map(*s.closing) ? *s.closing : filler;
            Value& entry = page_[names_[i]];
            if (empty_map(entry)) {
                entry = closing;
                continue;
            }
            for (const auto& [key, inner] : closing.as_map()) {
                Value& slot = entry[key];
                if (empty_map(slot)) slot = inner;
                else add_entries(slot, inner);
            }
        }
    }

    Value default_value_;
    std::vector<Value> names_;
    std::vector<Slot> slots_;
    std::vector<Value> row_keys_;
    bool keys_fixed_ = false;
    Map page_;
};

}  // namespace

Stream<Value> LogHandler::merge_text(std::vector<NamedStream> streams, int64_t page_size) {
    return merge_by_time(std::move(streams), page_size, TextPages());
}

Stream<Value> LogHandler::merge_table(std::vector<NamedStream> streams, int64_t page_size, Value default_value) {
    return merge_by_time(std::move(streams), page_size, TablePages(std::move(default_value)));
}

}  // namespace zv::log_analyzer
