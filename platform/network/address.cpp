#include "network/address.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace platform {
namespace {

bool parseAddress6(const std::string &text, sockaddr_in6 &address)
{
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

} // namespace

AddressLiteral ParseAddressLiteral(const std::string &text)
{
    AddressLiteral literal;
    // inet_addr stops at a NUL, which would turn "127.0.0.1\0junk" into a different host.
    if (text.empty() || text.find('\0') != std::string::npos)
        return literal;
    const in_addr_t ipv4 = inet_addr(text.c_str());
    if (ipv4 != INADDR_NONE) {
        literal.family = AF_INET;
        literal.ipv4 = ipv4;
    } else if (parseAddress6(text, literal.ipv6)) {
        literal.family = AF_INET6;
    } else {
        literal.ipv6 = {};
    }
    return literal;
}

std::string AddressLiteral::text() const
{
    if (family == AF_INET)
        return Address4Text(ipv4);
    return family == AF_INET6 ? Address6Text(ipv6) : std::string();
}

std::string Address4Text(uint32_t address)
{
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : std::string();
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
