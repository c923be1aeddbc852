#pragma once
// The system resolver for IPv4 (getaddrinfo with the canonical name, so /etc/hosts
// and nsswitch apply), with its failures as WinSock error numbers. Blocking.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum : int {
    WSAEINTR = 10004,
    WSAEINVAL = 10022,
    WSAEWOULDBLOCK = 10035,
    WSAEALREADY = 10037,
    WSAENOBUFS = 10055,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

struct HostEntry {
    std::string officialName;
    std::vector<uint32_t> addresses; // network byte order, resolver's order, no repeats
};

// 0 on success, else a WinSock error. A name with no IPv4 address gives WSANO_DATA.
// Texts no host can have (empty, an embedded NUL, over 255 bytes) are not looked up.
[[nodiscard]] int ResolveHostIPv4(const std::string &name, HostEntry &entry);

// What a lookup calls to resolve one name; blocking. Same contract as ResolveHostIPv4.
using ResolveFunction = std::function<int(const std::string &name, HostEntry &entry)>;

// The echo client's blocking lookup (gethostbyname): ResolveHostIPv4 unless a test
// replaced it with setBlockingResolver (an empty function restores it).
[[nodiscard]] int ResolveHostBlocking(const std::string &name, HostEntry &entry);
void setBlockingResolver(ResolveFunction resolve);

// getaddrinfo's EAI_* result (and errno for EAI_SYSTEM) as a WinSock error number.
[[nodiscard]] int WinsockErrorFromEai(int eai, int savedErrno);

} // namespace platform
