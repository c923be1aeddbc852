#pragma once
// IP address texts: a literal of either family and its canonical form. inet_addr and
// inet_ntoa, with IPv6 beside them; no name is ever looked up.
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace platform {

// What a host text is when it is an address: family AF_INET with ipv4 for what
// inet_addr takes ("127.0.0.1", and its short and hexadecimal forms "127.1",
// "0x7f.1"; never 255.255.255.255, which is inet_addr's error value), AF_INET6 with
// ipv6 for an IPv6 literal with an optional %scope ("::1", "fe80::1%lo"), AF_UNSPEC
// for anything else. A text with a NUL is never a literal.
struct AddressLiteral {
    int family = AF_UNSPEC;
    uint32_t ipv4 = 0; // network byte order
    sockaddr_in6 ipv6{};

    // The canonical form (Address4Text, Address6Text); empty for no literal.
    [[nodiscard]] std::string text() const;
};
[[nodiscard]] AddressLiteral ParseAddressLiteral(const std::string &text);

// Dotted decimal, as inet_ntoa gives it.
[[nodiscard]] std::string Address4Text(uint32_t address);
// The compressed form, with the scope as an interface name where there is one
// ("fe80::1%lo"), else as its number.
[[nodiscard]] std::string Address6Text(const sockaddr_in6 &address);

} // namespace platform
