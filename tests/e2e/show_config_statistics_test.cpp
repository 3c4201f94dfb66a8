// `show config` and `show statistics` run in-process against three fake
// nodes: golden tables and documents, the modifiers and flags, nodes that
// fail mid-command, and bad input.
#include "lib/live_cluster/show/show_controller.h"

#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "tests/e2e/live_command_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

namespace zv::test {
namespace show_config_statistics_test {

class ShowCommands : public LiveCommandHarness {
protected:
    // Each call executes a ShowController on the words and returns the text it printed, which the
    // tests search or compare with a golden file.
    std::string show(const Words& words) { return execute<ShowController>(words); }

    // The search moves on by one character after a hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(ShowCommands, StatisticsNamespaceGoldenTableAndDocument) {
    start();
    std::string text = show({"statistics", "namespace"});
    EXPECT_EQ(titles(text), (std::vector<std::string>{"bar Namespace Statistics", "test Namespace Statistics"}));
    expect_golden(text, "show_statistics_namespace.txt");

    // The style is a setting of sheet rather than an argument of the command, so it has to be
    // switched before the show whose document is compared. The words also use the short form
    // stats.
    sheet::set_style_json(true);
    expect_golden(show({"stats", "namespace", "for", "bar"}), "show_statistics_namespace_bar.json");
}

TEST_F(ShowCommands, ConfigDefaultPrintsEveryContextInOrder) {
    start();
    std::string text = show({"config", "cluster"});
    // The word cluster picks no single context: all five tables come out, and their order is part
    // of the comparison.
    EXPECT_EQ(titles(text), (std::vector<std::string>{"Security Configuration", "Service Configuration",
                                                      "Network Configuration", "bar Namespace Configuration",
                                                      "test Namespace Configuration"}));
    expect_golden(text, "show_config.txt");
}

TEST_F(ShowCommands, StatisticsDefaultAndSets) {
    start();
    // As with cluster above, ns selects no table of its own and the default runs: the sets first,
    // then the service, then the namespaces.
    EXPECT_EQ(titles(show({"stats", "ns"})),
              (std::vector<std::string>{"test demo Set Statistics", "test other Set Statistics", "Service Statistics",
                                        "bar Namespace Statistics", "test Namespace Statistics"}));
    // The first word after for picks the namespace and the second the set. Part of a name is
    // enough: dem finds demo and leaves out other.
    EXPECT_EQ(titles(show({"statistics", "sets", "for", "test", "dem"})),
              std::vector<std::string>{"test demo Set Statistics"});
    // "diff" is no modifier of the statistics group: a plain word.
    EXPECT_EQ(titles(show({"statistics", "diff"})).size(), 5u);
}

TEST_F(ShowCommands, XdrConfigurationAndStatistics) {
    start();
    std::string config = show({"config", "xdr"});
    EXPECT_EQ(titles(config), (std::vector<std::string>{"XDR Configuration", "XDR east DC Configuration",
                                                        "XDR west DC Configuration", "XDR bar Namespace Configuration",
                                                        "XDR test Namespace Configuration"}));
    expect_golden(config, "show_config_xdr.txt");
    // "we" occurs in west but not in east, so one table is left.
    EXPECT_EQ(titles(show({"config", "xdr", "dc", "for", "we"})), std::vector<std::string>{"XDR west DC Configuration"});
    EXPECT_EQ(titles(show({"config", "xdr", "namespaces", "for", "bar"})),
              std::vector<std::string>{"XDR bar Namespace Configuration"});

    // The older XDR statistics are empty from server 5.0: no table of them.
    std::vector<std::string> stats = titles(show({"statistics", "xdr"}));
    EXPECT_EQ(stats, (std::vector<std::string>{"XDR east DC Statistics", "XDR west DC Statistics",
                                               "XDR bar Namespace Statistics", "XDR test Namespace Statistics"}));
    // "ns" is no prefix of a sub-command: the default runs.
    EXPECT_EQ(titles(show({"statistics", "xdr", "ns"})).size(), 4u);
    // With --by-dc there is one table for each DC instead of each namespace. The words after for
    // are the namespace and then the DC, so "test" and "ea" leave the table of east.
    EXPECT_EQ(titles(show({"statistics", "xdr", "namespace", "--by-dc", "for", "test", "ea"})),
              std::vector<std::string>{"XDR east DC Namespace Statistics"});
    // The flag may also stand behind the for words, and the expected table is then still one by
    // DC.
    expect_golden(show({"statistics", "xdr", "namespace", "for", "test", "--by-dc", "-t"}),
                  "show_statistics_xdr_namespace_by_dc.txt");
}

TEST_F(ShowCommands, XdrFiltersReadThePrincipalOnly) {
    start();
    // The address is that of n1, while the principal in these tests is n3. The output is expected
    // to hold e3 and not e1, so with does not change which node is read here.
    std::string text = show({"config", "xdr", "filters", "with", "127.0.0.2"});
    EXPECT_EQ(titles(text), std::vector<std::string>{"XDR Filters"});
    EXPECT_NE(text.find("e3"), std::string::npos) << text;
    EXPECT_EQ(text.find("e1"), std::string::npos) << text;
    EXPECT_EQ(show({"config", "xdr", "filters", "for", "ea", "te"}).find("bar"), std::string::npos);
    // rfind with position 0 matches at the very start of the request. This covers both runs above:
    // n1 was not asked for its filters at all.
    for (const auto& r : fc_.requests("n1")) EXPECT_EQ(r.request.rfind("xdr-get-filter", 0), std::string::npos);
}

TEST_F(ShowCommands, IndexStatisticsAndDeprecatedDatacenterCommands) {
    start();
    EXPECT_EQ(titles(show({"statistics", "sindex"})),
              (std::vector<std::string>{"test demo idx_a SIndex Statistics", "test demo idx_b SIndex Statistics"}));
    // A pattern may match anywhere in the name, so "_b" finds idx_b.
    EXPECT_EQ(titles(show({"statistics", "sindex", "for", "test", "_b"})),
              std::vector<std::string>{"test demo idx_b SIndex Statistics"});
    LogCapture log;
    // `for` does not apply to the deprecated forms.
    EXPECT_EQ(titles(show({"config", "dc", "for", "we"})),
              (std::vector<std::string>{"XDR east DC Configuration", "XDR west DC Configuration"}));
    EXPECT_TRUE(log.contains("'show config dc' is deprecated. Please use 'show config xdr dc' instead."));
    EXPECT_EQ(titles(show({"statistics", "dc"})),
              (std::vector<std::string>{"XDR east DC Statistics", "XDR west DC Statistics"}));
    EXPECT_TRUE(log.contains("'show statistics dc' is deprecated. Please use 'show statistics xdr dc' instead."));
}

TEST_F(ShowCommands, ModifiersAndFlags) {
    start();
    struct Case {
        Words words;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::string n1 = "127.0.0.2:PORT1", n2 = "127.0.0.3:PORT2", n3 = "127.0.0.4:PORT3";
    // The quotes around 'proto' are not part of the pattern, and -r is accepted with a number,
    // before like, or bare at the end. With one node selected the total repeats its value, 100 and
    // 100. -rt does not act as -t: the total 600, which -t gives further down, must be missing.
    const Case cases[] = {
        {{"config", "service", "like", "proto"}, {"proto-fd-max"}, {"service-threads"}},
        {{"config", "service", "-r", "2", "like", "'proto'"}, {"proto-fd-max"}, {"service-threads", "-r"}},
        {{"config", "service", "like", "proto", "-r"}, {"proto-fd-max"}, {"service-threads"}},
        {{"config", "service", "diff"}, {"proto-fd-max", "service-threads"}, {"cluster_size"}},
        {{"config", "network", "diff"}, {"Network Configuration"}, {"heartbeat.mode"}},
        {{"statistics", "service", "with", n1.substr(0, 9), "-t"}, {n1, "|100            |100\n"}, {n2, n3}},
        {{"statistics", "service", "-rt"}, {"|300             \n"}, {"|600"}},
        {{"statistics", "namespace", "for", "bar", "--flip"}, {"bar Namespace Statistics", "objects"},
         {"test Namespace"}},
        {{"statistics", "namespace", "for", "zzz"}, {}, {"Namespace Statistics"}},
        {{"statistics", "service", "like", "zzz"}, {}, {"uptime"}},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& w : c.words) words += w + " ";
        SCOPED_TRACE(words);
        std::string text = show(c.words);
        for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
        for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
    }
    // Total and flip change the layout itself; a repetition count that is
    // no number leaves the table as it is.
    std::string plain = show({"statistics", "service"});
    // 600 at the end of a row is the total over the three nodes, in the column that -t adds.
    EXPECT_NE(show({"statistics", "service", "-t"}).find("|600\n"), std::string::npos);
    EXPECT_NE(show({"statistics", "service", "-flip"}), plain);
    EXPECT_EQ(show({"statistics", "service", "-r", "x"}), plain);
}

TEST_F(ShowCommands, PrincipalIsMarked) {
    start();
    std::string text = show({"statistics", "service"});
    // The star stands directly before the address, and exactly one column head may carry it. The
    // next line checks that n1 has none.
    EXPECT_EQ(count(text, "*127.0.0.4:PORT3"), 1u) << text;
    EXPECT_EQ(count(text, "*127.0.0.2"), 0u);
}

TEST_F(ShowCommands, NodeFailingMidCommandIsLeftOutAndTheOthersPrint) {
    start();
    // n2 answers the namespace list, then drops the connection on its statistics.
    ASSERT_EQ(fc_.control("fault n2 namespace/test close"), "ok");
    std::string text = show({"statistics", "namespace"});
    EXPECT_EQ(titles(text).size(), 2u);
    // The columns follow the nodes: n1 has 5, n2 has a placeholder for the value it failed to
    // give, and n3 has 6. Both tables are still printed, because n2 failed after listing its
    // namespaces.
    EXPECT_NE(text.find("objects           |5              |--             |6"), std::string::npos) << text;

    // A node that is down: configuration tables show it blank.
    ASSERT_EQ(fc_.control("down n3"), "ok");
    std::string config = show({"config", "service"});
    EXPECT_NE(config.find("Service Configuration"), std::string::npos);
    EXPECT_NE(config.find("127.0.0.2:PORT1"), std::string::npos);
}

TEST_F(ShowCommands, BadInputGivesTheMessageOrNothing) {
    start();
    try {
        show({"statistics", "service", "with", "10.9.9.9:1"});
        ADD_FAILURE() << "no error";
    } catch (const ShellException& e) {
        EXPECT_STREQ(e.what(), "Unable to find any Zorvan nodes");
    }
    try {
        // The controller runs directly here and not through show, so the test captures standard
        // output itself.
        StdoutCapture capture;
        run(ShowController().execute({"nosuch", "words"}));
        ADD_FAILURE() << "no error";
    } catch (const ShellException& e) {
        EXPECT_STREQ(e.what(), "nosuch words: command not found.");
    }
    // Each word is an unfinished regular expression, a bracket or parenthesis left open. What
    // follows the prefix may depend on the regex library, so only the start of the message is
    // compared.
    for (const Words& words : {Words{"statistics", "namespace", "for", "["}, Words{"config", "service", "like", "("}}) {
        try {
            show(words);
            ADD_FAILURE() << "no error for " << words.back();
        } catch (const ShellException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid pattern: ", 0), 0u) << e.what();
        }
    }
    // With no words at all the controller prints its help instead of failing.
    std::string help = show({});
    EXPECT_NE(help.find("A collection of commands used to display information about the Zorvan cluster"),
              std::string::npos);
    EXPECT_NE(help.find("statistics"), std::string::npos);
}

TEST_F(ShowCommands, BinsAfterTheirRemovalLogTheError) {
    start();
    LogCapture log;
    // The exit code is shared by the whole process. It is cleared first so that the 2 below can
    // come only from this command, and cleared again so that it does not leak into later tests.
    set_exit_code(0);
    std::string text = show({"statistics", "bins"});
    EXPECT_TRUE(log.contains("Server version 7.0 removed namespace bin-name limits and statistics.")) << log.text();
    // The error is logged and not thrown, so show returns normally with nothing printed.
    EXPECT_EQ(text, "");
    EXPECT_EQ(get_exit_code(), 2);
    set_exit_code(0);
}

// Through the real program: the live root's show entry, -j, and the
// exit status of a logged error.
TEST_F(ShowCommands, WholeProgramRuns) {
    // Starts just the nodes. The program under test is a separate process and makes its own
    // connection through the seed of n1.
    fc_.start(live_fixture());
    TempDir home;
    RunOptions o;
    o.env["HOME"] = home.path();
    auto run_zvsh_live = [&](const std::string& line, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--no-config-file", "-h", fc_.seed("n1"), "-e", line};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::run_zvsh(args, o);
    };
    RunResult json = run_zvsh_live("show stats namespace for test", {"-j"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The title is compared up to the parenthesis, so what stands inside it may vary.
    EXPECT_NE(json.out.find("\"title\": \"test Namespace Statistics ("), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("bar Namespace"), std::string::npos);

    RunResult bins = run_zvsh_live("show statistics bins");
    // The logged error becomes the exit status of the program, although no exception reached the
    // test in the in-process run above.
    EXPECT_EQ(bins.status, 2);
    EXPECT_NE(bins.err.find("ERROR: Server version 7.0 removed namespace bin-name limits and statistics."),
              std::string::npos)
        << bins.err;
}

}  // namespace show_config_statistics_test
}  // namespace zv::test
