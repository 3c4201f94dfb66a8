// Framed info requests over plain sockets, and the least any one-threaded
// client must do for a whole-cluster command: the same sequential trips as
// zvsh (the seed's discovery; the peers' discovery once the seed has
// answered; each node's build and user agent once its discovery has
// answered; then, once every node has answered, the command's gathers, each
// node's next as soon as that node has answered its last), over one socket
// per node, with nothing
// parsed, kept or drawn. Its time on the fake nodes is the floor of what
// zvsh can reach there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvbench {

// One info message: the 8-byte header (version 2, type 1, 48-bit size) and
// the payload.
inline std::vector<uint8_t> framed(std::string_view payload) {
    std::vector<uint8_t> out{2, 1};
    for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(payload.size() >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// What zvsh sends each node before a command's own trips: its discovery,
// then its user agent ("1,zvsh-<version>,unknown"; the floor's check ignores
// the value, so a new version keeps a recording valid).
inline constexpr const char* kDiscovery =
    "node\nbuild\npeers-generation\nconnection\nadmin-clear-std\nservice-clear-std\npeers-clear-std\n";
inline constexpr const char* kAgent = "node\nbuild\nuser-agent-set:value=MSx6dnNoLTAuMS4wLHVua25vd24=\n";

// The messages of one command's trips: the payloads ("cmd\ncmd\n") of the
// discovery, the user agent, and the gathers: the first sent to every node
// once every node has answered its user agent, each later one to a node once
// that node has answered the one before.
struct RawTrips {
    std::string discovery;
    std::string agent;
    std::vector<std::string> gathers;
};

// Runs the trips against `nodes` (the seed first); false when a node cannot
// be reached, a send fails or a reply is more than 5 s late.
inline bool raw_replay(const std::vector<std::pair<std::string, int>>& nodes, const RawTrips& trips) {
    const std::vector<uint8_t> discovery = framed(trips.discovery);
    const std::vector<uint8_t> agent = framed(trips.agent);
    std::vector<std::vector<uint8_t>> gathers;
    for (const auto& g : trips.gathers) gathers.push_back(framed(g));
    struct Conn {
        int fd = -1;
        bool discovered = false;
        const std::vector<uint8_t>* waiting = nullptr;  // sent once the connect completes
        std::vector<uint8_t> in;
    };
    std::vector<Conn> conns(nodes.size());  // the epoll data is the node's index
    const int ep = epoll_create1(0);
    bool ok = ep >= 0;
    auto send_all = [&](Conn& c, const std::vector<uint8_t>& m) {
        ok = ok && send(c.fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
    };
    auto open = [&](size_t i, const std::vector<uint8_t>& first) {
        Conn& c = conns[i];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(nodes[i].second));
        ok = ok && inet_pton(AF_INET, nodes[i].first.c_str(), &a.sin_addr) == 1;
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) ok = false;
        c.waiting = &first;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    };
    // Each node's gather: 0 while the cluster connects, then 1, 2, ...; past
    // the last when it is done.
    std::vector<size_t> phase(nodes.size(), 0);
    if (ok && !nodes.empty()) open(0, discovery);
    size_t connected = 0, done = 0;
    auto next_gather = [&](size_t i) {
        if (++phase[i] > gathers.size()) ++done;
        else send_all(conns[i], gathers[phase[i] - 1]);
    };
    auto answer = [&](size_t i) {
        Conn& c = conns[i];
        if (phase[i] == 0 && !c.discovered) {
            c.discovered = true;
            send_all(c, agent);
            if (i == 0)
                for (size_t p = 1; p < nodes.size(); ++p) open(p, discovery);
            return;
        }
        if (phase[i] == 0) {
            if (++connected == nodes.size())
                for (size_t n = 0; n < nodes.size(); ++n) next_gather(n);
            return;
        }
        next_gather(i);
    };
    epoll_event events[256];
    while (ok && done < nodes.size()) {
        int k = epoll_wait(ep, events, 256, 5000);
        if (k <= 0) ok = false;
        for (int e = 0; e < k && ok; ++e) {
            const size_t i = events[e].data.u64;
            Conn& c = conns[i];
            if ((events[e].events & EPOLLOUT) && c.waiting) {
                send_all(c, *c.waiting);
                c.waiting = nullptr;
            }
            if (!(events[e].events & EPOLLIN)) continue;
            uint8_t buf[65536];
            for (ssize_t r; (r = recv(c.fd, buf, sizeof buf, 0)) > 0;) c.in.insert(c.in.end(), buf, buf + r);
            while (c.in.size() >= 8) {
                uint64_t size = 0;
                for (int b = 2; b < 8; ++b) size = size << 8 | c.in[b];
                if (c.in.size() < 8 + size) break;
                c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(8 + size));
                answer(i);
            }
        }
    }
    for (Conn& c : conns)
        if (c.fd >= 0) close(c.fd);
    if (ep >= 0) close(ep);
    return ok;
}

// `show statistics namespace` on nodes with the namespaces bar and test.
inline RawTrips show_statistics_trips() {
    return {kDiscovery, kAgent, {"node\nnamespaces\n", "node\nnamespace/bar\nnamespace/test\n"}};
}

inline bool raw_show_statistics(const std::vector<std::pair<std::string, int>>& nodes) {
    return raw_replay(nodes, show_statistics_trips());
}

}  // namespace zvbench
