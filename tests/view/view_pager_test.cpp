// The external pager, in a real terminal (tmux): long output goes through
// "less", and quitting it early leaves the program running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/tmux.h"

namespace view_pager_test {

TEST(Pager, LongOutputGoesThroughLessAndQuittingEarlyKeepsTheProgram) {
    const std::string tool = std::string(ZVSH_TEST_TOOLS_DIR) + "/pager_print";
    // Far more than a pipe holds, so the writer is still blocked when the
    // pager quits.
    zv::test::TmuxSession t("zvsh-pager-test", tool + " 200000; echo exit=\\$?; sleep 20", 80, 24);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("line 23")) << t.screen();
    std::string first_page = t.screen();
    EXPECT_NE(first_page.find("line 1\n"), std::string::npos) << first_page;
    EXPECT_EQ(first_page.find("line 30\n"), std::string::npos) << first_page;  // paged, not scrolled past
    EXPECT_EQ(first_page.find("after pager"), std::string::npos) << first_page;

    t.keys("q");
    ASSERT_TRUE(t.wait_for("after pager")) << t.screen();
    t.keys("still-here Enter");
    ASSERT_TRUE(t.wait_for("bye still-here")) << t.screen();
    ASSERT_TRUE(t.wait_for("exit=0")) << t.screen();
}

}  // namespace view_pager_test
