#pragma once
// The system resolver (getaddrinfo with the canonical name, so /etc/hosts and
// nsswitch apply), with its failures as WinSock error numbers. Blocking.
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string>
#include <vector>

namespace platform {

enum : int {
    WSAEINTR = 10004,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEALREADY = 10037,
    WSAENOBUFS = 10055,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

struct HostEntry {
    std::string officialName;
    std::vector<uint32_t> addresses;  // IPv4, network byte order, resolver's order, no repeats
    std::vector<in6_addr> addresses6{}; // IPv6 likewise; only for a name without IPv4 addresses
};

// 0 on success, else a WinSock error. Both families are asked for at once, and IPv4
// wins: a name gets its IPv6 addresses only when it has no IPv4 one (asking for IPv4
// alone would not do, as glibc answers 127.0.0.1 for a name the hosts file lists as
// ::1 only). A name with no address gives WSANO_DATA. Texts no host can have (empty,
// an embedded NUL, over 255 bytes) are not looked up. With family AF_INET or AF_INET6
// the entry holds that family's addresses only, and a name without one gives
// WSANO_DATA; both families are still asked for, for the reason above.
[[nodiscard]] int ResolveHost(const std::string &name, HostEntry &entry, int family = AF_UNSPEC);

// What a lookup calls to resolve one name; blocking. Same contract as ResolveHost.
using ResolveFunction = std::function<int(const std::string &name, HostEntry &entry, int family)>;

} // namespace platform
