#pragma once
// ICMPv6 echo packets: building a request and judging what a socket received.
// Pure functions over bytes, like their IPv4 counterparts in icmppacket.h. Both
// ICMPv6 socket kinds hand over the ICMPv6 message without the IPv6 header, and the
// kernel computes and verifies the checksum (its pseudo-header needs both addresses).
#include "network/icmppacket.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <span>

namespace platform::icmp6 {

// The message types are the system's (ICMP6_ECHO_REQUEST and the rest in <netinet/icmp6.h>).
using icmp::kHeaderSize;
using icmp::Verdict;

// Writes header and payload into out (kHeaderSize + payload.size() bytes); the
// checksum stays 0 for the kernel to fill in.
void BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload,
                      std::span<uint8_t> out);

// The request a received message must answer.
struct Expected {
    uint16_t id = 0;
    uint16_t sequence = 0;
    in6_addr destination{};
    std::span<const uint8_t> payload;
    bool anySender = false; // as for IPv4
};

struct Outcome {
    Verdict verdict = Verdict::NotOurs;
    uint32_t status = 0;    // IP status code; for Reply IP_SUCCESS
    in6_addr from{};        // who sent the reply or the error; unspecified when unknown
    size_t dataOffset = 0;  // Reply: where the echoed data starts in the message
    size_t dataSize = 0;
};

// A message from a raw ICMPv6 socket: a reply, or an error quoting our request.
[[nodiscard]] Outcome ParseRawMessage(std::span<const uint8_t> message, const in6_addr &from,
                                      const Expected &expected);

// A datagram from a ping socket: only replies come in line.
[[nodiscard]] Outcome ParsePingDatagram(std::span<const uint8_t> datagram, const in6_addr &from,
                                        const Expected &expected);

// An entry of a ping socket's error queue (IPV6_RECVERR): the ICMPv6 type and code,
// who sent it, where the quoted request went, and that request as we sent it.
[[nodiscard]] Outcome ParseQueuedError(uint8_t type, uint8_t code, const in6_addr &offender,
                                       const in6_addr &quotedDestination,
                                       std::span<const uint8_t> quotedRequest, const Expected &expected);

// The status for an ICMPv6 error message, the same as for its IPv4 counterpart;
// 0 for a type that is no error about a request.
[[nodiscard]] uint32_t StatusFromIcmp6Error(uint8_t type, uint8_t code);

} // namespace platform::icmp6
