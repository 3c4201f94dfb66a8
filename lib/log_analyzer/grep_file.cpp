/*
 * Runs the four log searches, from typed words to printed pages. A command controller makes a
 * GrepFile child and calls the method its member pointer names. That method turns the words into a
 * LogSearchRequest, picks the logs, copies the request into the options of a LogHandler search and
 * hands the resulting stream to print_pages, which passes finished pages to the view and gives the
 * event loop a turn at a pause. Words are read before logs are looked up, so a mistyped option
 * throws before a search starts. The help texts repeat the parser's defaults by hand, so the two
 * must be changed together.
 */
#include "lib/log_analyzer/grep_file.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/log_analyzer_view.h"
#include "lib/view/sheet/value_ops.h"

namespace zv {

using log_analyzer::DiffOptions;
using log_analyzer::GrepOptions;
using log_analyzer::LatencyOptions;
using log_analyzer::ServerLog;
using log_analyzer::Stream;

namespace {

Logger& log() { return get_logger("lib.log_analyzer.grep_file"); }

enum class Kind { Strings, Ignore, Flag, Value };

// The parser asks this map whether an option takes the next word as its value. An option added to
// a set in options_of needs an entry here too, or the at() lookup throws std::out_of_range instead
// of a ShellException.
const std::map<std::string, Kind>& kinds() {
    static const std::map<std::string, Kind> k = {
        {"-s", Kind::Strings}, {"-v", Kind::Ignore}, {"-a", Kind::Flag}, {"-i", Kind::Flag},
        {"-u", Kind::Flag},    {"-sg", Kind::Flag},  {"-o", Kind::Flag}, {"--relative-stats", Kind::Flag},
        {"-f", Kind::Value},   {"-d", Kind::Value},  {"-t", Kind::Value}, {"-k", Kind::Value},
        {"-l", Kind::Value},   {"-h", Kind::Value},  {"-N", Kind::Value}, {"-b", Kind::Value},
        {"-e", Kind::Value},   {"-n", Kind::Value},  {"-p", Kind::Value}, {"-r", Kind::Value}};
    return k;
}

// A word outside the command's set is not an error in itself: while a string list is open it
// becomes one more string. Grep has no -t, so "-s a -t 5" searches for a, -t and 5, while "-t 5"
// alone throws.
const std::set<std::string>& options_of(LogSearchCommand command) {
    static const std::set<std::string> grep = {"-s", "-a", "-v", "-i", "-u", "-sg", "-f", "-d", "-n", "-p"};
    static const std::set<std::string> count = {"-s", "-a", "-v", "-i", "-u", "-sg", "-f", "-d", "-t", "-n", "-p", "-r"};
    static const std::set<std::string> diff = {"-s", "-i", "-f", "-d", "-t", "-k", "-l", "-n", "-p", "-r"};
    static const std::set<std::string> histogram = {"-f", "-d", "-t", "-h", "-N", "-b", "-e",
                                                    "-o", "--relative-stats", "-n", "-p", "-r"};
    switch (command) {
        case LogSearchCommand::Grep: return grep;
        case LogSearchCommand::Count: return count;
        case LogSearchCommand::Diff: return diff;
        case LogSearchCommand::Histogram: return histogram;
    }
    return grep;
}

std::string command_word(LogSearchCommand command) {
    switch (command) {
        case LogSearchCommand::Grep: return "grep";
        case LogSearchCommand::Count: return "count";
        case LogSearchCommand::Diff: return "diff";
        case LogSearchCommand::Histogram: return "histogram";
    }
    return "grep";
}

// Kept as text because -t also takes forms such as 1:00:00. Grep has no -t, so its request carries
// the "10" unchanged.
std::string default_slice(LogSearchCommand command) { return command == LogSearchCommand::Count ? "600" : "10"; }

std::optional<int64_t> whole_number(const std::string& text) {
    auto v = sheet::parse_int_text(text);
    // Both limits are checked before the cast, so a number that does not fit gives none instead of
    // a wrapped value: 9223372036854775808, one past the top, is refused.
    if (!v || *v > INT64_MAX || *v < INT64_MIN) return std::nullopt;
    return static_cast<int64_t>(*v);
}

// "-n 1,2,5": the numbers, or none when any part is not a whole number.
std::vector<int64_t> log_numbers(const std::string& text) {
    std::vector<int64_t> numbers;
    for (const auto& part : split(text, ",")) {
        auto n = whole_number(part);
        // Numbers read before the bad part are dropped too: "1,x,5" gives an empty list, which a
        // request takes as no -n at all, meaning the selected logs.
        if (!n) return {};
        numbers.push_back(*n);
    }
    return numbers;
}

// Hands the event loop back for a moment; a cancelled command (Ctrl-C)
// ends here, and the streams it leaves behind end their searches.
asio::awaitable<void> yield_to_loop() {
    auto executor = co_await asio::this_coro::executor;
    // Posting puts the rest of this coroutine back in the executor's queue, so waiting handlers,
    // such as one that cancels the command, get a chance to run before the state is read below.
    co_await asio::post(executor, asio::use_awaitable);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw std::system_error(std::make_error_code(std::errc::operation_canceled));
}

// Prints every page that is not empty as it comes, numbered from 1; a
// printer answering false stops the output.
asio::awaitable<void> print_pages(Stream<Value> pages, std::function<bool(const Value&, int)> print) {
    int number = 0;
    while (true) {
        auto page = pages.next();
        // A result is one of three things: a pause, the end or a page. The page is touched only
        // after the first two are ruled out. A pause is also the one place where a cancelled
        // command is noticed.
        if (page.paused()) {
            co_await yield_to_loop();
            continue;
        }
        if (page.ended()) break;
        // Skipped before the number is raised, so empty pages leave no gap: a full, an empty and a
        // full page are printed as pages 1 and 2.
        if (!page->is_map() || page->as_map().empty()) continue;
        if (!print(*page, ++number)) break;
    }
}

std::vector<ServerLog*> chosen_logs(log_analyzer::LogHandler& handler, const LogSearchRequest& r,
                                    std::string_view none_message) {
    auto logs = handler.get_logs_by_index(r.nodes);
    // The user is told here, so callers just return an empty result when the list comes back
    // empty.
    if (logs.empty()) log().info(none_message);
    return logs;
}

// Shared by grep and count. The options -v, -a, -u and -sg exist for these two commands alone,
// which is why diff and histogram fill option structs of their own.
GrepOptions grep_options(const LogSearchRequest& r) {
    GrepOptions o;
    o.search_strs = r.search_strs;
    o.ignore_strs = r.ignore_strs;
    o.is_and = r.is_and;
    // The request records the wish to ignore case and the search wants the opposite, so the flag
    // is turned round here, as it is in do_diff.
    o.is_casesensitive = !r.ignore_case;
    o.start_tm_arg = r.start_tm;
    o.duration_arg = r.duration;
    o.uniq = r.uniq;
    o.output_page_size = r.page_size;
    o.system_grep = r.system_grep;
    o.slice_duration = r.slice;
    return o;
}

constexpr std::string_view kNoLogs = "No log files added. Use add command to add log files.";

}  // namespace

// Each word is either an option of this command or a string for the list opened by the last -s or
// -v. With "-s a b -v c -i" for grep, a and b are searched for, c is ignored and case does not
// matter. A repeated -s adds to its list, while a repeated value option overwrites: "-n 1 -n 2"
// leaves node 2.
LogSearchRequest read_search_options(LogSearchCommand command, const std::vector<std::string>& words) {
    // The help named is the one of the command typed: there is no "help log".
    if (words.empty())
        throw ShellException(command == LogSearchCommand::Histogram
                                 ? "Could not understand latency request, see 'help histogram'"
                                 : "Could not understand log request, see 'help " + command_word(command) + "'");
    const auto& options = options_of(command);
    LogSearchRequest r;
    r.slice = default_slice(command);
    const std::string all = join(words, " ");

    std::vector<std::string>* list = nullptr;  // the string list being read
    const size_t n = words.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& w = words[i];
        // -l is an option only when a word follows it.
        bool is_option = options.count(w) && !(w == "-l" && i + 1 >= n);
        // Without an open list a plain word has nowhere to go and is refused. A final -l in diff
        // also comes through here: "-s a -l" searches for a and -l.
        if (!is_option) {
            if (!list) throw ShellException("Do not understand '" + w + "' in '" + all + "'");
            list->push_back(strip_string(w));
            continue;
        }
        // Any option closes the open list, flags included. In "-s a -i b" the b therefore throws;
        // a second -s would be needed before it.
        list = nullptr;
        std::optional<std::string> value;
        // The next word is taken even if it looks like an option: "-f -s x" sets the start time to
        // "-s", and x then throws because no list is open. When the option is the last word, value
        // stays empty, and the branches below decide whether that is an error.
        if (kinds().at(w) == Kind::Value && i + 1 < n) value = strip_string(words[++i]);
        // For options that cannot do without a value. The reference points into this round's
        // value, so the branches copy it into the request.
        auto required = [&]() -> const std::string& {
            if (!value) throw ShellException("Missing value for option " + w);
            return *value;
        };
        auto number = [&]() {
            auto v = whole_number(required());
            // The value can be read here without a check, since required() has already thrown if
            // there was none.
            if (!v) throw ShellException("Invalid value '" + *value + "' for option " + w);
            return *v;
        };
        if (w == "-s") {
            if (command == LogSearchCommand::Diff) {
                // The key comes first, whatever it looks like; "-s" last
                // drops what was gathered.
                if (i + 1 >= n) {
                    r.search_strs.clear();
                    continue;
                }
                // Taken without the option test, so diff can search for a key such as -t: "-s -t
                // -t 60" looks for "-t" in slices of 60. Words after the key go through the usual
                // test.
                r.search_strs.push_back(strip_string(words[++i]));
            }
            list = &r.search_strs;
        } else if (w == "-v") {
            list = &r.ignore_strs;
        } else if (w == "-a") {
            r.is_and = true;
        } else if (w == "-i") {
            r.ignore_case = true;
        } else if (w == "-u") {
            r.uniq = true;
        } else if (w == "-sg") {
            r.system_grep = true;
        } else if (w == "-o") {
            r.rounding_time = false;
        } else if (w == "--relative-stats") {
            r.relative_stats = true;
        } else if (w == "-f") {
            r.start_tm = required();
        } else if (w == "-d") {
            r.duration = required();
        } else if (w == "-t") {
            r.slice = required();
        } else if (w == "-h") {
            r.histogram = required();
        } else if (w == "-N") {
            // A final -N has no value and leaves the namespace unset, the same as not giving the
            // option.
            r.ns = value;
        } else if (w == "-k") {
            r.every_nth_slice = number();
        } else if (w == "-l") {
            r.upper_limit = number();
        } else if (w == "-b") {
            r.bucket_count = number();
        } else if (w == "-e") {
            r.every_nth_bucket = number();
        } else if (w == "-n") {
            // Unlike the options that call required(), a missing or unreadable value is no error
            // here: the list is left empty, which stands for the selected logs.
            r.nodes = value ? log_numbers(*value) : std::vector<int64_t>{};
        } else if (w == "-p") {
            // Both a missing value and one that is not a whole number end in a warning and the
            // default, so a bad -p or -r does not stop the search, while a bad -k, -l, -b or -e
            // throws.
            auto v = value ? whole_number(*value) : std::nullopt;
            if (!v) log().warning("Wrong output page size, setting default value");
            r.page_size = v.value_or(10);
        } else if (w == "-r") {
            auto v = value ? whole_number(*value) : std::nullopt;
            if (!v) log().warning("Wrong output title repetition value, setting default value");
            r.title_every_nth = v.value_or(0);
        }
    }
    return r;
}

// Repeats must survive the modifier parsing, because position gives a word its meaning: in "-b 3
// -e 3" the second 3 is a value of its own. Empty words are passed on as they are, so that
// read_search_options raises its error for an empty command.
LogSearchRequest GrepFile::read(LogSearchCommand command, const Words& words) const {
    auto mods = parse_modifiers(words, true);
    return read_search_options(command, words.empty() ? words : mods["line"]);
}

asio::awaitable<CommandResult> GrepFile::do_show(Words words) {
    LogSearchRequest r = read(LogSearchCommand::Grep, words);
    // No search strings means nothing to do: the command ends without output, before the logs are
    // looked up.
    if (r.search_strs.empty()) co_return CommandResult();
    auto logs = chosen_logs(handler(), r, kNoLogs);
    if (logs.empty()) co_return CommandResult();
    auto pages = log_handler()->grep(std::move(logs), grep_options(r));
    // Named first: no call object is built inside a co_await.
    std::function<bool(const Value&, int)> print = [](const Value& page, int) {
        // Grep pages carry their finished text under this one key, unlike the other searches,
        // whose whole page is handed to the view as a table.
        const Value& text = page.get(Value(SHOW_RESULT_KEY));
        if (text.is_text()) LogAnalyzerView::show_grep("", text.as_text());  // no copy of a page of long lines
        else LogAnalyzerView::show_grep("", text.str());
        return true;
    };
    co_await print_pages(std::move(pages), std::move(print));
    co_return CommandResult();
}

asio::awaitable<CommandResult> GrepFile::do_count(Words words) {
    LogSearchRequest r = read(LogSearchCommand::Count, words);
    if (r.search_strs.empty()) co_return CommandResult();
    auto logs = chosen_logs(handler(), r, kNoLogs);
    if (logs.empty()) co_return CommandResult();
    auto pages = log_handler()->grep_count(std::move(logs), grep_options(r));
    const int repeat = static_cast<int>(r.title_every_nth);
    std::function<bool(const Value&, int)> print = [repeat](const Value& page, int number) {
        // The page number comes from print_pages, so the title counts printed pages: the first
        // reads "cluster (Page-1)".
        LogAnalyzerView::show_grep_count("cluster (Page-" + std::to_string(number) + ")", page, repeat);
        return true;
    };
    co_await print_pages(std::move(pages), std::move(print));
    co_return CommandResult();
}

// Works like do_count, but the strings are ordered context rather than alternatives: the last one
// is the key whose values are compared, and those before it narrow the lines.
asio::awaitable<CommandResult> GrepFile::do_diff(Words words) {
    LogSearchRequest r = read(LogSearchCommand::Diff, words);
    if (r.search_strs.empty()) co_return CommandResult();
    auto logs = chosen_logs(handler(), r, kNoLogs);
    if (logs.empty()) co_return CommandResult();
    DiffOptions o;
    o.search_strs = r.search_strs;
    o.is_casesensitive = !r.ignore_case;
    o.start_tm_arg = r.start_tm;
    o.duration_arg = r.duration;
    o.slice_duration = r.slice;
    o.every_nth_slice = r.every_nth_slice;
    // Stays unset without -l, which is not the same as a limit of 0.
    o.upper_limit_check = r.upper_limit;
    o.output_page_size = r.page_size;
    // back() needs a non-empty list, which the early return above ensures. For "-s test 'avail
    // pct'" the title reads "avail pct Diff (Page-1)".
    const std::string key = r.search_strs.back();
    const int repeat = static_cast<int>(r.title_every_nth);
    auto pages = log_handler()->grep_diff(std::move(logs), o);
    std::function<bool(const Value&, int)> print = [key, repeat](const Value& page, int number) {
        LogAnalyzerView::show_grep_diff(key + " Diff (Page-" + std::to_string(number) + ")", page, repeat);
        return true;
    };
    co_await print_pages(std::move(pages), std::move(print));
    co_return CommandResult();
}

asio::awaitable<CommandResult> GrepFile::do_latency(Words words) {
    LogSearchRequest r = read(LogSearchCommand::Histogram, words);
    // Histogram has no -s; the name given with -h is what makes the command run. Without it the
    // command ends quietly, as the others do without search strings, and the dereferences of
    // r.histogram below rely on this check.
    if (!r.histogram) co_return CommandResult();
    auto logs = chosen_logs(handler(), r, "No log files added. Use 'add /path/to/log' command to add log files.");
    if (logs.empty()) co_return CommandResult();
    LatencyOptions o;
    o.hist = *r.histogram;
    o.start_tm_arg = r.start_tm;
    o.duration_arg = r.duration;
    o.slice_duration = r.slice;
    o.bucket_count = r.bucket_count;
    o.every_nth_bucket = r.every_nth_bucket;
    o.rounding_time = r.rounding_time;
    o.output_page_size = r.page_size;
    o.ns = r.ns;
    o.show_relative_stats = r.relative_stats;
    // With -N test and -h read the pages are titled "test - read Latency (Page-1)"; without -N the
    // title starts at "read".
    const std::string name = (r.ns ? *r.ns + " - " : std::string()) + *r.histogram;
    const int repeat = static_cast<int>(r.title_every_nth);
    auto pages = log_handler()->loglatency(std::move(logs), o);
    std::function<bool(const Value&, int)> print = [name, repeat](const Value& page, int number) {
        // The view's answer is passed on here, so it can end the output early by returning false.
        // The printers of the other three commands always return true.
        return LogAnalyzerView::show_log_latency(name + " Latency (Page-" + std::to_string(number) + ")", page, repeat);
    };
    co_await print_pages(std::move(pages), std::move(print));
    co_return CommandResult();
}

// ------------------------------------------------------------ controllers

namespace {

// The help entries in these functions are built on first use and then shared by the commands that
// word the option alike. Options whose text or default differs are written out in the constructors
// below.
const ModifierHelp& help_a() {
    static const ModifierHelp h(
        "-a", "Set 'AND'ing of search strings (provided with -s): Finding lines with all search strings in it. Default "
              "is 'OR'ing: Finding lines with at least one search string in it.");
    return h;
}
const ModifierHelp& help_v() {
    static const ModifierHelp h("-v", "Non-matching strings (space separated).");
    return h;
}
const ModifierHelp& help_u() {
    static const ModifierHelp h("-u", "Set to find unique lines.");
    return h;
}
const ModifierHelp& help_d() {
    static const ModifierHelp h("-d", "Maximum time period to analyze. May use the following formats: 3600 or 1:00:00.");
    return h;
}
// Plain text rather than a finished entry, because count adds a full stop to it.
const std::string& from_help() {
    static const std::string text =
        "Log time from which to analyze. May use the following formats: 'Sep 22 2011 22:40:14', -3600, or '-1:00:00'";
    return text;
}
// Starts in the middle of a phrase: the caller puts "Comma-" or "Comma " in front, so the text
// makes no sense alone.
const std::string& nodes_help() {
    static const std::string text =
        "separated node numbers. You can get these numbers by the list command. Example: -n '1,2,5'. If not set, "
        "then runs on all server logs in the selected list.";
    return text;
}

}  // namespace

// The member pointer is the one thing that ties a command to its search. It must go with the
// matching LogSearchCommand, which the GrepFile method names itself when it reads the words.
SearchController::SearchController(Run run, CommandHelp help) : run_(run) { set_help(std::move(help)); }

asio::awaitable<CommandResult> SearchController::_do_default(Words words) {
    auto grep = make_child<GrepFile>();
    // Awaited here rather than returned, so that the local grep outlives the method running on it.
    // The inner parentheses are needed because a call binds tighter than a member pointer access.
    co_return co_await ((*grep).*run_)(std::move(words));
}

// The defaults shown, "head" and "10", repeat the initial values in LogSearchRequest; nothing
// links the two.
GrepController::GrepController()
    : SearchController(&GrepFile::do_show, CommandHelp(
        {"Displays all lines from server logs matched with input strings."},
        {.modifiers = {ModifierHelp("-s", "Space-separated strings to search in log files. Format: -s 'string1' "
                                          "'string2' ... 'stringn'"),
                       help_a(), help_v(),
                       ModifierHelp("-i", "Perform case-insensitive matching of search strings (-s) and non-matching "
                                          "strings (-v)"),
                       help_u(), ModifierHelp("-f", from_help(), "head"), help_d(),
                       ModifierHelp("-n", "Comma-" + nodes_help()),
                       ModifierHelp("-p", "Showing output in pages with p entries per page", "10")}})) {}

// The 600 seconds shown for -t come from default_slice, where count differs from the other
// commands.
CountController::CountController()
    : SearchController(&GrepFile::do_count, CommandHelp(
        {"Displays count of lines from server logs matched with input strings."},
        {.modifiers = {ModifierHelp("-s", "Space separated strings to search in log files. Format: -s 'string-1' "
                                          "'string-2' ... 'string-n'"),
                       help_a(), help_v(),
                       ModifierHelp("-i", "Perform case insensitive matching of search strings (-s) and non-matching "
                                          "strings (-v)"),
                       help_u(), ModifierHelp("-f", from_help() + ".", "head"), help_d(),
                       ModifierHelp("-t", "Counting matched lines per interval of t. May use the following formats: "
                                          "60 or 1:00:00",
                                    "600 seconds"),
                       ModifierHelp("-n", "Comma " + nodes_help()),
                       ModifierHelp("-p", "Showing output in pages with p entries per page.", "10"),
                       ModifierHelp("-r", "Repeat output table title and row header after every <terminal width> "
                                          "columns",
                                    "False, no repetition.")}})) {}

namespace {

// For diff and histogram, which repeat titles by node columns. Count describes its -r in other
// words and so has its own entry.
const ModifierHelp& help_repeat_columns() {
    static const ModifierHelp h("-r", "Repeating output table title and row header after every r node columns",
                                "0, no repetition.");
    return h;
}

}  // namespace

// The order rule told under -s matches the parser: strings are kept in the order typed, and
// do_diff takes the last as the key.
DiffController::DiffController()
    : SearchController(&GrepFile::do_diff, CommandHelp(
        {"Displays set of values and difference between consecutive values for input string in server logs."},
        {.usage = "-s <string> [-i] [-f <string>] [-d <string>] [-t <string>] [-l <int>] [-k <int>] [-n <string>] "
                  "[-p <int>] [-r <int>]",
         .modifiers = {
             ModifierHelp("-s",
                          "The Key to search in log files. Multiple strings can be given to analyze actual context, "
                          "but these multiple search strings should be present in the same line and in the same order "
                          "as they are mentioned here. Example: to analyze key 'avail pct' across all namespaces: -s "
                          "'avail pct', to analyze key 'avail pct' for namespace test: -s test 'avail pct'. Currently "
                          "it is working for the following KEY and VALUE patterns: 'KEY<space>VALUE', "
                          "'KEY<space>(VALUE)', 'KEY<space>(Comma separated VALUE list)', 'KEY<space>(VALUE', and "
                          "'VALUE1(VALUE2)<space>KEY'"),
             ModifierHelp("-i", "Perform case insensitive matching"), ModifierHelp("-f", from_help(), "head"), help_d(),
             ModifierHelp("-t", "Analysis slice interval in seconds or time format (hh:mm:ss)", "10"),
             ModifierHelp("-l", "Show results with at least one diff value greater than or equal to the limit."),
             ModifierHelp("-k", "Show 0-th then every k-th result", "1"), ModifierHelp("-n", "Comma " + nodes_help()),
             ModifierHelp("-p", "Showing output in pages with p entries per page", "10."), help_repeat_columns()}})) {}

// The two defaults of "3" repeat bucket_count and every_nth_bucket in LogSearchRequest, and the
// "10" for -t repeats default_slice.
HistogramController::HistogramController()
    : SearchController(&GrepFile::do_latency, CommandHelp(
        {"Displays histogram information for Zorvan server log."},
        {.usage = "-h <histogram-name> [-f <start-time>] [-d <duration>] [-t <interval>] [-b <bucket-count>] [-e "
                  "<exponent-increment>] [-o] [-n <nodes>] [-p <entries-per-page>] [-r <int>] [-N <ns>]",
         .modifiers = {
             ModifierHelp("-h", "Histogram Name"),
             ModifierHelp("-f",
                          "Log time from which to analyze e.g. head or \"Sep 22 2011 22:40:14\" or -3600 or -1:00:00.",
                          "head"),
             ModifierHelp("-d", "Maximum duration for which to analyze, e.g. 3600 or 1:00:00"),
             ModifierHelp("-t", "Analysis slice interval, e.g. 3600 or 1:00:00", "10"),
             ModifierHelp("-b", "Number of buckets to display", "3"),
             ModifierHelp("-e", "Show 0-th then every 2^e-th bucket", "3"),
             ModifierHelp("-o", "Showing original time range for slices. Default is showing time with seconds value "
                                "rounded to next nearest multiple of 10."),
             ModifierHelp("-n", "Comma separated node numbers. You can get these numbers using the 'list' command. If "
                                "not set, then runs on all server logs in selected list.",
                          "all"),
             ModifierHelp("-p", "Showing output in pages with p entries per page", "10"), help_repeat_columns(),
             ModifierHelp("-N", "Namespace name. It will display histogram latency for ns namespace.")}})) {}

}  // namespace zv
