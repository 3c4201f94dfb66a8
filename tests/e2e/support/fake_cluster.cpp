/*
 * Runs a zvfake process for end-to-end tests and talks to it from the test side. Starting writes
 * the fixture into a temporary directory, spawns the binary with paths inside it, and polls for
 * the ready file, from which the node ports are read. From then on that directory is the link
 * between the two processes: control lines go through its socket, while logged requests and error
 * output are read back from its files. Port lookups therefore need a start that has completed. The
 * socket code at the end builds and reads length-prefixed messages, so tests can also work at byte
 * level.
 */
#include "tests/e2e/support/fake_cluster.h"
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zv::test {

namespace {

using nlohmann::json;

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Splits the time-out for the kernel: 1500 ms becomes tv_sec 1 and tv_usec 500000. A time-out of
// zero would mean no limit at all, not an immediate return.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One send may take only part of the bytes, so the loop goes on from where the last one stopped.
// MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would end
// the test process.
bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string recv_exact(int fd, std::size_t n) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        // Asking for no more than the remainder leaves the bytes of a following message in the
        // socket.
        ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got < 0 && errno == EINTR) continue;
        // End of stream, a time-out and an error all end the loop, so callers must compare the
        // size with what they asked for.
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

// Waits up to the time-out for the child to end; its exit status, or -2 while it still runs.
int wait_child(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // The poll comes before the deadline check, so a time-out of zero still looks once at the
        // child.
        int r = ::waitpid(pid, &status, WNOHANG);
        // Death by signal is reported the way a shell does it: SIGTERM (15) gives 143.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A failed waitpid, for instance on a child already reaped, gives -1, kept apart from the
        // -2 of a running one.
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Strings come back without their JSON quotes; other values keep their JSON text, so 600 gives
// "600".
std::string field_text(const json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

bool loopback_alias_available() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, so the probe tests the address alone and cannot
    // collide with a port in use.
    sa.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

FakeCluster::FakeCluster(const std::string& fixture_json, std::chrono::milliseconds ready_timeout) {
    start(fixture_json, ready_timeout);
}

FakeCluster::~FakeCluster() {
    // The process must end before its directory is removed, since it may still be writing there.
    // Setting ZVFAKE_KEEP to any value keeps the files for inspection.
    stop();
    if (!dir_.empty() && !std::getenv("ZVFAKE_KEEP")) {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void FakeCluster::start(const std::string& fixture_json, std::chrono::milliseconds ready_timeout) {
    if (running()) throw std::runtime_error("fake cluster already running");
    // A restart reuses the directory, so paths handed out through dir() stay the same.
    if (dir_.empty()) {
        char templ[] = "/tmp/zvfake-test.XXXXXX";
        if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
        dir_ = templ;
    }
    write_file(dir_ + "/fixture.json", fixture_json);
    // A ready file left by an earlier start has to go before the spawn, or the wait below would
    // end at once and read old ports.
    std::string ready = dir_ + "/ready.json";
    ::unlink(ready.c_str());
    std::vector<std::string> args = {ZVFAKE_BINARY, "--fixture", dir_ + "/fixture.json", "--ready-file", ready,
                                     "--log", dir_ + "/requests.log", "--control", dir_ + "/control.sock"};
    // Spawned rather than forked: a sanitized test process maps a great deal
    // of memory that a fork would copy the page tables of.
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change until the spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string err_path = dir_ + "/zvfake.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the output of earlier starts, so stderr_text() covers every run in this
    // directory. Descriptor 1 is opened first because the next action copies it to 2.
    posix_spawn_file_actions_addopen(&actions, 1, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from rc and not from
    // errno.
    if (rc != 0) throw std::runtime_error(std::string("cannot start zvfake: ") + std::strerror(rc));
    pid_ = pid;
    auto deadline = std::chrono::steady_clock::now() + ready_timeout;
    while (!std::filesystem::exists(ready)) {
        int status = wait_child(pid_, std::chrono::milliseconds(0));
        if (status != -2) {
            // The child is already reaped here. Clearing the pid makes running() false, so a later
            // stop() cannot signal an unrelated process that got the same number.
            pid_ = -1;
            throw std::runtime_error("zvfake exited with status " + std::to_string(status) + ": " + stderr_text());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            throw std::runtime_error("zvfake did not get ready in time: " + stderr_text());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Nodes of an earlier fixture must not remain beside the new ones.
    ports_.clear();
    json doc = json::parse(read_file(ready));
    for (const auto& [name, n] : doc.at("nodes").items()) {
        Ports p;
        p.address = n.at("address").get<std::string>();
        p.port = n.at("port").get<int>();
        // A port missing from the ready file keeps its default of -1.
        if (n.contains("tls_port")) p.tls_port = n["tls_port"].get<int>();
        if (n.contains("admin_port")) p.admin_port = n["admin_port"].get<int>();
        ports_[name] = p;
    }
}

int FakeCluster::stop() {
    if (!running()) return 0;
    ::kill(pid_, SIGTERM);
    int status = wait_child(pid_, std::chrono::seconds(5));
    if (status == -2) {
        ::kill(pid_, SIGKILL);
        // The second wait reaps the killed child; its status is dropped, because -1 already stands
        // for a forced end.
        wait_child(pid_, std::chrono::seconds(5));
        status = -1;
    }
    pid_ = -1;
    return status;
}

// The reference points into ports_, which the next start clears.
const FakeCluster::Ports& FakeCluster::node(const std::string& name) const {
    auto it = ports_.find(name);
    if (it == ports_.end()) throw std::runtime_error("no fake node named " + name);
    return it->second;
}

std::string FakeCluster::address(const std::string& name) const { return node(name).address; }
int FakeCluster::port(const std::string& name) const { return node(name).port; }
int FakeCluster::tls_port(const std::string& name) const { return node(name).tls_port; }
int FakeCluster::admin_port(const std::string& name) const { return node(name).admin_port; }
std::string FakeCluster::seed(const std::string& name) const {
    return node(name).address + ":" + std::to_string(node(name).port);
}

std::string FakeCluster::control(const std::string& line) const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = dir_ + "/control.sock";
    // The structure was zeroed and the last byte is left alone, so the path stays null-terminated.
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    set_timeouts(fd, std::chrono::seconds(10));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || !send_all(fd, line + "\n")) {
        ::close(fd);
        throw std::runtime_error("cannot reach the zvfake control socket");
    }
    // Reads byte by byte up to the line feed. A close or time-out before it returns whatever has
    // arrived, possibly nothing.
    std::string answer;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
    ::close(fd);
    return answer;
}

// Gives the span of trip numbers, not a count of entries: trips 3, 3, 5 give 5 - 3 + 1 = 3. An
// empty range gives 0. The index counts entries of all nodes together.
long long FakeCluster::round_trips(size_t from) const {
    auto all = requests();
    long long lowest = 0, highest = 0;
    for (size_t i = from; i < all.size(); ++i) {
        if (lowest == 0 || all[i].trip < lowest) lowest = all[i].trip;
        highest = std::max(highest, all[i].trip);
    }
    return lowest == 0 ? 0 : highest - lowest + 1;
}

std::vector<LoggedRequest> FakeCluster::requests(const std::string& node_name) const {
    std::vector<LoggedRequest> out;
    std::string text = read_file(dir_ + "/requests.log");
    // A last line without its line feed is still being written: leave it for the next call.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        json j = json::parse(line);
        LoggedRequest r;
        r.node = j.value("node", "");
        if (!node_name.empty() && r.node != node_name) continue;
        r.proto = j.value("proto", "");
        r.request = j.value("request", "");
        r.listener = j.value("listener", "");
        r.tls = j.value("tls", false);
        r.conn = j.value("conn", 0LL);
        r.trip = j.value("trip", 0LL);
        r.at_us = j.value("at_us", 0LL);
        // A line without "fields" gets a null value here, which iterates as empty.
        for (const auto& [k, v] : j["fields"].items()) r.fields[k] = field_text(v);
        out.push_back(std::move(r));
    }
    return out;
}

std::string FakeCluster::stderr_text() const {
    return dir_.empty() ? std::string() : read_file(dir_ + "/zvfake.err");
}

std::string FakeCluster::password_hash(const std::string& password, const std::string& salt) {
    char templ[] = "/tmp/zvfake-hash.XXXXXX";
    int fd = ::mkstemp(templ);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    // The salt goes into a shell command between single quotes, so only these characters are let
    // through; a quote in it would end the quoting.
    if (salt.find_first_not_of("$./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos)
        throw std::runtime_error("bad bcrypt salt");
    std::string cmd = std::string(ZVFAKE_BINARY) + " --hash-password" + (salt.empty() ? "" : " --salt '" + salt + "'") +
                      " > " + templ;
    // The pipe runs one way only: the password goes in through standard input, staying off the
    // command line, and the hash comes back through the temporary file.
    FILE* p = ::popen(cmd.c_str(), "w");
    if (!p) throw std::runtime_error("cannot run zvfake --hash-password");
    std::fputs((password + "\n").c_str(), p);
    // pclose waits for the command to end, so the file is complete before it is read.
    int rc = ::pclose(p);
    std::string hash = read_file(templ);
    ::unlink(templ);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    if (rc != 0 || hash.size() != 60) throw std::runtime_error("zvfake --hash-password failed");
    return hash;
}

std::string FakeCluster::multi_node_fixture(const std::vector<std::string>& names, const std::string& top_level_json,
                                            bool tls) {
    json top = json::parse(top_level_json);
    json nodes = json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& self = names[i];
        // Builds the peer list as seen from self, which is left out. For names a and b, node a
        // gets "1,{port},[[{node_id:b},,[{address:b}:{port:b}]]]"; the TLS form puts the peer's
        // name between the two commas. A single node gets an empty list.
        auto peers = [&](bool tls_form) {
            std::string list;
            for (const auto& other : names) {
                if (other == self) continue;
                std::string port = tls_form ? "{tls_port:" + other + "}" : "{port:" + other + "}";
                if (!list.empty()) list += ",";
                list += "[{node_id:" + other + "}," + (tls_form ? other : std::string()) + ",[{address:" + other + "}:" +
                        port + "]]";
            }
            return "1," + std::string(tls_form ? "{tls_port}" : "{port}") + ",[" + list + "]";
        };
        json info = {{"peers-generation", "1"},
                     {"service-clear-std", "{address}:{port}"},
                     {"service-clear-alt", "{address}:{port}"},
                     {"peers-clear-std", peers(false)},
                     {"peers-clear-alt", peers(false)},
                     {"alumni-clear-std", peers(false)},
                     {"alumni-clear-alt", peers(false)}};
        if (tls) {
            for (const char* k : {"service-tls-std", "service-tls-alt"}) info[k] = "{address}:{tls_port}";
            for (const char* k : {"peers-tls-std", "peers-tls-alt", "alumni-tls-std", "alumni-tls-alt"}) info[k] = peers(true);
        }
        char id[32];
        // The number is twelve upper-case hex digits counted from 1, so the tenth node ends in A,
        // not 10.
        std::snprintf(id, sizeof id, "BB9%012zX", i + 1);
        json n = {{"name", self},  {"address", "127.0.0." + std::to_string(2 + i)}, {"port", 0}, {"node_id", id},
                  {"build", "8.1.0.0"}, {"info", info}};
        if (tls) {
            n["tls_port"] = 0;
            n["tls_name"] = self;
        }
        nodes.push_back(n);
    }
    // Replaces any "nodes" key that the caller's top-level text already had.
    top["nodes"] = nodes;
    return top.dump(2);
}

// Does not throw when connecting fails: fd_ stays or goes back to -1, and connected() tells. The
// address must be a numeric IPv4 one, as no name lookup is done.
RawConnection::RawConnection(const std::string& address, int port, std::chrono::milliseconds timeout) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    set_timeouts(fd_, timeout);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(const std::string& bytes) const {
    if (fd_ < 0 || !send_all(fd_, bytes)) throw std::runtime_error("raw send failed");
}

std::string RawConnection::receive(std::size_t n) const {
    return fd_ < 0 ? std::string() : recv_exact(fd_, n);
}

std::string RawConnection::receive_message() const {
    std::string head = receive(8);
    // A short header is returned as it came, since its size field cannot be relied on. The payload
    // may fall short too, so callers check the length.
    if (head.size() < 8) return head;
    return head + receive(header_size(head));
}

// The check reads a byte: pending data gives false and loses that byte, so replies should be read
// first. A time-out also gives false, while a reset or a connection never made counts as closed.
bool RawConnection::closed_by_peer() const {
    if (fd_ < 0) return true;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::uint64_t header_size(const std::string& message) {
    std::uint64_t size = 0;
    // Skips the version and type bytes. Size bytes 0 0 0 0 1 2 give 258. The unsigned cast keeps
    // bytes from 0x80 up from being sign-extended into the result.
    for (std::size_t i = 2; i < 8 && i < message.size(); ++i) size = (size << 8) | static_cast<unsigned char>(message[i]);
    return size;
}

std::string info_frame(const std::string& commands) {
    // The braces make a string of two bytes, 2 and 1; parentheses would give two copies of byte 1.
    std::string out{2, 1};
    std::uint64_t size = commands.size();
    // Writes six bytes, highest first: a size of 300 becomes 0 0 0 0 1 44.
    for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
    return out + commands;
}

std::string ask_info(const std::string& address, int port, const std::string& commands) {
    RawConnection conn(address, port);
    // Throws when the connection could not be made, so an empty result means a missing or empty
    // reply.
    conn.send(info_frame(commands));
    std::string reply = conn.receive_message();
    return reply.size() > 8 ? reply.substr(8) : std::string();
}

}  // namespace zv::test
