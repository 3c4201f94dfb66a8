/*
 * Runs the top level of live mode: connects the cluster, registers the command controllers, and
 * handles exit, help, watch, enable and disable. async_init must finish before the command table
 * is usable, since it creates the cluster first and only then adds the controllers. Commands pass
 * through execute, which brackets them with the cluster's record of requests to report nodes that
 * timed out. Watch calls the same execute in a loop while a capturing sink collects the printed
 * text, so each repetition gets its own report. Closing drops this controller's hold on the
 * cluster.
 */
#include "lib/live_cluster/live_cluster_root_controller.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "lib/help_rows.h"
#include "lib/live_cluster/collectinfo/collectinfo_controller.h"
#include "lib/live_cluster/collectinfo/collectlogs_controller.h"
#include "lib/live_cluster/features_controller.h"
#include "lib/live_cluster/health_check_controller.h"
#include "lib/live_cluster/info_controller.h"
#include "lib/live_cluster/manage/manage_controller.h"
#include "lib/live_cluster/show/show_controller.h"
#include "lib/live_cluster/summary_controller.h"
#include "lib/live_cluster/manage/zvinfo_controller.h"
#include "lib/pager_controller.h"
#include "lib/utils/errors.h"
#include "lib/utils/logger.h"
#include "lib/utils/secret_words.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/text.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

// Keeps what commands print while it is installed, and the sink that was
// current before it, so the watch output can go past it.
class WatchCapture : public StdoutSink {
public:
    WatchCapture() : real_(current_stdout_sink()) {
        // Text printed earlier is pushed out to the previous sink first, so it cannot end up in
        // the capture. The previous sink is read in the initializer, before this object becomes
        // the current one.
        flush_stdout();
        push_stdout_sink(this);
    }
    // Removal in the destructor restores normal output even when a command throws.
    ~WatchCapture() override { remove_stdout_sink(this); }
    WatchCapture(const WatchCapture&) = delete;
    WatchCapture& operator=(const WatchCapture&) = delete;

    void write(std::string_view text) override { text_ += text; }
    // Leaves the buffer empty, so the next run's output starts afresh.
    std::string take() { return std::exchange(text_, {}); }
    StdoutSink* real() const { return real_; }

private:
    // Borrowed, not owned: it must outlive the capture.
    StdoutSink* real_;
    std::string text_;
};

// A decimal number as a pause: digits with an optional sign, point and
// exponent; hexadecimal forms, infinities and NaN are words.
std::optional<double> parse_pause(const std::string& word) {
    // The letters x, n and i are refused up front because strtod would accept "0x10", "nan" and
    // "inf" as numbers.
    if (word.empty() || word.find_first_of("xXnNiI") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    // The whole word must be consumed, so "5s" is not a pause. A value too large for a double,
    // such as "1e400", comes back infinite and is refused too.
    if (end != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A whole number with an optional sign; values past the range are clamped.
std::optional<long long> parse_iterations(const std::string& word) {
    size_t start = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
    // An empty word or a lone sign has no digits after the start position and is refused here;
    // all_of alone would accept it.
    if (start == word.size() || !std::all_of(word.begin() + start, word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long v = 0;
    // Parsing starts after the sign because from_chars does not accept a leading plus.
    auto [ptr, ec] = std::from_chars(word.data() + start, word.data() + word.size(), v);
    (void)ptr;
    // On overflow from_chars leaves the value at 0, which a watch would take as "no limit", so the
    // largest number is set explicitly. Its negation below still fits the type.
    if (ec == std::errc::result_out_of_range) v = LLONG_MAX;
    return word[0] == '-' ? -v : v;
}

// A negative pause becomes 0, so "-1" repeats without waiting. The upper bound of 1e9 seconds is
// 1e18 nanoseconds, below the 64-bit limit of about 9.2e18.
std::chrono::steady_clock::duration pause_duration(double seconds) {
    // Far beyond any sensible pause, and within the clock's range.
    double s = std::clamp(seconds, 0.0, 1e9);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

Logger& log() { return get_logger("lib.live_cluster.live_cluster_root_controller"); }

// A node whose reply outlived the time-out shows the tables' missing form
// and nothing else would say why.
void warn_of_unanswered_nodes(const FanOutRecord& record, double timeout) {
    if (record.timed_out.empty()) return;
    const size_t total = record.addressed.size();
    const std::string within = "within " + format_float(timeout) + " s";
    // Pending command output goes out first, so the warning follows the tables it explains.
    flush_stdout();
    // The warning gives the count, such as "2 of 5 nodes"; the node names go to the debug log
    // alone.
    log().warning(std::to_string(record.timed_out.size()) + " of " + std::to_string(total) +
                  (total == 1 ? " node" : " nodes") + " did not answer " + within + " (--timeout)");
    log().debug("Nodes that did not answer " + within + ": " +
                join(std::vector<std::string>(record.timed_out.begin(), record.timed_out.end()), ", "));
}

}  // namespace

// ---------------------------------------------------------------- root

LiveClusterRootController::LiveClusterRootController(ConstructKey) {
    own_mode_state();
    set_help(CommandHelp({"A tool for interacting with your Zorvan cluster.",
                          "Color legend for the Node column of 'info' and 'show' output:",
                          "a node shown in green (node name and Node ID prefixed with *) is the",
                          "cluster's expected principal (the node with the highest node ID among",
                          "the nodes zvsh is connected to, which may differ from the actual",
                          "cluster principal when not connected to every node); a node shown in",
                          "cyan (prefixed with @) is the local self node that zvsh connected from."},
                         {.short_msg = "A tool for interacting with your Zorvan cluster"}));
    add_command("exit", &LiveClusterRootController::do_exit, help_rows::exit().help());
    add_command("help", &LiveClusterRootController::do_help,
                help_rows::help().help());
    add_command("watch", &LiveClusterRootController::do_watch,
                CommandHelp({"Runs a command for a specified pause and iterations"},
                            {.usage = "[--no-diff] [pause [iterations]] <command>",
                             .modifiers = {ModifierHelp("pause", "The duration between executions", "2 seconds"),
                                           ModifierHelp("iterations", "Number of iterations to execute command",
                                                        "until keyboard interrupt"),
                                           ModifierHelp("command", "The command to execute e.g. 'info network'"),
                                           ModifierHelp("--no-diff", "Do not highlight differences")}}));
    add_command("enable", &LiveClusterRootController::do_enable,
                CommandHelp({"Enters privileged mode, which allows a you to issue manage", "and zvinfo commands.",
                             "  Options:", "    --warn:    Use this option to receive a prompt to confirm",
                             "               that you want to run the command."},
                            {.short_msg = "Enters privileged mode", .usage = "[--warn]"}),
                DisableAutoComplete());
    add_command("disable", &LiveClusterRootController::do_disable,
                CommandHelp({"Exits privileged mode, which protects you from issuing manage and zvinfo commands."},
                            {.short_msg = "Exits privileged mode"}));
}

LiveClusterRootController::~LiveClusterRootController() = default;

asio::awaitable<void> LiveClusterRootController::async_init(SeedList seeds, ClusterSettings settings,
                                                             std::string zvsh_version, std::string zvsh_build) {
    BaseController::zvsh_version() = std::move(zvsh_version);
    BaseController::zvsh_build() = std::move(zvsh_build);
    // If the connection fails, the exception leaves from here with no cluster stored and no
    // controllers added.
    std::unique_ptr<Cluster> built = co_await async_create<Cluster>(std::move(seeds), std::move(settings));
    cluster() = std::shared_ptr<Cluster>(std::move(built));
    build_controller_map();
}

void LiveClusterRootController::build_controller_map() {
    // In the order of the live command table.
    add_controller<CollectinfoController>("collectinfo");
    add_controller<CollectlogsController>("collectlogs");
    add_controller<HealthCheckController>("health");
    add_controller<SummaryController>("summary");
    add_controller<FeaturesController>("features");
    add_controller<PagerController>("pager");
    // Live mode starts unprivileged: "zvinfo" and "manage" exist from the outset, but as wrappers
    // that refuse to run.
    set_privileged_controllers(false);
    add_controller<ShowController>("show");
    add_controller<InfoController>("info");
}

// Both states register under the same two names, so the commands stay listed whichever way the
// switch goes.
void LiveClusterRootController::set_privileged_controllers(bool on) {
    // The real controllers when on; when off, wrappers that show the same
    // help and completion but refuse to run.
    if (on) {
        add_controller<ZVInfoController>("zvinfo");
        add_controller<ManageController>("manage");
    } else {
        set_controller("zvinfo", create_disabled_controller<ZVInfoController>("zvinfo"));
        set_controller("manage", create_disabled_controller<ManageController>("manage"));
    }
}

asio::awaitable<void> LiveClusterRootController::close() {
    try {
        if (cluster()) cluster()->close();
    } catch (...) {
        // Closing is best effort: the process is ending.
    }
    // The cluster's timers and sockets belong to the event loop: it ends
    // here, while the loop still runs, not with the program's statics.
    cluster().reset();
    // Makes this function a coroutine; nothing else in the body does.
    co_return;
}

// Takes the record twice: once to discard what was there, once to read what this command added. If
// the command throws, the second step is skipped, and the leftover record is discarded at the
// start of the next call.
asio::awaitable<CommandResult> LiveClusterRootController::execute(Words words) {
    // Only what this command asked counts, not the start-up road's requests
    // nor an earlier command's.
    if (cluster()) cluster()->take_fan_out_record();
    CommandResult result = co_await BaseController::execute(std::move(words));
    if (cluster()) warn_of_unanswered_nodes(cluster()->take_fan_out_record(), cluster()->connection().timeout);
    co_return result;
}

CommandResult LiveClusterRootController::do_exit(Words) { return CommandResult("EXIT"); }

CommandResult LiveClusterRootController::do_help(Words words) {
    const std::string text = execute_help(std::move(words));
    CoreView::print_result(std::string_view(text));
    return {};
}

CommandResult LiveClusterRootController::do_enable(Words words) {
    // Set afresh on each enable, so enabling again without "--warn" turns the prompt off.
    manage_warn() = std::find(words.begin(), words.end(), "--warn") != words.end();
    set_privileged_controllers(true);
    return CommandResult("ENABLE");
}

// Leaves the warn setting as it was; the next enable overwrites it.
CommandResult LiveClusterRootController::do_disable(Words) {
    set_privileged_controllers(false);
    return CommandResult("DISABLE");
}

// Reads the optional numbers from the front, then repeats the rest as a command. "5 3 info
// network" runs "info network" three times with five seconds between runs; in "5 info network" the
// word "info" is not a number, so the count stays unlimited. A lone number is always taken as the
// pause.
asio::awaitable<CommandResult> LiveClusterRootController::do_watch(Words words) {
    double pause = 2.0;
    long long iterations = 0;  // 0: until cancelled
    if (!words.empty()) {
        if (auto p = parse_pause(words.front())) {
            pause = *p;
            words.erase(words.begin());
            if (!words.empty()) {
                if (auto n = parse_iterations(words.front())) {
                    iterations = *n;
                    words.erase(words.begin());
                }
            }
        }
    }
    bool diff_highlight = true;
    if (auto it = std::remove(words.begin(), words.end(), "--no-diff"); it != words.end()) {
        words.erase(it, words.end());
        diff_highlight = false;
    }
    // Tested once the options are stripped, so "watch 5 3" with no command ends up here as well.
    if (words.empty()) throw ShellException("Watch requires a single command argument");
    // The header shows the command, never the secrets it carries.
    const Words shown_words = mask_secrets(words);

    // Asked for once and consulted after each run and each pause, to tell an interrupted watch
    // from a failed command.
    auto state = co_await asio::this_coro::cancellation_state;
    auto executor = co_await asio::this_coro::executor;
    // An error is held here until the capture is gone and the closing newline is written, then
    // rethrown.
    std::exception_ptr failure;
    {
        // The inner block bounds the capture's life: what is written after it reaches the normal
        // output again.
        WatchCapture capture;
        std::optional<std::string> previous = std::string();
        long long counter = 1;
        try {
            for (;;) {
                // Passes a copy, since execute consumes its words and the next round needs them.
                co_await execute(Words(words));
                std::string output = capture.take();
                // Drawn on the sink that was current before the capture; going through the current
                // one would feed the display back into the next round's text. The return value
                // becomes the baseline for the next comparison.
                previous = CoreView::watch(capture.real(), output, shown_words, pause, static_cast<int>(counter),
                                          previous, diff_highlight);
                // A command that swallowed the cancellation must not keep the loop going.
                if (cancelled(state)) break;
                // Checked before the pause, so the last run is not followed by a wait. With 3
                // iterations the loop ends when the counter reaches 3; a negative count ends it
                // after the first run.
                if (iterations != 0 && iterations <= counter) break;
                ++counter;
                asio::steady_timer timer(executor, pause_duration(pause));
                std::error_code ec;
                // The error code takes the place of an exception when the wait is cancelled, and
                // the check below then ends the loop.
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (cancelled(state)) break;
            }
        } catch (...) {
            // Ctrl-C ends a watch quietly; anything else is the command's error.
            if (!cancelled(state)) failure = std::current_exception();
        }
    }
    write_stdout("\n");
    flush_stdout();
    if (failure) std::rethrow_exception(failure);
    co_return CommandResult();
}

}  // namespace zv
