// The local collection on this machine, with real commands, stub commands
// for the ones it lacks, and a loopback fake of the metadata endpoint.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/live_cluster/client/host/sys_stats.h"
#include "tests/support/run_sync.h"

namespace zv {
namespace sys_local_collection_test {

namespace fs = std::filesystem;

// Answers one HTTP request on 127.0.0.1 and records its request line.
class MetadataFake {
public:
    // The port is left at zero so the kernel picks a free one, and getsockname reads it back.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns, even if serve() hasn't reached accept yet.
    MetadataFake() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The join comes before the close because serve() still uses the descriptor. If no client ever
    // connects, this waits until the 20 second poll in serve() runs out.
    ~MetadataFake() {
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Filled in before the reply is sent, so read it after the client has its answer. It stays
    // empty if no connection arrives.
    const std::string& request_line() const { return request_line_; }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string req;
        char buf[1024];
        // A request can arrive in several pieces, so reading goes on until the blank line that
        // ends the headers. Five seconds of silence, end of stream or a read error ends the loop
        // early, and whatever came in is used.
        while (req.find("\r\n\r\n") == std::string::npos) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 5000) <= 0) break;
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, n);
        }
        request_line_ = req.substr(0, req.find("\r\n"));
        std::string body = "1.0\n2007-01-19\nmeta-data\n";
        // The length is computed from the body, 4 + 11 + 10 = 25 bytes here, so the client knows
        // where the reply ends.
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
        (void)::write(c, resp.data(), resp.size());
        ::close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::string request_line_;
    std::thread thread_;
};

void write_stub(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    // The stream is a temporary that is closed at the end of this statement, so the script is
    // complete on disk before it is made executable.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

TEST(LocalCollection, ThisMachineAnswersItsFamilies) {
    // The user id has to be set before the statistics object is built, since building the command
    // table without it throws.
    SysCmd::set_uid(static_cast<long>(::getuid()));
    char tmpl[] = "/tmp/zv_sys_stubs_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path stubs = tmpl;
    write_stub(stubs, "iostat", "cat '" + std::string(ZVSH_TEST_DATA) + "/sys/iostat_x.txt'\n");
    write_stub(stubs, "hdparm", "cat '" + std::string(ZVSH_TEST_DATA) + "/sys/hdparm.txt'\n");
    // The hdparm command line cuts the device name out of this text: the second word is
    // "/dev/sda:", and dropping the colon leaves /dev/sda as the argument for the hdparm stub,
    // which ignores it.
    write_stub(stubs, "fdisk", "echo 'Disk /dev/sda: 465.76 GiB, 500107862016 bytes, 976773168 sectors'\n");
    write_stub(stubs, "iptables", "echo '-P INPUT DROP'\n");
    const char* path = std::getenv("PATH");
    // The stub directory goes first so that its scripts are found before installed commands of the
    // same name, while commands without a stub still resolve through the rest of the path.
    auto runner = std::make_shared<BashCommandRunner>(std::vector<std::pair<std::string, std::string>>{
        {"PATH", stubs.string() + ":" + (path ? path : "/usr/bin:/bin")}});

    MetadataFake metadata;
    SysStatsSettings settings;
    settings.metadata_base_url = "http://127.0.0.1:" + std::to_string(metadata.port());
    HostSystemStatistics stats("127.0.0.1", 3000, IsLocalHost::Yes, settings, runner);
    Value v = test::run_sync(stats.info_system_statistics());
    // The commands have finished once run_sync returns, and removing the stubs before the first
    // assertion cleans up even when that assertion ends the test.
    fs::remove_all(stubs);

    ASSERT_TRUE(v.is_map()) << v.str();
    EXPECT_EQ(metadata.request_line(), "GET /1.0/ HTTP/1.1");
    for (const char* family : {"hostname", "top", "lsb", "meminfo", "interrupts", "iostat", "lscpu", "sysctlall",
                               "iptables", "hdparm", "df", "free-m", "uname", "environment"}) {
        EXPECT_TRUE(v.contains(family)) << family;
    }
    EXPECT_FALSE(v.contains("limits"));  // no server process runs here
    // The buffer starts zeroed and its last byte is kept out of the call, so the name is
    // terminated even if it gets cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(v.at("uname").at("nodename").as_text(), host);
    EXPECT_EQ(v.at("environment").to_json(), R"({"platform": "aws"})");
    EXPECT_EQ(v.at("iptables").to_json(), R"({"has_firewall": true})");
    EXPECT_TRUE(v.at("meminfo").at("MemTotal").is_int());
    EXPECT_TRUE(v.at("top").at("tasks").at("total").is_int());
    EXPECT_TRUE(v.at("free-m").at("mem").at("total").is_int());
    EXPECT_EQ(v.at("hdparm").at("/dev/sda:Model_Number").as_text(), "Samsung SSD 860 EVO 500GB");
    EXPECT_FALSE(v.at("df").at("Filesystems").as_list().empty());
    EXPECT_EQ(v.at("iostat").at("iostats").as_list().size(), 1u);
    // Table order is kept.
    std::vector<std::string> keys;
    for (const auto& k : v.as_map().keys()) keys.push_back(k.as_text());
    // Walks the table once and advances on each match, so families that gave no entry are skipped.
    // Keys {top, df} reach 2 because top comes before df in the table; {df, top} would stop at 1
    // and fail.
    size_t pos = 0;
    for (const auto& c : stats.sys_cmds()) {
        if (pos < keys.size() && keys[pos] == c.key()) ++pos;
    }
    EXPECT_EQ(pos, keys.size());
}

}  // namespace sys_local_collection_test
}  // namespace zv
