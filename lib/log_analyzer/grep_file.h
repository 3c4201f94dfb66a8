// The four search commands (grep, count, diff, histogram): reading their
// option words, choosing the logs, and printing each merged page through
// the output object as soon as it is complete. A search hands the event
// loop back whenever its stream pauses, so Ctrl-C stops it promptly.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/log_analyzer/log_analyzer_command_controller.h"

namespace zv {

// Which search command the option words belong to.
enum class LogSearchCommand { Grep, Count, Diff, Histogram };

// What the option words of a search command asked for.
struct LogSearchRequest {
    std::vector<std::string> search_strs;
    std::vector<std::string> ignore_strs;
    bool is_and = false;
    bool ignore_case = false;
    bool uniq = false;
    bool system_grep = false;
    std::string start_tm = "head";
    std::string duration;
    std::string slice;  // the command's default when not given
    int64_t every_nth_slice = 1;
    std::optional<int64_t> upper_limit;
    std::optional<std::string> histogram;
    std::optional<std::string> ns;
    int64_t bucket_count = 3;
    int64_t every_nth_bucket = 3;
    bool rounding_time = true;
    bool relative_stats = false;
    std::vector<int64_t> nodes;  // empty: the selected logs
    int64_t page_size = 10;
    int64_t title_every_nth = 0;
};

// Reads the words (after modifier parsing with repeats kept) left to right;
// throws ShellException for an empty command, an unknown word or a value
// that must be given or must be a whole number.
LogSearchRequest read_search_options(LogSearchCommand command, const std::vector<std::string>& words);

// Reads the options of the search commands and prints their pages.
class GrepFile : public LogAnalyzerCommandController {
public:
    asio::awaitable<CommandResult> do_show(Words words);
    asio::awaitable<CommandResult> do_count(Words words);
    asio::awaitable<CommandResult> do_diff(Words words);
    asio::awaitable<CommandResult> do_latency(Words words);

private:
    LogSearchRequest read(LogSearchCommand command, const Words& words) const;
};

// A search command: its help, and its words handed to one GrepFile method.
class SearchController : public LogAnalyzerCommandController {
public:
    using Run = asio::awaitable<CommandResult> (GrepFile::*)(Words);
    SearchController(Run run, CommandHelp help);

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;

private:
    Run run_;
};

class GrepController : public SearchController {
public:
    GrepController();
};

class CountController : public SearchController {
public:
    CountController();
};

class DiffController : public SearchController {
public:
    DiffController();
};

class HistogramController : public SearchController {
public:
    HistogramController();
};

}  // namespace zv
