// Input: the buffer length (two bytes), the family (one byte), the name's length (one
// byte), the name, then addresses (4 or 16 bytes each). The packed hostent must lie
// inside the length it was given, keep the name, and carry the first addresses in order.
#include "network/hostent.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

using namespace platform;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int length = data[0] << 8 | data[1];
    const bool ipv6 = data[2] & 1;
    const size_t nameLength = std::min<size_t>(data[3], size - 4);
    HostEntry entry;
    entry.officialName.assign(reinterpret_cast<const char *>(data + 4), nameLength);
    const uint8_t *rest = data + 4 + nameLength;
    size_t left = size - 4 - nameLength;
    const size_t addressSize = ipv6 ? 16 : 4;
    for (; left >= addressSize; rest += addressSize, left -= addressSize) {
        if (ipv6) {
            in6_addr a;
            std::memcpy(&a, rest, 16);
            entry.addresses6.push_back(a);
        } else {
            uint32_t a;
            std::memcpy(&a, rest, 4);
            entry.addresses.push_back(a);
        }
    }
    const size_t count = ipv6 ? entry.addresses6.size() : entry.addresses.size();

    // Exactly the length given (new aligns it for hostent), so that the sanitizer
    // sees a write past it.
    const std::unique_ptr<char[]> storage(new char[size_t(std::max(length, 1))]);
    char *buffer = storage.get();
    int bytes = -1;
    const int error = PackHostEntry(entry, buffer, length, bytes);
    if (error) {
        check(error == WSAENOBUFS && bytes > length);
        return 0;
    }
    check(bytes >= int(sizeof(hostent)) && bytes <= length);
    hostent h;
    std::memcpy(&h, buffer, sizeof h);
    const char *end = buffer + bytes;
    auto inside = [&](const void *p, size_t n) {
        return static_cast<const char *>(p) >= buffer && static_cast<const char *>(p) + n <= end;
    };
    // An entry without addresses of either family is an IPv4 one.
    const bool packed6 = ipv6 && count > 0;
    check(h.h_addrtype == (packed6 ? AF_INET6 : AF_INET) && h.h_length == (packed6 ? 16 : 4));
    check(inside(h.h_name, nameLength + 1) && std::memcmp(h.h_name, entry.officialName.data(), nameLength + 1) == 0);
    check(inside(h.h_aliases, sizeof(char *)) && h.h_aliases[0] == nullptr);
    size_t kept = 0;
    for (;; ++kept) {
        check(inside(h.h_addr_list + kept, sizeof(char *)));
        const char *address = h.h_addr_list[kept];
        if (!address)
            break;
        check(kept < count && inside(address, addressSize));
        const void *given = ipv6 ? static_cast<const void *>(&entry.addresses6[kept])
                                 : static_cast<const void *>(&entry.addresses[kept]);
        check(std::memcmp(address, given, addressSize) == 0);
    }
    check(count == 0 ? kept == 0 : kept >= 1);
    return 0;
}
