// The shell end to end: the real start-up road and shell in front of a
// scripted root (tests/tools/fake_root_zvsh), driven through -e runs and,
// for the interactive prompt, through tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace zv {
namespace shell_test {

using test::RunOptions;
using test::read_file;
using test::TempDir;

// The adjacent literals are joined at compile time, so ZVSH_TEST_TOOLS_DIR has to expand to a
// string literal.
const std::string kShell = ZVSH_TEST_TOOLS_DIR "/fake_root_zvsh";

// HOME points into the temporary directory, so a run finds no settings or history of the user and
// leaves none behind. The caller's arguments follow --no-config-file.
test::RunResult run_shell(const std::vector<std::string>& args, const TempDir& home) {
    RunOptions o;
    o.env["HOME"] = home.path();
    std::vector<std::string> all = {"--no-config-file"};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program(kShell, all, o);
}

TEST(SingleCommand, HeadersFollowTheFirstWordRule) {
    TempDir home;
    auto one = run_shell({"-e", "show config"}, home);
    // A lone command gets no header. Compare the next run, where several commands on one line each
    // get one.
    EXPECT_EQ(one.out, "ran: [show] [config]\nroot closed\n");

    auto two = run_shell({"-e", "show config; info; sh stat like a#b; show never"}, home);
    // A leading show, or its short form sh, is dropped from the header, while info has no such
    // word and stays whole. The # in a#b hides the rest of the line, so "show never" does not run.
    EXPECT_EQ(two.out,
              "\n~~~ config ~~~\nran: [show] [config]\n"
              "\n~~~ info ~~~\nran: [info]\n"
              "\n~~~ stat like a ~~~\nran: [sh] [stat] [like] [a]\n"
              "root closed\n");
    EXPECT_EQ(two.status, 0);
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.zorvan"));  // no history, no settings directory
}

TEST(SingleCommand, CommandFilesAndOutputFilesShowWholeCommands) {
    TempDir home;
    std::string file = home.write("cmds", "// comment\nshow config;\ninfo\n");
    auto r = run_shell({"-e", file}, home);
    // Commands read from a file keep their first word in the header: "show config" here, where the
    // same text given directly to -e showed "config".
    EXPECT_EQ(r.out, "\n~~~ show config ~~~\nran: [show] [config]\n\n~~~ info ~~~\nran: [info]\nroot closed\n");

    std::string out = home.path() + "/out.txt";
    auto o = run_shell({"-e", "show config", "-o", out}, home);
    EXPECT_EQ(o.out, "");
    // With -o even a lone command gets a header, with its first word kept. The closing line of the
    // root lands in the file too, which is why standard output is empty.
    EXPECT_EQ(read_file(out), "\n~~~ show config ~~~\nran: [show] [config]\nroot closed\n");

    auto bad = run_shell({"-e", "show config", "-o", home.path() + "/no/such/dir/out"}, home);
    // The status reports the failed open, although the command itself ran and succeeded.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("ERROR: [Errno 2] No such file or directory: '" + home.path() + "/no/such/dir/out'"),
              std::string::npos)
        << bad.err;
    EXPECT_NE(bad.out.find("ran: [show] [config]"), std::string::npos);  // still ran, on standard output
}

// An -o file that cannot be opened leaves everything as it is without -o:
// the output on standard output, its headers by the first-word rule.
TEST(SingleCommand, AnUnopenableOutputFileChangesNoHeader) {
    TempDir home;
    std::string plain = home.write("plain", "");
    // Three different ways to fail: a missing parent directory, a path that is itself a directory,
    // and a path below a plain file.
    const std::vector<std::string> paths = {home.path() + "/no/such/dir/out", home.path(), plain + "/below"};
    for (const std::string& path : paths) {
        auto one = run_shell({"-e", "show statistics service", "-o", path}, home);
        EXPECT_EQ(one.status, 2) << path;
        // The three paths fail with different errno values, so only the common start of the
        // message is compared.
        EXPECT_NE(one.err.find("ERROR: [Errno "), std::string::npos) << path << "\n" << one.err;
        EXPECT_EQ(one.out, "ran: [show] [statistics] [service]\nroot closed\n") << path;

        auto two = run_shell({"-e", "show statistics service; info", "-o", path}, home);
        EXPECT_EQ(two.out,
                  "\n~~~ statistics service ~~~\nran: [show] [statistics] [service]\n\n~~~ info ~~~\nran: [info]\n"
                  "root closed\n")
            << path;
    }
}

// A "#" comment ends at its line break, in -e text and in command files.
TEST(SingleCommand, CommentsEndAtTheirLineBreak) {
    TempDir home;
    struct Case {
        std::string text;
        bool as_file;
        std::string out;
    };
    // In the second case the comment on the second line hides its semicolon and "show never",
    // which leaves one command and so no header. The cases read from a file show whole commands in
    // their headers, the others follow the first-word rule.
    const std::vector<Case> cases = {
        {"help pager # note\n; show statistics service", false,
         "\n~~~ help pager ~~~\nran: [help] [pager]\n\n~~~ statistics service ~~~\nran: [show] [statistics] [service]\n"},
        {"show a # one\n# two; show never\n", false, "ran: [show] [a]\n"},
        {"# daily checks\nshow statistics service;\n", true,
         "\n~~~ show statistics service ~~~\nran: [show] [statistics] [service]\n"},
        {"show a; # first\ninfo # second\n;show b\n", true,
         "\n~~~ show a ~~~\nran: [show] [a]\n\n~~~ info ~~~\nran: [info]\n\n~~~ show b ~~~\nran: [show] [b]\n"},
    };
    for (const Case& c : cases) {
        // The same -e option takes either the text or the path of a file holding it; home.write
        // returns that path.
        std::string arg = c.as_file ? home.write("cmds", c.text) : c.text;
        auto r = run_shell({"-e", arg}, home);
        EXPECT_EQ(r.status, 0) << c.text << "\n" << r.err;
        EXPECT_EQ(r.out, c.out + "root closed\n") << c.text;
    }
}

TEST(SingleCommand, FailuresQuotesAndExit) {
    TempDir home;
    // A failing command does not stop the ones after it, but its error still decides the exit
    // status.
    auto f = run_shell({"-e", "fail; show after"}, home);
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("ERROR: failed on purpose\n"), std::string::npos);
    EXPECT_NE(f.out.find("ran: [show] [after]"), std::string::npos);

    auto q = run_shell({"-e", "show \"open"}, home);
    EXPECT_NE(q.err.find("ERROR: No closing quotation. Check that quotes are balanced."), std::string::npos);
    // An unbalanced quote keeps the whole line from running, yet the root is still closed on the
    // way out.
    EXPECT_EQ(q.out, "root closed\n");

    auto e = run_shell({"-e", "show a; exit; show b"}, home);
    // exit drops what follows it. The header is there although one command ran, so it depends on
    // the commands written in the line, not on how many of them run.
    EXPECT_EQ(e.out, "\n~~~ a ~~~\nran: [show] [a]\nroot closed\n");
    auto cap = run_shell({"-e", "Exit"}, home);  // not a terminator: the root sees it
    EXPECT_EQ(cap.out, "ran: [Exit]\nroot closed\n");
}

TEST(SingleCommand, SignalsCancelWithStatus130) {
    for (int sig : {SIGINT, SIGTERM}) {
        TempDir home;
        // The run sleeps in its command; the signal, sent once the command
        // waits, must end it through the shell (closing the root), not by
        // the default action.
        RunOptions o;
        o.env["HOME"] = home.path();
        test::RunningProgram shell(kShell, {"--no-config-file", "-e", "sleep 30; show after"}, o);
        // Without this wait the signal could arrive while the program is still starting, and the
        // test would not reach the running command. The assertion also stops the test before it
        // signals a run that never got there.
        ASSERT_NE(shell.read_output_until("sleeping\n").find("sleeping\n"), std::string::npos) << sig;
        shell.signal(sig);
        auto r = shell.wait();
        EXPECT_FALSE(r.signalled) << sig;
        // 130 is the usual 128 plus 2 for SIGINT, and SIGTERM is expected to give the same status
        // rather than 143.
        EXPECT_EQ(r.status, 130) << sig << ": " << r.out << r.err;
        EXPECT_NE(r.out.find("root closed\n"), std::string::npos) << sig << ": " << r.out;
        // "slept" would mean that the sleep ran to its end, and "after" that the next command was
        // started or had its header printed.
        EXPECT_EQ(r.out.find("slept"), std::string::npos);
        EXPECT_EQ(r.out.find("after"), std::string::npos);
    }
}

// The scripted shell, interactive, with its own home.
std::string interactive_shell(const TempDir& home) {
    // tmux gets one command string, so HOME is set by an assignment in front of the program. The
    // single quotes keep a path with spaces in one piece.
    return "HOME='" + home.path() + "' " + kShell + " --no-config-file";
}

// What is at the history path and cannot be our own history file is left
// exactly as it was (no line lost, no link followed, no mode changed); a
// history file of our own is trimmed to the length the shell keeps.
TEST(Interactive, TheHistoryFileIsNeverReplacedFollowedOrLeftToGrow) {
    // prepare runs before the shell starts and puts something at the history path, check runs once
    // the shell has ended, and warned says whether the start must report the path. Both functions
    // get the history path and the home directory.
    struct Case {
        std::string name;
        std::function<void(const std::string& history, const std::string& dir)> prepare;
        std::function<void(const std::string& history, const std::string& dir)> check;
        bool warned;
    };
    auto mode_of = [](const std::string& p) {
        // lstat looks at the path itself and does not follow a link. The structure starts zeroed,
        // so a path that is missing gives mode 0, which matches none of the expected modes. The
        // mask keeps the set-id and sticky bits beside the permissions.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    std::string old_lines;
    // 1500 lines are more than the 1000 that the check of the long file expects to remain.
    for (int i = 0; i < 1500; ++i) old_lines += "show old" + std::to_string(i) + "\n";
    std::vector<Case> cases = {
        {"link",
         [](const std::string& h, const std::string& d) {
             // The stream is a temporary, so the file is written and closed at the end of this
             // statement, before its mode is set.
             std::ofstream(d + "/other") << "keep\n";
             ::chmod((d + "/other").c_str(), 0644);
             ::symlink((d + "/other").c_str(), h.c_str());
         },
         [&](const std::string& h, const std::string& d) {
             EXPECT_TRUE(std::filesystem::is_symlink(h));
             EXPECT_EQ(read_file(d + "/other"), "keep\n");
             EXPECT_EQ(mode_of(d + "/other"), 0644u);
         },
         true},
        {"dangling link",
         [](const std::string& h, const std::string& d) { ::symlink((d + "/nowhere").c_str(), h.c_str()); },
         [](const std::string& h, const std::string& d) {
             EXPECT_TRUE(std::filesystem::is_symlink(h));
             // Writing through the dangling link would have created its target.
             EXPECT_FALSE(std::filesystem::exists(d + "/nowhere"));
         },
         true},
        {"directory", [](const std::string& h, const std::string&) { ::mkdir(h.c_str(), 0755); },
         [&](const std::string& h, const std::string&) {
             EXPECT_TRUE(std::filesystem::is_directory(h));
             EXPECT_EQ(mode_of(h), 0755u);
         },
         true},
        {"long file", [&](const std::string& h, const std::string&) { std::ofstream(h) << old_lines; },
         [&](const std::string& h, const std::string&) {
             std::string text = read_file(h);
             // The 1500 old lines and the two typed here make 1502, so 502 have to go. The ending
             // checked next shows that the newest lines are the ones kept.
             EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
             EXPECT_TRUE(text.ends_with("show old1499\nshow new\nexit\n")) << text.substr(text.size() - 40);
             // The test created this file with whatever mode the umask gave, and the shell is
             // expected to leave it readable and writable by its owner alone.
             EXPECT_EQ(mode_of(h), 0600u);
         },
         false},
    };
    if (::geteuid() != 0)  // root reads a mode-0200 file anyway
        cases.push_back({"unreadable",
                         [](const std::string& h, const std::string&) {
                             std::ofstream(h) << "show kept\n";
                             ::chmod(h.c_str(), 0200);
                         },
                         [&](const std::string& h, const std::string&) {
                             ::chmod(h.c_str(), 0600);
                             // The test needs the chmod above to read the file again itself.
                             EXPECT_EQ(read_file(h), "show kept\n");
                         },
                         true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        std::string dir = home.path() + "/.zorvan";
        // The directory has to exist before prepare can place anything in it.
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        std::string history = dir + "/admin_live_cluster_history";
        c.prepare(history, home.path());
        test::TmuxSession t("zvsh-history", interactive_shell(home), 160, 30);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
        // Both sides are booleans, so a missing warning and an unexpected one fail alike.
        EXPECT_EQ(t.screen().find("WARNING: History file " + history) != std::string::npos, c.warned) << t.screen();
        t.keys("'show new' Enter");
        ASSERT_TRUE(t.wait_for("ran: [show] [new]")) << t.screen();
        t.keys("'exit' Enter");
        // The checks read what the shell left on disk, so it has to be finished before they run.
        ASSERT_TRUE(t.gone());
        c.check(history, home.path());
        // Nothing was left behind beside it.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(e.path().string(), history) << "left behind";
    }
}

TEST(Interactive, PromptHistoryCompletionAndCtrlC) {
    TempDir home;
    std::filesystem::create_directories(home.path() + "/.zorvan");
    {
        // The enclosing block ends this session before the same session name is used again below.
        test::TmuxSession t("zvsh-test", interactive_shell(home), 120, 40);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
        std::string s = t.screen();
        EXPECT_NE(s.find("Zorvan Interactive Shell, version "), std::string::npos);
        EXPECT_NE(s.find("Found 1 nodes\nOnline:  127.0.0.2:3000"), std::string::npos) << s;
        std::string colours = t.screen(true);
        EXPECT_NE(colours.find("92mAdmin>"), std::string::npos) << colours;  // green

        // Quotes keep typed text together, spaces included, while bare names such as Tab, Enter or
        // C-c stand for keys.
        t.keys("'sh' Tab");
        ASSERT_TRUE(t.wait_for("Admin> show")) << t.screen();
        t.keys("'conf' Tab Enter");
        ASSERT_TRUE(t.wait_for("ran: [show] [config]")) << t.screen();
        // Completion has to look past watch and its two numbers to complete the command that
        // follows them.
        t.keys("'watch 5 2 sh' Tab");
        ASSERT_TRUE(t.wait_for("watch 5 2 show")) << t.screen();
        // Clears the line, so that the Ctrl-C below meets an empty prompt. There it prints advice
        // and does not end the shell.
        t.keys("C-u");

        t.keys("C-c");
        ASSERT_TRUE(t.wait_for("To exit zvsh utility please run the 'exit' command.")) << t.screen();

        t.keys("'sleep 30; show after' Enter");
        ASSERT_TRUE(t.wait_for("sleeping")) << t.screen();
        // At the prompt Ctrl-C cancels the running command and the rest of the line goes on, so
        // "show after" runs. In an -e run the signal ends everything.
        t.keys("C-c");
        ASSERT_TRUE(t.wait_for("ran: [show] [after]")) << t.screen();
        EXPECT_EQ(t.screen().find("slept"), std::string::npos);

        t.keys("'enable' Enter");
        ASSERT_TRUE(t.wait_for("Admin+>")) << t.screen();
        EXPECT_NE(t.screen(true).find("91mAdmin+>"), std::string::npos);  // red
        t.keys("'manage acl create user u password s3cret' Enter");
        // The scripted root prints its words in brackets, so this text proves that the command ran
        // and was not merely typed.
        ASSERT_TRUE(t.wait_for("[s3cret]"));
        t.keys("'exit' Enter");
        ASSERT_TRUE(t.gone());
    }
    std::string history = read_file(home.path() + "/.zorvan/admin_live_cluster_history");
    EXPECT_NE(history.find("show config"), std::string::npos) << history;
    EXPECT_EQ(history.find("s3cret"), std::string::npos) << history;  // secrets stay out of the history
    struct stat st {};
    ASSERT_EQ(stat((home.path() + "/.zorvan/admin_live_cluster_history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start reads the history back.
    test::TmuxSession again("zvsh-test", interactive_shell(home), 120, 40);
    ASSERT_TRUE(again.wait_for("Admin>"));
    again.keys("Up");
    ASSERT_TRUE(again.wait_for("Admin> exit")) << again.screen();
    // The line typed between enable and exit held the password. The second Up goes straight from
    // exit to enable, which shows that the line was left out of the history.
    again.keys("Up");
    ASSERT_TRUE(again.wait_for("Admin> enable")) << again.screen();
    // C-u empties the line first, since the recalled text would otherwise still stand there when
    // C-d is pressed to end the shell.
    again.keys("C-u C-d");
    ASSERT_TRUE(again.gone());
}

}  // namespace shell_test
}  // namespace zv
