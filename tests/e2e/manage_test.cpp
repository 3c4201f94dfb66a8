// The privileged commands end to end: the real zvsh against fake nodes in
// single-command runs, with what each command sent read from the nodes'
// request log; the confirmation answered through a pipe and on a terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <thread>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "lib/utils/base64.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/text.h"
#include "lib/utils/value.h"
#include "tests/e2e/manage_harness.h"
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace zv {
namespace {

using test::FakeCluster;
using test::LoggedRequest;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

// The only user is admin and there are no roles of its own, so the roles and users that the access
// control tests create start out absent.
const char* const kSecurity =
    R"({"users": [{"user": "admin", "password_hash": "$2a$10$Qm3Rt5Vx8Zb1Nd4Kp6Ls2enCTb5RXnp8CXRNMsGm.NHOR1UpoJ47m",
                   "roles": ["sys-admin"]}],
        "roles": []})";

// Two nodes; n2 has the higher id and is the expected principal.
std::string manage_fixture(const std::string& n1_build = "8.2.0.0", const std::string& n2_build = "8.2.0.0") {
    // The fixture text is parsed, changed as a value and written out again, so the keys set below
    // replace or join those of multi_node_fixture and its other keys stay as they were.
    Value fixture = parse_json(FakeCluster::multi_node_fixture({"n1", "n2"}, kSecurity));
    Value& nodes = fixture["nodes"];
    // Both nodes get the same data. Tests rely on its numbers: idx_a has 3 entries on each node,
    // which makes the 6 keys named in the warning before that index is deleted.
    const char* data = R"({"statistics": {"uptime": 10, "cluster_size": 2, "client_uptime_x": 3},
                           "namespaces": {"test": {"statistics": {"objects": 1},
                                                   "sets": {"s1": {"statistics": {"objects": 1}}},
                                                   "sindexes": {"idx_a": {"set": "s1", "bin": "a",
                                                                          "statistics": {"entries": 3}}}}},
                           "udfs": {"m.lua": "return 1"}})";
    const Value node_data = parse_json(data);
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const auto& [k, v] : node_data.as_map()) nodes.as_list()[i][k] = v;
        // The builds are set one by one because many version gates are tested with n1 older than
        // n2.
        nodes.as_list()[i]["build"] = i == 0 ? n1_build : n2_build;
    }
    // Different uptimes let a test tell which node an answer came from.
    nodes.as_list()[0]["statistics"]["uptime"] = 10;
    nodes.as_list()[1]["statistics"]["uptime"] = 20;
    return fixture.to_json(2);
}

class Manage : public test::ManageHarness {
protected:
    // Each test calls this first, before it takes a mark in the request log or runs a command.
    void start(const std::string& fixture = manage_fixture()) { fc.start(fixture); }
};

// ---------------------------------------------------------------- privileged mode and zvinfo

TEST_F(Manage, OutsidePrivilegedModeTheWordsRefuseButShowTheirHelp) {
    start();
    size_t mark = log_size();
    for (const char* line : {"manage acl create user bob password x", "zvinfo -v statistics"}) {
        auto r = run({"-e", line});
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        // The refusal names the first word of the line, so "manage acl create ..." must be refused
        // as "manage" and "zvinfo -v statistics" as "zvinfo".
        std::string word = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_NE(r.err.find("ERROR: User must be in privileged mode to issue \"" + word +
                             "\" commands.\n       Type \"enable\" to enter privileged mode.\n"),
                  std::string::npos)
            << r.err;
    }
    // The mark was taken before the loop, so this covers both lines: the refusal is made in the
    // shell, before any command goes to a node.
    EXPECT_TRUE(commands_since(mark).empty());
    auto help = run({"-e", "help manage acl"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Configure users and roles.\n\nUsage:  manage acl COMMAND"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("    change-password"), std::string::npos) << help.out;
    auto zvinfo_help = run({"-e", "help zvinfo"});
    EXPECT_NE(zvinfo_help.out.find("Provides raw access to the info protocol.\n\nUsage:  zvinfo [-v <command>] [-l] "
                                   "[--no_node_name] [like <field-substring>] [with node1 [node2 [...]]]\n"),
              std::string::npos)
        << zvinfo_help.out;
    // After enable the same line runs, and disable puts the refusal back.
    auto swapped = run({"-e", "enable; manage acl delete user nobody; disable; manage acl delete user nobody"});
    // There is no user "nobody", so the first delete reaches the server and fails there. That
    // failure is the proof that privileged mode let it through, while the second delete must be
    // stopped by the refusal.
    EXPECT_NE(swapped.err.find("Failed to delete user : "), std::string::npos) << swapped.err;
    EXPECT_NE(swapped.err.find("User must be in privileged mode to issue \"manage\" commands."), std::string::npos);
    size_t drops = 0;
    // Adds 1 for each matching request, as the comparison yields a bool. The mark is still the one
    // from the top of the test, so the total of 1 also covers the help runs.
    for (const auto& q : commands_since(mark)) drops += q.request == "DROP_USER";
    EXPECT_EQ(drops, 1u);
}

TEST_F(Manage, ZvinfoSendsTheCommandAndFiltersTheFields) {
    start();
    size_t mark = log_size();
    auto r = enabled("zvinfo -v statistics -l like uptime");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string n1 = fc.seed("n1") + " (" + fc.address("n1") + ") returned:\n";
    const std::string n2 = fc.seed("n2") + " (" + fc.address("n2") + ") returned:\n";
    // The filter matches parts of field names: "uptime" keeps uptime and client_uptime_x and drops
    // cluster_size. With -l each pair has a line of its own, and a blank line closes each node's
    // block.
    EXPECT_EQ(r.out, n1 + "uptime=10\nclient_uptime_x=3\n\n" + n2 + "uptime=20\nclient_uptime_x=3\n\n");
    auto sent = commands_since(mark);
    // One request for each node. This has to be an ASSERT, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request, "statistics");

    // "-l" after like is a filter word; quotes are taken out of the command.
    r = enabled("zvinfo --no_node_name -v \"sta'tistics\" like uptime -l with " + fc.seed("n1"));
    // With no -l in force the pairs stay joined by ";", and --no_node_name takes away the heading
    // line. The "with" after the filter words ends them and limits the run to n1.
    EXPECT_EQ(r.out, "uptime=10;client_uptime_x=3\n");

    mark = log_size();
    r = enabled("zvinfo -v");
    // A word that is not understood gives a warning and not a failure: the status stays 0, though
    // nothing is printed or sent.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("WARNING: Do not understand '-v' in '-v'\n"), std::string::npos) << r.err;
    EXPECT_TRUE(commands_since(mark).empty());
    r = enabled("zvinfo -x statistics");
    EXPECT_NE(r.err.find("WARNING: Do not understand '-x' in '-x statistics'\n"), std::string::npos) << r.err;
}

TEST_F(Manage, BareZvinfoSendsTheEmptyRequestAndNumbersThePairs) {
    start();
    size_t mark = log_size();
    auto r = enabled("zvinfo with " + fc.seed("n2"));
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match at the start only, so this is a test for a prefix: the
    // heading and the first two numbered pairs are fixed, and what follows them is left open.
    EXPECT_EQ(r.out.rfind(fc.seed("n2") + " (" + fc.address("n2") + ") returned:\n1 :  node\n     BB9000000000002\n"
                          "2 :  build\n     8.2.0.0\n", 0),
              0u)
        << r.out;
    bool empty_request = false;
    auto all = fc.requests("n2");
    // Both conditions must hold for the same entry: an empty text alone could belong to another
    // protocol.
    for (size_t i = 0; i < all.size(); ++i) empty_request |= all[i].request.empty() && all[i].proto == "info";
    EXPECT_TRUE(empty_request);
    (void)mark;
}

// ---------------------------------------------------------------- access control

struct AclCase {
    // An error text decides the expected status: 2 when err is set, 0 when it is empty. A request
    // and an error can go together, as when the server refuses a role that already exists.
    std::string line;
    std::string request;                        // admin command the principal gets; empty: nothing sent
    std::map<std::string, std::string> fields;  // some of its fields
    std::string out;
    std::string err;  // a part of standard error
};

// In "priv write write 100" the first "write" is the privilege and the second names the quota, so
// 100 becomes WRITE_QUOTA. In the same way "priv read read x" fails because x is not an integer.
TEST_F(Manage, AccessControlCommandsSendOneRequestToThePrincipal) {
    start();
    // The order matters, since the cases share one running cluster and each leaves its changes
    // behind. r1 and r2 are created before bob is given them, r2 is revoked before it is granted
    // again, the second creation of r1 is refused because the first one worked, and the deletions
    // come last. A new case must fit the state at its place.
    const std::vector<AclCase> cases = {
        {"manage acl create role r1 priv read ns test set s1", "CREATE_ROLE",
         {{"ROLE", "r1"}, {"PRIVILEGES", R"(["read.test.s1"])"}}, "Successfully created role r1.\n", ""},
        {"manage acl create role r2 priv write write 100", "CREATE_ROLE",
         {{"ROLE", "r2"}, {"PRIVILEGES", R"(["write"])"}, {"WRITE_QUOTA", "100"}}, "Successfully created role r2.\n", ""},
        {"manage acl create role r3 priv read set s1", "", {}, "", "ERROR: A set must be accompanied by a namespace.\n"},
        {"manage acl create role r3 priv read read x", "", {}, "", "ERROR: Quotas must be integers.\n"},
        {"manage acl create user bob password pw role r1 r2", "CREATE_USER",
         {{"USER", "bob"}, {"ROLES", R"(["r1","r2"])"}, {"PASSWORD", "***"}}, "Successfully created user bob.\n", ""},
        {"manage acl grant user bob roles bad!name", "", {}, "", "ERROR: "},
        {"manage acl revoke user bob roles r2", "REVOKE_ROLES", {{"USER", "bob"}, {"ROLES", R"(["r2"])"}},
         "Successfully revoked roles from user bob.\n", ""},
        {"manage acl grant user bob roles r2", "GRANT_ROLES", {{"USER", "bob"}, {"ROLES", R"(["r2"])"}},
         "Successfully granted roles to user bob.\n", ""},
        {"manage acl grant role r1 priv write ns test", "ADD_PRIVLEGES", {{"ROLE", "r1"}, {"PRIVILEGES", R"(["write.test"])"}},
         "Successfully granted privilege to role r1.\n", ""},
        {"manage acl revoke role r1 priv write set s1", "", {}, "", "ERROR: A set must be accompanied by a namespace\n"},
        {"manage acl quotas role r1 read 0", "SET_RATE_QUOTAS", {{"ROLE", "r1"}, {"READ_QUOTA", "0"}},
         "Successfully set quota for role r1.\n", ""},
        {"manage acl quotas role r1 read 5 write 6", "SET_RATE_QUOTAS", {{"READ_QUOTA", "5"}, {"WRITE_QUOTA", "6"}},
         "Successfully set quotas for role r1.\n", ""},
        {"manage acl quotas role r1", "", {}, "", "ERROR: 'read' or 'write' is required.\n"},
        {"manage acl allowlist role r1 allow 10.0.0.1 10.0.0.2", "SET_WHITELIST",
         {{"ROLE", "r1"}, {"WHITELIST", "10.0.0.1,10.0.0.2"}}, "Successfully updated allowlist for role r1.\n", ""},
        {"manage acl allowlist role r1 clear allow 10.0.0.1", "SET_WHITELIST", {{"ROLE", "r1"}},
         "Successfully cleared allowlist from role r1.\n", ""},
        {"manage acl allowlist role r1", "", {}, "", "ERROR: Allowlist or clear is required.\n"},
        {"manage acl set-password user bob password pw2", "SET_PASSWORD", {{"USER", "bob"}, {"PASSWORD", "***"}},
         "Successfully set password for user bob.\n", ""},
        {"manage acl change-password user bob old pw2 new pw3", "CHANGE_PASSWORD", {{"USER", "bob"}},
         "Successfully changed password for user bob.\n", ""},
        // A refusal is the server's result text, logged; nothing on standard output.
        {"manage acl create role r1 priv read", "CREATE_ROLE", {}, "", "ERROR: Failed to create role : "},
        {"manage acl delete role r2", "DELETE_ROLE", {{"ROLE", "r2"}}, "Successfully deleted role r2.\n", ""},
        {"manage acl delete user bob", "DROP_USER", {{"USER", "bob"}}, "Successfully deleted user bob.\n", ""},
    };
    for (const AclCase& c : cases) {
        // A fresh mark for each case, so that requests of earlier cases are not counted again.
        size_t mark = log_size();
        auto r = enabled(c.line);
        EXPECT_EQ(r.out, c.out) << c.line << "\n" << r.err;
        if (!c.err.empty()) { EXPECT_NE(r.err.find(c.err), std::string::npos) << c.line << ": " << r.err; }
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 2) << c.line << ": " << r.err;
        auto sent = commands_since(mark);
        // Only the admin protocol counts here, so info requests that a command makes along the way
        // do not upset the count of one.
        std::vector<LoggedRequest> admin;
        for (const auto& q : sent)
            if (q.proto == "admin") admin.push_back(q);
        if (c.request.empty()) {
            // The message is evaluated only when the check fails, and then admin has an element,
            // so front() is valid there.
            EXPECT_TRUE(admin.empty()) << c.line << ": " << admin.front().request;
            continue;
        }
        ASSERT_EQ(admin.size(), 1u) << c.line;
        EXPECT_EQ(admin[0].request, c.request) << c.line;
        // The higher node id makes n2 the principal, and a change must go there and nowhere else.
        EXPECT_EQ(admin[0].node, "n2") << c.line;
        // Only the listed fields are compared. A field missing from the request reads as an empty
        // string through [] and so fails against the expected value.
        for (const auto& [k, v] : c.fields) EXPECT_EQ(admin[0].fields[k], v) << c.line << " " << k;
        // A quota that was not typed must be left out of the request, not sent as 0 or as an empty
        // value. count() is used because it tells a missing field from an empty one. The case with
        // "write 100" is passed over, as it does send a quota.
        if (c.request == "CREATE_ROLE" && !c.fields.count("WRITE_QUOTA")) {
            EXPECT_FALSE(admin[0].fields.count("WRITE_QUOTA")) << c.line;
            EXPECT_FALSE(admin[0].fields.count("READ_QUOTA")) << c.line;
        }
    }
}

TEST_F(Manage, QuotasBeforeTheirFirstServerVersion) {
    start();
    ASSERT_EQ(fc.control("build n2 5.5.0.0"), "ok");
    size_t mark = log_size();
    auto r = enabled("manage acl quotas role r1 read 1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ERROR: 'manage quotas' is not supported on zorvan versions <= 5.5\n"), std::string::npos)
        << r.err;
    // Creating a role only warns, and sends the quota.
    r = enabled("manage acl create role r4 priv read read 10");
    // The same old version stops the quotas command with status 2 but lets role creation through
    // with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: 'read' and 'write' quotas are only supported on server v. 5.6 and later.\n"),
              std::string::npos)
        << r.err;
    std::vector<std::string> admin;
    // The reference is not const because [] on the fields may insert. A field that was not sent
    // adds an empty string to the line.
    for (auto& q : commands_since(mark))
        if (q.proto == "admin") admin.push_back(q.request + " " + q.fields["PRIVILEGES"] + " " + q.fields["READ_QUOTA"]);
    // The mark precedes both commands, so a single entry also shows that the refused quotas
    // command sent no admin request.
    EXPECT_EQ(admin, std::vector<std::string>{"CREATE_ROLE [\"read\"] 10"});
}

TEST_F(Manage, PasswordsAreAskedWhenNotGiven) {
    start();
    size_t mark = log_size();
    // The second argument is the standard input of the run, and its one line answers the password
    // question.
    auto r = enabled("manage acl create user carol", "pw\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole of standard output is compared, so the text of the password question must not
    // appear there.
    EXPECT_EQ(r.out, "Successfully created user carol.\n");
    auto sent = commands_since(mark);
    ASSERT_FALSE(sent.empty());
    // The change is the last thing sent. Requests the command made before it are not looked at.
    EXPECT_EQ(sent.back().request, "CREATE_USER");
    // Both passwords of change-password are asked, and the logged-in user is used.
    mark = log_size();
    // Old and new password are the same, so the test does not depend on which is asked first and
    // admin can still log in with it afterwards.
    r = enabled("manage acl change-password", "secret\nsecret\n");
    EXPECT_EQ(r.out, "Successfully changed password for user admin.\n") << r.err;
    sent = commands_since(mark);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().fields["USER"], "admin");
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// ---------------------------------------------------------------- the typed confirmation

using Challenge = Manage;

// Challenge is another name for the Manage fixture, which gives these tests a suite name of their
// own. The cases fix what counts as the token: blanks around it are dropped, but its letters must
// match in case.
TEST_F(Challenge, OnlyTheExactTokenProceeds) {
    start();
    struct Case {
        std::string name;
        // Gets the token read from the prompt and returns what to type, or nothing to close the
        // input without an answer.
        std::function<std::optional<std::string>(std::string)> answer;
        bool sent;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"padded", [](std::string t) { return "  " + t + "\t "; }, true, ""},
        {"wrong", [](std::string) { return std::string("nope"); }, false, ""},
        {"other case", [](std::string t) {
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values, which a plain char can hold.
             for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             // A token without letters is the same in upper case and would be accepted. "a1b2c3"
             // becomes "A1B2C3" and is wrong already, but "123456" stays as it is, so a "0" is
             // added to make it wrong.
             return t == lower(t) ? t + "0" : t;
         }, false, ""},
        {"end of input", [](std::string) { return std::nullopt; }, false, "ERROR: End of input"},
    };
    for (const Case& c : cases) {
        size_t mark = log_size();
        auto r = answered("manage udfs remove m.lua", c.answer);
        EXPECT_NE(r.out.find("You're about to remove a UDF module that may be in use.\nConfirm that you want to proceed "
                             "by typing "),
                  std::string::npos)
            << c.name << ": " << r.out;
        // Both sides are bools: the success line must be there when the case expects a request,
        // and missing when it does not.
        EXPECT_EQ(r.out.find("Successfully removed UDF m.lua.") != std::string::npos, c.sent) << c.name << ": " << r.out;
        EXPECT_EQ(count("udf-remove:", mark), c.sent ? 1u : 0u) << c.name;
        // A wrong answer is a normal cancellation with status 0. Input that ends without an answer
        // is an error with status 2.
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 2) << c.name;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        }
        if (c.sent) {  // put the module back for the next case
            RunResult put = enabled("manage udfs add m.lua path " + home.write("m.lua", "return 1"));
            // The following cases need m.lua on the nodes, so the test stops if it could not be
            // put back.
            ASSERT_EQ(put.status, 0) << put.err;
        }
    }
}

TEST_F(Challenge, TheTokenDiffersFromOnePromptToTheNext) {
    start();
    std::string first, second;
    // The prompt comes even for a module that no node has, so the token can be read without
    // changing anything. The answer "no" then ends the command.
    answered("manage udfs remove nothing.lua", [&](std::string t) { first = t; return std::string("no"); });
    answered("manage udfs remove nothing.lua", [&](std::string t) { second = t; return std::string("no"); });
    EXPECT_EQ(first.size(), 6u);
    EXPECT_NE(first, second);
}

TEST_F(Challenge, CtrlCAtThePromptSendsNothing) {
    start();
    size_t mark = log_size();
    auto p = prompted("manage udfs remove m.lua");
    // Waits until the prompt is complete. An interrupt sent earlier could hit the shell while it
    // is still starting and would say nothing about the prompt.
    p->read_output_until(kConfirmEnd);
    p->signal(SIGINT);
    // The input stays open meanwhile: the prompt ends by the interrupt alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto r = p->wait();
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(count("udf-remove:", mark), 0u);
    EXPECT_EQ(r.out.find("Successfully"), std::string::npos);
}

TEST_F(Challenge, OnATerminalItShowsPastTheWatchCaptureAndThePager) {
    start();
    // HOME points to the test's own directory and the config file is switched off, so the settings
    // of whoever runs the test have no effect. The string is a shell command line, hence the
    // quotes around the path.
    std::string command = "HOME='" + home.path() + "' " + std::string(ZVSH_BINARY) + " --no-config-file -U admin -P secret -h " +
                          fc.seed("n1");
    test::TmuxSession t("zvsh-manage", command, 150, 50);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for("Admin>")) << t.screen();
    // Outside privileged mode Tab still walks the tree.
    t.keys("'manage ac' Tab");
    ASSERT_TRUE(t.wait_for("Admin> manage acl")) << t.screen();
    // Clears the completed line, as the next command would otherwise be typed onto its end.
    t.keys("C-u");
    t.keys("'enable --warn' Enter");
    // The prompt changes from "Admin>" to "Admin+>", which shows that privileged mode is on before
    // the next keys are sent.
    ASSERT_TRUE(t.wait_for("Admin+>")) << t.screen();
    t.keys("'pager on' Enter");
    t.keys("'manage udfs remove m.lua' Enter");
    // The pager is on by now, yet the question must be on the screen at once: held back for the
    // pager, it could never be answered.
    ASSERT_TRUE(t.wait_for("or cancel by typing anything else.")) << t.screen();
    std::string token = token_in(t.screen());
    // Stops here if no whole token was read, since typing anything else would cancel the command
    // and the waits below would fail for a misleading reason.
    ASSERT_EQ(token.size(), 6u) << t.screen();
    t.keys("'" + token + "' Enter");
    // The success line goes through the pager.
    ASSERT_TRUE(t.wait_for("(END)")) << t.screen();
    // Leaves the pager, so that the keys after it reach the shell again.
    t.keys("q");
    ASSERT_TRUE(t.wait_for("Successfully removed UDF m.lua.")) << t.screen();
    t.keys("'pager off' Enter");

    // Under watch the challenge is asked on every iteration, before the
    // captured output is shown.
    t.keys("'watch 0 1 manage udfs remove other.lua' Enter");
    ASSERT_TRUE(t.wait_for("or cancel by typing anything else.")) << t.screen();
    t.keys("'no' Enter");
    // The iteration heading belongs to the captured output, so it can show only once the question
    // has been answered.
    ASSERT_TRUE(t.wait_for("iteration: 1 ]")) << t.screen();
    t.keys("'exit' Enter");
    ASSERT_TRUE(t.gone());
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// ---------------------------------------------------------------- UDF, index and masking commands

struct InfoCase {
    // Split at the one space, so both builds must be given even when they are equal.
    std::string builds;  // "<n1> <n2>"
    std::string line;
    std::string request;  // what the principal gets; empty: nothing sent
    std::string out;
    std::string err;  // a part of standard error
    // Given separately, unlike in AclCase, because text on standard error does not always mean
    // failure: "numeric" on 8.2 gives a warning and still creates the index with status 0.
    int status = 0;
};

// The text contains the index name, so a case that expects it has to call its index idx. The
// cleanup in expect_cases relies on the same name.
const char* const kCreated = "Use 'show sindex' to confirm idx was created successfully.\n";
const char* const kMasked = "Successfully added masking rule. Use 'show masking' to view the rules.\n";

// Each family's cases in a test of its own, so that none runs long under
// the sanitizers.
class PrincipalChanges : public Manage {
protected:
    // Runs the cases in order on one cluster. Builds are changed on the running nodes, so what one
    // case creates or removes is still so for the next. An ASSERT in here ends this function only,
    // not the test that called it.
    void expect_cases(const std::vector<InfoCase>& cases) {
        for (const InfoCase& c : cases) {
            auto builds = split(c.builds, " ");
            ASSERT_EQ(fc.control("build n1 " + builds[0]), "ok");
            ASSERT_EQ(fc.control("build n2 " + builds[1]), "ok");
            size_t mark = log_size();
            auto r = enabled(c.line);
            EXPECT_EQ(r.out, c.out) << c.line << "\n" << r.err;
            if (!c.err.empty()) { EXPECT_NE(r.err.find(c.err), std::string::npos) << c.line << ": " << r.err; }
            EXPECT_EQ(r.status, c.status) << c.line << ": " << r.err;
            // Collects only requests that begin with one of the change commands, from both nodes.
            // Lookups do not count, but a change sent to n1 would show up as an extra entry.
            std::vector<std::string> changes;
            for (const auto& q : commands_since(mark))
                for (const char* p : {"sindex-create", "sindex-delete", "masking:", "udf-put", "udf-remove"})
                    if (q.request.rfind(p, 0) == 0) changes.push_back(q.node + " " + q.request);
            if (c.request.empty()) {
                EXPECT_TRUE(changes.empty()) << c.line << ": " << changes.front();
            } else {
                // Compares the whole list, so the request must go out exactly once, to n2, with
                // its parameters in this order.
                EXPECT_EQ(changes, std::vector<std::string>{"n2 " + c.request}) << c.line;
            }
            // The node keeps what was created: the next case makes "idx" afresh.
            if (c.request.rfind("sindex-create", 0) == 0 && c.status == 0) {
                ASSERT_EQ(fc.control("build * 8.2.0.0"), "ok");
                ASSERT_EQ(enabled("manage sindex delete idx ns test").status, 0) << c.line;
            }
        }
    }
};

// The type that is sent depends on the version: "numeric" goes out as integer on 8.2 and as
// numeric on 8.1.
TEST_F(PrincipalChanges, IndexCommandsSendTheirRequestToThePrincipal) {
    start();
    // In the cases with mixed builds n1 is the older node and n2, which would get the request, is
    // new enough. The refusal shows that the whole cluster must support a feature, not just the
    // principal.
    expect_cases({
        {"8.2.0.0 8.2.0.0", "manage sindex create numeric idx ns test bin age",
         "sindex-create:indexname=idx;namespace=test;bin=age;type=integer", kCreated,
         "WARNING: The 'numeric' sindex type is deprecated as of server v. 8.2 and has been replaced by 'integer'. "
         "Creating index with type 'integer' instead.\n"},
        {"8.1.0.0 8.1.0.0", "manage sindex create numeric idx ns test bin age",
         "sindex-create:indexname=idx;namespace=test;bin=age;type=numeric", kCreated, ""},
        {"8.1.0.0 8.2.0.0", "manage sindex create integer idx ns test bin age", "", "",
         "ERROR: The 'integer' sindex type requires server v. 8.2 or later. Use 'numeric' on servers older than 8.2.\n", 2},
        // An index name that is a prefix of a bin type is that bin type.
        {"8.2.0.0 8.2.0.0", "manage sindex create str idx ns test bin b",
         "sindex-create:indexname=idx;namespace=test;bin=b;type=string", kCreated, ""},
        // Map key "a" (a string particle), then list index -1; repeated steps are kept.
        {"8.2.0.0 8.2.0.0", "manage sindex create string idx ns test bin b ctx map_key(a) list_index(-1)",
         "sindex-create:indexname=idx;namespace=test;context=" + base64_encode("\x94\x22\xa2\x03\x61\x10\xff") +
             ";bin=b;type=string",
         kCreated, ""},
        {"8.2.0.0 8.2.0.0", "manage sindex create string idx ns test bin b ctx map_key(a) list_index(-1) map_key(a)",
         "sindex-create:indexname=idx;namespace=test;context=" +
             base64_encode("\x96\x22\xa2\x03\x61\x10\xff\x22\xa2\x03\x61") + ";bin=b;type=string",
         kCreated, ""},
        {"8.2.0.0 8.2.0.0", "manage sindex create string idx ns test bin b ctx map_value(bool(yes))", "", "",
         "ERROR: Unable to parse bool yes\n", 2},
        {"6.0.0.0 8.2.0.0", "manage sindex create string idx ns test bin b ctx list_index(1)", "", "",
         "ERROR: One or more servers does not support 'ctx'.\n", 2},
    });
}

TEST_F(PrincipalChanges, SetAndExpressionIndexCommandsSendTheirRequestToThePrincipal) {
    start();
    // A prefix of four bytes and then the source text just as it was typed, with the whole put
    // into base64. The 4 is the length of the prefix and must change along with it.
    const std::string zel = base64_encode(std::string("\x92\xcc\x80\xb1", 4) + "$.a:INT + $.b:INT");
    // Without a bin type, "set" alone makes a set index, while "bin" alone is an error. The
    // characters ";" and "=" are refused in names because they separate the fields of a request:
    // "id;x" would end the index name after "id". Deleting "nope" is different: it is sent, and
    // the server's refusal gives status 2.
    expect_cases({
        {"8.2.0.0 8.2.0.0", "manage sindex create idx ns test set s1",
         "sindex-create:indexname=idx;indextype=set;namespace=test;set=s1;", kCreated, ""},
        {"8.2.0.0 8.2.0.0", "manage sindex create idx ns test set s1 bin b", "", "",
         "ERROR: Set type secondary index does not support: bin. Only 'ns' and 'set' modifiers are valid.\n", 2},
        {"8.1.0.0 8.2.0.0", "manage sindex create idx ns test set s1", "", "",
         "ERROR: Set type secondary index is not supported on server version < 8.1.2.\n", 2},
        {"8.2.0.0 8.2.0.0", "manage sindex create idx ns test bin b", "", "", "ERROR: bin-type is required. Must be", 2},
        {"8.2.0.0 8.2.0.0", "manage sindex create string idx ns test zel '$.a:INT + $.b:INT'",
         "sindex-create:indexname=idx;namespace=test;exp=" + zel + ";type=string", kCreated, ""},
        {"8.2.0.0 8.2.0.0", "manage sindex create string idx ns test bin b zel '$.a:INT'", "", "",
         "ERROR: Cannot use both 'bin' and 'zel' modifiers together. Use either 'bin' to specify a bin to index, or "
         "'zel' to specify ZEL source for the server to compile.\n", 2},
        {"8.1.0.0 8.2.0.0", "manage sindex create string idx ns test zel '$.a:INT'", "", "",
         "ERROR: The 'zel' modifier requires server v. 8.2 or later.\n", 2},
        {"8.2.0.0 8.2.0.0", "manage sindex create string idx ns test exp_base64 @@", "", "",
         "ERROR: Unable to parse expression '@@': ", 2},
        {"8.0.0.0 8.2.0.0", "manage sindex create string idx ns test exp_base64 kAE=", "", "",
         "ERROR: One or more servers does not support 'expression' modifier.\n", 2},
        {"6.4.0.0 8.2.0.0", "manage sindex create blob idx ns test bin b", "", "",
         "ERROR: Blob type secondary index is not supported on server version < 7.0.\n", 2},
        // Values bound for the request are checked before anything is sent.
        {"8.2.0.0 8.2.0.0", "manage sindex create string 'id;x' ns test bin b", "", "",
         "ERROR: Invalid character ';' in index name\n", 2},
        {"8.2.0.0 8.2.0.0", "manage sindex create string idx ns te=st bin b", "", "",
         "ERROR: Invalid character '=' in namespace\n", 2},
        {"8.2.0.0 8.2.0.0", "manage sindex delete idx_a ns test", "sindex-delete:namespace=test;indexname=idx_a",
         "Successfully deleted sindex idx_a.\n", ""},
        {"8.2.0.0 8.2.0.0", "manage sindex delete nope ns test", "sindex-delete:namespace=test;indexname=nope", "",
         "ERROR: Failed to delete sindex nope : ", 2},
    });
}

TEST_F(PrincipalChanges, MaskingCommandsSendTheirRequestToThePrincipal) {
    start();
    // The function's parameters run up to the next keyword and must pair up: "position 0 length"
    // makes 3 and is refused. When the function is left out, "namespace" is taken as its name and
    // "test" remains as the single parameter. A type that is not given is sent as string. The last
    // two cases are the same on purpose: the first drop removes the rule, so the server refuses
    // the second.
    expect_cases({
        {"8.2.0.0 8.2.0.0", "manage masking add constant value * namespace test set s1 bin b",
         "masking:namespace=test;set=s1;bin=b;type=string;function=constant;value=*", kMasked, ""},
        {"8.2.0.0 8.2.0.0", "manage masking add redact position 0 length 4 namespace test set s1 bin b type blob",
         "masking:namespace=test;set=s1;bin=b;type=blob;function=redact;position=0;length=4", kMasked, ""},
        {"8.2.0.0 8.2.0.0", "manage masking add redact position 0 length namespace test set s1 bin b", "", "",
         "ERROR: Unexpected error parsing function parameters: Function parameters must be in key-value pairs. Found "
         "3 arguments: position 0 length\n", 2},
        {"8.2.0.0 8.2.0.0", "manage masking add namespace test set s1 bin b", "", "",
         "ERROR: Unexpected error parsing function parameters: Function parameters must be in key-value pairs. Found "
         "1 arguments: test\n", 2},
        {"8.1.0.0 8.2.0.0", "manage masking add constant value * namespace test set s1 bin b", "", "",
         "ERROR: Data masking is not supported on one or more servers.  Requires v. 8.1.1 and later.\n", 2},
        {"8.2.0.0 8.2.0.0", "manage masking add constant value 'a;b' namespace test set s1 bin b", "", "",
         "ERROR: Invalid character ';' in value\n", 2},
        {"8.2.0.0 8.2.0.0", "manage masking drop namespace test set s1 bin b",
         "masking:namespace=test;set=s1;bin=b;type=string;function=remove", "Successfully dropped masking rule.\n", ""},
        {"8.2.0.0 8.2.0.0", "manage masking drop namespace test set s1 bin b",
         "masking:namespace=test;set=s1;bin=b;type=string;function=remove", "",
         "ERROR: Failed to remove masking rule : ", 2},
    });
}

TEST_F(PrincipalChanges, ModuleCommandsSendTheirRequestToThePrincipal) {
    start();
    TempDir files;
    const std::string module = files.write("m.lua", "return 2\n");
    // content-len counts the encoded text and not the file: "return 2\n" has 9 bytes, which become
    // 12 characters in base64. A directory given as the path is refused like a missing file. The
    // second removal of m2.lua sends nothing, since the shell finds the module gone beforehand, so
    // these cases must stay in this order.
    expect_cases({
        {"8.2.0.0 8.2.0.0", "manage udfs add m2.lua path " + module,
         "udf-put:filename=m2.lua;udf-type=LUA;content-len=12;content=" + base64_encode("return 2\n"),
         "Successfully added UDF m2.lua.\n", ""},
        {"8.2.0.0 8.2.0.0", "manage udfs add m2.lua path " + files.path(), "", "",
         "ERROR: Failed to add UDF m2.lua: Path does not exist.\n", 2},
        {"8.2.0.0 8.2.0.0", "manage udfs remove m2.lua", "udf-remove:filename=m2.lua;", "Successfully removed UDF m2.lua.\n",
         ""},
        {"8.2.0.0 8.2.0.0", "manage udfs remove m2.lua", "", "",
         "ERROR: Failed to remove UDF m2.lua : UDF does not exist.\n", 2},
    });
}

TEST_F(Challenge, WarnedIndexAndModuleChangesAskWithTheirMessages) {
    start();
    TempDir files;
    const std::string module = files.write("m.lua", "return 3\n");
    // A new module is not asked about (the input is closed: a prompt would fail).
    auto fresh = run({"-e", "enable --warn; manage udfs add new.lua path " + module});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out.find("Confirm"), std::string::npos) << fresh.out;
    EXPECT_NE(fresh.out.find("Successfully added UDF new.lua."), std::string::npos) << fresh.out;

    struct Case {
        // message is the warning expected right before the question, empty when there is none, and
        // request is the start of the request that must follow.
        std::string line, message, request;
    };
    // These rest on what the fixture holds: m.lua is on the nodes, so adding it is an overwrite,
    // and idx_a exists with 3 entries on each. The role "nobody" does not exist, but its deletion
    // is still asked about and sent.
    const std::vector<Case> cases = {
        {"manage udfs add m.lua path " + module, "You're about to write over an existing UDF module.", "udf-put:"},
        {"manage sindex create string idx ns test bin b", "Adding a secondary index will cause longer restart times.",
         "sindex-create:"},
        // The statistics of every node are added up (3 entries on each).
        {"manage sindex delete idx_a ns test", "The secondary index idx_a has 6 keys indexed.", "sindex-delete:"},
        {"manage masking add redact position 0 namespace test set s1 bin b",
         "You're about to add a masking rule for bin 'b' in namespace 'test', set 's1' with function 'redact position "
         "0'.",
         "masking:"},
        {"manage masking drop namespace test set s1 bin b",
         "You're about to drop the masking rule for bin 'b' in namespace 'test', set 's1'.", "masking:"},
        {"manage acl delete role nobody", "", "DELETE_ROLE"},
    };
    for (const Case& c : cases) {
        size_t mark = log_size();
        // Typing back the token as it was shown confirms the command.
        auto r = answered(c.line, [](std::string t) { return t; });
        // Joins the warning and the question into one search text, so nothing may stand between
        // them. With no message the line break is left out too, and only the question is looked
        // for.
        EXPECT_NE(r.out.find(c.message + (c.message.empty() ? "" : "\n") + "Confirm that you want"), std::string::npos)
            << c.line << ": " << r.out;
        EXPECT_EQ(count(c.request, mark), 1u) << c.line << ": " << r.err;
    }
    // Moves both nodes to an older build for the last check. When the number of keys cannot be
    // found, the question must still be asked, with a hint in place of the count.
    ASSERT_EQ(fc.control("build * 6.0.3.0"), "ok");
    auto r = answered("manage sindex delete idx_b ns test", [](std::string) { return std::string("no"); });
    EXPECT_NE(r.out.find("Could not determine the number of keys indexed.  Use 'info sindex' instead.\nConfirm"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace zv
