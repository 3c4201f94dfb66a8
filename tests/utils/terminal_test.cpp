/*
 * Checks the exact escape bytes written by a set of active codes, whether process-wide, behind a
 * styled piece or in a CodeSet object, and then the terminal size lookup. Turning on a new code
 * writes the whole set again; most codes end with a reset followed by what remains. The styling
 * tests build on state left by their earlier calls, so the order of calls inside each one matters.
 */
#include "lib/utils/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zv::terminal {
namespace terminal_test {

class Styling : public testing::Test {
protected:
    // The switch is process-wide and empties the active set, so codes one test leaves open do not
    // reach the next.
    void SetUp() override { enable_color(true); }
    void TearDown() override { enable_color(false); }
};

// What one process-wide call appends.
std::string call(StyleFn f) {
    std::string out;
    f(out);
    return out;
}

TEST_F(Styling, AddAndRemoveFollowTheActiveSet) {
    EXPECT_EQ(call(bold), "\x1b[1m");
    EXPECT_EQ(call(bold), "");
    EXPECT_EQ(call(unbold), "\x1b[0;m");
    EXPECT_EQ(call(unbold), "");
    EXPECT_EQ(call(uninverse), "");
    call(inverse);
    // Inverse has an off code of its own, 27, so it needs no reset.
    EXPECT_EQ(call(uninverse), "\x1b[27m");
    call(fg_red);
    EXPECT_EQ(call(fg_not_green), "");
    // Red is still active, so bold repeats 31 and 91 before its own 1. Taking red away then leaves
    // a reset plus that 1.
    EXPECT_EQ(call(bold), "\x1b[31;91;1m");
    EXPECT_EQ(call(fg_not_red), "\x1b[0;1m");
    std::string line = "a";
    unbold(line);
    line += "b";
    EXPECT_EQ(line, "a\x1b[0;mb");  // appended to what was there
}

TEST_F(Styling, ClearsAndStyle) {
    EXPECT_EQ(call(fg_clear), "\x1b[0m");
    call(bold);
    call(fg_white);
    // The clear starts with a full reset, which ends bold on the terminal too, so bold is written
    // again behind it.
    EXPECT_EQ(call(fg_clear), "\x1b[0m\x1b[0;1m");
    EXPECT_EQ(call(unbold), "\x1b[0;m");  // bold stayed active
    std::string out;
    style(out);
    EXPECT_EQ(out, "");
    call(fg_green);
    style(out, bg_clear, fg_clear);
    EXPECT_EQ(out, "\x1b[0m");
    EXPECT_EQ(call(reset), "\x1b[0m");
    enable_color(false);
    EXPECT_EQ(call(bold), "");
    EXPECT_EQ(call(reset), "");
    EXPECT_EQ(call(fg_clear), "");
    enable_color(true);
    EXPECT_EQ(call(fg_red), "\x1b[31;91m");  // a switch empties the set
}

TEST_F(Styling, StyledPiecesStandOnTheirOwn) {
    struct Case {
        std::string got, want;
    };
    // Pieces close in reverse order: for bold and cyan, "0;1" ends cyan and keeps bold, then "0;"
    // ends bold. With Off::reset one reset closes them all.
    Case cases[] = {
        {styled("x", Style::bold), "\x1b[1mx\x1b[0;m"},
        {styled("x", Style::fg_yellow, Off::reset), "\x1b[33;93mx\x1b[0m"},
        {styled("x", {Style::bold, Style::fg_cyan}), "\x1b[1m\x1b[1;36;96mx\x1b[0;1m\x1b[0;m"},
        {styled("x", {Style::bold, Style::underline}, Off::reset), "\x1b[1m\x1b[1;4mx\x1b[0m"},
        {styled("x", Style::inverse), "\x1b[7mx\x1b[27m"},
        {styled("", {}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

    // What is open in the process-wide set neither shows in a piece nor
    // changes because of one.
    call(bold);
    EXPECT_EQ(styled("x", Style::bold), "\x1b[1mx\x1b[0;m");
    EXPECT_EQ(call(fg_red), "\x1b[1;31;91m");

    enable_color(false);
    EXPECT_EQ(styled("x", {Style::bold, Style::fg_red}, Off::reset), "x");
}

TEST_F(Styling, ACodeSetOfItsOwn) {
    // A prompt's codes: bold and green on; bold off, then the colours cleared.
    CodeSet set;
    std::string on, off;
    set.add(Style::bold, on);
    set.add(Style::fg_green, on);
    set.remove(Style::bold, off);
    set.clear_fg(off);
    EXPECT_EQ(on, "\x1b[1m\x1b[1;32;92m");
    EXPECT_EQ(off, "\x1b[0;32;92m\x1b[0m");
    EXPECT_EQ(call(unbold), "");  // the process-wide set saw none of it
}

TEST(TerminalSize, EnvironmentThenTerminalThenFallback) {
    set_original_stdout_fd(-1);  // no terminal to ask
    setenv("COLUMNS", "100", 1);
    unsetenv("LINES");
    // Width and height fall back separately: an unset LINES gives 48, while "abc" or 0 in COLUMNS
    // gives 160 and leaves the height as it was.
    EXPECT_EQ(get_terminal_size(), std::make_pair(100, 48));
    setenv("COLUMNS", "abc", 1);
    EXPECT_EQ(get_terminal_size(), std::make_pair(160, 48));
    setenv("COLUMNS", "0", 1);
    setenv("LINES", "30", 1);
    EXPECT_EQ(get_terminal_size(), std::make_pair(160, 30));
    setenv("COLUMNS", "90", 1);
    EXPECT_EQ(get_terminal_size(), std::make_pair(90, 30));
    unsetenv("COLUMNS");
    unsetenv("LINES");
    set_original_stdout_fd(1);
}

}  // namespace terminal_test
}  // namespace zv::terminal
