#include "lib/utils/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zv::terminal {
namespace {

class Styling : public testing::Test {
protected:
    void SetUp() override { enable_color(true); }
    void TearDown() override { enable_color(false); }
};

TEST_F(Styling, AddAndRemoveFollowTheActiveSet) {
    EXPECT_EQ(bold(), "\x1b[1m");
    EXPECT_EQ(bold(), "");
    EXPECT_EQ(unbold(), "\x1b[0;m");
    EXPECT_EQ(unbold(), "");
    EXPECT_EQ(uninverse(), "");
    inverse();
    EXPECT_EQ(uninverse(), "\x1b[27m");
    fg_red();
    EXPECT_EQ(fg_not_green(), "");
    EXPECT_EQ(bold(), "\x1b[31;91;1m");
    EXPECT_EQ(fg_not_red(), "\x1b[0;1m");
}

TEST_F(Styling, ClearsAndStyle) {
    EXPECT_EQ(fg_clear(), "\x1b[0m");
    bold();
    fg_white();
    EXPECT_EQ(fg_clear(), "\x1b[0m\x1b[0;1m");
    EXPECT_EQ(unbold(), "\x1b[0;m");  // bold stayed active
    EXPECT_EQ(style(), "");
    fg_green();
    EXPECT_EQ(style(bg_clear, fg_clear), "\x1b[0m");
    EXPECT_EQ(reset(), "\x1b[0m");
    enable_color(false);
    EXPECT_EQ(bold(), "");
    EXPECT_EQ(reset(), "");
    EXPECT_EQ(fg_clear(), "");
    enable_color(true);
    EXPECT_EQ(fg_red(), "\x1b[31;91m");  // a switch empties the set
}

TEST(TerminalSize, EnvironmentThenTerminalThenFallback) {
    set_original_stdout_fd(-1);  // no terminal to ask
    setenv("COLUMNS", "100", 1);
    unsetenv("LINES");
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

}  // namespace
}  // namespace zv::terminal
