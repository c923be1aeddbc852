#pragma once
// Echo messages as the packet tests of both ICMP versions write them.
#include "network/icmppacket.h"

#include <cstdint>
#include <vector>

namespace echobytes {

using Bytes = std::vector<uint8_t>;

inline const Bytes kPayload{'a', 'b', 'c', 'd', 'e'};

// A message of that type with the header and data of a request that the version's own
// build function wrote, so that a test also sees requests and replies agree.
template <class Build>
Bytes echo(Build build, uint8_t type, uint16_t id, uint16_t sequence, const Bytes &payload)
{
    Bytes out(platform::icmp::kHeaderSize + payload.size());
    build(id, sequence, payload, out);
    out[0] = type;
    return out;
}

// An ICMP error of that type and code in front of what it quotes, its checksum 0.
inline Bytes icmpError(uint8_t type, uint8_t code, const Bytes &quoted)
{
    Bytes out(platform::icmp::kHeaderSize, 0);
    out[0] = type;
    out[1] = code;
    out.insert(out.end(), quoted.begin(), quoted.end());
    return out;
}

} // namespace echobytes
