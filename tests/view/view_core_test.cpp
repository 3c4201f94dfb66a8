// The output object's core: printing through the pager modes, title
// suffixes, the common values and node mark, raw info replies, the watch
// highlighting, manage responses, checkpoints and the node-errors table.
#include <regex>
#include <stdexcept>

#include "lib/base_controller.h"
#include "lib/live_cluster/client/types.h"
#include "lib/view/templates.h"
#include "tests/view/view_fixtures.h"

namespace zv::testing {
namespace view_core_test {

using terminal::color_enabled;
using terminal::enable_color;

// The sequences the styling functions give from a clean state (they keep
// state, so the tests do not call them to build expectations).
const std::string kBold = "\x1b[1m", kReset = "\x1b[0m", kRed = "\x1b[31;91m", kGreen = "\x1b[32;92m",
                  kCyan = "36;96", kInverse = "\x1b[7m", kUninverse = "\x1b[27m";

using CoreTest = ViewTest;

TEST_F(CoreTest, PrintResultPrintsTextFormsAndSkipsEmpty) {
    EXPECT_EQ(printed([] { CliView::print_result(Value("")); }), "");
    EXPECT_EQ(printed([] { CliView::print_result(Value()); }), "");
    EXPECT_EQ(printed([] { CliView::print_result(Value(5)); }), "5\n");
    EXPECT_EQ(printed([] { CliView::print_result(Value("a\nb")); }), "a\nb\n");
    // The pager mode is static state of CliView, so it stays in force for the following prints
    // until the next set_pager; TearDown puts NO_PAGER back for the next test.
    CliView::set_pager(CliView::MORE);
    EXPECT_EQ(printed([] { CliView::print_result(std::string_view("x")); }), "x\n");
    // A capture is never handed to the external pager.
    CliView::set_pager(CliView::LESS);
    EXPECT_EQ(printed([] { CliView::print_result(std::string_view("y")); }), "y\n");
}

// The pause callback stands in for the wait between lines and records what has reached the capture
// by then. For "a\nb" the first pause sees "a\n" and the second "a\nb\n", so a line must be
// written out with its line break before the pause, and the last line is followed by a pause too.
TEST_F(CoreTest, ScrollModePrintsLineByLineWithAPauseAfterEach) {
    int pauses = 0;
    std::string seen_at_pause;
    StdoutCapture capture;
    // The callback holds references to this test's locals, so it must not outlive them in use;
    // TearDown clears it before another test can print.
    CliView::set_scroll_pause([&] {
        ++pauses;
        seen_at_pause += "|" + capture.text();
    });
    CliView::set_pager(CliView::SCROLL);
    CliView::print_result(std::string_view("a\nb"));
    EXPECT_EQ(capture.text(), "a\nb\n");
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(seen_at_pause, "|a\n|a\nb\n");
}

TEST_F(CoreTest, FrameworkResultsGoThroughThePager) {
    {
        // The object is never used by name: its lifetime is what counts. While it exists,
        // print_result_text goes through the pager, and the end of this block takes that route
        // away again.
        CliView view;
        CliView::set_pager(CliView::SCROLL);
        int pauses = 0;
        CliView::set_scroll_pause([&] { ++pauses; });
        EXPECT_EQ(printed([] { print_result_text("help\ntext"); }), "help\ntext\n");
        EXPECT_EQ(pauses, 2);
    }
    // Without an output object the framework prints plainly again.
    EXPECT_EQ(printed([] { print_result_text("plain"); }), "plain\n");
    // The controllers' shared instance is the one that prints.
    BaseController::set_view(std::make_shared<CliView>());
    // A fatal assertion, because the pointer is dereferenced below.
    ASSERT_NE(BaseController::view(), nullptr);
    int pauses = 0;
    CliView::set_scroll_pause([&] { ++pauses; });
    // This is the same static setter as CliView::set_pager, merely reached through the shared
    // instance.
    BaseController::view()->set_pager(CliView::SCROLL);
    EXPECT_EQ(printed([] { print_result_text("x"); }), "x\n");
    EXPECT_EQ(pauses, 1);
    // The shared instance is held outside the fixture and TearDown does not clear it, so it has to
    // be dropped here. The print after it must leave the pause count at 1, which shows that scroll
    // mode no longer applies.
    BaseController::set_view(nullptr);
    EXPECT_EQ(printed([] { print_result_text("y"); }), "y\n");
    EXPECT_EQ(pauses, 1);
}

TEST_F(CoreTest, TimestampSuffix) {
    EXPECT_EQ(CliView::get_timestamp_suffix("2024-05-01 10:00:00 UTC"), " (2024-05-01 10:00:00 UTC)");
    // An empty timestamp means the current UTC time. Its value changes from run to run, so only
    // the shape is checked, including the leading space that separates the suffix from a title.
    std::string now = CliView::get_timestamp_suffix("");
    EXPECT_TRUE(std::regex_match(now, std::regex(R"( \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\))"))) << now;
}

TEST_F(CoreTest, CommonValuesAndExtras) {
    // The extras follow the cluster's own two values in the result, and the JSON text compared
    // below pins that order as well as the values.
    Value c = CliView::common(cluster, Map{{Value("extra"), Value(1)}});
    EXPECT_EQ(c.to_json(), R"({"principal": "A1", "self_node": "B2", "extra": 1})");
}

TEST_F(CoreTest, NodeMark) {
    // The row with three empty strings matters most: the id equals both the principal and the self
    // node, yet it gets no mark, so equality alone is not enough.
    struct Case {
        Value id;
        const char* principal;
        const char* self;
        const char* mark;
    } cases[] = {
        {Value("A1"), "A1", "B2", "*"}, {Value("B2"), "A1", "B2", "@"}, {Value("C3"), "A1", "B2", ""},
        {Value("A1"), "A1", "A1", "*"},  // both: the principal's mark wins
        {Value(""), "", "", ""},         {Value(), "A1", "B2", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(templates::node_marker(&c.id, Value(c.principal), Value(c.self)), c.mark) << c.id.str();
    // The id is passed by pointer, so a node without one is a null pointer, which is accepted and
    // gives no mark.
    EXPECT_EQ(templates::node_marker(nullptr, Value("A1"), Value("B2")), "");
    // No common map: none values match no id.
    Value id("A1");
    EXPECT_EQ(templates::node_marker(&id, Value(), Value()), "");
}

TEST_F(CoreTest, NodeColumnMarksAndColoursPrincipalAndSelfNode) {
    cluster.self_node = "A1";  // principal and self node at once
    Value data = map_of({{"10.0.0.1:3000", map_of({{"a", 1}})}, {"10.0.0.2:3000", map_of({{"a", 2}})}});
    enable_color(true);
    // A fixed timestamp keeps the title independent of the clock.
    std::string out = printed([&] { CliView::show_config("Cfg", data, cluster, {.timestamp = "T"}); });
    enable_color(false);
    EXPECT_NE(out.find("*node1.local:3000"), std::string::npos) << out;
    EXPECT_EQ(out.find("@node1.local:3000"), std::string::npos) << out;
    size_t at = out.find("*node1.local:3000");
    // Takes up to 12 characters in front of the mark, or fewer when the mark is nearer to the
    // start, so the subtraction cannot wrap around. The green sequence is 8 characters long and
    // fits with 4 to spare; a longer sequence would need a wider window.
    std::string before = out.substr(at > 12 ? at - 12 : 0, at > 12 ? 12 : at);
    EXPECT_NE(before.find(kGreen), std::string::npos) << before;
    // kCyan holds just the colour numbers, not a whole escape sequence, so this fails for any
    // sequence near the mark that contains them.
    EXPECT_EQ(before.find(kCyan), std::string::npos) << before;
    // With colour off no escape sequence stands between the column separator and the cell, so the
    // name directly after "|" proves that there is no mark. Node 2 has none because self_node was
    // moved to A1 above.
    std::string plain = printed([&] { CliView::show_config("Cfg", data, cluster, {.timestamp = "T"}); });
    EXPECT_NE(plain.find("|node2.local:3000"), std::string::npos) << plain;  // no mark
}

// ------------------------------------------------------------ raw info replies

TEST_F(CoreTest, RawInfoTextRepliesSplitFilterAndJoin) {
    // A reply is cut at its separator, empty pieces are dropped, the patterns filter the rest, and
    // the kept pieces are joined again. For ";;a=1;b=2;" with the pattern "b", the pieces are
    // "a=1" and "b=2", and only "b=2" is printed. Without line_sep the reply's own separator joins
    // them: "x,y,z" with the pattern "y|z" gives "y,z".
    struct Case {
        const char* reply;
        bool line_sep;
        std::vector<std::string> like;
        const char* out;
    } cases[] = {
        {"a=1;b=2;", true, {}, "a=1\nb=2\n"},
        {"a=1;b=2;", false, {}, "a=1;b=2\n"},
        {";;a=1;b=2;", true, {"b"}, "b=2\n"},
        {"a=1;b=2", true, {"'a'", "\"b\""}, "a=1\nb=2\n"},  // quotes removed, any pattern keeps
        {"x:y", true, {}, "x\ny\n"},
        {"x,y,z", false, {"y|z"}, "y,z\n"},
        {"plain", true, {}, "plain\n"},
        {"", true, {}, "\n"},
    };
    for (const auto& c : cases) {
        ModifierMap mods;
        // The modifier is left out altogether when there are no patterns, so these rows test a
        // missing "like", not an empty list.
        if (!c.like.empty()) mods["like"] = c.like;
        Value results = map_of({{"h:3000", c.reply}});
        // The cluster may be null here because no node headers are asked for.
        EXPECT_EQ(printed([&] { CliView::zvinfo(results, c.line_sep, false, nullptr, mods); }), c.out) << c.reply;
    }
}

TEST_F(CoreTest, RawInfoMapAndErrorRepliesWithNodeHeaders) {
    // One reply of each shape: a map, an error and a text to be split.
    Value results = map_of({{"10.0.0.1:3000", map_of({{"k", "v"}, {"k2", 2}})},
                            {"10.0.0.2:3000", Value::error("Error: Invalid command 'bad'")},
                            {"10.0.0.3:3000", "a;b"}});
    std::string out = printed([&] { CliView::zvinfo(results, true, true, &cluster, {}); });
    // Map entries are numbered from 1, with the value on its own indented line. Each node's block
    // ends with a blank line, and the error has one line break more than the others, which scripts
    // comparing this output would notice.
    EXPECT_EQ(out,
              "node1.local:3000 (10.0.0.1) returned:\n1 :  k\n     v\n2 :  k2\n     2\n\n"
              "node2.local:3000 (10.0.0.2) returned:\nError: Invalid command 'bad'\n\n\n"
              "node3.local:3000 (10.0.0.3) returned:\na\nb\n\n");
    enable_color(true);
    std::string coloured = printed([&] { CliView::zvinfo(results, true, true, &cluster, {}); });
    enable_color(false);
    // The bold stretch ends before the colon, so the colon and the line break stay unstyled.
    EXPECT_NE(coloured.find(kBold + "node1.local:3000 (10.0.0.1) returned" + kReset + ":\n"), std::string::npos);
    EXPECT_NE(coloured.find(kRed + "Error: Invalid command 'bad'" + kReset + "\n\n\n"), std::string::npos);
    // Raw-info mode: one reply, no header, no cluster; the reply as sent
    // (control characters are not touched).
    Value one = map_of({{"127.0.0.2:3000", "v\x01x"}});
    // The hex escape in the reply ends at "x" because that is not a hex digit; a letter from a to
    // f in its place would be read as part of the escape.
    EXPECT_EQ(printed([&] { CliView::zvinfo(one, false, false, nullptr, {}); }), "v\x01x\n");
}

TEST_F(CoreTest, RawInfoHeadersUseTheWithSelection) {
    // The selection names A1, but the reply comes from another node. The reply is printed all the
    // same, with the header falling back to the key since the fake cluster has neither a name nor
    // an address for it.
    Value results = map_of({{"10.0.0.9:3000", "x"}});
    // A node the cluster does not know: its key, and no address.
    EXPECT_EQ(printed([&] { CliView::zvinfo(results, false, true, &cluster, {{"with", {"A1"}}}); }),
              "10.0.0.9:3000 () returned:\nx\n\n");
}

// ------------------------------------------------------------ watch

TEST_F(CoreTest, WatchHighlightsWhatChanged) {
    // Highlighting needs colour: with it off, the text comes back unchanged, as the last check
    // shows.
    enable_color(true);
    const std::string inv = kInverse, uninv = kUninverse, rst = kReset;
    // Characters are compared by position within their own line, so a line that got shorter does
    // not shift the next one. From "abc\nxy\n" to "ab\nxz\n", the missing "c" is ignored, "x" is
    // equal, and only "z" is inverted. Neighbouring changes share one pair of sequences, as in
    // "cd".
    struct Case {
        const char* previous;
        std::string output;
        // An open highlight is closed at the line break, but with a full reset when the text ends
        // without one. In the row with bold text, the copied reset sequence comes before the
        // closing one, because escapes pass through without ending the highlight.
        std::string expected;
    } cases[] = {
        {"abc\n", "abd\n", "ab" + inv + "d" + uninv + "\n"},
        {"ab\n", "abcd\n", "ab" + inv + "cd" + uninv + "\n"},
        {"abc\n", "ab\n", "ab\n"},
        {"abc\nxy\n", "ab\nxz\n", "ab\nx" + inv + "z" + uninv + "\n"},
        // lines past the previous text's end: all but blanks and breaks
        {"a\n", "a\nb c\n", "a\n" + inv + "b" + uninv + " " + inv + "c" + uninv + "\n"},
        {"a\n", "a\nb", "a\n" + inv + "b" + rst},
        // escape sequences are copied and never compared
        {"\x1b[1mab\x1b[0m\n", "\x1b[1mac\x1b[0m\n", "\x1b[1ma" + inv + "c" + "\x1b[0m" + uninv + "\n"},
        {"ab\n", "ab\n", "ab\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CliView::watch_highlight(c.output, std::string(c.previous), true), c.expected) << c.previous;
    // no highlighting: first iteration, --no-diff, or colour off
    EXPECT_EQ(CliView::watch_highlight("abd\n", std::nullopt, true), "abd\n");
    // An empty previous text counts as no previous text; otherwise all of the output would light
    // up as new.
    EXPECT_EQ(CliView::watch_highlight("abd\n", std::string(""), true), "abd\n");
    EXPECT_EQ(CliView::watch_highlight("abd\n", std::string("abc\n"), false), "abd\n");
    enable_color(false);
    EXPECT_EQ(CliView::watch_highlight("abd\n", std::string("abc\n"), true), "abd\n");
}

TEST_F(CoreTest, WatchGroupsEscapesAndCharacters) {
    // Each escape sequence forms one group and other characters one group each. A sequence cut off
    // by the end of the text is still kept together instead of falling apart into characters.
    EXPECT_EQ(CliView::group_output("a\x1b[31mb\x1b[0"), (std::vector<std::string>{"a", "\x1b[31m", "b", "\x1b[0"}));
    // A character of several UTF-8 bytes is one group, so a highlight can never be inserted
    // between its bytes.
    EXPECT_EQ(CliView::group_output("é!"), (std::vector<std::string>{"é", "!"}));
    Peekable<int> p({1, 2});
    EXPECT_EQ(p.next(), 1);
    // push_back puts an item in front of the remaining ones, so the next call returns it before
    // going on to 2.
    p.push_back(1);
    EXPECT_EQ(p.next(), 1);
    EXPECT_EQ(p.next(), 2);
    p.push_back(2);
    EXPECT_EQ(p.next(), 2);  // handed out again after the end too
    EXPECT_EQ(p.next(), std::nullopt);
}

TEST_F(CoreTest, WatchPrintsHeaderAndReturnsTheOutput) {
    StdoutCapture real;
    std::string returned;
    {
        // This inner capture becomes the current output stream, while watch is given the outer one
        // explicitly. It must stay empty for the target argument to have been respected.
        StdoutCapture command_output;  // what the iteration's command printed is not where watch writes
        returned = CliView::watch(&real, "table\n", {"info", "network"}, 2.0, 3, std::nullopt, true);
        EXPECT_EQ(command_output.text(), "");
    }
    // The header is not part of the returned text, so its changing time cannot appear as a
    // difference when that text is passed back as the previous output.
    EXPECT_EQ(returned, "table\n");
    std::regex form(R"(\[ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d 'info network' sleep: 2\.0s iteration: 3 \]\ntable\n\n)");
    EXPECT_TRUE(std::regex_match(real.text(), form)) << real.text();
    // With a null target, watch writes to the current output stream, which is the one that printed
    // captures.
    std::string to_stream = printed([] { CliView::watch(nullptr, "x", {"w"}, 0.5, 1, std::nullopt, true); });
    EXPECT_NE(to_stream.find("'w' sleep: 0.5s iteration: 1 ]\nx\n"), std::string::npos) << to_stream;
}

// ------------------------------------------------------------ manage responses

TEST_F(CoreTest, ResponseShortening) {
    EXPECT_EQ(templates::format_zvinfo_error("ok"), "ok");
    // A reply that starts with OK is kept whole even though it contains a colon.
    EXPECT_EQ(templates::format_zvinfo_error("OK: done"), "OK: done");
    // The part after the colon is kept, without the spaces around it and without the closing full
    // stop.
    EXPECT_EQ(templates::format_zvinfo_error("Error : bad value."), "bad value");
    EXPECT_EQ(templates::format_zvinfo_error(
                  "Failed to set XDR configuration parameter period-ms to 1000 : Unknown error occurred."),
              "Unknown error occurred");
    // With several colons only the second part survives: "a", "b" and "c" give "b".
    EXPECT_EQ(templates::format_zvinfo_error("a: b :c"), "b");
    EXPECT_EQ(templates::format_zvinfo_error("no colon"), "no colon");
    // The ":" of an unknown command are the command's own.
    for (const char* whole : {"Invalid command 'quiesce:'.", "Invalid command 'set-config:context=service;x=9'."})
        EXPECT_EQ(templates::format_zvinfo_error(whole), whole);
    // Colons after the quoted command do separate: the parts are the command text, "node said" and
    // "no.", and the second one is the result.
    EXPECT_EQ(templates::format_zvinfo_error("Invalid command 'x' : node said: no."), "node said");
}

TEST_F(CoreTest, ResponseTableColoursAndErrors) {
    // The nodes are entered as 3, 1, 2 and then 4, not in the cluster's order, so the golden files
    // also pin the order of the rows.
    Value responses = map_of({
        {"10.0.0.3:3000", "OK"},
        {"10.0.0.1:3000", "ok"},
        {"10.0.0.2:3000", Value::error("Error : bad value.", std::make_exception_ptr(ZVInfoError("Error", "bad value")))},
    });
    // This exception is not a ZVInfoError, so the row covers errors that do not come with a node's
    // reply.
    responses.as_map().set(Value("10.0.0.4:3000"), Value::error("boom", std::make_exception_ptr(std::runtime_error("boom"))));
    // The fixture's cluster has three nodes; the fourth is added so that its row can be given a
    // name.
    cluster.nodes.push_back({"10.0.0.4:3000", "node4.local:3000", "D4", "10.0.0.4"});
    std::string out = printed([&] { CliView::print_info_responses("Set Config", responses, cluster); });
    expect_golden(out, "responses.txt");
    sheet::set_style_json(true);
    expect_golden(printed([&] { CliView::print_info_responses("Set Config", responses, cluster); }), "responses.json");
    // JSON style is global and would otherwise still apply to the coloured table rendered next.
    sheet::set_style_json(false);
    enable_color(true);
    std::string coloured = printed([&] { CliView::print_info_responses("Set Config", responses, cluster); });
    enable_color(false);
    EXPECT_NE(coloured.find(kGreen + "ok"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find(kRed + "bad value"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find(kRed + "OK"), std::string::npos) << coloured;  // the colour test is case-sensitive  // the colour test is case-sensitive
}

TEST_F(CoreTest, ARefusedRowShowsTheNodeLayersReasonWhole) {
    // The reason contains a colon of its own, so cutting the message at colons would damage it.
    // The exception carries the reason separately from the summary, and that is the text expected
    // in the cell.
    Value responses = map_of({
        {"10.0.0.1:3000", Value::error("Failed to add node 10.0.0.9:3000 : Invalid node 10.0.0.9:3000.",
                                       std::make_exception_ptr(ZVInfoError("Failed to add node 10.0.0.9:3000",
                                                                           "Invalid node 10.0.0.9:3000")))},
    });
    std::string out = printed([&] { CliView::print_info_responses("Add", responses, cluster); });
    // The separator before the reason and the line break after it show that the cell holds nothing
    // else.
    EXPECT_NE(out.find("|Invalid node 10.0.0.9:3000\n"), std::string::npos) << out;
}

// ------------------------------------------------------------ checkpoints and node errors

TEST_F(CoreTest, CheckpointTableListsOnlyTheGivenNodes) {
    // Node 2 is left out although the cluster knows it. The entries also cover a namespace whose
    // file total is zero and a node with no namespaces at all.
    Value data = map_of({
        {"10.0.0.1:3000",
         map_of({{"is_parked", true},
                 {"park_ms", 61000},
                 {"namespaces", map_of({{"test", map_of({{"state", "copying"}, {"files_completed", 3}, {"files_total", 4}})},
                                        {"bar", map_of({{"state", "done"}, {"files_completed", 0}, {"files_total", 0}})}})}})},
        {"10.0.0.3:3000", map_of({{"is_parked", false}, {"park_ms", 0}, {"namespaces", Value::empty_map()}})},
    });
    std::string out = printed([&] { CliView::show_checkpoint_status(data, cluster, {.timestamp = "T"}); });
    expect_golden(out, "checkpoint.txt");
    sheet::set_style_json(true);
    expect_golden(printed([&] { CliView::show_checkpoint_status(data, cluster, {.timestamp = "T"}); }),
                  "checkpoint.json");
    sheet::set_style_json(false);
    EXPECT_EQ(out.find("node2"), std::string::npos);
    // Without data nothing is printed, not even the title.
    EXPECT_EQ(printed([&] { CliView::show_checkpoint_status(Value::empty_map(), cluster); }), "");
}

TEST_F(CoreTest, NodeErrorsTable) {
    Value rows = map_of({{"10.0.0.2:3000", map_of({{"sections", "config, stats"}, {"reason", "timed out"}})},
                         {"10.0.0.1:3000", map_of({{"sections", "all"}, {"reason", "refused\x1b[2J"}})}});
    // Colour is on before the call so that the check for escapes proves that rendering turns it
    // off, and the check after it proves that it is turned on again.
    enable_color(true);
    auto out = render_node_errors_table(rows);
    EXPECT_TRUE(color_enabled());  // restored
    enable_color(false);
    // A fatal assertion, because the optional result is dereferenced from here on.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->find("\x1b"), std::string::npos) << *out;  // colour off, control characters made visible
    expect_golden(*out, "node_errors.txt");
    sheet::set_style_json(true);
    enable_color(true);
    // In JSON style there is no table to return, and the result is an empty optional instead of an
    // empty string. The colour setting must survive this path as well; TearDown then resets both
    // settings.
    EXPECT_FALSE(render_node_errors_table(rows));
    EXPECT_TRUE(color_enabled());
}

}  // namespace view_core_test
}  // namespace zv::testing
