#pragma once
// A lookup's buffer, pre-filled with a marker so that a test sees every byte written,
// and the IPv4 addresses of the hostent in it.
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <vector>

namespace testsupport {

inline constexpr unsigned char kMarker = 0xAB;

struct alignas(hostent) Buffer {
    Buffer() { std::memset(bytes, kMarker, sizeof bytes); }
    [[nodiscard]] bool untouched() const
    {
        for (unsigned char b : bytes)
            if (b != kMarker)
                return false;
        return true;
    }
    char *data() { return reinterpret_cast<char *>(bytes); }
    unsigned char bytes[1025];
};

inline std::vector<uint32_t> addressesOf(const char *buffer)
{
    hostent h;
    std::memcpy(&h, buffer, sizeof h);
    std::vector<uint32_t> out;
    for (char **p = h.h_addr_list; *p; ++p) {
        uint32_t a;
        std::memcpy(&a, *p, 4);
        out.push_back(ntohl(a));
    }
    return out;
}

} // namespace testsupport
