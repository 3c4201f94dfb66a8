// Several zvfake processes sharing one fixture: each serves its own nodes
// and lists the others as peers, and a fixture they cannot share is refused.
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {
namespace zvfake_share_test {

// Low and fixed, away from the ports other tests get from the system.
constexpr int kPort = 3137;

// All nodes share one port number and differ by address. Addresses and ports are written out
// because separate processes must agree on them without talking to each other; port 0 is passed
// only to check that it is refused.
std::string fixture(int port) {
    return R"({"nodes": [
        {"name": "n1", "node_id": "A1", "address": "127.0.0.2", "port": )" + std::to_string(port) + R"(},
        {"name": "n2", "node_id": "B2", "address": "127.0.0.3", "port": )" + std::to_string(port) + R"(},
        {"name": "n3", "node_id": "C3", "address": "127.0.0.4", "port": )" + std::to_string(port) + R"(}]})";
}

class ZvfakeShare : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/zvfake-share.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The programs go before the directory that holds their fixture and ready files.
        shares_.clear();
        // The name is empty when SetUp stopped before the directory was made.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Each call overwrites the same file, so a program must be done with one fixture before the
    // next is written.
    std::string write_fixture(const std::string& text) const {
        std::string path = dir_ + "/fixture.json";
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return path;
    }

    // Starts share k of n and waits for its ready file.
    void start_share(const std::string& fixture_path, int k, int n) {
        // A ready file for each share, so that one process getting ready is not taken for another.
        std::string ready = dir_ + "/ready-" + std::to_string(k) + ".json";
        shares_.push_back(std::make_unique<RunningProgram>(
            ZVFAKE_BINARY, std::vector<std::string>{"--fixture", fixture_path, "--ready-file", ready, "--share",
                                                    std::to_string(k) + "/" + std::to_string(n)}));
        // Polls every 5 ms for up to 400 rounds, about two seconds, and the check below then
        // reports a share that never got ready.
        for (int i = 0; i < 400 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(std::filesystem::exists(ready)) << "share " << k << " did not get ready";
    }

    std::string dir_;
    // In order of starting, so the index equals the share number as long as a test starts them
    // from 0 upwards.
    std::vector<std::unique_ptr<RunningProgram>> shares_;
};

TEST_F(ZvfakeShare, EachProcessServesItsOwnNodesAndListsEveryPeer) {
    std::string path = write_fixture(fixture(kPort));
    start_share(path, 0, 2);  // n1 and n3
    start_share(path, 1, 2);  // n2
    EXPECT_EQ(ask_info("127.0.0.2", kPort, "node\n"), "node\tA1\n");
    EXPECT_EQ(ask_info("127.0.0.3", kPort, "node\n"), "node\tB2\n");
    EXPECT_EQ(ask_info("127.0.0.4", kPort, "node\n"), "node\tC3\n");
    const std::string p = std::to_string(kPort);
    // n2 runs alone in its process yet names n1 and n3, which it knows from the fixture and not
    // from serving them.
    EXPECT_EQ(ask_info("127.0.0.3", kPort, "peers-clear-std\n"),
              "peers-clear-std\t1," + p + ",[[A1,,[127.0.0.2:" + p + "]],[C3,,[127.0.0.4:" + p + "]]]\n");
    // n2 is the second process's alone: without it, nobody answers there.
    shares_[1]->signal(SIGTERM);
    // Waits for the process to end before connecting, since the address could still answer while
    // it shuts down.
    EXPECT_EQ(shares_[1]->wait().status, 0);
    EXPECT_FALSE(RawConnection("127.0.0.3", kPort).connected());
    EXPECT_EQ(ask_info("127.0.0.4", kPort, "node\n"), "node\tC3\n");
}

TEST_F(ZvfakeShare, RefusesWhatItCannotShare) {
    struct Case {
        std::string fixture;
        std::string share;
        const char* message;
    };
    // A port of 0 would be chosen when a process starts, and the others could not know it. Shares
    // count from zero, so with two of them the last is 1/2 and 2/2 is out of range.
    const Case cases[] = {
        {fixture(0), "0/2", "a shared fixture needs every port set"},
        {fixture(kPort), "2/2", "bad --share 2/2"},
        {fixture(kPort), "1/0", "bad --share 1/0"},
        {fixture(kPort), "x", "bad --share x"},
        {fixture(kPort), "0/2/3", "bad --share 0/2/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share + " " + c.message);
        std::string path = write_fixture(c.fixture);
        RunResult r = run_program(ZVFAKE_BINARY, {"--fixture", path, "--ready-file", dir_ + "/ready.json", "--share",
                                                  c.share});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Whoever starts the program waits for this file, so a refused fixture must not leave one
        // behind.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/ready.json"));
    }
}

}  // namespace zvfake_share_test
}  // namespace zv::test
