/*
 * Drives the root controller with whole command lines and checks its replies, the switches they
 * set and how a repeated watch ends. Simple commands are awaited through run_sync. Where output or
 * cancellation matters, run installs a Terminal as standard output, executes the command on its
 * own io_context and keeps the text and the exception. The Terminal cancels from inside a write,
 * so a watch stops at a chosen point in its output and not after a chosen time. Version, build and
 * pager mode are read from static members, so they outlive a single root.
 */
#include "lib/live_cluster/live_cluster_root_controller.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <string>

#include "lib/live_cluster/ssh_options_help.h"
#include "lib/utils/errors.h"
#include "lib/utils/stdout_sink.h"
#include "lib/view/view.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace live_cluster_root_controller_test {

using test::run_sync;

// A root over a cluster without seeds: nothing is contacted.
std::unique_ptr<LiveClusterRootController> make_root() {
    // Construction is asynchronous, so it is run to its end here. The version and build are
    // recognisable values that the first test reads back.
    return run_sync(async_create<LiveClusterRootController>(SeedList{}, ClusterSettings{}, std::string("9.9.9"),
                                                            std::string("42")));
}

// Stands for the terminal; asks for cancellation once it has seen `stop_at`.
class Terminal : public StdoutSink {
public:
    void write(std::string_view t) override {
        // The text is added before the search, so a stop text split over several writes is still
        // found. An empty stop_at must be ruled out first, because find would match it at once.
        // Clearing the pointer after the emit keeps later writes from cancelling again.
        text += t;
        if (signal && !stop_at.empty() && text.find(stop_at) != std::string::npos) {
            signal->emit(asio::cancellation_type::all);
            signal = nullptr;
        }
    }
    std::string text;
    std::string stop_at;
    // Not owned: it points at a signal in run. Null means there is nothing left to cancel.
    asio::cancellation_signal* signal = nullptr;
};

struct CommandRun {
    std::string out;
    // Null when the command finished normally.
    std::exception_ptr error;
};

// Runs one command line with the terminal as standard output.
CommandRun run(LiveClusterRootController& root, Words words, const std::string& stop_at = "") {
    Terminal terminal;
    asio::cancellation_signal cancel;
    terminal.stop_at = stop_at;
    terminal.signal = &cancel;
    // Installed before the coroutine starts, so the first output already lands in the terminal.
    push_stdout_sink(&terminal);
    asio::io_context io;
    CommandRun r;
    // The slot is bound to the completion handler, which is how co_spawn learns about the signal.
    // An exception from the command arrives as the handler's argument and is stored, so it does
    // not come out of io.run().
    asio::co_spawn(io, root.execute(std::move(words)),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, CommandResult) { r.error = e; }));
    // Returns when the coroutine has no work left, so the local objects the handler refers to are
    // still alive when it runs.
    io.run();
    // Every way out of a watch gives the terminal back.
    EXPECT_EQ(current_stdout_sink(), &terminal);
    // The sink list was given a pointer to a local object, so it has to be removed before this
    // function returns. The check above is an EXPECT for that reason: a failed ASSERT would leave
    // before this line.
    remove_stdout_sink(&terminal);
    r.out = terminal.text;
    return r;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(LiveRootController, ConstructionRecordsVersionAndHandsTheClusterDown) {
    auto root = make_root();
    EXPECT_EQ(BaseController::zvsh_version(), "9.9.9");
    EXPECT_EQ(BaseController::zvsh_build(), "42");
    ASSERT_TRUE(root->cluster());
    // The command table is read directly below and not through execute, so it is set up by hand
    // first.
    root->_init();
    auto info = std::dynamic_pointer_cast<LiveClusterCommandController>(root->commands.get_exact("info").controller());
    ASSERT_TRUE(info);
    // Both must hold the same cluster object, not an equal one. The default modes of the process,
    // checked next, must hold no cluster.
    EXPECT_EQ(info->shared_cluster(), root->cluster());
    EXPECT_FALSE(process_state().default_modes->live.cluster);
    run_sync(root->close());  // never fails, twice included
    run_sync(root->close());
}

TEST(LiveRootController, EnableSetsTheConfirmationSwitchAndDisableAnswersAlways) {
    auto root = make_root();
    struct Step {
        Words words;
        std::string reply;
        bool warn;
    };
    // The steps share one root, so each starts from the switch the previous one left. Any enable
    // sets it anew from its own words, with --warn accepted in any position. Disable leaves it
    // alone, which is why the fifth step still expects true.
    const std::vector<Step> steps = {
        {{"disable"}, "DISABLE", false},         // outside privileged mode too
        {{"enable", "x", "--warn"}, "ENABLE", true},
        {{"enable"}, "ENABLE", false},           // a plain enable clears an earlier --warn
        {{"enable", "--warn", "y"}, "ENABLE", true},
        {{"disable"}, "DISABLE", true},
        {{"enable", "x", "y"}, "ENABLE", false},
    };
    for (const Step& s : steps) {
        CommandResult r = run_sync(root->execute(s.words));
        EXPECT_TRUE(r.is_text(s.reply)) << s.words[0];
        EXPECT_EQ(root->manage_warn(), s.warn) << s.words.size();
    }
    EXPECT_TRUE(run_sync(root->execute({"exit"})).is_text("EXIT"));
    CommandRun prefix = run(*root, {"en"});  // a prefix of enable is no enable: the root help
    EXPECT_FALSE(prefix.error);
    // A reverse search from position 0 can match only at the start, so this checks that the output
    // begins with the help text.
    EXPECT_EQ(prefix.out.rfind("\nA tool for interacting with your Zorvan cluster.", 0), 0u) << prefix.out;
    EXPECT_FALSE(root->manage_warn());
}

TEST(LiveRootController, PagerModes) {
    auto root = make_root();
    // The mode is static, so the last word tried, off, leaves the pager disabled for tests that
    // follow in the same process.
    for (auto [word, mode] : {std::pair{"on", CliView::LESS}, {"scroll", CliView::SCROLL}, {"off", CliView::NO_PAGER}}) {
        run_sync(root->execute({"pager", word}));
        EXPECT_EQ(CliView::pager(), mode) << word;
    }
}

TEST(LiveRootController, WatchEndsQuietlyWhenCancelled) {
    auto root = make_root();
    // Unlimited iterations without a pause: only the cancellation ends it.
    CommandRun r = run(*root, {"watch", "0", "0", "help", "exit"}, "iteration: 3 ]");
    EXPECT_FALSE(r.error);
    // The third header triggers the cancellation while it is being written, and no fourth may
    // follow.
    EXPECT_EQ(count(r.out, "iteration: "), 3u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // the closing empty line

    // Cancelled during the default pause of 2 seconds.
    CommandRun paused = run(*root, {"watch", "help", "exit"}, "iteration: 1 ]");
    EXPECT_FALSE(paused.error);
    // With no numbers after watch, the default pause applies and shows up in the header. The
    // single header counted below proves that the cancelled pause did not lead to another
    // iteration.
    EXPECT_NE(paused.out.find("'help exit' sleep: 2.0s iteration: 1 ]"), std::string::npos) << paused.out;
    EXPECT_EQ(count(paused.out, "iteration: "), 1u);
}

TEST(LiveRootController, WatchFailuresRestoreStandardOutput) {
    auto root = make_root();
    CommandRun r = run(*root, {"watch", "0", "3", "pager", "nope"});
    // Has to stop the test when there is no error, because rethrowing a null exception_ptr is
    // undefined.
    ASSERT_TRUE(r.error);
    try {
        std::rethrow_exception(r.error);
    } catch (const ShellException& e) {
        EXPECT_STREQ(e.what(), "nope: command not found.");
    }
    // The failing iteration's output stays captured; the closing line is printed.
    EXPECT_EQ(r.out, "\n");
}

TEST(SshOptionsHelp, UsageAndRecords) {
    EXPECT_EQ(SSH_OPTIONS_USAGE,
              "--enable-ssh [--ssh-user <user>] [--ssh-pwd <pwd>] [--ssh-port <port>] [--ssh-key <key>] [--ssh-key-pwd]");
    auto help = ssh_options_modifier_help();
    // Stops here on a wrong size, since the entries are read by index below.
    ASSERT_EQ(help.size(), 5u);
    std::vector<std::string> names;
    for (const auto& m : help) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"--enable-ssh", "--ssh-user", "--ssh-pwd", "--ssh-key", "--ssh-port"}));
    EXPECT_EQ(help[1].default_value, "current user");
    EXPECT_EQ(help[4].default_value, "22");
    // A switch without a value has no default at all, which differs from an empty one.
    EXPECT_FALSE(help[0].default_value);
}

}  // namespace live_cluster_root_controller_test
}  // namespace zv
