#include "network/address6.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace platform {

bool ParseAddress6(const std::string &text, sockaddr_in6 &address)
{
    address = {};
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // Numeric only: getaddrinfo parses the scope, which inet_pton does not.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *list = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &list) != 0)
        return false;
    const bool found = list && list->ai_family == AF_INET6 && list->ai_addrlen >= sizeof address;
    if (found)
        std::memcpy(&address, list->ai_addr, sizeof address);
    freeaddrinfo(list);
    return found;
}

std::string Address6Text(const sockaddr_in6 &address)
{
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&address), sizeof address, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST)
        == 0)
        return text;
    // Without a name for the scope, the address alone is still right.
    return inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) ? text : std::string();
}

} // namespace platform
