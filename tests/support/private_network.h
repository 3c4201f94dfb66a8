// Moves the process into a private network namespace with its loopback up,
// so that servers started by tests and benchmarks can be reached by nothing
// outside it and nothing they do can leave the machine.
//
// Call it while the process still has one thread (a namespace belongs to a
// thread). Where no namespace can be made (no rights), or the new one's
// loopback cannot be brought up, the process stays in (or returns to) the
// namespace it had: the machine's loopback is still local only.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zv::test {

namespace detail {

inline bool bring_loopback_up() {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(s);
    return up;
}

}  // namespace detail

// True when the process now runs in a private namespace with loopback up
// (or already did: ZVSH_IN_NETNS is set by whoever made it, and set here).
inline bool enter_private_network() {
    if (std::getenv("ZVSH_IN_NETNS")) return true;
    // The way back, opened first: a namespace whose loopback stays down
    // would make every server unreachable.
    int before = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (before < 0) return false;
    bool entered = ::unshare(CLONE_NEWNET) == 0;
    if (entered && !detail::bring_loopback_up()) {
        (void)::setns(before, CLONE_NEWNET);
        entered = false;
    }
    ::close(before);
    if (entered) ::setenv("ZVSH_IN_NETNS", "1", 1);
    return entered;
}

}  // namespace zv::test
