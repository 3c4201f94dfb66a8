#include "lib/utils/logger.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/terminal.h"

namespace zv {
namespace logger_test {

std::string capture(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST(Logger, LinesAndExitStatus) {
    terminal::enable_color(false);
    set_exit_code(0);
    Logger& l = get_logger("lib.utils.test");
    EXPECT_EQ(capture([&] { l.warning("careful"); }), "WARNING: careful\n");
    EXPECT_EQ(get_exit_code(), 0);
    EXPECT_EQ(capture([&] { l.error(ShellException("x")); }), "ERROR: x\n");
    EXPECT_EQ(get_exit_code(), 2);
    EXPECT_EQ(capture([&] { l.critical("bad 100%"); }), "ERROR: bad 100%\n");
    EXPECT_EQ(get_exit_code(), 1);
    capture([&] { l.error("again"); });
    EXPECT_EQ(get_exit_code(), 2);  // the last one decides
    // Any error, its own message or not, is one line: no trace, no type name.
    EXPECT_EQ(capture([&] { l.error(std::out_of_range("KeyError: 'k'")); }), "ERROR: KeyError: 'k'\n");
    EXPECT_EQ(get_exit_code(), 2);
    EXPECT_EQ(capture([&] { l.info("hidden"); l.debug("hidden"); }), "");
    set_exit_code(0);
}

TEST(Logger, SilencedModulesAndDebugLines) {
    terminal::enable_color(false);
    set_exit_code(0);
    Logger& quiet = get_logger("lib.live_cluster.ssh.test");
    quiet.set_level(LogLevel::Critical);
    EXPECT_EQ(capture([&] { quiet.error("nobody sees this"); }), "");
    EXPECT_EQ(get_exit_code(), 0);

    enable_debug_logging();
    Logger& l = get_logger("lib.utils.test");
    // A path without "lib" in it shows as the bare file name.
    int line = __LINE__ + 1;
    std::string out = capture([&] { l.debug("value %d"); });
    EXPECT_EQ(out, "DEBUG: {logger_test.cpp:" + std::to_string(line) + "} - value %d\n");
    root_logger().set_level(LogLevel::Warning);
    stderr_log_handler().set_level(LogLevel::Warning);
}

TEST(Logger, ColoursOnlyWhenColourIsOn) {
    terminal::enable_color(true);
    Logger& l = get_logger("lib.utils.test");
    EXPECT_EQ(capture([&] { l.warning("w"); }), "\x1b[33;93mWARNING: w\x1b[0m\n");
    EXPECT_EQ(capture([&] { l.critical("c"); }), "\x1b[31;91mERROR: c\x1b[0m\n");
    // A yellow left open elsewhere does not take the label's colour away.
    std::string open;
    terminal::fg_yellow(open);
    EXPECT_EQ(capture([&] { l.warning("w"); }), "\x1b[33;93mWARNING: w\x1b[0m\n");
    terminal::enable_color(false);
    set_exit_code(0);
}

TEST(Logger, OutsideTextShowsItsControlCharactersVisibly) {
    terminal::enable_color(true);
    Logger& l = get_logger("lib.utils.test");
    // A reply quoted in a message: the screen clear, the reset, the C1
    // control and the carriage return show; the message's own line break,
    // tab and colours stay.
    std::string quoted = "node said \x1b[2J\x1b" "c\xc2\x9b" "1m\rok";
    EXPECT_EQ(capture([&] { l.warning(quoted + "\n\tnext " + terminal::styled("line", terminal::Style::bold)); }),
              "\x1b[33;93mWARNING: node said \\x1b[2J\\x1bc\\xc2\\x9b1m\\x0dok\n\tnext \x1b[1mline\x1b[0;m\x1b[0m\n");
    terminal::enable_color(false);
    EXPECT_EQ(capture([&] { l.error(std::out_of_range("KeyError: '\x1b]0;t\x07'")); }),
              "ERROR: KeyError: '\\x1b]0;t\\x07'\n");
    set_exit_code(0);
}

}  // namespace logger_test
}  // namespace zv
