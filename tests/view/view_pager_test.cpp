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

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Tmux {
public:
    explicit Tmux(const std::string& command) : name_("zvsh-pager-test-" + std::to_string(getpid())) {
        std::string cmd = "tmux -L " + name_ + " new-session -d -s t -x 80 -y 24 \"TERM=xterm " + command + "\"";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    ~Tmux() { std::system(("tmux -L " + name_ + " kill-server 2>/dev/null").c_str()); }
    bool ok() const { return ok_; }
    void keys(const std::string& k) { std::system(("tmux -L " + name_ + " send-keys -t t " + k).c_str()); }
    std::string screen() {
        std::string tmp = "/tmp/" + name_ + ".cap";
        std::system(("tmux -L " + name_ + " capture-pane -p -t t > " + tmp).c_str());
        std::string s = read_file(tmp);
        std::remove(tmp.c_str());
        return s;
    }
    // Polls the screen until it shows `text` (or 10 s pass).
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string name_;
    bool ok_ = false;
};

TEST(Pager, LongOutputGoesThroughLessAndQuittingEarlyKeepsTheProgram) {
    const std::string tool = std::string(ZVSH_TEST_TOOLS_DIR) + "/pager_print";
    // Far more than a pipe holds, so the writer is still blocked when the
    // pager quits.
    Tmux t(tool + " 200000; echo exit=\\$?; sleep 20");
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

}  // namespace
