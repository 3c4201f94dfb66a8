/*
 * Checks how a line typed into the shell becomes commands, each a list of words, and how a command
 * file is reduced to such a line. The first test compares the whole result of clean_line with the
 * expected lists, the second pins the text thrown for unbalanced input, and the last writes a
 * temporary file and compares what parse_commands keeps of it.
 */
#include "zvsh/shell_line.h"

#include <gtest/gtest.h>

#include "lib/utils/errors.h"
#include "tests/support/process.h"

namespace zv {
namespace shell_line_test {

TEST(CleanLine, SplitsCommandsAndWords) {
    struct Case { std::string line; std::vector<Command> expected; };
    // Quoted text joins whatever it touches, so a"b c"d is one word, and '' still counts as an
    // empty word. An unquoted # starts a comment even inside a word: "show config like a#b; info"
    // keeps a and loses the semicolon and info with the rest of the line.
    const std::vector<Case> cases = {
        {"show config ; ; info", {{"show", "config"}, {"info"}}},
        {"info; exit; show config", {{"info"}, {"exit"}, {"show", "config"}}},
        {"show config like a#b; info", {{"show", "config", "like", "a"}}},
        {"a\"b c\"d ''", {{"ab cd", ""}}},
        {"manage config 'x;y' \";\" z", {{"manage", "config", "x;y"}, {"z"}}},
        {"say \"q\\\"uote\" 'it\\'s' 'a\\b' a\\ b", {{"say", "q\"uote", "it's", "a\\b", "a b"}}},
        {"with 10.0.0.1:3000,[::1]:3000 -r 3", {{"with", "10.0.0.1:3000,[::1]:3000", "-r", "3"}}},
        {"x\xc3\xa9y \xe2\x82\xacz", {{"x\xc3\xa9y", "\xe2\x82\xac", "z"}}},  // a letter beyond Latin-1 stands alone
        {"a\nb", {{"a", "b"}}},
        {"   ", {}},
        {";;;", {}},
        {"# only a comment", {}},
        // A comment ends at its line break.
        {"help pager # note\n; show statistics service", {{"help", "pager"}, {"show", "statistics", "service"}}},
        {"# daily checks\nshow statistics service;\n", {{"show", "statistics", "service"}}},
        {"a # 'no quote here\nb", {{"a", "b"}}},
        {"a#b\nc; d", {{"a", "c"}, {"d"}}},
        {"a '#' \"#x\" b", {{"a", "#", "#x", "b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_line(c.line), c.expected) << c.line;
}

TEST(CleanLine, UnbalancedQuotesGiveTheReason) {
    for (auto [line, msg] : {std::pair<std::string, std::string>{"show \"config", "No closing quotation"},
                             {"show 'x", "No closing quotation"},
                             {"show x\\", "No escaped character"}}) {
        try {
            clean_line(line);
            ADD_FAILURE() << line;
        } catch (const ShellException& e) {
            EXPECT_EQ(std::string(e.what()), msg + ". Check that quotes are balanced.");
        }
    }
}

TEST(CommandFiles, CommentsAreWholeLinesOnly) {
    test::TempDir dir;
    std::string path = dir.write("cmds",
                                 "// leading comment\n"
                                 "show config;\n"
                                 "\n"
                                 "   /* block\n"
                                 "   still block */\n"
                                 "/* one-line block */\n"
                                 "info // not a comment here;\n"
                                 "  \t\n"
                                 "show statistics");
    // Blank lines go as well, and the kept lines are joined by single line breaks with none at the
    // end. The // after info stays because it does not begin its line.
    EXPECT_EQ(startup::parse_commands(path), "show config;\ninfo // not a comment here;\nshow statistics");
    EXPECT_THROW(startup::parse_commands(dir.path() + "/missing"), std::runtime_error);
}

}  // namespace shell_line_test
}  // namespace zv
