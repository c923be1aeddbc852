/*
 * Turns a host name into address lists through one blocking getaddrinfo call. ResolveHost turns
 * away impossible names, copies the returned list into the caller's HostEntry, frees it, and only
 * then narrows the entry to the wanted family. Failures of the call pass through
 * WinsockErrorFromEai, so callers see WinSock numbers alone. No state is kept between calls.
 */
#include "network/resolver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {
namespace {

// getaddrinfo's EAI_* result (and errno for EAI_SYSTEM) as a WinSock error number.
int WinsockErrorFromEai(int eai, int savedErrno)
{
    switch (eai) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSANO_DATA;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        return savedErrno == ENOMEM ? WSAENOBUFS : WSANO_RECOVERY;
    default:
        return WSANO_RECOVERY;
    }
}

} // namespace

int ResolveHost(const std::string &name, HostEntry &entry, int family)
{
    // Clears what an earlier call left in the entry, so a failure never hands back old addresses.
    entry = {};
    if (name.empty() || name.size() > 255 || name.find('\0') != std::string::npos)
        return WSAHOST_NOT_FOUND;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address, not one per socket type
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    const int eai = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    // Only EAI_SYSTEM gives errno a meaning, and a later call may change it, so it is taken at
    // once.
    const int savedErrno = errno;
    if (eai != 0)
        return WinsockErrorFromEai(eai, savedErrno);

    auto addOnce = [](auto &addresses, const auto &address) {
        if (std::none_of(addresses.begin(), addresses.end(),
                         [&](const auto &known) { return std::memcmp(&known, &address, sizeof address) == 0; }))
            addresses.push_back(address);
    };
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (entry.officialName.empty() && ai->ai_canonname)
            entry.officialName = ai->ai_canonname;
        if (!ai->ai_addr)
            continue;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            uint32_t address;
            std::memcpy(&address, &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr, 4);
            addOnce(entry.addresses, address);
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            addOnce(entry.addresses6, reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr);
        }
    }
    freeaddrinfo(list);
    if (entry.officialName.empty())
        entry.officialName = name;
    // With AF_UNSPEC, a name with both families keeps IPv4 only, and one with IPv6 alone keeps
    // that. With AF_INET, the IPv6-only name ends up empty and gives WSANO_DATA, though
    // officialName stays set.
    if (family == AF_INET6)
        entry.addresses.clear();
    else if (family == AF_INET || !entry.addresses.empty())
        entry.addresses6.clear();
    return entry.addresses.empty() && entry.addresses6.empty() ? WSANO_DATA : 0;
}

} // namespace platform
