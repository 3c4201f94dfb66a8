// The SSH options taken out of a command's words: values wherever they
// stand, unreadable values left unset, and the "with" group cleaned too.
#include <gtest/gtest.h>

#include "lib/live_cluster/ssh_options.h"

namespace zv {
namespace ssh_options_test {

// The options stand before, between and after other words here, and "-l" and the closing "with"
// group are not theirs, so they have to stay.
TEST(SshOptions, TakenWhereverTheyStand) {
    Words words = {"-l", "--ssh-user", "ops", "--enable-ssh", "--ssh-port", "2222", "--ssh-key", "/k/id",
                   "--ssh-pwd", "pw", "--ssh-key-pwd", "phrase", "with", "127.0.0.2"};
    ModifierMap mods = {{"with", {"127.0.0.2"}}};
    // Both containers are changed in place, so the checks below read what is left in them as well
    // as the result.
    SSHOptions o = take_ssh_options(words, mods, {"with"});
    EXPECT_EQ(o.enable, EnableSSH::Yes);
    EXPECT_EQ(o.config.username, "ops");
    EXPECT_EQ(o.config.port, 2222);
    EXPECT_EQ(o.config.private_key, "/k/id");
    EXPECT_EQ(o.config.password, "pw");
    EXPECT_EQ(o.config.private_key_pwd, "phrase");
    // An option goes together with its value, and the remaining words keep their order.
    EXPECT_EQ(words, (Words{"-l", "with", "127.0.0.2"}));
    EXPECT_EQ(mods["with"], Words{"127.0.0.2"});
}

TEST(SshOptions, MissingOrUnreadableValuesLeaveTheOptionUnset) {
    struct Case {
        Words words;
        bool port_set;
        bool user_set;
    };
    const Case cases[] = {
        {{"--ssh-port", "abc"}, false, false},
        {{"--ssh-port"}, false, false},
        {{"--ssh-user"}, false, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        // The case table is const and the call takes words out of its argument, so each case works
        // on a copy.
        Words words = c.words;
        ModifierMap mods;
        SSHOptions o = take_ssh_options(words, mods, {});
        // The count printed on failure is that of the words left after the call, not of the case's
        // input.
        EXPECT_EQ(o.config.port.has_value(), c.port_set) << words.size();
        EXPECT_EQ(o.config.username.has_value(), c.user_set);
        EXPECT_EQ(o.enable, EnableSSH::No);
    }
}

}  // namespace ssh_options_test
}  // namespace zv
