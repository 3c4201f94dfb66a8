// Options and configuration files end to end: the real binary, its status
// and what it says, for values that used to be taken wrongly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"
#include "tests/support/test_certs.h"

namespace zv {
namespace options_test {

using test::FakeCluster;
using test::read_file;
using test::RunOptions;
using test::TempDir;

RunOptions in_home(const TempDir& home) {
    RunOptions o;
    o.env["HOME"] = home.path();
    o.timeout_seconds = 20;
    return o;
}

// A port outside 0-65535 from any source is refused as malformed (status 2)
// with the one message, and nothing is asked of whatever listens on the
// port it would wrap to.
TEST(Ports, OutOfRangeFromEverySourceIsRefused) {
    TempDir home;
    std::string file = home.write("port.conf", "[cluster]\nport = 70000\nhost = \"127.0.0.2\"\n");
    std::string largest = home.write("largest.conf", "[cluster]\nport = 9223372036854775807\nhost = \"127.0.0.2\"\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-h", "127.0.0.2", "-p", "70000"}, "port out of range 0-65535: '70000'"},
        {{"-h", "127.0.0.2", "--port=-1"}, "port out of range 0-65535: '-1'"},
        {{"-h", "127.0.0.2", "-p", "18446744073709551616000"}, "port out of range 0-65535: '18446744073709551616000'"},
        {{"-h", "127.0.0.2:70000"}, "port out of range 0-65535: '70000'"},
        {{"--only-config-file", file}, "Config file parse error: " + file + " port out of range 0-65535: '70000'"},
        {{"--only-config-file", largest},
         "Config file parse error: " + largest + " port out of range 0-65535: '9223372036854775807'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--no-config-file", "-e", "info"};
        if (c.args.front() == "--only-config-file") args.erase(args.begin());
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = test::run_zvsh(args, in_home(home));
        std::string label = c.args.back();
        EXPECT_EQ(r.status, 2) << label << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << label << "\n" << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find(":4464"), std::string::npos) << label;
    }
}

// A long option takes the next word as its value even when it begins with
// "-", as the usage text of --tls-protocols suggests.
TEST(OptionValues, ALongOptionTakesAValueBeginningWithADash) {
    ZV_REQUIRE_FAKE_NODES();
    auto cert = [](const std::string& name) { return test::test_cert_dir() + "/" + name; };
    FakeCluster fake("{\"tls\":{\"cert\":\"" + cert("server.pem") + "\",\"key\":\"" + cert("server.key") +
                     "\"},\"nodes\":[{\"name\":\"n1\",\"port\":0,\"tls_port\":0,\"build\":\"8.1.0.0\","
                     "\"node_id\":\"BB9000000000001\"}]}");
    TempDir home;
    std::string seed = "127.0.0.2:zvnode:" + std::to_string(fake.tls_port("n1"));
    const std::vector<std::vector<std::string>> forms = {
        {"--tls-protocols", "-all +TLSv1.2"},
        {"--tls-protocols=-all +TLSv1.2"},
        {"--tls-prot", "-all +TLSv1.2"},
        {"--tls_protocols", "-all +TLSv1.2", "--tls-cipher-suite", "-aNULL:HIGH"},
    };
    for (const auto& form : forms) {
        std::vector<std::string> args = {"--no-config-file", "--zvinfo-mode", "--tls-enable", "--tls-cafile",
                                         cert("ca.pem"), "-h", seed, "-e", "build"};
        args.insert(args.end(), form.begin(), form.end());
        auto r = test::run_zvsh(args, in_home(home));
        EXPECT_EQ(r.status, 0) << form.front() << "\n" << r.err;
        EXPECT_NE(r.out.find("8.1.0.0"), std::string::npos) << form.front() << "\n" << r.out << r.err;
    }
}

// Time-outs from the command line and from a file: a positive number of
// seconds of at most a day is taken and the commands run; anything else is
// refused with the one message naming the setting and the value, as a
// malformed command line (status 2) or as a failing file (left out,
// critical, the run goes on).
TEST(Timeouts, OnlyAPositiveNumberOfAtMostADayIsTaken) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(FakeCluster::multi_node_fixture({"n1"}));
    TempDir home;
    const std::string message = "timeout must be a positive number of seconds up to 86400: ";
    struct Case {
        std::string value;
        bool in_file;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"0.5", false, true},   {"86400", false, true}, {"1e1", false, true},    {"0", false, false},
        {"-1", false, false},   {"-5", false, false},   {"nan", false, false},   {"inf", false, false},
        {"-inf", false, false}, {"1e308", false, false}, {"1e400", false, false}, {"86401", false, false},
        {"1e-400", false, false}, {"soon", false, false}, {"1", true, true},     {"86400", true, true},
        {"0", true, false},     {"-5", true, false},    {"86401", true, false},
        {"9223372036854775807", true, false},
    };
    for (const Case& c : cases) {
        std::string label = (c.in_file ? "file " : "option ") + c.value;
        std::vector<std::string> args = {"-h", fc.seed("n1"), "-e", "help exit"};
        std::string file;
        if (c.in_file) {
            file = home.write("timeout.conf", "[zvsh]\ntimeout = " + c.value + "\n");
            args.insert(args.end(), {"--only-config-file", file});
        } else {
            args.insert(args.end(), {"--no-config-file", "--timeout", c.value});
        }
        auto r = test::run_zvsh(args, in_home(home));
        if (c.taken) {
            EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
            EXPECT_EQ(r.err.find(message), std::string::npos) << label << "\n" << r.err;
        } else if (c.in_file) {
            EXPECT_EQ(r.status, 1) << label << "\n" << r.err;
            EXPECT_NE(r.err.find("Config file parse error: " + file + " " + message + "'" + c.value + "'\n"),
                      std::string::npos)
                << label << "\n" << r.err;
        } else {
            EXPECT_EQ(r.status, 2) << label << "\n" << r.err;
            EXPECT_NE(r.err.find("argument --timeout: " + message + "'" + c.value + "'"), std::string::npos)
                << label << "\n" << r.err;
        }
        if (c.taken || c.in_file) EXPECT_NE(r.out.find("Terminate session."), std::string::npos) << label << "\n" << r.err;
    }
}

std::string repeated(const std::string& piece, size_t n, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? separator : "") + piece;
    return out;
}

// Configuration files that cannot be taken (a directory, a FIFO, a device,
// an unreadable or oversized file, a file nested or including too deeply):
// each is a failing file with the one message, nothing merged from it, and
// nothing blocks or crashes; the run goes on against the node.
TEST(ConfigFiles, FilesThatCannotBeTakenFailWithTheOneMessage) {
    ZV_REQUIRE_FAKE_NODES();
    FakeCluster fc(FakeCluster::multi_node_fixture({"n1"}));
    TempDir home;
    const std::string dir = home.path();
    ::mkdir((dir + "/a.dir").c_str(), 0755);
    ::mkfifo((dir + "/a.fifo").c_str(), 0644);
    home.write("big.conf", "[cluster]\nuser = \"" + std::string(3000, 'u') + "\"\n");
    home.write("deep.conf", "[" + repeated("a", 15000, ".") + "]\nx = 1\n");
    home.write("dotted.conf", repeated("a", 20000, ".") + " = 1\n");
    // A chain of 100 includes, each file naming the next.
    for (int i = 0; i < 100; ++i)
        home.write("chain" + std::to_string(i) + ".conf",
                   "[include]\nfile = \"" + dir + "/chain" + std::to_string(i + 1) + ".conf\"\n");
    home.write("chain100.conf", "[cluster]\nuser = \"deep\"\n");
    home.write("locked.conf", "[cluster]\nuser = \"locked\"\n");
    ::chmod((dir + "/locked.conf").c_str(), 0);
    const bool root = ::geteuid() == 0;  // root reads a mode-0 file anyway

    struct Case {
        std::string path, reason;
        int status;  // 1: the file failed (critical); 2: an include failed (error)
        std::map<std::string, std::string> env = {};
    };
    std::vector<Case> cases = {
        {dir + "/a.dir", "[Errno 21] Is a directory: '" + dir + "/a.dir'", 1},
        {dir + "/a.fifo", "Not a regular file: '" + dir + "/a.fifo'", 1},
        {"/dev/zero", "Not a regular file: '/dev/zero'", 1},
        {dir + "/big.conf", "File is larger than 1000 bytes: '" + dir + "/big.conf'", 1,
         {{"ZVSH_CONFIG_MAX_BYTES", "1000"}}},
        {dir + "/deep.conf", "tables nested deeper than 64 levels", 1},
        {dir + "/dotted.conf", "tables nested deeper than 64 levels", 1},
        {dir + "/chain0.conf", "", 2},
    };
    if (!root) cases.push_back({dir + "/locked.conf", "[Errno 13] Permission denied: '" + dir + "/locked.conf'", 1});
    for (const Case& c : cases) {
        RunOptions o = in_home(home);
        for (const auto& [k, v] : c.env) o.env[k] = v;
        auto r = test::run_zvsh({"--config-file", c.path, "-h", fc.seed("n1"), "-e", "help exit"}, o);
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.err;
        std::string message = "ERROR: Config file parse error: " + c.path + " " + c.reason;
        if (c.reason.empty())  // the include 32 files down is the one that fails
            message = "ERROR: Config file parse error: " + dir + "/chain32.conf includes nested deeper than 32 files";
        EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << c.path << "\n" << r.err;
        EXPECT_NE(r.out.find("Terminate session."), std::string::npos) << c.path;  // the run went on
        // The files that set a user merged nothing: no login was tried.
        for (const auto& req : fc.requests("n1")) EXPECT_NE(req.request, "LOGIN") << c.path;
    }

    // The per-user file is read at every start: a FIFO there fails the same
    // way and never blocks.
    ::mkdir((dir + "/.zorvan").c_str(), 0700);
    ::mkfifo((dir + "/.zorvan/zvtools.conf").c_str(), 0644);
    auto r = test::run_zvsh({"-h", fc.seed("n1"), "-e", "help exit"}, in_home(home));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Config file parse error: " + dir + "/.zorvan/zvtools.conf Not a regular file"),
              std::string::npos)
        << r.err;
}

// Command files and key-password files are read with a bound: a device
// that never ends is refused with its cause, quickly; a FIFO named as the
// password file (process substitution) still works.
TEST(BoundedReads, CommandAndPasswordFiles) {
    ZV_REQUIRE_FAKE_NODES();
    auto cert = [](const std::string& name) { return test::test_cert_dir() + "/" + name; };
    FakeCluster fake("{\"tls\":{\"cert\":\"" + cert("server.pem") + "\",\"key\":\"" + cert("server.key") +
                     "\",\"ca\":\"" + cert("ca.pem") + "\",\"require_client_cert\":true},\"nodes\":[{\"name\":\"n1\","
                     "\"port\":0,\"tls_port\":0,\"build\":\"8.1.0.0\",\"node_id\":\"BB9000000000001\"}]}");
    TempDir home;
    std::string seed = "127.0.0.2:zvnode:" + std::to_string(fake.tls_port("n1"));
    std::string tls = "--tls-enable --tls-cafile " + cert("ca.pem") + " --tls-certfile " + cert("client.pem") +
                      " --tls-keyfile " + cert("client_enc.key") + " -h " + seed;
    struct Case {
        std::string args;
        int status;
        std::string expected;  // in standard output and error
    };
    const std::vector<Case> cases = {
        {"-e /dev/zero -h " + fake.seed("n1"), 1,
         "ERROR: Cannot read command file /dev/zero: File is larger than 16777216 bytes"},
        {"--zvinfo-mode " + tls + " --tls-keyfile-password file:/dev/zero -e build", 1,
         "Failed to read file: File is larger than 65536 bytes"},
        {"--zvinfo-mode " + tls + " --tls-keyfile-password file:<(echo keypass) -e build", 0, "8.1.0.0"},
    };
    for (const Case& c : cases) {
        std::string command = std::string(ZVSH_BINARY) + " --no-config-file " + c.args;
        auto r = test::run_program("/bin/bash", {"-c", command}, in_home(home));
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << c.args << "\n" << r.out << r.err;
    }
}

}  // namespace options_test
}  // namespace zv
