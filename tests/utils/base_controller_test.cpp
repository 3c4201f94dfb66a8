/*
 * Tests how command words become a run of a controller method, mostly through one root controller
 * with nested, disabled, deferred and failing commands. Words given to execute() select entries by
 * unique prefix on their way down the tree; the methods return a marker text or append to the
 * shared trace(), and the tests compare these. Later tests cover completion, help output against
 * full golden texts, line wrapping and modifier parsing. The trace, the exit code, the colour
 * setting and the log handlers outlive a single test, so the fixture resets them.
 */
#include "lib/base_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ios>
#include <optional>
#include <system_error>

#include "lib/base_get_controller.h"
#include "lib/utils/async.h"
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include "lib/utils/constants.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace base_controller_test {

using test::run_sync;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One list for the whole process, so that controllers made deep inside execute() can append to it
// without being handed anything. It outlives a test, so whoever reads it has to clear it first.
std::vector<std::string>& trace() {
    static std::vector<std::string> t;
    return t;
}

// Keeps just the message of each record, in order of arrival, so that a test can compare the log
// with plain strings.
class CaptureLog : public LogHandler {
public:
    CaptureLog() : LogHandler(LogLevel::Debug) {}
    void emit(const LogRecord& r) override { records.push_back(r.message); }
    std::vector<std::string> records;
};

// show -> config (leaf with modifiers), statistics (alias stats), shift.
class ShowStatisticsController : public CommandController {
public:
    ShowStatisticsController() {
        set_help(CommandHelp({"Displays statistics."}));
        modifiers = {"with", "like", "for"};
    }
    asio::awaitable<CommandResult> _do_default(Words) override {
        // The node selection is recorded as text because it is state of the controller, not part
        // of the words, and would not show in the result.
        trace().push_back("statistics:" + nodes().str());
        co_return CommandResult("statistics");
    }
};

class ShowController : public CommandController {
public:
    ShowController() {
        set_help(CommandHelp({"Displays configuration and statistics."}));
        modifiers = {"with", "like"};
        // "stats" is no prefix of "statistics", which goes on with an i after "stat", so it needs
        // an alias. The shorter "stat" selects the command by prefix.
        aliases = {{"stats", "statistics"}};
        add_command("config", &ShowController::do_config,
                    CommandHelp({"Displays the configuration of the selected nodes."},
                                {.usage = "[like <substring>] [with <node>]",
                                 .modifiers = {ModifierHelp("like", "Filter by substring."),
                                               ModifierHelp("with", std::string(ModifierHelpText::WITH), "all")}}));
        add_command("shift", &ShowController::do_shift, CommandHelp({"Shifts."}));
        add_controller<ShowStatisticsController>("statistics");
    }
    asio::awaitable<CommandResult> do_config(Words words) {
        // The count shows what is left once the path is consumed: "show config with a b" gives 3,
        // for "with", "a" and "b". The modifier itself stays in the words.
        trace().push_back("config:" + std::to_string(words.size()) + ":" + nodes().str());
        co_return CommandResult("config");
    }
    // A plain function, where do_config is a coroutine; add_command takes both kinds.
    CommandResult do_shift(Words) { return CommandResult("shift"); }
};

class RequiredController : public CommandController {
public:
    RequiredController() {
        set_help(CommandHelp({"Needs things."}));
        modifiers = {"with"};
        // "line" is the group of words that stand before the first modifier, so this asks for at
        // least one such word: "required x" runs, while "required with a" does not, since "a"
        // belongs to "with".
        required_modifiers = {"line"};
    }
    asio::awaitable<CommandResult> _do_default(Words) override { co_return CommandResult("ran"); }
};

class LikeRequiredController : public CommandController {
public:
    LikeRequiredController() {
        set_help(CommandHelp({"Needs like."}));
        // "like" is named here but not in modifiers, and "likes like x" is still expected to find
        // it.
        required_modifiers = {"like"};
    }
    asio::awaitable<CommandResult> _do_default(Words) override { co_return CommandResult("ran"); }
};

class SecretController : public CommandController {
public:
    SecretController() {
        set_help(CommandHelp({"Privileged things."}));
        add_command("doit", &SecretController::do_doit, CommandHelp({"Does it."}));
    }
    CommandResult do_doit(Words) {
        // Leaves a mark so that a test can show this method did not run.
        trace().push_back("doit");
        return CommandResult("did");
    }
};

class RootController : public BaseController {
public:
    RootController() {
        set_help(CommandHelp({"A tool for testing the framework."}, {.short_msg = "A test tool"}));
        add_command("exit", &RootController::do_exit, CommandHelp({"Exits."}));
        // The mark means that "enable" has to be typed in full to run, and that completion does
        // not offer it.
        add_command("enable", &RootController::do_enable, CommandHelp({"Enters privileged mode."}),
                    DisableAutoComplete());
        add_command("disable", &RootController::do_disable, CommandHelp({"Leaves privileged mode."}));
        add_command("shutdown", &RootController::do_shutdown, CommandHelp({"Shuts down."}));
        // Hidden from the help listing, but still an ordinary candidate when words are matched.
        add_command("help", &RootController::do_help, CommandHelp({"Prints help."}, {.hide = true}));
        add_command("deferred", &RootController::do_deferred, CommandHelp({"Deferred calls."}));
        // This command and the next have no CommandHelp, which also keeps them out of the help
        // listing while they can still be typed.
        add_command("ioerror", &RootController::do_ioerror);
        add_command("cancelled", &RootController::do_cancelled);
        // The typed word is "sindex-builder", not the name in the first argument. It shares
        // do_exit, so a run of it gives "EXIT".
        add_command("sindex_builder", &RootController::do_exit, CommandHelp({"Builder."}),
                    CommandName("sindex-builder"));
        add_controller<ShowController>("show");
        add_controller<RequiredController>("required");
        add_controller<LikeRequiredController>("likes");
        set_controller("secret", create_disabled_controller<SecretController>("secret"));
    }
    CommandResult do_exit(Words) { return CommandResult("EXIT"); }
    CommandResult do_enable(Words) { return CommandResult("ENABLE"); }
    CommandResult do_disable(Words) { return CommandResult("DISABLE"); }
    CommandResult do_shutdown(Words) { return CommandResult("shutdown"); }
    // The words after "help" are looked up from the root again, so "help s" fails as ambiguous
    // just as "s" does, before anything is printed.
    CommandResult do_help(Words words) {
        print_result_text(execute_help(words));
        return {};
    }
    asio::awaitable<CommandResult> do_deferred(Words) {
        trace().push_back("gathered");
        // Makes a deferred call that appends its name when it is run and yields the name with "!".
        // The name is captured by copy because the parameter is gone by the time the call runs.
        auto rec = [](std::string name) {
            return callable([name] {
                trace().push_back(name);
                return Value(name + "!");
            });
        };
        // A nested list and a plain value sit beside the calls, to show that the shape is kept and
        // that a value which is no call passes through unchanged.
        co_return CommandResult::list(
            {rec("f"), CommandResult::list({rec("g"), rec("h")}), CommandResult(Value(3))});
    }
    asio::awaitable<CommandResult> do_ioerror(Words) {
        throw std::ios_base::failure("disk on fire");
        // Not reached, but a co_return makes this function a coroutine. Without it the exception
        // would leave the call itself and not the awaited result.
        co_return CommandResult();
    }
    asio::awaitable<CommandResult> do_cancelled(Words) {
        // std::ios_base::failure also derives from std::system_error, so the type alone does not
        // set this apart from the disk error above; the error code does.
        throw std::system_error(std::make_error_code(std::errc::operation_canceled));
        co_return CommandResult();
    }
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The golden texts hold no escape codes, and a test that turned colour on shares this
        // setting.
        terminal::enable_color(false);
        trace().clear();
        add_log_handler(log_);
    }
    void TearDown() override {
        remove_log_handler(log_);
        // A refused command leaves exit code 2 behind, which would otherwise carry over into later
        // tests.
        set_exit_code(0);
    }
    CommandResult run(Words words) { return run_sync(root_.execute(std::move(words))); }
    // The message of the ShellException the words raise, with what was printed.
    std::string failure(Words words, std::string* printed = nullptr) {
        // Help printed before the throw lands in this capture and must be copied out in the
        // handler, since the capture ends with the function. The printed string is left alone when
        // nothing fails, and exceptions of other types pass through to the test.
        StdoutCapture cap;
        try {
            run(std::move(words));
        } catch (const ShellException& e) {
            if (printed) *printed = cap.text();
            return e.what();
        }
        return "<no failure>";
    }
    RootController root_;
    std::shared_ptr<CaptureLog> log_ = std::make_shared<CaptureLog>();
};

TEST_F(ControllerTest, AmbiguousWordsNameTheSortedCandidates) {
    // Two names are joined by "or" alone; the longer lists below take commas, one of them before
    // "or". The order is that of the names, not of registration: "secret" is added to the root
    // last but named first.
    EXPECT_EQ(failure({"sh"}), "Ambiguous command: 'sh' may be show or shutdown.");
    EXPECT_EQ(failure({"show", "s"}), "Ambiguous command: 's' may be shift or statistics.");
    // With shift as a third candidate (the show tree has show/shift words).
    EXPECT_EQ(failure({"s"}), "Ambiguous command: 's' may be secret, show, shutdown, or sindex-builder.");
}

class ThreeController : public BaseController {
public:
    // The extra "showx" begins with "show", which turns the exact word "show" from a unique match
    // into an ambiguous one.
    explicit ThreeController(bool with_showx) {
        add_command("show", &ThreeController::do_x);
        add_command("shutdown", &ThreeController::do_x);
        add_command("shift", &ThreeController::do_x);
        if (with_showx) add_command("showx", &ThreeController::do_x);
    }
    CommandResult do_x(Words) { return CommandResult("x"); }
};

TEST(ControllerAmbiguity, ThreeCandidatesAndExactWordsThatPrefixOthers) {
    ThreeController three(false), four(true);
    auto message = [](BaseController& c, Words w) -> std::string {
        try {
            run_sync(c.execute(std::move(w)));
        } catch (const ShellException& e) {
            return e.what();
        }
        return "<no failure>";
    };
    EXPECT_EQ(message(three, {"sh"}), "Ambiguous command: 'sh' may be shift, show, or shutdown.");
    EXPECT_EQ(message(three, {"show"}), "<no failure>");
    EXPECT_EQ(message(four, {"sh"}), "Ambiguous command: 'sh' may be shift, show, showx, or shutdown.");
    // "shi" fits "shift" alone, as the other names differ at the third letter. The "x" that
    // remains is handed on as an argument and does no harm.
    EXPECT_EQ(message(four, {"shi", "x"}), "<no failure>");
    // An exact word does not win over a longer word it begins.
    EXPECT_EQ(message(four, {"show"}), "Ambiguous command: 'show' may be show or showx.");
}

class CountedController : public BaseController {
public:
    CountedController() {
        // Counts constructions, so that a test can tell when a table entry is turned into a real
        // controller.
        ++made();
        set_help(CommandHelp({"Counts."}));
        add_command("go", &CountedController::do_go);
    }
    static int& made() {
        static int n = 0;
        return n;
    }
    CommandResult do_go(Words) { return CommandResult("went"); }
};

class CountingRoot : public BaseController {
public:
    CountingRoot() {
        add_controller<ShowController>("show");
        add_controller<CountedController>("counted");
    }
};

TEST(ControllerTable, MakesOnlyTheSubControllerTheWordsSelect) {
    CountingRoot root;
    // Reset once the root exists, so the count holds just what the calls below make.
    CountedController::made() = 0;
    EXPECT_TRUE(run_sync(root.execute({"show", "shift"})).is_text("shift"));
    EXPECT_EQ(CountedController::made(), 0);
    // "cou" is matched against the names in the table, and the controller is made after that
    // choice: one run, one construction.
    EXPECT_TRUE(run_sync(root.execute({"cou", "go"})).is_text("went"));
    EXPECT_EQ(CountedController::made(), 1);
    // Each command's table is made afresh, and the help lists every entry.
    EXPECT_THAT(root.execute_help({}), ::testing::HasSubstr("counted"));
    EXPECT_EQ(CountedController::made(), 2);
}

TEST_F(ControllerTest, UniquePrefixesSelectAndAliasesResolveExactlyFirst) {
    EXPECT_TRUE(run({"shu"}).is_text("shutdown"));
    EXPECT_TRUE(run({"show", "conf"}).is_text("config"));
    EXPECT_TRUE(run({"show", "stats"}).is_text("statistics"));
    // "stat" begins both the alias and the real command, yet there is no ambiguity, because the
    // alias does not appear as a second candidate.
    EXPECT_TRUE(run({"show", "stat"}).is_text("statistics"));
    EXPECT_TRUE(run({"sindex-builder"}).is_text("EXIT"));
    EXPECT_TRUE(run({"ex"}).is_text("EXIT"));
}

TEST_F(ControllerTest, MarkedCommandRunsOnlyWhenTypedInFull) {
    // "ena" fits just "enable", but a marked command is not run from a prefix. The run then prints
    // the root help and returns none; it does not throw, so the capture has to be set up here.
    StdoutCapture cap;
    EXPECT_TRUE(run({"ena"}).is_none());
    EXPECT_THAT(cap.text(), ::testing::HasSubstr("A tool for testing the framework."));
    EXPECT_TRUE(run({"enable"}).is_text("ENABLE"));
}

TEST_F(ControllerTest, UnknownWordsPrintHelpThenFail) {
    std::string printed;
    // The message repeats the words that were not resolved: both of them here, but "nothing here"
    // without "show" in the last check, because "show" had already been found.
    EXPECT_EQ(failure({"foo", "bar"}, &printed), "foo bar: command not found.");
    // The path of the root is empty, and it stands between "Usage:  " and " COMMAND", which leaves
    // three blanks in a row.
    EXPECT_THAT(printed, ::testing::HasSubstr("Usage:   COMMAND"));
    EXPECT_EQ(failure({"show", "nothing", "here"}), "nothing here: command not found.");
}

TEST_F(ControllerTest, EmptyAndRepeatedWordsDoNotCrash) {
    StdoutCapture cap;
    EXPECT_TRUE(run({}).is_none());
    // Once config is selected, a second "config" is an ordinary argument, and "with" may be
    // repeated and have no nodes.
    EXPECT_TRUE(run({"show", "config", "config", "with", "with"}).is_text("config"));
    EXPECT_EQ(failure({"show", "with"}), "with: command not found.");  // a lone modifier is no command
    // An empty word is a prefix of every name, so all thirteen entries of the root are candidates,
    // including the hidden "help" and the two without help text.
    EXPECT_EQ(failure({""}), "Ambiguous command: '' may be cancelled, deferred, disable, enable, exit, help, "
                             "ioerror, likes, required, secret, show, shutdown, or sindex-builder.");
}

TEST_F(ControllerTest, MissingRequiredModifiersPrintHelpAndFail) {
    std::string printed;
    EXPECT_EQ(failure({"required"}, &printed), "Missing required argument");
    EXPECT_THAT(printed, ::testing::HasSubstr("Needs things."));
    EXPECT_EQ(failure({"required", "with", "a"}), "Missing required argument");
    EXPECT_TRUE(run({"required", "x"}).is_text("ran"));
    // "foo" goes into the "line" group, so "like" stays empty. A missing "like" is named in the
    // message, whereas a missing "line" gets the general wording, as it is no word a user could
    // type.
    EXPECT_EQ(failure({"likes", "foo"}), "like is required");
    EXPECT_TRUE(run({"likes", "like", "x"}).is_text("ran"));
}

TEST_F(ControllerTest, DisabledControllerLogsThePrivilegedMessage) {
    // The refusal is no exception: the result is none, and the caller learns of it from the log
    // record and the exit code. The empty trace proves that do_doit was not entered.
    EXPECT_TRUE(run({"secret", "doit"}).is_none());
    EXPECT_THAT(trace(), IsEmpty());
    ASSERT_EQ(log_->records.size(), 1u);
    EXPECT_EQ(log_->records[0],
              "User must be in privileged mode to issue \"secret\" commands.\n"
              "       Type \"enable\" to enter privileged mode.");
    EXPECT_EQ(get_exit_code(), 2);
    // Help and completion still work as for the real controller.
    EXPECT_THAT(root_.complete({"secret", "d"}), ElementsAre("doit"));
    EXPECT_THAT(root_.execute_help({"secret", "doit"}), ::testing::HasSubstr("Does it."));
}

TEST_F(ControllerTest, DeferredCallsRunInOrderAfterGathering) {
    CommandResult r = run({"deferred"});
    // "gathered" comes first because the method finishes before any call is run. The calls then
    // run depth first, from left to right, so the nested "g" and "h" follow "f".
    EXPECT_THAT(trace(), ElementsAre("gathered", "f", "g", "h"));
    ASSERT_TRUE(r.is_list());
    ASSERT_EQ(r.items().size(), 3u);
    EXPECT_EQ(r.items()[0].value(), Value("f!"));
    ASSERT_TRUE(r.items()[1].is_list());
    EXPECT_EQ(r.items()[1].items()[0].value(), Value("g!"));
    EXPECT_EQ(r.items()[1].items()[1].value(), Value("h!"));
    EXPECT_EQ(r.items()[2].value(), Value(3));
}

TEST(DeferredCalls, LoneDeferredCallIsASequenceOfOne) {
    // 2 and 3 are bound to the call and added when it runs. Its result, 5, comes back inside a
    // list of one, while the plain "EXIT" below is returned as it is, without a list.
    CommandResult r = run_deferred_calls(callable([](int a, int b) { return Value(a + b); }, 2, 3));
    ASSERT_TRUE(r.is_list());
    EXPECT_EQ(r.items().at(0).value(), Value(5));
    EXPECT_TRUE(run_deferred_calls(CommandResult("EXIT")).is_text("EXIT"));
    EXPECT_THROW(run_deferred_calls(raising(ShellException("boom"))), ShellException);
}

TEST_F(ControllerTest, InputOutputErrorsBecomeShellExceptionsButCancellationStays) {
    // failure() returns a message for a ShellException alone, so a match also proves the
    // conversion. It looks for a part of the text because the standard library may add the error
    // code to what().
    EXPECT_THAT(failure({"ioerror"}), ::testing::HasSubstr("disk on fire"));
    try {
        run({"cancelled"});
        FAIL() << "no error";
    } catch (const ShellException&) {
        FAIL() << "cancellation turned into a user error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::operation_canceled);
    }
}

// Each says when it hears that the run's final command has its data.
class FinalLeafController : public BaseController {
public:
    FinalLeafController() { add_command("leaf", &FinalLeafController::do_leaf); }
    asio::awaitable<CommandResult> do_leaf(Words) {
        trace().push_back("leaf");
        data_gathered();  // said early, as a command that prints itself does
        co_return CommandResult("leaf");
    }
    // Shows up once in the trace, although do_leaf calls data_gathered() itself before it returns.
    void final_data_gathered() override { trace().push_back("final:leaf"); }
};

class FinalRootController : public BaseController {
public:
    FinalRootController() {
        add_controller<FinalLeafController>("sub");
        add_command("nested", &FinalRootController::do_nested);
    }
    // Runs a command of its own, as watch and collectinfo do.
    asio::awaitable<CommandResult> do_nested(Words) {
        // The inner command is called and awaited in two steps while the outer one is still
        // running, and must not take the mark at either. The trace for "nested" is therefore
        // "leaf" and then "final:root", with no "final:leaf".
        auto running = inner_.execute({"leaf"});
        co_await std::move(running);
        co_return CommandResult("nested");
    }
    void final_data_gathered() override { trace().push_back("final:root"); }

private:
    FinalLeafController inner_;
};

// The final command's mark reaches the method the words select, through
// sub-controllers, once; not the commands that method runs of its own, and
// not a later command.
TEST(FinalCommand, ReachesTheSelectedMethodOnce) {
    struct Case {
        Words words;
        bool final;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {{"sub", "leaf"}, true, {"leaf", "final:leaf"}},
        {{"sub", "leaf"}, false, {"leaf"}},
        {{"nested"}, true, {"leaf", "final:root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front() + (c.final ? " final" : ""));
        trace().clear();
        FinalRootController root;
        // The mark is an object that counts while it exists, so the optional lets a case go
        // without one. It has to be made before execute() is called.
        std::optional<BaseController::FinalCommand> final;
        if (c.final) final.emplace();
        run_sync(root.execute(c.words));
        EXPECT_EQ(trace(), c.trace);
        // The mark object is still alive during this second run. A trace of "leaf" alone then
        // shows that the first run used it up; for "nested" that entry comes from the inner
        // controller.
        trace().clear();
        run_sync(root.execute(c.words));
        EXPECT_THAT(trace(), ElementsAre("leaf")) << "the mark is taken by the first command";
    }
}

class WaitingController : public BaseController {
public:
    explicit WaitingController(AsyncEvent& never) : never_(never) {
        add_command("wait", &WaitingController::do_wait);
    }
    asio::awaitable<CommandResult> do_wait(Words) {
        // The test does not set this event, so the wait can end only through cancellation, and
        // "woke" is not expected to be returned.
        co_await never_.wait();
        co_return CommandResult("woke");
    }

private:
    AsyncEvent& never_;
};

TEST(ControllerCancellation, CancelledCommandStaysACancellation) {
    asio::io_context ctx;
    AsyncEvent never(ctx.get_executor());
    WaitingController c(never);
    asio::cancellation_signal cancel;
    std::exception_ptr got;
    asio::co_spawn(ctx, c.execute({"wait"}),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, CommandResult) { got = e; }));
    // The two nested posts give the command turns of the loop in which to start and suspend in its
    // wait, so the signal meets a waiting command and not one that has yet to begin.
    asio::post(ctx, [&] { asio::post(ctx, [&] { cancel.emit(asio::cancellation_type::terminal); }); });
    ctx.run();
    // Has to stop the test here, because rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(got);
    try {
        std::rethrow_exception(got);
    } catch (const ShellException&) {
        FAIL() << "cancellation turned into a user error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::operation_canceled);
    }
}

TEST_F(ControllerTest, NodeSelectionComesFromWithOrTheDefault) {
    run({"show", "config", "with", "10.0.0.1", "10.0.0.2"});
    // "all" anywhere among the nodes overrides the others, so "a" and "b" are dropped from the
    // selection. The words themselves are untouched, which is why the count is still 4.
    run({"show", "config", "with", "a", "all", "b"});
    run({"show", "config"});
    run({"show", "stat", "like", "x"});
    EXPECT_THAT(trace(), ElementsAre("config:3:['10.0.0.1', '10.0.0.2']", "config:4:all", "config:0:all",
                                     "statistics:all"));
}

TEST_F(ControllerTest, CompletionOffersSortedPrefixMatches) {
    struct Case {
        Words words;
        std::vector<std::string> want;
    };
    // "sh" is an unfinished word, so names that begin with it are offered. "show" already selects
    // a controller, so the offer moves on to its commands, the same as after an empty second word.
    // A leaf such as "config" has nothing to offer for the word after it.
    const Case cases[] = {
        {{"sh"}, {"show", "shutdown"}},
        {{"show", "c"}, {"config"}},
        {{"show", "sta"}, {"statistics"}},
        {{"show", "stats"}, {}},  // aliases are never offered
        {{"e"}, {}},              // enable is marked and first in table order
        {{"enable"}, {}},
        {{"zzz"}, {}},
        {{"show", "config", "x"}, {}},
        {{"show"}, {"config", "shift", "statistics"}},
        {{"show", ""}, {"config", "shift", "statistics"}},
    };
    for (const auto& c : cases) EXPECT_EQ(root_.complete(c.words), c.want) << ::testing::PrintToString(c.words);
}

TEST_F(ControllerTest, RootHelpMatchesGoldenText) {
    // The name column is the longest name plus five blanks: "sindex-builder" has 14 characters, so
    // the texts start 19 columns after the indent. The final dot of each message is dropped in
    // this listing. "help", "ioerror" and "cancelled" are missing because they are hidden or have
    // no help text.
    const std::string want =
        "\n"
        "A tool for testing the framework.\n"
        "\n"
        "Usage:   COMMAND\n"
        "\n"
        "Commands:\n"
        "\n"
        "    Default            Print this help message\n"
        "    deferred           Deferred calls\n"
        "    disable            Leaves privileged mode\n"
        "    enable             Enters privileged mode\n"
        "    exit               Exits\n"
        "    likes              Needs like\n"
        "    required           Needs things\n"
        "    secret             Privileged things\n"
        "    show               Displays configuration and statistics\n"
        "    shutdown           Shuts down\n"
        "    sindex-builder     Builder\n"
        "\n"
        "Run 'help COMMAND' for more information on a command.\n";
    EXPECT_EQ(root_.execute_help({}), want);
    EXPECT_EQ(root_.execute_help({}), want);  // the context does not grow
}

TEST_F(ControllerTest, LeafAndControllerHelpMatchGoldenText) {
    // The usage line gives the full name even though "conf" was asked for. The "Default" line
    // comes from the third argument of ModifierHelp; "like" was given none and has no such line.
    const std::string leaf =
        "\n"
        "Displays the configuration of the selected nodes.\n"
        "\n"
        "Usage:  show config [like <substring>] [with <node>]\n"
        "\n"
        "        like     - Filter by substring.\n"
        "        with     - Show results from specified nodes. Acceptable values are\n"
        "                   ip:port, node-id, or FQDN\n"
        "                   Default: all\n";
    EXPECT_EQ(root_.execute_help({"show", "conf"}), leaf);
    const std::string ctrl =
        "\n"
        "Displays configuration and statistics.\n"
        "\n"
        "Usage:  show COMMAND\n"
        "\n"
        "Commands:\n"
        "\n"
        "    Default        Print this help message\n"
        "    config         Displays the configuration of the selected nodes\n"
        "    shift          Shifts\n"
        "    statistics     Displays statistics\n"
        "\n"
        "Run 'help show COMMAND' for more information on a command.\n";
    EXPECT_EQ(root_.execute_help({"show"}), ctrl);
    EXPECT_EQ(failure({"help", "s"}), "Ambiguous command: 's' may be secret, show, shutdown, or sindex-builder.");
}

class WordyController : public BaseController {
public:
    WordyController() {
        set_help(CommandHelp({"Collects everything the cluster knows about itself, node by node, and writes it",
                              "into one bundle that the analyzer reads later on another machine."},
                             {.short_msg = "Collects a bundle"}));
        add_command("run", &WordyController::do_run,
                    CommandHelp({"Runs the collection now. The long text of a command wraps at eighty columns",
                                 "like the text of a controller, breaking at the last blank before the limit."},
                                {.short_msg = "Runs it", .usage = "[-n <count>]",
                                 .modifiers = {ModifierHelp("-n", "How many rounds of collection to run before the "
                                                                  "bundle is written and closed.",
                                                            "1")}}));
    }
    CommandResult do_run(Words) { return {}; }
};

TEST(ControllerHelp, LongTextsWrapAtEightyColumns) {
    // There is no fixture here to turn colour off.
    terminal::enable_color(false);
    WordyController w;
    // Stands in for the path that a parent would supply; without it the usage line would have no
    // "collect".
    w.set_context({"collect"});
    EXPECT_EQ(w.execute_help({}),
              "\n"
              "Collects everything the cluster knows about itself, node by node, and writes it\n"
              "into one bundle that the analyzer reads later on another machine.\n"
              "\n"
              "Usage:  collect COMMAND\n"
              "\n"
              "Commands:\n"
              "\n"
              "    Default     Print this help message\n"
              "    run         Runs it\n"
              "\n"
              "Run 'help collect COMMAND' for more information on a command.\n");
    // The message strings are joined by a blank before wrapping, so "like" moves up from the
    // second string and makes the first line exactly 80 characters. The modifier text starts after
    // 17 columns: 8 of indent, 2 for "-n", 5 blanks and "- ". Its first line ends at 74, since "
    // written" would bring it to 82.
    EXPECT_EQ(w.execute_help({"r"}),
              "\n"
              "Runs the collection now. The long text of a command wraps at eighty columns like\n"
              "the text of a controller, breaking at the last blank before the limit.\n"
              "\n"
              "Usage:  collect run [-n <count>]\n"
              "\n"
              "        -n     - How many rounds of collection to run before the bundle is\n"
              "                 written and closed.\n"
              "                 Default: 1\n");
}

class UsageController : public BaseController {
public:
    UsageController() {
        // A controller with both commands and a usage of its own prints two usage lines with "or"
        // between them.
        set_help(CommandHelp({"Has a usage."}, {.usage = "<thing>"}));
        add_command("run", &UsageController::do_run, CommandHelp({"Runs."}));
    }
    CommandResult do_run(Words) { return {}; }
};

class LeafOnlyController : public BaseController {
public:
    // With no commands there is neither a COMMAND form nor a command list, just the controller's
    // own usage.
    LeafOnlyController() { set_help(CommandHelp({"No commands."}, {.usage = "<x>"})); }
};

TEST(ControllerHelp, UsageFormsAndStyledDefaultRow) {
    terminal::enable_color(true);
    UsageController u;
    u.set_context({"top"});
    std::string help = u.execute_help({});
    // Colour is a global setting, so it is turned off again as soon as the text is built, before a
    // check can fail.
    terminal::enable_color(false);
    EXPECT_THAT(help, ::testing::HasSubstr("\nUsage:  top \x1b[1mCOMMAND\x1b[0m\nor\nUsage:  top <thing>\n"));
    // Escape codes do not count towards the column width: "Default" with 5 blanks and "run" with 9
    // both fill 12 columns. The reset comes before the blanks in the first row and after them in
    // the second.
    EXPECT_THAT(help, ::testing::HasSubstr("    \x1b[1m\x1b[1;4mDefault\x1b[0m     Print this help message\n"
                                           "    \x1b[1mrun         \x1b[0mRuns\n"));
    LeafOnlyController l;
    EXPECT_EQ(l.execute_help({}), "\nNo commands.\n\nUsage:   <x>\n\n");
}

TEST(CommandHelpRecord, MessagesAreJoinedTrimmedAndWrapped) {
    CommandHelp h({"First part", "second part."});
    // The parts are joined by a blank. The long message gains a final dot when it has none, and
    // the short one loses it; with no short_msg given, the short message is made from the long
    // one.
    EXPECT_EQ(h.long_message(), "First part second part.");
    EXPECT_EQ(h.short_message(), "First part second part");
    CommandHelp g({"No dot"}, {.short_msg = "Short."});
    EXPECT_EQ(g.long_message(), "No dot.");
    EXPECT_EQ(g.short_message(), "Short");
    std::string eighty(79, 'a');  // plus the added "." makes 80
    EXPECT_EQ(CommandHelp({eighty}).long_lines().size(), 1u);
    std::string words;
    // Each word takes 6 characters with its blank, so 13 words fill 77 and a 14th would reach 83.
    // Thirty words thus split into 13, 13 and 4, which gives the three lines expected below.
    for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i % 10) + " ";
    words.pop_back();
    CommandHelp w({words}, {.short_msg = "x"});
    for (const auto& line : w.long_lines()) EXPECT_LE(line.size(), 81u);
    EXPECT_EQ(w.long_lines().size(), 3u);
    EXPECT_EQ(w.long_lines()[0], "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word0 word1 word2");
}

TEST(CommandHelpRecord, DefinitionMistakesAreCriticalMessages) {
    auto log = std::make_shared<CaptureLog>();
    add_log_handler(log);
    CommandHelp none(std::vector<std::string>{});
    // 121 is one above the limit of 120. The long text is at fault here only because no short_msg
    // is given to stand in for it; the next record has one, and that is too long itself.
    CommandHelp long_one({std::string(121, 'x')});
    CommandHelp long_short({"ok"}, {.short_msg = std::string(121, 'y')});
    remove_log_handler(log);
    // Mistakes in a definition are logged and not thrown, so all three objects get built. The exit
    // code is cleared in case the critical messages changed it.
    set_exit_code(0);
    EXPECT_FALSE(none.has_help());
    EXPECT_THAT(log->records, ElementsAre("long_msg is required for CommandHelp",
                                          "long_msg should be no longer than 120 when no short_msg is supplied",
                                          "short_msg should be no longer than 120"));
}

TEST(SplitBySpace, BreaksAtTheLastBlankBeforeTheWidth) {
    EXPECT_THAT(split_str_by_space("aaa bbb ccc", 5), ElementsAre("aaa", "bbb", "ccc"));
    // A word longer than the width is kept whole, so a line may exceed it. In the next check the
    // break uses up one of the two blanks, and the other stays at the head of " cd".
    EXPECT_THAT(split_str_by_space("abcdefghij xy", 4), ElementsAre("abcdefghij", "xy"));
    EXPECT_THAT(split_str_by_space("ab  cd", 2), ElementsAre("ab", " cd"));
    EXPECT_THAT(split_str_by_space("", 10), ElementsAre(""));
}

TEST(ModifierBlock, AlignsMessagesAfterTheLongestName) {
    CommandHelp h({"x"}, {.modifiers = {ModifierHelp("iterations", "Number of times."),
                                        ModifierHelp("pause", "Seconds between runs.", "2")}});
    // The dashes line up five blanks after the longest name: "iterations" takes 10 columns and 5
    // blanks, "pause" takes 5 and 10. The default sits on a line of its own, under the start of
    // the text.
    EXPECT_EQ(h.modifiers(4),
              "\n"
              "        iterations     - Number of times.\n"
              "        pause          - Seconds between runs.\n"
              "                         Default: 2");
}

class ModifierController : public CommandController {
public:
    ModifierController() { modifiers = {"with", "like", "for", "diff"}; }
};

TEST(ParseModifiers, GroupsWordsByModifier) {
    ModifierController c;
    struct Case {
        Words words;
        // When false, a word repeated within one modifier is kept once, so "like x x" gives one
        // "x"; when true, both stay.
        bool dups;
        ModifierMap want;
    };
    const Case cases[] = {
        {{"with", "10.0.0.1,", "10.0.0.2,"}, false,
         {{"line", {}}, {"with", {"10.0.0.1", "10.0.0.2"}}, {"like", {}}, {"for", {}}, {"diff", {}}}},
        {{"with", "10.0.0.1,"}, false,
         {{"line", {}}, {"with", {"10.0.0.1,"}}, {"like", {}}, {"for", {}}, {"diff", {}}}},
        {{"with", "a", "all", "b"}, false,
         {{"line", {}}, {"with", {"all"}}, {"like", {}}, {"for", {}}, {"diff", {}}}},
        {{"like", "x", "like", "y"}, false,
         {{"line", {}}, {"with", {}}, {"like", {"x", "y"}}, {"for", {}}, {"diff", {}}}},
        {{"like", "x", "x"}, false, {{"line", {}}, {"with", {}}, {"like", {"x"}}, {"for", {}}, {"diff", {}}}},
        {{"like", "x", "x"}, true,
         {{"line", {}}, {"with", {}}, {"like", {"x", "x"}}, {"for", {}}, {"diff", {}}}},
        {{"a", "b,", "diff", "c", "for", "ns"}, false,
         {{"line", {"a", "b"}}, {"with", {}}, {"like", {}}, {"for", {"ns"}}, {"diff", {"true", "c"}}}},
        {{"-r", "010", "like", "-r", "5"}, false,
         {{"line", {"-r", "010"}}, {"with", {}}, {"like", {"-r", "5"}}, {"for", {}}, {"diff", {}}}},
        {{}, false, {{"line", {}}, {"with", {}}, {"like", {}}, {"for", {}}, {"diff", {}}}},
    };
    for (const auto& k : cases) EXPECT_EQ(c.parse_modifiers(k.words, k.dups), k.want) << ::testing::PrintToString(k.words);
}

TEST(BaseGetConfig, AbstractOperationsNameThemselves) {
    BaseGetConfigController g;
    try {
        // The base class can be constructed, and an operation without an implementation fails when
        // it is run. The message carries the operation's name, so a subclass that lacks one can be
        // told which.
        run_sync(g.get_xdr_filters());
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "get_xdr_filters not implemented");
    }
    EXPECT_THROW(run_sync(g.get_sets({}, Flip::Yes)), NotImplementedError);
}

}  // namespace base_controller_test
}  // namespace zv
