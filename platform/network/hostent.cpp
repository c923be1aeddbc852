/*
 * Flattens a resolved host entry into one caller-supplied block: header, alias list, address list,
 * address bytes, then name. One size formula serves the minimum check, the count of addresses that
 * fit and the reported length, so it must match the layout written below it. The stored pointers
 * are absolute, so a block copied elsewhere still points into the original buffer.
 */
#include "network/hostent.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

namespace platform {

namespace {

constexpr std::size_t pointerSize = sizeof(char *);

std::size_t packedSize(std::size_t addressCount, std::size_t addressSize, std::size_t nameLength)
{
    // hostent, the empty alias list, the address list with its end mark, the
    // addresses, the name with its NUL; pointers first so that they stay aligned.
    return sizeof(hostent) + pointerSize + (addressCount + 1) * pointerSize + addressCount * addressSize
           + nameLength + 1;
}

} // namespace

int PackHostEntry(const HostEntry &entry, char *buffer, int length, int &bytes)
{
    bytes = 0;
    if (!buffer || length < 0 || reinterpret_cast<uintptr_t>(buffer) % alignof(hostent) != 0)
        return WSAEFAULT;
    const bool ipv6 = entry.addresses.empty() && !entry.addresses6.empty();
    const std::size_t addressSize = ipv6 ? sizeof(in6_addr) : 4;
    const char *source = ipv6 ? reinterpret_cast<const char *>(entry.addresses6.data())
                              : reinterpret_cast<const char *>(entry.addresses.data());
    const std::size_t count = ipv6 ? entry.addresses6.size() : entry.addresses.size();
    const std::size_t nameLength = entry.officialName.size();
    const std::size_t room = std::size_t(length);
    const std::size_t needed = packedSize(count, addressSize, nameLength);
    // An entry without addresses needs only the fixed part and the name, so it succeeds with an
    // empty list.
    const std::size_t least = packedSize(std::min<std::size_t>(count, 1), addressSize, nameLength);
    if (room < least) {
        bytes = int(std::min<std::size_t>(needed, 0xFFFF));
        return WSAENOBUFS;
    }
    // The check above keeps this subtraction from wrapping. With 8-byte pointers, a 32-byte
    // hostent and a 9-character name the fixed part is 58, so a length of 100 leaves 42, room for
    // three IPv4 addresses at 12 each.
    const std::size_t fit =
        std::min(count, (room - packedSize(0, addressSize, nameLength)) / (pointerSize + addressSize));

    char *aliases = buffer + sizeof(hostent);
    char *addressList = aliases + pointerSize;
    char *addressBytes = addressList + (fit + 1) * pointerSize;
    char *name = addressBytes + fit * addressSize;

    const char *none = nullptr;
    std::memcpy(aliases, &none, pointerSize);
    for (std::size_t i = 0; i < fit; ++i) {
        char *address = addressBytes + i * addressSize;
        std::memcpy(address, source + i * addressSize, addressSize);
        std::memcpy(addressList + i * pointerSize, &address, pointerSize);
    }
    std::memcpy(addressList + fit * pointerSize, &none, pointerSize);
    std::memcpy(name, entry.officialName.c_str(), nameLength + 1);

    hostent head{};
    head.h_name = name;
    head.h_aliases = reinterpret_cast<char **>(aliases);
    head.h_addrtype = ipv6 ? AF_INET6 : AF_INET;
    head.h_length = int(addressSize);
    head.h_addr_list = reinterpret_cast<char **>(addressList);
    std::memcpy(buffer, &head, sizeof head);
    // Counts the addresses written, not those found: a shortened list still returns 0.
    bytes = int(packedSize(fit, addressSize, nameLength));
    return 0;
}

} // namespace platform
