// Test-side handle on a running zvfake process: start it from fixture text, read its
// ports, steer it through the control socket and read back what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zv::test {

// True when this process can bind 127.0.0.2 (the fake nodes' addresses); tests run
// inside a private network namespace with lo up.
bool loopback_alias_available();

// Put first in a test (or SetUp) that starts fake nodes.
#define ZV_REQUIRE_FAKE_NODES()                                                        \
    do {                                                                               \
        if (!::zv::test::loopback_alias_available())                                   \
            GTEST_SKIP() << "cannot bind 127.0.0.2 (run inside unshare -n, lo up)";    \
    } while (0)

// One line of the request log.
struct LoggedRequest {
    std::string node;
    std::string proto;     // "info" or "admin"
    std::string request;   // info command text, or admin command name ("LOGIN")
    std::string listener;  // "std", "tls" or "admin"
    bool tls = false;
    long long conn = 0;    // connection number, the same for every request of one connection
    long long trip = 0;    // sequential round trip of the message (see zvfake's README)
    long long at_us = 0;   // when it was decoded, by the fake's monotonic clock
    // Admin fields by name ("USER", "ROLES"): texts as they are, secrets as "***",
    // lists and numbers in their JSON form (["a","b"], 600).
    std::map<std::string, std::string> fields;
};

class FakeCluster {
public:
    FakeCluster() = default;
    // Starts at once; throws std::runtime_error (with zvfake's standard error) on failure.
    explicit FakeCluster(const std::string& fixture_json,
                         std::chrono::milliseconds ready_timeout = std::chrono::seconds(10));
    ~FakeCluster();
    FakeCluster(const FakeCluster&) = delete;
    FakeCluster& operator=(const FakeCluster&) = delete;

    void start(const std::string& fixture_json, std::chrono::milliseconds ready_timeout = std::chrono::seconds(10));
    // Sends SIGTERM and waits for the process; returns its exit status (-1 when it had to be killed).
    int stop();
    bool running() const { return pid_ > 0; }

    std::string address(const std::string& node) const;
    int port(const std::string& node) const;
    int tls_port(const std::string& node) const;    // -1 when the node has none
    int admin_port(const std::string& node) const;  // -1 when the node has none
    std::string seed(const std::string& node) const;  // "<address>:<port>"

    // Sends one control line; returns zvfake's answer without the line feed ("ok", "error ...").
    std::string control(const std::string& line) const;
    // The request log so far, of one node or (empty name) of all nodes.
    std::vector<LoggedRequest> requests(const std::string& node = "") const;
    // Sequential round trips among the requests logged from the `from`-th line on.
    long long round_trips(size_t from = 0) const;

    const std::string& dir() const { return dir_; }  // fixture.json, ready.json, requests.log, zvfake.err
    std::string stderr_text() const;

    // The client's fixed-salt bcrypt hash of a password, for "password_hash" in fixtures;
    // with a salt ("$2a$04$" and 22 characters), the bcrypt hash under that salt.
    static std::string password_hash(const std::string& password, const std::string& salt = "");

    // A fixture with nodes of these names at 127.0.0.2 and up, on free ports, with
    // node ids BB9000000000001 and up, build 8.1.0.0, and discovery replies ("service-*", "peers-*", "alumni-*", "peers-generation") are written
    // out with placeholders for the ports chosen at start. `top_level_json` adds top-level
    // keys ("users", "tls", ...); with `tls` each node gets a TLS port and the TLS forms
    // name the node's "tls_name" (its name).
    static std::string multi_node_fixture(const std::vector<std::string>& names,
                                          const std::string& top_level_json = "{}", bool tls = false);

private:
    struct Ports {
        std::string address;
        int port = -1;
        int tls_port = -1;
        int admin_port = -1;
    };
    const Ports& node(const std::string& name) const;

    std::string dir_;
    int pid_ = -1;
    std::map<std::string, Ports> ports_;
};

// A plain blocking TCP connection for byte-level tests (time-out on every read).
class RawConnection {
public:
    RawConnection(const std::string& address, int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes) const;
    // Exactly n bytes; fewer when the peer closed or the time-out passed.
    std::string receive(std::size_t n) const;
    // One whole message: its 8-byte header and the payload the header announces.
    std::string receive_message() const;
    // True when the peer has closed (a read gives end of stream) within the time-out.
    bool closed_by_peer() const;

private:
    int fd_ = -1;
};

// Big-endian 48-bit size of an 8-byte protocol header.
std::uint64_t header_size(const std::string& message);

// An info request message: the header (version 2, type 1, 48-bit size) and the commands,
// each ended by a line feed ("statistics\nnode\n").
std::string info_frame(const std::string& commands);
// Sends one info request on a fresh connection and returns the reply payload ("" when the
// reply has no payload, or none came within the time-out).
std::string ask_info(const std::string& address, int port, const std::string& commands);

}  // namespace zv::test
