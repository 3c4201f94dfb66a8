// The manage tree's own rules, over a small tree made for the test: an
// argument word taken after a controller's word reaches the leaves below
// it, and the help shows only the controller's own argument.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <string>

#include "lib/live_cluster/manage/manage_controller.h"
#include "lib/utils/errors.h"
#include "lib/utils/stdout_sink.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace manage_tree_test {

// The tree creates its leaves itself and the test has no handle on them, so the leaf leaves a copy
// of its modifiers here.
ModifierMap g_seen;

class RecordingLeaf : public ManageLeafCommandController {
public:
    RecordingLeaf() {
        // Splits the leaf's words: those before "to" are filed under "line" and those after it
        // under "to". So "p to v" gives line = p and to = v.
        modifiers = {"to"};
        set_help(CommandHelp({"Record"}, {.usage = "param <p> to <v>"}));
    }

protected:
    asio::awaitable<CommandResult> _do_default(Words) override {
        // The words parameter is ignored, because the test is about what has been gathered in mods
        // by the time the leaf runs.
        g_seen = mods;
        co_return CommandResult();
    }
};

class SetArg : public LiveClusterManageCommandController {
public:
    SetArg() {
        controller_arg = "set";
        set_help(CommandHelp({"Set"}));
        add_controller<RecordingLeaf>("param");
    }
};

class NamespaceArg : public LiveClusterManageCommandController {
public:
    NamespaceArg() {
        // This name is what the help shows as <ns>. The value itself reaches the leaf under the
        // command word, "namespace", and the error for a missing one uses that word too.
        controller_arg = "ns";
        // Declaring param as a modifier keeps it from being taken as the namespace: "namespace
        // param x" is refused.
        modifiers = {"param"};
        set_help(CommandHelp({"Namespace"}));
        add_controller<SetArg>("set");
        add_controller<RecordingLeaf>("param");
    }
};

class Root : public LiveClusterManageCommandController {
public:
    Root() {
        // Supplies the "manage" that starts the command path in the usage lines.
        set_context({"manage"});
        add_controller<NamespaceArg>("namespace");
    }
};

class ManageTree : public ::testing::Test {
protected:
    void run(const Words& words) {
        // Cleared, and the tree built afresh, so that neither old modifiers nor an argument taken
        // by an earlier command can satisfy a check.
        g_seen.clear();
        Root root;
        test::run_sync(io, root.execute(words));
    }
    std::string failure(const Words& words) {
        try {
            // Output is swallowed during the call. The capture is inside the try block, so it is
            // gone before the message is returned.
            StdoutCapture quiet;
            run(words);
        } catch (const ShellException& e) {
            return e.what();
        }
        // An empty string means the command was not refused.
        return "";
    }
    asio::io_context io;
};

TEST_F(ManageTree, ArgumentsTakenAboveReachTheLeaf) {
    run({"namespace", "test", "set", "s1", "param", "p", "to", "v"});
    EXPECT_EQ(g_seen["namespace"], Words{"test"});
    EXPECT_EQ(g_seen["set"], Words{"s1"});
    EXPECT_EQ(g_seen["line"], Words{"p"});
    EXPECT_EQ(g_seen["to"], Words{"v"});
    // The argument is taken before the lookup, so it may be a command word.
    run({"namespace", "set", "param", "p"});
    EXPECT_EQ(g_seen["namespace"], Words{"set"});
    // Accepts a missing entry as well as an empty one. Here "set" was consumed as the namespace,
    // so no set argument may appear. The count comes first because operator[] would insert the
    // key.
    EXPECT_FALSE(g_seen.count("set") && !g_seen["set"].empty());
}

TEST_F(ManageTree, AMissingOrModifierArgumentIsRequired) {
    EXPECT_EQ(failure({"namespace"}), "namespace is required");
    EXPECT_EQ(failure({"namespace", "param", "x"}), "namespace is required");
    // The namespace is satisfied by "test", so the error must name the inner controller's
    // argument.
    EXPECT_EQ(failure({"namespace", "test", "set"}), "set is required");
}

TEST_F(ManageTree, HelpShowsOnlyTheControllersOwnArgument) {
    Root root;
    std::string ns = root.execute_help({"namespace"});
    EXPECT_NE(ns.find("Usage:  manage namespace <ns> COMMAND"), std::string::npos) << ns;
    std::string set = root.execute_help({"namespace", "set"});
    // The inner usage leaves out <ns>, although a real command line needs a namespace before set.
    EXPECT_NE(set.find("Usage:  manage namespace set <set> COMMAND"), std::string::npos) << set;
}

}  // namespace manage_tree_test
}  // namespace zv
